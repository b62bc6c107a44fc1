# shellcheck shell=bash
setup() {
  printf 'a much longer previous content' >over
}
check() {
  echo "-- the files, as written"
  printf 'new/a/b/doc.bin: '; od -An -v -tx1 new/a/b/doc.bin | tr -d '\n'; echo
  printf 'new/text.txt: '; od -An -v -tx1 new/text.txt | tr -d '\n'; echo
  printf 'new/empty: '; if [ -f new/empty ] && [ ! -s new/empty ]; then echo "an empty file"; else echo "missing or not empty"; fi
  printf 'over: '; cat over; echo
  local expected
  expected=$(head -c 30000 </dev/zero | tr '\0' x | sed 's/xxx/xyz/g' | md5sum)
  printf 'long: %s bytes, %s\n' "$(stat -c %s long)" \
    "$([ "$(md5sum <long)" = "$expected" ] && echo "xyz repeated" || echo "other bytes")"
}

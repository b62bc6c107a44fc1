# shellcheck shell=bash
setup() {
  local dir=listed
  mkdir -p "$dir/sub" "$dir/empty dir" one
  printf '0123456789' >"$dir/a.txt"
  printf 'hidden' >"$dir/.profile"
  printf 'é' >"$dir/grüße €.txt"
  printf '' >"$dir/$(printf 'caf\351')"
  printf 'x' >"$dir/$(printf 'tab\there')"
  printf 'x' >"$dir/$(printf 'line\nfeed')"
  printf 'later' >"$dir/y2040"
  truncate -s 2147483647 "$dir/max32"
  truncate -s 2147483648 "$dir/over32"
  ln -s sub "$dir/link-to-dir"
  ln -s a.txt "$dir/link-to-file"
  ln -s nowhere "$dir/broken-link"
  touch -d @1234567890 "$dir/a.txt" "$dir/.profile" "$dir/$(printf 'caf\351')" "$dir/max32" "$dir/over32"
  touch -d @1000000000 "$dir/grüße €.txt"
  touch -d '2040-01-01 00:00:00 UTC' "$dir/y2040"
  touch -d @1500000000 "$dir/sub"
  touch -d @1600000000 "$dir/empty dir"
  printf '0123456789' >one/a.txt
  touch -d @1234567890 one/a.txt
}
# The listing that file_store wrote, its lines sorted, TAB shown as " | ";
# a folder's size, which depends on the file system, shown as "=stat" where
# it equals what stat reports.
check() {
  echo "-- stored.list, sorted"
  LC_ALL=C sort stored.list | while IFS=$'\t' read -r kind size time name; do
    if [ "$kind" = d ] && [ "$size" = "$(stat -L -c %s "listed/$name")" ]; then
      size="=stat"
    fi
    printf '%s | %s | %s | %s\n' "$kind" "$size" "$time" "$name"
  done
}

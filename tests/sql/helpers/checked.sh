# shellcheck shell=bash
setup() {
  printf 'not a folder' >plain
  mkdir empty '   '
  : >empty.txt
}
check() {
  echo "-- what the failures left"
  ls null.bin n* 2>/dev/null || echo "no file from a failed store"
  echo "-- what the successes left"
  echo "deep/er: $(ls -A deep/er | wc -l) entries"
  [ -e '  ' ] && echo "'  ': still there" || echo "'  ': removed"
}

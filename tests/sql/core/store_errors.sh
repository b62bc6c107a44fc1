# shellcheck shell=bash
setup() {
  printf 'x' >plain
  mkdir adir
}
check() {
  echo "-- what the failures left"
  [ -e nullblob ] && echo "nullblob: exists" || echo "nullblob: not created"
  [ -d trailing ] && echo "trailing/: the folder made before the failure stays" || echo "trailing/: missing"
  [ -e a ] && echo "a: exists" || echo "a: the path too long created nothing"
}

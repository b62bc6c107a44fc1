# shellcheck shell=bash
setup() {
  mkdir -p docs
  printf 'first' >docs/a.txt
  touch -d @1700000000 docs/a.txt
}

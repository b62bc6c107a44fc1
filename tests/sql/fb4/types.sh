# shellcheck shell=bash
setup() {
  mkdir -p a b
  printf 'one' >a/1.txt
  printf 'two' >a/2.txt
  printf 'three' >b/3.txt
  touch -d '2021-06-01 12:00:00 UTC' a/1.txt a/2.txt b/3.txt
}

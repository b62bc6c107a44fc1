# shellcheck shell=bash
# A name that WIN1252 cannot hold.
setup() {
  mkdir names
  printf x >"names/日本.txt"
}

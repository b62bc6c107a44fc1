# shellcheck shell=bash
# Sparse files of 4 GiB and 5 GiB: their length, and no disk.
setup() {
  truncate -s 4G big4
  truncate -s 5G big5
}
check() { rm -f big4 big5; }

# shellcheck shell=bash
setup() {
  mkdir -p mixed/sub
  printf 0123456789 >mixed/a.txt
  printf 'x' >"mixed/$(printf 'tab\there')"
  printf 'earlier' >mixed/y1960
  truncate -s 5G mixed/big.bin  # sparse
  ln -s nowhere mixed/dangling
  ln -s sub mixed/link
  mkfifo mixed/fifo
  touch -d '2040-01-01 00:00:00.75 UTC' mixed/a.txt
  touch -d '1959-12-31 23:59:59.5 UTC' mixed/y1960
  touch -d '1999-12-31 23:59:59 UTC' mixed/sub mixed/fifo mixed/big.bin "mixed/$(printf 'tab\there')"
  stat -L -c %s mixed/sub >dirsize
}

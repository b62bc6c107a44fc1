# shellcheck shell=bash
setup() {
  # Many lines with three-byte characters, so that the procedure's chunks
  # end inside lines and inside characters.
  mkdir bulk
  (cd bulk && seq -f 'n-%05g-€€€.bin' 1 2500 | xargs touch -d '2001-09-09 01:46:40 UTC')
  mkdir -p mixed/sub empty '   '
  printf 0123456789 >mixed/a.txt
  printf abc >'mixed/é ü.txt'
  # 60 characters in 180 bytes; with the folder's path, within the 256
  # bytes that a listed entry's path may have.
  local long
  long=$(printf '€%.0s' $(seq 60))
  printf x >"mixed/$long"
  : >mixed/.profile
  ln -s sub mixed/link
  truncate -s 2147483648 mixed/big.bin  # sparse; its 32-bit size cannot be read
  touch -d '2040-01-01 00:00:00 UTC' mixed/a.txt
  touch -d '1999-12-31 23:59:59 UTC' 'mixed/é ü.txt' "mixed/$long" mixed/.profile mixed/sub
  # A folder's size depends on the file system: the case compares with it.
  stat -L -c %s mixed/sub >dirsize
  printf 'in a folder named by three spaces' >'   /inside.txt'
}

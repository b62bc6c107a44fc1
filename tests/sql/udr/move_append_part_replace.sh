# shellcheck shell=bash
setup() {
  mkdir -p inbox
  printf 'A' >inbox/a.txt
  printf 'B' >inbox/b.txt
  printf '0123456789' >digits
  truncate -s 5G big5  # sparse
}
check() {
  rm -f big5
  find . -name '.blobdepot-*' | sed 's/^/left behind: /'
  ls archive/2026 inbox
  cat archive/2026/a.txt; echo
}

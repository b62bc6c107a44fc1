# shellcheck shell=bash
# The four are the UDR module's only.
setup() {
  [ "$MODE" = udr ] || exit 77
  mkdir -p docs
  printf 'first' >docs/a.txt
}

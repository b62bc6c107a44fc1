# shellcheck shell=bash
setup() {
  mkdir -p mixed/sub
  : >mixed/a.txt
}

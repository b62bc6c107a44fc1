# shellcheck shell=bash
setup() {
  : >empty
  mkdir adir
}

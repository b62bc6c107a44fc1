# shellcheck shell=bash
setup() {
  mkdir mixed
  printf x >"mixed/$(printf '€%.0s' $(seq 60))"
  printf abc >'mixed/é ü.txt'
}

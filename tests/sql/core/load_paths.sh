# shellcheck shell=bash
setup() {
  printf 'A\000\377\r\n\tz' >bytes.bin
  printf 'unpadded' >pad
  printf 'padded' >'pad     '
  printf 'unicode' >'grüße €.txt'
  printf 'latin1' >"$(printf 'caf\351')"
  # 1900 folders deep: a path near the system limit of 4096 bytes.
  local deep
  deep=deep$(printf '/d%.0s' $(seq 1 1900))
  mkdir -p "$deep"
  printf 'deep' >"$deep/leaf"
}

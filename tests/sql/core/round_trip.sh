# shellcheck shell=bash
deep=deep$(printf '/d%.0s' $(seq 1 1900))
setup() {
  head -c $((5 * 1024 * 1024 + 1234)) /dev/urandom >big.bin
  mkdir -p "$deep"
}
check() {
  echo "-- the copies"
  if cmp -s big.bin copy/big.bin; then
    echo "copy/big.bin equals big.bin byte for byte"
  else
    echo "copy/big.bin differs: $(sha256sum <big.bin) against $(sha256sum <copy/big.bin 2>&1)"
  fi
  echo "deep/.../x/stored: $(cat "$deep/x/stored")"
}

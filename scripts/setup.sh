#!/bin/bash
# Installs what building and testing need, from Debian's archive, and only
# what is missing. Extra package names may be given as arguments.
#   scripts/setup.sh [package...]
set -euo pipefail

packages=(
  build-essential cmake googletest strace
  firebird3.0-server-core firebird3.0-utils libfbclient2 firebird-dev
  "$@"
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then
    as_root=(sudo -n)
  else
    echo "setup: run as root, or install: apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

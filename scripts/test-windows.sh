#!/bin/bash
# The Windows suite: cross-builds blobdepot.dll and its tests with mingw-w64
# and runs them under Wine through CTest, after installing what is missing.
#   scripts/test-windows.sh
# BLOBDEPOT_WIN_BUILD_DIR names the build folder (default build-win).
set -uo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib.sh
. scripts/lib.sh

# What building and testing need, with mingw-w64, Wine and python3-pefile
# (tests/check_pe.py) on top; only what is missing gets installed.
bash scripts/setup.sh g++-mingw-w64-x86-64-posix wine wine64 python3 python3-pefile || exit 1

build=${BLOBDEPOT_WIN_BUILD_DIR:-build-win}
jobs=$(lib_jobs)
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake || exit 1
cmake --build "$build" -j "$jobs" || exit 1

# Every suite must be there: one that was not registered would pass unseen.
registered=$(cd "$build" && ctest -N)
for name in wine_prefix unit module pe_image pe_image_udr full_drive_setup full_drive_cleanup special_files_setup \
    special_files_cleanup twins_setup twins_cleanup udr_system_paths udr_confined udr_confined_move_append_part_replace \
    udr_confined_held; do
  if ! grep -Eq "Test +#[0-9]+: $name\$" <<<"$registered"; then
    echo "test-windows: test '$name' is not registered in $build" >&2
    exit 1
  fi
done

# Wine's own prefix lives in the build folder (see the toolchain file); its
# server stays up a few seconds after the last program, so end it here.
prefix=$(sed -n 's/^BLOBDEPOT_WINEPREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
status=0
(cd "$build" && ctest --output-on-failure --timeout 1200) || status=1
if [ -n "$prefix" ] && [ -d "$prefix" ]; then
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
fi

if [ $status -ne 0 ]; then
  echo "test-windows: FAILED" >&2
fi
exit $status

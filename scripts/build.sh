#!/bin/bash
# Configures and builds the project in a build folder (default build/).
#   scripts/build.sh [build-dir] [cmake options...]
# BLOBDEPOT_JOBS sets the number of parallel compile jobs (default: up to 4);
# BLOBDEPOT_TARGET builds one target only (the module: blobdepot).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
if [ -z "${BLOBDEPOT_JOBS:-}" ]; then
  BLOBDEPOT_JOBS=$(nproc)
  if [ "$BLOBDEPOT_JOBS" -gt 4 ]; then BLOBDEPOT_JOBS=4; fi
fi
cmake -S . -B "$dir" "$@"
cmake --build "$dir" -j "$BLOBDEPOT_JOBS" ${BLOBDEPOT_TARGET:+--target "$BLOBDEPOT_TARGET"}

#!/bin/bash
# Configures and builds the project in a build folder (default build/).
#   scripts/build.sh [build-dir] [cmake options...]
# JOBS (or BLOBDEPOT_JOBS) sets the number of parallel compile jobs (default:
# the cores, up to 4); BLOBDEPOT_TARGET builds one target only (the module:
# blobdepot).
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
cd "$top" || exit 1
dir=${1:-build}
shift || true
cmake -S . -B "$dir" "$@"
cmake --build "$dir" -j "$(lib_jobs)" ${BLOBDEPOT_TARGET:+--target "$BLOBDEPOT_TARGET"}

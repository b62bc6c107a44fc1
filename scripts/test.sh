#!/bin/bash
# Runs every test: installs what is missing, builds in build/, runs CTest,
# then the Windows suite when scripts/test-windows.sh is there.
#   scripts/test.sh
# BLOBDEPOT_BUILD_DIR names another build folder; CTEST_PARALLEL_LEVEL runs
# tests in parallel.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh || exit 1
build=${BLOBDEPOT_BUILD_DIR:-build}
bash scripts/build.sh "$build" || exit 1

status=0
# The SQL tests are registered only where isql-fb was found: never let
# them go missing silently.
if ! (cd "$build" && ctest -N -R '^sql$' | grep -q 'Total Tests: 1'); then
  echo "test.sh: the SQL tests were not registered (is isql-fb installed?)" >&2
  status=1
fi
(cd "$build" && ctest --output-on-failure) || status=1

if [ -x scripts/test-windows.sh ]; then
  echo
  echo "== Windows suite (scripts/test-windows.sh)"
  scripts/test-windows.sh || status=1
fi

if [ $status -ne 0 ]; then
  echo "test.sh: FAILED" >&2
fi
exit $status

#!/bin/bash
# Runs every test: installs what is missing, builds in build/, runs CTest,
# then the UDR module in Firebird 4 (a Debian 13 root, made once by
# scripts/fb4root.sh), the Windows suite under Wine, the sanitizer,
# fuzzing, valgrind and server-load runs. Ends with a line counting the
# stages that passed.
#   scripts/test.sh
# BLOBDEPOT_BUILD_DIR names another build folder; CTEST_PARALLEL_LEVEL runs
# tests in parallel.
set -uo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
cd "$top" || exit 1

lib_setup || exit 1
build=${BLOBDEPOT_BUILD_DIR:-build}
bash scripts/build.sh "$build" || exit 1

passed=0
failed=0
# Runs one stage of the suite and counts it.
stage() {
  local name=$1
  shift
  echo
  echo "== $name"
  local start=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    echo "== $name: passed in $((SECONDS - start)) s"
  else
    failed=$((failed + 1))
    echo "test.sh: stage '$name' FAILED after $((SECONDS - start)) s" >&2
  fi
}

# The SQL tests are registered only where isql-fb was found: never let
# them go missing silently.
sql_registered() { (cd "$build" && ctest -N -R '^sql$' | grep -q 'Total Tests: 1'); }
stage "SQL tests registered" sql_registered
stage "CTest: unit, module, SQL, install, fault injection, stress" \
  bash -c "cd '$build' && ctest --output-on-failure"
# Making the root the first time needs the network: no network fails the
# stage, and the time limit covers a stalled download too. The transcripts
# of its SQL cases stay in $build/fb4-results for review.
stage "Firebird 4.0.5 in a Debian 13 root: SQL cases, switch, loopback server" \
  timeout -k 10 "${FB4_STAGE_SECONDS:-900}" scripts/test-fb4.sh --results "$build/fb4-results" "$build"
if [ -x scripts/test-windows.sh ]; then
  stage "Windows suite under Wine" scripts/test-windows.sh
fi
stage "AddressSanitizer, UndefinedBehaviorSanitizer, ThreadSanitizer" scripts/test-sanitizers.sh
stage "libFuzzer, bounded" env FUZZ_SECONDS="${FUZZ_SECONDS:-45}" scripts/test-fuzz.sh
stage "valgrind memcheck" scripts/test-valgrind.sh "$build"
stage "load on a Firebird server" \
  env LOAD_SECONDS="${LOAD_SECONDS:-60}" LOAD_CLIENTS="${LOAD_CLIENTS:-8}" scripts/test-server-load.sh "$build"

echo
echo "stages: $passed passed, $failed failed"
[ $failed -eq 0 ]

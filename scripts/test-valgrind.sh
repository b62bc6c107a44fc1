#!/usr/bin/env bash
# valgrind memcheck over the module tests (the real module, loaded and
# called through its exports), the fault-injection walks and, where the UDR
# module is built, its fake-engine tests: any invalid access, use of
# uninitialised memory or leak fails the run.
# Usage: scripts/test-valgrind.sh [build-dir]   (default: build, as the
# README's test command leaves it; configured and built here if needed).
# JOBS sets the build's parallelism (default: up to 4).
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

root=$top
build=${1:-$root/build}
jobs=$(lib_jobs)

lib_setup valgrind
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
targets=(blobdepot module_tests fault_tests)
udr=0
if grep -q '^\.\.\. udr_tests$' <<<"$(cmake --build "$build" --target help)"; then
  targets+=(blobdepot_udr udr_tests)
  udr=1
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

memcheck() {  # name, command...
  local name=$1 log="$build/valgrind-$1.log"
  shift
  echo "== valgrind: $name"
  if ! valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
      --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
      --track-origins=yes --log-file="$log" "$@" >"$build/valgrind-$name.out" 2>&1; then
    tail -n 30 "$build/valgrind-$name.out"
    grep -A 30 -E 'Invalid|uninitialised|definitely|indirectly|possibly' "$log" | head -n 80
    echo "valgrind: $name failed (log: $log)" >&2
    return 1
  fi
  grep -E 'ERROR SUMMARY|in use at exit' "$log"
  grep -E '^\[  PASSED  \]|injected faults' "$build/valgrind-$name.out"
}

# A race needs threads that run at once; valgrind runs one at a time, so
# the exchange race is left to the native and sanitizer runs.
memcheck module "$build/tests/module_tests" "$build/blobdepot.so" \
  --gtest_filter=-ModuleConfine.FolderExchangedWithALinkOutLetsNothingThrough
memcheck fault "$build/tests/fault_tests"
if [ $udr -eq 1 ]; then
  memcheck udr "$(find "$build/tests" -name udr_tests -type f | head -n 1)" "$build/libblobdepot_udr.so"
fi

#!/usr/bin/env bash
# Runs the test suites under the sanitizers, each in a build of its own:
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer (leaks included):
#               the unit, module, fault-injection and stress suites and the
#               UDR module's fake-engine suites; the module tests load the
#               sanitized modules themselves.
#   build-tsan  ThreadSanitizer: the many-thread stress of the real module.
# Any report fails the run. Usage: scripts/test-sanitizers.sh [asan|tsan]...
# (both by default). JOBS sets the build's parallelism (default: up to 4).
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

root=$top
jobs=$(lib_jobs)
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(asan tsan)

# g++'s sanitizer runtimes come with build-essential.
lib_setup

configure() {  # build dir, sanitizer flags
  cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
    -DBLOBDEPOT_BENCH=OFF \
    "-DCMAKE_CXX_FLAGS=$2 -fno-omit-frame-pointer" \
    "-DCMAKE_EXE_LINKER_FLAGS=$2" "-DCMAKE_SHARED_LINKER_FLAGS=$2" >/dev/null
}

for run in "${runs[@]}"; do
  case $run in
    asan)
      dir=$root/build-asan
      echo "== AddressSanitizer + UndefinedBehaviorSanitizer ($dir)"
      configure "$dir" "-fsanitize=address,undefined -fno-sanitize-recover=all"
      cmake --build "$dir" -j "$jobs" --target unit_tests module_tests fault_tests stress_tests blobdepot \
        udr_tests udr_procedure_tests blobdepot_udr
      (cd "$dir" &&
        ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:abort_on_error=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --output-on-failure -R '^(unit|module|fault|stress|udr_fake_engine|udr_procedures)$')
      ;;
    tsan)
      dir=$root/build-tsan
      echo "== ThreadSanitizer ($dir)"
      configure "$dir" "-fsanitize=thread"
      cmake --build "$dir" -j "$jobs" --target stress_tests blobdepot
      # ThreadSanitizer needs the classic address layout; setarch -R gives it
      # on kernels whose randomisation it does not expect.
      (cd "$dir" &&
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        setarch "$(uname -m)" -R ctest --output-on-failure -R '^stress$')
      ;;
    *)
      echo "unknown run: $run (asan or tsan)" >&2
      exit 2
      ;;
  esac
done

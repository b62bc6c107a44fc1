#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz, instrumented with
# -fsanitize=fuzzer,address,undefined) and runs each for a bounded time,
# starting from the seed corpus in fuzz/corpus/<target>/. New inputs go to
# build-fuzz/corpus/<target>/ (the repository's seeds are never changed);
# a failing input is kept in build-fuzz/artifacts/ and fails the run.
#   FUZZ_SECONDS  time per target (default 45)
#   JOBS          build parallelism (default: up to 4)
# Usage: scripts/test-fuzz.sh [target]...   (all by default)
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

root=$top
build=$root/build-fuzz
seconds=${FUZZ_SECONDS:-45}
jobs=$(lib_jobs)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(decode compose_line store_load config beneath)

# clang 14 with its sanitizer and libFuzzer runtimes.
lib_setup clang-14 libclang-rt-14-dev
clangxx=$(command -v clang++-14 || command -v clang++)
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$clangxx" \
  -DBLOBDEPOT_FUZZ=ON -DBLOBDEPOT_BENCH=OFF "-DCMAKE_CXX_FLAGS=$flags" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

# The largest input each target can use: a descriptor's 65535 bytes and its
# header; a name of up to 259 bytes and its numbers; a blob with several
# segments of up to 65535 bytes.
declare -A max_len=([decode]=65539 [compose_line]=272 [store_load]=140000 [config]=4096 [beneath]=1024)

total=0
mkdir -p "$build/artifacts"
for t in "${targets[@]}"; do
  work=$build/corpus/$t
  mkdir -p "$work"
  log=$build/fuzz_$t.log
  echo "== fuzz_$t for ${seconds}s"
  if ! (cd "$build" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="${max_len[$t]}" \
      -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$t-" "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1); then
    tail -n 60 "$log"
    echo "fuzz_$t failed; the input is in $build/artifacts/" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "fuzz_$t: ${runs:-0} executions, corpus of $(find "$work" -type f | wc -l) inputs"
  total=$((total + ${runs:-0}))
done
echo "fuzz: $total executions in ${#targets[@]} targets, ${seconds}s each"

#!/bin/bash
# The benchmark command. Builds the module and the benchmark programs with
# the project's optimised build (RelWithDebInfo: -O2, as shipped), then runs
# the micro benchmarks, the memory measures and the end-to-end benchmark,
# and prints the figures and the median ratios against their goals.
#
#   scripts/bench.sh [--build DIR] [--dir DIR] [--no-e2e] [--quick]
#
# --build:  build folder (default build-bench); the figures go there too
# --dir:    scratch folder for the micro benchmarks' files, on the disk to be
#           measured (default /tmp/blobdepot-bench); removed afterwards
# --no-e2e: skip the Firebird server part
# --quick:  small files and few rounds, to try the set-up (figures mean little)
#
# Needs about 8 x 256 MiB free in the scratch folder and 4 GiB in TMPDIR for
# the database of the end-to-end part. Run it on a quiet machine: every
# figure is a median, but other work on the cores moves them.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-bench
dir=/tmp/blobdepot-bench
e2e=1
quick=0
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --no-e2e) e2e=0; shift ;;
    --quick) quick=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--dir DIR] [--no-e2e] [--quick]" >&2; exit 2 ;;
  esac
done

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBLOBDEPOT_TESTS=OFF -DBLOBDEPOT_BENCH=ON >/dev/null &&
  cmake --build "$build" -j4 >/dev/null || { echo "bench: the build failed" >&2; exit 1; }
build=$(cd "$build" && pwd)

if [ $quick = 1 ]; then
  micro=(--size $((16 << 20)) --entries 2000 --reps 3)
  memory=(--size $((16 << 20)) --entries 2000)
  e2e_args=(--quick)
else
  micro=()
  memory=()
  e2e_args=()
fi

machine() {
  echo "machine: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')),"\
       "$(free -g | awk '/Mem:/ {print $2}') GiB, $(uname -sr), $(df -T "$1" | awk 'NR==2 {print $2}') at $1,"\
       "load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

mkdir -p "$dir"
machine "$dir" | tee "$build/bench-micro.txt"
"$build/bench/blobdepot_bench" "$build/blobdepot.so" --dir "$dir/micro" "${micro[@]}" | tee -a "$build/bench-micro.txt"
[ "${PIPESTATUS[0]}" = 0 ] || exit 1
"$build/bench/blobdepot_bench_memory" "$build/blobdepot.so" --dir "$dir/memory" "${memory[@]}" | tee "$build/bench-memory.txt"
[ "${PIPESTATUS[0]}" = 0 ] || exit 1
rmdir "$dir" 2>/dev/null

if [ $e2e = 1 ]; then
  "$top/scripts/bench-e2e.sh" --build "$build" --out "$build" "${e2e_args[@]}" || exit 1
fi

echo
echo "===== goals ====="
sed -n '/^SUMMARY/,$p' "$build/bench-micro.txt"
sed -n '/^growth/,$p' "$build/bench-memory.txt"
if [ $e2e = 1 ]; then
  sed -n '/^ratios of median/,/^$/p' "$build/e2e.txt"
  echo "figures in $build: bench-micro.txt bench-memory.txt e2e.txt e2e.dat e2e.png"
else
  echo "figures in $build: bench-micro.txt bench-memory.txt"
fi

#!/bin/bash
# The benchmark command. Builds the modules and the benchmark programs with
# the project's optimised build (RelWithDebInfo: -O2, as shipped), then runs
# the micro benchmarks, the memory measures and the end-to-end benchmark of
# both modules with its throughput under concurrency, and prints the figures
# and the ratios against their goals. Every comparison runs its cases in a
# random order per round, drawn from a seed that it prints; ratios are
# medians of per-round quotients with their quartiles and number of rounds.
#
#   scripts/bench.sh [--build DIR] [--dir DIR] [--no-e2e] [--quick] [--windows]
#                    [--seed N] [--no-concurrency]
#
# --build:  build folder (default build-bench); the figures go there too
# --dir:    scratch folder for the micro benchmarks' files, on the disk to be
#           measured (default /tmp/blobdepot-bench); removed afterwards
# --no-e2e: skip the Firebird server part
# --quick:  small files and few rounds, to try the set-up (figures mean little)
# --windows: also the Windows listing under Wine: cross-builds blobdepot.dll
#           and its listing benchmark into DIR-win with mingw-w64; a folder
#           of 10,000 entries, since Wine opens a file in about 1 ms (about
#           2 minutes more)
# --seed:   the seed of every benchmark's case order (default: a new one,
#           printed); the same seed repeats a run's orders
# --no-concurrency: skip the server's throughput with 1 to 16 connections
#
# Needs about 8 x 256 MiB free in the scratch folder and 4 GiB in TMPDIR for
# the database of the end-to-end part. Other work on the cores moves the
# figures: the quartiles printed beside each ratio show by how much.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-bench
dir=/tmp/blobdepot-bench
e2e=1
quick=0
windows=0
seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
e2e_extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --no-e2e) e2e=0; shift ;;
    --quick) quick=1; shift ;;
    --windows) windows=1; shift ;;
    --seed) seed=$2; shift 2 ;;
    --no-concurrency) e2e_extra+=(--no-concurrency); shift ;;
    *) echo "usage: $0 [--build DIR] [--dir DIR] [--no-e2e] [--quick] [--windows] [--seed N] [--no-concurrency]" >&2; exit 2 ;;
  esac
done

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBLOBDEPOT_TESTS=OFF -DBLOBDEPOT_BENCH=ON >/dev/null &&
  cmake --build "$build" -j"${JOBS:-3}" >/dev/null || { echo "bench: the build failed" >&2; exit 1; }
build=$(cd "$build" && pwd)

if [ $quick = 1 ]; then
  micro=(--size $((16 << 20)) --entries 2000 --reps 3)
  memory=(--size $((16 << 20)) --entries 2000)
  e2e_args=(--quick)
  win_entries=2000 win_reps=3
  replace_part=(--rounds 3 --scale 0.05)
else
  micro=()
  memory=()
  e2e_args=()
  win_entries=10000 win_reps=5
  replace_part=()
fi

machine() {
  echo "machine: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')),"\
       "$(free -g | awk '/Mem:/ {print $2}') GiB, $(uname -sr), $(df -T "$1" | awk 'NR==2 {print $2}') at $1,"\
       "load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

mkdir -p "$dir"
machine "$dir" | tee "$build/bench-micro.txt"
echo "seed $seed (scripts/bench.sh --seed $seed repeats every order of this run)" | tee -a "$build/bench-micro.txt"
"$build/bench/blobdepot_bench" "$build/blobdepot.so" --dir "$dir/micro" --seed "$seed" "${micro[@]}" |
  tee -a "$build/bench-micro.txt"
[ "${PIPESTATUS[0]}" = 0 ] || exit 1
"$build/bench/blobdepot_bench_memory" "$build/blobdepot.so" --dir "$dir/memory" "${memory[@]}" | tee "$build/bench-memory.txt"
[ "${PIPESTATUS[0]}" = 0 ] || exit 1
# The UDR module's file_replace and file_load_part against their references.
"$build/bench/blobdepot_bench_replace_part" --dir "$dir/replace-part" "${replace_part[@]}" | tee "$build/bench-replace-part.txt"
[ "${PIPESTATUS[0]}" = 0 ] || exit 1
# Confinement against none, and the resolvers beneath a root against a
# plain open.
{
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  "$build/bench/blobdepot_bench_confined" "$build/blobdepot.so" --dir "$dir/confined" --seed "$seed" "${replace_part[@]}"
} | tee "$build/bench-confined.txt"
[ "${PIPESTATUS[0]}" = 0 ] || exit 1
{
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  "$build/bench/blobdepot_bench_resolve" --dir "$dir/resolve" --seed "$seed" "${replace_part[@]}"
} | tee "$build/bench-resolve.txt"
[ "${PIPESTATUS[0]}" = 0 ] || exit 1

if [ $windows = 1 ]; then
  # The folder is made here: Wine creates files a hundred times slower.
  win_build=$build-win
  win_dir=$dir/windows-list
  mkdir -p "$win_dir" && (cd "$win_dir" && seq -f 'scan_%g.dat' 0 $((win_entries - 1)) | xargs touch) || exit 1
  cmake -S "$top" -B "$win_build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
    -DBLOBDEPOT_TESTS=OFF -DBLOBDEPOT_BENCH=ON >/dev/null &&
    cmake --build "$win_build" -j"${JOBS:-3}" --target blobdepot_bench_win_list >/dev/null ||
    { echo "bench: the Windows build failed (apt-get install g++-mingw-w64-x86-64-posix wine)" >&2; exit 1; }
  prefix=$win_build/wine-prefix
  mkdir -p "$prefix"
  WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
    wine "$win_build/bench/blobdepot_bench_win_list.exe" "$win_build/blobdepot.dll" --dir "$win_dir" \
    --entries "$win_entries" --reps "$win_reps" --seed "$seed" --keep 2>&1 | tee "$build/bench-windows.txt"
  status=${PIPESTATUS[0]}
  WINEPREFIX=$prefix wineserver -w 2>/dev/null
  rm -rf "$win_dir"
  [ "$status" = 0 ] || exit 1
fi
rmdir "$dir" 2>/dev/null

if [ $e2e = 1 ]; then
  "$top/scripts/bench-e2e.sh" --build "$build" --out "$build" --seed "$seed" "${e2e_args[@]}" "${e2e_extra[@]}" ||
    exit 1
fi

echo
echo "===== goals ====="
sed -n '/^SUMMARY/,$p' "$build/bench-micro.txt"
sed -n '/^growth/,$p' "$build/bench-memory.txt"
[ $windows = 1 ] && grep 'list time' "$build/bench-windows.txt" | sed 's/^ */Windows under Wine: /'
if [ $e2e = 1 ]; then
  sed -n '/^ratios of times/,/^$/p' "$build/e2e.txt"
  sed -n '/^UDR module against/,/^$/p' "$build/e2e.txt"
  sed -n '/^SYSTEM CALLS/,/^$/p' "$build/e2e.txt"
  [ -f "$build/concurrency.txt" ] && sed -n '/^loads against/,$p' "$build/concurrency.txt"
  echo "seed $seed"
  echo "figures in $build: bench-micro.txt bench-memory.txt bench-confined.txt bench-resolve.txt e2e.txt e2e.dat e2e.png concurrency.txt"
else
  echo "figures in $build: bench-micro.txt bench-memory.txt"
fi
[ $windows = 1 ] && echo "Windows listing: $build/bench-windows.txt"
exit 0

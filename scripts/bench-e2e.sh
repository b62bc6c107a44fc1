#!/bin/bash
# End-to-end benchmark: both modules (legacy and UDR, each declared in its
# own database) in a private Firebird 3 server on a loopback port, against
# the engine's own blob copy and a libfbclient client; the sqlite3 shell's
# readfile()/writefile() for reference; a listing of a directory of 50,000
# entries from SQL; and the server's throughput with 1 to 16 connections at
# once (bench/concurrency.cpp). Prints figures and writes them, with a plot,
# to the output folder. Every comparison runs its cases in a random order
# per round from a printed seed.
#
#   scripts/bench-e2e.sh [--build DIR] [--out DIR] [--quick] [--replot]
#                        [--module FILE] [--udr-module FILE] [--sizes a,b,...]
#                        [--seed N] [--no-concurrency] [--concurrency "ARGS"]
#
# --build: a build folder with blobdepot.so and bench/blobdepot_bench_client
#          (default build-bench, made by scripts/bench.sh)
# --out:   where e2e.txt, e2e.dat and e2e.png go (default: the build folder)
# --quick: small sizes and few rounds, to try the set-up
# --replot: only draw e2e.png again from the e2e.dat in the output folder
# --module: another build of the legacy module to measure (default: the build's)
# --udr-module: another build of the UDR module (default: the build's
#          libblobdepot_udr.so; without one, only the legacy module is measured)
# --sizes:  file sizes in bytes, instead of 1 KiB to 256 MiB
# --seed:   the seed of the cases' random order in each round (printed by
#           every run; the same seed repeats a run's orders)
# --no-concurrency: skip the throughput under concurrency (about 17 minutes;
#           its figures go to concurrency.txt)
# --concurrency: the options of bench/concurrency.cpp instead of the
#           defaults (1 MiB loads, one database at 1 and 8 connections, a
#           database per connection at 1, 2, 4 and 8, windows of 5 s, 7 rounds)
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-bench
out=
quick=0
replot=0
module=
udr_module=
only_sizes=
seed=()
concurrency=1
concurrency_override=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --quick) quick=1; shift ;;
    --replot) replot=1; shift ;;
    --module) module=$2; shift 2 ;;
    --udr-module) udr_module=$2; shift 2 ;;
    --sizes) only_sizes=$2; shift 2 ;;
    --seed) seed=(--seed "$2"); shift 2 ;;
    --no-concurrency) concurrency=0; shift ;;
    --concurrency) concurrency_override=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--out DIR] [--quick] [--replot] [--module FILE] [--udr-module FILE] [--sizes LIST] [--seed N] [--no-concurrency]" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd) || exit 2
out=${out:-$build}
mkdir -p "$out" && out=$(cd "$out" && pwd) || exit 2

# Draws e2e.png from e2e.dat.
plot() {
  command -v gnuplot >/dev/null || return 0
  gnuplot <<EOF
set terminal png size 1000,620 font ",10" noenhanced
set output "$out/e2e.png"
set title "blobdepot end to end: throughput by file size (Firebird 3 on loopback; median of rounds)"
set logscale x 2
set logscale y 10
set xlabel "file size"
set ylabel "MiB/s"
set key right bottom opaque box
set grid
set yrange [0.5:*]
set xtics ("1K" 1024, "16K" 16384, "64K" 65536, "256K" 262144, "1M" 1048576, "16M" 16777216, "64M" 67108864, "256M" 268435456)
plot "$out/e2e.dat" using 1:7 with linespoints lw 3 lc rgb "#1f4e9c" pt 7 title "file_load into a table (UDR module)", \
     "" using 1:2 with linespoints lw 2 lc rgb "#1f4e9c" pt 6 dt 2 title "file_load into a table (legacy module)", \
     "" using 1:3 with linespoints lw 2 lc rgb "#7f7f7f" pt 5 title "engine blob copy (insert ... select)", \
     "" using 1:4 with linespoints lw 2 lc rgb "#6fa8dc" pt 9 dt 3 title "client upload (libfbclient, blob parameter)", \
     "" using 1:8 with linespoints lw 3 lc rgb "#b45f06" pt 7 title "file_store from a table (UDR module)", \
     "" using 1:5 with linespoints lw 2 lc rgb "#b45f06" pt 6 dt 2 title "file_store from a table (legacy module)", \
     "" using 1:6 with linespoints lw 2 lc rgb "#f6b26b" pt 9 dt 3 title "client download (libfbclient, blob to file)", \
     "" using 1:9 with linespoints lw 1 lc rgb "#38761d" pt 1 dt 2 title "sqlite3 readfile() into a table (reference)", \
     "" using 1:10 with linespoints lw 1 lc rgb "#93c47d" pt 2 dt 2 title "sqlite3 writefile() from a table (reference)"
EOF
}

# Draws concurrency.png from the CONC lines of concurrency.txt: operations
# per second by connections, one panel per file size.
plot_concurrency() {
  command -v gnuplot >/dev/null && [ -f "$out/concurrency.txt" ] || return 0
  local size sizes panels=0
  sizes=$(awk '/^CONC / {print $2}' "$out/concurrency.txt" | sort -un)
  for size in $sizes; do
    # connections, then ops/s of each case in its column
    awk -v s="$size" '$1 == "CONC" && $2 == s {v[$3, $4] = $5; n[$3] = 1; if ($4 > m) m = $4}
      END {for (c in n) {printf "%s", c; for (k = 0; k <= m; k++) printf " %s", ((c, k) in v) ? v[c, k] : "nan"; print ""}}' \
      "$out/concurrency.txt" | sort -n >"$out/concurrency_$size.dat"
    panels=$((panels + 1))
  done
  {
    echo "set terminal png size 1000,$((360 * panels)) font \",10\" noenhanced"
    echo "set output \"$out/concurrency.png\""
    echo "set multiplot layout $panels,1"
    echo "set logscale x 2; set grid; set key left top opaque box; set xlabel \"connections\"; set ylabel \"statements per second\""
    for size in $sizes; do
      echo "set title \"blobdepot on a loopback Firebird 3 server: $size-byte files, N connections at once (median of rounds)\""
      echo "plot \"$out/concurrency_$size.dat\" using 1:2 with linespoints lw 2 lc rgb \"#7f7f7f\" pt 5 title \"engine blob copy\", \\"
      echo "  \"\" using 1:3 with linespoints lw 2 lc rgb \"#1f4e9c\" pt 6 dt 2 title \"file_load (legacy)\", \\"
      echo "  \"\" using 1:5 with linespoints lw 3 lc rgb \"#1f4e9c\" pt 7 title \"file_load (UDR)\", \\"
      echo "  \"\" using 1:4 with linespoints lw 2 lc rgb \"#b45f06\" pt 6 dt 2 title \"file_store (legacy)\", \\"
      echo "  \"\" using 1:6 with linespoints lw 3 lc rgb \"#b45f06\" pt 7 title \"file_store (UDR)\""
    done
    echo "unset multiplot"
  } | gnuplot
}

if [ $replot = 1 ]; then
  plot
  plot_concurrency
  exit
fi

client=$build/bench/blobdepot_bench_client
module=${module:-$build/blobdepot.so}
udr_module=${udr_module:-$build/libblobdepot_udr.so}
if [ ! -x "$client" ] || [ ! -f "$module" ]; then
  echo "bench-e2e: no $module or no $client" >&2
  exit 2
fi
if [ ! -f "$udr_module" ]; then
  echo "bench-e2e: no $udr_module: the UDR module is not measured" >&2
  udr_module=
fi
for tool in isql-fb sqlite3 gnuplot; do
  command -v "$tool" >/dev/null || echo "bench-e2e: $tool is missing (apt-get install firebird3.0-utils sqlite3 gnuplot-nox)" >&2
done

if [ $quick = 1 ]; then
  sizes=1024,65536,1048576
  reps=3 small_reps=3 big_reps=3 entries=2000
  concurrency_args=(--connections 1,2 --each 1,2 --seconds 0.3 --rounds 2)
else
  sizes=1024,16384,65536,262144,1048576,16777216,67108864,268435456
  reps=21 small_reps=61 big_reps=5 entries=50000
  concurrency_args=(--connections 1,8 --each 1,2,4,8 --sizes 1048576 --seconds 5 --rounds 7 --loads-only 1)
fi
# shellcheck disable=SC2206
[ -n "$concurrency_override" ] && concurrency_args=($concurrency_override)
# The most connections with a database each: as many databases per module.
each_most=$(printf '%s\n' "${concurrency_args[@]}" | awk 'prev == "--each" {n = split($0, c, ","); for (i = 1; i <= n; i++) if (c[i] + 0 > m) m = c[i] + 0} {prev = $0} END {print m + 0}')
[ $concurrency = 1 ] || each_most=0
sizes=${only_sizes:-$sizes}

work=$(mktemp -d "${TMPDIR:-/tmp}/blobdepot-bench-e2e.XXXXXX") || exit 1
cleanup() {
  "$top/scripts/fbserver.sh" stop "$work/root"
  "$top/scripts/fbserver.sh" stop "$work/quiet"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A private server on a loopback port, loading the modules under test only.
# The UDR engine finds its module in the folder that the root's own
# plugins.conf names; a copy, since the engine refuses a symbolic link.
mkdir -p "$work/udf" "$work/udr" "$work/files" "$work/listing"
cp "$module" "$work/udf/blobdepot.so"
udr_dir=
if [ -n "$udr_module" ]; then
  cp "$udr_module" "$work/udr/libblobdepot_udr.so"
  # The benchmark's own modules, beside it: the same module with a shorter
  # path message, and the probe of the engine's own costs.
  probe=0
  if [ -f "$build/bench/libblobdepot_bench_probe.so" ]; then
    cp "$build/bench/libblobdepot_bench_probe.so" "$build/bench/libblobdepot_udr_p4095.so" \
       "$build/bench/libblobdepot_udr_p8191.so" "$work/udr/" && probe=1
  fi
  # Without a blobdepot.conf the UDR module allows nothing.
  echo "FileAccess = Full" >"$work/udr/blobdepot.conf"
  udr_dir=$work/udr
fi
"$top/scripts/fbserver.sh" start "$work/root" "$work/udf" "$udr_dir" >/dev/null || exit 1
# Loopback needs no encryption (the server requires it by default): without
# it the client paths do not pay for ciphering every byte.
"$top/scripts/fbserver.sh" stop "$work/root"
echo "WireCrypt = Enabled" >>"$work/root/firebird.conf"
server_env=$("$top/scripts/fbserver.sh" start "$work/root" "$work/udf" "$udr_dir") || exit 1
eval "$server_env"
database=$FBSERVER_HOST:$work/bench.fdb
password=$ISC_PASSWORD
server_pid=$FBSERVER_PID
# A second server, the legacy module only, with BugcheckAbort = 1: the
# engine then makes none of the signal-mask calls around each external
# function call that Firebird's default configuration makes. Same password,
# so that one client reaches both.
FBSERVER_PASSWORD=$password env -u FBSERVER_PORT "$top/scripts/fbserver.sh" start "$work/quiet" "$work/udf" >/dev/null || exit 1
"$top/scripts/fbserver.sh" stop "$work/quiet"
printf 'WireCrypt = Enabled\nBugcheckAbort = 1\n' >>"$work/quiet/firebird.conf"
quiet_env=$(env -u FBSERVER_PORT "$top/scripts/fbserver.sh" start "$work/quiet" "$work/udf") || exit 1
quiet_host=$(eval "$quiet_env"; echo "$FBSERVER_HOST")
quiet_pid=$(eval "$quiet_env"; echo "$FBSERVER_PID")
quiet_database=$quiet_host:$work/bench_quiet.fdb

# One database per module: both declare the same names.
create_database() {  # database, declarations
  {
    echo "create database '$1' user 'SYSDBA' password '$password';"
    cat "$2"
    echo "create table src (id integer, data blob sub_type binary);"
    echo "create table dst (data blob sub_type binary);"
    echo "commit;"
  } | isql-fb -q -b >"$work/create.log" 2>&1 || { cat "$work/create.log" >&2; exit 1; }
  # Writes go through the operating system's cache, as in the micro
  # benchmarks and sqlite3 below; with forced writes every page would wait
  # for the disk.
  gfix -write async -user SYSDBA -password "$password" "$1" || exit 1
}
create_database "$database" "$top/sql/declare.sql"
create_database "$quiet_database" "$top/sql/declare.sql"
udr_args=(--quiet-database "$quiet_database")
if [ -n "$udr_module" ]; then
  udr_database=$FBSERVER_HOST:$work/bench_udr.fdb
  # The benchmark's own routines are declared here only.
  cat "$top/sql/udr/declare.sql" >"$work/udr_declare.sql"
  if [ $probe = 1 ]; then
    for bytes in 4095 8191; do
      echo "create function file_load_$bytes (path varchar($bytes) character set none) returns blob"
      echo "  external name 'blobdepot_udr_p$bytes!file_load' engine udr;"
    done >>"$work/udr_declare.sql"
    cat >>"$work/udr_declare.sql" <<'SQL'
create function empty_blob returns blob external name 'blobdepot_bench_probe!empty_blob' engine udr;
create function call_only returns integer external name 'blobdepot_bench_probe!call_only' engine udr;
SQL
  fi
  create_database "$udr_database" "$work/udr_declare.sql"
  udr_args+=(--udr-database "$udr_database" --probe "$probe")
fi
# A database per connection for the concurrency benchmark: bench_I.fdb and
# bench_udr_I.fdb.
for ((i = 0; i < each_most; i++)); do
  create_database "$FBSERVER_HOST:$work/bench_$i.fdb" "$top/sql/declare.sql"
  [ -n "$udr_module" ] && create_database "$FBSERVER_HOST:$work/bench_udr_$i.fdb" "$top/sql/udr/declare.sql"
done

( cd "$work/listing" && seq -f 'scan_%06g.dat' 0 $((entries - 1)) | xargs touch ) || exit 1

# Writes into "$out/e2e.txt" what the client measures.
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'),"\
     "$(free -g | awk '/Mem:/ {print $2}') GiB, load average $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$out/e2e.txt"
echo "modules: $module ${udr_module:-(no UDR module)}" | tee -a "$out/e2e.txt"
"$client" "$database" SYSDBA "$password" "$work/files" --sizes "$sizes" --reps "$reps" --small-reps "$small_reps" \
  --big-reps "$big_reps" "${udr_args[@]}" "${seed[@]}" \
  --list-dir "$work/listing" --entries "$entries" | tee -a "$out/e2e.txt"
[ "${PIPESTATUS[0]}" = 0 ] || exit 1

# The system calls of one load, counted: strace -c on every thread of the
# server (servers this script started, by their recorded pid) over 10
# statements of 1000 loads of 1 KiB each.
count_calls() {  # label, pid, database, function
  local pid=$2 t args=() strace_pid
  command -v strace >/dev/null || { echo "  $1: strace is missing (apt-get install strace)"; return; }
  head -c 1024 /dev/urandom >"$work/files/calls.bin"
  for t in /proc/"$pid"/task/*; do args+=(-p "${t##*/}"); done
  strace -c -f -o "$work/strace.txt" "${args[@]}" 2>/dev/null &
  strace_pid=$!
  sleep 1
  for _ in $(seq 10); do
    echo "set term ^; execute block as declare i integer = 0; begin while (i < 1000) do begin
            insert into dst(data) values ($4('$work/files/calls.bin')); i = i + 1; end end^ set term ;^
          delete from dst; commit;"
  done | isql-fb -q -b -user SYSDBA -password "$password" "$3" >"$work/calls.log" 2>&1 ||
    { cat "$work/calls.log" >&2; }
  sleep 1
  kill -INT "$strace_pid"
  wait "$strace_pid"
  awk -v label="$1" 'NR > 2 && $NF != "total" && $4 ~ /^[0-9]+$/ {
      calls[$NF] = $4 }
    END { printf "  %s, per load:", label
          for (c in calls) if (calls[c] >= 10000) printf " %s %.1f", c, calls[c] / 10000
          print "" }' "$work/strace.txt"
}
{
  echo
  echo "SYSTEM CALLS per load of 1 KiB, 10 x 1000 loads (strace -c -f on the server's threads; calls made at least once per load)"
  count_calls "legacy, default configuration" "$server_pid" "$database" file_load
  count_calls "legacy, BugcheckAbort = 1" "$quiet_pid" "$quiet_database" file_load
  [ -n "$udr_module" ] && count_calls "UDR" "$server_pid" "$udr_database" file_load
} | tee -a "$out/e2e.txt"
"$top/scripts/fbserver.sh" stop "$work/quiet"
if [ $concurrency = 1 ]; then
  # Each run of a case is bounded by time (--seconds), not by a count.
  echo "machine: load average $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$out/concurrency.txt"
  "$build/bench/blobdepot_bench_concurrency" "$database" "${udr_database:--}" SYSDBA "$password" "$work/files" \
    "$FBSERVER_PID" "${concurrency_args[@]}" "${seed[@]}" | tee -a "$out/concurrency.txt"
  [ "${PIPESTATUS[0]}" = 0 ] || exit 1
else
  rm -f "$out/concurrency.txt"
fi
"$top/scripts/fbserver.sh" stop "$work/root"

# sqlite3 for reference: readfile() into a table, writefile() back out. The
# shell's timer counts milliseconds, so a small file is read (and written)
# k times in one statement, k chosen for about 64 MiB or 1000 times at most.
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
echo | tee -a "$out/e2e.txt"
echo "SQLITE3 (reference; synchronous=OFF) median seconds per file" | tee -a "$out/e2e.txt"
: >"$work/sqlite.dat"
for size in ${sizes//,/ }; do
  n=$reps
  [ "$size" -ge 67108864 ] && n=$big_reps
  k=$((67108864 / size))
  [ $k -gt 1000 ] && k=1000
  [ $k -lt 1 ] && k=1
  file=$work/files/sq_$size.bin
  head -c "$size" /dev/urandom >"$file"
  rm -f "$work/sq.db"
  {
    echo "pragma synchronous=off;"
    echo "create table t (round integer, data blob);"
    echo ".timer on"
    for i in $(seq 1 "$n"); do
      echo "with recursive c(i) as (select 1 union all select i + 1 from c where i < $k)"
      echo "  insert into t(round, data) select $i, readfile('$file') from c;"
      echo "select count(writefile('$work/files/sq_out.bin', data)) from t where round = $i;"
    done
  } | sqlite3 "$work/sq.db" >"$work/sq.log" 2>&1 || { cat "$work/sq.log" >&2; exit 1; }
  [ "$(stat -c %s "$work/files/sq_out.bin")" = "$size" ] || { echo "bench-e2e: sqlite3 wrote a wrong length" >&2; exit 1; }
  times=$(grep '^Run Time' "$work/sq.log" | awk -v k=$k '{print $4 / k}')
  read_s=$(echo "$times" | awk 'NR%2==1' | median)
  write_s=$(echo "$times" | awk 'NR%2==0' | median)
  printf '  %-10s readfile %10.6f s  writefile %10.6f s\n' "$size" "$read_s" "$write_s" | tee -a "$out/e2e.txt"
  echo "$size $read_s $write_s" >>"$work/sqlite.dat"
  rm -f "$file" "$work/files/sq_out.bin" "$work/sq.db"
done

# size, then MiB/s of: load copy upload store download udr-load udr-store
# sqlite-read sqlite-write (nan where the UDR module was not measured)
grep '^DATA ' "$out/e2e.txt" | cut -d' ' -f2- |
  awk 'NR == FNR {sq[$1] = $2 " " $3; next} {$0 = $0 " " sq[$1]; printf "%s", $1
       for (i = 2; i <= NF; i++) if ($i == "nan") printf " nan"; else printf " %.3f", $1 / 1048576 / $i
       print ""}' "$work/sqlite.dat" - >"$out/e2e.dat"

plot
plot_concurrency
echo "written: $out/e2e.txt, e2e.dat, e2e.png$([ $concurrency = 1 ] && echo ", concurrency.txt, concurrency.png")"

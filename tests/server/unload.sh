#!/bin/bash
# The legacy module loaded and unloaded by a real server: a private loopback
# Firebird (scripts/fbserver.sh, Super) unloads blobdepot.so when a
# database's last attachment detaches. CYCLES connections (default 300), one
# after the other, each calling version() and detaching, must leave the
# server's memory where it was: VmData and VmRSS are printed before and
# after (after 20 cycles that settle the server's own caches) and bounded
# loosely, far below what one lost runtime pool a cycle gave (about 135 KiB
# of VmData a cycle). The module must be mapped while a connection calls it
# and gone once the last one has detached, or the cycles showed nothing.
#
#   tests/server/unload.sh LEGACY_MODULE [CYCLES]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lib.sh
. "$here/../../scripts/lib.sh"

module=${1:-}
cycles=${2:-300}
[ -f "$module" ] || usage "LEGACY_MODULE [CYCLES]"
warmup=20
# Bounds in KiB over all the cycles.
# VmData counts thread stacks: the server may make (or keep in glibc's cache)
# one more worker thread during the cycles, 8 MiB and a guard page of
# address space (seen: +8,332 KiB on a loaded machine). The bound allows one
# such stack and still fails on what a lost pool a cycle gave (+21 MiB).
data_bound=$((12 * 1024))
rss_bound=$((2 * 1024))

scratch unload
server=$work/server
stop() {
  "$top/scripts/fbserver.sh" stop "$server" >/dev/null 2>&1
  chmod -R u+rwx "$work" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
mkdir -p "$work/legacy" || exit 1
cp "$module" "$work/legacy/blobdepot.so" || exit 1
env_file=$work/server.env
FBSERVER_MODE=Super "$top/scripts/fbserver.sh" start "$server" "$work/legacy" >"$env_file" || exit 1
eval "$(cat "$env_file")"
pid=$FBSERVER_PID
[ -n "$pid" ] || { echo "FAIL no server pid" >&2; exit 1; }
database=$FBSERVER_HOST:$server/data/unload.fdb
{
  echo "create database '$database' page_size 8192 default character set utf8;"
  cat "$top/sql/declare.sql"
} | isql-fb -q -b >/dev/null || exit 1

status_kib() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$pid/status"; }
mapped() { grep -q "$work/legacy/blobdepot.so" "/proc/$pid/maps"; }

# One isql session: each CONNECT detaches the previous connection first,
# the database's only one, so that the server unloads the module between
# the cycles.
sessions() {  # cycles
  local i
  for i in $(seq 1 "$1"); do
    printf "connect '%s';\nselect version() from rdb\$database;\ncommit;\n" "$database"
  done
  echo "quit;"
}
check_session() {  # cycles
  local out
  out=$(sessions "$1" | isql-fb -q -b 2>&1) || { echo "FAIL isql: $out" >&2; exit 1; }
  local answered
  answered=$(grep -cE '^[[:space:]]*2[[:space:]]*$' <<<"$out")
  [ "$answered" -eq "$1" ] || { echo "FAIL $answered of $1 calls answered 2" >&2; exit 1; }
}

# Gone once the last connection detached (Firebird unloads it at once; a
# little time for the detach to finish on the server's side).
gone() {
  local i
  for i in $(seq 1 50); do
    mapped || return 0
    sleep 0.1
  done
  return 1
}

status=0
check_session "$warmup"
gone || { echo "FAIL blobdepot.so is still mapped after the last detach" >&2; status=1; }
data_before=$(status_kib VmData) rss_before=$(status_kib VmRSS)
started=$(date +%s.%N)
check_session "$cycles"
elapsed=$(echo "$(date +%s.%N) - $started" | bc)
gone || { echo "FAIL blobdepot.so is still mapped after the last detach" >&2; status=1; }
data_after=$(status_kib VmData) rss_after=$(status_kib VmRSS)

# Mapped while a connection holds it: the cycles did load it.
{
  printf "connect '%s';\nselect version() from rdb\$database;\nshell grep -c blobdepot.so /proc/%s/maps;\nquit;\n" \
    "$database" "$pid"
} | isql-fb -q -b 2>&1 | tail -n 1 | grep -qv '^0$' || {
  echo "FAIL blobdepot.so was not mapped while a connection called it" >&2
  status=1
}

printf 'unload: %d cycles of connect, version(), detach in %.1f s; server VmData %d -> %d KiB (%+d), VmRSS %d -> %d KiB (%+d)\n' \
  "$cycles" "$elapsed" "$data_before" "$data_after" $((data_after - data_before)) \
  "$rss_before" "$rss_after" $((rss_after - rss_before))
if [ $((data_after - data_before)) -gt "$data_bound" ]; then
  echo "FAIL VmData grew by more than $data_bound KiB" >&2
  status=1
fi
if [ $((rss_after - rss_before)) -gt "$rss_bound" ]; then
  echo "FAIL VmRSS grew by more than $rss_bound KiB" >&2
  status=1
fi
exit $status

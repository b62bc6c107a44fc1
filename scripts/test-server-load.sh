#!/usr/bin/env bash
# A bounded mixed load against a real Firebird 3 server: starts a private
# server on a loopback port (scripts/fbserver.sh) that loads the built
# modules, declares the functions in a new database (sql/declare.sql; then,
# where the UDR module is built, sql/udr/declare.sql in a second one), and
# runs tests/server/load.cpp on each: several connections at once calling
# all five functions on files of their own for a fixed time. Fails unless the server
# stays up, every file and blob is exact and the server's open descriptors
# do not grow. The server is stopped on every exit.
#   LOAD_CLIENTS   connections (default 8)
#   LOAD_SECONDS   duration of each load (default 60)
# Usage: scripts/test-server-load.sh [build-dir]   (default: build)
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

root=$top
build=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
clients=${LOAD_CLIENTS:-8}
seconds=${LOAD_SECONDS:-60}
jobs=$(lib_jobs)

lib_setup firebird-dev
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
targets=(blobdepot server_load)
if grep -q '^\.\.\. blobdepot_udr$' <<<"$(cmake --build "$build" --target help)"; then
  targets+=(blobdepot_udr)
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
module=$(find "$build" -maxdepth 1 -name blobdepot.so | head -n 1)
[ -n "$module" ] || { echo "no blobdepot.so in $build" >&2; exit 1; }
udr_module=$(find "$build" -maxdepth 1 -name libblobdepot_udr.so | head -n 1)

server=$build/fbserver-load
"$root/scripts/fbserver.sh" stop "$server"
rm -rf "$server"
trap '"$root/scripts/fbserver.sh" stop "$server"' EXIT
udr_dir=
if [ -n "$udr_module" ]; then
  # A copy: the engine loads no UDR module reached through a link.
  udr_dir=$server/udr
  mkdir -p "$udr_dir"
  cp "$udr_module" "$udr_dir/libblobdepot_udr.so"
  unconfined "$udr_dir"
fi
eval "$("$root/scripts/fbserver.sh" start "$server" "$(dirname "$module")" "$udr_dir")"
echo "server: pid $FBSERVER_PID on 127.0.0.1:$FBSERVER_PORT, root $server"

load() {  # name, declaring script
  local database=$FBSERVER_HOST:$server/data/$1.fdb
  echo "== load through $2 for ${seconds}s"
  {
    echo "create database '$database' page_size 8192 default character set utf8;"
    cat "$2"
  } | LC_ALL=C.UTF-8 isql-fb -q -b -ch UTF8 >/dev/null
  mkdir -p "$server/files-$1"
  # Bounded even if the server stopped answering mid-call.
  timeout --signal=KILL $((seconds + 120)) \
    "$build/tests/server_load" "$database" "$server/files-$1" "$FBSERVER_PID" "$clients" "$seconds"
  if ! "$root/scripts/fbserver.sh" status "$server"; then
    echo "server load: the server is gone" >&2
    exit 1
  fi
}
load legacy "$root/sql/declare.sql"
if [ -n "$udr_module" ]; then
  load udr "$root/sql/udr/declare.sql"
fi

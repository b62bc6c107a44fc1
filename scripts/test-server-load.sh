#!/usr/bin/env bash
# A bounded mixed load against a real Firebird 3 server: starts a private
# server on a loopback port (scripts/fbserver.sh) that loads the built
# module, declares the functions (sql/declare.sql) in a new database, and
# runs tests/server/load.cpp: several connections at once calling all five
# functions on files of their own for a fixed time. Fails unless the server
# stays up, every file and blob is exact and the server's open descriptors
# do not grow. The server is stopped on every exit.
#   LOAD_CLIENTS   connections (default 8)
#   LOAD_SECONDS   duration (default 60)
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
cmake --build "$build" -j "$jobs" --target blobdepot server_load
module=$(find "$build" -maxdepth 1 -name blobdepot.so | head -n 1)
[ -n "$module" ] || { echo "no blobdepot.so in $build" >&2; exit 1; }

server=$build/fbserver-load
"$root/scripts/fbserver.sh" stop "$server"
rm -rf "$server"
trap '"$root/scripts/fbserver.sh" stop "$server"' EXIT
eval "$("$root/scripts/fbserver.sh" start "$server" "$(dirname "$module")")"
echo "server: pid $FBSERVER_PID on 127.0.0.1:$FBSERVER_PORT, root $server"

database=$FBSERVER_HOST:$server/data/load.fdb
{
  echo "create database '$database' page_size 8192 default character set utf8;"
  cat "$root/sql/declare.sql"
} | LC_ALL=C.UTF-8 isql-fb -q -b -ch UTF8 >/dev/null
mkdir -p "$server/files"

# Bounded even if the server stopped answering mid-call.
timeout --signal=KILL $((seconds + 120)) \
  "$build/tests/server_load" "$database" "$server/files" "$FBSERVER_PID" "$clients" "$seconds"
if ! "$root/scripts/fbserver.sh" status "$server"; then
  echo "server load: the server is gone" >&2
  exit 1
fi

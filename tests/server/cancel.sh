#!/bin/bash
# Cancelled UDR calls on a private loopback server (scripts/fbserver.sh):
# runs tests/server/cancel.cpp, whose load and store are cancelled from a
# second connection. The server may write at most 300 MiB to any file
# (ulimit -f), so that a call the cancel failed to stop ends the server
# rather than filling the disk; its root, database and files are removed
# on every exit.
#   tests/server/cancel.sh SERVER_CANCEL UDR_MODULE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lib.sh
. "$here/../../scripts/lib.sh"

client=${1:-}
module=${2:-}
[ -x "$client" ] && [ -f "$module" ] || usage "SERVER_CANCEL UDR_MODULE"

scratch cancel
server=$work/server
stop() {
  "$top/scripts/fbserver.sh" stop "$server" >/dev/null 2>&1
  chmod -R u+rwx "$work" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
# A copy: the engine loads no UDR module reached through a link.
mkdir -p "$work/udr" "$work/legacy" "$work/files" || exit 1
cp "$module" "$work/udr/libblobdepot_udr.so" && unconfined "$work/udr" || exit 1
env_file=$work/server.env
(ulimit -f $((300 * 1024)) && "$top/scripts/fbserver.sh" start "$server" "$work/legacy" "$work/udr") >"$env_file" ||
  exit 1
eval "$(cat "$env_file")"
database=$FBSERVER_HOST:$server/data/cancel.fdb
{
  echo "create database '$database' page_size 8192 default character set utf8;"
  cat "$top/sql/udr/declare.sql"
} | LC_ALL=C.UTF-8 isql-fb -q -b -ch UTF8 >/dev/null || exit 1
# Bounded even if the server stopped answering.
timeout --signal=KILL 300 "$client" "$database" "$work/files" "$FBSERVER_PID"
status=$?
if ! "$top/scripts/fbserver.sh" status "$server"; then
  echo "FAIL the server is gone" >&2
  status=1
fi
exit $status

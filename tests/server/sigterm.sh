#!/bin/bash
# A server told to stop while a UDR write streams: on a private loopback
# server (scripts/fbserver.sh, Super) run as firebird, as Debian runs it,
# with a blobdepot.conf that restricts the module to one folder,
# tests/server/sigterm.cpp starts file_store, file_append and file_replace
# in turn on a 4 MiB blob and sends the server SIGTERM once the routine has
# written its first MiB. The server must exit within 10 s, each time, and
# leave what the reference documents (see sigterm.cpp). The server is
# started again for each routine, on the same root and database; it may
# write at most 300 MiB to any file (ulimit -f).
# Root only (setpriv, the firebird account); skipped (77) otherwise.
#
#   tests/server/sigterm.sh SERVER_SIGTERM UDR_MODULE [--whole-or-absent]
#
# --whole-or-absent is passed on to the client: a store's new file and an
# append cut by the stop must leave no start of their blob behind.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lib.sh
. "$here/../../scripts/lib.sh"

client=${1:-}
module=${2:-}
strict=${3:-}
[ -x "$client" ] && [ -f "$module" ] || usage "SERVER_SIGTERM UDR_MODULE [--whole-or-absent]"
if [ "$(id -u)" != 0 ] || ! id firebird >/dev/null 2>&1; then
  echo "skipped: needs root and the firebird account (the server runs as firebird)"
  exit 77
fi

scratch sigterm
# A root's name may pass through no link: the real name of the scratch folder.
work=$(cd "$work" && pwd -P)
server=$work/server
stop() {
  "$top/scripts/fbserver.sh" stop "$server" >/dev/null 2>&1
  chmod -R u+rwx "$work" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 1' INT TERM HUP
# The server's account must reach its root, the module and the folder.
chmod 755 "$work"
umask 022
files=$work/files
mkdir -p "$work/udr" "$work/legacy" "$files" || exit 1
cp "$module" "$work/udr/libblobdepot_udr.so" || exit 1
echo "FileAccess = Restrict $files" >"$work/udr/blobdepot.conf"
chown firebird: "$files" || exit 1

start_server() {
  (ulimit -f $((300 * 1024)) &&
    FBSERVER_USER=firebird "$top/scripts/fbserver.sh" start "$server" "$work/legacy" "$work/udr") >"$work/server.env" ||
    return 1
  eval "$(cat "$work/server.env")"
  [ -n "$FBSERVER_PID" ]
}

status=0
start_server || exit 1
database=$FBSERVER_HOST:$server/data/sigterm.fdb
{
  echo "create database '$database' page_size 8192 default character set utf8;"
  cat "$top/sql/udr/declare.sql"
  echo "create table sigterm_blob (b blob); commit;"
} | LC_ALL=C.UTF-8 isql-fb -q -b -ch UTF8 >/dev/null || exit 1

for routine in file_store file_append file_replace; do
  if ! "$top/scripts/fbserver.sh" status "$server"; then
    start_server || { echo "FAIL the server did not start again" >&2; exit 1; }
  fi
  # Bounded even if the server never stops; the stop below ends it then.
  timeout --signal=KILL 180 "$client" "$routine" "$database" "$files" "$FBSERVER_PID" ${strict:+"$strict"} ||
    status=1
  if "$top/scripts/fbserver.sh" status "$server"; then
    echo "FAIL $routine: the server still runs; stopping it" >&2
    "$top/scripts/fbserver.sh" stop "$server" >/dev/null 2>&1
    status=1
  fi
  find "$files" -mindepth 1 -delete
done
exit $status

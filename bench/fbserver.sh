#!/bin/bash
# A private Firebird 3 server on a loopback port, for the end-to-end
# benchmark: its own root (scripts/fbenv.sh), its own security database with
# one user, nothing shared with the system's installation.
#
#   . bench/fbserver.sh
#   fbserver_start ROOT MODULE_DIR PORT PASSWORD   # sets FBSERVER_PID
#   fbserver_stop                                  # ends that process only
#
# The server runs as the calling user and reads and writes files as that
# user. It listens on 127.0.0.1 only.

fbserver_start() {
  local root=$1 modules=$2 port=$3 password=$4 top here i
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  top=$(cd "$here/.." && pwd)
  # shellcheck source=../scripts/fbenv.sh
  . "$top/scripts/fbenv.sh"
  mkdir -p "$root" || return 1
  root=$(cd "$root" && pwd) || return 1
  fbenv_create "$root" "$modules" \
    "RemoteServicePort = $port" \
    "RemoteBindAddress = 127.0.0.1" \
    "SecurityDatabase = $root/security3.fdb" \
    "ServerMode = Super" \
    "WireCrypt = Disabled" || return 1
  fbenv_use "$root" || return 1
  # The security database, made by the embedded engine, holding SYSDBA.
  rm -f "$root/security3.fdb"
  printf "create database '%s';\ncreate user SYSDBA password '%s' using plugin Srp;\ncommit;\n" \
    "$root/security3.fdb" "$password" | isql-fb -q -b -user SYSDBA >"$root/security.log" 2>&1 || {
    cat "$root/security.log" >&2
    return 1
  }
  /usr/sbin/firebird -p "$port" >"$root/server.log" 2>&1 &
  FBSERVER_PID=$!
  for i in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      return 0
    fi
    if ! kill -0 "$FBSERVER_PID" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "fbserver: the server did not start on port $port" >&2
  cat "$root/server.log" "$root/firebird.log" 2>/dev/null >&2
  fbserver_stop
  return 1
}

fbserver_stop() {
  local i
  if [ -n "${FBSERVER_PID:-}" ] && kill -0 "$FBSERVER_PID" 2>/dev/null; then
    kill "$FBSERVER_PID"
    for i in $(seq 1 50); do
      kill -0 "$FBSERVER_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$FBSERVER_PID" 2>/dev/null
    wait "$FBSERVER_PID" 2>/dev/null
  fi
  FBSERVER_PID=
}

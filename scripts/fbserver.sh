#!/bin/bash
# A private Firebird 3 server on a loopback port, for the tests and
# benchmarks that need a real server process (the SQL tests use the
# embedded engine instead). Nothing of the system's installation is used or
# changed but the packages' programs: no system service, no shared
# configuration, locks or security database.
#
#   scripts/fbserver.sh start ROOT [MODULE_DIR [UDR_DIR]]
#                                                make ROOT if new, start the
#                                                server, print its variables
#   scripts/fbserver.sh env ROOT                 print the variables again
#   scripts/fbserver.sh status ROOT              exit 0 while it runs
#   scripts/fbserver.sh stop ROOT                stop it (only the process
#                                                that `start` recorded)
#
# Use from another script:
#   eval "$(scripts/fbserver.sh start "$root" "$PWD/build")"
#   isql-fb "$FBSERVER_HOST:$root/data/x.fdb"     # ISC_USER/ISC_PASSWORD set
#   ...
#   scripts/fbserver.sh stop "$root"
#
# ROOT holds everything of this server: firebird.conf (RemoteBindAddress =
# 127.0.0.1, RemoteServicePort, UdfAccess = Restrict MODULE_DIR, its own
# SecurityDatabase), security3.fdb with the SYSDBA user (created through the
# embedded engine before the server first starts), lock/ and tmp/, data/ for
# databases, server.pid, server.log. The root is made by scripts/fbenv.sh.
# MODULE_DIR is the folder of blobdepot.so (default: build, as the README's
# commands leave it; an empty one: UdfAccess = None, as Debian ships it);
# several may be given separated by ';'. UDR_DIR, if
# given, is the folder of the UDR engine's modules (a regular copy of
# libblobdepot_udr.so, not a link), written into the root's plugins.conf.
#
# Printed variables: FIREBIRD, FIREBIRD_LOCK, FIREBIRD_TMP (the client reads
# the same root), ISC_USER, ISC_PASSWORD, FBSERVER_PORT, FBSERVER_HOST
# ("127.0.0.1/PORT", to put before ":/path/to/db.fdb"), FBSERVER_PID.
#
# Settings: FBSERVER_PORT (default: a free port in 20000-29999, chosen when
# the root is made), FBSERVER_PASSWORD (default: random, kept in
# ROOT/sysdba.password), FBSERVER_MODE (ServerMode, default Super),
# FBSERVER_BINARY (the server program, default /usr/sbin/firebird),
# FBSERVER_USER (an account to run the server as, such as firebird, the way
# Debian runs it: ROOT is given to that account and the server started
# through setpriv; the default is the caller's own account).
# Needs firebird3.0-server (installed here when missing, with service starts
# refused during the installation).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}

server_binary() {
  local b
  for b in ${FBSERVER_BINARY:-} /usr/sbin/firebird /opt/firebird/bin/firebird; do
    if [ -x "$b" ]; then
      echo "$b"
      return 0
    fi
  done
  return 1
}

ensure_server_package() {
  server_binary >/dev/null && return 0
  echo "fbserver: installing firebird3.0-server" >&2
  # The package would start the system's own service: refuse that for the
  # duration of the installation, unless a policy is already in place.
  local policy=/usr/sbin/policy-rc.d made_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    made_policy=1
  fi
  local status=0
  DEBIAN_FRONTEND=noninteractive lib_setup firebird3.0-server || status=$?
  [ $made_policy -eq 0 ] || rm -f "$policy"
  [ $status -eq 0 ] && server_binary >/dev/null
}

port_in_use() {  # port: some socket listens on it (state 0A)
  local hex
  hex=$(printf ':%04X' "$1")
  cat /proc/net/tcp /proc/net/tcp6 2>/dev/null |
    awk -v p="$hex" 'substr($2, length($2) - 4) == p && $4 == "0A" { found = 1 } END { exit !found }'
}

free_port() {
  local i port
  for i in $(seq 1 200); do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 10000))
    if ! port_in_use "$port"; then
      echo "$port"
      return 0
    fi
  done
  echo "fbserver: no free port found" >&2
  return 1
}

listening() {  # port: the server listens on it at 127.0.0.1
  local address
  address=$(printf '0100007F:%04X' "$1")
  awk -v a="$address" '$2 == a && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp
}

conf_value() {  # root, name
  sed -n "s/^$2 *= *//p" "$1/firebird.conf" | tail -n 1
}

# The recorded process, if it is still this root's server.
running_pid() {  # root
  local root=$1 pid
  [ -f "$root/server.pid" ] || return 1
  pid=$(cat "$root/server.pid")
  [ -n "$pid" ] && [ -d "/proc/$pid" ] || return 1
  [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$(server_binary)")" ] || return 1
  tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "FIREBIRD=$root" || return 1
  echo "$pid"
}

make_root() {  # root, module dir, UDR dir
  local root=$1 modules=$2 udr=${3:-} port password
  port=${FBSERVER_PORT:-$(free_port)}
  password=${FBSERVER_PASSWORD:-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')}
  mkdir -p "$root"
  root=$(cd "$root" && pwd)
  fbenv_create ${udr:+--udr "$udr"} "$root" "$modules" \
    "RemoteBindAddress = 127.0.0.1" \
    "RemoteServicePort = $port" \
    "RemoteAuxPort = 0" \
    "IpcName = blobdepot_fbserver_$port" \
    "ServerMode = ${FBSERVER_MODE:-Super}" \
    "SecurityDatabase = $root/security3.fdb" \
    "AuthServer = Srp" \
    "AuthClient = Srp" \
    "UserManager = Srp" \
    "DatabaseAccess = Full"
  mkdir -p "$root/data"
  (umask 077 && printf '%s\n' "$password" >"$root/sysdba.password")
  # The security database and its SYSDBA, through the embedded engine, before
  # any server runs on this root.
  fbenv_use "$root"
  rm -f "$root/security3.fdb"
  echo "create database '$root/security3.fdb'; quit;" | isql-fb -q -b -user SYSDBA >/dev/null
  printf "create user SYSDBA password '%s' using plugin Srp;\ncommit;\nquit;\n" "$password" |
    isql-fb -q -b -user SYSDBA "$root/security3.fdb" >/dev/null
}

print_env() {  # root
  local root=$1 port
  port=$(conf_value "$root" RemoteServicePort)
  printf 'export FIREBIRD=%q FIREBIRD_LOCK=%q FIREBIRD_TMP=%q\n' "$root" "$root/lock" "$root/tmp"
  printf 'export ISC_USER=SYSDBA ISC_PASSWORD=%q\n' "$(cat "$root/sysdba.password")"
  printf 'export FBSERVER_PORT=%q FBSERVER_HOST=%q FBSERVER_PID=%q\n' \
    "$port" "127.0.0.1/$port" "$(running_pid "$root" || true)"
}

start() {  # root, module dir
  local root=$1 modules=$2 udr=${3:-} binary port pid i
  ensure_server_package || {
    echo "fbserver: firebird3.0-server is not available" >&2
    exit 1
  }
  binary=$(server_binary)
  mkdir -p "$root"
  root=$(cd "$root" && pwd)
  if running_pid "$root" >/dev/null; then
    print_env "$root"
    return 0
  fi
  [ -f "$root/security3.fdb" ] && [ -f "$root/sysdba.password" ] || make_root "$root" "$modules" "$udr"
  port=$(conf_value "$root" RemoteServicePort)
  if port_in_use "$port"; then
    echo "fbserver: port $port is taken; remove $root to choose another" >&2
    exit 1
  fi
  fbenv_use "$root"
  # Its own session, so that it outlives the calling script's terminal; it
  # stays in the foreground of that session, and its pid is the server's.
  local as=()
  if [ -n "${FBSERVER_USER:-}" ]; then
    chown -R "$FBSERVER_USER:" "$root"
    as=(setpriv --reuid="$FBSERVER_USER" --regid="$(id -g "$FBSERVER_USER")" --init-groups)
  fi
  (cd "$root" && exec setsid "${as[@]}" "$binary" </dev/null >>"$root/server.log" 2>&1) &
  pid=$!
  echo "$pid" >"$root/server.pid"
  for i in $(seq 1 200); do
    if listening "$port"; then
      break
    fi
    if ! [ -d "/proc/$pid" ]; then
      echo "fbserver: the server ended at once; see $root/server.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  if ! listening "$port"; then
    echo "fbserver: no server on 127.0.0.1:$port after 20 s" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  print_env "$root"
}

stop() {  # root
  local root pid i
  root=$(cd "$1" 2>/dev/null && pwd) || return 0
  pid=$(running_pid "$root") || {
    rm -f "$root/server.pid"
    return 0
  }
  kill -TERM "$pid"
  for i in $(seq 1 150); do
    [ -d "/proc/$pid" ] || break
    sleep 0.1
  done
  if [ -d "/proc/$pid" ]; then
    echo "fbserver: server $pid did not stop in 15 s; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$root/server.pid"
}

[ $# -ge 2 ] || usage
command=$1
root=$2
case $command in
  start) start "$root" "${3-$(cd "$here/.." && pwd)/build}" "${4:-}" ;;
  env)
    root=$(cd "$root" && pwd)
    print_env "$root"
    ;;
  status)
    root=$(cd "$root" 2>/dev/null && pwd) || exit 1
    running_pid "$root" >/dev/null
    ;;
  stop) stop "$root" ;;
  *) usage ;;
esac

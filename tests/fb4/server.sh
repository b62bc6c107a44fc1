#!/bin/bash
# Firebird 4 started as a server on loopback (scripts/fbserver.sh), the UDR
# module called through the client from two connections: one stores, the
# other lists and loads; a call that fails reports its error to the client.
#   tests/fb4/server.sh UDR_MODULE
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lib.sh
. "$here/../../scripts/lib.sh"
[ -f "${1:-}" ] || usage UDR_MODULE
scratch fb4-server
mkdir -p "$work/udr" "$work/udf" "$work/files"
cp "$1" "$work/udr/libblobdepot_udr.so" || exit 1
root=$work/root
# The server is stopped on every way out, before the scratch folder goes.
trap '"$top/scripts/fbserver.sh" stop "$root"; chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
eval "$("$top/scripts/fbserver.sh" start "$root" "$work/udf" "$work/udr")" || exit 1
db=$FBSERVER_HOST:$root/data/server.fdb
client() { LC_ALL=C.UTF-8 isql-fb -q -ch UTF8 "$@" 2>&1; }

echo "create database '$db' default character set utf8;" | client >/dev/null
client -i "$top/sql/udr/declare.sql" "$db" >/dev/null
files=$work/files
check "the server's engine" "4.0" \
  "$(client "$db" <<<"set heading off; select rdb\$get_context('SYSTEM', 'ENGINE_VERSION') from rdb\$database;" |
    trimmed | cut -d. -f1-2)"
check "version() through the client" "2" \
  "$(client "$db" <<<"set heading off; select version() from rdb\$database;" | trimmed)"
check "a store from one connection" "0" \
  "$(client "$db" <<<"set heading off; select file_store(cast('over the wire' as blob sub_type text), $(lit "$files/a.txt")) from rdb\$database;" | trimmed)"
check "the file on disk" "over the wire" "$(cat "$files/a.txt" 2>&1)"
check "its listing from another" "a.txt" \
  "$(client "$db" <<<"set heading off; select cast(file_list($(lit "$files")) as varchar(100)) from rdb\$database;" | trimmed)"
check "its rows from another" "a.txt 13" \
  "$(client "$db" <<<"set heading off; select trim(name), size from file_entries($(lit "$files"));" | trimmed | xargs)"
check "its load from another" "over the wire" \
  "$(client "$db" <<<"set heading off; select cast(file_load($(lit "$files/a.txt")) as varchar(100)) from rdb\$database;" | trimmed)"
check "a remove" "0 ." \
  "$(client "$db" <<<"set heading off; select file_remove($(lit "$files/a.txt")) from rdb\$database; select cast(coalesce(file_list($(lit "$files")), '.') as varchar(10)) from rdb\$database;" | trimmed | xargs)"
report "loopback server (Firebird 4)"

#!/bin/bash
# Firebird 4 started as a server on loopback (scripts/fbserver.sh), the UDR
# module called through the client: one connection stores, the next ones
# list, load and remove; a call that fails reports its error to the client;
# four connections at once store 25 files each.
#   tests/fb4/server.sh UDR_MODULE
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lib.sh
. "$here/../../scripts/lib.sh"
[ -f "${1:-}" ] || usage UDR_MODULE
scratch fb4-server
mkdir -p "$work/udr" "$work/udf" "$work/files"
cp "$1" "$work/udr/libblobdepot_udr.so" && unconfined "$work/udr" || exit 1
root=$work/root
# The server is stopped on every way out, before the scratch folder goes.
trap '"$top/scripts/fbserver.sh" stop "$root"; chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
eval "$("$top/scripts/fbserver.sh" start "$root" "$work/udf" "$work/udr")" || exit 1
db=$FBSERVER_HOST:$root/data/server.fdb
client() { LC_ALL=C.UTF-8 isql-fb -q -ch UTF8 "$@" 2>&1; }

echo "create database '$db' default character set utf8;" | client >/dev/null
client -i "$top/sql/udr/declare.sql" "$db" >/dev/null
client -i "$top/sql/helpers.sql" "$db" >/dev/null
files=$work/files
check "the server's engine" "4.0" \
  "$(client "$db" <<<"set heading off; select rdb\$get_context('SYSTEM', 'ENGINE_VERSION') from rdb\$database;" |
    trimmed | cut -d. -f1-2)"
check "version() through the client" "2" \
  "$(client "$db" <<<"set heading off; select version() from rdb\$database;" | trimmed)"
check "a store from one connection" "0" \
  "$(client "$db" <<<"set heading off; select file_store(cast('over the wire' as blob sub_type text), $(lit "$files/a.txt")) from rdb\$database;" | trimmed)"
check "the file on disk" "over the wire" "$(cat "$files/a.txt" 2>&1)"
check "its listing from another" "f 13 a.txt" \
  "$(client "$db" <<<"set heading off; select cast(file_list($(lit "$files")) as varchar(100)) from rdb\$database;" |
    trimmed | cut -f1,2,4 | xargs)"
check "its rows from another" "a.txt 13" \
  "$(client "$db" <<<"set heading off; select trim(name), size from file_entries($(lit "$files"));" | trimmed | xargs)"
check "its load from another" "over the wire" \
  "$(client "$db" <<<"set heading off; select cast(file_load($(lit "$files/a.txt")) as varchar(100)) from rdb\$database;" | trimmed)"
check "a remove, and the folder empty" "0 0" \
  "$(client "$db" <<<"set heading off; select file_remove($(lit "$files/a.txt")) from rdb\$database; select octet_length(file_list($(lit "$files"))) from rdb\$database;" | trimmed | xargs)"
check "an error reaches the client" "FILE_ERROR file_load: cannot read the file" \
  "$(client "$db" <<<"select file_load_checked($(lit "$files/missing")) from rdb\$database;" | grep -oE 'FILE_ERROR|file_load: cannot read the file' | xargs)"
pids=()
for c in 1 2 3 4; do
  client "$db" <<<"set heading off; select sum(file_store(cast('c$c' as blob), $(lit "$files/c$c-") || n)) from (select row_number() over () as n from rdb\$types rows 25);" >"$work/c$c.out" &
  pids+=($!)
done
wait "${pids[@]}"
check "four connections at once" "0 0 0 0 100" \
  "$(cat "$work"/c?.out | trimmed | xargs) $(find "$files" -name 'c?-*' | wc -l)"
report "loopback server (Firebird 4)"

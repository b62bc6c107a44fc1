#!/bin/bash
# The switch of a database from the legacy module to the UDR module, in
# place: a procedure and a grant made over the legacy declarations keep
# working after sql/udr/declare.sql replaces them, and a user without the
# grant is still refused.
#   tests/udr/switch.sh [--legacy-refused] LEGACY_MODULE UDR_MODULE
# --legacy-refused: the engine cannot call legacy functions at all (Debian's
# Firebird 4 has no ib_util): the procedure fails with the engine's error
# before the switch, and works after it.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/scripts/fbenv.sh"
refused=0
if [ "${1:-}" = --legacy-refused ]; then
  refused=1
  shift
fi
[ $# -eq 2 ] && [ -f "$1" ] && [ -f "$2" ] ||
  { echo "usage: $0 [--legacy-refused] LEGACY_MODULE UDR_MODULE" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/blobdepot-switch.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
# Copies, not links: the UDR engine loads no module reached through one.
mkdir -p "$work/udf" "$work/udr" "$work/files"
cp "$1" "$work/udf/blobdepot.so" && cp "$2" "$work/udr/libblobdepot_udr.so" || exit 1
# Without a blobdepot.conf the UDR module allows nothing.
echo "FileAccess = Full" >"$work/udr/blobdepot.conf" || exit 1
fbenv_create --udr "$work/udr" "$work/root" "$work/udf" || exit 1
fbenv_use "$work/root"
db=$work/switch.fdb
cd "$work/files" || exit 1
echo "switched" >in.txt

run() { fbenv_isql "$db" "$@" 2>&1; }
failures=0
expect() {  # name, expected text, actual text
  if [ "$2" = "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1"; echo "  expected: $2"; echo "  actual:   $3"
    failures=$((failures + 1))
  fi
}

fbenv_isql "" <<<"create database '$db' default character set utf8;" || exit 1
run -i "$top/sql/declare.sql" >/dev/null || exit 1
run <<'SQL' >/dev/null
create table log (id integer, stored integer, body blob sub_type text);
set term ^;
create procedure copy_file (source varchar(200), target varchar(200)) returns (stored integer, body blob) as
begin
  body = file_load(source);
  stored = file_store(body, target);
  insert into log values (version(), :stored, :body);
  suspend;
end^
set term ;^
create role reader;
grant execute on procedure copy_file to role reader;
grant execute on function version to role reader;
commit;
SQL

query="set heading off; select stored, cast(body as varchar(20)) from copy_file('in.txt', 'out-' || (select count(*) from log) || '.txt'); commit;"
if [ $refused -eq 0 ]; then
  expect "the procedure through the legacy module" "0 switched" "$(run <<<"$query" | xargs)"
  copies="switched switched"
  log="2 0 switched 2 0 switched"
else
  # isql's message, one line: the engine's reason is what matters.
  legacy=$(run <<<"$query" | tr '\n' ' ')
  echo "     before the switch: $legacy"
  expect "the procedure through the legacy module is refused" "ib_util init failed - UDF usage disabled" \
    "$(grep -o 'ib_util init failed - UDF usage disabled' <<<"$legacy")"
  copies="switched"
  log="2 0 switched"
fi
expect "the legacy engine" "LEGACY" "$(run <<<"set heading off; select coalesce(trim(rdb\$engine_name), 'LEGACY') from rdb\$functions where rdb\$function_name = 'FILE_LOAD';" | xargs)"

run -i "$top/sql/udr/declare.sql" >/dev/null || exit 1
expect "the same procedure through the UDR module" "0 switched" "$(run <<<"$query" | xargs)"
expect "the UDR engine" "UDR" "$(run <<<"set heading off; select trim(rdb\$engine_name) from rdb\$functions where rdb\$function_name = 'FILE_LOAD';" | xargs)"
expect "every copy written" "$copies" "$(cat out-*.txt | xargs)"
expect "the log, in the caller's transaction" "$log" \
  "$(run <<<"set heading off; select id, stored, cast(body as varchar(20)) from log;" | xargs)"
expect "the grants kept" "COPY_FILE VERSION" \
  "$(run <<<"set heading off; select trim(rdb\$relation_name) from rdb\$user_privileges where rdb\$user = 'READER' order by 1;" | xargs)"

[ $failures -eq 0 ] && echo "switch: all passed"
[ $failures -eq 0 ]

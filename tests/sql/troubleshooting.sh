#!/bin/bash
# The messages of docs/reference.md's Troubleshooting table, each met as an
# administrator meets it, in the embedded engine: a legacy function where
# UdfAccess = None, the UDR module missing and reached through a link, a
# user without EXECUTE, a role granted but not named at connect, a
# blobdepot.conf that does not parse. Each message must be the one the
# table quotes. (A folder the server's account cannot write is met in
# tests/install/run.sh, whose server runs as firebird.)
#
#   tests/sql/troubleshooting.sh LEGACY_MODULE UDR_MODULE
set -u
# shellcheck source=../../scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"
{ [ $# -eq 2 ] && [ -f "$1" ] && [ -f "$2" ]; } || usage "LEGACY_MODULE UDR_MODULE"
scratch troubleshooting
reference=$top/docs/reference.md
table=$(awk '/^## Troubleshooting/ {on = 1; next} on && /^## / {exit} on' "$reference")

# seen NAME MESSAGE OUTPUT: the engine printed MESSAGE, and the table quotes it.
seen() {
  if ! grep -qF -- "$2" <<<"$3"; then
    fail "$1: the engine says \"$2\"" "$3"
  elif ! grep -qF -- "$2" <<<"$table"; then
    fail "$1: the Troubleshooting table quotes \"$2\""
  else
    pass "$1: \"$2\""
  fi
}

mkdir -p "$work/udf" "$work/udr" "$work/missing" "$work/linked"
cp "$1" "$work/udf/blobdepot.so"
cp "$2" "$work/udr/libblobdepot_udr.so"
unconfined "$work/udr"
ln -s "$work/udr/libblobdepot_udr.so" "$work/linked/libblobdepot_udr.so"

# Legacy functions where the server allows none (Debian's UdfAccess = None).
fbenv_create "$work/none" "" && fbenv_use "$work/none"
out=$(fbenv_isql "" 2>&1 <<EOF
create database '$work/none.fdb';
input '$top/sql/declare.sql';
select version() from rdb\$database;
EOF
)
seen "legacy function, UdfAccess = None" "module name or entrypoint could not be found" "$out"

# The UDR module not in plugins/udr, and reached there through a link.
for where in missing linked; do
  fbenv_create --udr "$work/$where" "$work/root-$where" "" && fbenv_use "$work/root-$where"
  out=$(fbenv_isql "" 2>&1 <<EOF
create database '$work/$where.fdb';
input '$top/sql/udr/declare.sql';
EOF
  )
  case $where in
    missing) seen "UDR module missing" "UDR module not loaded" "$out" ;;
    linked) seen "UDR module reached through a link" "UDR plugin entry point not found" "$out" ;;
  esac
done

# Grants: a user without EXECUTE; a role granted but not named at connect.
fbenv_create --udr "$work/udr" "$work/root" "" && fbenv_use "$work/root"
out=$(fbenv_isql "" 2>&1 <<EOF
create database '$work/grants.fdb' default character set utf8;
input '$top/sql/udr/declare.sql';
create role clerk;
grant execute on function file_load to role clerk;
grant clerk to user alice;
commit;
EOF
)
[ -z "$out" ] || fail "declare and grant" "$out"
out=$(echo "select file_load('/etc/hostname') from rdb\$database;" |
  LC_ALL=C.UTF-8 isql-fb -q -user bob "$work/grants.fdb" 2>&1)
seen "a user without EXECUTE" "no permission for EXECUTE access to FUNCTION FILE_LOAD" "$out"
out=$(echo "select file_load('/etc/hostname') from rdb\$database;" |
  LC_ALL=C.UTF-8 isql-fb -q -user alice "$work/grants.fdb" 2>&1)
seen "a role not named at connect" "no permission for EXECUTE access to FUNCTION FILE_LOAD" "$out"
out=$(echo "select iif(file_load('/etc/hostname') is null, 'null', 'loaded') from rdb\$database;" |
  LC_ALL=C.UTF-8 isql-fb -q -user alice -role clerk "$work/grants.fdb" 2>&1)
check "the role named at connect: the call goes through" loaded "$(echo "$out" | trimmed | tail -1)"

# A blobdepot.conf that does not parse: every path refused, file_access says why.
echo 'FileAcess = Full' >"$work/udr/blobdepot.conf"
out=$(fbenv_isql "$work/grants.fdb" 2>&1 <<EOF
set list on;
select setting, state, reason from file_access;
select * from file_info('/etc/hostname');
EOF
)
seen "blobdepot.conf with a misspelt setting" "not parsed" "$out"
seen "a path refused by blobdepot.conf" "the path lies outside the folders that blobdepot.conf allows" "$out"

report troubleshooting

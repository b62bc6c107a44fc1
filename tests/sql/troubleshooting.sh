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

# loaded WHAT: file_load of a file outside every folder, as the row's value.
loaded() { echo "select iif(file_load('/etc/hostname') is null, 'refused', 'loaded') as $1 from rdb\$database;"; }

# The UDR module without a blobdepot.conf: nothing.
rm -f "$work/udr/blobdepot.conf"
out=$(fbenv_isql "$work/grants.fdb" 2>&1 <<EOF
set list on;
select reason from file_access;
$(loaded without_a_file)
EOF
)
seen "the UDR module without a blobdepot.conf" "no blobdepot.conf beside the module: nothing is allowed" "$out"
check "the UDR module without a blobdepot.conf refuses" refused "$(echo "$out" | awk '$1 == "WITHOUT_A_FILE" {print $2}')"

# A file read, then removed while the engine runs: nothing until it is back.
echo 'FileAccess = Full' >"$work/udr/blobdepot.conf"
out=$(fbenv_isql "$work/grants.fdb" 2>&1 <<EOF
set list on;
$(loaded with_the_file)
shell rm -f $work/udr/blobdepot.conf;
shell sleep 1.2;
$(loaded gone)
select reason from file_access;
EOF
)
check "a file read, then removed: loaded, then refused" "loaded refused" \
  "$(echo "$out" | awk '$1 == "WITH_THE_FILE" || $1 == "GONE" {print $2}' | tr '\n' ' ' | sed 's/ $//')"
seen "blobdepot.conf removed while the server runs" "blobdepot.conf is gone since it was read" "$out"

# A last line without its line end: most likely half written, not applied.
printf 'FileAccess = Full' >"$work/udr/blobdepot.conf"
out=$(fbenv_isql "$work/grants.fdb" 2>&1 <<EOF
set list on;
select state, reason from file_access;
$(loaded half_written)
EOF
)
seen "a file without a final line end" "the file does not end in a line end" "$out"
check "a file without a final line end refuses" refused "$(echo "$out" | awk '$1 == "HALF_WRITTEN" {print $2}')"

# A read-only folder: reads go through, writes are EROFS with nothing made;
# a folder missing at the first look comes into force once it is made.
mkdir -p "$work/shared" && echo shared >"$work/shared/a.txt"
printf 'FileAccess = Restrict %s\nFileReadAccess = Restrict %s\n' "$work/later" "$work/shared" >"$work/udr/blobdepot.conf"
out=$(fbenv_isql "$work/grants.fdb" 2>&1 <<EOF
set list on;
select cast(file_load('$work/shared/a.txt') as varchar(10)) as read_only_load,
       file_store(cast('x' as blob), '$work/shared/new/x.txt') as read_only_store,
       file_remove('$work/shared/a.txt') as read_only_remove from rdb\$database;
select state from file_access where folder = '$work/later';
shell mkdir $work/later;
shell sleep 1.2;
select state as made_since from file_access where folder = '$work/later';
select file_store(cast('x' as blob), '$work/later/x.txt') as stored_in_it from rdb\$database;
EOF
)
check "a read-only folder: read, EROFS, -1, nothing made" "shared 30 -1 no" \
  "$(echo "$out" | awk '$1 ~ /^READ_ONLY_/ {printf "%s ", $2}')$([ -e "$work/shared/new" ] && echo made || echo no)"
seen "a write beneath a read-only folder" "30" "$out"
seen "a folder missing at the first look" "missing" "$out"
check "a folder made since: in force, stored in, with no edit of the file" "in force 0" \
  "$(echo "$out" | sed -n 's/^MADE_SINCE *//p') $(echo "$out" | awk '$1 == "STORED_IN_IT" {print $2}')"

# A folder named through a symbolic link: refused, whatever it leads to.
ln -sfn "$work/shared" "$work/shared-link"
printf 'FileAccess = Restrict %s\n' "$work/shared-link" >"$work/udr/blobdepot.conf"
out=$(fbenv_isql "$work/grants.fdb" 2>&1 <<EOF
set list on;
select state from file_access;
select iif(file_load('$work/shared-link/a.txt') is null, 'refused', 'loaded') as through_the_link from rdb\$database;
EOF
)
seen "a folder named through a link" "refused: reached through a link" "$out"
check "a folder named through a link refuses its paths" refused "$(echo "$out" | awk '$1 == "THROUGH_THE_LINK" {print $2}')"

report troubleshooting

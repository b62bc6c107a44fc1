#!/bin/bash
# Shows both modules at work from SQL, in the embedded Firebird engine under
# a scratch folder:
#   1. the legacy module, declared by sql/declare.sql: every function and the
#      PSQL helpers;
#   2. the UDR module, declared by sql/udr/declare.sql in a root where legacy
#      functions are off (UdfAccess = None): the same functions and the
#      procedures file_entries and file_info;
#   3. the switch in place: sql/udr/declare.sql run over the legacy
#      declarations of 1, and a procedure that calls them keeps working.
#   scripts/demo.sh            (installs what is missing, builds in build/)
#   scripts/demo.sh --keep     (leaves the scratch folder for a look)
# BLOBDEPOT_BUILD_DIR names another build folder.
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
cd "$top"

keep=no
[ "${1:-}" = --keep ] && keep=yes

bash scripts/setup.sh
build=${BLOBDEPOT_BUILD_DIR:-build}
log=$(mktemp)
{ BLOBDEPOT_TARGET=blobdepot bash scripts/build.sh "$build" &&
    cmake --build "$build" -j "$(lib_jobs)" --target blobdepot_udr; } >"$log" 2>&1 ||
  { cat "$log"; rm -f "$log"; exit 1; }
rm -f "$log"
# Both modules load from the build folder itself: regular files, and the
# UDR engine is pointed at its real path.
module_dir=$(cd "$build" && pwd -P)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/blobdepot-demo.XXXXXX")
if [ $keep = no ]; then
  trap 'rm -rf "$scratch"' EXIT
fi
files=$scratch/files
mkdir -p "$files"

# Prints a statement, then what the engine answers, in the database $db.
# The engine runs inside isql here, so relative paths start from the
# scratch folder.
show() {
  echo
  echo "-- $1"
  echo "SQL> $2"
  # A blob shows as its id and then its lines: keep the lines.
  (cd "$files" && fbenv_isql "$db" <<<"set list on; set blob all; $2") |
    sed -E -e '/^$/d' -e 's/^([A-Z_]+) +[0-9a-f]+:[0-9a-f]+$/\1:/' -e 's/^/     /'
}
section() { printf '\n\n== %s\n' "$1"; }

echo "blobdepot demo: embedded Firebird 3, modules from $module_dir"
echo "paths are relative to the scratch folder $files"

# --- 1. the legacy module ----------------------------------------------------------
section "1. the legacy module blobdepot, declared by sql/declare.sql"
# This root lets the legacy module load from the build folder, and its UDR
# engine look there too, for the switch in 3.
fbenv_create --udr "$module_dir" "$scratch/legacy-root" "$module_dir"
fbenv_use "$scratch/legacy-root"
db=$scratch/legacy.fdb
fbenv_isql "" <<<"create database '$db' user 'SYSDBA' default character set utf8;"
fbenv_isql "$db" -i sql/declare.sql
fbenv_isql "$db" -i sql/helpers.sql

show "the interface version" \
  "select version() from rdb\$database;"

show "store a blob; the folders docs/2024 do not exist yet and are created (0 = success)" \
  "select file_store(cast('Hello from Firebird, ' || current_date as blob), 'docs/2024/hello.txt') as result from rdb\$database;"

show "store an empty blob: an empty file" \
  "select file_store(cast('' as blob), 'docs/2024/empty.txt') as result from rdb\$database;"

show "list the folder: kind, size, modification time (seconds since 1970), name" \
  "select file_list('docs/2024') as listing from rdb\$database;"

show "load the file back as a blob" \
  "select cast(file_load('docs/2024/hello.txt') as varchar(8000) character set utf8) as content from rdb\$database;"

show "load a file that does not exist: NULL" \
  "select file_load('docs/2024/missing.txt') as content from rdb\$database;"

show "a table's blobs go to files and back" \
  "create table documents (id integer primary key, body blob sub_type text);
   insert into documents values (1, 'first document');
   insert into documents values (2, 'second document');
   select id, file_store(body, 'export/doc-' || id || '.txt') as stored from documents;
   select id, cast(file_load('export/doc-' || id || '.txt') as varchar(100) character set utf8) as loaded
     from documents;"

show "remove the file (0), then once more: it is gone (-1)" \
  "select file_remove('docs/2024/hello.txt') as first_remove from rdb\$database;
   select file_remove('docs/2024/hello.txt') as second_remove from rdb\$database;"

show "a failed store returns the error number: 20 (ENOTDIR) when the parent is a file, 21 (EISDIR) for a folder's name" \
  "select file_store(cast('x' as blob), 'docs/2024/empty.txt/child.txt') as parent_is_a_file,
          file_store(cast('x' as blob), 'docs') as path_is_a_folder
     from rdb\$database;"

show "the PSQL helpers (sql/helpers.sql): a folder as rows, its time in UTC, to filter and join like a table" \
  "select kind, size, modified, name from file_list_rows('export') where kind = 'f' order by name;"

# A failure raised as an exception: isql reports it and stops the statement.
echo
echo "-- a checked wrapper raises the named exception FILE_ERROR, with the error's name and the path"
echo "SQL> select file_store_checked('x', 'docs/2024/empty.txt/child.txt') from rdb\$database;"
(cd "$files" && fbenv_isql "$db" 2>&1 <<<"select file_store_checked('x', 'docs/2024/empty.txt/child.txt') from rdb\$database;" || true) |
  { grep -E '^(-|Statement failed)' || true; } | sed 's/^/     /'

# --- 2. the UDR module ---------------------------------------------------------------
section "2. the UDR module blobdepot_udr, declared by sql/udr/declare.sql"
# A root of its own with legacy functions off: the UDR engine needs none.
fbenv_create --udr "$module_dir" "$scratch/udr-root" ""
fbenv_use "$scratch/udr-root"
echo "its firebird.conf: $(grep UdfAccess "$FIREBIRD/firebird.conf")"
echo "its plugins.conf:  $(grep -E '^[[:space:]]*path[[:space:]]*=' "$FIREBIRD/plugins.conf" | trimmed)"
db=$scratch/udr.fdb
fbenv_isql "" <<<"create database '$db' user 'SYSDBA' default character set utf8;"
fbenv_isql "$db" -i sql/udr/declare.sql
fbenv_isql "$db" -i sql/helpers.sql

show "the same five functions, the same results" \
  "select version() as version,
          file_store(cast('Hello through the UDR engine' as blob), 'udr/hello.txt') as stored
     from rdb\$database;
   select file_list('udr') as listing from rdb\$database;
   select cast(file_load('udr/hello.txt') as varchar(100) character set utf8) as content from rdb\$database;"

show "a file stored through the legacy module in 1 loads here too; remove twice: 0, then -1" \
  "select cast(file_load('export/doc-1.txt') as varchar(100) character set utf8) as content from rdb\$database;
   select file_remove('udr/hello.txt') as first_remove from rdb\$database;
   select file_remove('udr/hello.txt') as second_remove from rdb\$database;"

show "the procedure file_entries (UDR module only): a folder as rows, 64-bit sizes, UTC times" \
  "select name, kind, size, modified from file_entries('export') order by name;"

show "the procedure file_info: one row for the path itself, none for a path that names nothing" \
  "select name, kind from file_info('docs');
   select count(*) as rows_for_nothing from file_info('docs/nothing.txt');"

# --- 3. the switch in place -------------------------------------------------------------
section "3. the switch in place: sql/udr/declare.sql over the legacy declarations of 1"
fbenv_use "$scratch/legacy-root"
db=$scratch/legacy.fdb
engines="select coalesce(trim(rdb\$engine_name), 'legacy') as engine, count(*) as functions from rdb\$functions
     where rdb\$function_name in ('VERSION', 'FILE_STORE', 'FILE_LOAD', 'FILE_REMOVE', 'FILE_LIST') group by 1;"

show "a procedure that calls the functions, declared as legacy ones" \
  "set term ^;
   create procedure archive (id integer) returns (stored integer, loaded varchar(100) character set utf8) as
     declare body blob sub_type text;
   begin
     select body from documents where id = :id into :body;
     stored = file_store(body, 'archive/doc-' || id || '.txt');
     loaded = file_load('archive/doc-' || id || '.txt');
     suspend;
   end^
   set term ;^
   select stored, loaded from archive(1);
   $engines"

echo
echo "-- CREATE OR ALTER FUNCTION ... ENGINE UDR replaces each declaration"
echo "SQL> input sql/udr/declare.sql;"
fbenv_isql "$db" -i sql/udr/declare.sql

show "the same procedure, unchanged, now runs through the UDR module" \
  "select stored, loaded from archive(2);
   $engines"

# --- 4. the boundary ----------------------------------------------------------------------
section "4. the boundary: a blobdepot.conf beside the module (a copy of the UDR module here)"
mkdir -p "$scratch/confined"
cp "$module_dir/libblobdepot_udr.so" "$scratch/confined/"
echo "FileAccess = Restrict $files/docs" >"$scratch/confined/blobdepot.conf"
echo "its blobdepot.conf: $(cat "$scratch/confined/blobdepot.conf")"
fbenv_create --udr "$scratch/confined" "$scratch/confined-root" ""
fbenv_use "$scratch/confined-root"
db=$scratch/confined.fdb
fbenv_isql "" <<<"create database '$db' user 'SYSDBA' default character set utf8;"
fbenv_isql "$db" -i sql/udr/declare.sql

show "the procedure file_access: the policy in force, and why" \
  "select setting, folder, state from file_access;"

show "inside the folder as before (a relative path lies beneath it); outside NULL, or an error from the rows" \
  "select file_store(cast('kept' as blob), 'inside.txt') as stored_inside,
          file_store(cast('never' as blob), '../export/outside.txt') as stored_outside,
          file_load('$files/export/doc-1.txt') is null as outside_loads_null
     from rdb\$database;"
echo "SQL> select name from file_entries('$files/export');"
(cd "$files" && fbenv_isql "$db" 2>&1 <<<"select name from file_entries('$files/export');" || true) |
  { grep -E '^(-|Statement failed|I/O)' || true; } | sed 's/^/     /'

echo
echo "-- the scratch folder now holds:"
(cd "$files" && find . -mindepth 1 | sort | sed 's/^/     /')
if [ $keep = yes ]; then
  echo
  echo "kept: $scratch (databases legacy.fdb, udr.fdb and confined.fdb, engine roots legacy-root/, udr-root/ and confined-root/)"
fi

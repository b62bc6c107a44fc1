#!/bin/bash
# Shows the five functions at work from SQL: builds the module, creates a
# database in the embedded Firebird engine under a scratch folder, declares
# the functions with sql/declare.sql and calls each of them.
#   scripts/demo.sh            (installs what is missing, builds in build/)
#   scripts/demo.sh --keep     (leaves the scratch folder for a look)
# BLOBDEPOT_BUILD_DIR names another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

keep=no
[ "${1:-}" = --keep ] && keep=yes

bash scripts/setup.sh
build=${BLOBDEPOT_BUILD_DIR:-build}
log=$(mktemp)
BLOBDEPOT_TARGET=blobdepot bash scripts/build.sh "$build" >"$log" 2>&1 || { cat "$log"; rm -f "$log"; exit 1; }
rm -f "$log"
module_dir=$(cd "$build" && pwd)

. scripts/fbenv.sh
scratch=$(mktemp -d "${TMPDIR:-/tmp}/blobdepot-demo.XXXXXX")
if [ $keep = no ]; then
  trap 'rm -rf "$scratch"' EXIT
fi
fbenv_create "$scratch/firebird" "$module_dir"
fbenv_use "$scratch/firebird"
db=$scratch/demo.fdb
files=$scratch/files

fbenv_isql "" <<<"create database '$db' user 'SYSDBA' default character set utf8;"
fbenv_isql "$db" -i sql/declare.sql
fbenv_isql "$db" -i sql/helpers.sql

# Prints a statement, then what the engine answers. The engine runs inside
# isql here, so relative paths start from the scratch folder.
mkdir -p "$files"
show() {
  echo
  echo "-- $1"
  echo "SQL> $2"
  # A blob shows as its id and then its lines: keep the lines.
  (cd "$files" && fbenv_isql "$db" <<<"set list on; set blob all; $2") |
    sed -E -e '/^$/d' -e 's/^([A-Z_]+) +[0-9a-f]+:[0-9a-f]+$/\1:/' -e 's/^/     /'
}

echo "blobdepot demo: embedded Firebird 3, module from $module_dir"
echo "paths are relative to the scratch folder $files"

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

echo
echo "-- the scratch folder now holds:"
(cd "$files" && find . -mindepth 1 | sort | sed 's/^/     /')
if [ $keep = yes ]; then
  echo
  echo "kept: $scratch (database demo.fdb, engine root firebird/)"
fi

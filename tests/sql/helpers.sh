#!/bin/bash
# SQL tests of sql/helpers.sql (and sql/uninstall-helpers.sql) in the
# embedded Firebird 3 engine, over the module declared by sql/declare.sql.
#
#   tests/sql/helpers.sh path/to/blobdepot.so
#
# A second database declares file_list on the module's file_load entry, so
# that a file written by the test stands in for a listing: the parser meets
# lines (negative sizes, times past 2038, the longest names) that no real
# folder here can give, and a NULL listing.
set -u
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
{ [ $# -eq 1 ] && [ -f "$1" ]; } || usage "path/to/blobdepot.so"
scratch helpers
engine "$1"
db=$work/test.fdb
standin=$work/standin.fdb
files=$work/files
mkdir -p "$files"

# Rows of SQL run on DATABASE, without headings, padding or blank lines.
rows() {  # database sql
  fbenv_isql "$1" 2>&1 <<<"set heading off; $2" | trimmed
}
# The messages of the statements that failed (each statement runs on, no bail).
errors() {  # database sql
  isql-fb -q -ch UTF8 -user SYSDBA "$1" 2>&1 <<<"$2" | grep -E '^-(file_|FILE_ERROR)'
}

setup=$(fbenv_isql "" 2>&1 <<EOF
create database '$db' default character set utf8;
input '$top/sql/declare.sql';
input '$top/sql/helpers.sql';
create database '$standin' default character set utf8;
input '$top/sql/declare.sql';
drop external function file_list;
declare external function file_list
  varchar(32765) character set none by descriptor, blob
  returns parameter 2 entry_point 'file_load' module_name 'blobdepot';
commit;
input '$top/sql/helpers.sql';
EOF
)
check "helpers.sql runs after declare.sql" "" "$setup"

# --- file_list_rows over real folders ---------------------------------------

# Many lines with three-byte characters, so that the procedure's chunks end
# inside lines and inside characters.
mkdir "$files/bulk"
(cd "$files/bulk" && seq -f 'n-%05g-€€€.bin' 1 2500 | xargs touch -d '2001-09-09 01:46:40 UTC')
expected=$(seq -f 'f|0|2001-09-09 01:46:40.0000|n-%05g-€€€.bin' 1 2500)
actual=$(rows "$db" "select kind || '|' || size || '|' || modified || '|' || name
                     from file_list_rows($(lit "$files/bulk")) order by name;")
check "file_list_rows: every line of a listing of 2500 entries, whole" "$expected" "$actual"

mixed=$files/mixed
mkdir -p "$mixed/sub"
printf 0123456789 >"$mixed/a.txt"
printf abc >"$mixed/é ü.txt"
# 60 characters in 180 bytes; with the folder's path, within the 256 bytes
# that a listed entry's path may have.
long=$(printf '€%.0s' $(seq 60))
printf x >"$mixed/$long"
: >"$mixed/.profile"
ln -s sub "$mixed/link"
truncate -s 2147483648 "$mixed/big.bin"  # sparse; its 32-bit size cannot be read
touch -d '2040-01-01 00:00:00 UTC' "$mixed/a.txt"
touch -d '1999-12-31 23:59:59 UTC' "$mixed/é ü.txt" "$mixed/$long" "$mixed/.profile" "$mixed/sub"
dirsize=$(stat -L -c %s "$mixed/sub")
expected=$(printf '%s\n' \
  ".profile|f|0|1999-12-31 23:59:59.0000" \
  "a.txt|f|10|2040-01-01 00:00:00.0000" \
  "big.bin|f|<null>|<null>" \
  "link|d|$dirsize|1999-12-31 23:59:59.0000" \
  "sub|d|$dirsize|1999-12-31 23:59:59.0000" \
  "é ü.txt|f|3|1999-12-31 23:59:59.0000" \
  "$long|f|1|1999-12-31 23:59:59.0000" | LC_ALL=C sort)
actual=$(rows "$db" "select name || '|' || kind || '|' || coalesce(size, '<null>') || '|'
                            || coalesce(modified, '<null>')
                     from file_list_rows($(lit "$mixed"));" | LC_ALL=C sort)
check "file_list_rows: kinds, sizes, UTC times (2040 too), dot files, a link, UTF-8 names, 2 GiB" \
  "$expected" "$actual"

mkdir "$files/empty"
actual=$(rows "$db" "select count(*) from file_list_rows($(lit "$files/empty"));
                     select count(*) from file_list_rows($(lit "$files/missing"));
                     select count(*) from file_list_rows($(lit "$mixed/a.txt"));
                     select count(*) from file_list_rows(null);
                     select count(*) from file_list_rows('');")
check "file_list_rows: no rows for an empty, missing or non-folder, NULL or empty path" \
  "$(printf '0\n0\n0\n0\n0')" "$actual"

# Filtering a folder like a table; a file whose time is unknown is never
# taken for an old one.
actual=$(rows "$db" "select count(*), sum(size) from file_list_rows($(lit "$mixed"))
                     where kind = 'f' and modified < timestamp '2000-01-01';")
check "file_list_rows: filtered in a WHERE clause" "3 4" "$(echo $actual)"

# --- file_list_text -----------------------------------------------------------
actual=$(rows "$db" "select char_length(t), octet_length(t), octet_length(file_list($(lit "$mixed")))
                     from (select file_list_text($(lit "$mixed")) t from rdb\$database);")
# 60 characters of three bytes and two of two: 122 bytes more than characters.
read -r chars bytes raw <<<"$actual"
check "file_list_text: the listing's bytes as UTF-8 text" \
  "122 $raw $raw" "$((bytes - chars)) $bytes $raw"
actual=$(rows "$db" "select iif(file_list_text(null) is null, 'NULL', 'blob'),
                            octet_length(file_list_text($(lit "$files/missing")))
                     from rdb\$database;")
check "file_list_text: NULL for no path, empty for a missing folder" "NULL 0" "$(echo $actual)"
actual=$(rows "$db" "select f.rdb\$field_sub_type || ' ' || trim(c.rdb\$character_set_name)
                     from rdb\$function_arguments a
                     join rdb\$fields f on f.rdb\$field_name = a.rdb\$field_source
                     join rdb\$character_sets c on c.rdb\$character_set_id = f.rdb\$character_set_id
                     where a.rdb\$function_name = 'FILE_LIST_TEXT' and a.rdb\$argument_position = 0;")
check "file_list_text: declared as a UTF8 text blob" "1 UTF8" "$actual"

# --- the parser, over listings written by hand ---------------------------------
{
  printf 'f\t2147483647\t2147483647\tmax.bin\n'            # largest size, last time before 2038
  printf 'f\t-2147483648\t-2147483648\tafter-2038.bin\n'   # the low 32 bits of 2038-01-19 03:14:08
  printf 'f\t0\t-1\tlast.bin\n'                            # 2106-02-07 06:28:15
  printf 'f\t0\t0\tzero.bin\n'                             # a failed status query: unknown
  printf 'f\t0\t1\tempty.bin\n'                            # an empty file: known
  printf 'd\t4096\t1\ta\tb\n'                              # everything after the third tab is the name
  printf 'f\t7\t86400\t%s\n' "$long"                       # a line of 199 bytes
} >"$files/listing.txt"
expected=$(printf '%s\n' \
  "f|2147483647|2038-01-19 03:14:07.0000|max.bin" \
  "f|-2147483648|2038-01-19 03:14:08.0000|after-2038.bin" \
  "f|0|2106-02-07 06:28:15.0000|last.bin" \
  "f|<null>|<null>|zero.bin" \
  "f|0|1970-01-01 00:00:01.0000|empty.bin" \
  "d|4096|1970-01-01 00:00:01.0000|a	b" \
  "f|7|1970-01-02 00:00:00.0000|$long")
actual=$(rows "$standin" "select kind || '|' || coalesce(size, '<null>') || '|'
                                 || coalesce(modified, '<null>') || '|' || name
                          from file_list_rows($(lit "$files/listing.txt"));")
check "file_list_rows: 32-bit sizes, times read as unsigned, unknown status as NULL, names whole" \
  "$expected" "$actual"

# A listing that ends without a line feed yields nothing for that part;
# a listing that is NULL (it broke off) is an error, not an empty folder.
printf 'f\t1\t1\tcomplete\nf\t1\t1\tcut' >"$files/cut.txt"
actual=$(rows "$standin" "select name from file_list_rows($(lit "$files/cut.txt"));")
check "file_list_rows: only whole lines" "complete" "$actual"
actual=$(errors "$standin" "select * from file_list_rows($(lit "$files"));")
check "file_list_rows: a NULL listing raises FILE_ERROR" \
  "$(printf '%s\n' -FILE_ERROR "-file_list: the listing broke off: \"$files\"")" "$actual"

# --- checked wrappers ------------------------------------------------------------
printf 'not a folder' >"$files/plain"
longname=$(printf 'n%.0s' $(seq 300))
expected=$(printf '%s\n' \
  -FILE_ERROR "-file_store: ENOTDIR (20, not a directory): \"$files/plain/x.bin\"" \
  -FILE_ERROR "-file_store: EISDIR (21, is a directory): \"$files\"" \
  -FILE_ERROR "-file_store: ENOSPC (28, no space left on device): \"/dev/full\"" \
  -FILE_ERROR "-file_store: ENAMETOOLONG (36, file name too long): \"$files/$longname\"" \
  -FILE_ERROR "-file_store: no blob to store (NULL): \"$files/null.bin\"" \
  -FILE_ERROR "-file_store: no path given: \"\"" \
  -FILE_ERROR "-file_load: cannot read the file (missing, a directory, no access, or a read error): \"$files/missing\"" \
  -FILE_ERROR "-file_load: cannot read the file (missing, a directory, no access, or a read error): \"$files\"" \
  -FILE_ERROR "-file_load: no path given: \"*** null ***\"" \
  -FILE_ERROR "-file_remove: cannot remove the file (missing, a directory, or no access): \"$files/missing\"" \
  -FILE_ERROR "-file_remove: cannot remove the file (missing, a directory, or no access): \"$files/empty\"")
actual=$(errors "$db" "
  select file_store_checked(cast('x' as blob), $(lit "$files/plain/x.bin")) from rdb\$database;
  select file_store_checked(cast('x' as blob), $(lit "$files")) from rdb\$database;
  select file_store_checked(cast('x' as blob), '/dev/full') from rdb\$database;
  select file_store_checked(cast('x' as blob), $(lit "$files/$longname")) from rdb\$database;
  select file_store_checked(null, $(lit "$files/null.bin")) from rdb\$database;
  select file_store_checked(cast('x' as blob), '') from rdb\$database;
  select file_load_checked($(lit "$files/missing")) from rdb\$database;
  select file_load_checked($(lit "$files")) from rdb\$database;
  select file_load_checked(null) from rdb\$database;
  select file_remove_checked($(lit "$files/missing")) from rdb\$database;
  select file_remove_checked($(lit "$files/empty")) from rdb\$database;")
check "checked wrappers: FILE_ERROR with the error's name and the path" "$expected" "$actual"
check "checked wrappers: a failed store leaves no file" "" \
  "$(ls "$files/null.bin" "$files/$longname" 2>/dev/null)"

# Permission checks do not apply to root; a read-only sysfs file refuses
# even root, where it exists.
if [ "$(id -u)" != 0 ]; then
  mkdir "$files/locked" && chmod 0555 "$files/locked"
  denied=$files/locked/x.bin
elif ! (: >/sys/kernel/notes) 2>/dev/null && [ -f /sys/kernel/notes ]; then
  denied=/sys/kernel/notes
else
  denied=
fi
if [ -n "$denied" ]; then
  actual=$(errors "$db" "select file_store_checked(cast('x' as blob), $(lit "$denied")) from rdb\$database;")
  check "checked wrappers: EACCES named" \
    "$(printf '%s\n' -FILE_ERROR "-file_store: EACCES (13, permission denied): \"$denied\"")" "$actual"
else
  echo "skip checked wrappers: EACCES (no file refuses this user here)"
fi

# Success: the wrappers give what the bare functions give.
: >"$files/empty.txt"
actual=$(rows "$db" "
  select file_store_checked(cast('checked' as blob sub_type text), $(lit "$files/deep/er/ok.txt")) from rdb\$database;
  select cast(file_load_checked($(lit "$files/deep/er/ok.txt")) as varchar(20)) from rdb\$database;
  select octet_length(file_load_checked($(lit "$files/empty.txt"))) from rdb\$database;
  select file_remove_checked($(lit "$files/deep/er/ok.txt")) from rdb\$database;")
check "checked wrappers: store, load, load of an empty file, remove" \
  "$(printf '0\nchecked\n0\n0')" "$actual"
check "checked wrappers: the removed file is gone" "" "$(ls "$files/deep/er")"

# Callers catch the failure by the exception's name.
actual=$(rows "$db" "set term ^;
  execute block returns (outcome varchar(20)) as
    declare r integer;
  begin
    outcome = 'not raised';
    begin
      r = file_remove_checked($(lit "$files/missing"));
      when exception file_error do outcome = 'caught FILE_ERROR';
    end
    suspend;
  end^")
check "checked wrappers: WHEN EXCEPTION FILE_ERROR catches it" "caught FILE_ERROR" "$actual"

# --- error names ---------------------------------------------------------------
# code, platform (linux, windows, or guess from the database's path), name
cases="2 guess ENOENT
13 guess EACCES
15 linux ENOTBLK
15 windows <null>
26 linux ETXTBSY
26 windows <null>
36 guess ENAMETOOLONG
36 windows EDEADLK
38 linux ENOSYS
38 windows ENAMETOOLONG
39 linux ENOTEMPTY
41 windows ENOTEMPTY
75 linux EOVERFLOW
132 windows EOVERFLOW
84 linux EILSEQ
42 windows EILSEQ
122 linux EDQUOT
139 windows ETXTBSY
0 guess <null>
-1 guess <null>
9999 linux <null>"
query=
while read -r code platform name; do
  case $platform in
    guess) arg= ;;
    linux) arg=", false" ;;
    windows) arg=", true" ;;
  esac
  query+="select '$code $platform ' || coalesce(file_error_name($code$arg), '<null>') from rdb\$database;"
done <<<"$cases"
check "file_error_name: Linux and Windows numbers, Linux guessed from a database at /..." \
  "$cases" "$(rows "$db" "$query")"
actual=$(rows "$db" "select file_error_text(36) from rdb\$database;
                     select file_error_text(9999) from rdb\$database;")
check "file_error_text: name, number and meaning; the number alone when unknown" \
  "$(printf '%s\n' 'ENAMETOOLONG (36, file name too long)' 'error 9999')" "$actual"

# --- uninstall ---------------------------------------------------------------------
actual=$(rows "$db" "input '$top/sql/uninstall-helpers.sql';
  select count(*) from rdb\$functions where rdb\$function_name starting with 'FILE_'
    and rdb\$module_name is null;
  select count(*) from rdb\$procedures where rdb\$procedure_name = 'FILE_LIST_ROWS';
  select count(*) from rdb\$exceptions where rdb\$exception_name = 'FILE_ERROR';
  select count(*) from rdb\$functions where rdb\$module_name is not null;")
check "uninstall-helpers.sql removes every helper and leaves the five declarations" \
  "$(printf '0\n0\n0\n5')" "$actual"
actual=$(rows "$db" "input '$top/sql/helpers.sql';
  select count(*) from file_list_rows($(lit "$mixed"));")
check "helpers.sql installs again after uninstall-helpers.sql" "7" "$actual"

report helpers

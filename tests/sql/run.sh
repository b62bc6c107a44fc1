#!/bin/bash
# SQL tests: the module declared by sql/declare.sql and called from SQL in
# the embedded Firebird 3 engine (isql-fb on a database file, no server).
#
#   tests/sql/run.sh path/to/blobdepot.so
#
# Each case states what SQL sees; a failure prints the statement, what was
# expected and what came back. Blob results are read as hex (a cast to
# OCTETS), so NULL, an empty blob and every byte stay distinguishable.
set -u
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
{ [ $# -eq 1 ] && [ -f "$1" ]; } || usage "path/to/blobdepot.so"
scratch sql
engine "$1"
db=$work/test.fdb
files=$work/files
mkdir -p "$files"

# Runs SQL statements; their output is printed only when they fail.
sql_run() {
  local out
  if ! out=$(fbenv_isql "$db" 2>&1 <<<"$1"); then
    echo "$out"
    return 1
  fi
}

# The rows of one SELECT, as isql shows them without headings or padding;
# <null> for NULL, <true>/<false> for a boolean.
sql_rows() {
  local out
  if ! out=$(fbenv_isql "$db" 2>&1 <<<"set heading off; $1;"); then
    echo "ERROR: $(echo "$out" | tr '\n' ' ')"
    return 1
  fi
  echo "$out" | trimmed
}

# The value of one SQL expression.
sql_value() { sql_rows "select $1 from rdb\$database"; }

# A blob expression's content in hex (upper case), or NULL.
blob_hex() {
  local out
  out=$(sql_rows "select iif(b is null, 'NULL', 'BLOB'), cast(b as varchar(32765) character set octets)
                  from (select $1 as b from rdb\$database)") || { echo "$out"; return 1; }
  case $out in
    NULL*) echo NULL ;;
    BLOB*) echo "${out#BLOB}" | tr -d ' ' ;;
    *) echo "$out" ;;
  esac
}

# A file's bytes in the same hex form.
file_hex() { od -An -v -tx1 "$1" | tr -d ' \n' | tr 'a-f' 'A-F'; }

# Writes the bytes that a hex string stands for.
unhex() { printf '%b' "$(printf '%s' "$1" | sed 's/../\\x&/g')"; }

expect_eq() {
  local name=$1 expected=$2 actual=$3
  if [ "$expected" = "$actual" ]; then
    pass "$name"
  else
    fail "$name" "expected: [$expected]" "actual:   [$actual]"
  fi
}

# expect_sql NAME EXPRESSION EXPECTED: the expression's value is EXPECTED.
expect_sql() { expect_eq "$1" "$3" "$(sql_value "$2")"; }

# expect_true NAME COMMAND...: a shell check on the file system.
expect_true() {
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name" "check failed: $*"; fi
}

# ---------------------------------------------------------------------------
echo "== set-up: database and declarations"
if ! out=$(fbenv_isql "" 2>&1 <<<"create database $(lit "$db") user 'SYSDBA' default character set utf8;"); then
  echo "cannot create the database: $out"
  exit 1
fi
if ! out=$(fbenv_isql "$db" -i "$top/sql/declare.sql" 2>&1); then
  echo "sql/declare.sql failed: $out"
  exit 1
fi
sql_run "create table docs (id integer primary key, body blob sub_type binary);
         create table texts (id integer primary key, body blob sub_type text);
         commit;" || exit 1

declared="select count(*) from rdb\$functions
          where trim(rdb\$module_name) = 'blobdepot'
            and upper(trim(rdb\$entrypoint)) = trim(rdb\$function_name)"
expect_sql "declare.sql declares five functions named like their entry points" \
  "($declared)" 5

# ---------------------------------------------------------------------------
echo "== version"
expect_sql "version() is 2, on every call" "version() || ' ' || version()" "2 2"

# ---------------------------------------------------------------------------
echo "== file_load: path forms"
printf 'A\000\377\r\n\tz' >"$files/bytes.bin"
bytes_hex=$(file_hex "$files/bytes.bin")
expect_eq "a literal path loads every byte" "$bytes_hex" "$(blob_hex "file_load($(lit "$files/bytes.bin"))")"

sql_run "create table paths (id integer, v varchar(8191), c char($((${#files} + 9))));
         insert into paths values (1, $(lit "$files/pad"), $(lit "$files/pad"));
         commit;" || exit 1
printf 'unpadded' >"$files/pad"
printf 'padded' >"$files/pad     "
expect_eq "a VARCHAR column's path" "$(file_hex "$files/pad")" \
  "$(blob_hex "(select file_load(v) from paths where id = 1)")"
expect_eq "a CHAR column's path keeps its padding spaces" "$(file_hex "$files/pad     ")" \
  "$(blob_hex "(select file_load(c) from paths where id = 1)")"
expect_eq "a path made by an expression" "$(file_hex "$files/pad")" \
  "$(blob_hex "file_load($(lit "$files")|| '/' || 'pad')")"
expect_eq "the path ends at a zero character" "$(file_hex "$files/pad")" \
  "$(blob_hex "file_load($(lit "$files/pad") || ascii_char(0) || 'ignored')")"

printf 'unicode' >"$files/grüße €.txt"
expect_eq "a UTF-8 name" "$(file_hex "$files/grüße €.txt")" \
  "$(blob_hex "file_load($(lit "$files/grüße €.txt"))")"

# A WIN1252 text reaches the module as Latin-1 bytes, not UTF-8: only the
# raw path finds the file named by those bytes.
printf 'latin1' >"$files/$(printf 'caf\351')"
sql_run "create table latin (id integer, p varchar(200) character set win1252);
         insert into latin values (1, $(lit "$files/café"));
         commit;" || exit 1
expect_eq "a Latin-1 name is found through the raw path" "$(file_hex "$files/$(printf 'caf\351')")" \
  "$(blob_hex "(select file_load(p) from latin where id = 1)")"

# A path near the system limit of 4096 bytes, 1900 folders deep.
deep=$files/deep$(printf '/d%.0s' $(seq 1 1900))
mkdir -p "$deep"
printf 'deep' >"$deep/leaf"
expect_eq "a path of ${#deep} bytes" "$(file_hex "$deep/leaf")" \
  "$(blob_hex "file_load($(lit "$deep/leaf"))")"
sql_run "insert into paths (id, v) values (2, $(lit "$deep/leaf")); commit;" || exit 1
expect_eq "a VARCHAR column's path of ${#deep} bytes" "$(file_hex "$deep/leaf")" \
  "$(blob_hex "(select file_load(v) from paths where id = 2)")"

# ---------------------------------------------------------------------------
echo "== file_load: NULL and empty results"
: >"$files/empty"
mkdir -p "$files/adir"
while IFS='|' read -r name expected expr; do
  expect_eq "$name" "$expected" "$(blob_hex "$expr")"
done <<EOF
an empty file gives an empty blob, not NULL||file_load($(lit "$files/empty"))
a missing file gives NULL|NULL|file_load($(lit "$files/missing"))
a directory gives NULL|NULL|file_load($(lit "$files/adir"))
a NULL path gives NULL|NULL|file_load(null)
an empty path gives NULL|NULL|file_load('')
an integer gives NULL|NULL|file_load(42)
a read error gives NULL, not a short blob|NULL|file_load('/proc/self/mem')
EOF

# ---------------------------------------------------------------------------
echo "== file_store"
sql_run "insert into docs values (1, x'00FF0D0A41');
         insert into texts values (1, 'grüße €');
         commit;" || exit 1
expect_sql "a table's binary blob, into a new folder chain: 0" \
  "(select file_store(body, $(lit "$files/new/a/b/doc.bin")) from docs where id = 1)" 0
expect_eq "  the file holds the blob's bytes" "00FF0D0A41" "$(file_hex "$files/new/a/b/doc.bin")"
expect_sql "a table's text blob: 0" \
  "(select file_store(body, $(lit "$files/new/text.txt")) from texts where id = 1)" 0
expect_eq "  the file holds the text's UTF-8 bytes" "$(printf 'grüße €' | od -An -v -tx1 | tr -d ' \n' | tr a-f A-F)" \
  "$(file_hex "$files/new/text.txt")"

expect_sql "cast('' as blob) creates an empty file: 0" \
  "file_store(cast('' as blob), $(lit "$files/new/empty"))" 0
expect_true "  the file exists and is empty" test -f "$files/new/empty" -a ! -s "$files/new/empty"

printf 'a much longer previous content' >"$files/new/over"
expect_sql "storing over a longer file: 0" "file_store(cast('short' as blob), $(lit "$files/new/over"))" 0
expect_eq "  the file is replaced, not overwritten in place" "short" "$(cat "$files/new/over")"

expect_sql "a blob built in SQL, 30000 bytes: 0" \
  "file_store(rpad(cast('' as blob), 30000, 'xyz'), $(lit "$files/new/long"))" 0
expect_eq "  the file holds all 30000 bytes" "30000 $(head -c 30000 </dev/zero | tr '\0' x | sed 's/xxx/xyz/g' | md5sum)" \
  "$(stat -c %s "$files/new/long") $(md5sum <"$files/new/long")"

printf 'x' >"$files/plain"
# 30000 bytes of "a/" pairs: longer than a UTF8 literal may be.
long="rpad(cast($(lit "$files/") as varchar(100) character set octets), $((${#files} + 1 + 30000)), 'a/')"
while IFS='|' read -r name expected blob path; do
  expect_sql "$name: $expected" "file_store($blob, $path)" "$expected"
done <<EOF
a NULL blob|-1|null|$(lit "$files/nullblob/x")
a NULL path|-1|cast('x' as blob)|null
an empty path|-1|cast('x' as blob)|''
a parent that is a regular file (ENOTDIR)|20|cast('x' as blob)|$(lit "$files/plain/child")
a path naming a directory (EISDIR)|21|cast('x' as blob)|$(lit "$files/adir")
a path ending in a separator (EISDIR)|21|cast('x' as blob)|$(lit "$files/trailing/")
a full device (ENOSPC)|28|cast('x' as blob)|'/dev/full'
a path of 30000 bytes (ENAMETOOLONG)|36|cast('x' as blob)|$long
EOF
expect_true "  a NULL blob created nothing" test ! -e "$files/nullblob"
expect_true "  a failed store keeps the directories it made" test -d "$files/trailing"
expect_true "  a path too long created nothing" test ! -e "$files/a"

# A round trip through a table: file_load into a row, file_store back out.
big=$((5 * 1024 * 1024 + 1234))
head -c "$big" /dev/urandom >"$files/big.bin"
sql_run "insert into docs values (2, file_load($(lit "$files/big.bin"))); commit;" || exit 1
expect_sql "a binary file of $big bytes loads whole" \
  "(select octet_length(body) from docs where id = 2)" "$big"
expect_sql "  and stores back: 0" \
  "(select file_store(body, $(lit "$files/copy/big.bin")) from docs where id = 2)" 0
if cmp "$files/big.bin" "$files/copy/big.bin"; then
  pass "  the copy equals the original byte for byte"
else
  fail "  the copy equals the original byte for byte" "sha256 original: $(sha256sum <"$files/big.bin")" \
    "sha256 copy:     $(sha256sum <"$files/copy/big.bin" 2>&1)"
fi

expect_sql "a path of ${#deep} bytes, stored: 0" "file_store(cast('stored deep' as blob), $(lit "$deep/x/stored"))" 0
expect_eq "  and the file is there" "stored deep" "$(cat "$deep/x/stored")"

# ---------------------------------------------------------------------------
echo "== file_remove"
printf 'x' >"$files/gone"
expect_sql "removing a file: 0" "file_remove($(lit "$files/gone"))" 0
expect_true "  the file is gone" test ! -e "$files/gone"
expect_sql "removing it again: -1" "file_remove($(lit "$files/gone"))" -1
expect_sql "removing a directory: -1" "file_remove($(lit "$files/adir"))" -1
expect_true "  the directory stays" test -d "$files/adir"
expect_sql "a NULL path: -1" "file_remove(null)" -1
expect_sql "an empty path: -1" "file_remove('')" -1
expect_sql "a Latin-1 name, through the raw path: 0" "(select file_remove(p) from latin where id = 1)" 0
expect_true "  the file is gone" test ! -e "$files/$(printf 'caf\351')"

# ---------------------------------------------------------------------------
echo "== file_list"
dir=$files/listed
mkdir -p "$dir/sub" "$dir/empty dir"
printf '0123456789' >"$dir/a.txt"
printf 'hidden' >"$dir/.profile"
printf 'é' >"$dir/grüße €.txt"
printf '' >"$dir/$(printf 'caf\351')"
printf 'x' >"$dir/$(printf 'tab\there')"
printf 'x' >"$dir/$(printf 'line\nfeed')"
printf 'later' >"$dir/y2040"
truncate -s 2147483647 "$dir/max32"
truncate -s 2147483648 "$dir/over32"
ln -s sub "$dir/link-to-dir"
ln -s a.txt "$dir/link-to-file"
ln -s nowhere "$dir/broken-link"
touch -d @1234567890 "$dir/a.txt" "$dir/.profile" "$dir/$(printf 'caf\351')" "$dir/max32" "$dir/over32"
touch -d @1000000000 "$dir/grüße €.txt"
touch -d '2040-01-01 00:00:00 UTC' "$dir/y2040"
touch -d @1500000000 "$dir/sub"
touch -d @1600000000 "$dir/empty dir"
sub_size=$(stat -c %s "$dir/sub")
empty_dir_size=$(stat -c %s "$dir/empty dir")
{
  printf 'f\t10\t1234567890\ta.txt\n'
  printf 'f\t6\t1234567890\t.profile\n'
  printf 'f\t2\t1000000000\tgrüße €.txt\n'
  printf 'f\t0\t1234567890\tcaf\357\277\275\n'
  printf 'f\t5\t-2085978496\ty2040\n'
  printf 'f\t2147483647\t1234567890\tmax32\n'
  printf 'f\t0\t0\tover32\n'
  printf 'd\t%s\t1500000000\tsub\n' "$sub_size"
  printf 'd\t%s\t1600000000\tempty dir\n' "$empty_dir_size"
  printf 'd\t%s\t1500000000\tlink-to-dir\n' "$sub_size"
  printf 'f\t10\t1234567890\tlink-to-file\n'
  printf 'f\t0\t0\tbroken-link\n'
} | LC_ALL=C sort >"$work/expected.list"

listing=$(blob_hex "file_list($(lit "$dir"))")
if [ "$listing" = NULL ] || [[ $listing == ERROR* ]]; then
  fail "a filled folder is listed line by line" "file_list gave: $listing"
else
  unhex "$listing" | LC_ALL=C sort >"$work/actual.list"
  if diff_out=$(diff -u --label expected --label actual "$work/expected.list" "$work/actual.list"); then
    pass "a filled folder is listed line by line"
  else
    fail "a filled folder is listed line by line" "lines sorted, TAB shown as \\t:" \
      "$(printf '%s\n' "$diff_out" | sed 's/\t/\\t/g')"
  fi
fi
expect_eq "trailing separators name the same folder" "$listing" "$(blob_hex "file_list($(lit "$dir///"))")"
expect_eq "the listing, stored by file_store, gives the same bytes" "0 $listing" \
  "$(sql_value "file_store(file_list($(lit "$dir")), $(lit "$work/stored.list"))") $(file_hex "$work/stored.list")"

while IFS='|' read -r name expected expr; do
  expect_eq "$name" "$expected" "$(blob_hex "$expr")"
done <<EOF
an empty folder gives an empty blob||file_list($(lit "$dir/empty dir"))
a missing folder gives an empty blob, not NULL||file_list($(lit "$files/missing"))
a regular file gives an empty blob||file_list($(lit "$dir/a.txt"))
a folder path over 257 bytes gives an empty blob||file_list($(lit "$deep"))
a NULL path gives NULL|NULL|file_list(null)
an empty path gives NULL|NULL|file_list('')
EOF
mkdir -p "$files/one"
printf '0123456789' >"$files/one/a.txt"
touch -d @1234567890 "$files/one/a.txt"
expect_eq "a listing reads as UTF-8 text once cast" "$(printf 'f\t10\t1234567890\ta.txt')" \
  "$(sql_value "cast(file_list($(lit "$files/one")) as varchar(100) character set utf8)")"

# ---------------------------------------------------------------------------
echo "== drop.sql"
if out=$(fbenv_isql "$db" -i "$top/sql/drop.sql" 2>&1); then
  expect_sql "drop.sql removes the five declarations" "($declared)" 0
else
  fail "drop.sql runs" "$out"
fi
if out=$(fbenv_isql "$db" -i "$top/sql/declare.sql" 2>&1); then
  expect_sql "declare.sql declares them again" "version()" 2
else
  fail "declare.sql runs again after drop.sql" "$out"
fi

echo
report sql

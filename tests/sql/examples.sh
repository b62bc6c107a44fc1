#!/bin/bash
# Runs docs/examples.md as written, in the embedded Firebird 3 engine:
# every ```sh and ```sql block in order, with /srv/files standing for a
# scratch folder, and each ```text block compared with what isql printed
# for the sql block before it. Comparison ignores isql's padding: runs of
# blanks count as one, and the ===== rules under headings, blank lines and
# isql's "After line N" notes are left out. Last, the declarations that
# docs/reference.md quotes are checked against sql/declare.sql.
#
#   tests/sql/examples.sh [--legacy | --udr] MODULE [page.md]
#
# --legacy (the default) declares MODULE, blobdepot.so, with sql/declare.sql;
# --udr declares MODULE, libblobdepot_udr.so, with sql/udr/declare.sql.
set -u
# shellcheck source=../../scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"
mode=legacy
case ${1:-} in
  --legacy) shift ;;
  --udr) mode=udr; shift ;;
esac
{ [ $# -ge 1 ] && [ -f "$1" ]; } || usage "[--legacy | --udr] MODULE [page.md]"
page=${2:-$top/docs/examples.md}
scratch examples
engine "$mode" "$1"
mkdir -p "$work/blocks" "$work/srv/files"
db=$work/examples.fdb
base=$work/srv/files

# Splits the page into numbered files: 001.sh, 002.sql, 003.text, ...
# Sections whose heading says "(UDR module)" run with the UDR module only.
awk -v dir="$work/blocks" -v mode="$mode" '
  !inside && /^## / { skip = mode == "legacy" && index($0, "(UDR module)") > 0 }
  skip { next }
  !inside && /^```(sh|sql|text)[[:space:]]*$/ {
    inside = 1; n++; file = sprintf("%s/%03d.%s", dir, n, substr($0, 4)); sub(/[[:space:]]+$/, "", file)
    printf "" >file; next
  }
  inside && /^```[[:space:]]*$/ { inside = 0; close(file); next }
  inside { print >file }
' "$page"

normal() {
  sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' -e 's/[[:space:]][[:space:]]*/ /g' \
      -e '/^$/d' -e '/^[= ]*$/d' -e '/^After line [0-9]* in file/d'
}
place() { sed "s|/srv/files|$base|g" "$1"; }

setup=$(fbenv_isql "" 2>&1 <<EOF
create database '$db' default character set utf8;
input '$declarations';
input '$top/sql/helpers.sql';
EOF
)
[ -z "$setup" ] || { fail "declare.sql and helpers.sql" "$setup"; exit 1; }

last_sql=
last_out=
for block in "$work"/blocks/*; do
  name=$(basename "$block")
  # The first line of a block names it in the report.
  title="$name: $(grep -m1 -v '^[[:space:]]*$' "$block" | cut -c1-60)"
  case $block in
    *.sh)
      if out=$(place "$block" | bash -e 2>&1); then
        pass "$title"
      else
        fail "$title" "$out"
      fi
      ;;
    *.sql)
      last_sql=$title
      last_out=$(place "$block" | LC_ALL=C.UTF-8 isql-fb -q -ch UTF8 -user SYSDBA "$db" 2>&1)
      # A block with no output shown must run without an error.
      next=$(ls "$work"/blocks/* | awk -v b="$block" 'f {print; exit} $0 == b {f = 1}')
      if [ "${next##*.}" != text ]; then
        if grep -q '^Statement failed' <<<"$last_out"; then
          fail "$title" "$last_out"
        else
          pass "$title"
        fi
      fi
      ;;
    *.text)
      if [ -z "$last_sql" ]; then
        fail "$name: output with no sql block before it"
        continue
      fi
      expected=$(place "$block" | normal)
      actual=$(normal <<<"$last_out")
      if [ "$expected" == "$actual" ]; then
        pass "$last_sql (output as shown)"
      else
        fail "$last_sql (output as shown)" "$(diff <(echo "$expected") <(echo "$actual"))"
      fi
      last_sql=
      ;;
  esac
done

# What the examples left behind, beyond what they print.
if cmp -s <(printf 'Hello, world') "$base/documents/1/hello.txt" &&
   cmp -s <(printf '# Überblick') "$base/documents/2/Überblick.md" &&
   cmp -s "$base/documents/1/hello.txt" "$base/export/1-hello.txt"; then
  pass "stored and exported files hold the documents' bytes"
else
  fail "stored and exported files hold the documents' bytes" "$(ls -lR "$base/documents" "$base/export")"
fi
# The imported blobs, written back out, are the inbox's files byte for byte.
out=$(fbenv_isql "$db" 2>&1 <<EOF
set heading off;
select file_store(content, '$work/back/' || name) from imported;
EOF
)
bad=
for f in orders.csv logo.png grüße.txt; do
  cmp -s "$base/inbox/$f" "$work/back/$f" || bad+=" $f"
done
if [ -z "$bad" ]; then
  pass "imported blobs are the inbox's files, byte for byte"
else
  fail "imported blobs are the inbox's files, byte for byte" "differ:$bad" "$out"
fi

# The reference quotes the legacy declarations: they must be those of
# declare.sql.
if [ "$mode" != legacy ]; then
  report examples
  exit
fi
statements() {  # the DECLARE statements, comments and blank lines left out
  sed -e '/\/\*/,/\*\//d' -e '/^COMMIT;/d' -e '/^[[:space:]]*$/d' "$@"
}
quoted=$(awk '/^## Declaring/ {d = 1} d && /^```sql/ {q = 1; next} q && /^```/ {exit} q' "$top/docs/reference.md" |
  statements)
if [ -n "$quoted" ] && [ "$quoted" == "$(statements "$top/sql/declare.sql")" ]; then
  pass "docs/reference.md quotes sql/declare.sql as it is"
else
  fail "docs/reference.md quotes sql/declare.sql as it is" \
    "$(diff <(echo "$quoted") <(statements "$top/sql/declare.sql"))"
fi

report examples

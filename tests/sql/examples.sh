#!/bin/bash
# Runs docs/examples.md as written, every example twice: the preparation and
# then each "## " section in turn, twice in a row, each time its ```sh and
# ```sql blocks in order with /srv/files standing for a scratch folder, and
# each ```text block compared with what isql printed for the sql block
# before it. Comparison ignores isql's padding: runs of blanks count as one,
# and the ===== rules under headings, blank lines and isql's "After line N"
# notes are left out. The second run must answer as the page shows, except
# the answers of the table below, which the page's text explains; and it
# must add nothing: every table holds as many rows as after the first run,
# and the files beneath /srv/files (but those the sh blocks lay again) are
# the same, with the same sizes. Last, what the examples stored, and (for
# the legacy module) the declarations that docs/reference.md quotes.
#
#   tests/sql/examples.sh [--legacy | --udr] MODULE [page.md]
#   tests/sql/examples.sh --server DATABASE FILES [page.md]
#
# --legacy (the default) declares MODULE, blobdepot.so, with sql/declare.sql
# in a private embedded engine and leaves out the sections whose heading
# says "(UDR module)"; --udr declares MODULE, libblobdepot_udr.so, with
# sql/udr/declare.sql. --server runs every section on a running server, as
# the page's reader does: DATABASE is the connection string of a database
# where the routines and helpers are declared (README step 3; user and
# password from ISC_USER and ISC_PASSWORD), FILES the folder that stands for
# /srv/files, allowed in the module's blobdepot.conf; the sh blocks run as
# the caller (root, as the page says), and every folder beneath FILES must
# then be the server's account's (firebird), FILES itself 0750.
set -u
# shellcheck source=../../scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"
mode=legacy
case ${1:-} in
  --legacy) shift ;;
  --udr) mode=udr; shift ;;
  --server) mode=server; shift ;;
esac
if [ $mode = server ]; then
  { [ $# -ge 2 ] && [ -d "$2" ]; } || usage "--server DATABASE FILES [page.md]"
  database=$1
  base=$(cd "$2" && pwd)
  shift 2
else
  { [ $# -ge 1 ] && [ -f "$1" ]; } || usage "[--legacy | --udr] MODULE [page.md]"
  module=$1
  shift
fi
page=${1:-$top/docs/examples.md}
scratch examples
mkdir -p "$work/blocks"

# The answers of a second run that differ from the page's, as the page's text
# says: heading|the section's Nth text block|a sed program that turns the
# page's text (padding taken out) into the second run's.
second_answers='## 1. |2|s|/documents/3/|/documents/4/|
## 5. |1|s/^\(order-[12]\.csv\) 0$/\1 17/; $s/^0$/2/
## 5. |2|s/^order-1\.csv 17$/&\norder-2.csv 17/'

if [ $mode = server ]; then
  sql() { LC_ALL=C.UTF-8 isql-fb -q -ch UTF8 -user "$ISC_USER" -password "$ISC_PASSWORD" "$database" 2>&1; }
else
  engine "$mode" "$module"
  mkdir -p "$work/srv/files"
  base=$work/srv/files
  database=$work/examples.fdb
  setup=$(fbenv_isql "" 2>&1 <<EOF
create database '$database' default character set utf8;
input '$declarations';
input '$top/sql/helpers.sql';
EOF
  )
  [ -z "$setup" ] || { fail "declare.sql and helpers.sql" "$setup"; report examples; exit 1; }
  sql() { LC_ALL=C.UTF-8 isql-fb -q -ch UTF8 -user SYSDBA "$database" 2>&1; }
fi

# Splits the page into numbered files: SS-BBB.sh, SS-BBB.sql, SS-BBB.text,
# one SS for each section (00, the preparation before the first heading), and
# SS.heading. The legacy module leaves out the sections whose heading says
# "(UDR module)".
awk -v dir="$work/blocks" -v mode="$mode" '
  BEGIN { s = 0; printf "" >(dir "/00.heading") }
  !inside && /^## / {
    skip = mode == "legacy" && index($0, "(UDR module)") > 0
    if (!skip) { s++; n = 0; h = sprintf("%s/%02d.heading", dir, s); print >h; close(h) }
  }
  skip { next }
  !inside && /^```(sh|sql|text)[[:space:]]*$/ {
    inside = 1; n++; ext = substr($0, 4); sub(/[[:space:]]+$/, "", ext)
    file = sprintf("%s/%02d-%03d.%s", dir, s, n, ext); printf "" >file; next
  }
  inside && /^```[[:space:]]*$/ { inside = 0; close(file); next }
  inside { print >file }
' "$page"

normal() {
  sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' -e 's/[[:space:]][[:space:]]*/ /g' \
      -e '/^$/d' -e '/^[= ]*$/d' -e '/^After line [0-9]* in file/d'
}
place() { sed "s|/srv/files|$base|g" "$1"; }

# The files that the sh blocks lay (the targets of their redirections), which
# a second run lays again: left out of what must stay the same.
cat "$work"/blocks/*.sh 2>/dev/null | grep -o '>[[:space:]]*/srv/files/[^[:space:];|&]*' |
  sed 's|^>[[:space:]]*/srv/files/||' | sort -u >"$work/laid"
# What the examples made: the rows of each table, and the files beneath
# /srv/files with their sizes.
state() {
  sql <<'EOF' | trimmed
set heading off;
set term ^;
execute block returns (line varchar(100)) as
  declare name varchar(63);
  declare n bigint;
begin
  for select trim(rdb$relation_name) from rdb$relations
       where coalesce(rdb$system_flag, 0) = 0 and rdb$view_blr is null order by 1 into :name do
  begin
    execute statement 'select count(*) from "' || name || '"' into :n;
    line = 'table ' || name || ': ' || n || ' rows';
    suspend;
  end
end^
EOF
  (cd "$base" && find . -mindepth 1 -type f -printf '%P %s\n') |
    awk 'NR == FNR { laid[$0] = 1; next } !(substr($0, 1, length($0) - length($NF) - 1) in laid)' \
      "$work/laid" - | LC_ALL=C sort
}

# run SECTION RUN: the section's blocks in order, its text blocks compared.
run() {
  local section=$1 round=$2 heading block name title next expected actual k=0 answer
  heading=$(cat "$work/blocks/$section.heading")
  local last_sql='' last_out=''
  for block in "$work"/blocks/"$section"-*; do
    [ -e "$block" ] || continue
    name=$(basename "$block")
    # The first line of a block names it in the report.
    title="${heading:-preparation} (run $round) $name: $(grep -m1 -v '^[[:space:]]*$' "$block" | cut -c1-50)"
    case $block in
      *.sh)
        if out=$(place "$block" | bash -e 2>&1); then pass "$title"; else fail "$title" "$out"; fi
        ;;
      *.sql)
        last_sql=$title
        last_out=$(place "$block" | sql)
        # A block with no output shown must run without an error.
        next=$(ls "$work"/blocks/"$section"-* | awk -v b="$block" 'f {print; exit} $0 == b {f = 1}')
        if [ "${next##*.}" != text ]; then
          if grep -q '^Statement failed' <<<"$last_out"; then fail "$title" "$last_out"; else pass "$title"; fi
        fi
        ;;
      *.text)
        k=$((k + 1))
        if [ -z "$last_sql" ]; then
          fail "$name: output with no sql block before it"
          continue
        fi
        expected=$(place "$block" | normal)
        if [ "$round" = 2 ]; then
          answer=$(awk -F'|' -v h="$heading" -v k=$k 'index(h, $1) == 1 && $2 == k { sub(/^[^|]*\|[^|]*\|/, ""); print }' \
            <<<"$second_answers")
          [ -z "$answer" ] || expected=$(sed "$answer" <<<"$expected")
        fi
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
}

for heading in "$work"/blocks/*.heading; do
  section=$(basename "$heading" .heading)
  run "$section" 1
  after_first=$(state)
  run "$section" 2
  title=$(cat "$heading")
  check "${title:-preparation}: run again, it adds no row and no file" \
    "$after_first" "$(state)"
done

if [ $mode = server ]; then
  check "the examples' folders are the server's account's, /srv/files 0750" \
    "firebird 750" \
    "$(find "$base" -type d ! -user firebird -printf 'not firebird'"'"'s: %P\n'; stat -c '%U %a' "$base")"
fi

# What the examples left behind, beyond what they print.
if cmp -s <(printf 'Hello, world') "$base/documents/1/hello.txt" &&
   cmp -s <(printf '# Überblick') "$base/documents/2/Überblick.md" &&
   cmp -s "$base/documents/1/hello.txt" "$base/export/1-hello.txt"; then
  pass "stored and exported files hold the documents' bytes"
else
  fail "stored and exported files hold the documents' bytes" "$(ls -lR "$base/documents" "$base/export")"
fi
# The imported blobs, written back out, are the inbox's files byte for byte.
back=$base/examples-back
out=$(sql <<EOF
set heading off;
select file_store(content, '$back/' || name) from imported;
EOF
)
bad=
for f in orders.csv logo.png grüße.txt; do
  cmp -s "$base/inbox/$f" "$back/$f" || bad+=" $f"
done
rm -rf "$back"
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

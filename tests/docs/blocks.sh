#!/bin/bash
# Every example block of README.md, SECURITY.md and docs/ is run by a test
# or marked as output (```text). This script accounts for each fenced block:
# those of docs/examples.md run in tests/sql/examples.sh (twice, also on the
# install test's server); those of the README's "Enabling it in Firebird"
# (its removal too) and of SECURITY.md's wrapper in tests/install/run.sh; the CI's own commands are checked against
# scripts/test.sh; the rest run here, in the embedded engine (the UDR module
# unless the block is the legacy module's), with /srv/files, /tmp and
# /var/lib/blobdepot moved into a scratch folder; a quoted declaration must
# be the script's own. A block that none of these claims fails.
#
#   tests/docs/blocks.sh LEGACY_MODULE UDR_MODULE
set -u
# shellcheck source=../../scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"
{ [ $# -eq 2 ] && [ -f "$1" ] && [ -f "$2" ]; } || usage "LEGACY_MODULE UDR_MODULE"
legacy=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
udr_module=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
scratch blocks
cd "$top" || exit 1

# Each block in its own file, with an index line: file|line|info|section.
mkdir -p "$work/b"
for page in README.md SECURITY.md docs/*.md; do
  awk -v page="$page" -v flat="${page//\//_}" -v dir="$work/b" '
    /^#+ / || /^[0-9]+\. \*\*/ { section = $0 }
    !inside && /^ *```[a-z]* *$/ {
      inside = 1; n++; info = $0; sub(/^ *```/, "", info); sub(/ *$/, "", info)
      indent = match($0, /[^ ]/) - 1
      file = sprintf("%s/%s.%03d", dir, flat, n)
      printf "" >file
      printf "%s|%s|%d|%s|%s\n", file, page, NR, info, section >>(dir "/index")
      next
    }
    inside && /^ *``` *$/ { inside = 0; close(file); next }
    inside { print substr($0, indent + 1) >file }
  ' "$page"
done

normal() { tr -d ' \t\n' | sed -e 's/\^/;/g' | tr '[:lower:]' '[:upper:]'; }
uncommented() { sed -e '/\/\*/,/\*\//d' -e 's/--.*$//' "$1"; }
# quoted BLOCK SCRIPT: each statement of the block is the script's own.
quoted() {
  local script statement missing=
  script=$(uncommented "$2" | normal)
  while IFS= read -r -d ';' statement; do
    statement=$(normal <<<"$statement")
    [ -z "$statement" ] || [[ $script == *"$statement;"* ]] || missing+="${statement:0:60}... "
  done < <(uncommented "$1"; echo ';')
  [ -z "$missing" ] && echo yes || echo "not in $2: $missing"
}
place() {
  sed -e "s|/srv/files|$work/srv/files|g" -e "s|/tmp/|$work/tmp/|g" \
      -e "s|/var/lib/blobdepot|$work/var/lib/blobdepot|g" "$1"
}
mkdir -p "$work/srv/files/archive" "$work/srv/files/inbox" "$work/tmp" "$work/var/lib/blobdepot"
printf 'orders' >"$work/srv/files/inbox/orders.csv"

# The engine for the blocks run here: the UDR module with the helpers, and a
# table the reference's examples fill.
engine udr "$udr_module"
db=$work/blocks.fdb
out=$(fbenv_isql "" 2>&1 <<EOF
create database '$db' default character set utf8;
input '$top/sql/udr/declare.sql';
input '$top/sql/helpers.sql';
create table documents (name varchar(255) character set utf8, content blob);
EOF
)
[ -z "$out" ] || { fail "the engine for the blocks" "$out"; report docs_blocks; exit 1; }
run_sql() {  # block: runs without an error
  local out
  out=$(place "$1" | LC_ALL=C.UTF-8 isql-fb -q -ch UTF8 -user SYSDBA "$db" 2>&1)
  grep -q 'Statement failed' <<<"$out" && echo "$out" || echo yes
}

n=0
while IFS='|' read -r block page line info section; do
  first=$(grep -m1 -v '^[[:space:]]*$' "$block")
  name="$page:$line: $(cut -c1-50 <<<"$first")"
  verdict=
  case "$info|$page|$section" in
    "text|"*) verdict=yes; name+=" (output)" ;;
    "sh|docs/examples.md|"* | "sql|docs/examples.md|"*) verdict=yes; name+=" (tests/sql/examples.sh)" ;;
    *"|docs/performance.md|"*) verdict="no blocks expected in performance.md" ;;
    "sh|README.md|## Enabling it in Firebird" | "sh|README.md|"[0-9]". **"*)
      verdict=yes; name+=" (tests/install/run.sh)" ;;
    "sql|SECURITY.md|5. **Keep files under one folder"*)
      verdict=yes; name+=" (tests/install/run.sh)" ;;
  esac
  if [ -z "$verdict" ]; then
    case "$first" in
      "scripts/demo.sh"* | "(cd build && ctest --output-on-failure)" | "scripts/setup.sh"* | "scripts/test-windows.sh")
        # The commands of the CI run (.ci/run runs scripts/test.sh) and its stages.
        verdict=yes
        while IFS= read -r command; do
          command=${command%%#*}; command=${command%"${command##*[![:space:]]}"}
          [ -z "$command" ] || [ "$command" = "# or by hand:" ] && continue
          case $command in
            scripts/demo.sh | scripts/test.sh | scripts/setup.sh | scripts/test-windows.sh)
              [ -x "$command" ] || verdict="$command is not there" ;;
            "(cd build && ctest --output-on-failure)") grep -q 'ctest --output-on-failure' scripts/test.sh || verdict="test.sh runs no ctest" ;;
            "cmake -S . -B build && cmake --build build -j4") grep -q 'cmake --build' scripts/build.sh || verdict="build.sh differs" ;;
            "cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake")
              grep -q 'cmake/mingw-w64-x86_64.cmake' scripts/test-windows.sh || verdict="test-windows.sh differs" ;;
            "cmake --build build-win -j4 && (cd build-win && ctest --output-on-failure)")
              grep -q 'ctest' scripts/test-windows.sh || verdict="test-windows.sh runs no ctest" ;;
            *) verdict="a command that no stage runs: $command" ;;
          esac
        done <"$block"
        name+=" (scripts/test.sh's own commands)"
        ;;
      ". scripts/fbenv.sh")
        out=$(place "$block" | sed "s|\"\$PWD/build\"|$(dirname "$legacy")|" | bash 2>&1)
        [ "$(echo "$out" | trimmed | tail -1)" = 2 ] && verdict=yes || verdict=$out
        ;;
      "sed -i 's/^UdfAccess = None/UdfAccess = Restrict UDF/' /etc/firebird/3.0/firebird.conf")
        printf '# as Debian ships it\nUdfAccess = None\n' >"$work/firebird.conf"
        out=$(sed -e "s|/etc/firebird/3.0/firebird.conf|$work/firebird.conf|" \
                  -e 's|^systemctl restart firebird3.0$|: the test has no service|' "$block" | bash 2>&1)
        [ -z "$out" ] && grep -qx 'UdfAccess = Restrict UDF' "$work/firebird.conf" && verdict=yes || verdict="$out $(cat "$work/firebird.conf")"
        ;;
      "UdfAccess = Restrict UDF")
        # Debian's engine reads UDF as its own UDF folder, where the package
        # puts blobdepot.so: the setting in a private root makes it look there.
        n=$((n + 1))
        fbenv_create "$work/udf-root-$n" "" &&
          sed -i '/^UdfAccess/d' "$work/udf-root-$n/firebird.conf" && cat "$block" >>"$work/udf-root-$n/firebird.conf"
        out=$(FIREBIRD=$work/udf-root-$n FIREBIRD_LOCK=$work/udf-root-$n/lock FIREBIRD_TMP=$work/udf-root-$n/tmp \
          LC_ALL=C.UTF-8 strace -f -e trace=access -o "$work/udf-$n.trace" isql-fb -q -user SYSDBA 2>&1 <<EOF
create database '$work/udf-$n.fdb';
input '$top/sql/declare.sql';
select version() from rdb\$database;
EOF
        )
        grep -q 'access("/usr/lib/x86_64-linux-gnu/firebird/3.0/UDF/blobdepot.so"' "$work/udf-$n.trace" &&
          verdict=yes || verdict="the engine did not look in the package's UDF folder: $out"
        name+=" (the engine looks in the package's UDF folder)"
        ;;
      "# blobdepot.conf")
        place "$block" >"$work/udr/blobdepot.conf"
        out=$(echo "set heading off; select setting || ' ' || state from file_access;" | fbenv_isql "$db" 2>&1)
        unconfined "$work/udr"  # as the other blocks expect it
        sleep 1.1  # the module looks at the file again at most once a second
        [ "$(echo "$out" | trimmed)" = "Restrict in force" ] && verdict=yes || verdict=$out
        ;;
      "DECLARE EXTERNAL FUNCTION"*) verdict=$(quoted "$block" sql/declare.sql) ;;
      "CREATE OR ALTER "*) verdict=$(quoted "$block" sql/udr/declare.sql) ;;
      "CREATE EXCEPTION file_error"*) verdict=$(quoted "$block" sql/helpers.sql) ;;
      "/* Removes the blobdepot functions"*)
        cmp -s "$block" sql/drop.sql && verdict=yes || verdict="differs from sql/drop.sql" ;;
      *) [ "$info" = sql ] && verdict=$(run_sql "$block") ;;
    esac
  fi
  if [ "$verdict" = yes ]; then
    pass "$name"
  else
    fail "$name" "${verdict:-neither run by a test nor marked as output (\`\`\`text)}"
  fi
done <"$work/b/index"

report docs_blocks

#!/bin/bash
# Kills (SIGKILL) of a private loopback server (scripts/fbserver.sh) in the
# middle of a large file_replace: each time the target keeps its old content
# whole and nothing else is left in its folder (Linux writes the new file
# unnamed, O_TMPFILE). Then, on the server started again, file_entries and
# file_list show the target only, also beside named leftovers of the kind
# older versions left (.blobdepot- and 16 hex digits): a fresh one is left
# out, one unchanged for over an hour is removed. About 30 s.
#   tests/server/kill_replace.sh UDR_MODULE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lib.sh
. "$here/../../scripts/lib.sh"

module=${1:-}
[ -f "$module" ] || usage "UDR_MODULE"

scratch kill-replace
server=$work/server
stop() {
  "$top/scripts/fbserver.sh" stop "$server" >/dev/null 2>&1
  rm -rf "$work"
}
trap stop EXIT
mkdir -p "$work/udr" "$work/legacy" "$work/files" || exit 1
cp "$module" "$work/udr/libblobdepot_udr.so" && unconfined "$work/udr" || exit 1
files=$work/files
start() {
  "$top/scripts/fbserver.sh" start "$server" "$work/legacy" "$work/udr" >"$work/server.env" || exit 1
  eval "$(cat "$work/server.env")"
}
started=$SECONDS
start
database=$FBSERVER_HOST:$server/data/kill.fdb
sql() { LC_ALL=C.UTF-8 isql-fb -q -ch UTF8 "$database"; }
{
  echo "create database '$database' page_size 8192 default character set utf8;"
  cat "$top/sql/udr/declare.sql"
} | LC_ALL=C.UTF-8 isql-fb -q -b -ch UTF8 >/dev/null || exit 1

# The new content: 32 MiB, loaded into a blob in the same statement.
head -c 32M /dev/urandom >"$work/new.bin" || exit 1
printf 'the old document, whole\n' >"$files/doc.bin"
cp "$files/doc.bin" "$work/old.bin"

# Whether the server holds an unnamed or temporary file in the folder.
writing() {
  ls -l /proc/"$FBSERVER_PID"/fd 2>/dev/null | grep -F -- "-> $files/" | grep -qvF -- "-> $files/doc.bin"
}

kills=2
for ((k = 1; k <= kills; k++)); do
  cp "$work/old.bin" "$files/doc.bin"
  echo "select file_replace(file_load('$work/new.bin'), '$files/doc.bin') from rdb\$database;" | sql >/dev/null 2>&1 &
  client=$!
  caught=no
  for ((i = 0; i < 1500; i++)); do
    if writing; then
      caught=yes
      break
    fi
    sleep 0.02
  done
  seen=$(ls -lA "$files" 2>&1)
  kill -KILL "$FBSERVER_PID"
  wait "$client"
  if [ $caught = no ]; then
    fail "kill $k: the replacement was never seen writing"
  fi
  left=$(ls -A "$files")
  check "kill $k: only the target in its folder (writing: $(echo "$seen" | tail -n +2 | tr '\n' ' '))" "doc.bin" "$left"
  # The old content whole, or the new one where the rename came first.
  if cmp -s "$files/doc.bin" "$work/old.bin" || cmp -s "$files/doc.bin" "$work/new.bin"; then
    pass "kill $k: the old content or the new one, whole"
  else
    fail "kill $k: the target is neither the old content nor the new ($(stat -c %s "$files/doc.bin") bytes)"
  fi
  start
done

# Leftovers of a named temporary file: one fresh, one unchanged for two hours.
printf 'fresh' >"$files/.blobdepot-0123456789abcdef"
printf 'stale' >"$files/.blobdepot-fedcba9876543210"
touch -d '2 hours ago' "$files/.blobdepot-fedcba9876543210"
printf 'a document' >"$files/.blobdepot-notes"
entries=$(printf "set list on;\nselect name from file_entries('%s') order by name;\n" "$files" | sql 2>&1 |
  awk '$1 == "NAME" {print $2}' | tr '\n' ' ')
printf "select file_store(file_list('%s'), '%s') from rdb\$database;\n" "$files" "$work/listing.txt" | sql >/dev/null 2>&1
listed=$(awk -F '\t' 'NF == 4 {print $4}' "$work/listing.txt" 2>&1 | sort | tr '\n' ' ')
shown="$entries/ $listed"
check "file_entries and file_list leave the leftovers out" ".blobdepot-notes doc.bin / .blobdepot-notes doc.bin " "$shown"
check "the stale leftover removed, the fresh one kept" ".blobdepot-0123456789abcdef .blobdepot-notes doc.bin" \
  "$(ls -A "$files" | sort | tr '\n' ' ' | sed 's/ $//')"
echo "kills during file_replace: $passed passed, $failed failed in $((SECONDS - started)) s"
[ "$failed" -eq 0 ]

#!/bin/bash
# Counts the system calls that loads and removes make through the built
# module: a failed call makes one attempt (ModuleNames.FailedCallsMakeOneAttempt),
# and a load asks for its file's status once, in the open's own check
# (ModuleNames.ALoadAsksForTheStatusOnce).
#   tests/module/syscalls.sh MODULE_TESTS MODULE
set -uo pipefail
tests=$1
module=$2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! strace -f -qq -e trace=open,openat,openat2,unlink,unlinkat -o "$log" \
    "$tests" "$module" --gtest_filter=ModuleNames.FailedCallsMakeOneAttempt >/dev/null; then
  echo "FAIL the case itself failed"
  exit 1
fi
opens=$(grep -c 'blobdepot-missing-load' "$log")
removes=$(grep -c 'blobdepot-missing-remove' "$log")
latin1=$(grep -c 'blobdepot-missing-caf' "$log")
echo "system calls naming the missing file: open $opens, unlink $removes, unlink (Latin-1 name) $latin1"
failed=0
[ "$opens" -eq 1 ] && [ "$removes" -eq 1 ] && [ "$latin1" -eq 1 ] || failed=1

# Every status call between the module's open of each loaded file (its flags
# have O_NONBLOCK; the test's own write has not) and its close: on
# its descriptor (fstat, newfstatat or statx with an empty name) or by its
# name.
if ! strace -f -qq -e trace=open,openat,openat2,close,stat,lstat,fstat,newfstatat,statx -o "$log" \
    "$tests" "$module" --gtest_filter=ModuleNames.ALoadAsksForTheStatusOnce >/dev/null; then
  echo "FAIL the case itself failed"
  exit 1
fi
for name in small large; do
  count=$(awk -v name="blobdepot-present-$name" '
    # strace -f prefixes each line with the thread id.
    { sub(/^[0-9]+ +/, "") }
    fd == "" && /^open/ && /O_NONBLOCK/ && index($0, name) && $NF ~ /^[0-9]+$/ { fd = $NF; opens++; next }
    fd != "" && $0 ~ ("^close\\(" fd "\\)") { fd = ""; next }
    fd != "" && ($0 ~ ("^fstat\\(" fd ",") || $0 ~ ("^(newfstatat|statx)\\(" fd ", \"\"")) { status++ }
    /stat/ && index($0, name) { status++ }
    END { printf "%d %d\n", opens, status }' "$log")
  echo "load of the $name file: opens, status calls: $count"
  [ "$count" = "1 1" ] || failed=1
done
exit "$failed"

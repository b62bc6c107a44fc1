#!/bin/bash
# Counts the system calls that a failed load and failed removes make through
# the built module: one attempt each (ModuleNames.FailedCallsMakeOneAttempt).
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
[ "$opens" -eq 1 ] && [ "$removes" -eq 1 ] && [ "$latin1" -eq 1 ]

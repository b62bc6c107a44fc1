#!/bin/sh
# The module's dynamic symbol table must hold the five exports and nothing
# else of its own, and the module must need nothing beyond the C library.
set -eu
module=$1
expected="file_list file_load file_remove file_store version"
actual=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exports: expected [$expected], got [$actual]"
  exit 1
fi
if objdump -p "$module" | grep NEEDED | grep -E 'libstdc\+\+|libgcc_s'; then
  echo "the module must not need libstdc++ or libgcc_s"
  exit 1
fi
echo "exports ok: $actual"

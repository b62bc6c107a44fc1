#!/bin/sh
# The module's dynamic symbol table must hold the five exports and nothing
# else of its own, and the module must need nothing beyond the C library and
# the system's shared unwinder (libgcc_s, so that a host's exception can
# unwind through it); libstdc++ stays linked in and hidden.
set -eu
module=$1
expected="file_list file_load file_remove file_store version"
actual=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exports: expected [$expected], got [$actual]"
  exit 1
fi
needed=$(objdump -p "$module" | awk '$1 == "NEEDED" {print $2}' | sort | tr '\n' ' ' | sed 's/ $//')
for library in $needed; do
  case $library in
    libc.so.*|libgcc_s.so.1|ld-linux*) ;;
    *)
      echo "the module must need only libc and libgcc_s, not $library (needs: $needed)"
      exit 1
      ;;
  esac
done
echo "exports ok: $actual; needs: $needed"

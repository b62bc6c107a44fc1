#!/bin/bash
# A built module's dynamic symbol table holds exactly the names of its own
# version script (MAP: src/host/exports.map, src/udr/udr.map) and nothing
# else of its own, and the module needs nothing beyond the C library and the
# system's shared unwinder (libgcc_s, so that a host's exception can unwind
# through it); libstdc++ stays linked in and hidden. With DEF, the Windows
# module definition file names the same exports as MAP.
#   tests/check_exports.sh MODULE MAP [DEF]
set -u
# shellcheck source=../scripts/lib.sh
. "$(dirname "$0")/../scripts/lib.sh"
{ [ $# -ge 2 ] && [ $# -le 3 ] && [ -f "$1" ] && [ -f "$2" ]; } || usage "MODULE MAP [DEF]"
module=$1 map=$2 def=${3:-}

expected=$(exported_names "$map")
[ -n "$expected" ] || { fail "$map names no export"; report exports; exit 1; }
check "$(basename "$module") exports exactly the names of $(basename "$map")" "$expected" \
  "$(nm -D --defined-only "$module" | awk '{print $3}' | LC_ALL=C sort)"
if [ -n "$def" ]; then
  check "$(basename "$def") exports the names of $(basename "$map")" "$expected" \
    "$(awk '$1 == "EXPORTS" { on = 1; next } on && NF && $1 !~ /^;/ { print $1 }' "$def" | LC_ALL=C sort)"
fi
needed=$(objdump -p "$module" | awk '$1 == "NEEDED" {print $2}' | LC_ALL=C sort)
check "$(basename "$module") needs only the C library and libgcc_s" "" \
  "$(for library in $needed; do
       case $library in libc.so.* | libgcc_s.so.1 | ld-linux*) ;; *) echo "$library" ;; esac
     done)"
report exports

#!/bin/bash
# The Firebird 4 suite, run inside the Debian 13 root of scripts/fb4root.sh
# (scripts/test-fb4.sh puts it there): the UDR module in Firebird 4.0's
# embedded engine through the same SQL cases as Firebird 3 (suites core/,
# udr/ with the row procedures, helpers/, and fb4/ for cases of Firebird 4
# only), the examples of docs/examples.md, the in-place switch, and a
# loopback server called through the client.
#   tests/fb4/run.sh [--results RESULTS] DIR
# DIR holds blobdepot.so and libblobdepot_udr.so; --results keeps the SQL
# cases' transcripts in RESULTS.
# A case whose transcript differs in Firebird 4 keeps it in NAME.fb4.out.
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
results=()
if [ "${1:-}" = --results ] && [ $# -ge 2 ]; then
  results=(--results "$2")
  shift 2
fi
dir=${1:-}
if ! [ -f "$dir/libblobdepot_udr.so" ] || ! [ -f "$dir/blobdepot.so" ]; then
  echo "usage: $0 [--results RESULTS] DIR (with blobdepot.so and libblobdepot_udr.so)" >&2
  exit 2
fi
export FBENV_HOME=/usr/lib/x86_64-linux-gnu/firebird/4.0
# Debian 13's isql-fb and firebird are wrappers that set FIREBIRD to the
# system's root, hiding the private roots: call the programs themselves.
export PATH=/usr/lib/firebird/4.0/bin:$PATH
export FBSERVER_BINARY=/usr/lib/firebird/4.0/bin/firebird
export SQL_VARIANT=fb4
[ -f "$FBENV_HOME/plugins/libEngine13.so" ] || { echo "no Firebird 4 engine in $FBENV_HOME" >&2; exit 1; }
echo "Firebird $(dpkg-query -W -f '${Version}' firebird4.0-server-core) on $(. /etc/os-release && echo "$PRETTY_NAME")"

failed=0
part() {
  local name=$1 start=$SECONDS
  shift
  echo "-- $name"
  if "$@"; then
    echo "-- $name: passed in $((SECONDS - start)) s"
  else
    echo "-- $name: FAILED after $((SECONDS - start)) s"
    failed=$((failed + 1))
  fi
}

part "SQL cases through the UDR declarations" \
  "$top/tests/sql/run.sh" --udr "$dir/libblobdepot_udr.so" "${results[@]}" core udr helpers fb4
part "docs/examples.md through the UDR declarations" \
  "$top/tests/sql/examples.sh" --udr "$dir/libblobdepot_udr.so"
part "in-place switch from the legacy declarations" \
  "$top/tests/udr/switch.sh" --legacy-refused "$dir/blobdepot.so" "$dir/libblobdepot_udr.so"
part "loopback server" "$here/server.sh" "$dir/libblobdepot_udr.so"
[ $failed -eq 0 ]

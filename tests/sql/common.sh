# shellcheck shell=bash
# What the shell suites (tests/sql/*.sh, tests/install/run.sh) share: cases
# counted and reported alike, SQL literals, isql's output without padding,
# and a scratch folder with a private embedded Firebird root in it.
# Sourced, not run; sets $top, the source tree, and loads scripts/fbenv.sh.

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../../scripts/fbenv.sh
. "$top/scripts/fbenv.sh"

# usage ARGUMENTS: the suite was called wrongly.
usage() {
  echo "usage: $0 $1" >&2
  exit 2
}

passed=0
failed=0

pass() { passed=$((passed + 1)); echo "ok   $1"; }

# fail NAME [DETAIL...]: every line of the details indented under the name.
fail() {
  failed=$((failed + 1))
  echo "FAIL $1"
  shift
  local detail
  for detail in "$@"; do printf '%s\n' "$detail" | sed 's/^/     /'; done
}

# check NAME EXPECTED ACTUAL: on a mismatch, the difference (40 lines at most).
check() {
  if [ "$2" == "$3" ]; then
    pass "$1"
  else
    fail "$1" "$(diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | head -40)"
  fi
}

# report SUITE: the closing line; fails when a case did.
report() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# Quotes a text as an SQL string literal.
lit() { printf "'%s'" "${1//\'/\'\'}"; }

# isql's rows without the padding of its columns, and no blank lines.
trimmed() { sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' -e '/^$/d'; }

# scratch NAME: $work, a fresh folder removed when the suite exits, also
# where a case took away its write permission.
scratch() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/blobdepot-$1.XXXXXX") || exit 1
  trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
}

# engine MODULE: a private root for the embedded engine in $work/root, in
# use from now on; it may load modules from $work/udf only, which holds
# exactly the module under test.
engine() {
  { mkdir -p "$work/udf" && cp "$1" "$work/udf/blobdepot.so"; } || exit 1
  fbenv_create "$work/root" "$work/udf" || exit 1
  fbenv_use "$work/root"
}

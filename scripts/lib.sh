# shellcheck shell=bash
# What the project's shell scripts share. Sourced, not run:
#   . "$(dirname "$0")/lib.sh"        (from scripts/)
# Sets $top, the source tree, and loads fbenv.sh (private Firebird roots and
# the isql invocation).
#
#   lib_jobs                 parallel jobs: $JOBS, else the cores, at most 4
#   lib_setup [package...]   installs what is missing (scripts/setup.sh)
#   scratch NAME             $work, a fresh folder removed on exit
#   engine MODE MODULE       a private root for the embedded engine in
#                            $work/root (MODE legacy or udr), in use from now
#                            on; $declarations names the declaring script
#   usage ARGUMENTS          prints the usage line and exits 2
#   pass NAME, fail NAME [DETAIL...], check NAME EXPECTED ACTUAL, report SUITE
#                            cases counted and reported alike
#   lit TEXT                 TEXT as an SQL string literal
#   trimmed                  isql's rows without padding or blank lines
#   exported_names MAP       the names a module's version script exports
#                            (src/host/exports.map, src/udr/udr.map), sorted

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=fbenv.sh
. "$top/scripts/fbenv.sh"

# Small machines (CI may have 2 cores) must not be swamped by compilers,
# and more than 4 jobs gains little here.
lib_jobs() {
  local jobs=${JOBS:-${BLOBDEPOT_JOBS:-}}
  if [ -z "$jobs" ]; then
    jobs=$(nproc 2>/dev/null || echo 2)
    [ "$jobs" -le 4 ] || jobs=4
  fi
  echo "$jobs"
}

# Progress of the installation goes to standard error, so that scripts whose
# output is parsed stay clean.
lib_setup() { bash "$top/scripts/setup.sh" "$@" >&2; }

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

lit() { printf "'%s'" "${1//\'/\'\'}"; }

trimmed() { sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' -e '/^$/d'; }

# The module's own list of its exports, which the checks of built and
# installed modules read: the names between `global:` and `local:`.
exported_names() {
  awk '/^[[:space:]]*global:/ { on = 1; next } /^[[:space:]]*local:/ { on = 0 }
       on { gsub(/[[:space:];]/, ""); if ($0 != "") print }' "$1" | LC_ALL=C sort
}

# A case may take away write permission inside $work: give it back first.
scratch() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/blobdepot-$1.XXXXXX") || exit 1
  trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
}

# The root's engine loads exactly the module under test, from a folder of
# its own in $work: a legacy module through UdfAccess, a UDR module through
# the root's own plugins.conf (as a copy: the engine loads no module reached
# through a symbolic link).
# Without a blobdepot.conf the UDR module allows nothing: the tests that
# do not confine a copy of it say Full beside it (a confined suite writes
# its own file over this one).
unconfined() { echo "FileAccess = Full" >"$1/blobdepot.conf"; }

engine() {
  local mode=$1 module=$2
  case $mode in
    legacy)
      declarations=$top/sql/declare.sql
      { mkdir -p "$work/udf" && cp "$module" "$work/udf/blobdepot.so"; } || exit 1
      fbenv_create "$work/root" "$work/udf" || exit 1
      ;;
    udr)
      declarations=$top/sql/udr/declare.sql
      { mkdir -p "$work/udr" && cp "$module" "$work/udr/libblobdepot_udr.so"; } || exit 1
      unconfined "$work/udr" || exit 1
      fbenv_create --udr "$work/udr" "$work/root" "" || exit 1
      ;;
    *)
      echo "engine: legacy or udr, not $mode" >&2
      exit 2
      ;;
  esac
  [ -f "$declarations" ] || { echo "no declarations: $declarations" >&2; exit 1; }
  fbenv_use "$work/root"
}

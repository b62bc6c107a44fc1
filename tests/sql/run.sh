#!/bin/bash
# SQL regression tests in the embedded Firebird engine (isql-fb on a
# database file, no server): each case is a script, SUITE/NAME.sql, whose
# transcript (isql -e: every statement, then what it printed, errors
# included) must equal SUITE/NAME.out exactly; a difference prints as a diff.
# Where a Firebird version prints differently, SUITE/NAME.VARIANT.out holds
# its transcript, taken when SQL_VARIANT=VARIANT (fb4 for Firebird 4, set by
# tests/fb4/run.sh); without that file the case compares with NAME.out.
#
#   tests/sql/run.sh [--legacy | --udr] MODULE [--results DIR] [SUITE | CASE.sql]...
#
# --legacy (the default) declares MODULE, blobdepot.so, with sql/declare.sql;
# --udr declares MODULE, libblobdepot_udr.so, with sql/udr/declare.sql. The
# declarations stay out of the cases, so the same cases run through both.
# Without SUITE, the suites are core/ and the mode's own folder (legacy/ or
# udr/). The suites helpers/ and confine/ run with sql/helpers.sql installed
# as well.
# --results DIR keeps every case's transcript there (to review, or to take
# as the expected output of a new case).
#
# Every case has a fresh database and a fresh scratch folder, also the
# engine's working folder; "@FILES@" in a case stands for that folder's
# path and "@SRC@" for the source tree, in the script and in its transcript.
# A companion SUITE/NAME.sh may define `setup` (run in the scratch folder
# before the script; exit 77 skips the case) and `check` (run after it;
# what it prints is appended to the transcript); both see $MODE, legacy or
# udr, and in a confined suite $ROOT and $OUTSIDE. Trailing blanks are
# dropped from each line. Each script runs under a time limit and a file
# size limit, so that a module that streams or blocks fails the case
# instead of filling the disk or hanging the run.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lib.sh
. "$here/../../scripts/lib.sh"

mode=legacy
case ${1:-} in
  --legacy) shift ;;
  --udr) mode=udr; shift ;;
esac
module=${1:-}
[ -n "$module" ] && [ -f "$module" ] ||
  usage "[--legacy | --udr] MODULE [--results DIR] [SUITE | CASE.sql]..."
module=$(cd "$(dirname "$module")" && pwd)/$(basename "$module")
shift
results=
if [ "${1:-}" = --results ]; then
  results=$(mkdir -p "$2" && cd "$2" && pwd) || exit 1
  shift 2
fi
seconds=${SQL_CASE_SECONDS:-300}
variant=${SQL_VARIANT:-}
max_kib=$((1024 * 1024))

cases=()
add_suite() {
  local f
  for f in "$here/$1"/*.sql; do
    [ -e "$f" ] && cases+=("$f")
  done
}
if [ $# -eq 0 ]; then
  add_suite core
  [ -d "$here/$mode" ] && add_suite "$mode"
fi
suites=
for arg in "$@"; do
  if [ -d "$here/$arg" ]; then
    add_suite "$arg"
    suites+="${suites:+ }$arg"
  elif [ -f "$arg" ] && [[ $arg == *.sql ]]; then
    cases+=("$(cd "$(dirname "$arg")" && pwd)/$(basename "$arg")")
  else
    usage "[--legacy | --udr] MODULE [--results DIR] [SUITE | CASE.sql]..."
  fi
done
[ ${#cases[@]} -gt 0 ] || { echo "no cases" >&2; exit 1; }

scratch sql
engine "$mode" "$module"

# A suite with a blobdepot.conf runs confined: the file goes beside the
# module, "@ROOT@" in it (and in the cases and their transcripts) standing
# for a folder that the suite's cases share, "@OUTSIDE@" for one beside it.
# Such a suite runs alone: the file is the engine's, for every case.
root= outside=
for arg in "$@"; do
  if [ -f "$here/$arg/blobdepot.conf" ]; then
    [ "$suites" = "$arg" ] || usage "... a suite with a blobdepot.conf runs alone"
    root=$work/confined-root
    outside=$work/confined-outside
    mkdir -p "$root" "$outside" || exit 1
    module_dir=$work/udf
    [ "$mode" = legacy ] || module_dir=$work/udr
    sed "s|@ROOT@|$root|g" "$here/$arg/blobdepot.conf" >"$module_dir/blobdepot.conf" || exit 1
  fi
done

# sed patterns for a literal text, in both directions.
escape_pattern() { printf '%s' "$1" | sed 's/[][\\.*^$|/]/\\&/g'; }
escape_replacement() { printf '%s' "$1" | sed 's/[\\&|]/\\&/g'; }

# The expected transcript of a case: the variant's own, if it has one.
expected() {
  if [ -n "$variant" ] && [ -f "${1%.sql}.$variant.out" ]; then
    echo "${1%.sql}.$variant.out"
  else
    echo "${1%.sql}.out"
  fi
}

# run_case FILE DIR: the case's transcript in DIR/actual, its verdict in
# DIR/verdict (pass, fail or skip).
run_case() {
  local file=$1 dir=$2 suite companion files db status
  suite=$(basename "$(dirname "$file")")
  companion=${file%.sql}.sh
  files=$dir/files
  db=$dir/case.fdb
  mkdir -p "$files"
  local to_files=("-e" "s|@FILES@|$(escape_replacement "$files")|g"
                  "-e" "s|@SRC@|$(escape_replacement "$top")|g")
  local from_files=("-e" "s|$(escape_pattern "$files")|@FILES@|g"
                    "-e" "s|$(escape_pattern "$top")|@SRC@|g"
                    "-e" 's/[[:space:]]*$//')
  if [ -n "$root" ]; then
    to_files+=("-e" "s|@ROOT@|$(escape_replacement "$root")|g"
               "-e" "s|@OUTSIDE@|$(escape_replacement "$outside")|g")
    from_files=("-e" "s|$(escape_pattern "$root")|@ROOT@|g"
                "-e" "s|$(escape_pattern "$outside")|@OUTSIDE@|g" "${from_files[@]}")
  fi
  {
    echo "create database '$db' default character set utf8;"
    echo "input '$declarations';"
    case $suite in helpers | confine) echo "input '$top/sql/helpers.sql';" ;; esac
  } >"$dir/prepare.sql"
  if ! fbenv_isql "" -i "$dir/prepare.sql" >"$dir/actual" 2>&1; then
    echo fail >"$dir/verdict"
    return
  fi
  : >"$dir/actual"
  if [ -f "$companion" ]; then
    (cd "$files" && FILES=$files SRC=$top MODE=$mode ROOT=$root OUTSIDE=$outside bash -ec \
      '. "$1"; if declare -F setup >/dev/null; then setup; fi' _ "$companion") >>"$dir/actual" 2>&1
    status=$?
    if [ $status -eq 77 ]; then
      echo skip >"$dir/verdict"
      return
    elif [ $status -ne 0 ]; then
      echo "** set-up failed ($status)" >>"$dir/actual"
    fi
  fi
  sed "${to_files[@]}" "$file" >"$dir/case.sql"
  (cd "$files" && ulimit -f $max_kib &&
    LC_ALL=C.UTF-8 timeout -k 10 "$seconds" isql-fb -q -e -ch UTF8 -user SYSDBA "$db" \
      <"$dir/case.sql") >>"$dir/actual" 2>&1
  status=$?
  case $status in
    0 | 1) ;;
    124 | 137) echo "** stopped after ${seconds}s" >>"$dir/actual" ;;
    *) echo "** isql ended with status $status" >>"$dir/actual" ;;
  esac
  if [ -f "$companion" ]; then
    (cd "$files" && FILES=$files SRC=$top MODE=$mode ROOT=$root OUTSIDE=$outside bash -c \
      '. "$1"; if declare -F check >/dev/null; then check; fi' _ "$companion") >>"$dir/actual" 2>&1 ||
      echo "** check failed" >>"$dir/actual"
  fi
  sed -i "${from_files[@]}" "$dir/actual"
  if cmp -s "$(expected "$file")" "$dir/actual"; then
    echo pass >"$dir/verdict"
  else
    echo fail >"$dir/verdict"
  fi
}

# The cases are independent: they run in parallel and report in order.
jobs=$(lib_jobs)
running=0
for i in "${!cases[@]}"; do
  if [ $running -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_case "${cases[$i]}" "$work/case-$i" &
  running=$((running + 1))
done
wait

skipped=0
for i in "${!cases[@]}"; do
  file=${cases[$i]}
  dir=$work/case-$i
  name=$(basename "$(dirname "$file")")/$(basename "$file" .sql)
  if [ -n "$results" ]; then
    mkdir -p "$results/$(dirname "$name")"
    cp "$dir/actual" "$results/$name.out"
  fi
  case $(cat "$dir/verdict" 2>/dev/null) in
    pass) pass "$name" ;;
    skip)
      skipped=$((skipped + 1))
      echo "skip $name: $(tail -n 1 "$dir/actual")"
      ;;
    *)
      out=$(expected "$file")
      if [ -f "$out" ]; then
        fail "$name" "$(diff -u --label "expected ($(basename "$out"))" --label actual "$out" "$dir/actual" |
          head -n 200)"
      else
        fail "$name" "no expected output $out; the transcript:" "$(head -n 200 "$dir/actual")"
      fi
      ;;
  esac
done

echo "sql${suites:+ $suites} ($mode${variant:+, $variant}): $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]

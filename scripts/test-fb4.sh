#!/bin/bash
# The UDR module in Firebird 4.0.5: makes (once) the Debian 13 root of
# scripts/fb4root.sh, copies the built modules into it and runs
# tests/fb4/run.sh there, under a time limit.
#   scripts/test-fb4.sh [--results DIR] [BUILD_DIR]
# --results DIR keeps every SQL case's transcript in DIR (to review, or to
# take as the expected output of a new case: NAME.out for a case of
# tests/sql/fb4/, NAME.fb4.out where Firebird 4 prints differently).
# FB4_SECONDS bounds the run inside the root (default 480). A root that
# cannot be made (no network, no archive, debootstrap failing) fails the
# run: it is never skipped.
set -uo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
results=
if [ "${1:-}" = --results ] && [ $# -ge 2 ]; then
  results=$(mkdir -p "$2" && cd "$2" && pwd) || exit 1
  shift 2
fi
build=$(cd "${1:-$top/build}" && pwd) || exit 1
for module in blobdepot.so libblobdepot_udr.so; do
  [ -f "$build/$module" ] || { echo "test-fb4: no $build/$module: build first" >&2; exit 1; }
done

start=$SECONDS
root=$("$top/scripts/fb4root.sh" make) || {
  echo "test-fb4: FAILED to make the Firebird 4 root (see above)" >&2
  exit 1
}
echo "test-fb4: the root ($root) ready in $((SECONDS - start)) s"

# What a run killed outright left in the root's /tmp a day ago is nobody's.
find "$root/tmp" -mindepth 1 -maxdepth 1 -name 'blobdepot-*' -mmin +1440 -exec rm -rf {} + 2>/dev/null
# The modules go into the root's /tmp, where the run inside finds them.
stage=$(mktemp -d "$root/tmp/blobdepot-fb4.XXXXXX") || exit 1
trap 'rm -rf "$stage"' EXIT
cp "$build/blobdepot.so" "$build/libblobdepot_udr.so" "$stage/" || exit 1
seconds=${FB4_SECONDS:-480}
inside=/tmp/$(basename "$stage")
timeout -k 10 "$seconds" "$top/scripts/fb4root.sh" run \
  bash "$top/tests/fb4/run.sh" ${results:+--results "$inside/results"} "$inside"
status=$?
if [ -n "$results" ] && [ -d "$stage/results" ]; then
  cp -r "$stage/results/." "$results/"
fi
[ $status -ne 124 ] || echo "test-fb4: stopped after ${seconds} s" >&2
exit $status

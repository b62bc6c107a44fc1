#!/bin/bash
# A folder and its twin in another case, side by side as a case-sensitive
# folder keeps them (the host's file system is one), with links inside the
# first that lead to the second: what Windows makes with
# `fsutil file setCaseSensitiveInfo` and a junction, which Wine cannot.
#   twins.sh setup|cleanup DIR
#   DIR/root/file (IN), DIR/ROOT/file (OUT)
#   DIR/root/twin -> ../ROOT, DIR/root/sub/twin -> ../../ROOT,
#   DIR/root/dangling -> ../ROOT/made (missing)
set -u
action=$1 dir=$2

case $action in
  setup)
    rm -rf "$dir"
    mkdir -p "$dir/root/sub" "$dir/ROOT"
    printf IN >"$dir/root/file"
    printf OUT >"$dir/ROOT/file"
    ln -s ../ROOT "$dir/root/twin"
    ln -s ../../ROOT "$dir/root/sub/twin"
    ln -s ../ROOT/made "$dir/root/dangling"
    ;;
  cleanup)
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 setup|cleanup DIR" >&2
    exit 2
    ;;
esac

#!/bin/bash
# Maps a 1 MiB tmpfs as drive X: in the suite's own Wine prefix, for the
# full-drive store test; or takes it away again.
#   full_drive.sh setup|cleanup PREFIX MOUNT_DIR
# Mounting needs root and a system that permits it: where it fails, the
# test finds no drive and skips, saying so.
set -u
action=$1 prefix=$2 dir=$3
link=$prefix/dosdevices/x:

release() {
  if [ -L "$link" ]; then rm -f "$link"; fi
  if mountpoint -q "$dir" 2>/dev/null; then umount "$dir"; fi
}

case $action in
  setup)
    release
    mkdir -p "$dir" "$prefix/dosdevices"
    if ! mount -t tmpfs -o size=1m tmpfs "$dir" 2>/dev/null; then
      echo "full_drive: cannot mount a tmpfs here; the full-drive test will skip"
      exit 0
    fi
    ln -s "$dir" "$link"
    echo "full_drive: 1 MiB tmpfs at $dir mapped as X:"
    ;;
  cleanup)
    release
    ;;
  *)
    echo "usage: $0 setup|cleanup PREFIX MOUNT_DIR" >&2
    exit 2
    ;;
esac

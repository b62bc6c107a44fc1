#!/bin/bash
# Things Windows has and a scratch folder cannot make, set up in the
# suite's own Wine prefix: a 300,000-byte image as the volume device
# \\.\Y: (Wine opens "y::" as the device of drive Y:), and a Unix socket.
#   special_files.sh setup|cleanup PREFIX DIR
set -u
action=$1 prefix=$2 dir=$3
link=$prefix/dosdevices/y::

case $action in
  setup)
    rm -f "$link"
    rm -rf "$dir"
    mkdir -p "$dir" "$prefix/dosdevices"
    head -c 300000 /dev/zero | tr '\0' 'v' >"$dir/volume.img"
    ln -s "$dir/volume.img" "$link"
    # A socket's name stays once its process has gone.
    # Wine shows a socket to no attribute query, so a marker says it is there.
    if python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$dir/socket"; then
      touch "$dir/socket.made"
    else
      echo "special_files: no Unix socket made; its test will skip"
    fi
    ;;
  cleanup)
    rm -f "$link"
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 setup|cleanup PREFIX DIR" >&2
    exit 2
    ;;
esac

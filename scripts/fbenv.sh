#!/bin/bash
# A private Firebird root (Firebird 3 here; Firebird 4 inside the root of
# scripts/fb4root.sh), so that the engine (embedded in isql-fb, or a server
# started on loopback) loads external functions from one folder and
# shares no configuration, locks or logs with the system's installation.
#
# As a library:
#   . scripts/fbenv.sh
#   fbenv_create [--udr UDR_DIR] ROOT MODULE_DIR ['Name = value' ...]
#                                     # make the root
#   fbenv_use ROOT                    # export its variables
#   fbenv_isql DATABASE [isql-fb arguments...]   # embedded isql-fb, UTF8
# As a command (prints the variables for eval):
#   eval "$(scripts/fbenv.sh [--udr UDR_DIR] ROOT MODULE_DIR ['Name = value' ...])"
#
# MODULE_DIR is the folder that holds blobdepot.so; several folders may be
# given separated by ';'; empty, the root allows no legacy module at all
# (UdfAccess = None). Extra arguments are added to firebird.conf as they
# are (RemoteServicePort, SecurityDatabase, ... for a server).
#
# UDR_DIR is the folder where the UDR engine looks for the modules that
# EXTERNAL NAME 'blobdepot_udr!...' names (blobdepot_udr, then
# libblobdepot_udr.so). The engine refuses a module reached through a
# symbolic link, so put a copy there, not a link. UdfAccess does not
# apply to UDR modules.

# Where Debian's packages put the engine, its plugins and messages.
fbenv_home() {
  if [ -n "${FBENV_HOME:-}" ]; then
    echo "$FBENV_HOME"
    return 0
  fi
  local dir
  # Firebird 3's engine is libEngine12, 4's and 5's libEngine13.
  for dir in /usr/lib/*/firebird/3.0 /usr/lib/*/firebird/4.0 /opt/firebird; do
    if [ -f "$dir/plugins/libEngine12.so" ] || [ -f "$dir/plugins/libEngine13.so" ]; then
      echo "$dir"
      return 0
    fi
  done
  echo "fbenv: no Firebird engine found (install firebird3.0-server-core)" >&2
  return 1
}

fbenv_create() {
  local udr=
  if [ "${1:-}" = --udr ] && [ $# -ge 2 ]; then
    udr=$(cd "$2" && pwd -P) || return 1
    shift 2
  fi
  if [ $# -lt 2 ]; then
    echo "usage: fbenv_create [--udr UDR_DIR] ROOT MODULE_DIR ['Name = value' ...]" >&2
    return 2
  fi
  local root=$1 modules=$2 home entry
  shift 2
  home=$(fbenv_home) || return 1
  mkdir -p "$root" "$root/lock" "$root/tmp" "$root/intl" || return 1
  root=$(cd "$root" && pwd) || return 1
  ln -sfn "$home/firebird.msg" "$root/firebird.msg" || return 1
  if [ -f "$home/plugins/libEngine13.so" ]; then
    # Firebird 4 refuses a plugin whose real path is not the one it asked
    # for ("Actual module name does not match requested"): a folder of hard
    # links (copies across file systems), not links.
    rm -rf "$root/plugins" && mkdir "$root/plugins" || return 1
    cp -al "$home/plugins/." "$root/plugins/" 2>/dev/null ||
      cp -a "$home/plugins/." "$root/plugins/" || return 1
  else
    ln -sfn "$home/plugins" "$root/plugins" || return 1
  fi
  rm -f "$root/plugins.conf" || return 1
  if [ -n "$udr" ]; then
    # A file of its own: the package's names the system's UDR folder.
    sed "s|^\([[:space:]]*path[[:space:]]*=\).*|\1 $udr|" "$home/plugins.conf" >"$root/plugins.conf" || return 1
    grep -q "^[[:space:]]*path = $udr\$" "$root/plugins.conf" || {
      echo "fbenv: no UDR path entry in $home/plugins.conf" >&2
      return 1
    }
  else
    ln -sfn "$home/plugins.conf" "$root/plugins.conf" || return 1
  fi
  # The character-set module must be a real file in the root: loaded through
  # a symbolic link, the engine reports every non-built-in set as missing.
  cp -f "$home/intl/libfbintl.so" "$root/intl/libfbintl.so" || return 1
  ln -sfn "$home/intl/fbintl.conf" "$root/intl/fbintl.conf" || return 1
  {
    echo "# Private root made by scripts/fbenv.sh"
    if [ -n "$modules" ]; then
      echo "UdfAccess = Restrict $modules"
    else
      echo "UdfAccess = None"
    fi
    for entry in "$@"; do
      echo "$entry"
    done
  } >"$root/firebird.conf" || return 1
}

fbenv_use() {
  local root
  root=$(cd "$1" && pwd) || return 1
  export FIREBIRD="$root"
  export FIREBIRD_LOCK="$root/lock"
  export FIREBIRD_TMP="$root/tmp"
}

# isql-fb on a database file runs the engine in its own process: no server.
# DATABASE may be empty for a script that creates or connects by itself.
# In a non-UTF-8 locale isql drops the non-ASCII characters it reads from
# standard input, hence the locale.
fbenv_isql() {
  local database=$1
  shift
  LC_ALL=C.UTF-8 isql-fb -q -b -ch UTF8 -user SYSDBA "$@" ${database:+"$database"}
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -eu
  fbenv_create "$@"
  [ "$1" != --udr ] || shift 2
  fbenv_use "$1"
  printf 'export FIREBIRD=%q FIREBIRD_LOCK=%q FIREBIRD_TMP=%q\n' \
    "$FIREBIRD" "$FIREBIRD_LOCK" "$FIREBIRD_TMP"
fi

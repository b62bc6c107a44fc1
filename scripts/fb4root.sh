#!/bin/bash
# A Debian 13 root holding Debian's Firebird 4.0 (firebird4.0-server-core,
# -utils and -server, 4.0.5), in which the suite runs the UDR module in
# Firebird 4. Debian 12 has no Firebird 4, and Debian 13's packages need
# Debian 13's C library, so they get a root of their own.
#
#   scripts/fb4root.sh make          make the root unless it is whole; print its path
#   scripts/fb4root.sh path          print where the root is kept (made or not)
#   scripts/fb4root.sh run CMD...    run CMD inside the root (made first if
#                                    need be) with /proc, /dev and the source
#                                    tree (read-only, at the same path) mounted
#
# The root is kept in $BLOBDEPOT_FB4_ROOT, by default
# ${XDG_CACHE_HOME:-$HOME/.cache}/blobdepot/fb4-root: made once, then reused
# while it is whole. It is made beside that folder and moved into place only
# after its marker file, .blobdepot-fb4-root, is written last; a root without
# the marker (an interrupted build) is removed and made again. Remove the
# folder to make it afresh.
#
# Making it runs `debootstrap --variant=minbase trixie` and then, inside the
# root, `apt-get install` of the Firebird packages (debootstrap --include
# would leave libre2 unresolved). It downloads about 85 MB (58 MB of
# packages, the rest package lists) from the Debian archive this machine's
# apt sources name (BLOBDEPOT_FB4_MIRROR overrides it), and takes from half
# a minute to a few minutes with the network; the root takes 350 MB. No
# service is started in the root.
#
# `run` mounts /proc, /dev (bound) and /sys (bound) in a private
# mount namespace (unshare), so that no mount is ever seen outside it, and
# unmounts on every way out (trap). CMD sees a
# clean environment: PATH, HOME, LANG=C.UTF-8, TMPDIR=/tmp, and the
# variables JOBS, BLOBDEPOT_* and SQL_* of the caller.
#
# Needs root (debootstrap, chroot, mount), as the rest of the suite does.
# Fails loudly when the archive cannot be reached: never skips.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
# The recipe: a root made by another recipe is made again.
recipe="debian 13 trixie minbase; firebird4.0-server-core firebird4.0-utils firebird4.0-server; 1"
suite=trixie
packages=(firebird4.0-server-core firebird4.0-utils firebird4.0-server)
marker=.blobdepot-fb4-root

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}

say() { echo "fb4root: $*" >&2; }

root_path() {
  echo "${BLOBDEPOT_FB4_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/blobdepot/fb4-root}"
}

# The Debian archive of this machine's own apt sources: the first source
# that serves the host's release itself (not -security, not a third party).
host_mirror() {
  if [ -n "${BLOBDEPOT_FB4_MIRROR:-}" ]; then
    echo "$BLOBDEPOT_FB4_MIRROR"
    return 0
  fi
  local codename uri
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  uri=$(
    {
      # One-line format: deb [options] URI SUITE COMPONENTS...
      cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        sed -e 's/#.*//' -e 's/\[[^]]*\]//' |
        awk -v c="$codename" '$1 == "deb" && $3 == c { print $2 }'
      # deb822 format: blocks of URIs:, Suites:, ...
      local f
      for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v c="$codename" '
          function flush() { if (uris != "" && (" " suites " ") ~ (" " c " ")) print uris; uris = ""; suites = "" }
          /^[[:space:]]*#/ { next }
          /^[[:space:]]*$/ { flush(); next }
          /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); split($0, u, " "); uris = u[1] }
          /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
          END { flush() }' "$f"
      done
    } | head -n 1
  )
  if [ -z "$uri" ]; then
    say "no Debian archive for '$codename' in /etc/apt/sources*; set BLOBDEPOT_FB4_MIRROR"
    return 1
  fi
  echo "$uri"
}

whole() {  # root
  [ -f "$1/$marker" ] && [ "$(cat "$1/$marker")" = "$recipe" ] &&
    [ -x "$1/usr/bin/isql-fb" ] && [ -x "$1/usr/sbin/firebird" ]
}

# Nothing may be mounted below a folder that is about to be removed.
nothing_mounted_below() {  # folder
  local dir=$1
  if awk -v d="$dir/" 'index($5 "/", d) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    say "something is still mounted below $dir; not removing it"
    return 1
  fi
}

build() {  # root
  local root=$1 mirror new
  command -v debootstrap >/dev/null || bash "$top/scripts/setup.sh" debootstrap >&2
  mirror=$(host_mirror)
  new=$root.new
  if [ -e "$new" ]; then
    nothing_mounted_below "$new"
    rm -rf "$new"
  fi
  mkdir -p "$new"
  say "making a Debian 13 ($suite) root with Firebird 4.0 in $root"
  say "from $mirror: about 85 MB to download, 350 MB on disk"
  # In a mount namespace of its own: what debootstrap and apt mount inside
  # the new root goes away with it, whatever happens.
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare --mount --propagation private bash -euo pipefail -c '
    new=$1 mirror=$2 suite=$3
    shift 3
    debootstrap --variant=minbase "$suite" "$new" "$mirror" >&2
    # The packages must not start a service in the root.
    printf "#!/bin/sh\nexit 101\n" >"$new/usr/sbin/policy-rc.d"
    chmod 755 "$new/usr/sbin/policy-rc.d"
    [ -s "$new/etc/resolv.conf" ] || cp /etc/resolv.conf "$new/etc/resolv.conf"
    mountpoint -q "$new/proc" || mount -t proc proc "$new/proc"
    mount --bind /dev "$new/dev"
    trap "umount \"\$new/dev\" \"\$new/proc\" 2>/dev/null || true" EXIT
    chroot "$new" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 \
      sh -ec "apt-get update -q && apt-get install -y -q --no-install-recommends $*; apt-get clean" >&2
  ' _ "$new" "$mirror" "$suite" "${packages[@]}" || {
    say "making the root FAILED (network, archive or debootstrap); $new is left to look at"
    return 1
  }
  printf '%s\n' "$recipe" >"$new/$marker"
  whole "$new" || {
    say "the new root lacks isql-fb or the server; $new is left to look at"
    return 1
  }
  if [ -e "$root" ]; then
    nothing_mounted_below "$root"
    rm -rf "$root"
  fi
  mv "$new" "$root"
  say "made $root: $(du -sh "$root" | cut -f1), Firebird $(firebird_version "$root")"
}

firebird_version() {  # root
  # shellcheck disable=SC2016 # a dpkg-query format
  chroot "$1" dpkg-query -W -f '${Version}' firebird4.0-server-core
}

make_root() {
  local root
  root=$(root_path)
  [ "$(id -u)" -eq 0 ] || { say "needs root (debootstrap, chroot, mount)"; return 1; }
  mkdir -p "$(dirname "$root")"
  # One maker at a time; the others wait and then find the root whole.
  exec 9>"$root.lock"
  flock 9
  if ! whole "$root"; then
    if [ -e "$root" ]; then
      say "$root is not whole (no marker of this recipe): making it again"
    fi
    build "$root"
  fi
  exec 9>&-
  echo "$root"
}

run_inside() {
  local root
  root=$(make_root)
  exec unshare --mount --propagation private "$0" __mounted "$root" "$@"
}

# Inside the private namespace: mount, run, unmount.
mounted() {
  local root=$1 status
  mounts=()
  shift
  unmount() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
      umount "${mounts[$i]}" 2>/dev/null || umount -l "${mounts[$i]}" || true
    done
    mounts=()
  }
  trap unmount EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  mount -t proc proc "$root/proc"
  mounts+=("$root/proc")
  mount --bind /dev "$root/dev"
  mounts+=("$root/dev")
  # For the cases that need a file even root may not write (sysfs).
  mount --bind /sys "$root/sys"
  mounts+=("$root/sys")
  mkdir -p "$root$top"
  mount --bind "$top" "$root$top"
  mounts+=("$root$top")
  mount -o remount,bind,ro "$root$top"
  local pass=(PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TMPDIR=/tmp)
  local name
  while IFS= read -r name; do
    pass+=("$name=${!name}")
  done < <(compgen -e | grep -E '^(JOBS|BLOBDEPOT_.*|SQL_.*)$' || true)
  status=0
  chroot "$root" /usr/bin/env -i "${pass[@]}" "$@" || status=$?
  return $status
}

[ $# -ge 1 ] || usage
case $1 in
  make) make_root ;;
  path) root_path ;;
  run)
    shift
    [ $# -ge 1 ] || usage
    run_inside "$@"
    ;;
  __mounted)
    shift
    mounted "$@"
    ;;
  *) usage ;;
esac

#!/bin/bash
# The install rules and the Debian package, end to end:
#   1. `cmake --install` of the build under test into a staging root (DESTDIR);
#   2. a package build of the same sources, `cpack -G DEB`, its fields and files;
#   3. the package installed by dpkg into a fresh root (as root; otherwise
#      unpacked with dpkg-deb), then each installed module declared from the
#      installed scripts and called in a fresh embedded Firebird root: the
#      legacy one where UdfAccess names only the installed UDF folder, the
#      UDR one where plugins.conf names the installed plugins/udr folder and
#      legacy functions are off;
#   3b. the administrator's path of README.md ("Enabling it in Firebird")
#      and SECURITY.md's wrapper, their blocks as written with the paths
#      moved into the fresh root: a private server on loopback run as
#      firebird loads the installed UDR module; routines declared from the
#      installed scripts, a wrapper, a user and a role granted; calls as that
#      user with the role (and without it); the legacy module's setting;
#      every example of docs/examples.md twice (tests/sql/examples.sh
#      --server); then the removal in the documented order (dependents,
#      callers, helpers, routines; the user and the database; purge;
#      UdfAccess; restart; /srv/files) and what is left against the README's
#      list of what the removal leaves;
#   4. the package purged again, leaving no file;
#   5. BLOBDEPOT_UDF_DIR and BLOBDEPOT_UDR_DIR set to relative and to
#      absolute folders.
# Both modules go in as regular files: the UDR engine refuses a module
# reached through a symbolic link.
# Nothing is written outside a temporary folder: the system's Firebird
# folders are compared before and after.
#
#   tests/install/run.sh SOURCE_DIR BUILD_DIR [CMAKE [CPACK]]
set -u
# shellcheck source=../../scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"
{ [ $# -ge 2 ] && [ -f "$1/CMakeLists.txt" ] && [ -f "$2/CMakeCache.txt" ]; } ||
  usage "SOURCE_DIR BUILD_DIR [CMAKE [CPACK]]"
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
cmake=${3:-cmake}
cpack=${4:-cpack}
scratch install

# Stops at a step whose output the later steps need.
must() {  # name command...
  local name=$1 out
  shift
  if ! out=$("$@" 2>&1); then
    fail "$name" "$(echo "$out" | tail -40)"
    report install
    exit 1
  fi
}

system_fb=/usr/lib/x86_64-linux-gnu/firebird/3.0
system_state() {
  ls -la --time-style=full-iso "$system_fb" "$system_fb/UDF" "$system_fb/plugins/udr" \
    /usr/share/blobdepot /usr/local/share/blobdepot /usr/share/doc/blobdepot 2>&1
}
before=$(system_state)

# A folder of the cache as it lies under an install root for /usr.
cached_dir() {
  local dir
  dir=$(sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt")
  case $dir in
    /*) echo "${dir#/}" ;;
    *) echo "usr/$dir" ;;
  esac
}
udf_dir=$(cached_dir BLOBDEPOT_UDF_DIR)
udr_dir=$(cached_dir BLOBDEPOT_UDR_DIR)
# A build without Firebird's headers has no UDR module to install.
udr=no
[ -f "$build/libblobdepot_udr.so" ] && udr=yes
[ $udr = yes ] || echo "note: $build has no libblobdepot_udr.so, so the UDR module is not checked"
docs="usr/share/doc/blobdepot/README.md
usr/share/doc/blobdepot/copyright
usr/share/doc/blobdepot/SECURITY.md
usr/share/doc/blobdepot/examples.md
usr/share/doc/blobdepot/reference.md"
scripts="usr/share/blobdepot/declare.sql
usr/share/blobdepot/dependents.sql
usr/share/blobdepot/drop.sql
usr/share/blobdepot/helpers.sql
usr/share/blobdepot/uninstall-helpers.sql"
udr_scripts="usr/share/blobdepot/udr/declare.sql
usr/share/blobdepot/udr/drop.sql"
layout() {  # udf folder, udr folder: the files an install under /usr must hold
  {
    printf '%s\n' "$1/blobdepot.so" "$1/blobdepot.conf" $scripts $docs
    [ $udr = no ] || printf '%s\n' "$2/libblobdepot_udr.so" "$2/blobdepot.conf" $udr_scripts
  } | LC_ALL=C sort
}
files_in() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }
# Each module that is not a regular file reached through no link below ROOT.
not_regular() {  # root udf-folder udr-folder
  local real module
  real=$(realpath "$1")
  for module in "$2/blobdepot.so" $([ $udr = no ] || echo "$3/libblobdepot_udr.so"); do
    { [ -f "$1/$module" ] && [ "$(realpath "$1/$module")" = "$real/$module" ]; } ||
      echo "not a regular file reached through no link: $module"
  done
}
same_content() {  # root: the installed scripts and docs against the sources
  local f
  for f in declare drop helpers uninstall-helpers dependents; do
    cmp -s "$src/sql/$f.sql" "$1/usr/share/blobdepot/$f.sql" || echo "differs: $f.sql"
  done
  if [ $udr = yes ]; then
    # One drop script for both modules, installed beside each declaring script.
    cmp -s "$src/sql/udr/declare.sql" "$1/usr/share/blobdepot/udr/declare.sql" || echo "differs: udr/declare.sql"
    cmp -s "$src/sql/drop.sql" "$1/usr/share/blobdepot/udr/drop.sql" || echo "differs: udr/drop.sql"
  fi
  for f in README SECURITY; do
    cmp -s "$src/$f.md" "$1/usr/share/doc/blobdepot/$f.md" || echo "differs: $f.md"
  done
  for f in reference examples; do
    cmp -s "$src/docs/$f.md" "$1/usr/share/doc/blobdepot/$f.md" || echo "differs: $f.md"
  done
}

# --- 1. cmake --install of the build under test ---------------------------------
stage=$work/stage
must "cmake --install into a staging root" \
  env DESTDIR="$stage" "$cmake" --install "$build" --prefix /usr
check "cmake --install: the modules in the UDF and plugins/udr folders, scripts and docs under share/" \
  "$(layout "$udf_dir" "$udr_dir")" "$(files_in "$stage")"
check "cmake --install: the modules are regular files" "" "$(not_regular "$stage" "$udf_dir" "$udr_dir")"
check "cmake --install: the built modules, the sources' scripts and docs, unchanged" "" \
  "$(cmp -s "$build/blobdepot.so" "$stage/$udf_dir/blobdepot.so" || echo "differs: blobdepot.so"
     [ $udr = no ] || cmp -s "$build/libblobdepot_udr.so" "$stage/$udr_dir/libblobdepot_udr.so" ||
       echo "differs: libblobdepot_udr.so"
     same_content "$stage")"

# --- 2. the Debian package -------------------------------------------------------
pkgbuild=$work/pkgbuild
must "configure a package build" "$cmake" -S "$src" -B "$pkgbuild" \
  -DCMAKE_BUILD_TYPE=Release -DBLOBDEPOT_TESTS=OFF -DBLOBDEPOT_BENCH=OFF
must "build the module for the package" "$cmake" --build "$pkgbuild" -j "$(lib_jobs)"
mkdir -p "$work/out"
must "cpack -G DEB" sh -c "cd '$work/out' && '$cpack' -G DEB --config '$pkgbuild/CPackConfig.cmake' -B '$work/out'"
deb=$(ls "$work"/out/*.deb 2>/dev/null)
arch=$(dpkg --print-architecture)
# The version of project(VERSION), as the package build configured it.
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$pkgbuild/CPackConfig.cmake")
check "cpack: one package, named as Debian names them" \
  "$work/out/blobdepot_${version}_$arch.deb" "$deb"
[ -f "$deb" ] || { failed=$((failed + 1)); report install; exit 1; }
check "package fields" \
  "$(printf '%s\n' "Package: blobdepot" "Version: $version" "Architecture: $arch" yes yes)" \
  "$(dpkg-deb -f "$deb" Package Version Architecture
     dpkg-deb -f "$deb" Depends | grep -q '^libc6 (>= 2\.[0-9]*), libgcc-s1 (>= [0-9.]*)$' && echo yes || dpkg-deb -f "$deb" Depends
     dpkg-deb -f "$deb" Recommends | grep -q firebird3.0-server-core && echo yes || echo no)"
check "package: the maintainer names the project; the MIT licence in Debian's copyright" \
  "$(printf '%s\n' 'blobdepot developers <blobdepot@localhost>' 'License: Expat' yes)" \
  "$(dpkg-deb -f "$deb" Maintainer
     dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/blobdepot/copyright | grep -m1 '^License:'
     dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/blobdepot/copyright |
       grep -q 'Permission is hereby granted, free of charge' && echo yes || echo no)"
# The description names every routine that the declaration scripts declare.
routines=$(sed -n 's/^\(CREATE OR ALTER\|DECLARE EXTERNAL\) \(FUNCTION\|PROCEDURE\) \([a-z_]*\).*/\3/p' \
  "$src/sql/declare.sql" "$src/sql/udr/declare.sql" | sort -u)
missing=
[ -n "$routines" ] || missing=" (none found in the scripts)"
for routine in $routines; do
  dpkg-deb -f "$deb" Description | grep -qw "$routine" || missing+=" $routine"
done
check "package description: every routine named" "" "$missing"
check "package files: the same layout, owned by root, readable by the server" \
  "$(layout usr/lib/x86_64-linux-gnu/firebird/3.0/UDF usr/lib/x86_64-linux-gnu/firebird/3.0/plugins/udr |
     sed 's|^|-rw-r--r-- root/root ./|')" \
  "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | LC_ALL=C sort -k3)"

# --- 3. installed into a fresh root, then used from there ----------------------------
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
if [ "$(id -u)" = 0 ]; then
  # --force-depends: the fresh root has no libc6 package; the host's is used.
  # --force-script-chrootless: the fresh root has no shell to run postinst;
  # it runs here, with DPKG_ROOT naming the root.
  must "dpkg -i into a fresh root" dpkg --root="$root" --log="$work/dpkg.log" --force-depends \
    --force-script-chrootless -i "$deb"
  check "dpkg: the package is installed in the fresh root" "install ok installed" \
    "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${Status}' blobdepot)"
else
  echo "note: not root, so the package is unpacked with dpkg-deb -x instead of dpkg -i"
  must "dpkg-deb -x into a fresh root" dpkg-deb -x "$deb" "$root"
fi
installed_udf=$root/usr/lib/x86_64-linux-gnu/firebird/3.0/UDF
installed_udr=$root/usr/lib/x86_64-linux-gnu/firebird/3.0/plugins/udr
check "installed: the modules are regular files" "" \
  "$(not_regular "$root" "${installed_udf#"$root"/}" "${installed_udr#"$root"/}")"
check "installed: the scripts and docs of the sources" "" "$(same_content "$root")"
check "installed: the module exports exactly the names of src/host/exports.map" \
  "$(exported_names "$src/src/host/exports.map")" \
  "$(nm -D --defined-only "$installed_udf/blobdepot.so" | awk '{print $3}' | LC_ALL=C sort)"

check "installed: blobdepot.conf beside each module, a conffile, Restrict /var/lib/blobdepot" \
  "$(printf 'FileAccess = Restrict /var/lib/blobdepot\n'; [ $udr = no ] || printf 'FileAccess = Restrict /var/lib/blobdepot\n'
     printf '%s\n' /usr/lib/x86_64-linux-gnu/firebird/3.0/UDF/blobdepot.conf
     [ $udr = no ] || printf '%s\n' /usr/lib/x86_64-linux-gnu/firebird/3.0/plugins/udr/blobdepot.conf)" \
  "$(grep -h '^FileAccess' "$installed_udf/blobdepot.conf" $([ $udr = no ] || echo "$installed_udr/blobdepot.conf")
     dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)"
if [ "$(id -u)" = 0 ]; then
  check "installed: postinst made var/lib/blobdepot for the server's account alone" 750 \
    "$(stat -c %a "$root/var/lib/blobdepot" 2>&1)"
fi
# As shipped, the module refuses what lies outside /var/lib/blobdepot.
mkdir -p "$work/files"
fbenv_create "$work/fb-shipped" "$installed_udf" || exit 1
fbenv_use "$work/fb-shipped"
out=$(fbenv_isql "" 2>&1 <<EOF
set heading off;
create database '$work/shipped.fdb' default character set utf8;
input '$root/usr/share/blobdepot/declare.sql';
select file_store(cast('x' as blob sub_type text), '$work/files/shipped.txt') from rdb\$database;
EOF
)
check "installed: the shipped blobdepot.conf refuses a path outside its folder (EPERM, nothing made)" \
  "1 absent" "$(echo "$out" | trimmed) $([ -e "$work/files/shipped.txt" ] && echo made || echo absent)"

# As the README's steps: a blobdepot.conf beside each module confines it to
# the files' folder.
for dir in "$installed_udf" $([ $udr = no ] || echo "$installed_udr"); do
  echo "FileAccess = Restrict $work/files" >"$dir/blobdepot.conf"
done
fbenv_create "$work/fb" "$installed_udf" || exit 1
fbenv_use "$work/fb"
out=$(fbenv_isql "" 2>&1 <<EOF
set heading off;
create database '$work/installed.fdb' default character set utf8;
input '$root/usr/share/blobdepot/declare.sql';
input '$root/usr/share/blobdepot/helpers.sql';
select version() from rdb\$database;
select file_store_checked(cast('from the package' as blob sub_type text),
                          '$work/files/docs/a.txt') from rdb\$database;
select kind || ' ' || size || ' ' || name from file_list_rows('$work/files/docs');
select cast(file_load_checked('$work/files/docs/a.txt') as varchar(40)) from rdb\$database;
select file_remove_checked('$work/files/docs/a.txt') from rdb\$database;
select count(*) from file_list_rows('$work/files/docs');
select iif(file_load('$work/installed.fdb') is null, 'refused', 'loaded') from rdb\$database;
EOF
)
check "installed: declared from share/, called from the UDF folder in a fresh Firebird root, confined" \
  "$(printf '%s\n' 2 0 'f 16 a.txt' 'from the package' 0 0 refused)" \
  "$(echo "$out" | trimmed)"

if [ $udr = yes ]; then
  check "installed: the UDR module exports exactly the names of src/udr/udr.map" \
    "$(exported_names "$src/src/udr/udr.map")" \
    "$(nm -D --defined-only "$installed_udr/libblobdepot_udr.so" | awk '{print $3}' | LC_ALL=C sort)"
  # Legacy functions off: the UDR engine needs no UdfAccess.
  fbenv_create --udr "$installed_udr" "$work/fb-udr" "" || exit 1
  fbenv_use "$work/fb-udr"
  out=$(fbenv_isql "" 2>&1 <<EOF
set heading off;
create database '$work/installed-udr.fdb' default character set utf8;
input '$root/usr/share/blobdepot/udr/declare.sql';
select version() from rdb\$database;
select file_store(cast('through the UDR engine' as blob sub_type text),
                  '$work/files/udr/b.txt') from rdb\$database;
select name || ' ' || kind || ' ' || size from file_entries('$work/files/udr');
select cast(file_load('$work/files/udr/b.txt') as varchar(40)) from rdb\$database;
select file_remove('$work/files/udr/b.txt') from rdb\$database;
select count(*) from file_entries('$work/files/udr');
select iif(file_load('$work/files/udr/b.txt') is null, 'gone', 'loaded') from rdb\$database;
select iif(file_load('$work/installed-udr.fdb') is null, 'refused', 'loaded') from rdb\$database;
select setting || ' ' || state from file_access;
EOF
  )
  check "installed: the UDR module declared from share/blobdepot/udr/, called from plugins/udr in a fresh Firebird root, confined" \
    "$(printf '%s\n' 2 0 'b.txt f 22' 'through the UDR engine' 0 0 gone refused 'Restrict in force')" \
    "$(echo "$out" | trimmed; [ ! -e "$work/files/udr/b.txt" ] || echo "b.txt left")"
fi


# --- 3b. the administrator's path, as README.md and SECURITY.md write it ---------------
# A private server on loopback, run as firebird as Debian runs it, loads the
# installed UDR module; the documents' blocks run against it as written,
# with their paths moved into the scratch root (docs_blocks, place).
docs_blocks() {  # file, first heading, last heading: its ```sh/```sql/```text blocks, numbered
  awk -v dir="$4" -v from="$2" -v to="$3" '
    index($0, from) == 1 { on = 1 } index($0, to) == 1 { on = 0 }
    on && !inside && /^ *```(sh|sql|text) *$/ {
      inside = 1; n++; sub(/^ */, ""); file = sprintf("%s/%02d.%s", dir, n, substr($0, 4)); printf "" >file; next
    }
    inside && /^ *``` *$/ { inside = 0; close(file); next }
    inside { sub(/^   /, ""); print >file }
  ' "$1"
}
isql_normal() {  # isql's output without its padding, rules and blank lines
  sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' -e 's/[[:space:]][[:space:]]*/ /g' \
      -e '/^$/d' -e '/^[= ]*$/d' -e '/^After line [0-9]* in file/d'
}
admin_path() {
  local srv=$work/srv blocks=$work/blocks port fb_udr=/usr/lib/x86_64-linux-gnu/firebird/3.0
  chmod 755 "$work"
  umask 022
  sed "s|/var/lib/blobdepot|$root/var/lib/blobdepot|g" "$src/cmake/package/blobdepot.conf" \
    >"$installed_udr/blobdepot.conf"
  mkdir -p "$blocks/readme" "$blocks/security"
  FBSERVER_USER=firebird "$src/scripts/fbserver.sh" start "$srv" "" "$installed_udr" >"$work/srv.env" || {
    fail "a private server as firebird" "$(tail -5 "$srv/server.log" 2>/dev/null)"; return; }
  # shellcheck disable=SC1091
  . "$work/srv.env"
  unset ISC_USER ISC_PASSWORD
  port=$FBSERVER_PORT
  printf 'ISC_USER=SYSDBA\nISC_PASSWORD=%s\n' "$(cat "$srv/sysdba.password")" >"$work/SYSDBA.password"
  check "admin: the server runs as firebird" firebird "$(stat -c %U "/proc/$FBSERVER_PID")"
  place() {  # a block as the private layout runs it
    sed -e "s|^apt-get -o DPkg::Lock::Timeout=60 install -y firebird3.0-server firebird3.0-utils\$|dpkg-query -W firebird3.0-server firebird3.0-utils >/dev/null|" \
        -e "s|^scripts/setup.sh\$|bash '$src/scripts/setup.sh'|" \
        -e "s|^cmake -S \\. -B build-pkg -DBLOBDEPOT_TESTS=OFF -DBLOBDEPOT_BENCH=OFF\$|: configured in step 2|" \
        -e "s|^cmake --build build-pkg -j4\$|: built in step 2|" \
        -e "s|^(cd build-pkg \\&\\& cpack -G DEB)\$|: packed in step 2|" \
        -e "s|^apt-get -o DPkg::Lock::Timeout=60 install -y ./build-pkg/blobdepot_\\*_\\([a-z0-9]*\\).deb\$|test -f '$work/out/blobdepot_${version}_\\1.deb'|" \
        -e "s|^apt-get -o DPkg::Lock::Timeout=60 purge -y blobdepot\$|dpkg --root='$root' --log='$work/dpkg.log' --force-script-chrootless -P blobdepot >/dev/null|" \
        -e "s|^systemctl stop firebird3.0\$|'$src/scripts/fbserver.sh' stop '$srv'|" \
        -e "s|^systemctl start firebird3.0\$|FBSERVER_USER=firebird '$src/scripts/fbserver.sh' start '$srv' >/dev/null|" \
        -e "s|^systemctl restart firebird3.0\$|'$src/scripts/fbserver.sh' stop '$srv' \\&\\& FBSERVER_USER=firebird '$src/scripts/fbserver.sh' start '$srv' >/dev/null|" \
        -e "s|localhost:/var/lib/firebird/3.0/data/|127.0.0.1/$port:$srv/data/|g" \
        -e "s|/etc/firebird/3.0/SYSDBA.password|$work/SYSDBA.password|g" \
        -e "s|/etc/firebird/3.0/firebird.conf|$srv/firebird.conf|g" \
        -e "s|$fb_udr|$root$fb_udr|g" \
        -e "s|/usr/share/blobdepot|$root/usr/share/blobdepot|g" \
        -e "s|/var/lib/blobdepot|$root/var/lib/blobdepot|g" \
        -e "s|/srv/files|$work/srv-files|g" "$1"
  }
  unplace() { sed -e "s|$work/srv-files|/srv/files|g" -e "s|$root||g"; }
  docs_blocks "$src/README.md" "## Enabling it in Firebird" "### The legacy module" "$blocks/readme"
  docs_blocks "$src/SECURITY.md" "5. **Keep files under one folder" "6. **Give the server" "$blocks/security"
  local block out name expected db2=127.0.0.1/$port:$srv/data/archive.fdb
  local as_alice=(isql-fb -q -ch UTF8 -user alice -password change-me -role clerk)
  for block in "$blocks"/readme/*; do
    name="admin: README block $(basename "$block"): $(head -c 60 "$block" | head -1)"
    # A removal without the README's stop: the loaded module of a running
    # server finds its blobdepot.conf gone, and must open nothing (asked
    # before the README drops the routines).
    if grep -q '^input /usr/share/blobdepot/udr/drop.sql' "$block"; then
      . "$work/SYSDBA.password"
      mv "$installed_udr/blobdepot.conf" "$work/udr-blobdepot.conf.aside"
      sleep 1.2  # the module looks again at most once a second
      out=$(isql-fb -q -user "$ISC_USER" -password "$ISC_PASSWORD" 127.0.0.1/$port:$srv/data/files.fdb 2>&1 <<SQL
set heading off;
select iif(file_load('/etc/hostname') is null, 'refused', 'loaded') from rdb\$database;
select file_store(cast('x' as blob), '$work/purged-store.txt') from rdb\$database;
select reason from file_access;
SQL
      )
      check "admin: the file gone while the server runs (a removal without the stop): nothing opens" \
        "refused 1 blobdepot.conf is gone since it was read: nothing is allowed until it is back no" \
        "$(echo "$out" | trimmed | tr '\n' ' ' | sed 's/ $//') $([ -e "$work/purged-store.txt" ] && echo made || echo no)"
      mv "$work/udr-blobdepot.conf.aside" "$installed_udr/blobdepot.conf"
      sleep 1.2
    fi
    case $block in
      *.sh)
        out=$(cd "$work" && place "$block" | LC_ALL=C.UTF-8 bash -e 2>&1)
        next=$(ls "$blocks"/readme/* | awk -v b="$block" 'f {print; exit} $0 == b {f = 1}')
        if [ "${next##*.}" = text ]; then
          check "$name" "$(isql_normal <"$next")" "$(echo "$out" | unplace | isql_normal)"
        else
          check "$name" "" "$out"
        fi
        ;;
      *.text) ;;
    esac
    # Before the removal: SECURITY.md's wrapper in a database of its own, and
    # what the README's grants left in place.
    if grep -q 'select docs_store' "$block"; then
      . "$work/SYSDBA.password"
      out=$(isql-fb -q -ch UTF8 -user "$ISC_USER" -password "$ISC_PASSWORD" 2>&1 <<SQL
create database '$db2' default character set utf8;
input '$root/usr/share/blobdepot/udr/declare.sql';
$(place "$blocks/security/01.sql")
SQL
      )
      check "admin: SECURITY.md's wrapper and grants, as SYSDBA" "" "$out"
      # The same block in the README's database, where step 3 made the role
      # already; the README's removal drops the wrapper.
      out=$(isql-fb -q -ch UTF8 -user "$ISC_USER" -password "$ISC_PASSWORD" 127.0.0.1/$port:$srv/data/files.fdb 2>&1 <<SQL
$(place "$blocks/security/01.sql")
SQL
      )
      check "admin: SECURITY.md's wrapper and grants where README step 3 made the role" "" "$out"
      out=$(place "$blocks/security/02.sql" | LC_ALL=C.UTF-8 "${as_alice[@]}" "$db2" 2>&1)
      check "admin: SECURITY.md's calls as alice with the role clerk" \
        "$(trimmed <"$blocks/security/03.text" | tr -s ' =')" "$(echo "$out" | trimmed | tr -s ' =' | sed '/^=*$/d')"
      check "admin: the wrapper stored beneath the allowed folder, as firebird" \
        "firebird minutes" \
        "$(stat -c %U "$root/var/lib/blobdepot/archive/minutes.txt" 2>&1) $(cat "$root/var/lib/blobdepot/archive/minutes.txt" 2>&1)"
      out=$(echo "select 1 from rdb\$database;" |
        LC_ALL=C.UTF-8 isql-fb -q -user alice -password change-me 127.0.0.1/$port:$srv/data/files.fdb 2>&1; \
        echo "select docs_load('hello.txt') from rdb\$database;" |
        LC_ALL=C.UTF-8 isql-fb -q -user alice -password change-me 127.0.0.1/$port:$srv/data/files.fdb 2>&1)
      check "admin: alice without the role named at connect may not call the wrapper" \
        "$(printf '%s\n' CONSTANT 1 'Statement failed, SQLSTATE = 28000' 'no permission for EXECUTE access to FUNCTION DOCS_LOAD')" \
        "$(echo "$out" | trimmed | sed '/^=*$/d')"
      check "admin: stored files 0644 and folders 0755 under the umask 0022, owned by firebird" \
        "644 firebird 755 firebird" \
        "$(stat -c '%a %U' "$root/var/lib/blobdepot/docs/hello.txt" "$root/var/lib/blobdepot/docs" | tr '\n' ' ' | sed 's/ $//')"
      # The legacy module's setting, as the README allows it: the removal puts
      # Debian's back.
      mkdir -p "$blocks/legacy"
      docs_blocks "$src/README.md" "### The legacy module" "The [reference]" "$blocks/legacy"
      out=$(cd "$work" && place "$blocks/legacy/01.sh" | bash -e 2>&1)
      check "admin: README's legacy setting in the server's firebird.conf, the server restarted as firebird" \
        "$(printf '%s\n' 'UdfAccess = Restrict UDF' firebird)" \
        "$([ -z "$out" ] || echo "$out"; grep '^UdfAccess' "$srv/firebird.conf"
           stat -c %U "/proc/$("$src/scripts/fbserver.sh" env "$srv" | sed -n 's/.*FBSERVER_PID=//p')" 2>&1)"
      # Every example of docs/examples.md, twice, on this server run as
      # firebird, in the README's database (step 2 allowed /srv/files), the sh
      # blocks as root: results as the page shows them, nothing added by the
      # second run, folders that firebird may remove and rename in.
      local started=$SECONDS
      out=$(cd "$work" && ISC_USER=$ISC_USER ISC_PASSWORD=$ISC_PASSWORD \
        "$src/tests/sql/examples.sh" --server 127.0.0.1/$port:$srv/data/files.fdb "$work/srv-files" 2>&1)
      check "admin: docs/examples.md, every example twice, on the server as firebird" \
        "examples: passed, 0 failed" "$(echo "$out" | tail -1 | sed 's/[0-9]* passed/passed/')"
      echo "$out" | grep -v '^ok ' | sed 's/^/     /'
      echo "note: the examples twice on the server took $((SECONDS - started)) s"
      # Troubleshooting: a folder the server's account may not write.
      install -d -o root -g root -m 0755 "$root/var/lib/blobdepot/locked"
      out=$(isql-fb -q -ch UTF8 -user "$ISC_USER" -password "$ISC_PASSWORD" "$db2" 2>&1 <<SQL
set heading off;
input '$root/usr/share/blobdepot/helpers.sql';
select file_store(cast('x' as blob), '$root/var/lib/blobdepot/locked/x.txt') from rdb\$database;
select file_store_checked('x', '$root/var/lib/blobdepot/locked/new/x.txt') from rdb\$database;
SQL
      )
      check "admin: a folder firebird may not write: EACCES, also for a level it cannot make" \
        "$(printf '%s\n' 13 'EACCES (13, permission denied)')" \
        "$(echo "$out" | trimmed | grep -o '^13$\|EACCES (13, permission denied)')"
      # The removal of SECURITY.md's database, callers first.
      out=$(isql-fb -q -user "$ISC_USER" -password "$ISC_PASSWORD" "$db2" 2>&1 <<SQL
drop function archive_store;
input '$root/usr/share/blobdepot/uninstall-helpers.sql';
input '$root/usr/share/blobdepot/udr/drop.sql';
input '$root/usr/share/blobdepot/drop.sql';
SQL
      )
      check "admin: the drop scripts on a database with helpers, uninstalled first, both drops" "" "$out"
    fi
  done
  . "$work/SYSDBA.password"
  local left="select 'routine ' || trim(rdb\$function_name) from rdb\$functions where coalesce(rdb\$system_flag, 0) = 0
  union all select 'procedure ' || trim(rdb\$procedure_name) from rdb\$procedures where coalesce(rdb\$system_flag, 0) = 0
  union all select 'exception ' || trim(rdb\$exception_name) from rdb\$exceptions where coalesce(rdb\$system_flag, 0) = 0
  union all select 'grant to ' || trim(rdb\$user) || ' on ' || trim(rdb\$relation_name) from rdb\$user_privileges
    where rdb\$user_type in (5, 15) or rdb\$object_type in (5, 7, 15)
  union all select 'role ' || trim(rdb\$role_name) from rdb\$roles where coalesce(rdb\$system_flag, 0) = 0;"
  local sysdba=(isql-fb -q -user "$ISC_USER" -password "$ISC_PASSWORD")
  check "admin: SECURITY.md's database after its removal: the role, nothing of blobdepot" "role CLERK" \
    "$(echo "set heading off; $left" | "${sysdba[@]}" "$db2" 2>&1 | trimmed)"
  check "admin: the README's removal undid the install and the examples: alice, files.fdb, UdfAccess, the package, /srv/files" \
    "$(printf '%s\n' SYSDBA 'UdfAccess = None' 'no files.fdb' 'no package' 'no /srv/files')" \
    "$(echo "set heading off; select trim(sec\$user_name) from sec\$users;" | "${sysdba[@]}" "$db2" 2>&1 | trimmed
       grep '^UdfAccess' "$srv/firebird.conf"
       [ -e "$srv/data/files.fdb" ] && echo 'files.fdb left' || echo 'no files.fdb'
       dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${Status}\n' blobdepot 2>/dev/null |
         grep -q ' installed$' && echo 'package left' || echo 'no package'
       [ -e "$work/srv-files" ] && echo '/srv/files left' || echo 'no /srv/files')"
  # SECURITY.md's database of its own is the test's: it goes too.
  echo "drop database;" | "${sysdba[@]}" "$db2"
  # What the README says the removal leaves: the paths and packages its list
  # names; every file left where the path wrote must lie beneath a listed path.
  local kept paths packages f p listed
  kept=$(awk '/^ *What the removal leaves, on purpose:/ { on = 1; next }
              on && /^ *- / { items = 1 } on && items && /^ *$/ { exit } items' "$src/README.md" |
         grep -o '`[^`]*`' | tr -d '`')
  paths=$(grep '^/' <<<"$kept")
  packages=$(grep -v '[/ ]' <<<"$kept")
  check "admin: the README lists what the removal leaves: paths and packages" yes \
    "$([ -n "$paths" ] && [ -n "$packages" ] && echo yes || echo "found: $kept")"
  check "admin: what the removal leaves is what the README lists" "" \
    "$({ (cd "$root" && find . -type f ! -path './var/lib/dpkg/*' | sed 's|^\.||')
        [ ! -e "$work/srv-files" ] || find "$work/srv-files" | sed "s|^$work/srv-files|/srv/files|"
        find "$srv/data" -type f | sed "s|^$srv/data|/var/lib/firebird/3.0/data|"; } |
       while IFS= read -r f; do
         listed=no
         for p in $paths; do case $f in "${p%/}" | "${p%/}"/*) listed=yes ;; esac; done
         [ $listed = yes ] || echo "left, not listed: $f"
       done
       for p in $paths; do [ -e "$root$p" ] || echo "listed, not left: $p"; done
       for p in $packages; do
         dpkg-query -W -f '${Status}\n' "$p" 2>/dev/null | grep -q ' installed$' || echo "listed, not installed: $p"
       done)"
  check "admin: what the purge leaves on disk: the files' folder and its files" \
    "$(printf '%s\n' var/lib/blobdepot/archive/minutes.txt var/lib/blobdepot/docs/hello.txt)" \
    "$(cd "$root" && find . -type f ! -path './var/lib/dpkg/*' | sed 's|^\./||' | LC_ALL=C sort)"
  check "admin: the restarted server runs as firebird" firebird \
    "$(stat -c %U "/proc/$("$src/scripts/fbserver.sh" env "$srv" | sed -n 's/.*FBSERVER_PID=//p')")"
  "$src/scripts/fbserver.sh" stop "$srv"
}
if [ $udr = yes ] && [ "$(id -u)" = 0 ] && id firebird >/dev/null 2>&1; then
  admin_path
else
  echo "note: the administrator's path needs root, the UDR module and the firebird account"
fi

# --- 4. purged again -----------------------------------------------------------------
rm -f "$installed_udf/blobdepot.conf" "$installed_udr/blobdepot.conf"
if [ "$(id -u)" = 0 ]; then
  if dpkg-query --admindir="$root/var/lib/dpkg" -W blobdepot >/dev/null 2>&1; then
    must "dpkg -P in the fresh root" dpkg --root="$root" --log="$work/dpkg.log" --force-script-chrootless -P blobdepot
  fi
  check "dpkg -P: no file of the package is left" "" "$(find "$root/usr" -type f 2>/dev/null)"
fi

# --- 5. BLOBDEPOT_UDF_DIR and BLOBDEPOT_UDR_DIR ------------------------------------------
for dir in lib/firebird "$work/elsewhere"; do
  rm -rf "$work/prefix"
  must "configure with the module folders under $dir" "$cmake" -S "$src" -B "$pkgbuild" \
    -DBLOBDEPOT_UDF_DIR="$dir/udf" -DBLOBDEPOT_UDR_DIR="$dir/udr"
  must "cmake --install --prefix with the module folders under $dir" \
    "$cmake" --install "$pkgbuild" --prefix "$work/prefix"
  case $dir in
    /*) where=$dir ;;
    *) where=$work/prefix/$dir ;;
  esac
  expected="udf/blobdepot.so share/blobdepot/declare.sql"
  [ $udr = no ] || expected+=" udr/libblobdepot_udr.so share/blobdepot/udr/declare.sql"
  check "BLOBDEPOT_UDF_DIR=$dir/udf, BLOBDEPOT_UDR_DIR=$dir/udr: the modules there, the scripts under the prefix" \
    "$expected" \
    "$(found=
       for f in $expected; do
         case $f in share/*) path=$work/prefix/$f ;; *) path=$where/$f ;; esac
         [ -f "$path" ] && [ ! -L "$path" ] && found+=" $f"
       done
       echo "${found# }")"
done

check "nothing was written to the system's folders" "$before" "$(system_state)"

report install

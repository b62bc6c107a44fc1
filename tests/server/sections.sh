#!/bin/bash
# blobdepot.conf's Database sections and read-only folders on a private
# loopback server run as firebird (scripts/fbserver.sh, FBSERVER_USER), as
# Debian runs it. Three databases, each created by its own owner (alice,
# bob, carol) who declares the routines in it:
#   A: its section, FileAccess = Restrict a, FileReadAccess = Restrict shared
#   B: its section, FileAccess = Restrict b
#   C: named by no section: the top level, FileAccess = None,
#      FileReadAccess = Restrict shared
# Every routine of the UDR module is called from each database on A's folder,
# B's folder, the shared read-only folder, a relative path and a folder
# outside all of them (a table of cases below); A is also reached through an
# alias of the server's databases.conf and through a symbolic link to its
# file, and must get its section either way. After each case the whole tree
# must be what the case's success leaves, or unchanged where it is refused;
# the folders' contents are then laid anew where it changed (the roots stay
# the same folders). file_access gives each database's rows.
# Root only (setpriv, the firebird account); skipped (77) otherwise.
#
#   tests/server/sections.sh UDR_MODULE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lib.sh
. "$here/../../scripts/lib.sh"

module=${1:-}
[ -f "$module" ] || usage "UDR_MODULE"
if [ "$(id -u)" != 0 ] || ! id firebird >/dev/null 2>&1; then
  echo "skipped: needs root and the firebird account (the server runs as firebird)"
  exit 77
fi

scratch sections
# A root's name may pass through no link: the real name of the scratch folder.
work=$(cd "$work" && pwd -P)
server=$work/server
session_pid=
stop() {
  [ -z "$session_pid" ] || kill "$session_pid" 2>/dev/null
  "$top/scripts/fbserver.sh" stop "$server" >/dev/null 2>&1
  chmod -R u+rwx "$work" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 1' INT TERM HUP
# The server's account must reach its root, the module and the folders.
chmod 755 "$work"
umask 022

files=$work/files
seed=$work/seed
data=$server/data
# The roots, made once: a root is the folder its name opened, so the cases
# only empty and refill them.
mkdir -p "$work/udr" "$work/legacy" "$work/links" "$data" \
  "$files/a" "$files/b" "$files/shared" "$files/outside" || exit 1
cp "$module" "$work/udr/libblobdepot_udr.so" || exit 1
cat >"$work/udr/blobdepot.conf" <<EOF
# tests/server/sections.sh
FileAccess = None
FileReadAccess = Restrict $files/shared
Database = $data/a.fdb {
    FileAccess = Restrict $files/a
    FileReadAccess = Restrict $files/shared
}
Database = $data/b.fdb {
    FileAccess = Restrict $files/b
}
EOF
# What each case starts from.
mkdir -p "$seed/a/sub" "$seed/b/sub" "$seed/shared" "$seed/outside"
printf 'in a' >"$seed/a/a.txt"
printf 'ra' >"$seed/a/r.txt"
printf 'x' >"$seed/a/sub/ax.txt"
printf 'in b' >"$seed/b/b.txt"
printf 'rb-b' >"$seed/b/r.txt"
printf 'x' >"$seed/b/sub/bx.txt"
printf 'shared' >"$seed/shared/s.txt"
printf 'far' >"$seed/outside/o.txt"
chown -R firebird: "$seed" "$files"

# --- the server, its users and databases --------------------------------------
env_file=$work/server.env
FBSERVER_USER=firebird "$top/scripts/fbserver.sh" start "$server" "$work/legacy" "$work/udr" >"$env_file" || {
  echo "FAIL a private server as firebird" >&2
  tail -5 "$server/server.log" >&2 2>/dev/null
  exit 1
}
eval "$(cat "$env_file")"
check "the server runs as firebird" firebird "$(stat -c %U "/proc/$FBSERVER_PID")"

# isql as USER on DATABASE (a path or alias on the server), SQL on standard input.
sql() {  # user database
  local password=$ISC_PASSWORD
  [ "$1" = SYSDBA ] || password=$1-pw
  LC_ALL=C.UTF-8 timeout --signal=KILL 60 \
    isql-fb -q -ch UTF8 -user "$1" -password "$password" "$FBSERVER_HOST:$2" 2>&1
}

out=$(sql SYSDBA "$server/security3.fdb" <<'EOF'
create user alice password 'alice-pw';
create user bob password 'bob-pw';
create user carol password 'carol-pw';
grant create database to user alice;
grant create database to user bob;
grant create database to user carol;
commit;
EOF
)
check "alice, bob and carol made by SYSDBA" "" "$out"

declare -A owner=([a]=alice [b]=bob [c]=carol)
for d in a b c; do
  out=$(LC_ALL=C.UTF-8 timeout --signal=KILL 60 isql-fb -q -b -ch UTF8 2>&1 <<EOF
create database '$FBSERVER_HOST:$data/$d.fdb' user '${owner[$d]}' password '${owner[$d]}-pw'
  page_size 8192 default character set utf8;
input '$top/sql/udr/declare.sql';
EOF
  )
  check "database ${d^^} created and the routines declared by its owner, ${owner[$d]}" "" "$out"
done
check "each database's owner is its maker" "ALICE BOB CAROL" \
  "$(for d in a b c; do
       echo "set heading off; select trim(mon\$owner) from mon\$database;" | sql "${owner[$d]}" "$data/$d.fdb" | trimmed
     done | tr '\n' ' ' | sed 's/ $//')"

# Two more spellings of A's file: an alias of the server's databases.conf,
# and a symbolic link.
echo "alias_a = $data/a.fdb" >"$server/databases.conf"
chown firebird: "$server/databases.conf"
ln -s "$data/a.fdb" "$work/links/a.fdb"
declare -A connect=([a]=$data/a.fdb [b]=$data/b.fdb [c]=$data/c.fdb
                    [a-alias]=alias_a [a-link]=$work/links/a.fdb)
declare -A user=([a]=alice [b]=bob [c]=carol [a-alias]=alice [a-link]=alice)

# --- the file system ------------------------------------------------------------
# Forks are dear here (a few hundred cases, each looked at): the tree is read
# and compared by the shell itself.
shopt -s dotglob nullglob globstar

# The folders' contents back as the seed has them.
reset() {
  find "$files/a" "$files/b" "$files/shared" "$files/outside" -mindepth 1 -delete &&
    cp -a "$seed/." "$files/" || exit 1
}

# The tree under $files into the array named: "path/" for a folder, "path"
# holding the content of a file (no file here holds a line end), "path?"
# for anything else; "owned by root: path" for what the server's account
# did not make; case names found in the server's working folder (where a
# relative path would land if it were not placed).
tree() {  # array name
  local -n into=$1
  local p rel content
  into=()
  for p in "$files"/**; do
    rel=${p#"$files"/}
    [ -n "$rel" ] || continue
    [ ! -O "$p" ] || into["owned by root: $rel"]=
    if [ -L "$p" ]; then
      into["$rel?"]="a link"
    elif [ -d "$p" ]; then
      into["${rel%/}/"]=
    elif [ -f "$p" ]; then
      content=
      IFS= read -r -d '' content <"$p"
      into[$rel]=$content
    else
      into["$rel?"]=
    fi
  done
  for p in "$server"/*.txt "$server"/d "$server"/sub; do
    into["in the server's folder: ${p##*/}"]=
  done
}

# The seed's tree with a success's effects, into the array named; each one of
#   P=C  file P holds C      P+=C  C appended to file P
#   !P   P removed           P/    folder P made
#   S>D  S moved to D
after() {  # array name, effects...
  local -n state=$1
  shift
  local effect key
  state=()
  for key in "${!seed_tree[@]}"; do state[$key]=${seed_tree[$key]}; done
  for effect in "$@"; do
    case $effect in
      !*) unset "state[${effect#!}]" ;;
      */) state[$effect]= ;;
      *+=*) key=${effect%%+=*}; state[$key]+=${effect#*+=} ;;
      *=*) state[${effect%%=*}]=${effect#*=} ;;
      *\>*)
        key=${effect%%>*}
        state[${effect#*>}]=${state[$key]}
        unset "state[$key]"
        ;;
    esac
  done
}

# Whether two trees are the same.
same_tree() {  # array name, array name
  local -n x=$1 y=$2
  local key
  [ "${#x[@]}" -eq "${#y[@]}" ] || return 1
  for key in "${!x[@]}"; do
    [ -n "${y[$key]+set}" ] && [ "${y[$key]}" == "${x[$key]}" ] || return 1
  done
}

# A tree as sorted lines, to show a difference.
shown() {  # array name
  local -n t=$1
  local key
  for key in "${!t[@]}"; do
    case $key in
      */ | *': '*) echo "$key" ;;
      *) echo "$key=${t[$key]}" ;;
    esac
  done | LC_ALL=C sort
}

declare -A seed_tree=() expected_tree=() actual_tree=()
reset
tree seed_tree

# --- one session per database ---------------------------------------------------
# isql on a coprocess, line-buffered: each request is followed by a mark
# whose row ends its answer, so that the files can be looked at after each
# call. A session that stops answering is ended (by the pid it was started
# with); every later request then fails at once.
open_session() {  # database
  coproc ISQL {
    LC_ALL=C.UTF-8 exec stdbuf -oL -eL isql-fb -q -ch UTF8 -user "${user[$1]}" -password "${user[$1]}-pw" \
      "$FBSERVER_HOST:${connect[$1]}" 2>&1
  }
  session_pid=$ISQL_PID
  ask 'set heading off;'
}
close_session() {
  local fd=${ISQL[1]:-}
  [ -z "$fd" ] || exec {fd}>&-
  wait "$session_pid" 2>/dev/null
  session_pid=
}
# The answer's lines in $reply.
ask() {  # statements
  local line fd_in=${ISQL[0]:-} fd_out=${ISQL[1]:-}
  reply=
  if [ -z "$fd_in" ] || ! printf '%s\nselect '\''#END#'\'' from rdb$database;\n' "$1" >&"$fd_out"; then
    reply="the session is gone"
    return 1
  fi
  while IFS= read -r -t 60 line <&"$fd_in"; do
    [[ $line == *'#END#'* ]] && return 0
    reply+=$line$'\n'
  done
  reply+="no answer from the session"
  kill "$session_pid" 2>/dev/null
  return 1
}

# Text without the blanks around it.
trim() {  # variable name
  local -n v=$1
  v=${v#"${v%%[![:space:]]*}"}
  v=${v%"${v##*[![:space:]]}"}
}

# $reply's lines, blanks around them (read strips them) and empty ones left
# out, into $lines.
reply_lines() {
  local line
  lines=()
  while read -r line; do
    [ -z "$line" ] || lines+=("$line")
  done <<<"$reply"
}

# Words sorted, one line.
sorted() {  # words...
  local out=() w i
  for w in "$@"; do
    for ((i = ${#out[@]}; i > 0; i--)); do
      [[ ${out[i - 1]} > $w ]] || break
      out[i]=${out[i - 1]}
    done
    out[i]=$w
  done
  echo "${out[*]}"
}

# The call's answer in $answer, in a few words: a number; a loaded text or
# NULL; a listing's names as [names] (NULL where no listing); a row of
# file_info (none for no row); "refused" for the error of a path the file
# does not allow. Anything else is shown as it came.
outside_text="the path lies outside the folders that blobdepot.conf allows"
sq() { local v=${1//\'/\'\'}; q="'$v'"; }
call() {  # function path
  local fn=$1 p=$2 q s source target entry names=() fields
  sq "$p"
  case $fn in
    store) s="select file_store(cast('new' as blob), $q) from rdb\$database;" ;;
    append) s="select file_append(cast('+' as blob), $q) from rdb\$database;" ;;
    replace) s="select file_replace(cast('rep' as blob), $q) from rdb\$database;" ;;
    remove) s="select file_remove($q) from rdb\$database;" ;;
    move)
      sq "${p%% > *}" && source=$q
      sq "${p#* > }" && target=$q
      s="select file_move($source, $target, false) from rdb\$database;"
      ;;
    load) s="select coalesce(cast(file_load($q) as varchar(200)), 'NULL') from rdb\$database;" ;;
    part) s="select coalesce(cast(file_load_part($q, 1, 10) as varchar(200)), 'NULL') from rdb\$database;" ;;
    # Firebird 3's cast of a binary blob to text drops its line ends: made '/'
    # (never in a name) in the blob first.
    list) s="select coalesce(cast(replace(file_list($q), ascii_char(10), '/') as varchar(2000)), 'NULL') from rdb\$database;" ;;
    entries) s="select name from file_entries($q) order by name;" ;;
    info) s="select name || ' ' || kind || ' ' || coalesce(size, -1) from file_info($q);" ;;
    *) answer="no such function in the table: $fn"; return ;;
  esac
  ask "$s"
  reply_lines
  if [[ $reply == *"$outside_text"* ]]; then
    answer=refused
  elif [[ $reply == *'Statement failed'* || $reply == *SQLSTATE* || $reply == *'the session'* ]]; then
    answer=$(printf '%s\n' "${lines[@]}")
  else
    case $fn in
      list)
        if [ "${lines[*]}" = NULL ]; then
          answer=NULL
        else
          IFS=/ read -ra fields <<<"${lines[*]}"
          for entry in "${fields[@]}"; do
            IFS=$'\t' read -ra entry <<<"$entry"
            [ "${#entry[@]}" -lt 4 ] || names+=("${entry[3]}")
          done
          answer="[$(sorted "${names[@]}")]"
        fi
        ;;
      entries) answer="[${lines[*]}]" ;;
      info) answer=${lines[*]:-none} ;;
      *) answer=${lines[*]} ;;
    esac
  fi
}

# --- the cases ------------------------------------------------------------------
# @A@, @B@, @S@, @O@: A's folder, B's, the shared read-only one, one outside
# all; a path without them is relative (the names show absolute ones as
# /.../a/a.txt). Errors: 1 EPERM (outside what the
# database may use), 30 EROFS (a write beneath a read-only folder). A move
# places its source first: where the source is refused, its refusal is the
# answer. The effects (see after(), paths under the folders' parent, @OWN@
# the calling database's folder) are what a success leaves: a case whose
# answer is not 0 for a write must leave everything as it was.
#
# function | path (move: SOURCE > TARGET) | from A | from B | from C | a success leaves
cases=$(cat <<'EOF'
load    | @A@/a.txt                | in a        | NULL        | NULL        |
load    | @B@/b.txt                | NULL        | in b        | NULL        |
load    | @S@/s.txt                | shared      | NULL        | shared      |
load    | r.txt                    | ra          | rb-b        | NULL        |
load    | ../shared/s.txt          | NULL        | NULL        | NULL        |
load    | ../b/b.txt               | NULL        | NULL        | NULL        |
load    | @O@/o.txt                | NULL        | NULL        | NULL        |
part    | @A@/a.txt                | n a         | NULL        | NULL        |
part    | @B@/b.txt                | NULL        | n b         | NULL        |
part    | @S@/s.txt                | hared       | NULL        | hared       |
part    | r.txt                    | a           | b-b         | NULL        |
part    | @O@/o.txt                | NULL        | NULL        | NULL        |
list    | @A@                      | [a.txt r.txt sub] | []    | []          |
list    | @B@                      | []          | [b.txt r.txt sub] | []    |
list    | @S@                      | [s.txt]     | []          | [s.txt]     |
list    | sub                      | [ax.txt]    | [bx.txt]    | []          |
list    | @O@                      | []          | []          | []          |
entries | @A@                      | [a.txt r.txt sub] | refused | refused   |
entries | @B@                      | refused     | [b.txt r.txt sub] | refused |
entries | @S@                      | [s.txt]     | refused     | [s.txt]     |
entries | sub                      | [ax.txt]    | [bx.txt]    | refused     |
entries | @O@                      | refused     | refused     | refused     |
info    | @A@/a.txt                | a.txt f 4   | refused     | refused     |
info    | @B@/b.txt                | refused     | b.txt f 4   | refused     |
info    | @S@/s.txt                | s.txt f 6   | refused     | s.txt f 6   |
info    | r.txt                    | r.txt f 2   | r.txt f 4   | refused     |
info    | @O@/o.txt                | refused     | refused     | refused     |
store   | @A@/new.txt              | 0           | 1           | 1           | a/new.txt=new
store   | @B@/new.txt              | 1           | 0           | 1           | b/new.txt=new
store   | @S@/s.txt                | 30          | 1           | 30          |
store   | @S@/d/new.txt            | 30          | 1           | 30          |
store   | d/new.txt                | 0           | 0           | 1           | @OWN@/d/ @OWN@/d/new.txt=new
store   | @O@/d/new.txt            | 1           | 1           | 1           |
append  | @A@/a.txt                | 0           | 1           | 1           | a/a.txt+=+
append  | @B@/b.txt                | 1           | 0           | 1           | b/b.txt+=+
append  | @S@/s.txt                | 30          | 1           | 30          |
append  | @S@/d/new.txt            | 30          | 1           | 30          |
append  | r.txt                    | 0           | 0           | 1           | @OWN@/r.txt+=+
append  | @O@/o.txt                | 1           | 1           | 1           |
replace | @A@/a.txt                | 0           | 1           | 1           | a/a.txt=rep
replace | @B@/b.txt                | 1           | 0           | 1           | b/b.txt=rep
replace | @S@/s.txt                | 30          | 1           | 30          |
replace | r.txt                    | 0           | 0           | 1           | @OWN@/r.txt=rep
replace | @O@/o.txt                | 1           | 1           | 1           |
remove  | @A@/a.txt                | 0           | -1          | -1          | !a/a.txt
remove  | @B@/b.txt                | -1          | 0           | -1          | !b/b.txt
remove  | @S@/s.txt                | -1          | -1          | -1          |
remove  | r.txt                    | 0           | 0           | -1          | !@OWN@/r.txt
remove  | ../b/b.txt               | -1          | -1          | -1          |
remove  | @O@/o.txt                | -1          | -1          | -1          |
move    | @A@/a.txt > @A@/m.txt    | 0           | 1           | 1           | a/a.txt>a/m.txt
move    | @B@/b.txt > @B@/m.txt    | 1           | 0           | 1           | b/b.txt>b/m.txt
move    | @A@/a.txt > @B@/m.txt    | 1           | 1           | 1           |
move    | @B@/b.txt > @A@/m.txt    | 1           | 1           | 1           |
move    | @A@/a.txt > @S@/m.txt    | 30          | 1           | 1           |
move    | @S@/s.txt > @A@/m.txt    | 30          | 1           | 30          |
move    | @S@/s.txt > @S@/m.txt    | 30          | 1           | 30          |
move    | r.txt > d/m.txt          | 0           | 0           | 1           | @OWN@/d/ @OWN@/r.txt>@OWN@/d/m.txt
move    | @O@/o.txt > @A@/m.txt    | 1           | 1           | 1           |
move    | @A@/a.txt > @O@/m.txt    | 1           | 1           | 1           |
EOF
)

functions=() paths=() expected_a=() expected_b=() expected_c=() successes=()
while IFS='|' read -r fn p ea eb ec effects; do
  for v in fn p ea eb ec effects; do trim "$v"; done
  p=${p//@A@/$files/a}
  p=${p//@B@/$files/b}
  p=${p//@S@/$files/shared}
  p=${p//@O@/$files/outside}
  functions+=("$fn") paths+=("$p") successes+=("$effects")
  expected_a+=("$ea") expected_b+=("$eb") expected_c+=("$ec")
done <<<"$cases"

# --- file_access ----------------------------------------------------------------
# SETTING|FOLDER|STATE|REASON|ACCESS|SECTION, one line per row, in $rows.
access_rows() {
  ask "select setting || '|' || coalesce(folder, '<null>') || '|' || state || '|' || coalesce(reason, '<null>')
         || '|' || coalesce(access, '<null>') || '|' || coalesce(section, '<null>') from file_access;"
  rows=$(trimmed <<<"$reply")
}
rows_a="Restrict|$files/a|in force|<null>|read-write|$data/a.fdb
Restrict|$files/shared|in force|<null>|read-only|$data/a.fdb"
rows_b="Restrict|$files/b|in force|<null>|read-write|$data/b.fdb"
rows_c="None|<null>|in force|no Database section is this database's file|<null>|<null>
Restrict|$files/shared|in force|no Database section is this database's file|read-only|<null>"

writes=" store append replace remove move "
for db in a b c a-alias a-link; do
  open_session "$db" || { fail "a session on ${db^^} as ${user[$db]}" "$reply"; continue; }
  for i in "${!functions[@]}"; do
    fn=${functions[$i]} p=${paths[$i]}
    case $db in
      a*) expected=${expected_a[$i]} own=a ;;
      b) expected=${expected_b[$i]} own=b ;;
      c) expected=${expected_c[$i]} own=c ;;
    esac
    call "$fn" "$p"
    name="$fn(${p//"$files"//...}) from ${db^^}"
    check "$name: $expected" "$expected" "$answer"
    # What a success leaves; nothing else, and nothing at all otherwise.
    effect=()
    if [ "$answer" = 0 ] && [[ $writes == *" $fn "* ]]; then
      read -ra effect <<<"${successes[$i]//@OWN@/$own}"
    fi
    after expected_tree "${effect[@]}"
    tree actual_tree
    if same_tree expected_tree actual_tree; then
      pass "$name: the files after it"
    else
      check "$name: the files after it" "$(shown expected_tree)" "$(shown actual_tree)"
    fi
    same_tree seed_tree actual_tree || reset
  done
  access_rows
  case $db in
    a*) check "file_access from ${db^^}: A's section, named as written" "$rows_a" "$rows" ;;
    b) check "file_access from B: B's section, named as written" "$rows_b" "$rows" ;;
    c) check "file_access from C: the top level, no section, and why" "$rows_c" "$rows" ;;
  esac
  close_session
done

if "$top/scripts/fbserver.sh" status "$server"; then
  pass "the server still runs after the cases"
else
  fail "the server still runs after the cases" "$(tail -5 "$server/server.log" 2>/dev/null)"
fi
report server_sections

# shellcheck shell=bash
setup() {
  printf x >gone
  mkdir adir
  printf x >"$(printf 'caf\351')"
}
check() {
  echo "-- what is left"
  [ -e gone ] && echo "gone: still there" || echo "gone: removed"
  [ -d adir ] && echo "adir: the directory stays" || echo "adir: removed"
  [ -e "$(printf 'caf\351')" ] && echo "caf\\351: still there" || echo "caf\\351: removed"
}

# shellcheck shell=bash
setup() {
  mkdir -p "$ROOT/outside" "$OUTSIDE"
  printf OUT >"$OUTSIDE/file"
  printf IN >"$ROOT/outside/file"
  ln -s ../../confined-outside "$ROOT/outside/link_out"
  ln -s "$OUTSIDE" "$ROOT/outside/abs_out"
  ln -s ../../confined-outside/new "$ROOT/outside/dangling"
}
check() {
  echo "-- the listing of the folder with the links, sorted, times as T"
  awk -F'\t' '{ print $1, $2, ($3 == 0 ? 0 : "T"), $4 }' "$ROOT/outside.list" | LC_ALL=C sort
  echo "-- what is outside"
  (cd "$OUTSIDE" && find . \( -path ./rows -o -path ./checked \) -prune -o -print | LC_ALL=C sort)
  [ -L "$ROOT/outside/link_out" ] && echo "link_out: still a link" || echo "link_out: gone"
}

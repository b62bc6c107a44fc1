# shellcheck shell=bash
setup() {
  mkdir -p "$ROOT/checked" "$OUTSIDE/checked"
  printf OUT >"$OUTSIDE/checked/file"
}
check() {
  echo "-- what is outside"
  (cd "$OUTSIDE/checked" && find . | LC_ALL=C sort)
}

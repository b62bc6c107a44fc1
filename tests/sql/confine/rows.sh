# shellcheck shell=bash
# The procedures are the UDR module's.
setup() {
  [ "$MODE" = udr ] || { echo "the procedures are the UDR module's"; exit 77; }
  mkdir -p "$ROOT/rows" "$OUTSIDE/rows"
  printf OUT >"$OUTSIDE/rows/secret"
  printf 1234 >"$ROOT/rows/file"
  ln -s ../../confined-outside/rows "$ROOT/rows/link_out"
  ln -s "$OUTSIDE/rows/secret" "$ROOT/rows/abs_out"
  ln -s file "$ROOT/rows/link_in"
}

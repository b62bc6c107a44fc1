# shellcheck shell=bash
# The four are the UDR module's only.
setup() {
  [ "$MODE" = udr ] || exit 77
  mkdir -p "$ROOT/inside" "$OUTSIDE"
  printf OUT >"$OUTSIDE/file"
  ln -s ../../confined-outside "$ROOT/inside/link_out"
}
check() {
  # Nothing made or moved outside; the outside file as it was.
  for f in new.log doc.txt; do [ ! -e "$OUTSIDE/$f" ] || echo "made outside: $f"; done
  cat "$OUTSIDE/file"; echo
  (cd "$ROOT/inside" && find . -path ./link_out -prune -o -print | sort)
}

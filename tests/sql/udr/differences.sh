# shellcheck shell=bash
# Files named as the engine spells a number, a date and a boolean as text.
setup() {
  printf 'number' >123
  printf 'date' >2024-01-02
  printf 'boolean' >TRUE
}
check() {
  local f
  for f in from_text.txt from_number.txt; do
    printf '%s: %s\n' "$f" "$(cat "$f" 2>/dev/null || echo '<none>')"
  done
}

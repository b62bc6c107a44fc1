# shellcheck shell=bash
setup() {
  local dir=rows
  mkdir -p "$dir/sub" empty
  printf '0123456789' >"$dir/a.txt"
  : >"$dir/.profile"
  printf 'later' >"$dir/y2040"
  printf 'earlier' >"$dir/y1960"
  printf 'x' >"$dir/$(printf 'tab\there')"
  printf 'xy' >"$dir/$(printf 'line\nfeed')"
  printf 'xyz' >"$dir/$(printf 'caf\351')"
  truncate -s 5G "$dir/sparse"  # 5 GiB, sparse: no 32-bit size holds it
  ln -s sub "$dir/link-to-dir"
  ln -s a.txt "$dir/link-to-file"
  ln -s nowhere "$dir/dangling"
  mkfifo "$dir/fifo"
  touch -d @1234567890 "$dir/a.txt" "$dir/.profile" "$dir/sparse" "$dir/fifo" \
    "$dir/$(printf 'tab\there')" "$dir/$(printf 'line\nfeed')" "$dir/$(printf 'caf\351')"
  touch -d '2040-01-01 00:00:00.25 UTC' "$dir/y2040"
  touch -d '1960-01-01 00:00:00 UTC' "$dir/y1960"
  touch -d @1500000000 "$dir/sub"
  # A folder's size depends on the file system: the case compares with it.
  stat -L -c %s "$dir/sub" >dirsize
  # 100,000 entries, read one row at a time.
  mkdir many
  (cd many && seq -f 'entry-%06g' 1 100000 | xargs touch)
}

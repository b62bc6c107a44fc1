# shellcheck shell=bash
# The database's own file, by its size before and after the case; sparse
# files of 4 GiB and 5 GiB, which use no disk.
db=../case.fdb
setup() {
  printf %s "$(stat -c %s "$db")" >db_before
  truncate -s 4G big4
  truncate -s 5G big5
}
# The database grew by no more than the blob it took: the size it had,
# and the engine's own pages around it, which it adds to the file in steps
# (1 MiB more at most; a load without end grew it by gigabytes).
check() {
  local before after
  before=$(cat db_before)
  after=$(stat -c %s "$db")
  if [ $((after - before)) -le $((before + 1048576)) ]; then
    echo "the database grew by no more than the blob it took"
  else
    echo "the database grew from $before to $after bytes"
  fi
  rm -f big4 big5
}

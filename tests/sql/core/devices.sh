# shellcheck shell=bash
setup() {
  mkfifo no-writer no-reader with-reader
  # A reader waiting on the FIFO: the module's open and close, if they
  # reach it, end it; otherwise check() does.
  cat with-reader </dev/null >read.out 2>&1 &
  echo $! >reader.pid
  sleep 0.2
}
check() {
  echo "-- the FIFOs"
  [ -p no-reader ] && echo "no-reader: still a FIFO" || echo "no-reader: replaced"
  if [ -d "/proc/$(cat reader.pid)" ]; then
    timeout 10 sh -c ': >with-reader'
  fi
  sleep 0.1
  echo "with-reader: the reader got $(wc -c <read.out) bytes"
}

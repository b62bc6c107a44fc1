# shellcheck shell=bash
# A path where a store is refused with EACCES, reached as @FILES@/denied:
# permission checks do not apply to root, but a read-only sysfs file
# refuses even root, where it exists.
setup() {
  if [ "$(id -u)" != 0 ]; then
    mkdir locked
    chmod 0555 locked
    ln -s locked/x.bin denied
  elif ! (: >/sys/kernel/notes) 2>/dev/null && [ -f /sys/kernel/notes ]; then
    ln -s /sys/kernel/notes denied
  else
    echo "no file refuses this user here"
    exit 77
  fi
}

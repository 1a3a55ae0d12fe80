#!/bin/sh
# Makes the guest keep COM links as a technician's machine does, ovrin-comports (PROGRAM) giving
# the numbers either way:
#   com-links.sh udevd PROGRAM RULE   the real systemd-udevd with our udev rule (RULE, the
#                                     template, filled in with PROGRAM)
#   com-links.sh mdev PROGRAM         busybox mdev running `PROGRAM hotplug --link`
# udevd, if running, is stopped first. The COM table under /var/lib is kept from one to the other.
set -eu
how=$1
program=$2

# The host's tree is read-only here: the table and the local rules get a tmpfs each.
. "$(dirname "$0")/keep-folders.sh"
mountpoint -q /var/lib || keeping_rig_folders "" /run/hil-kept mount -t tmpfs tmpfs /var/lib
# systemd's tools do nothing in a chroot unless told it is meant.
export SYSTEMD_IGNORE_CHROOT=1
if pidof systemd-udevd >/dev/null; then
  udevadm control --exit
fi

case $how in
udevd)
  mountpoint -q /etc/udev/rules.d || mount -t tmpfs tmpfs /etc/udev/rules.d
  sed "s|@OVRIN_COMPORTS_PATH@|$program|" "$3" >/etc/udev/rules.d/60-ovrin-comports.rules
  /lib/systemd/systemd-udevd --daemon
  ;;
mdev)
  # mdev runs in the guest's own root (the initramfs: busybox, writable /etc), where this tree
  # is /host; it has made the links of the adapters plugged in now when it returns.
  mkdir -p /proc/1/root/etc
  echo "ttyUSB[0-9]* 0:20 660 *chroot /host $program hotplug --link" >/proc/1/root/etc/mdev.conf
  chroot /proc/1/root /bin/mdev -d </dev/null >/dev/null 2>&1
  ;;
*)
  echo "com-links.sh: udevd or mdev, not $how" >&2
  exit 2
  ;;
esac

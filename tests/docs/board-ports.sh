#!/bin/sh
# Fails when a command shown in the given READMEs or manual pages names COM1, COM2 or /dev/ttyS<n>:
# where no /dev/com1 exists COM1 is /dev/ttyS0, often the machine's own console, and a reader who
# copies the example sends firmware there. Examples name the COM numbers that ovrin-comports gives
# (COM3 and up) or /dev/serial/by-id names.
pattern='^[[:space:]]*([$#] )?ovrin-[a-z]+ .*(\<[Cc][Oo][Mm]0?[12]\>|/dev/ttyS[0-9])'
if grep -nE "$pattern" "$@"; then
  echo "board-ports: the commands above name a port of the machine's own (COM1, COM2, /dev/ttyS<n>)" >&2
  exit 1
fi

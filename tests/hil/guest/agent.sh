#!/bin/sh
# The rig's agent in the guest, on the serial console: runs each line the rig sends as a command
# and ends its output with a marker holding the status. An empty line or end of input ends it.
stty -echo -onlcr
echo "@@hil-agent"
while IFS= read -r line && [ -n "$line" ]; do
  eval "$line"
  echo "@@hil-rc=$?"
done

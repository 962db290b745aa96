#!/usr/bin/env bash
# Two hosts joined by a veth pair; host A broadcasts to 255.255.255.255, host B
# must receive it from A's address.
# Usage: broadcast.sh native <udp_probe> | broadcast.sh wine <udp_probe.exe> <wine-dir>
# In wine mode both ends are the Windows program, each under a wineserver of its own host.
set -euo pipefail
. "$(dirname "$0")/../harness/netns-lib.sh"
mode=$1; probe=$2

qv_host A
qv_host B
qv_link A 10.200.0.1/24 B 10.200.0.2/24

if [ "$mode" = wine ]; then
  qv_wine_start A "$3"
  qv_wine_start B "$3"
  qv_wine_exec B "$probe" recv 8889 10.200.0.1 20000 &
else
  qv_exec B "$probe" recv 8889 10.200.0.1 15000 &
fi
recv_pid=$!
# The receiver may still be starting (a Wine program on a loaded machine takes
# seconds): each send lasts 2 s, and sends follow until the receiver has one
# or its own deadline has passed.
while kill -0 "$recv_pid" 2>/dev/null; do
  if [ "$mode" = wine ]; then
    qv_wine_exec A "$probe" send 10.200.0.1 255.255.255.255 8889
  else
    qv_exec A "$probe" send 10.200.0.1 255.255.255.255 8889
  fi
done
wait "$recv_pid"
echo "broadcast ($mode sender) crossed from host A to host B"

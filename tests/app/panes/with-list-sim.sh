#!/usr/bin/env bash
# Runs the device list's test program beside three simulated base units on
# loopback addresses of their own: 127.44.42.1 without password, 127.44.42.2
# with password 4321 on its TCP password port and on UDP, 127.44.42.3 with
# password 9876 on UDP only (no link, so its TCP password port is closed).
# The program finds the simulator's event log through QV_LIST_SIM_LOG.
# Usage: with-list-sim.sh BASESIM OUTDIR -- PROGRAM [ARGS...]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../harness/basesim-lib.sh"
basesim=$1 out=$2
shift 2
[ "${1:-}" = -- ] && shift
rm -rf "$out"
mkdir -p "$out"
log=$out/basesim.log
"$basesim" --discovery no \
  --bind 127.44.42.1 --room "Room A" --password "" --link no \
  --bind 127.44.42.2 --room "Room B" --password 4321 --password-mode accept --link yes --tcp-password-mode accept \
  --bind 127.44.42.3 --room "Room C" --password 9876 --password-mode accept --link no \
  >"$log" 2>&1 &
sim=$!
cleanup() {
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
}
trap cleanup EXIT
basesim_wait_ready "$log" 1 "$sim"
export QV_LIST_SIM_LOG=$log
rc=0
"$@" || rc=$?
[ $rc -eq 0 ] || tail -30 "$log" >&2
exit $rc

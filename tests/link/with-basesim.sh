#!/usr/bin/env bash
# Runs a test program against a simulated base unit's link side on a loopback
# address: starts the simulator, waits until it is ready, runs the program with
# QV_SIM_ADDR / QV_SIM_CONTROL / QV_SIM_OUTPUT set, and stops the simulator.
# The simulator's output goes to a temporary folder, or to QV_SIM_KEEP_OUTPUT,
# emptied first and kept afterwards.
# Usage: with-basesim.sh BASESIM ADDR CONTROLPORT -- PROGRAM [ARGS...]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../harness/basesim-lib.sh"
basesim=$1 addr=$2 control=$3
shift 3
[ "${1:-}" = -- ] && shift
case $addr in 127.*) ;; *) echo "loopback addresses only" >&2; exit 2 ;; esac
if [ -n "${QV_SIM_KEEP_OUTPUT:-}" ]; then
  out=$QV_SIM_KEEP_OUTPUT
  rm -rf "$out"
  mkdir -p "$out"
  remove_out=false
else
  out=$(mktemp -d)
  remove_out=true
fi
log=$out/basesim.log
"$basesim" --bind "$addr" --discovery no --control "$control" --output "$out" >"$log" 2>&1 &
sim=$!
cleanup() {
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  if $remove_out; then rm -rf "$out"; fi
}
trap cleanup EXIT
basesim_wait_ready "$log" 1 "$sim"
export QV_SIM_ADDR=$addr QV_SIM_CONTROL=$control QV_SIM_OUTPUT=$out
rc=0
"$@" || rc=$?
[ $rc -eq 0 ] || tail -50 "$log" >&2
exit $rc

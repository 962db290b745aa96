#!/usr/bin/env bash
# Simulated base units that fail to answer, for the main window's
# responsiveness test, on loopback addresses of their own:
#   127.44.47.1  a normal unit, steered through its control port (it can turn deaf or silent)
#   127.44.47.3  a unit whose command link accepts and never answers from the start
#   127.44.47.2  a web side that takes every request and never answers
# Exports QV_SIM_ADDR, QV_SIM_CONTROL, QV_SILENT_UNIT and QV_STALL_UNIT
# (address:port), runs the program and stops the simulator afterwards.
# Usage: main_responsive_sim.sh BASESIM CONTROLPORT HTTPPORT -- PROGRAM [ARGS...]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../harness/basesim-lib.sh"
basesim=$1 control=$2 http=$3
shift 3
[ "${1:-}" = -- ] && shift
out=$(mktemp -d)
mkdir -p "$out/www"
log=$out/basesim.log
"$basesim" --discovery no \
  --bind 127.44.47.1 --control "$control" --output "$out" \
  --bind 127.44.47.3 --fault silent \
  --bind 127.44.47.2 --fault none --http "$http" --http-root "$out/www" --http-fault stall >"$log" 2>&1 &
sim=$!
cleanup() {
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  rm -rf "$out"
}
trap cleanup EXIT
basesim_wait_ready "$log" 3 "$sim"
# The internet layer takes proxy settings from the environment under Wine,
# even for loopback addresses.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
export QV_SIM_ADDR=127.44.47.1 QV_SIM_CONTROL=$control QV_SILENT_UNIT=127.44.47.3 QV_STALL_UNIT=127.44.47.2:$http
rc=0
"$@" || rc=$?
[ $rc -eq 0 ] || tail -50 "$log" >&2
exit $rc

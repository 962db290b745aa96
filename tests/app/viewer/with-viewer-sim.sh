#!/usr/bin/env bash
# Runs a test program against simulated base units' web sides on loopback
# addresses 127.44.9.1-8 and .30, port PORT, one archive fault each; exports
# QV_VIEWER_SIM_NET and QV_VIEWER_SIM_PORT and stops the simulator afterwards.
# Usage: with-viewer-sim.sh BASESIM ROOT BROKEN_ROOT PORT -- PROGRAM [ARGS...]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../harness/basesim-lib.sh"
basesim=$1 root=$2 broken=$3 port=$4
shift 4
[ "${1:-}" = -- ] && shift
net=127.44.9
out=$(mktemp -d)
log=$out/basesim.log
"$basesim" --discovery no --http "$port" --http-root "$root" \
  --bind $net.1 --http-fault none \
  --bind $net.2 --http-fault no-length \
  --bind $net.3 --http-fault zero-length \
  --bind $net.4 --http-fault page-404 \
  --bind $net.5 --http-fault short-body \
  --bind $net.6 --http-fault slow-body \
  --bind $net.7 --http-fault none --key-reply no-marker \
  --bind $net.8 --key-reply token --http-root "$broken" \
  --bind $net.30 --http-root "$root" >"$log" 2>&1 &
sim=$!
cleanup() {
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  rm -rf "$out"
}
trap cleanup EXIT
basesim_wait_ready "$log" 9 "$sim"
# The internet layer takes proxy settings from the environment under Wine,
# even for loopback addresses.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
export QV_VIEWER_SIM_NET=$net QV_VIEWER_SIM_PORT=$port
rc=0
"$@" || rc=$?
[ $rc -eq 0 ] || tail -40 "$log" >&2
exit $rc

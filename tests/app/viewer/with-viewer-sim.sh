#!/usr/bin/env bash
# Runs a test program against simulated base units' web sides on loopback
# addresses 127.44.9.x, port PORT, each serving one bundle or one archive
# fault; exports QV_VIEWER_SIM_NET and QV_VIEWER_SIM_PORT and stops the
# simulator afterwards. SIMS holds the served roots: ours/ (the bundle signed
# by our test publisher), other/ (signed by someone else), unsigned/, broken/
# (not an archive).
#   .1 ours  .2 no length  .3 zero length  .4 error page  .5 short body
#   .6 slow body  .7 key reply without its marker  .8 broken archive
#   .11 unsigned  .12 signed by someone else  .13 announces more than a
#   bundle can be  .30 ours
# (.9 is left unbound: nobody listens there.)
# Usage: with-viewer-sim.sh BASESIM SIMS PORT -- PROGRAM [ARGS...]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../harness/basesim-lib.sh"
basesim=$1 sims=$2 port=$3
shift 3
[ "${1:-}" = -- ] && shift
net=127.44.9
# Each --bind starts a unit from the options so far; later options change it
# and the units after it.
units=(
  --bind $net.1 --http-root "$sims/ours" --http-fault none
  --bind $net.2 --http-fault no-length
  --bind $net.3 --http-fault zero-length
  --bind $net.4 --http-fault page-404
  --bind $net.5 --http-fault short-body
  --bind $net.6 --http-fault slow-body
  --bind $net.7 --http-fault none --key-reply no-marker
  --bind $net.8 --key-reply token --http-root "$sims/broken"
  --bind $net.11 --http-root "$sims/unsigned"
  --bind $net.12 --http-root "$sims/other"
  --bind $net.13 --http-root "$sims/ours" --http-fault huge-length
  --bind $net.30 --http-fault none
)
count=$(printf '%s\n' "${units[@]}" | grep -c '^--bind$')
out=$(mktemp -d)
log=$out/basesim.log
"$basesim" --discovery no --http "$port" "${units[@]}" >"$log" 2>&1 &
sim=$!
cleanup() {
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  rm -rf "$out"
}
trap cleanup EXIT
basesim_wait_ready "$log" "$count" "$sim"
# The internet layer takes proxy settings from the environment under Wine,
# even for loopback addresses.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
export QV_VIEWER_SIM_NET=$net QV_VIEWER_SIM_PORT=$port
rc=0
"$@" || rc=$?
[ $rc -eq 0 ] || tail -40 "$log" >&2
exit $rc

#!/usr/bin/env bash
# The device list against three simulated base units, found the way a meeting
# room finds them: the release program under Wine in one network namespace,
# the units (one with a password, one whose link never answers) in another,
# on a private Xvfb display.
# Usage (as root): main_list_netns.sh BASESIM WINE_TEMPLATE_DIR MAIN_EXE PROGRAM [ARGS...]
set -euo pipefail
basesim=$1 wine_template=$2 main_exe=$3
shift 3
[ "$(id -u)" = 0 ] || { echo "SKIP: network namespaces need root" >&2; exit 77; }
. "$(dirname "$0")/../harness/netns-lib.sh"
. "$(dirname "$0")/../harness/basesim-lib.sh"
out=$QV_TMP/out
mkdir -p "$out"
xvfb= sim=
finish() {
  set +e
  for p in $(ip netns pids "$(qv_ns room)" 2>/dev/null); do kill "$p" 2>/dev/null; done
  [ -z "$sim" ] || wait "$sim" 2>/dev/null
  [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }
  qv_cleanup
}
trap finish EXIT
qv_start_xvfb 200 249 1280x1024x24

qv_host pc; qv_host room
qv_link pc 10.211.0.1/24 room 10.211.0.2/24
ip -n "$(qv_ns room)" addr add 10.211.0.3/24 dev "qv${QV_ID}1b"
ip -n "$(qv_ns room)" addr add 10.211.0.4/24 dev "qv${QV_ID}1b"
qv_exec pc ip route add 224.0.0.0/4 dev "qv${QV_ID}1a"   # a PC's multicast route
qv_exec room "$basesim" --control 20100 \
  --bind 10.211.0.2 --room "Open Room" \
  --bind 10.211.0.3 --room "Locked Room" --password 4711 --password-checks both \
  --bind 10.211.0.4 --room "Silent Room" --password-checks none --link no >"$out/basesim.log" 2>&1 &
sim=$!
basesim_wait_ready "$out/basesim.log" 3 "$sim"
qv_wine_start pc "$wine_template"
rc=0
QV_OPEN_UNIT=10.211.0.2 QV_LOCKED_UNIT=10.211.0.3 QV_SILENT_UNIT=10.211.0.4 QV_LOCKED_PASSWORD=4711 QV_CONTROL=20100 QV_MAIN_EXE=Z:$main_exe \
  qv_wine_exec pc "$@" </dev/null >"$out/program.raw" 2>"$out/wine.log" || rc=$?
tr -d '\r' <"$out/program.raw"
[ $rc -eq 0 ] || { echo "--- simulator"; cat "$out/basesim.log"; echo "--- wine"; tail -n 40 "$out/wine.log"; } >&2
exit $rc

#!/usr/bin/env bash
# The dongle's automatic connection through a Wi-Fi join: the main program's
# test build under Wine in one network namespace, with its Wi-Fi manager in a
# simulated world; the base unit simulator in another namespace, out of reach
# until the simulated Wi-Fi service joins the dongle record's network. The
# coupling: for each completed join the program writes join-N (the network's
# name) into a shared folder; this script brings the PC's link to the unit up
# for the record's network and down for any other, then answers with done-N.
# Usage (as root): main_wifi_netns.sh BASESIM WINE_TEMPLATE_DIR PROGRAM [ARGS...]
set -euo pipefail
basesim=$1 wine_template=$2
shift 2
[ "$(id -u)" = 0 ] || { echo "SKIP: network namespaces need root" >&2; exit 77; }
. "$(dirname "$0")/../harness/netns-lib.sh"
. "$(dirname "$0")/../harness/basesim-lib.sh"
out=$QV_TMP/out world=$QV_TMP/world
mkdir -p "$out" "$world"
xvfb= sim= coupler=
finish() {
  set +e
  [ -z "$coupler" ] || { kill "$coupler" 2>/dev/null; wait "$coupler" 2>/dev/null; }
  for p in $(ip netns pids "$(qv_ns room)" 2>/dev/null); do kill "$p" 2>/dev/null; done
  [ -z "$sim" ] || wait "$sim" 2>/dev/null
  [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }
  qv_cleanup
}
trap finish EXIT
qv_start_xvfb 200 249 1280x1024x24

export QV_TEST_WORLD_UNIT="Wifi Room" QV_TEST_WORLD_ADMIN=4711
# A name beyond ASCII and a key with XML's special characters, end to end.
export QV_TEST_WORLD_SSID="Raum-Café 5" QV_TEST_WORLD_KEY='room <key> & "more"'
qv_host pc; qv_host room
qv_link pc 10.212.0.1/24 room 10.212.0.2/24
pc_if="qv${QV_ID}1a"
# Out of reach: the PC is on another network.
ip -n "$(qv_ns pc)" link set "$pc_if" down
qv_exec room "$basesim" --control 20110 --bind 10.212.0.2 --room "$QV_TEST_WORLD_UNIT" \
  --password 2580 --admin-password 4711 --password-checks both >"$out/basesim.log" 2>&1 &
sim=$!
basesim_wait_ready "$out/basesim.log" 1 "$sim"

couple() {
  local n=1 name
  while :; do
    if [ ! -e "$world/join-$n" ]; then sleep 0.02; continue; fi
    name=$(cat "$world/join-$n")
    if [ "$name" = "$QV_TEST_WORLD_SSID" ]; then
      ip -n "$(qv_ns pc)" link set "$pc_if" up
      for _ in $(seq 1 100); do
        ip -n "$(qv_ns pc)" link show dev "$pc_if" | grep -q 'state UP' && break; sleep 0.02
      done
      ip -n "$(qv_ns pc)" route replace 224.0.0.0/4 dev "$pc_if"   # a PC's multicast route
    else
      ip -n "$(qv_ns pc)" link set "$pc_if" down
    fi
    echo "join $n: $name" >>"$out/coupler.log"
    : >"$world/done-$n"
    n=$((n + 1))
  done
}
couple & coupler=$!

qv_wine_start pc "$wine_template"
rc=0
QV_TEST_WIFI_WORLD="Z:${world//\//\\}" QV_UNIT=10.212.0.2 QV_CONTROL=20110 \
  qv_wine_exec pc "$@" </dev/null >"$out/program.raw" 2>"$out/wine.log" || rc=$?
tr -d '\r' <"$out/program.raw"
# The unit is out of reach until the record's network is joined, after the
# dongle's volume was found: every search request it saw named the PC a
# transmitter (client kind 8).
searches=$(grep -c '^search unit=' "$out/basesim.log" || true)
others=$(grep '^search unit=' "$out/basesim.log" | grep -vc ' client-kind=8 ' || true)
if [ "$searches" -eq 0 ] || [ "$others" -ne 0 ]; then
  echo "search requests at the unit: $searches, not from a transmitter: $others" >&2
  rc=1
fi
[ $rc -eq 0 ] && [ -z "${QV_SHOW_SIM:-}" ] || { echo "--- coupler"; cat "$out/coupler.log" 2>/dev/null; echo "--- simulator"; cat "$out/basesim.log"; echo "--- wine"; tail -n 40 "$out/wine.log"; } >&2
exit $rc

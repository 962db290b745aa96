#!/usr/bin/env bash
# Discovery and the UDP password check between the PC side and the base-unit
# simulator, each on hosts of their own inside network namespaces.
#   A: PC host "pca" and simulator host "sima" on one link; the simulator plays
#      four base units on four addresses (password modes accept, refuse,
#      malformed, silent).
#   B: PC host "pcb" with two adapters, one link each to simulator host "simb",
#      which plays one base unit per link; the request must leave on each
#      adapter, twice by broadcast and twice by multicast.
# Usage: discovery.sh native <discovery_probe> <basesim>
#        discovery.sh wine <discovery_probe.exe> <basesim> <wine-dir>
set -euo pipefail
. "$(dirname "$0")/../harness/netns-lib.sh"
. "$(dirname "$0")/../harness/basesim-lib.sh"
mode=$1; probe=$2; sim=$3; wine_dir=${4:-}
failures=0

check() {  # check <description> <command...>
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}
has() { grep -qF -- "$2" "$1"; }
has_line() { grep -qxF -- "$2" "$1"; }
count_is() { [ "$(grep -cF -- "$2" "$1" || true)" = "$3" ]; }
count_re_is() { [ "$(grep -cE -- "$2" "$1" || true)" = "$3" ]; }
# The simulator logs in a process of its own: what it must log gets a
# deadline (generous, for a loaded machine), not the moment of the check.
eventually() {
  local end=$((SECONDS + 20))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

pc() {  # pc <host> <args...>: the PC side, native or under Wine
  local h=$1; shift
  if [ "$mode" = wine ]; then qv_wine_exec "$h" "$probe" "$@"; else qv_exec "$h" "$probe" "$@"; fi
}

start_sim() {  # start_sim <host> <log> <args...>; waits for every unit's "ready"
  local h=$1 log=$2; shift 2
  local units=0 a
  for a in "$@"; do [ "$a" = --bind ] && units=$((units + 1)); done
  qv_exec "$h" "$sim" "$@" >"$log" 2>&1 &
  basesim_wait_ready "$log" "$units" $!
}

qv_host pca; qv_host sima
qv_link pca 10.201.0.1/24 sima 10.201.0.2/24
sima_link="qv${QV_ID}${QV_LINKS}b"
for a in 3 4 5; do qv_exec sima ip addr add "10.201.0.$a/24" dev "$sima_link"; done

qv_host pcb; qv_host simb
qv_link pcb 10.202.1.1/24 simb 10.202.1.2/24
pcb_first="qv${QV_ID}${QV_LINKS}a"
qv_link pcb 10.202.2.1/24 simb 10.202.2.2/24
# A PC has a multicast route; without one the group membership on the default
# interface fails. It is the only route besides the links' own.
qv_exec pca ip route add 224.0.0.0/4 dev "qv${QV_ID}1a"
qv_exec pcb ip route add 224.0.0.0/4 dev "$pcb_first"

if [ "$mode" = wine ]; then
  qv_wine_start pca "$wine_dir"
  qv_wine_start pcb "$wine_dir"
fi

logA=$QV_TMP/sima.log; logB=$QV_TMP/simb.log
# Options after a --bind configure that unit; each unit starts from the one before.
start_sim sima "$logA" --room "Room A" --text2 v2 --password 246810 --admin-password adm9 --capabilities 0x5 \
  --answer 516 --bind 10.201.0.2 --id QV-UNIT-1 \
  --bind 10.201.0.3 --password-mode refuse --id QV-UNIT-3 \
  --bind 10.201.0.4 --password-mode malformed --id QV-UNIT-4 \
  --bind 10.201.0.5 --password-mode silent --answer 514
start_sim simb "$logB" --bind 10.202.1.2 --room Left --bind 10.202.2.2 --room Right --answer 516 --id R-2

echo "== A: one link, four base units"
out=$QV_TMP/a-search.out
pc pca search 20000 4 | tr -d '\r' | tee "$out"
check "four records, four callbacks" has "$out" "callbacks=4 records=4"
check "one multicast and one broadcast socket" has "$out" "sockets multicast=1 broadcast=1"
check "516 record" has "$out" "found ip=10.201.0.2 room=Room A text2=v2 password=1 caps=0x00000005 id=QV-UNIT-1"
check "514 record has no identity" has_line "$out" "found ip=10.201.0.5 room=Room A text2=v2 password=1 caps=0x00000005 id="
pc pca --dongle search 300 >/dev/null
# A socket's datagrams are logged in the order they came: once the dongle
# search's request is in the log, every request of the first search is, and a
# count of them is final.
for via in broadcast multicast; do
  check "client kind 8 with the dongle ($via)" eventually has "$logA" "unit=10.201.0.2 via=$via from=10.201.0.1 client-kind=8"
  check "two $via requests" count_is "$logA" "unit=10.201.0.2 via=$via from=10.201.0.1 client-kind=20" 2
done

out=$QV_TMP/a-held.out
check "a stop joining a busy receiver holds no lock" pc pca stop-while-held >"$out"
cat "$out"

verdict() {  # verdict <expected> <probe password args...>
  local want=$1; shift
  local got; got=$(pc pca password "$@" | tr -d '\r')
  check "password $1 -> $want" [ "$got" = "verdict=$want" ]
}
verdict accepted 10.201.0.2 20000 246810
verdict refused 10.201.0.2 20000 135790
verdict accepted 10.201.0.2 20000 unused adm9 SN-1
check "admin form: three strings, head carries the route's address" \
  eventually has "$logA" "password unit=10.201.0.2 from=10.201.0.1 head-address=10.201.0.1 strings=3 verdict=accepted"
verdict refused 10.201.0.3 20000 246810
verdict refused 10.201.0.4 20000 246810
verdict pending 10.201.0.5 500 246810
check "silent unit got the datagram" eventually has "$logA" "password unit=10.201.0.5 from=10.201.0.1 head-address=10.201.0.1 strings=1 verdict=silent"
check "no credential in the simulator's output" bash -c "! grep -qE '246810|135790|adm9|SN-1' '$logA'"

echo "== B: two adapters"
out=$QV_TMP/b-search.out
pc pcb search 20000 2 | tr -d '\r' | tee "$out"
check "two sockets of each kind" has "$out" "sockets multicast=2 broadcast=2"
check "both units found once" has "$out" "callbacks=2 records=2"
check "left unit" has "$out" "found ip=10.202.1.2 room=Left"
check "right unit" has "$out" "found ip=10.202.2.2 room=Right text2= password=0 caps=0x00000000 id=R-2"
# As in A, the dongle search's request marks where the first search's end.
pc pcb --dongle search 300 >/dev/null
for side in 1 2; do
  for via in broadcast multicast; do
    check "adapter $side: the dongle's $via request" \
      eventually has "$logB" "unit=10.202.$side.2 via=$via from=10.202.$side.1 client-kind=8"
    check "adapter $side: two $via requests, from its own address" \
      count_is "$logB" "unit=10.202.$side.2 via=$via from=10.202.$side.1 client-kind=20 " 2
    check "adapter $side: no other $via request" \
      count_re_is "$logB" "unit=10\\.202\\.$side\\.2 via=$via from=[^ ]+ client-kind=20 " 2
  done
done

echo "== B: start and stop a hundred times"
out=$QV_TMP/b-cycle.out
check "threads back to the baseline" pc pcb cycle 100 >"$out"
cat "$out"

if [ "$failures" -ne 0 ]; then
  echo "--- simulator A"; cat "$logA"; echo "--- simulator B"; cat "$logB"
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "discovery ($mode PC side): all checks passed"

# Network-namespace harness for tests that need broadcast, multicast or several
# hosts. Sourced by test scripts. Every host is a namespace of this test run,
# linked only by veth pairs named "qv..."; each host is checked before anything
# runs in it (only lo and the test's links, no default route), and everything
# is removed on exit.
#
#   qv_host A; qv_host B
#   qv_link A 10.200.0.1/24 B 10.200.0.2/24
#   qv_exec A ./native_test ...
#   qv_wine_start A <wine-dir>; qv_wine_exec A prog.exe ...
set -euo pipefail

# Names of namespaces and links carry a random id of 32 bits: two runs that
# drew the same id would take and remove each other's hosts. A link's name
# ("qv", the id, its number, a or b) stays within the 15 characters Linux allows.
QV_ID=$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')
QV_HOSTS=()
QV_WINE_HOSTS=()
QV_TMP=$(mktemp -d /tmp/qv-netns.XXXXXX)
QV_LINKS=0
QV_HARNESS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

qv_require_root() {
  if [ "$(id -u)" != 0 ]; then
    echo "SKIP: network namespaces need root" >&2
    exit 77
  fi
}

qv_ns() { echo "qv${QV_ID}$1"; }

qv_cleanup() {
  set +e
  for h in "${QV_WINE_HOSTS[@]}"; do
    WINEPREFIX=$QV_TMP/wine-$h/prefix ip netns exec "$(qv_ns "$h")" /usr/lib/wine/wineserver -k 2>/dev/null
  done
  [ ${#QV_WINE_HOSTS[@]} -eq 0 ] || qv_wine_sweep
  for h in "${QV_HOSTS[@]}"; do
    local ns; ns=$(qv_ns "$h")
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  rm -rf "$QV_TMP"
}
trap qv_cleanup EXIT

# Ends what is left in the hosts' prefixes. A Wine program still starting when
# its server was ended starts a server of its own, which no client ever
# reaches and so never exits; both are found by the prefix they were given.
qv_wine_sweep() {
  local pid left deadline=$((SECONDS + 10))
  while :; do
    left=
    # The grep itself matches when this shell has the prefix exported; it is
    # gone by the time its list is read.
    for pid in $(grep -lsaF "WINEPREFIX=$QV_TMP/" /proc/[0-9]*/environ | cut -d/ -f3); do
      [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] || [ ! -e "/proc/$pid" ] || left="$left $pid"
    done
    [ -n "$left" ] || return 0
    [ $SECONDS -lt $deadline ] || { echo "netns: still running in the prefixes:$left" >&2; return 1; }
    kill -KILL $left 2>/dev/null || true  # one may have ended since
    sleep 0.1
  done
}

qv_host() {
  qv_require_root
  local ns; ns=$(qv_ns "$1")
  ip netns add "$ns"
  QV_HOSTS+=("$1")
  ip -n "$ns" link set lo up
}

# qv_link HOST_A ADDR_A/PREFIX HOST_B ADDR_B/PREFIX
qv_link() {
  local a=$1 addr_a=$2 b=$3 addr_b=$4
  QV_LINKS=$((QV_LINKS + 1))
  local la="qv${QV_ID}${QV_LINKS}a" lb="qv${QV_ID}${QV_LINKS}b"
  ip link add "$la" netns "$(qv_ns "$a")" type veth peer name "$lb" netns "$(qv_ns "$b")"
  ip -n "$(qv_ns "$a")" addr add "$addr_a" dev "$la"
  ip -n "$(qv_ns "$b")" addr add "$addr_b" dev "$lb"
  ip -n "$(qv_ns "$a")" link set "$la" up
  ip -n "$(qv_ns "$b")" link set "$lb" up
}

# Refuses (exit 1) unless the host sees only lo and the test's own links and
# has no default route.
qv_guard() {
  local ns; ns=$(qv_ns "$1")
  local links; links=$(ip -n "$ns" -o link show | awk -F': ' '{print $2}' | cut -d@ -f1)
  for l in $links; do
    case "$l" in
      lo|qv${QV_ID}*) ;;
      *) echo "REFUSED: host $1 sees interface $l" >&2; exit 1 ;;
    esac
  done
  if [ -n "$(ip -n "$ns" route show default)$(ip -n "$ns" -6 route show default)" ]; then
    echo "REFUSED: host $1 has a default route" >&2; exit 1
  fi
}

qv_exec() {
  local h=$1; shift
  qv_guard "$h"
  ip netns exec "$(qv_ns "$h")" "$@"
}

# Whether process PID has ended: gone, or a zombie not yet collected. The
# wineserver's parent is PID 1 once its starter has ended, and here PID 1
# collects the ended only every few seconds.
qv_ended() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 0
  [ -z "$state" ] || [ "$state" = Z ] || [ "$state" = X ]
}

# qv_wine_start HOST TEMPLATE_WINE_DIR: a private copy of the harness's prefix
# with its own wineserver started inside the host (Wine's sockets follow the
# wineserver's namespace, not the client's).
qv_wine_start() {
  local h=$1 template=$2
  local dir=$QV_TMP/wine-$h
  mkdir -p "$dir"
  ( . "$QV_HARNESS_DIR/wine-env.sh" "$dir"
    qv_copy_prefix "$template/prefix" "$dir/prefix" )
  # Debian's Wine keeps a server's socket in the folder that the prefix's
  # "wineserver" file names (relative to TMPDIR; mode 0400, or Wine removes
  # it), in a subfolder named by the prefix folder's inode. A copy would name
  # the template's folder, shared with every other copy, where each copy's
  # subfolder stayed after the run. Each copy gets a folder of its own, which
  # goes with the run's folder. (A server keeps its prefix folder open, so a
  # removed copy's inode is not given to a new copy while that server lives.)
  local sockets; sockets=$(mktemp -d "$dir/server.XXXXXX")
  rm -f "$dir/prefix/wineserver"
  ( umask 377; realpath -m --relative-to="${TMPDIR:-/tmp}" "$sockets" | tr -d '\n' >"$dir/prefix/wineserver" )
  QV_WINE_HOSTS+=("$h")
  qv_guard "$h"
  ( . "$QV_HARNESS_DIR/wine-env.sh" "$dir"
    # Its messages are kept: it says nothing unless it crashes.
    ip netns exec "$(qv_ns "$h")" setsid "$QV_WINESERVER" -f -p </dev/null >"$dir/wineserver.log" 2>&1 &
    echo $! > "$dir/wineserver.pid" )
  local pid; pid=$(cat "$dir/wineserver.pid")
  # `ip netns exec` enters the namespace only after it has started: wait for
  # that, not just for the process.
  for _ in $(seq 1 600); do
    ! qv_ended "$pid" || break
    [ "$(ip netns identify "$pid" 2>/dev/null)" = "$(qv_ns "$h")" ] && break
    sleep 0.05
  done
  if qv_ended "$pid"; then
    echo "netns: the wineserver of host $h ended as it started; its log:" >&2
    tail -n 20 "$dir/wineserver.log" >&2 2>/dev/null || true
    exit 1
  fi
  if [ "$(ip netns identify "$pid")" != "$(qv_ns "$h")" ]; then
    echo "REFUSED: wineserver of host $h is not inside its namespace" >&2; exit 1
  fi
  ( . "$QV_HARNESS_DIR/wine-env.sh" "$dir"
    ip netns exec "$(qv_ns "$h")" "$QV_WINE64" cmd /c exit </dev/null >/dev/null 2>&1 || true )
}

# A program whose wineserver crashed under it may still end with 0 (Wine 8.0's
# server crashes when a program lists the system's handles while another
# process is just starting): a crash during the run is a failure, and named.
qv_wine_exec() {
  local h=$1; shift
  qv_guard "$h"
  local dir=$QV_TMP/wine-$h
  local pid; pid=$(cat "$dir/wineserver.pid")
  if qv_ended "$pid"; then
    # Ended between two programs: its own last words say why.
    echo "netns: the wineserver of host $h has ended; its log:" >&2
    tail -n 20 "$dir/wineserver.log" >&2 2>/dev/null || true
    exit 1
  fi
  if [ "$(ip netns identify "$pid")" != "$(qv_ns "$h")" ]; then
    echo "REFUSED: wineserver of host $h is not inside its namespace" >&2; exit 1
  fi
  local at rc=0
  at=$(stat -c %s "$dir/wineserver.log" 2>/dev/null || echo 0)
  ( . "$QV_HARNESS_DIR/wine-env.sh" "$dir"
    ip netns exec "$(qv_ns "$h")" "$QV_WINE64" "$@" ) || rc=$?
  if tail -c +$((at + 1)) "$dir/wineserver.log" 2>/dev/null | grep crashed >/dev/null; then
    echo "netns: the wineserver of host $h crashed while $(basename "$1") ran" >&2
    [ $rc -ne 0 ] || rc=70
  fi
  return $rc
}

# A private Xvfb on the first free display number in FIRST..LAST, with the
# given screen geometry; sets `xvfb` (its pid, for the caller's clean-up) and
# DISPLAY. Another server may take the same number at the same moment: the
# lock file names the one that owns the display.
qv_start_xvfb() {
  local first=$1 last=$2 geometry=$3 n
  xvfb=
  for n in $(seq "$first" "$last"); do
    [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ] && continue
    Xvfb ":$n" -screen 0 "$geometry" -nolisten tcp </dev/null >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 1 600); do [ -e /tmp/.X11-unix/X$n ] || ! kill -0 $xvfb 2>/dev/null && break; sleep 0.05; done
    if kill -0 $xvfb 2>/dev/null && [ "$(tr -d ' \n' </tmp/.X$n-lock 2>/dev/null)" = "$xvfb" ]; then
      export DISPLAY=:$n
      return 0
    fi
    # The loser of a race for the number has often ended by itself already.
    kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true
    xvfb=
  done
  echo "no free X display" >&2
  return 1
}

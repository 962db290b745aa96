#!/usr/bin/env bash
# Runs a test command in a network of the test run's own, so that the fixed
# loopback addresses and ports of the simulator never meet another run's on
# the same machine.
#   test-net.sh own CMD...           a new network namespace with only loopback
#   test-net.sh wine WINE-DIR CMD... the namespace of that Wine prefix's
#                                    wineserver (see wine-setup.sh), where the
#                                    Windows programs' sockets are
# Where no namespace can be made the command runs in the machine's network.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=${1:-}
[ $# -gt 0 ] && shift
case $mode in
own)
  args=(--net)
  [ "$(id -u)" = 0 ] || args=(--map-root-user --net)
  if unshare "${args[@]}" true 2>/dev/null; then
    exec unshare "${args[@]}" -- "$0" own-inside "$@"
  fi
  echo "test-net: no network namespace here; running in the machine's network" >&2
  exec "$@"
  ;;
own-inside)
  ip link set lo up
  exec "$@"
  ;;
wine)
  . "$here/wine-env.sh" "$1"
  shift
  exec "${QV_WINE_NET[@]}" "$@"
  ;;
*)
  echo "usage: $0 own CMD... | wine WINE-DIR CMD..." >&2
  exit 2
  ;;
esac

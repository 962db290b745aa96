#!/usr/bin/env bash
# Stops what wine-setup.sh started for this prefix, and nothing else.
# Usage: wine-teardown.sh <wine-dir>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh" "$1"
# The desktops beside this one first (wine-setup.sh made them).
for d in "$QV_WINE_DIR"/desktop-*/; do
  [ -d "$d" ] && "$0" "${d%/}" >/dev/null
done
"$here/wine-desktop-hold.sh" stop "$QV_WINE_DIR"
"$QV_WINESERVER" -k 2>/dev/null || true
# -k only asks: wait until the server is gone, so that the next setup starts a
# persistent one instead of finding this one still shutting down.
timeout 20 "$QV_WINESERVER" -w 2>/dev/null || true
if [ -f "$QV_WINE_DIR/netns" ]; then
  ns=$(cat "$QV_WINE_DIR/netns")
  # Whatever a test left in the namespace goes with it.
  for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null; done
  ip netns del "$ns" 2>/dev/null || true
  rm -f "$QV_WINE_DIR/netns"
fi
if [ -f "$QV_WINE_DIR/xvfb.pid" ]; then
  pid=$(cat "$QV_WINE_DIR/xvfb.pid")
  if [ "$(cat /proc/$pid/comm 2>/dev/null)" = Xvfb ]; then kill "$pid"; fi
  rm -f "$QV_WINE_DIR/xvfb.pid" "$QV_WINE_DIR/display"
fi
echo "wine stopped"

#!/usr/bin/env bash
# Stops what wine-setup.sh started for this prefix, and whatever else still
# runs with the prefix, and nothing else.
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
# A setup stopped half-way leaves its wineboot running, which starts programs
# (and with them a server) after the server's end; one was seen still there a
# minute and a half later.
# Whatever still runs with this prefix is ended, and waited for; this script
# and the ones that called it carry the prefix too, and stay.
keep=" $$ " pid=$$
while [ "$pid" -gt 1 ]; do
  pid=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f2) || break
  [ -n "$pid" ] || break
  keep+="$pid "
done
# The display carries the prefix as well; it is ended below, after its programs.
xvfb=$(cat "$QV_WINE_DIR/xvfb.pid" 2>/dev/null) && [ "$(cat "/proc/$xvfb/comm" 2>/dev/null)" = Xvfb ] && keep+="$xvfb "
deadline=$((SECONDS + 10)) said=" " again=false
while :; do
  left=
  # grep itself, and the subshell around it, are gone by the time this reads the list.
  for pid in $(grep -lsazxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ | cut -d/ -f3); do
    [[ $keep == *" $pid "* ]] || [ ! -e "/proc/$pid" ] || left+=" $pid"
  done
  if [ -z "$left" ]; then
    # A child forked just before its parent was ended may be in the middle of
    # its exec, when its environment reads empty: after an end, a second look.
    if [ "$said" = " " ] || $again; then break; fi
    again=true
    sleep 0.1
    continue
  fi
  again=false
  if [ $SECONDS -ge $deadline ]; then echo "wine-teardown: still running in $WINEPREFIX:$left" >&2; break; fi
  for pid in $left; do
    # Said once each: something outlived its server, which a caller may want to know.
    if [[ $said != *" $pid "* ]]; then
      said+="$pid "
      echo "wine-teardown: ending $pid in $WINEPREFIX: $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | cut -c1-160)" >&2
    fi
    comm=
    read -r comm 2>/dev/null <"/proc/$pid/comm"
    # An X server ended by SIGKILL leaves its lock file, and setups never take
    # that display number again.
    if [ "$comm" = Xvfb ]; then kill -TERM "$pid"; else kill -KILL "$pid"; fi 2>/dev/null
  done
  sleep 0.1
done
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

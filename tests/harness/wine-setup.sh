#!/usr/bin/env bash
# Prepares a private Wine prefix for the Windows tests: creates it once (virtual
# desktop), starts an Xvfb display and a persistent wineserver, and warms the
# prefix, keeping its desktop open. With --own-network (as root) the
# wineserver runs in a network namespace of this prefix's own (loopback, and
# an adapter with a default route that leads nowhere, as a machine's network
# looks), so that the fixed addresses of one test run never meet another's;
# test-net.sh runs a test's own helpers there. Records what it started so
# wine-teardown.sh stops only that.
# Usage: wine-setup.sh <wine-dir> [--own-network]
# QV_WINE_SCREEN sets the X screen's size (1920x1080 by default); a larger
# virtual desktop needs a screen at least as large.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh" "$1"
exec 9>"$QV_WINE_DIR/setup.lock"
flock 9

# Without the preloader beside the loader, Wine reserves its fixed address
# ranges only after the C library has put its heap at a random place: now and
# then on the page of the shared user data, and that program (or one it
# starts: CreateProcess error 1359) ends before it runs, silently with
# WINEDEBUG=-all.
if [ ! -x "$(dirname "$QV_WINE64")/wine64-preloader" ]; then
  echo "wine-setup: $(dirname "$QV_WINE64")/wine64-preloader is missing (Debian package wine64-preloader)" >&2
  exit 1
fi

# Set when this setup starts the display, as at the start of a run
# (wine-teardown.sh removed the last one with the programs that used it).
display_started=false
if [ ! -f "$QV_WINE_DIR/display" ] || ! kill -0 "$(cat "$QV_WINE_DIR/xvfb.pid" 2>/dev/null)" 2>/dev/null; then
  rm -f "$QV_WINE_DIR/display"
  display_started=true
  # Another build tree, or a desktop beside this one, may be starting a
  # display at the same moment and try the same number: the lock file names
  # the server that won it; a loser is ended and the next number tried.
  for n in $(seq 90 140); do
    [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ] && continue
    setsid Xvfb ":$n" -screen 0 "${QV_WINE_SCREEN:-1920x1080}x24" -nolisten tcp </dev/null >/dev/null 2>&1 9>&- &
    pid=$!
    for _ in $(seq 1 600); do [ -e /tmp/.X11-unix/X$n ] || ! kill -0 $pid 2>/dev/null && break; sleep 0.05; done
    if kill -0 $pid 2>/dev/null && [ "$(tr -d ' \n' </tmp/.X$n-lock 2>/dev/null)" = "$pid" ]; then
      echo $pid > "$QV_WINE_DIR/xvfb.pid"
      echo ":$n" > "$QV_WINE_DIR/display"
      break
    fi
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
  done
  [ -f "$QV_WINE_DIR/display" ] || { echo "no free X display" >&2; exit 1; }
fi
export DISPLAY=$(cat "$QV_WINE_DIR/display")

if [ "${2:-}" = --own-network ] && [ "$(id -u)" = 0 ] &&
   ! { [ -f "$QV_WINE_DIR/netns" ] && [ -e "/run/netns/$(cat "$QV_WINE_DIR/netns")" ]; }; then
  ns=qvw$(printf '%04x%04x' $$ $RANDOM)
  ip netns add "$ns"
  # The adapter's other end is in the namespace too: whatever goes out on it
  # stays there. A namespace that could not be set up is not left behind
  # (it is recorded for wine-teardown.sh only once it is complete).
  if ! { ip -n "$ns" link set lo up &&
         ip -n "$ns" link add lan0 type veth peer name lan1 &&
         ip -n "$ns" addr add 192.0.2.1/24 dev lan0 &&
         ip -n "$ns" link set lan0 up &&
         ip -n "$ns" link set lan1 up &&
         ip -n "$ns" route add default via 192.0.2.254 dev lan0; }; then
    ip netns del "$ns" 2>/dev/null || true
    echo "wine-setup: the network namespace $ns could not be set up" >&2
    exit 1
  fi
  echo "$ns" > "$QV_WINE_DIR/netns"
  # A wineserver of this prefix left from before runs in another network.
  "$QV_WINESERVER" -k 2>/dev/null || true
  timeout 20 "$QV_WINESERVER" -w 2>/dev/null || true
fi
qv_wine_net_update

# Every Wine process below gets /dev/null: Wine's background processes inherit
# the first program's stdout, and a pipe reader (ctest) would never see its end.
# .qv-fonts marks a prefix made with the font setup below; older ones are made again.
if [ ! -f "$WINEPREFIX/.qv-ready" ] || [ ! -f "$WINEPREFIX/.qv-fonts" ]; then
  rm -rf "$WINEPREFIX"
  "${QV_WINE_NET[@]}" "$QV_WINE64" wineboot -i </dev/null >/dev/null 2>&1 9>&-
  "$QV_WINESERVER" -w
  reg() { "${QV_WINE_NET[@]}" "$QV_WINE64" reg add "$@" /f </dev/null >/dev/null 2>&1 9>&-; }
  reg 'HKCU\Software\Wine\Explorer' /v Desktop /d Default
  reg 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1920x1080
  reg 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0
  # Fonts close to Windows': Wine's own faces (Tahoma, Marlett) go into the
  # prefix, which is the only place this Wine reads them from; "Segoe UI" maps
  # to Tahoma, whose font link reaches WenQuanYi for Chinese; the Chinese and
  # Japanese UI faces become WenQuanYi directly. Without this CJK text draws
  # as boxes in screenshots.
  fonts="$WINEPREFIX/drive_c/windows/Fonts"
  mkdir -p "$fonts"
  cp -f /usr/share/wine/fonts/*.ttf "$fonts/" 2>/dev/null || true
  reg 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v 'Segoe UI' /d Tahoma
  for face in SimSun PMingLiU 'MS UI Gothic' 'Microsoft YaHei UI' 'Microsoft JhengHei UI'; do
    reg 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d 'WenQuanYi Micro Hei'
  done
  "$QV_WINESERVER" -w
  touch "$WINEPREFIX/.qv-ready" "$WINEPREFIX/.qv-fonts"
fi

# A run starts with an empty temp folder. What a test program could not
# remove at its end (a folder that a program it started still used) would
# otherwise add up run after run, and the namespace tests copy the prefix.
# Only a setup that started the display empties it: tests that find the
# prefix not ready each set it up (wine-run.sh), one after the other under
# the lock, and the first one's program runs while the next one's setup does.
if $display_started; then rm -rf "$WINEPREFIX"/drive_c/users/*/Temp/*; fi

# What the server says goes to wineserver.log: it says nothing unless it
# crashes, which nothing else would record.
"${QV_WINE_NET[@]}" setsid "$QV_WINESERVER" -p </dev/null >>"$QV_WINE_DIR/wineserver.log" 2>&1 9>&- || true
"${QV_WINE_NET[@]}" "$QV_WINE64" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
# The desktop stays open until wine-teardown.sh: the first tests would
# otherwise start just as the warm-up program's desktop closes.
"$here/wine-desktop-hold.sh" start "$QV_WINE_DIR" 9>&-
echo "wine prefix ready: $WINEPREFIX on $DISPLAY${QV_WINE_NET:+, network $(cat "$QV_WINE_DIR/netns")}"

# QV_WINE_DESKTOPS=N: N desktops beside this one (desktop-1 ... desktop-N),
# each a copy of this prefix with a display, wineserver and network of its
# own, for the window tests, N at once (wine-env.sh picks a test's).
desktops=${QV_WINE_DESKTOPS:-0}
pids=()
for k in $(seq 1 "$desktops"); do
  d=$QV_WINE_DIR/desktop-$k
  mkdir -p "$d"
  if [ ! -f "$d/prefix/.qv-ready" ] || [ "$WINEPREFIX/.qv-ready" -nt "$d/prefix/.qv-ready" ]; then
    rm -rf "$d/prefix"
    qv_copy_prefix "$WINEPREFIX" "$d/prefix"
    touch "$d/prefix/.qv-ready"
  fi
  QV_WINE_DESKTOPS=0 "$here/wine-setup.sh" "$d" "${2:-}" 9>&- &
  pids+=($!)
done
# Every desktop's setup is waited for, also after one failed: none goes on
# starting things once this script has ended (and wine-teardown.sh ran).
failed=0
for pid in ${pids[@]+"${pids[@]}"}; do wait "$pid" || failed=1; done
[ $failed = 0 ] || { echo "wine-setup: a desktop beside $QV_WINE_DIR could not be set up" >&2; exit 1; }

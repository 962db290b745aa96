#!/usr/bin/env bash
# Keeps one idle Windows process on the prefix's desktop until told to stop.
# Wine closes a desktop one second after its last program left it, and a
# program starting at that moment is killed (exit status 0, no gtest report)
# or never gets going; with this process the desktop stays open all run.
# It runs inside the network namespace the wineserver runs in, if any.
# Usage: wine-desktop-hold.sh start|stop <wine-dir>
set -euo pipefail
. "$(dirname "$0")/wine-env.sh" "$2"
dir=$QV_WINE_DIR
fifo=$dir/desktop-hold.fifo
out=$dir/desktop-hold.out
pidfile=$dir/desktop-hold.pid

running() {
  local pid
  pid=$(cat "$pidfile" 2>/dev/null) || return 1
  kill -0 "$pid" 2>/dev/null && tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -qi 'cmd'
}

case $1 in
start)
  running && exit 0
  # In the first seconds of a new session Wine may still end programs; a
  # holder that died is started again.
  for attempt in 1 2 3; do
    rm -f "$fifo" "$out"
    mkfifo "$fifo"
    # "pause" waits for one byte; opening the FIFO read-write means it never
    # sees end of file, whoever else comes and goes.
    "${QV_WINE_NET[@]}" setsid "$QV_WINE64" cmd /c pause <>"$fifo" >"$out" 2>&1 9>&- &
    echo $! > "$pidfile"
    # cmd prints its prompt only after user32 has put it on the desktop.
    for _ in $(seq 1 600); do
      [ -s "$out" ] && break
      running || break
      sleep 0.1
    done
    # Still there after another program came and went: the session is settled.
    if [ -s "$out" ] && running; then
      "${QV_WINE_NET[@]}" "$QV_WINE64" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
      running && exit 0
    fi
    echo "desktop holder lost (attempt $attempt)" >&2
  done
  echo "the desktop holder did not start" >&2
  exit 1
  ;;
stop)
  if running; then
    pid=$(cat "$pidfile")
    printf x 1<>"$fifo"
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  fi
  rm -f "$fifo" "$out" "$pidfile"
  ;;
*)
  echo "usage: $0 start|stop WINE-DIR" >&2
  exit 2
  ;;
esac

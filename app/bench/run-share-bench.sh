#!/usr/bin/env bash
# Runs the share benchmark under Wine at each virtual desktop size, with our
# moving content on the screen: the content process pinned to one core, the
# measured one to another and the X server to a third (QV_CONTENT_CPU,
# QV_BENCH_CPU and QV_DISPLAY_CPU, the last three by default). A 2160p screen
# read is a 33-MB reply that the X server writes in socket-sized pieces, each
# waking the reader and then the server again: an X server left to wander
# from core to core made reads that take 12 ms stall for 60-190 ms a few
# times in every 500 pictures, and none of 500 did once it stayed on a core
# of its own. Builds share_bench.exe in the win64 tree first. A private
# prefix and display under the win64 tree, stopped at the end.
# Usage: app/bench/run-share-bench.sh [--pictures N] [--motion]
#          [--sizes "1280x720 1920x1080 2560x1440 3840x2160"] [--win64-dir DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
h=$root/tests/harness
win64=$root/build/win64 pictures=2000 motion= sizes="1280x720 1920x1080 2560x1440 3840x2160"
while [ $# -gt 0 ]; do
  case $1 in
    --pictures) pictures=$2; shift ;;
    --motion) motion=--motion ;;
    --sizes) sizes=$2; shift ;;
    --win64-dir) win64=$2; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
bench_cpu=${QV_BENCH_CPU:-$(($(nproc) - 1))}
content_cpu=${QV_CONTENT_CPU:-$(($(nproc) - 2))}
display_cpu=${QV_DISPLAY_CPU:-$(($(nproc) - 3))}
cmake --build "$win64" --target share_bench >/dev/null
exe=$win64/app/bench/share_bench.exe
dir=$win64/wine-share-bench

QV_WINE_SCREEN=3840x2160 "$h/wine-setup.sh" "$dir" >/dev/null
trap '"$h/wine-teardown.sh" "$dir" >/dev/null 2>&1' EXIT
. "$h/wine-env.sh" "$dir"
taskset -a -p -c "$display_cpu" "$(cat "$dir/xvfb.pid")" >/dev/null
# The content runs until the benchmark closes it, or this long at most.
content_seconds=$((600 + pictures))
for size in $sizes; do
  # A new desktop size takes hold with a new server.
  "$h/wine-desktop-hold.sh" stop "$dir"
  "$QV_WINESERVER" -k 2>/dev/null || true
  timeout 20 "$QV_WINESERVER" -w 2>/dev/null || true
  "$QV_WINE64" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$size" /f </dev/null >/dev/null 2>&1
  timeout 20 "$QV_WINESERVER" -w 2>/dev/null || true
  setsid "$QV_WINESERVER" -p </dev/null >/dev/null 2>&1 || true
  "$h/wine-desktop-hold.sh" start "$dir"
  echo "=== desktop $size, bench on core $bench_cpu, content on core $content_cpu, X server on core $display_cpu;" \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  taskset -c "$content_cpu" "$QV_WINE64" "$exe" --content "$content_seconds" $motion </dev/null >"$dir/content.out" 2>&1 &
  content=$!
  # Wine's sound drivers complain on stderr where there is no sound card.
  taskset -c "$bench_cpu" "$QV_WINE64" "$exe" --pictures "$pictures" </dev/null 2>"$dir/bench.err" ||
    { echo "share_bench failed: $?"; cat "$dir/bench.err"; }
  wait "$content" || true
  cat "$dir/content.out"
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
done

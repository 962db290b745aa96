#!/usr/bin/env bash
# The runner's output ends when its program ends, even when the program has
# started a Wine process that lives on (as the first program to use the
# desktop starts its explorer.exe): ctest reads a test's output until its
# end, so a Windows test would otherwise run until ctest's time-out.
# The program leaves a ping to loopback running for ten minutes; it is
# ended once the check is done.
# Usage: wine-run-output-test.sh WINE-DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
. "$here/wine-env.sh" "$dir"
tmp=$(mktemp -d)
mkfifo "$tmp/out"
# The ping of this prefix, by process id.
pings() {
  local f
  for f in $(grep -lai 'ping.exe' /proc/[0-9]*/cmdline 2>/dev/null); do
    grep -qaxz "WINEPREFIX=$WINEPREFIX" "${f%/cmdline}/environ" 2>/dev/null && echo "${f//[^0-9]/}"
  done
  return 0
}
cleanup() {
  local p
  for p in $(pings); do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

"$here/wine-run.sh" --wine-dir "$dir" cmd.exe /c "start /b ping -n 600 127.0.0.1 & echo started" >"$tmp/out" 2>&1 &
runner=$!
# Read as ctest reads: until the end of the output. The deadline is far
# below the ten minutes the ping would hold it.
rc=0
timeout 300 cat "$tmp/out" >"$tmp/text" || rc=$?
wait $runner || true
head -3 "$tmp/text"
if [ $rc -ne 0 ]; then
  echo "FAIL: the output stayed open after the program ended"
  exit 1
fi
if [ -z "$(pings)" ]; then
  echo "FAIL: nothing lived on after the program, so nothing was checked"
  exit 1
fi
echo "ok: the output ended with the program while its child lived on"

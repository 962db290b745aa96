#!/usr/bin/env bash
# Runs a Windows program under Wine in the harness's private prefix; ctest's
# emulator for the win64 tests.
# Usage: wine-run.sh --wine-dir <dir> <program.exe> [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "${1:-}" = --wine-dir ] || { echo "usage: $0 --wine-dir DIR PROGRAM [ARGS]" >&2; exit 2; }
dir=$2; shift 2
[ -f "$dir/prefix/.qv-ready" ] && [ -f "$dir/display" ] || "$here/wine-setup.sh" "$dir" >/dev/null
. "$here/wine-env.sh" "$dir"

# A gtest program's report, as a Linux path (Wine sees the root as Z:).
report=
for a in "$@"; do
  case $a in --gtest_output=xml:Z:*) report=${a#--gtest_output=xml:Z:} ;; esac
done
[ -z "$report" ] || rm -f "$report"
# A time-out kills this script: pass it on to the program.
"${QV_WINE_NET[@]}" "$QV_WINE64" "$@" &
pid=$!
trap 'kill -TERM $pid 2>/dev/null' TERM INT HUP
rc=0
wait $pid || rc=$?
while kill -0 $pid 2>/dev/null; do wait $pid || rc=$?; done
# Under load Wine now and then ends a program with 0 before it ran its tests
# (seen: no report, nothing printed). Call that a failure so the retry runs it.
if [ $rc -eq 0 ] && [ -n "$report" ] && [ ! -s "$report" ]; then
  echo "wine-run: $(basename "$1") exited 0 but wrote no test report" >&2
  rc=70
fi
exit $rc

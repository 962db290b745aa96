#!/usr/bin/env bash
# Runs a Windows program under Wine in the harness's private prefix; ctest's
# emulator for the win64 tests. A program still running after
# QV_WINE_RUN_LIMIT seconds (when set) has every thread's stack printed and
# is ended: a wait that never ends is named, whether in a test or at exit.
# Usage: wine-run.sh --wine-dir <dir> <program.exe> [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "${1:-}" = --wine-dir ] || { echo "usage: $0 --wine-dir DIR PROGRAM [ARGS]" >&2; exit 2; }
dir=$2; shift 2
. "$here/wine-env.sh" "$dir"
if [ ! -f "$QV_WINE_DIR/prefix/.qv-ready" ] || [ ! -f "$QV_WINE_DIR/display" ]; then
  "$here/wine-setup.sh" "$QV_WINE_DIR" >/dev/null
  . "$here/wine-env.sh" "$QV_WINE_DIR"
fi

# A gtest program's report, as a Linux path (Wine sees the root as Z:).
report=
for a in "$@"; do
  case $a in --gtest_output=xml:Z:*) report=${a#--gtest_output=xml:Z:} ;; esac
done
[ -z "$report" ] || rm -f "$report"
limit=${QV_WINE_RUN_LIMIT:-0}
# The program writes to a file that this script relays, never to its own
# stdout: a Wine background process that the program starts (the desktop's
# explorer.exe, for one) inherits the program's output and outlives it. On
# ctest's pipe it kept the test running, every test passed and the report
# written, until ctest's time-out.
output=$(mktemp)
# A test asks here for the stacks of a program it started, before it ends it
# after a wait that failed: it writes the program's path into NAME.want and
# waits for NAME.done (Program::PrintStacks in the app tests).
stacks=$(mktemp -d)
trap 'rm -rf "$output" "$stacks"' EXIT
export QV_STACKS_DIR="Z:${stacks//\//\\}"
server_log=$QV_WINE_DIR/wineserver.log
server_log_at=$(stat -c %s "$server_log" 2>/dev/null || echo 0)
"${QV_WINE_NET[@]}" "$QV_WINE64" "$@" >"$output" 2>&1 &
pid=$!
tail -n +1 -f --pid=$pid "$output" &
relay=$!
(
  set +e
  while [ ! -e "$stacks/end" ] && kill -0 $pid 2>/dev/null; do
    for want in "$stacks"/*.want; do
      [ -e "$want" ] || continue
      exe=$(tr -d '\r' <"$want")
      exe=${exe#[Zz]:}
      exe=${exe//\\//}
      echo "wine-run: the stacks of $(basename "$exe"), asked for by the test:" >&2
      qv_wine_stacks "$exe" >&2
      for p in $(qv_unix_pids "$exe") $(qv_unix_pids wineserver); do qv_unix_stacks $p >&2; done
      rm -f "$want"
      : >"${want%.want}.done"
    done
    sleep 0.2
  done
) &
stacks_watch=$!
# A signal to this script is passed on to the program.
trap 'kill -TERM $pid 2>/dev/null' TERM INT HUP
timer=
if [ "$limit" -gt 0 ]; then
  sleep "$limit" &
  timer=$!
fi
rc=0
program_rc=
while :; do
  ended=
  status=0
  wait -n -p ended $pid $timer || status=$?
  if [ "$ended" = "$pid" ]; then
    rc=$status
    program_rc=$status
    break
  fi
  if [ -n "$timer" ] && [ "$ended" = "$timer" ]; then
    echo "wine-run: $(basename "$1") still running after $limit s; the stacks of its threads:" >&2
    # Best effort: a debugger that times out, or a process without children,
    # fails a pipeline inside; under set -e that ended this script here and
    # left the program running.
    qv_wine_stacks "$1" >&2 || true
    qv_unix_stacks $pid >&2 || true
    kill -KILL $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    rc=124
    break
  fi
  # Woken by a signal: wait on.
done
if [ -n "$timer" ]; then kill $timer 2>/dev/null || true; fi
wait $relay 2>/dev/null || true
# The watcher ends after the request it may be serving (its commands have
# time limits): killed, it would leave them running on ctest's pipe.
: >"$stacks/end"
wait $stacks_watch 2>/dev/null || true
# Wine's server sends SIGKILL to a process that told it it was leaving (the
# last step before the C library's exit) but is still there half a second
# later; on a loaded machine that exit now and then takes longer. All the
# program's Windows code ran by then, and a gtest program's exit code is
# that of its report, complete by then: it stands for the lost one.
if [ $rc -eq 137 ] && [ -n "$report" ] && [ -s "$report" ] && grep -q '</testsuites>' "$report"; then
  counts=$(sed -n 's/^<testsuites .*failures="\([0-9]*\)".*errors="\([0-9]*\)".*/\1 \2/p' "$report" | head -1)
  echo "wine-run: $(basename "$1") was killed on its way out (by Wine's server); its report stands: failures and errors ${counts:-unknown}" >&2
  if [ "$counts" = "0 0" ]; then rc=0; else rc=1; fi
fi
# A program whose wineserver dies under it ends with 0 and no report (or,
# when just starting, waits for an answer for good). Call that a failure.
if [ $rc -eq 0 ] && [ -n "$report" ] && [ ! -s "$report" ]; then
  echo "wine-run: $(basename "$1") exited 0 but wrote no test report" >&2
  rc=70
fi
# Wine 8.0's server crashes when a program lists the system's handles while
# another process is just starting; the tests that make that call run alone.
# Its one line of output is the only trace of it. (grep reads to the end: with
# -q a tail still writing would get SIGPIPE and, under pipefail, hide a match.)
if [ $rc -ne 0 ] && tail -c +$((server_log_at + 1)) "$server_log" 2>/dev/null | grep crashed >/dev/null; then
  echo "wine-run: the wineserver of $QV_WINE_DIR crashed during the run (see $server_log)" >&2
fi
# A program killed by a signal leaves no output of its own (its buffers go
# with it): the status at least says how it ended. Its own status, not the
# one given for it above (one ended at its time limit was named there).
if [ $rc -ne 0 ] && [ "${program_rc:-0}" -ne 0 ]; then
  echo "wine-run: $(basename "$1") ended with status $program_rc" >&2
fi
exit $rc

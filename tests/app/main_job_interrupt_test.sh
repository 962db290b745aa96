#!/usr/bin/env bash
# The main job stopped from outside (SIGTERM) leaves nothing running: once
# while it makes its Wine prefix (that setup's display and wineserver), once
# during the run (its display, the simulator, the programs under Wine).
# Usage: main_job_interrupt_test.sh WORKDIR MAIN-JOB-ARGS...
set -uo pipefail
[ "$(id -u)" = 0 ] || { echo "SKIP: main-job runs as root" >&2; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
work=$1; shift
rm -rf "$work"; mkdir -p "$work"
work=$(cd "$work" && pwd)
fail=0

# Processes that mention one of the PATTERNs in their command line or
# environment. One grep reads them all: a few programs per process took half a
# minute a scan on a loaded machine. The grep itself, gone by the time its
# list is read, is not named.
left_over() {
  local pid p patterns=()
  for p in "$@"; do patterns+=(-e "$p"); done
  for pid in $(grep -lsaF "${patterns[@]}" /proc/[0-9]*/cmdline /proc/[0-9]*/environ | cut -d/ -f3 | sort -un); do
    [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] || [ ! -e "/proc/$pid" ] && continue
    [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" = Z ] || echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  done
}

# Each step with the time it began: a run that ctest ends shows where it was.
step() { echo "$(date +%T) $*"; }

# For a failure's message: how each process left over came to be (its state,
# parent, age, network namespace and Wine prefix).
describe() {
  local pid
  for pid in "$@"; do
    [ -e "/proc/$pid" ] || { echo "  $pid: gone"; continue; }
    echo "  $pid: $(ps -o stat=,ppid=,etimes= -p "$pid" 2>/dev/null | awk '{print "state " $1 ", parent " $2 ", " $3 " s old"}')," \
      "namespace $(ip netns identify "$pid" 2>/dev/null || true)," \
      "$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep '^WINEPREFIX=' || echo 'no WINEPREFIX')"
  done
}

# run NAME EVENT-FILE EVENT-PATTERN [main-job options]: starts the job, sends
# SIGTERM once EVENT-PATTERN shows in EVENT-FILE, and checks what is left.
run() {
  local name=$1 file=$2 pattern=$3; shift 3
  step "$name: start the job"
  bash "$here/../../scripts/main-job.sh" "$work/$name" "$@" >"$work/$name.log" 2>&1 &
  local job=$!
  local seen=false
  for _ in $(seq 1 1200); do
    grep -q "$pattern" "$file" 2>/dev/null && { seen=true; break; }
    kill -0 $job 2>/dev/null || break
    sleep 0.1
  done
  if ! $seen; then
    echo "FAIL $name: never saw \"$pattern\" in $file"; cat "$work/$name.log"; kill $job 2>/dev/null; wait $job; fail=1; return
  fi
  step "$name: SIGTERM"
  kill -TERM $job
  # The job's clean-up has a deadline: a job still running names what it
  # waits on (its process tree) and fails.
  sleep 120 &
  local timer=$! ended=
  wait -n -p ended $job $timer || true
  if [ "$ended" != "$job" ]; then
    echo "FAIL $name: the job still runs 120 s after SIGTERM:"; pstree -apl $job; cat "$work/$name.log"; fail=1
    kill -KILL $job 2>/dev/null; wait $job
  fi
  kill $timer 2>/dev/null; wait $timer 2>/dev/null
  step "$name: the job ended"
  # Signals take a moment to end a process: what is still there after 30 s
  # stays. Counted in seconds, not in scans: one scan of every process takes
  # seconds on a loaded machine.
  # The hosts' Wine programs and servers run in prefixes outside the work
  # folder. The job names that folder before it starts anything.
  local hosts left pid deadline=$((SECONDS + 30))
  hosts=$(sed -n "s/^main-job: hosts' files in \(\/.\)/\1/p" "$work/$name.log")
  if [ -z "$hosts" ]; then
    echo "FAIL $name: the job named no folder for its hosts' files"; fail=1
    hosts=$work
  fi
  while :; do
    left=$(left_over "$work" "$hosts")
    [ -n "$left" ] && [ $SECONDS -lt $deadline ] || break
    sleep 0.1
  done
  if [ -n "$left" ]; then
    echo "FAIL $name: left running after SIGTERM:"; echo "$left"; fail=1
    describe $(echo "$left" | cut -d' ' -f1)
    echo "--- the job's last lines"; tail -n 30 "$work/$name.log"
    for pid in $(left_over "$hosts" | cut -d' ' -f1); do kill -9 "$pid" 2>/dev/null; done
  fi
}

# During the prefix setup: its display file appears once its Xvfb runs.
run setup "$work/template/display" ':' "$@" --wine-template "$work/template"
# During the run, with the prefix made: the program runs under Wine then.
step "make the prefix"
bash "$here/../harness/wine-setup.sh" "$work/template" >/dev/null; bash "$here/../harness/wine-teardown.sh" "$work/template" >/dev/null
run share "$work/share.log" 'under Wine on' "$@" --wine-template "$work/template"
# The job's sound server and its keep-alive stream, and their folder.
sound=$(sed -n 's/^main-job: sound server in \(.*\)/\1/p' "$work/share.log")
if [ -z "$sound" ]; then
  echo "FAIL share: the job named no sound server"; fail=1
else
  # Only the server and its stream can hold the folder (a scan of every
  # process is slow on a loaded machine).
  left=
  for pid in $(pgrep -x pulseaudio; pgrep -x pacat); do
    cat "/proc/$pid/cmdline" "/proc/$pid/environ" 2>/dev/null | tr '\0' '\n' | grep -qF "$sound" && left="$left $pid"
  done
  if [ -n "$left" ] || [ -e "$sound" ]; then
    echo "FAIL share: the sound server in $sound is left over:$left"; fail=1
    for pid in $left; do kill -9 "$pid" 2>/dev/null; done
  fi
fi
# The job's own display server, by its pid: another run may take the same
# display number as soon as the job has given it up.
display=$(sed -n 's/.*under Wine on \(:[0-9]*\).*/\1/p' "$work/share.log")
server=$(sed -n 's/.*under Wine on .*, display server \([0-9]*\))$/\1/p' "$work/share.log")
if [ -z "$display" ] || [ -z "$server" ]; then
  echo "FAIL share: the job named no display and display server"; fail=1
else
  for _ in $(seq 1 100); do [ -e "/proc/$server" ] || break; sleep 0.1; done
  if [ -e "/proc/$server" ] && grep -qaF Xvfb "/proc/$server/cmdline"; then
    echo "FAIL share: the job's display $display is still there"; fail=1
    describe "$server"
  fi
fi
# A failed run's leftovers are this test's own processes: end them.
for pid in $(left_over "$work" | cut -d' ' -f1); do kill -9 "$pid" 2>/dev/null; done
step "done"
[ $fail = 0 ] && echo "PASS"
exit $fail

# Shared steps of the end-to-end runs against the simulator (sourced): run the
# test program beside a simulator whose output stays in OUTDIR, read what the
# program expects, and compare the saved streams with it through ffprobe.

# sim_e2e_outdir BASE: prints a folder of this run's own inside BASE, so that
# two runs of one build tree never write into each other's streams; the
# folders of runs that have ended go (the last one stays until the next run).
sim_e2e_outdir() {
  local base=$1 dir pid
  mkdir -p "$base"
  for dir in "$base"/run-*; do
    [ -d "$dir" ] || continue
    pid=${dir##*/run-}
    kill -0 "$pid" 2>/dev/null || rm -rf "$dir" "$dir.program.log"
  done
  mkdir -p "$base/run-$$"
  echo "$base/run-$$"
}

# sim_e2e_run BASESIM ADDR CONTROLPORT OUTDIR PROGRAM [ARGS...]: the program's
# log (its output and its errors) ends in OUTDIR/program.log; exits with the
# program's status on failure. The simulator stops before the saved streams
# are read. Both go to the file: a Wine program that brings the desktop up
# hands its output handles to the desktop process, which stays until the
# prefix is torn down, and a test runner reading a pipe would wait for it.
sim_e2e_run() {
  local basesim=$1 addr=$2 control=$3 out=$4 rc=0
  shift 4
  QV_SIM_KEEP_OUTPUT=$out "$(dirname "${BASH_SOURCE[0]}")/../link/with-basesim.sh" "$basesim" "$addr" "$control" \
    -- "$@" > "$out.program.log" 2>&1 || rc=$?
  cat "$out.program.log"
  mv "$out.program.log" "$out/program.log"
  [ $rc -eq 0 ] || exit $rc
}

# sim_e2e_expect OUTDIR: the program's last "e2e-expect key=value ..." line;
# a skipped program ends the run with 77 (the tests' SKIP_RETURN_CODE: counted
# as skipped, since nothing was compared), no line as failed.
sim_e2e_expect() {
  # No line is a verdict of its own, not a grep failure that ends the script.
  expect=$(grep -ao 'e2e-expect .*' "$1/program.log" | tr -d '\r' | tail -1 || true)
  if [ -z "$expect" ]; then
    if grep -q 'SKIPPED' "$1/program.log"; then
      echo "the program skipped: no stream was compared" >&2
      exit 77
    fi
    echo "the program printed no expectations" >&2
    exit 1
  fi
}

value() { echo "$expect" | tr ' ' '\n' | sed -n "s/^$1=//p"; }
probe() {  # FILE STREAM FIELD
  ffprobe -v error -count_frames -select_streams "$2" -show_entries "stream=$3" -of default=nw=1:nk=1 "$1" | head -1
}
fail=0
check() {  # NAME GOT WANT
  if [ "$2" = "$3" ]; then echo "ok $1 = $2"; else echo "MISMATCH $1: got '$2', want '$3'" >&2; fail=1; fi
}

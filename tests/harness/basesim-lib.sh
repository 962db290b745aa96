# Shared steps of the scripts that run a test program beside a simulator
# (sourced).

# basesim_wait_ready LOG COUNT PID: waits until the simulator PID has printed
# COUNT "ready" lines (one a unit) into LOG; exits 1 with its log when it
# ended or did not get there within 60 s. Each unit makes its keys first: on a
# loaded machine that took over 5 s.
basesim_wait_ready() {
  local log=$1 count=$2 pid=$3 deadline=$((SECONDS + 60)) n
  while [ $SECONDS -lt $deadline ]; do
    # The log is made by the started process: it may not be there yet.
    n=$(grep -c '^ready' "$log" 2>/dev/null) || true
    [ "${n:-0}" -ge "$count" ] && return 0
    kill -0 "$pid" 2>/dev/null || { echo "simulator ended before it was ready" >&2; cat "$log" >&2; exit 1; }
    sleep 0.05
  done
  echo "simulator did not start within 60 s" >&2
  cat "$log" >&2
  exit 1
}

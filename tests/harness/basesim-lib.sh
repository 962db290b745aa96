# Shared steps of the scripts that run a test program beside a simulator
# (sourced).

# basesim_wait_ready LOG COUNT PID: waits up to 10 s until the simulator PID
# has printed COUNT "ready" lines (one a unit) into LOG; exits 1 with its log
# when it ended or did not get there.
basesim_wait_ready() {
  local log=$1 count=$2 pid=$3
  for _ in $(seq 1 200); do
    [ "$(grep -c '^ready' "$log" || true)" -ge "$count" ] && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.05
  done
  echo "simulator did not start" >&2
  cat "$log" >&2
  exit 1
}

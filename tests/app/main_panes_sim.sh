#!/usr/bin/env bash
# The main program's panes against the simulator: starts the simulator on a
# loopback address of its own and runs the test program beside it.
# Usage: main_panes_sim.sh BASESIM ADDR CONTROLPORT -- PROGRAM [ARGS...]
set -euo pipefail
exec "$(dirname "$0")/../link/with-basesim.sh" "$@"

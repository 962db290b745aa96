#!/usr/bin/env bash
# Builds the benchmark in a Release configuration without sanitizers and runs
# it; arguments go to the program (--seconds S, --rounds N).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEX_TESTS=OFF >/dev/null
cmake --build build/bench --target quorvex_bench >/dev/null
exec build/bench/media/bench/quorvex_bench "$@"

#!/usr/bin/env bash
# Builds the video benchmark in a Release configuration without sanitizers
# and runs it pinned to one core (QV_BENCH_CPU, the last one by default: the
# figures compare rounds, and a thread that wanders between cores does not
# compare); arguments go to the program (--frames N, --loops N, --rounds N).
# Needs libavcodec with libx264 (Debian's) for the equal-work line.
set -euo pipefail
cd "$(dirname "$0")/../.."
cpu=${QV_BENCH_CPU:-$(($(nproc) - 1))}
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEX_TESTS=OFF >/dev/null
cmake --build build/bench --target quorvex_video_bench >/dev/null
echo "pinned to core $cpu"
exec taskset -c "$cpu" build/bench/media/bench/quorvex_video_bench "$@"

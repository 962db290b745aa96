#!/usr/bin/env bash
# Builds the video benchmark in a Release configuration without sanitizers
# and runs it; arguments go to the program (--frames N, --loops N). Needs the
# ffmpeg command (Debian's, with libx264) for the comparison lines.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEX_TESTS=OFF >/dev/null
cmake --build build/bench --target quorvex_video_bench >/dev/null
exec build/bench/media/bench/quorvex_video_bench "$@"

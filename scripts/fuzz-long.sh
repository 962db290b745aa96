#!/usr/bin/env bash
# The long fuzz runs: every fuzzer for SECONDS (default 1800) from its
# committed seed corpus, in a tree of its own (build/fuzz-long), so that what
# it finds stays in build/fuzz-long/tests/fuzz/corpus-*. CI runs each fuzzer
# for a short time only (QUORVEX_FUZZ_SECONDS in scripts/test-all.sh).
# Usage: scripts/fuzz-long.sh [SECONDS] [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-1800}
jobs=${2:-$(nproc)}
# What CI's short runs report with (scripts/test-all.sh): a finding's stack.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cmake --preset fuzz -B build/fuzz-long -DQUORVEX_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build build/fuzz-long -j "$jobs"
ctest --test-dir build/fuzz-long --output-on-failure -j "$jobs"

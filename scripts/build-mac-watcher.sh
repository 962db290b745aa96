#!/usr/bin/env bash
# Builds the macOS dongle watcher's portable part alone, configured as a Mac
# configures it, and fails when that configure looks for anything but
# libcrypto (and pkg-config, which finds it): a new dependency breaks here
# before it breaks a Mac. Then builds and runs the watcher's tests in that
# form, which also proves that the watcher links without the rest.
# Usage: scripts/build-mac-watcher.sh [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
dir=build/mac-watcher
rm -rf "$dir"
mkdir -p "$dir"
cmake --preset mac-watcher --trace-expand --trace-format=json-v1 --trace-redirect="$dir/configure-trace.json" >/dev/null
python3 scripts/check-lookups.py . "$dir/configure-trace.json" PkgConfig libcrypto
cmake --build --preset mac-watcher -j "$jobs"
cmake --preset mac-watcher -DQUORVEX_TESTS=ON >/dev/null
cmake --build --preset mac-watcher -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"

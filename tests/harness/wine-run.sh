#!/usr/bin/env bash
# Runs a Windows program under Wine in the harness's private prefix; ctest's
# emulator for the win64 tests.
# Usage: wine-run.sh --wine-dir <dir> <program.exe> [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "${1:-}" = --wine-dir ] || { echo "usage: $0 --wine-dir DIR PROGRAM [ARGS]" >&2; exit 2; }
dir=$2; shift 2
[ -f "$dir/prefix/.qv-ready" ] && [ -f "$dir/display" ] || "$here/wine-setup.sh" "$dir" >/dev/null
. "$here/wine-env.sh" "$dir"
exec "$QV_WINE64" "$@"

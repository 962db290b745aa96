#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build (ASan/UBSan, and TSan
# for the tests labelled "tsan"), the 64-bit Windows build under Wine, and the
# 32-bit Windows build (compiled and linked only). Installs what it needs.
# Ends with the line "N passed, M failed"; exits non-zero on any failure or
# when no test ran.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
start=$SECONDS
step() { echo "== $* ($((SECONDS - start)) s)"; }

step "packages"
bash scripts/install-packages.sh

step "Windows libraries (cached)"
deps=$(bash scripts/build-win-deps.sh)
export QUORVEX_DEPS_WIN64=$(echo "$deps" | sed -n 's/^x86_64-w64-mingw32=//p')
export QUORVEX_DEPS_WIN32=$(echo "$deps" | sed -n 's/^i686-w64-mingw32=//p')

for preset in native native-tsan win64 win32; do
  step "build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

rc=0
run_ctest() {
  local dir=$1; shift
  rm -rf "$dir/test-reports"/*.xml "$dir/ctest-junit.xml"
  ( cd "$dir" && ctest --output-on-failure --no-tests=ignore -j "$jobs" --output-junit ctest-junit.xml "$@" ) || rc=1
}
step "tests: native"
run_ctest build/native
step "tests: native with ThreadSanitizer"
run_ctest build/native-tsan -L tsan
step "tests: win64 under Wine"
run_ctest build/win64

step "count"
python3 scripts/count-tests.py build/native build/native-tsan build/win64 || rc=1
exit $rc

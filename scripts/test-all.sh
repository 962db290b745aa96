#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build (ASan/UBSan, and TSan
# for the tests labelled "tsan"), the fuzzers for a bounded time each
# (QUORVEX_FUZZ_SECONDS, default 15; the long runs are scripts/fuzz-long.sh),
# the 64-bit Windows build under Wine, and
# the 32-bit Windows build (compiled and linked only). Installs what it needs.
# The Windows libraries build beside the native build. Ends with each phase's
# seconds, the tests that skipped (by name) and the line "N passed, M failed";
# exits non-zero on any failure or when a phase ran no test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
start=$SECONDS
# Each phase's seconds, printed together at the end so every log shows where the time went.
phases=()
phase_name=""
phase_start=$SECONDS
step() {
  [ -n "$phase_name" ] && phases+=("$(printf '%6d s  %s' $((SECONDS - phase_start)) "$phase_name")")
  phase_name=$*
  phase_start=$SECONDS
  echo "== $* ($((SECONDS - start)) s)"
}
# A phase that runs beside the others: the job notes its own seconds when it
# ends, printed among the others once it has been waited for.
aside_times=$(mktemp -d)
aside() {  # aside NAME COMMAND...: runs in the background; $! is its pid
  local name=$1; shift
  echo "== $name, beside what follows ($((SECONDS - start)) s)"
  ( s=$SECONDS; r=0; "$@" || r=$?; echo $((SECONDS - s)) > "$aside_times/$name"; exit $r ) &
}
aside_end() {
  phases+=("$(printf '%6d s  %s (beside the others)' "$(cat "$aside_times/$1" 2>/dev/null || echo 0)" "$1")")
}
# Once, at the end of the run, also when a step failed.
phases_shown=""
show_phases() {
  [ -z "$phases_shown" ] || return 0
  phases_shown=1
  step "end"
  echo "== phases"
  printf '%s\n' "${phases[@]}"
  printf '%6d s  all\n' $((SECONDS - start))
}

# Cheap, and first: an include that runs up a layer fails the run here.
step "include layers"
python3 scripts/check-layers.py

step "packages"
bash scripts/install-packages.sh

# One compiler cache beside the Windows libraries: a rebuild of an unchanged
# file costs a cache lookup, in this clone or the next one.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_DIR=${CCACHE_DIR:-${QUORVEX_DEPS_CACHE:-/var/cache/quorvex-deps}/ccache}
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
  ccache --zero-stats >/dev/null
fi

fuzz_seconds=${QUORVEX_FUZZ_SECONDS:-15}
build() {
  local preset=$1 extra=()
  [ "$preset" = fuzz ] && extra=(-DQUORVEX_FUZZ_SECONDS="$fuzz_seconds")
  cmake --preset "$preset" "${extra[@]}" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
}

# What runs beside the rest ends before the script does, even when a step
# fails: the libraries land in their cache.
deps_pid=""
end_aside() {
  local s=$?
  if [ -n "$deps_pid" ]; then
    step "wait for what runs beside (a step failed)"
    wait "$deps_pid" 2>/dev/null || true
    aside_end "Windows libraries (cached)"
  fi
  show_phases
  rm -rf "$aside_times" "${deps_out:-}"
  exit $s
}
trap end_aside EXIT

# The Windows libraries build beside the native build, which needs none of
# them: their configure steps run on one core and leave the others to it.
step "build native (beside the Windows libraries)"
deps_out=$(mktemp)
build_deps() { bash scripts/build-win-deps.sh > "$deps_out"; }
aside "Windows libraries (cached)" build_deps
deps_pid=$!
build native
step "wait for the Windows libraries"
wait "$deps_pid"
deps_pid=""
aside_end "Windows libraries (cached)"
export QUORVEX_DEPS_WIN64=$(sed -n 's/^x86_64-w64-mingw32=//p' "$deps_out")
export QUORVEX_DEPS_WIN32=$(sed -n 's/^i686-w64-mingw32=//p' "$deps_out")
rm -f "$deps_out"
step "build win64"
build win64

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

rc=0
run_ctest() {
  local dir=$1; shift
  rm -rf "$dir/test-reports"/*.xml "$dir/ctest-junit.xml"
  ( cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" --output-junit ctest-junit.xml "$@" ) || rc=1
  # Each test's time, the slowest first.
  [ ! -f "$dir/ctest-junit.xml" ] || python3 - "$dir/ctest-junit.xml" <<'EOF' || true
import sys, xml.etree.ElementTree as ET
cases = list(ET.parse(sys.argv[1]).getroot().iter("testcase"))
for case in sorted(cases, key=lambda c: -float(c.get("time", "0"))):
    print(f"{float(case.get('time', '0')):8.1f} s  {case.get('name')} ({case.get('status')})")
EOF
}
step "build native-tsan"
# Only what the tests labelled "tsan" run: the programs their commands name.
cmake --preset native-tsan >/dev/null
tsan_targets=$(cd build/native-tsan && ctest -L tsan --show-only=json-v1 | python3 -c '
import json, os, subprocess, sys
targets = {line.split(":")[0] for line in subprocess.run(["ninja", "-t", "targets", "all"], check=True,
           capture_output=True, text=True).stdout.splitlines()}
names = set()
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command")
    if not command:
        # A program not built yet has no command here: its test is named
        # after it.
        if test["name"] not in targets:
            sys.exit("no program found for the test " + test["name"])
        names.add(test["name"])
        continue
    for arg in command:
        if arg.startswith(os.getcwd() + "/") and os.path.basename(arg) in targets:
            names.add(os.path.basename(arg))
print(" ".join(sorted(names)))')
[ -n "$tsan_targets" ] || { echo "no tests labelled tsan" >&2; exit 1; }
# shellcheck disable=SC2086
cmake --build --preset native-tsan -j "$jobs" --target $tsan_targets
step "build fuzz"
build fuzz
step "build win32"
build win32
step "build mac-watcher"
bash scripts/build-mac-watcher.sh "$jobs"
step "tests: native"
run_ctest build/native
step "tests: native with ThreadSanitizer"
run_ctest build/native-tsan -L tsan
step "fuzzers ($fuzz_seconds s each)"
run_ctest build/fuzz
# Last, after every build: on two cores a build beside it would stretch the
# Windows tests far past their usual times.
step "tests: win64 under Wine"
run_ctest build/win64

step "count"
python3 scripts/count-tests.py build/native build/native-tsan build/fuzz build/win64 || rc=1
show_phases
if command -v ccache >/dev/null; then ccache --show-stats 2>/dev/null | grep -Ei '^ *(hits|misses|cache hit|cache miss)' || true; fi
exit $rc

#!/usr/bin/env bash
# Pictures of the main window's connect pane and share status pane at 96 and
# 144 DPI, in English and German, in a Wine prefix of its own (the DPI setting
# is per prefix). The connect pane is the device list's top row.
# Usage: panes_screenshots.sh <QuorvexMainTest.exe> <out-dir> [wine-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
harness=$(cd "$here/../../harness" && pwd)
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
out=$(mkdir -p "$2" && cd "$2" && pwd)
dir=${3:-$(dirname "$exe")/wine-pane-shots}
"$harness/wine-setup.sh" "$dir" >/dev/null
trap '"$harness/wine-teardown.sh" "$dir" >/dev/null' EXIT
for lang in en_US de_DE; do
  for dpi in 96 144; do
    QV_WINE_LC_ALL=$lang.UTF-8 . "$harness/wine-env.sh" "$dir"
    "$QV_WINE64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f </dev/null >/dev/null 2>&1
    log=$dir/panes-$lang-$dpi.log
    rm -f "$log"
    QV_MAIN_TEST_LOG="Z:$log" \
      "$QV_WINE64" "$exe" </dev/null >/dev/null 2>&1 &
    prog=$!
    # The window is laid out once the start-up search timer has run.
    for _ in $(seq 1 300); do grep -q "timer 2105" "$log" 2>/dev/null && break; sleep 0.1; done
    sleep 1  # let the first paint land
    import -window root "$out/panes-$lang-${dpi}dpi.png"
    kill "$prog" 2>/dev/null || true
    wait "$prog" 2>/dev/null || true
    # One instance at a time: the next start must not meet this one.
    for _ in $(seq 1 100); do pgrep -f "QuorvexMainTest.exe" >/dev/null || break; sleep 0.1; done
    echo "$out/panes-$lang-${dpi}dpi.png"
  done
done

#!/usr/bin/env bash
# Pictures of the main window after a search, a failed connect and a link-up
# at 96 and 144 DPI, in English, German, Chinese and French, in a Wine prefix
# of its own. app_main_look_test stops at each named point until the picture
# is taken; its checks run as well: their failures are printed, and the
# script fails when the checks failed in any language or DPI.
# Usage: look_screenshots.sh <win64 build dir> <out-dir> [languages] [gtest filter]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
harness=$(cd "$here/../../harness" && pwd)
. "$here/shot-points.sh"
win=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
langs=${3:-en de zh fr}
filter=${4:-*}
dir=$win/wine-look-shots
"$harness/wine-setup.sh" "$dir" >/dev/null
trap '"$harness/wine-teardown.sh" "$dir" >/dev/null' EXIT
points=$(mktemp -d)
failed=0
for lang in $langs; do
  case $lang in en) lc=en_US.UTF-8 ;; de) lc=de_DE.UTF-8 ;; zh) lc=zh_CN.UTF-8 ;; fr) lc=fr_FR.UTF-8 ;; esac
  for dpi in 96 144; do
    QV_WINE_LC_ALL=$lc . "$harness/wine-env.sh" "$dir"
    "$QV_WINE64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f </dev/null >/dev/null 2>&1
    rm -f "$points/pending"
    QV_SHOT_DIR="Z:${points//\//\\}" "$QV_WINE64" "$win/tests/app/app_main_look_test.exe" --gtest_filter="$filter" </dev/null >"$points/run.log" 2>&1 &
    run=$!
    serve_shot_points $run "$points" "$out" look "${dpi}dpi-$lang"
    if ! wait $run; then
      failed=1
      echo "checks failed ($lang, $dpi dpi):" >&2
      grep -E "Failure|Expected|Which is|Value of|  Actual|error" "$points/run.log" >&2 || true
    fi
  done
done
rm -rf "$points"
exit $failed

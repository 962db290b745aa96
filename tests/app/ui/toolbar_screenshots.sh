#!/usr/bin/env bash
# Pictures of the share toolbar at 96 and 144 DPI, in English and German, in a
# Wine prefix of its own. The tests stop at each named point until the
# picture is taken: app_main_toolbar_test (fake device manager) at buttons
# (every button and both indicators shown) and compact; and
# app_main_toolbar_sim_test (linked to the simulator) at linked, menu (the
# share-source menu with its "Window" submenu open) and sharing.
# Usage: toolbar_screenshots.sh <win64 build dir> <native build dir> <out-dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
harness=$(cd "$here/../../harness" && pwd)
. "$here/shot-points.sh"
win=$(cd "$1" && pwd)
basesim=$(cd "$2" && pwd)/tools/basesim/basesim
out=$(mkdir -p "$3" && cd "$3" && pwd)
dir=$win/wine-toolbar-shots
"$harness/wine-setup.sh" "$dir" >/dev/null
trap '"$harness/wine-teardown.sh" "$dir" >/dev/null' EXIT
points=$(mktemp -d)
for lang in en de; do
  case $lang in en) lc=C.UTF-8 ;; de) lc=de_DE.UTF-8 ;; esac
  for dpi in 96 144; do
    QV_WINE_LC_ALL=$lc . "$harness/wine-env.sh" "$dir"
    "$QV_WINE64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f </dev/null >/dev/null 2>&1
    for exe in app_main_toolbar_test app_main_toolbar_sim_test; do
      rm -f "$points/pending"
      QV_SHOT_DIR="Z:${points//\//\\}" "$here/../../link/with-basesim.sh" "$basesim" 127.44.142.1 20142 -- \
        "$QV_WINE64" "$win/tests/app/$exe.exe" </dev/null >"$points/run.log" 2>&1 &
      run=$!
      serve_shot_points $run "$points" "$out" toolbar "${dpi}dpi-$lang"
      wait $run || { echo "$exe failed ($lang, $dpi dpi)" >&2; tail -30 "$points/run.log" >&2; }
    done
  done
done
rm -rf "$points"

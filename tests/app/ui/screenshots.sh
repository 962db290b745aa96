#!/usr/bin/env bash
# Pictures of the control gallery at 96 and 144 DPI, in a Wine prefix of its
# own (the DPI setting is per prefix and must not reach running tests).
# Usage: screenshots.sh <app_ui_gallery.exe> <out-dir> [wine-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
harness=$(cd "$here/../../harness" && pwd)
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
out=$(mkdir -p "$2" && cd "$2" && pwd)
dir=${3:-$(dirname "$exe")/wine-shots}
"$harness/wine-setup.sh" "$dir" >/dev/null
trap '"$harness/wine-teardown.sh" "$dir" >/dev/null' EXIT
. "$harness/wine-env.sh" "$dir"
for dpi in 96 144; do
  "$QV_WINE64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f </dev/null >/dev/null 2>&1
  "$QV_WINE64" "$exe" "Z:$out/gallery-${dpi}dpi.png" </dev/null
  echo "$out/gallery-${dpi}dpi.png"
done

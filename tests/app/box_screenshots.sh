#!/usr/bin/env bash
# Pictures of the main program's boxes at 96 and 144 DPI in English and
# German, in a Wine prefix of its own (the DPI setting is per prefix).
# Usage: box_screenshots.sh <app_box_shots.exe> <out-dir> [wine-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
harness=$(cd "$here/../harness" && pwd)
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
out=$(mkdir -p "$2" && cd "$2" && pwd)
dir=${3:-$(dirname "$exe")/wine-box-shots}
"$harness/wine-setup.sh" "$dir" >/dev/null
trap '"$harness/wine-teardown.sh" "$dir" >/dev/null' EXIT
for dpi in 96 144; do
  for locale in en_US de_DE; do
    (
      export QV_WINE_LC_ALL=$locale.UTF-8
      . "$harness/wine-env.sh" "$dir"
      "$QV_WINE64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f </dev/null >/dev/null 2>&1
      "$QV_WINE64" "$exe" "Z:$out" "${dpi}dpi-${locale%_*}" </dev/null
    )
  done
done

#!/usr/bin/env bash
# Pictures of the main window as links end and in dongle mode, at 96 and 144
# DPI, in English and German, in a Wine prefix of its own (the DPI setting is
# per prefix). Usage: link_shots.sh <link_shots.exe> <out-dir> [wine-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
harness=$(cd "$here/../harness" && pwd)
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
out=$(mkdir -p "$2" && cd "$2" && pwd)
dir=${3:-$(dirname "$exe")/wine-link-shots}
"$harness/wine-setup.sh" "$dir" >/dev/null
trap '"$harness/wine-teardown.sh" "$dir" >/dev/null' EXIT
. "$harness/wine-env.sh" "$dir"
for dpi in 96 144; do
  "$QV_WINE64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f </dev/null >/dev/null 2>&1
  for lang in en_US de_DE; do
    raw=$out/raw-${lang%%_*}-$dpi
    rm -rf "$raw"
    mkdir -p "$raw"
    LC_ALL=$lang.UTF-8 "$QV_WINE64" "$exe" "Z:$raw" </dev/null >/dev/null
    for bmp in "$raw"/*.bmp; do
      png=$out/$(basename "$bmp" .bmp)-${lang%%_*}-${dpi}dpi.png
      convert "$bmp" "$png"
      echo "$png"
    done
    rm -rf "$raw"
  done
done

#!/usr/bin/env bash
# Pictures of the settings pane at 96 and 144 DPI, in English and German, in a
# Wine prefix of its own (the DPI setting is per prefix). With BASESIM also
# linked to a simulated first-model unit on 127.44.43.2 (all rows shown).
# Usage: settings_shots.sh <settings_shot.exe> <out-dir> [wine-dir] [basesim]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
harness=$(cd "$here/../harness" && pwd)
. "$harness/basesim-lib.sh"
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
out=$(mkdir -p "$2" && cd "$2" && pwd)
dir=${3:-$(dirname "$exe")/wine-settings-shots}
basesim=${4:-}
"$harness/wine-setup.sh" "$dir" >/dev/null
sim=
simout=$(mktemp -d)
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$simout"
  "$harness/wine-teardown.sh" "$dir" >/dev/null
}
trap cleanup EXIT
. "$harness/wine-env.sh" "$dir"
unit=127.44.43.2 control=20144
if [ -n "$basesim" ]; then
  "$basesim" --bind $unit --discovery no --control $control --output "$simout" >"$simout/log" 2>&1 &
  sim=$!
  basesim_wait_ready "$simout/log" 1 "$sim"
  exec 3<>/dev/tcp/$unit/$control
  echo "model TCR1" >&3
  read -r reply <&3
  exec 3>&-
fi
for dpi in 96 144; do
  "$QV_WINE64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f </dev/null >/dev/null 2>&1
  for lang in en_US de_DE; do
    name=settings-${lang%%_*}-${dpi}dpi
    LC_ALL=$lang.UTF-8 "$QV_WINE64" "$exe" "Z:$out/$name.png" </dev/null
    echo "$out/$name.png"
    if [ -n "$sim" ]; then
      LC_ALL=$lang.UTF-8 "$QV_WINE64" "$exe" "Z:$out/$name-linked.png" $unit </dev/null
      echo "$out/$name-linked.png"
    fi
  done
done

#!/usr/bin/env bash
# The share's sound end to end: a private sound server whose null sink is the
# default playback device, the simulator on a loopback address of its own
# with its output in a folder of the run's own in OUTDIR (kept after the
# test), and the Windows test program, whose recorder the test switch points
# at the sink's monitor. Then
# the MP3 stream the simulator saved must decode, every frame it counted, to
# the tone the program asked for.
# Usage: sound_share.sh BASESIM BASESIM-SOUND ADDR CONTROLPORT OUTDIR TONE-PLAYER.exe -- PROGRAM [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../harness/sim-e2e-lib.sh"
basesim=$1 measure=$2 addr=$3 control=$4 out=$5 tone=$6
out=$(sim_e2e_outdir "$out")
shift 6
[ "${1:-}" = -- ] && shift
[ -x "$measure" ] || { echo "missing $measure (the native build's basesim-sound)" >&2; exit 1; }

sound=$(mktemp -d /tmp/qv-sound.XXXXXX)
trap '"$here/../harness/sound-server.sh" stop "$sound"' EXIT
"$here/../harness/sound-server.sh" start "$sound"
. "$sound/env"
export QV_TEST_CAPTURE_ENDPOINT="Monitor of Test Speakers" QV_TONE_PLAYER="Z:$tone"

sim_e2e_run "$basesim" "$addr" "$control" "$out" "$@"
sim_e2e_expect "$out"
received=$(sed -n 's/.*"audio":{[^}]*"frames":\([0-9]*\).*/\1/p' "$out/summary.json")
check "audio codec" "$(probe "$out/audio.mp3" a:0 codec_name)" "mp3"
check "decoded MP3 frames" "$(probe "$out/audio.mp3" a:0 nb_read_frames)" "$received"
figures=$("$measure" "$out/audio.mp3" --tone "$(value tone-hz)") || fail=1
echo "received sound: $figures"
exit $fail

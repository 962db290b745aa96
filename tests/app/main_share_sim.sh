#!/usr/bin/env bash
# The main program's share against the simulator: starts the simulator on a
# loopback address of its own with its output in a folder of the run's own in
# OUTDIR (kept after the test), runs the test program, then decodes the saved
# H.264 with ffprobe and compares it with the numbers the program printed. Audio: reported, not checked (Wine
# has no loopback device to record).
# Usage: main_share_sim.sh BASESIM ADDR CONTROLPORT OUTDIR -- PROGRAM [ARGS...]
set -euo pipefail
. "$(dirname "$0")/../harness/sim-e2e-lib.sh"
basesim=$1 addr=$2 control=$3 out=$4
out=$(sim_e2e_outdir "$out")
shift 4
[ "${1:-}" = -- ] && shift
sim_e2e_run "$basesim" "$addr" "$control" "$out" "$@"
sim_e2e_expect "$out"
check "video codec" "$(probe "$out/video.h264" v:0 codec_name)" "h264"
pictures=$(probe "$out/video.h264" v:0 nb_read_frames)
if [ "$pictures" -ge "$(value min-pictures)" ] && [ "$pictures" -le "$(value max-pictures)" ]; then
  echo "ok video pictures = $pictures (between $(value min-pictures) and $(value max-pictures))"
else
  echo "MISMATCH video pictures: got '$pictures', want $(value min-pictures) to $(value max-pictures)" >&2
  fail=1
fi
check "video width" "$(probe "$out/video.h264" v:0 width)" "$(value width)"
check "video height" "$(probe "$out/video.h264" v:0 height)" "$(value height)"
if [ -s "$out/audio.mp3" ]; then
  echo "audio: $(probe "$out/audio.mp3" a:0 codec_name) frames=$(probe "$out/audio.mp3" a:0 nb_read_frames)" \
       "(the program counted $(value audio-frames))"
else
  echo "audio: nothing received (the simulator counted $(value audio-frames) frames)"
fi
exit $fail

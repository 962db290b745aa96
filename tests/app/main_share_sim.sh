#!/usr/bin/env bash
# The main program's share against the simulator: starts the simulator on a
# loopback address of its own with its output in OUTDIR (kept after the test),
# runs the test program, then decodes the saved H.264 with ffprobe and compares
# it with the numbers the program printed. Audio: reported, not checked (Wine
# has no loopback device to record).
# Usage: main_share_sim.sh BASESIM ADDR CONTROLPORT OUTDIR -- PROGRAM [ARGS...]
set -euo pipefail
basesim=$1 addr=$2 control=$3 out=$4
shift 4
[ "${1:-}" = -- ] && shift
rc=0
QV_SIM_KEEP_OUTPUT=$out "$(dirname "$0")/../link/with-basesim.sh" "$basesim" "$addr" "$control" -- "$@" \
  > "$out.program.log" || rc=$?
cat "$out.program.log"
mv "$out.program.log" "$out/program.log"
[ $rc -eq 0 ] || exit $rc

expect=$(grep -ao 'e2e-expect .*' "$out/program.log" | tr -d '\r' | tail -1)
if [ -z "$expect" ]; then
  grep -q 'SKIPPED' "$out/program.log" && exit 0
  echo "the program printed no expectations" >&2
  exit 1
fi
value() { echo "$expect" | tr ' ' '\n' | sed -n "s/^$1=//p"; }
probe() {  # FILE STREAM FIELD
  ffprobe -v error -count_frames -select_streams "$2" -show_entries "stream=$3" -of default=nw=1:nk=1 "$1" | head -1
}
fail=0
check() {  # NAME GOT WANT
  if [ "$2" = "$3" ]; then echo "ok $1 = $2"; else echo "MISMATCH $1: got '$2', want '$3'" >&2; fail=1; fi
}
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

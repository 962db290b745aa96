#!/usr/bin/env bash
# The end-to-end share: starts the simulator on a loopback address of its own
# with its output in OUTDIR (kept after the test), runs the test program, then
# decodes the saved streams with ffprobe and compares them with the counts the
# program printed.
# Usage: share_e2e.sh BASESIM ADDR CONTROLPORT OUTDIR -- PROGRAM [ARGS...]
set -euo pipefail
basesim=$1 addr=$2 control=$3 out=$4
shift 4
[ "${1:-}" = -- ] && shift
# The simulator stops before the saved streams are read.
rc=0
QV_SIM_KEEP_OUTPUT=$out "$(dirname "$0")/with-basesim.sh" "$basesim" "$addr" "$control" -- "$@" \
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
check "video frames" "$(probe "$out/video.h264" v:0 nb_read_frames)" "$(value video-frames)"
check "video width" "$(probe "$out/video.h264" v:0 width)" "$(value width)"
check "video height" "$(probe "$out/video.h264" v:0 height)" "$(value height)"
check "audio codec" "$(probe "$out/audio.mp3" a:0 codec_name)" "mp3"
check "audio frames" "$(probe "$out/audio.mp3" a:0 nb_read_frames)" "$(value audio-frames)"
check "summary encryption" "$(grep -o '"encryption":[a-z]*' "$out/summary.json")" '"encryption":true'
exit $fail

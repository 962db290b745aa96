#!/usr/bin/env bash
# The end-to-end share: starts the simulator on a loopback address of its own
# with its output in a folder of the run's own in OUTDIR (kept after the
# test), runs the test program, then decodes the saved streams with ffprobe
# and compares them with the counts the program printed.
# Usage: share_e2e.sh BASESIM ADDR CONTROLPORT OUTDIR -- PROGRAM [ARGS...]
set -euo pipefail
. "$(dirname "$0")/../harness/sim-e2e-lib.sh"
basesim=$1 addr=$2 control=$3 out=$4
out=$(sim_e2e_outdir "$out")
shift 4
[ "${1:-}" = -- ] && shift
sim_e2e_run "$basesim" "$addr" "$control" "$out" "$@"
sim_e2e_expect "$out"
check "video frames" "$(probe "$out/video.h264" v:0 nb_read_frames)" "$(value video-frames)"
check "video width" "$(probe "$out/video.h264" v:0 width)" "$(value width)"
check "video height" "$(probe "$out/video.h264" v:0 height)" "$(value height)"
check "audio codec" "$(probe "$out/audio.mp3" a:0 codec_name)" "mp3"
check "audio frames" "$(probe "$out/audio.mp3" a:0 nb_read_frames)" "$(value audio-frames)"
check "summary encryption" "$(grep -o '"encryption":[a-z]*' "$out/summary.json")" '"encryption":true'
exit $fail

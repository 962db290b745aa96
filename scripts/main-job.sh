#!/usr/bin/env bash
# The main job: installs and builds what it needs, then runs the base-unit
# simulator and QuorvexMain.exe under Wine, each in a network namespace of its
# own (discovery by broadcast and multicast as in a meeting room), on a virtual
# display, with a private sound server as the PC's sound device. The program
# finds the unit, the driver clicks Connect on its entry, a program of the
# user's plays a tone, the room's button starts a share for a few seconds, the
# share stops and the program exits. OUTDIR receives the streams, the pictures
# and summary.txt; the sound the unit received must hold the tone.
#
# Usage (as root): scripts/main-job.sh OUTDIR [--watch] [--share-seconds N]
#                  [--path click|auto|stand-in] [--entry-wait SECONDS]
#                  [--no-build] [--native-dir DIR] [--win64-dir DIR] [--wine-template DIR]
#   --watch   use the display in DISPLAY (a person watches, and may click
#             Connect first: 30 s once the entry shows) instead of a private Xvfb
#   --path    click (the default): the entry or fail; auto: click the entry
#             when the program lists it, otherwise the test build connects at
#             start instead; stand-in: the test build only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out= watch=false share=5 path=click entry_wait=15 build=true
native=$root/build/native win64=$root/build/win64 wine_template=
while [ $# -gt 0 ]; do
  case $1 in
    --watch) watch=true ;;
    --share-seconds) share=$2; shift ;;
    --path) path=$2; shift ;;
    --entry-wait) entry_wait=$2; shift ;;
    --no-build) build=false ;;
    --native-dir) native=$2; shift ;;
    --win64-dir) win64=$2; shift ;;
    --wine-template) wine_template=$2; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) out=$1 ;;
  esac
  shift
done
[ -n "$out" ] || { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "SKIP: main-job runs as root (packages, network namespaces)" >&2; exit 77; }
if $watch; then
  [ -n "${DISPLAY:-}" ] || { echo "main-job: --watch needs DISPLAY" >&2; exit 2; }
  case $path in auto) path=watch-auto ;; click) path=watch ;; esac
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out"/screen-*.png "$out"/screen-*.done "$out"/{video.h264,audio.mp3,summary.json,last-frame.jpg,main-window.png,main-window.bmp,summary.txt}
log() { echo "main-job: $*"; }

# ---- install and build (each step does nothing when done before) ----------
if $build; then
  log "packages"; bash "$root/scripts/install-packages.sh"
  log "Windows libraries (cached)"
  deps=$(bash "$root/scripts/build-win-deps.sh")
  export QUORVEX_DEPS_WIN64=$(echo "$deps" | sed -n 's/^x86_64-w64-mingw32=//p')
  cd "$root"
  log "native build"
  cmake --preset native >/dev/null
  cmake --build "$native" -j3 --target basesim basesim-last-frame basesim-sound
  log "Windows build"
  cmake --preset win64 >/dev/null
  cmake --build "$win64" -j3 --target QuorvexMain QuorvexMainTest main_job_driver tone_player
fi
basesim=$native/tools/basesim/basesim
last_frame=$native/tools/basesim/basesim-last-frame
measure_sound=$native/tools/basesim/basesim-sound
driver=$win64/tests/app/main_job_driver.exe
main_exe=$win64/app/QuorvexMain.exe
tone_player=$win64/tests/tone_player.exe
for f in "$basesim" "$last_frame" "$measure_sound" "$driver" "$main_exe" "$tone_player"; do
  [ -e "$f" ] || { echo "main-job: missing $f (build first)" >&2; exit 1; }
done

# ---- the run -----------------------------------------------------------------
. "$root/tests/harness/netns-lib.sh"
. "$root/tests/harness/basesim-lib.sh"
log "hosts' files in $QV_TMP"
xvfb= sim= template_up=false setup= sound= limiter=
stop_sim() {  # the simulator is the only program in its namespace
  [ -n "$sim" ] || return 0
  local p
  for p in $(ip netns pids "$(qv_ns room)" 2>/dev/null); do kill "$p" 2>/dev/null; done
  wait "$sim" 2>/dev/null || true
  sim=
}
finish() {
  set +e  # every step runs, whatever the one before it returned
  # The driver's time limit, when the job is stopped before the driver ends:
  # left running it would outlive the job by minutes.
  [ -z "$limiter" ] || { kill "$limiter" 2>/dev/null; wait "$limiter" 2>/dev/null; }
  if $template_up; then  # stop the setup first, so that it starts nothing after the teardown
    [ -z "$setup" ] || { kill "$setup" 2>/dev/null; wait "$setup" 2>/dev/null; }
    "$root/tests/harness/wine-teardown.sh" "$wine_template" >/dev/null
  fi
  stop_sim
  qv_cleanup
  [ -z "$sound" ] || "$root/tests/harness/sound-server.sh" stop "$sound"
  [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }
}
# Set before anything is started, so that every way out stops what was.
trap finish EXIT
wine_template=${wine_template:-$win64/main-job-wine}
if [ ! -f "$wine_template/prefix/.qv-ready" ]; then
  log "Wine prefix (once)"
  template_up=true  # its setup starts a display and a wineserver of its own
  "$root/tests/harness/wine-setup.sh" "$wine_template" >/dev/null &
  setup=$!
  wait $setup
  setup=
  "$root/tests/harness/wine-teardown.sh" "$wine_template" >/dev/null
  template_up=false
fi
if ! $watch; then
  qv_start_xvfb 150 199 1920x1080x24 || exit 1
fi
# The PC's sound device: a sound server of the job's own, whose null sink is
# the default playback device. Wine records no loopback, so the program's
# test switch has its recorder take the sink's monitor instead.
sound=$(mktemp -d /tmp/qv-sound.XXXXXX)
log "sound server in $sound"
"$root/tests/harness/sound-server.sh" start "$sound" >/dev/null
. "$sound/env"
export QV_TEST_CAPTURE_ENDPOINT="Monitor of Test Speakers"

room="Meeting Room 1" unit=10.210.0.2 control=20100
qv_host pc; qv_host room
qv_link pc 10.210.0.1/24 room $unit/24
qv_exec pc ip route add 224.0.0.0/4 dev "qv${QV_ID}1a"   # a PC's multicast route
log "simulator: \"$room\" at $unit"
qv_exec room "$basesim" --bind $unit --room "$room" --control $control --output "$out" >"$out/basesim.log" 2>&1 &
sim=$!
basesim_wait_ready "$out/basesim.log" 1 "$sim"
qv_wine_start pc "$wine_template"
rc=0
# To a file, not a pipe: Wine's background processes would keep a pipe open.
: >"$out/driver.raw"
qv_wine_exec pc "$driver" --unit $unit --control $control --room "$room" --out "Z:$out" \
  --share-seconds "$share" --path "$path" --entry-wait "$entry_wait" --main "Z:$main_exe" --tone "Z:$tone_player" \
  </dev/null >"$out/driver.raw" 2>"$out/wine.log" &
drv=$!
# Under a test's time limit (QV_WINE_RUN_LIMIT, seconds from this script's
# start) a driver still running has its threads' stacks printed, and the
# program's, before it is ended.
if [ "${QV_WINE_RUN_LIMIT:-0}" -gt 0 ]; then
  (
    sleep $((QV_WINE_RUN_LIMIT > SECONDS ? QV_WINE_RUN_LIMIT - SECONDS : 1)) &
    trap 'kill $! 2>/dev/null; exit 0' TERM
    wait $!
    kill -0 $drv 2>/dev/null || exit 0
    echo "main-job: the driver still runs after $QV_WINE_RUN_LIMIT s; the stacks of its threads and the program's:" >&2
    (
      . "$root/tests/harness/wine-env.sh" "$QV_TMP/wine-pc"
      QV_WINE_NET=(ip netns exec "$(qv_ns pc)")
      qv_wine_stacks "$driver"
      qv_wine_stacks "$main_exe"
    ) >&2 || true  # best effort: a debugger that times out must not spare the driver
    kill $drv
  ) &
  limiter=$!
fi
# Said once the driver and its time limit are both known to finish(): a stop
# from outside that follows this line finds nothing it cannot end.
log "QuorvexMain.exe under Wine on $DISPLAY (path: $path${xvfb:+, display server $xvfb})"
# The driver asks for pictures of the whole display at the moments it names.
# (The lines are read as they come: a filter between would hold them back.)
tail -n +1 -f --pid=$drv "$out/driver.raw" | while IFS= read -r line; do
  line=${line%$'\r'}
  echo "$line"
  case $line in
    "job root-picture "*)
      name=${line#job root-picture }
      import -display "$DISPLAY" -window root "$out/$name.png" || echo "main-job: no picture $name" >&2
      : >"$out/$name.done" ;;
  esac
done
wait $drv || rc=$?
[ -z "$limiter" ] || { kill $limiter 2>/dev/null; wait $limiter 2>/dev/null; limiter=; } || true
tr -d '\r' <"$out/driver.raw" >"$out/driver.log" && rm -f "$out/driver.raw"
stop_sim

# ---- what the user gets ------------------------------------------------------
[ -f "$out/main-window.bmp" ] && convert "$out/main-window.bmp" "$out/main-window.png" && rm -f "$out/main-window.bmp"
pictures=0
if [ -s "$out/video.h264" ]; then
  decoded=$("$last_frame" "$out/video.h264" "$out/last-frame.jpg") || rc=1
  pictures=$(echo "$decoded" | sed -n 's/.*pictures=\([0-9]*\).*/\1/p')
fi
job() { sed -n "s/^job .*\<$1=\([^ ]*\).*/\1/p" "$out/driver.log" | tail -1; }
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || a <= 0 || b <= 0) print "-"; else printf "%.2f", (b - a) / 1000 }'; }
first=$(job first-frame-ms) last=$(job last-frame-ms)
duration=$(secs "$first" "$last")
# The audio stream's own first and last frame, from the simulator's figures.
audio_ms() { sed -n "s/^job simulator-summary=.*\"audio\":{[^}]*\"$1\":\([0-9]*\).*/\1/p" "$out/driver.log" | tail -1; }
afirst=$(audio_ms firstFrameMs) alast=$(audio_ms lastFrameMs)
vbytes=$(size "$out/video.h264") abytes=$(size "$out/audio.mp3")
aframes=$( [ -s "$out/audio.mp3" ] && ffprobe -v error -count_frames -select_streams a:0 -show_entries stream=nb_read_frames \
  -of default=nw=1:nk=1 "$out/audio.mp3" | head -1 || echo 0)
# The tone as the unit would play it: its frequency, level and gaps.
tone_hz=$(job tone-hz)
sound_rc=0
heard=$("$measure_sound" "$out/audio.mp3" --tone "${tone_hz:-440}" 2>&1) || sound_rc=$?
figure() { echo " $heard" | sed -n "s/.* $1=\([^ ]*\).*/\1/p"; }  # a whole key: "seconds" is not "tone-seconds"
resolution=$( [ -s "$out/video.h264" ] && ffprobe -v error -select_streams v:0 -show_entries stream=width,height \
  -of csv=s=x:p=0 "$out/video.h264" | head -1 || echo -)
# N per second over the span from the first to the last frame (ms), times K.
rate() {
  awk -v n="$1" -v a="$2" -v b="$3" -v k="$4" \
    'BEGIN { if (a == "" || b == "" || a <= 0 || b <= a) print "-"; else printf "%.1f", n * k * 1000 / (b - a) }'
}
peak=$(job peak-working-set)
# The capture rate follows the program's high-frame-rate setting, which the
# test build turns off (15 fps); the release program has it on (25 fps).
capture=$([ "$(job path)" = stand-in ] && echo 15 || echo 25)
{
  echo "path taken:                 $(job path)"
  echo "video:                      $pictures pictures, $resolution, $vbytes bytes, $(rate "$vbytes" "$first" "$last" 0.008) kbit/s"
  echo "audio:                      ${aframes:-0} MP3 frames, $abytes bytes, $(rate "$abytes" "$afirst" "$alast" 0.008) kbit/s"
  if [ -n "$(figure tone-hz)" ]; then
    echo "tone at the unit:           $(figure tone-hz) Hz (played ${tone_hz:-440} Hz) for $(figure tone-seconds) of $(figure seconds) s, peak $(figure peak), gaps $(figure gaps-ms) ms: $(figure tone)"
  else
    echo "tone at the unit:           -"
  fi
  echo "share received for:         $duration s (first to last frame)"
  echo "start to first frame:       $(secs "$(job program-start-ms)" "$first") s"
  echo "share event to first frame: $(secs "$(job share-event-ms)" "$first") s"
  echo "frames per second:          $(rate "$((pictures > 0 ? pictures - 1 : 0))" "$first" "$last" 1) received, capture rate $capture"
  echo "searches the unit answered: $(grep -c 'via=broadcast' "$out/basesim.log") by broadcast, $(grep -c 'via=multicast' "$out/basesim.log") by multicast"
  echo "peak memory (working set):  $(awk -v b="${peak:-0}" 'BEGIN { printf "%.1f MiB", b / 1048576 }')"
  echo "program exit code:          $(job exit-code)"
} > "$out/summary.txt"
echo "--- $out/summary.txt"; cat "$out/summary.txt"
ls -l "$out"
for f in video.h264 last-frame.jpg main-window.png summary.txt; do
  [ -s "$out/$f" ] || { echo "main-job: no $f" >&2; rc=1; }
done
[ "${pictures:-0}" -gt 0 ] || rc=1
[ $sound_rc -eq 0 ] || { echo "main-job: audio.mp3 does not hold the tone: $heard" >&2; rc=1; }
exit $rc

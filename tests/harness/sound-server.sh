#!/usr/bin/env bash
# A private PulseAudio server for runs that record what Windows programs play
# under Wine: a null sink as the default playback device and its monitor as
# the default recording device, so whatever a program plays can be recorded
# back from the monitor. Wine's sound driver shows every PulseAudio source as
# a capture endpoint ("Monitor of Test Speakers" for this one).
#
# Everything lives under DIR: runtime and state folders, cookie, socket,
# logs and the PIDs. No client ever starts a server of its own (no
# auto-spawn); `stop` ends exactly the processes that `start` recorded. The
# server lives no longer than the shell that ran `start`: when that shell is
# killed outright (a test's time limit), a watcher stops the server.
# A silent low-latency stream plays for as long as the server runs: an idle
# sink holds back the first packets of a new stream by over a second.
#
# Usage: sound-server.sh start DIR   (then: . DIR/env  in each client's shell)
#        sound-server.sh stop DIR
# DIR should be short (it holds the server's socket, whose path is limited).
set -euo pipefail
cmd=${1:-} dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
owner=$PPID

# A process that ended stays a zombie until its parent, here often init, reaps it.
running() { [ -e "/proc/$1" ] && [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" != Z ]; }

# stop_pid FILE NAME [-]: ends the process in FILE when it still is NAME
# (with -, its process group: the watcher and its wait).
stop_pid() {
  local pid
  pid=$(cat "$1" 2>/dev/null) || return 0
  if [ "$(cat /proc/$pid/comm 2>/dev/null)" = "$2" ]; then
    kill -- "${3:-}$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do running "$pid" || break; sleep 0.05; done
    ! running "$pid" || kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$1"
}

case $cmd in
stop)
  [ -d "$dir" ] || exit 0
  # Unless this is the watcher itself, stopping the server once its owner ended.
  [ "$(cat "$dir/watch.pid" 2>/dev/null)" = $$ ] || stop_pid "$dir/watch.pid" bash -
  stop_pid "$dir/keep-alive.pid" pacat
  stop_pid "$dir/server.pid" pulseaudio
  rm -rf "$dir"
  exit 0 ;;
start) ;;
*) echo "sound-server.sh: start or stop" >&2; exit 2 ;;
esac

command -v pulseaudio >/dev/null && command -v pacat >/dev/null ||
  { echo "sound-server.sh: pulseaudio and pacat are not installed" >&2; exit 1; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if [ ${#dir} -gt 90 ]; then echo "sound-server.sh: $dir is too long for a socket path" >&2; exit 2; fi
mkdir -p "$dir/runtime" "$dir/state" "$dir/home"
chmod 700 "$dir/runtime"
head -c 256 /dev/urandom >"$dir/cookie"
printf 'autospawn = no\n' >"$dir/client.conf"
cat >"$dir/server.pa" <<EOF
load-module module-native-protocol-unix socket=$dir/native auth-cookie=$dir/cookie
load-module module-null-sink sink_name=test_speakers rate=44100 sink_properties=device.description="Test\\ Speakers"
set-default-sink test_speakers
set-default-source test_speakers.monitor
EOF
cat >"$dir/env" <<EOF
export PULSE_SERVER=unix:$dir/native PULSE_COOKIE=$dir/cookie PULSE_CLIENTCONFIG=$dir/client.conf
EOF

# The server: no session bus, no X11, nothing from the user's own configuration.
# Raised priority where allowed (as root): on a loaded machine a late sink
# thread cuts gaps into whatever plays.
env -u DISPLAY -u PULSE_SERVER HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home" \
  PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null \
  setsid pulseaudio -n --daemonize=no --use-pid-file=no --system=no --exit-idle-time=-1 \
  --high-priority=yes --realtime=yes --log-target="file:$dir/server.log" -F "$dir/server.pa" \
  </dev/null >"$dir/server.out" 2>&1 &
echo $! >"$dir/server.pid"
# The watcher, a session of its own: when the owner ends without a stop, it
# runs one; a stop ends the watcher first.
setsid bash -c 'tail --pid="$1" -f /dev/null; exec "$2" stop "$3"' watch "$owner" "$self" "$dir" \
  </dev/null >/dev/null 2>&1 &
echo $! >"$dir/watch.pid"
. "$dir/env"
ready=false
for _ in $(seq 1 200); do
  kill -0 "$(cat "$dir/server.pid")" 2>/dev/null || break
  pactl info >/dev/null 2>&1 && { ready=true; break; }
  sleep 0.05
done
if ! $ready; then
  echo "sound-server.sh: the server did not start" >&2
  cat "$dir/server.out" "$dir/server.log" >&2 2>/dev/null || true
  "$0" stop "$dir"
  exit 1
fi

setsid pacat --playback --raw --format=s16le --rate=44100 --channels=2 --latency-msec=20 \
  --stream-name=keep-alive /dev/zero </dev/null >"$dir/keep-alive.out" 2>&1 &
echo $! >"$dir/keep-alive.pid"
for _ in $(seq 1 200); do
  [ -n "$(pactl list short sink-inputs 2>/dev/null)" ] && { echo "sound server ready: $PULSE_SERVER"; exit 0; }
  kill -0 "$(cat "$dir/keep-alive.pid")" 2>/dev/null || break
  sleep 0.05
done
echo "sound-server.sh: the keep-alive stream did not start" >&2
cat "$dir/keep-alive.out" >&2 || true
"$0" stop "$dir"
exit 1

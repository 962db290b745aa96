# Sourced by the picture scripts whose test programs stop at named points
# (QV_SHOT_DIR, see tests/app/toolbar_test_util.h): while the program runs,
# each point it writes to <points>/pending becomes <out>/<prefix>-<name>-<suffix>.png,
# cropped to the rectangle the program gave, and the program goes on.
# Usage: serve_shot_points <pid> <points dir> <out dir> <prefix> <suffix>
serve_shot_points() {
  local run=$1 points=$2 out=$3 prefix=$4 suffix=$5 name l t r b png
  while kill -0 "$run" 2>/dev/null; do
    if [ -s "$points/pending" ]; then
      read -r name l t r b < <(tr -d "\r" <"$points/pending")
      png=$out/$prefix-$name-$suffix.png
      import -window root "$png"
      convert "$png" -crop "$((r - l))x$((b - t))+$l+$t" +repage "$png"
      echo "$png"
      rm -f "$points/pending"
    fi
    sleep 0.1
  done
}

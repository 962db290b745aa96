#!/usr/bin/env bash
# Seeds for the fuzz targets: hand-made edge cases of the protocol
# (OUTDIR/<target>/ex-*), and the base-unit simulator's real traffic
# (OUTDIR/<target>/sim-*). The simulator and the capture run in a network
# namespace of their own that holds only loopback, so the unit's fixed ports
# and the discovery search stay there. The committed seeds were made with
#   bash tests/fuzz/seeds/make-seeds.sh build/fuzz/tools/basesim/basesim \
#        build/fuzz/tests/fuzz/fuzz_seed_maker tests/fuzz/corpus
# Usage: make-seeds.sh BASESIM SEED_MAKER OUTDIR
set -euo pipefail
if [ "${1:-}" != --inside ]; then
  [ $# -eq 3 ] || { echo "usage: $0 BASESIM SEED_MAKER OUTDIR" >&2; exit 2; }
  exec unshare -rn bash "$0" --inside "$(realpath "$1")" "$(realpath "$2")" "$(realpath -m "$3")"
fi
basesim=$2 maker=$3 out=$4
. "$(dirname "$0")/../../harness/basesim-lib.sh"
ip link set lo up
work=$(mktemp -d)
sim=
stop() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  sim=
}
trap 'stop; rm -rf "$work"' EXIT

# The hand-made edge cases; the archives' own here.
"$maker" examples "$out"
mkdir -p "$out/fuzz_viewer_archive"
python3 - "$out/fuzz_viewer_archive" <<'PY'
import io, sys, warnings, zipfile
warnings.filterwarnings("ignore")  # the same name twice is one of the cases
out = sys.argv[1]
when = (2024, 5, 17, 9, 30, 0)
def archive(name, entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for entry, data in entries:
            info = zipfile.ZipInfo(entry, when)
            info.compress_type = method
            z.writestr(info, data)
    open(out + "/" + name, "wb").write(buf.getvalue())
    print("fuzz_viewer_archive/%s (%d bytes)" % (name, len(buf.getvalue())))
    return buf.getvalue()
archive("ex-climbing-names.zip", [("../up.txt", "x"), ("a/../../up2.txt", "x"), ("a\\..\\..\\up3.txt", "x"),
                                  ("ok/../ok.txt", "x"), ("./dot.txt", "x")])
archive("ex-absolute-and-drive.zip", [("/abs.txt", "x"), ("\\abs2.txt", "x"), ("C:/drive.txt", "x"),
                                      ("c:drive2.txt", "x"), ("name:stream", "x")])
archive("ex-folders.zip", [("swiftshader/", ""), ("swiftshader/libEGL.dll", "MZ"), ("deep/er/file.txt", "nested"),
                           ("empty/", "")], zipfile.ZIP_STORED)
archive("ex-too-many-entries.zip", [("f%02d.txt" % i, "x") for i in range(20)])
archive("ex-too-large.zip", [("zeros.bin", bytes(1 << 20))])
archive("ex-same-name-twice.zip", [("twice.txt", "first"), ("twice.txt", "second")])
archive("ex-names-utf8.zip", [("caf\u00e9/\u00fc.txt", "x")])
archive("ex-device-names.zip", [("CON", "x"), ("sub/nul.txt", "x"), ("Com1.log/f.txt", "x"),
                                 ("lpt\u00b9.txt", "x"), ("aux .txt", "x"), ("trail.", "x"), ("ok.txt", "x")])
damaged = bytearray(archive("ex-damaged-entry.zip", [("data.txt", "some text that will be damaged" * 4)]))
damaged[40] ^= 0xFF
open(out + "/ex-damaged-entry.zip", "wb").write(bytes(damaged))
PY

# The viewer bundle the web side serves: a version file and a few bundle files.
mkdir -p "$work/http"
python3 - "$work/http" <<'PY'
import sys, zipfile
root = sys.argv[1]
when = (2024, 5, 17, 9, 30, 0)
with zipfile.ZipFile(root + "/peerscope.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo("version.ini", when), "[libinfo]\nversion=2.10\n")
    z.writestr(zipfile.ZipInfo("swiftshader/", when), "")
    z.writestr(zipfile.ZipInfo("swiftshader/libEGL.dll", when), b"MZ" + bytes(60))
    z.writestr(zipfile.ZipInfo("PeerScope.exe", when), b"MZ" + bytes(200))
    z.writestr(zipfile.ZipInfo("cef.pak", when), bytes(range(256)) * 4)
open(root + "/version.ini", "w").write("[libinfo]\nversion=2.10\n")
PY

# Starts one unit with the given options and waits until it is ready.
run_unit() {
  "$basesim" "$@" >"$work/sim.log" 2>&1 &
  sim=$!
  basesim_wait_ready "$work/sim.log" 1 "$sim"
}

run_unit --bind 127.0.0.1 --room "Meeting Room 1" --text2 "Floor 3" --text3 "v2.1.0" --capabilities 7 \
  --password 482913 --discovery yes
"$maker" discovery sim-announcement "$out"
stop
run_unit --bind 127.0.0.1 --room "Meeting Room 2" --answer 516 --id UNIT-0042 --discovery yes
"$maker" discovery sim-update-with-identity "$out"
stop
run_unit --bind 127.0.0.1 --room "Meeting Room 1" --password 482913 --discovery no --control 7001 \
  --encrypt 2 --model TCR2 --http 8080 --http-root "$work/http" --output "$work/media"
"$maker" link "$out"
stop

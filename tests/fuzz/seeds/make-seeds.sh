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

# The dongle's result reports with commands sent through it (8-byte head: the
# commands and the pauses between them, then the reports).
mkdir -p "$out/fuzz_hid_reports"
python3 - "$out/fuzz_hid_reports" <<'PY'
import os, sys
out = sys.argv[1]
def rep(status, rstate=0, rvalid=0, resp=None):
    r = bytearray(64)
    r[0] = 1; r[1] = 1; r[3] = status; r[5] = 1; r[7] = rstate; r[9] = rvalid
    if resp: r[24:24 + len(resp)] = resp
    return bytes(r)
def record(kind, result, target, code, payload=b""):
    b = bytearray(40)
    b[2] = kind; b[3] = result; b[6] = target; b[7] = code
    b[8:8 + len(payload)] = payload
    return bytes(b)
def exchange(status, resp):  # the link wait's poll, the package's result, the response poll
    return rep(status) + rep(status) + rep(status, rstate=1, rvalid=1, resp=resp)
def seed(name, cmds, gap, tail):
    head = bytearray(8)
    head[0] = len(cmds)
    for i, (code, query) in enumerate(cmds):
        head[1 + 2 * i] = code; head[2 + 2 * i] = 1 if query else 0
    head[7] = gap - 1
    # the first poll and its clear, the link-up poll and the address query
    body = rep(2) + rep(2) + rep(5) + exchange(5, record(4, 1, 0, 1, bytes([4, 10, 200, 0, 7]))) + tail
    open(os.path.join(out, name), "wb").write(bytes(head) + body)
seed("ex-commands-answered", [(0x21, True), (0x30, False)], 8,
     rep(5) + exchange(5, record(4, 1, 0, 0x21, b"answer")) + rep(5) + exchange(5, record(2, 1, 7, 0x30, b"reply"))
     + rep(6) + rep(6))
seed("ex-command-answer-names-another", [(0x21, True), (0x30, False)], 8,
     rep(5) + exchange(5, record(4, 1, 0, 0x22, b"stray")) + rep(5) + exchange(5, record(2, 1, 7, 0x30, b"reply"))
     + rep(6))
PY

# The viewer's HTTP replies: flags, failing write, piece size, the length
# header and a newline, then the body.
mkdir -p "$out/fuzz_viewer_http"
python3 - "$out/fuzz_viewer_http" <<'PY'
import os, sys
out = sys.argv[1]
def seed(name, flags, failw, piece, header, body):
    open(os.path.join(out, name), "wb").write(bytes([flags, failw, piece]) + header + b"\n" + body)
body = bytes((i * 7) & 0xFF for i in range(2500))
seed("ex-whole-body", 0, 0, 204, b"2500", body)
seed("ex-small-pieces", 0, 0, 3, b"700", body[:700])
seed("ex-error-page", 0, 0, 204, b"120", b"<html><head><title>404 Not Found</title></head></html>".ljust(120, b" "))
seed("ex-longer-than-announced", 0, 0, 50, b"1000", body[:1500])
seed("ex-shorter-than-announced", 0, 0, 50, b"1000", body[:900])
seed("ex-over-limit", 0, 0, 204, b"5000", body)
seed("ex-length-not-a-number", 0, 0, 204, b"12x4", body[:100])
seed("ex-length-too-large", 0, 0, 204, b"99999999999999999999", body[:100])
seed("ex-cancel-after-two", 2 << 2, 0, 40, b"2500", body)
seed("ex-write-fails", 0, 2, 40, b"2500", body)
seed("ex-file-cannot-be-made", 1, 0, 40, b"500", body[:500])
seed("ex-read-fails-at-end", 2, 0, 40, b"500", body[:500])
seed("ex-key-text", 0, 0, 204, b"45", b'{"code":200,"data":"0123456789abcdef\x00tail"}'[:45])
seed("ex-long-text-reply", 0, 0, 204, b"3000", b"a" * 3000)
PY

# The encryption info and the key text the unit has: lengths beyond either
# side and wrong sums.
mkdir -p "$out/fuzz_encrypt_info"
python3 - "$out/fuzz_encrypt_info" <<'PY'
import os, struct, sys
out = sys.argv[1]
def seed(name, length, text, keysum):
    head = struct.pack("<HHHBBH", 0, length, 60, 2, 2, keysum & 0xFFFF)
    open(os.path.join(out, name), "wb").write(head + text)
letters = bytes(ord("A") + (i * 7) % 26 for i in range(64))
seed("ex-beyond-key-room", 1000, b"0" * 1000, 48 * 1000)  # the unit has it; the PC's key text cannot hold it
seed("ex-key-room-full", 971, b"0" * 971, 48 * 971)  # header, body, footer and terminator fill it
seed("ex-key-room-one-over", 972, b"0" * 972, 48 * 972)
seed("ex-beyond-unit-text", 100, letters[:50], sum(letters[:32]))  # the sum of the one whole piece it can give
seed("ex-wrong-sum", 64, letters, sum(letters) + 1)
seed("ex-right-sum-short", 33, letters[:33], sum(letters[:33]))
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

#!/usr/bin/env python3
"""Draws the small PNG images of the window-layer tests (RGBA, our own
shapes): button faces, slider channel and thumb, check-box pictures, a label
background, a 2x2 pixel probe and a file that is not a PNG at all.
Usage: make_test_pngs.py OUTDIR"""
import math
import struct
import sys
import zlib
from pathlib import Path


def png(width, height, pixel):
    """pixel(x, y) -> (r, g, b, a)"""
    raw = bytearray()
    for y in range(height):
        raw.append(0)  # no filter
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    head = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def rounded(width, height, radius, colour, border=None):
    """A filled rounded rectangle with a soft edge; optional 1-pixel border colour."""
    def pixel(x, y):
        cx = min(max(x + 0.5, radius), width - radius)
        cy = min(max(y + 0.5, radius), height - radius)
        d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
        cover = max(0.0, min(1.0, radius - d + 0.5))
        r, g, b = colour
        if border is not None and d > radius - 1.5:
            r, g, b = border
        return (r, g, b, int(round(255 * cover)))
    return png(width, height, pixel)


def disc(size, colour, ring):
    def pixel(x, y):
        c = size / 2
        d = math.hypot(x + 0.5 - c, y + 0.5 - c)
        cover = max(0.0, min(1.0, c - d))
        r, g, b = ring if d > c - 2 else colour
        return (r, g, b, int(round(255 * cover)))
    return png(size, size, pixel)


def check_box(size, fill, frame, tick):
    def pixel(x, y):
        on_frame = x in (0, size - 1) or y in (0, size - 1)
        if on_frame:
            return (*frame, 255)
        if tick is not None:
            # A tick: short stroke down-right, long stroke up-right.
            u, v = x / (size - 1), y / (size - 1)
            on = (abs(v - (0.5 + (u - 0.22))) < 0.09 and 0.22 <= u <= 0.42) or \
                 (abs(v - (0.72 - (u - 0.42) * 1.05)) < 0.09 and 0.42 <= u <= 0.82)
            if on:
                return (*tick, 255)
        return (*fill, 255)
    return png(size, size, pixel)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    files = {
        # 2x2 probe: transparent white, half red, opaque blue, (R50,G100,B200) at alpha 100.
        "probe.png": png(2, 2, lambda x, y: [(255, 255, 255, 0), (255, 0, 0, 128),
                                             (0, 0, 255, 255), (50, 100, 200, 100)][y * 2 + x]),
        "button_normal.png": rounded(120, 32, 8, (2, 123, 255)),
        "button_hover.png": rounded(120, 32, 8, (48, 160, 255)),
        "button_small.png": rounded(84, 28, 6, (2, 123, 255)),
        "button_small_hover.png": rounded(84, 28, 6, (48, 160, 255)),
        "button_grey.png": rounded(84, 28, 6, (58, 62, 74)),
        "button_grey_hover.png": rounded(84, 28, 6, (78, 84, 100)),
        "slider_channel.png": png(200, 18, lambda x, y: (70, 70, 78, 255) if 6 <= y < 12 else (0, 0, 0, 0)),
        "slider_filled.png": png(200, 18, lambda x, y: (2, 123, 255, 255) if 6 <= y < 12 else (0, 0, 0, 0)),
        "thumb_normal.png": disc(16, (235, 235, 240), (2, 123, 255)),
        "thumb_hover.png": disc(16, (255, 255, 255), (48, 160, 255)),
        "check_off.png": check_box(16, (20, 20, 24), (150, 150, 160), None),
        "check_on.png": check_box(16, (2, 123, 255), (2, 123, 255), (255, 255, 255)),
        "check_off_disabled.png": check_box(16, (20, 20, 24), (80, 80, 86), None),
        "check_on_disabled.png": check_box(16, (60, 70, 90), (60, 70, 90), (150, 150, 150)),
        "label_back.png": rounded(200, 24, 4, (40, 44, 56)),
    }
    for name, data in files.items():
        (out / name).write_bytes(data)
    (out / "not_png.png").write_bytes(b"this is not an image at all")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Renders the program's images and icons from the SVGs in res/images.

Reads images.tsv (which image, which SVG, size, DPI variants, parameters) and
glyphs.tsv (named drawing fragments), fills the SVG templates, renders PNGs
with rsvg-convert and icons with ImageMagick, and writes the .rc that carries
them plus a list of the ids for the resource test.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

SCHEMES = {
    "one": [(0, 1.0)],
    "off": [(0, 1.0), (2, 1.25), (4, 1.5), (6, 1.75)],
    "half": [(0, 1.0), (1, 1.25), (2, 1.5), (3, 1.75)],
    "class": [(0, 1.0), (1, 1.25), (2, 1.25), (3, 1.5), (4, 1.75)],
    "class2": [(0, 1.0), (1, 1.25), (2, 1.75)],
    "pct4": [(0, 1.0), (1, 1.25), (2, 1.75), (3, 2.0)],
}
ICON_SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
TOOLS = {"rsvg": "rsvg-convert", "convert": "convert"}
_SLOT = re.compile(r"\{\{(\w+)\}\}")


def read_rows(path):
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if line and not line.startswith("#"):
                yield number, line.split("\t")


def parse_params(text):
    params = {}
    for item in filter(None, text.split(";")):
        key, sep, value = item.partition("=")
        if not sep:
            raise ValueError(f"parameter {item!r} has no '='")
        params[key.strip()] = value
    return params


def fill(template, params, glyphs):
    def slot(m):
        name = m.group(1)
        if name not in params:
            raise ValueError(f"no value for {{{{{name}}}}}")
        value = params[name]
        return glyphs.get(value, value) if name == "glyph" else value
    return _SLOT.sub(slot, template)


def plan(images_tsv, glyphs_tsv):
    """Returns a list of jobs: (kind, id, svg text, width, height)."""
    src_dir = os.path.dirname(images_tsv)
    glyphs = {cells[0]: cells[1] for _, cells in read_rows(glyphs_tsv)}
    jobs, seen = [], {"png": set(), "icon": set()}
    for number, cells in read_rows(images_tsv):
        where = f"{images_tsv}:{number}"
        if len(cells) not in (5, 6):
            raise ValueError(f"{where}: expected 5 or 6 columns, got {len(cells)}")
        first, svg, width, height, scheme = cells[:5]
        params = parse_params(cells[5] if len(cells) == 6 else "")
        with open(os.path.join(src_dir, svg), encoding="utf-8") as f:
            template = f.read()
        try:
            text = fill(template, params, glyphs)
        except ValueError as e:
            raise ValueError(f"{where}: {e}") from None
        kind = "icon" if scheme == "icon" else "png"
        variants = [(0, 1.0)] if kind == "icon" else SCHEMES.get(scheme)
        if variants is None:
            raise ValueError(f"{where}: unknown scheme {scheme!r}")
        for add, factor in variants:
            rid = int(first) + add
            if rid in seen[kind]:
                raise ValueError(f"{where}: {kind} id {rid} made twice")
            seen[kind].add(rid)
            jobs.append((kind, rid, text, round(int(width) * factor), round(int(height) * factor)))
    return jobs


def render(job, out_dir):
    kind, rid, text, width, height = job
    svg_path = os.path.join(out_dir, "svg", f"{rid}.svg")
    with open(svg_path, "w", encoding="utf-8") as f:
        f.write(text)
    if kind == "png":
        out = os.path.join(out_dir, "png", f"{rid}.png")
        subprocess.run([TOOLS["rsvg"], "-w", str(width), "-h", str(height), "-f", "png",
                        "-o", out, svg_path], check=True)
        return out
    parts = []
    for size in ICON_SIZES:
        part = os.path.join(out_dir, "ico", f"{rid}_{size}.png")
        subprocess.run([TOOLS["rsvg"], "-w", str(size), "-h", str(size), "-f", "png",
                        "-o", part, svg_path], check=True)
        parts.append(part)
    out = os.path.join(out_dir, "ico", f"{rid}.ico")
    subprocess.run([TOOLS["convert"], *parts, out], check=True)
    return out


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--images", required=True)
    ap.add_argument("--glyphs", required=True)
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--rc", required=True)
    ap.add_argument("--ids", required=True, help="C++ include listing every id and size")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--rsvg-convert", default=TOOLS["rsvg"])
    ap.add_argument("--im-convert", default=TOOLS["convert"])
    args = ap.parse_args(argv)
    TOOLS.update(rsvg=args.rsvg_convert, convert=args.im_convert)
    try:
        jobs = plan(args.images, args.glyphs)
    except (ValueError, OSError) as e:
        print(f"gen_images: {e}", file=sys.stderr)
        return 1
    for sub in ("svg", "png", "ico"):
        os.makedirs(os.path.join(args.out_dir, sub), exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        outputs = list(pool.map(lambda j: render(j, args.out_dir), jobs))
    with open(args.rc, "w", encoding="utf-8", newline="\n") as rc:
        rc.write("// Generated by res/tools/gen_images.py. Do not edit.\n")
        for (kind, rid, *_), path in zip(jobs, outputs):
            rtype = "ICON" if kind == "icon" else "PNG"
            rc.write(f'{rid} {rtype} "{os.path.abspath(path).replace(os.sep, "/")}"\n')
    with open(args.ids, "w", encoding="utf-8", newline="\n") as ids:
        ids.write("// Generated by res/tools/gen_images.py: {id, width, height, is icon}.\n")
        for kind, rid, _, width, height in jobs:
            ids.write(f"{{{rid}, {width}, {height}, {int(kind == 'icon')}}},\n")
    print(f"gen_images: {sum(k == 'png' for k, *_ in jobs)} PNGs, "
          f"{sum(k == 'icon' for k, *_ in jobs)} icons")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Fails when an #include "..." runs up a layer (or across to a sibling).

Usage: check-layers.py [SOURCE_DIR]

Reads every #include "..." of the folders in LAYERS, finds the file it names
(beside the including file, then from the source root, then in the resource
folder, the way the build's include paths find it) and checks that the
including file's layer may use the included file's layer. Prints each
offending include as file:line: from-layer -> to-layer (included path), then
the count; exits 1 when there is any.
"""
import os
import re
import sys

# The layers, bottom first. Each names its folders (the longest matching
# prefix decides a file's layer) and the layers it builds on; a layer may
# include its own files and everything the layers it builds on may include.
# The main line is core -> media -> link -> app/logic -> app. The portable
# logic (app/logic) sits under the Win32 program and its windows (app).
# autostart (the watchers and the launcher) is a program of its own beside
# the main one: its logic builds on core alone. Benchmarks, tools and tests
# are on top; a benchmark lives beside the layer it measures and uses nothing
# above it.
LAYERS = [
    # name              folders                        builds on
    ("settings",        ["quorvex"],                    []),
    ("core",            ["core"],                      ["settings"]),
    ("media",           ["media"],                     ["core"]),
    # link/ by its folders, each README says the same; the device manager
    # and the preview it hosts use each other, so they are one layer.
    ("link/shared",     ["link/shared"],               ["core"]),
    ("link/relay",      ["link/relay"],                ["core"]),
    ("link/wifi",       ["link/wifi"],                 ["link/shared"]),
    ("link/net",        ["link/net"],                  ["link/wifi"]),
    ("link/dongle",     ["link/dongle"],               ["link/net"]),
    ("link/device_manager", ["link/device_manager", "link/preview"],
                                                       ["link/dongle", "link/relay", "media"]),
    ("link",            ["link"],                      ["link/device_manager"]),
    ("resource ids",    ["res"],                       []),
    ("app/logic",       ["app/logic"],                 ["link", "resource ids"]),
    ("app",             ["app"],                       ["app/logic"]),
    ("autostart/logic", ["autostart/logic"],           ["core"]),
    ("autostart",       ["autostart"],                 ["autostart/logic"]),
    ("media benchmarks", ["media/bench"],              ["media"]),
    ("app benchmarks",  ["app/bench"],                 ["app", "media benchmarks"]),
    ("tools",           ["tools"],                     ["app"]),
    ("tests",           ["tests"],                     ["app benchmarks", "tools", "autostart"]),
]

SCANNED = ["core", "media", "link", "app", "autostart", "tools", "tests"]
SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".mm", ".rc")
# Where the build finds an include that is not beside its file or under the
# source root: the resource ids.
INCLUDE_DIRS = ["res"]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def allowed_below():
    """Each layer's set of layers it may include, itself among them."""
    builds_on = {name: deps for name, _, deps in LAYERS}
    seen = {}
    for name, _, _ in LAYERS:  # bottom first, so every base is already done
        reach = {name}
        for dep in builds_on[name]:
            reach |= seen[dep]
        seen[name] = reach
    return seen


def layer_of(path):
    """The layer of a path relative to the source root, or None."""
    best, best_len = None, -1
    for name, folders, _ in LAYERS:
        for folder in folders:
            if (path == folder or path.startswith(folder + "/")) and len(folder) > best_len:
                best, best_len = name, len(folder)
    return best


def resolve(root, including, name):
    """The included file relative to the root, as the build would find it."""
    here = os.path.dirname(including)
    for base in [here, ""] + INCLUDE_DIRS:
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    # Generated at configure time (quorvex/build_settings.h): named by its folder.
    return os.path.normpath(name)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    may = allowed_below()
    faults = files = 0
    for top in SCANNED:
        for folder, dirs, names in os.walk(os.path.join(root, top)):
            dirs.sort()
            for file_name in sorted(names):
                if not file_name.endswith(SUFFIXES):
                    continue
                files += 1
                path = os.path.relpath(os.path.join(folder, file_name), root)
                src = layer_of(path)
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = resolve(root, path, m.group(1))
                        dst = layer_of(target)
                        if src is None or dst is None or dst in may[src]:
                            continue
                        print(f"{path}:{number}: {src} -> {dst} ({m.group(1)})")
                        faults += 1
    print(f"check-layers: {files} files, {faults} includes that run up or across a layer")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Lists what a CMake configure looked for, from its trace, and fails unless
that is exactly the allowed set.

Usage: check-lookups.py SOURCE_DIR TRACE ALLOWED...

TRACE comes from `cmake --trace-expand --trace-format=json-v1
--trace-redirect=TRACE`. Only lookups written in the project's own files
count (CMake's modules look for their tools as they see fit). A lookup is
named by what it looks for: the package of find_package, the modules of
pkg_check_modules, the names of find_library and the like, the name given to
FetchContent or ExternalProject, the module a find module is included for
(include(FindZLIB) looks for ZLIB), the library of check_library_exists.
"""
import json
import os
import sys

# Keywords of the lookup commands; any other argument names what is looked for.
KEYWORDS = {
    "REQUIRED", "QUIET", "NO_CMAKE_PATH", "NO_CMAKE_ENVIRONMENT_PATH", "IMPORTED_TARGET", "GLOBAL",
    "NAMES", "HINTS", "PATHS", "PATH_SUFFIXES", "DOC", "NO_DEFAULT_PATH", "NAMES_PER_DIR",
    "NO_CACHE", "NO_PACKAGE_ROOT_PATH", "NO_SYSTEM_ENVIRONMENT_PATH", "NO_CMAKE_SYSTEM_PATH",
    "CMAKE_FIND_ROOT_PATH_BOTH", "ONLY_CMAKE_FIND_ROOT_PATH", "NO_CMAKE_FIND_ROOT_PATH", "ENV",
}


def looked_for(cmd, args):
    """What one traced command looks for; empty when it is no lookup."""
    if cmd in ("find_package", "fetchcontent_declare", "externalproject_add", "check_library_exists"):
        return args[:1]
    if cmd == "include" and args and os.path.basename(args[0]).startswith("Find"):
        return [os.path.splitext(os.path.basename(args[0]))[0][len("Find"):]]
    if cmd in ("pkg_check_modules", "pkg_search_module"):
        return [a for a in args[1:] if a not in KEYWORDS]
    if cmd in ("find_library", "find_path", "find_file", "find_program"):
        names = []
        for a in args[1:]:
            if a in ("HINTS", "PATHS", "PATH_SUFFIXES", "DOC", "ENV"):
                break  # what follows are places, not names
            if a not in KEYWORDS:
                names.append(a)
        return names
    return []


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    source_dir = os.path.realpath(sys.argv[1]) + os.sep
    allowed = set(sys.argv[3:])
    found = {}  # what -> where
    with open(sys.argv[2], encoding="utf-8") as trace:
        for line in trace:
            entry = json.loads(line)
            file = os.path.realpath(entry.get("file", ""))
            if "cmd" not in entry or not file.startswith(source_dir):
                continue
            for what in looked_for(entry["cmd"].lower(), entry.get("args", [])):
                found.setdefault(what, f"{os.path.relpath(file, source_dir)}:{entry['line']}")
    for what, where in sorted(found.items()):
        print(f"looks for {what} ({where})")
    unexpected = sorted(set(found) - allowed)
    missing = sorted(allowed - set(found))
    if unexpected:
        print("not allowed here: " + ", ".join(unexpected), file=sys.stderr)
    if missing:
        print("never looked for (is the trace complete?): " + ", ".join(missing), file=sys.stderr)
    sys.exit(1 if unexpected or missing else 0)


if __name__ == "__main__":
    main()

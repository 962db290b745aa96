#!/usr/bin/env python3
"""Prints the build targets that the tests with a label run: everything the
build tree builds (a program, or a file) that such a test names on its
command line or in its environment, and the program of each test that ctest
cannot show a command for yet.
Usage: label-targets.py BUILD_DIR LABEL

Only those tests run in a configuration that checks one label (the
ThreadSanitizer tree), so building these, and what they link, checks the
same as building everything."""
import json
import os
import re
import subprocess
import sys

build, label = os.path.abspath(sys.argv[1]), sys.argv[2]
out = subprocess.run(["ctest", "--test-dir", build, "-L", label, "--show-only=json-v1"],
                     check=True, capture_output=True, text=True).stdout
tests = json.loads(out).get("tests", [])
if not tests:
    sys.exit(f"label-targets: no test labelled {label} in {build}")

words, unnamed = [], []
for test in tests:
    # ctest shows no command while a test's own program is not built yet;
    # such a test is named for its program.
    if test.get("command"):
        words += test["command"]
    else:
        unnamed.append(test["name"])
    for prop in test.get("properties", []):
        if prop.get("name") == "ENVIRONMENT":
            words += [v.split("=", 1)[-1] for v in prop.get("value", [])]

# What the tree can build: every output of its build.ninja (the preset's
# generator), by its path in the tree, and the target names among them
# (aliases, and programs at the top of the tree).
ninja = "ninja"
with open(os.path.join(build, "CMakeCache.txt")) as cache:
    for line in cache:
        if line.startswith("CMAKE_MAKE_PROGRAM:"):
            ninja = line.split("=", 1)[1].strip()
listed = subprocess.run([ninja, "-C", build, "-t", "targets", "all"],
                        check=True, capture_output=True, text=True).stdout
outputs = {line.rsplit(": ", 1)[0] for line in listed.splitlines() if ": " in line}
names = {out for out in outputs if "/" not in out}
missing = [name for name in unnamed if name not in names]
if missing:
    sys.exit(f"label-targets: no target for the tests {' '.join(missing)}")
targets = set(unnamed)
# A path that the tree builds, also after "--option=" or in a list ("a;b",
# "a:b"); a work folder or a report is none.
for word in words:
    for part in re.split(r"[\s;:=]+", word):
        if part:
            rel = os.path.relpath(os.path.abspath(part), build)
            if rel in outputs:
                targets.add(rel)
if not targets:
    sys.exit(f"label-targets: the tests labelled {label} name no target of {build}")
print("\n".join(sorted(targets)))

#!/usr/bin/env python3
"""Prints the build targets that the tests with a label run: every program
of the build tree named on such a test's command line or in its environment.
Usage: label-targets.py BUILD_DIR LABEL

Only those tests run in a configuration that checks one label (the
ThreadSanitizer tree), so building these, and what they link, checks the
same as building everything."""
import json
import os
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

# The tree's own targets: a path in the tree names one when its last part is
# a target's name (a work folder or a report is no target).
help_out = subprocess.run(["cmake", "--build", build, "--target", "help"],
                          check=True, capture_output=True, text=True).stdout
known = {line.split(":")[0].strip() for line in help_out.splitlines() if line.strip().endswith(": phony")}
missing = [name for name in unnamed if name not in known]
if missing:
    sys.exit(f"label-targets: no target for the tests {' '.join(missing)}")
targets = set(unnamed)
for word in words:
    for part in word.replace(";", " ").split():
        path = os.path.abspath(part)
        if path.startswith(build + os.sep) and os.path.basename(path) in known:
            targets.add(os.path.basename(path))
if not targets:
    sys.exit(f"label-targets: the tests labelled {label} name no target of {build}")
print("\n".join(sorted(targets)))

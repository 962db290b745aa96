#!/usr/bin/env python3
"""Counts test results across build trees and prints "N passed, M failed".

Each build tree is one phase of the run. A ctest test that wrote a gtest
report counts as its test cases; any other ctest test (scripts, fixtures)
counts as one. A test that ctest did not run for another reason than a skip
(a failed fixture, a missing program) counts as failed. Skipped and disabled
tests, and skipped gtest cases, are listed by name before the count.

Exits 1 when something failed, or when a phase ran no test at all (no junit
file, an empty label selection, a tree without tests).
"""
import os
import sys
import xml.etree.ElementTree as ET


def gtest_counts(path):
    root = ET.parse(path).getroot()
    passed = failed = 0
    skipped = []
    for case in root.iter("testcase"):
        if case.get("result") == "skipped" or case.find("skipped") is not None:
            skipped.append(f"{case.get('classname')}.{case.get('name')}")
            continue
        if case.find("failure") is not None:
            failed += 1
        else:
            passed += 1
    return passed, failed, skipped


def skip_reason(case):
    """The reason a ctest test was skipped, or None when it was not skipped.

    ctest writes status "notrun" both for a skip (SKIP_RETURN_CODE,
    SKIP_REGULAR_EXPRESSION) and for a test it could not run; only the first
    are skips.
    """
    status = case.get("status")
    if status == "disabled":
        return "disabled"
    skipped = case.find("skipped")
    message = skipped.get("message", "") if skipped is not None else ""
    if status == "notrun" and case.find("failure") is None and message.startswith("SKIP_"):
        return message
    return None


def main(dirs):
    passed = failed = 0
    empty = []
    skips = []
    for d in dirs:
        junit = os.path.join(d, "ctest-junit.xml")
        if not os.path.exists(junit):
            print(f"{d}: no ctest-junit.xml: the phase ran no test", file=sys.stderr)
            empty.append(d)
            continue
        reports = os.path.join(d, "test-reports")
        listed = os.path.join(d, "gtest-programs.txt")
        gtest_programs = set(open(listed).read().split()) if os.path.exists(listed) else set()
        phase_passed = 0
        for case in ET.parse(junit).getroot().iter("testcase"):
            name = case.get("name")
            status = case.get("status")
            reason = skip_reason(case)
            if reason is not None:
                skips.append(f"{d}: {name} ({reason})")
                continue
            if status == "notrun":
                skipped = case.find("skipped")
                why = skipped.get("message", "") if skipped is not None else ""
                print(f"{d}: {name} did not run: {why}", file=sys.stderr)
                failed += 1
                continue
            report = os.path.join(reports, name + ".xml")
            ok = status == "run" and case.find("failure") is None
            if os.path.exists(report):
                p, f, s = gtest_counts(report)
                if not ok and f == 0:
                    f = 1  # crashed or exited badly after its cases
                skips.extend(f"{d}: {name}: {c} (skipped)" for c in s)
                passed, failed, phase_passed = passed + p, failed + f, phase_passed + p
            elif name in gtest_programs:
                # A gtest program that left no report ran no test.
                print(f"{d}: {name} left no test report", file=sys.stderr)
                failed += 1
            elif name.startswith("wine_"):
                failed += 0 if ok else 1  # fixtures: only their failures count
            else:
                passed, failed = passed + (1 if ok else 0), failed + (0 if ok else 1)
                phase_passed += 1 if ok else 0
        if phase_passed == 0:
            print(f"{d}: no test passed: the phase ran none", file=sys.stderr)
            empty.append(d)
    if skips:
        print(f"skipped ({len(skips)}):")
        for s in skips:
            print(f"  {s}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or empty or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

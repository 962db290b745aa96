#!/usr/bin/env python3
"""Counts test results across build trees and prints "N passed, M failed".

A ctest test that wrote a gtest report counts as its test cases; any other
ctest test (scripts, fixtures) counts as one. Exits 1 when something failed or
nothing ran.
"""
import os
import sys
import xml.etree.ElementTree as ET


def gtest_counts(path):
    root = ET.parse(path).getroot()
    passed = failed = 0
    for case in root.iter("testcase"):
        if case.get("result") == "skipped" or case.find("skipped") is not None:
            continue
        if case.find("failure") is not None:
            failed += 1
        else:
            passed += 1
    return passed, failed


def main(dirs):
    passed = failed = 0
    for d in dirs:
        junit = os.path.join(d, "ctest-junit.xml")
        if not os.path.exists(junit):
            continue
        reports = os.path.join(d, "test-reports")
        listed = os.path.join(d, "gtest-programs.txt")
        gtest_programs = set(open(listed).read().split()) if os.path.exists(listed) else set()
        for case in ET.parse(junit).getroot().iter("testcase"):
            name = case.get("name")
            status = case.get("status")
            if status in ("skipped", "disabled", "notrun") and case.find("failure") is None:
                continue
            report = os.path.join(reports, name + ".xml")
            ok = status == "run" and case.find("failure") is None
            if os.path.exists(report):
                p, f = gtest_counts(report)
                if not ok and f == 0:
                    f = 1  # crashed or exited badly after its cases
                passed, failed = passed + p, failed + f
            elif name in gtest_programs:
                # A gtest program that left no report ran no test.
                print(f"{d}: {name} left no test report", file=sys.stderr)
                failed += 1
            elif name.startswith("wine_"):
                failed += 0 if ok else 1  # fixtures: only their failures count
            else:
                passed, failed = passed + (1 if ok else 0), failed + (0 if ok else 1)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

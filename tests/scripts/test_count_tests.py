"""The end-of-run count (scripts/count-tests.py) over made-up build trees: a
phase that ran no test fails the run, a test that ctest could not run counts
as failed, and skipped tests are listed by name."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COUNT = os.path.join(ROOT, "scripts", "count-tests.py")

# ctest's junit forms, as ctest 3.25 writes them.
PASS = '<testcase name="{}" status="run"/>'
FAIL = '<testcase name="{}" status="fail"><failure message=""/></testcase>'
SKIP77 = '<testcase name="{}" status="notrun"><skipped message="SKIP_RETURN_CODE=77"/></testcase>'
DISABLED = '<testcase name="{}" status="disabled"/>'
NO_FIXTURE = '<testcase name="{}" status="notrun"><skipped message="Fixture dependency failed"/></testcase>'


def tree(base, name, cases, reports=None):
    """A build tree whose ctest junit holds `cases` (None: no junit at all)."""
    d = os.path.join(base, name)
    os.makedirs(os.path.join(d, "test-reports"))
    if cases is not None:
        with open(os.path.join(d, "ctest-junit.xml"), "w") as f:
            f.write("<testsuite>" + "".join(cases) + "</testsuite>")
    for program, body in (reports or {}).items():
        with open(os.path.join(d, "test-reports", program + ".xml"), "w") as f:
            f.write(f'<testsuites><testsuite name="S">{body}</testsuite></testsuites>')
    return d


class CountTests(unittest.TestCase):
    def run_count(self, *dirs):
        r = subprocess.run([sys.executable, COUNT, *dirs], capture_output=True, text=True)
        return r.returncode, r.stdout, r.stderr

    def test_table(self):
        ok = [PASS.format("a_test")]
        cases = [
            # name, phases (name -> cases), exit code, count line
            ("every phase ran a test", {"n": ok, "f": [PASS.format("fuzz_x")]}, 0, "2 passed, 0 failed"),
            ("a phase without junit", {"n": ok, "f": None}, 1, "1 passed, 0 failed"),
            ("a phase whose selection was empty", {"n": ok, "t": []}, 1, "1 passed, 0 failed"),
            ("a phase whose tests all skipped", {"n": ok, "t": [SKIP77.format("b_test")]}, 1, "1 passed, 0 failed"),
            ("a failure", {"n": ok + [FAIL.format("b_test")]}, 1, "1 passed, 1 failed"),
            ("a failed fixture's test did not run", {"n": ok + [NO_FIXTURE.format("b_test")]}, 1, "1 passed, 1 failed"),
            ("skips beside a pass", {"n": ok + [SKIP77.format("b_test"), DISABLED.format("c_test")]}, 0,
             "1 passed, 0 failed"),
        ]
        for name, phases, code, line in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as base:
                dirs = [tree(base, p, c) for p, c in phases.items()]
                rc, out, err = self.run_count(*dirs)
                self.assertEqual(rc, code, out + err)
                self.assertEqual(out.strip().splitlines()[-1], line, out + err)

    def test_skipped_tests_are_listed_by_name(self):
        with tempfile.TemporaryDirectory() as base:
            d = tree(base, "w", [PASS.format("g_test"), SKIP77.format("e2e_test"), DISABLED.format("old_test")],
                     reports={"g_test": '<testcase classname="S" name="Runs" result="completed"/>'
                                        '<testcase classname="S" name="NeedsDisplay" result="skipped">'
                                        '<skipped message="no display"/></testcase>'})
            rc, out, err = self.run_count(d)
            self.assertEqual(rc, 0, out + err)
            self.assertIn(f"{d}: e2e_test (SKIP_RETURN_CODE=77)", out)
            self.assertIn(f"{d}: old_test (disabled)", out)
            self.assertIn(f"{d}: g_test: S.NeedsDisplay (skipped)", out)
            self.assertEqual(out.strip().splitlines()[-1], "1 passed, 0 failed")


if __name__ == "__main__":
    unittest.main()

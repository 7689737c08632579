"""The ctypes code of docs/hosts.md, exactly as printed: the recipe of
"Python (ctypes)" (loaded with use_errno=True) and the errno snippet of
"Why a call gave 0", cut out of the page and run against the built
library, found by its soname through LD_LIBRARY_PATH as a host finds an
installed one.

    hosts_doc_ctypes_test.py PAGE LIBRARY_DIR
"""
import errno
import os
import re
import subprocess
import sys
import tempfile
import unittest

PAGE, LIBRARY_DIR = sys.argv.pop(1), os.path.abspath(sys.argv.pop(1))


def python_blocks(text):
    return re.findall(r"^```python\n(.*?)^```", text, re.M | re.S)


def block_with(text, needle):
    found = [b for b in python_blocks(text) if needle in b]
    if len(found) != 1:
        raise AssertionError(f"{PAGE} has {len(found)} python blocks with {needle!r}, not one")
    return found[0]


with open(PAGE, encoding="utf-8") as f:
    TEXT = f.read()
RECIPE = block_with(TEXT, "use_errno=True")
ERRNO_SNIPPET = block_with(TEXT, "raise OSError(code, os.strerror(code), path)")


def run(code, cwd):
    """Runs `code` in a fresh interpreter in `cwd`; an OSError it raises
    is printed as 'OSError errno strerror filename'."""
    wrapper = ("import sys\ntry:\n    exec(compile(sys.argv[1], 'hosts.md', 'exec'), {})\n"
               "except OSError as e:\n    print('OSError', e.errno, e.strerror, e.filename)\n")
    env = dict(os.environ, LD_LIBRARY_PATH=LIBRARY_DIR)
    env.pop("QUILLMARK_KEY", None)
    return subprocess.run([sys.executable, "-c", wrapper, code], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=60)


class ReadmeCtypes(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.cwd = self.dir.name
        self.report = os.path.join(self.cwd, "report.dat")

    def test_the_recipe_stamps_and_reads_back(self):
        with open(self.report, "wb") as f:
            f.write(b"report body\n" * 10)
        done = run(RECIPE, self.cwd)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "b'Rev-B' b'Approved 2026-12'\n")
        self.assertEqual(os.path.getsize(self.report), 120 + 24)
        # Again: the record is replaced, the file keeps its length.
        self.assertEqual(run(RECIPE, self.cwd).stdout, "b'Rev-B' b'Approved 2026-12'\n")
        self.assertEqual(os.path.getsize(self.report), 120 + 24)

    def test_the_recipe_raises_the_reason_from_errno(self):
        done = run(RECIPE, self.cwd)  # no report.dat
        self.assertEqual(done.stdout, f"OSError {errno.ENOENT} SetInfo failed b'report.dat'\n",
                         done.stderr)

    def test_the_errno_snippet_raises_the_systems_reason(self):
        # The snippet stands after a loaded library and a path: the
        # recipe's lines up to its path.
        setup = RECIPE[:RECIPE.index("if lib.SetInfo")]
        os.mkdir(self.report)  # a directory: EISDIR
        for name, expected in [("report.dat", errno.EISDIR), ("missing.dat", errno.ENOENT)]:
            with self.subTest(name):
                code = setup.replace('"report.dat"', repr(name)) + ERRNO_SNIPPET
                done = run(code, self.cwd)
                self.assertEqual(done.stdout,
                                 f"OSError {expected} {os.strerror(expected)} {name.encode()!r}\n",
                                 done.stderr)


if __name__ == "__main__":
    unittest.main()

"""Every source file of the tree is named in docs/layout.md, the map a
newcomer reads first: by its path, its path below any of its folders, its
name, or its name's stem with ".*" (`stamp_memory.*`). A file added
without a word on the map fails here, naming it.

    check_layout.py SOURCE_DIR

Outside a git checkout (a source archive), there is no list of the
tree's files to hold the map to: it says so and exits 77 (skipped)."""

import fnmatch
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import check_report  # noqa: E402

# What counts as a source file: code, build and test scripts, manual pages.
SOURCE_ENDINGS = (".cpp", ".h", ".c", ".py", ".sh", ".cmake", ".cs", ".pas", ".scd")
# Data the map names by folder: the fuzzers' seeds.
DATA_FOLDERS = ("fuzz/corpus/",)
SKIPPED = 77


def names_on_the_map(text):
    """Every name written in backticks on the page: a path, a file's name,
    a stem with ".*", or a pattern (`stages/NN-*.sh`, `mingw-*.cmake`)."""
    names = set()
    for span in re.findall(r"`([^`]+)`", text):
        for word in re.split(r"[\s,;()]+", span):
            if word:
                names.add(word.rstrip(":"))
    return names


def named(path, names):
    parts = path.split("/")
    tails = ["/".join(parts[i:]) for i in range(len(parts))]
    for name in names:
        # A whole folder's glob (`tools/*.cpp`, `tests/**`) names no file.
        if name.rsplit("/", 1)[-1].startswith("*"):
            continue
        pattern = name.replace("NN", "[0-9][0-9]")
        if any(fnmatch.fnmatchcase(tail, pattern) for tail in tails):
            return True
    return False


def main():
    root = sys.argv[1]
    listed = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True)
    if listed.returncode != 0:
        print("not a git checkout: no list of files to hold docs/layout.md to; skipped")
        return SKIPPED
    with open(os.path.join(root, "docs", "layout.md"), encoding="utf-8") as page:
        names = names_on_the_map(page.read())
    for path in listed.stdout.split():
        if path.endswith(SOURCE_ENDINGS) and not path.startswith(DATA_FOLDERS):
            check_report.check(named(path, names), f"{path} is not named in docs/layout.md")
    return check_report.report("layout map")


if __name__ == "__main__":
    sys.exit(main())

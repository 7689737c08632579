#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Runs the shell examples of README.md, docs/*.md and the manual pages
(and of any other Markdown or scdoc file given).

    check_examples.py run TOOL SOURCE_DIR DOC...
        runs every shell example of each DOC and compares what each command
        prints with the output the example shows
    check_examples.py catches TOOL SOURCE_DIR DOC...
        checks that `run` fails when an example changes: for each example,
        a copy with one shown output line changed, and one with a quillmark
        command given an option it does not have, must both fail

A shell example is a fenced block of a Markdown file whose language is
`console`, `sh`, `bash`, `shell` or none, or any ``` block of an scdoc page.
It is a transcript: a line `$ COMMAND` is a command (lines `> MORE` after
it continue it), and the lines up to the next command are exactly what the
command prints, standard output and standard error together; a command
followed by no line prints nothing. Each command must exit with status 0
(an example that shows a failure says so, `... || echo "exit status $?"`).

An example that cannot run here says why on the line before its fence,
`<!-- example: not run: REASON -->` in Markdown, `; example: not run:
REASON` in scdoc; it is then only checked for its syntax (bash -n).
Blocks of C, C++, Python, C#, Pascal and CMake are not shell examples (the
readme checks compile them), nor are `text` blocks (a program's output
quoted); in scdoc such a block says `; example: c` or `; example: text`.

Each example runs by itself, in a scratch directory of its own, with the
tool on PATH, HOME in the directory, LC_ALL=C.UTF-8, no QUILLMARK_KEY, and
the files an example may use:
    report.dat       a copy of samples/report.dat (no record)
    notes.txt        a text file
    invoices/        2026-01.pdf, 2026-02.pdf, 2025/2025-12.pdf and
                     readme.txt, none with a record
    my.key           a key file, and old.key, new.key for rekey
    A/               a.dat and b.dat, stamped with the built-in key, and
                     a file whose name is not UTF-8 (the bytes "n\\xe9.dat")
    B/               copies of A's files without their records
Exits 0 when every check holds; prints each one that does not.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from check_report import failures, notes, report  # noqa: E402

SHELL_LANGUAGES = {"", "console", "sh", "bash", "shell"}
OTHER_LANGUAGES = {"c", "cpp", "c++", "python", "csharp", "pascal", "json", "text", "cmake"}
COMMAND_SECONDS = 60


class Example:
    def __init__(self, doc, line, code, not_run=None):
        self.doc, self.line, self.code, self.not_run = doc, line, code, not_run

    @property
    def where(self):
        return f"{self.doc}:{self.line}"

    def steps(self):
        """[(command, shown output)] of the transcript."""
        steps = []
        for line in self.code.splitlines():
            if line.startswith("$ ") or line == "$":
                steps.append([line[2:], []])
            elif line.startswith("> ") and steps and not steps[-1][1]:
                steps[-1][0] += "\n" + line[2:]
            elif steps:
                steps[-1][1].append(line)
            else:
                return None  # text before the first command: no transcript
        for step in steps:
            while step[1] and step[1][-1] == "":
                step[1].pop()
        return [(command, "".join(l + "\n" for l in output)) for command, output in steps]


def markdown_examples(doc, text):
    examples = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        fence = re.match(r"^```\s*([\w+#-]*)\s*$", lines[i])
        if not fence:
            i += 1
            continue
        language = fence.group(1).lower()
        start = i + 1
        i += 1
        while i < len(lines) and not lines[i].startswith("```"):
            i += 1
        code = "\n".join(lines[start:i]) + "\n"
        i += 1
        if language in OTHER_LANGUAGES:
            continue
        if language not in SHELL_LANGUAGES:
            failures.append(f"{doc}:{start}: a block of '{language}', neither shell nor a known language")
            continue
        mark = re.match(r"^<!-- example: not run: (.+?) -->$", lines[start - 2]) if start >= 2 else None
        examples.append(Example(doc, start, code, mark.group(1) if mark else None))
    return examples


def scdoc_examples(doc, text):
    examples = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        if lines[i].strip() != "```":
            i += 1
            continue
        mark = re.match(r"^; example: (.+)$", lines[i - 1]) if i > 0 else None
        start = i + 1
        i += 1
        while i < len(lines) and lines[i].strip() != "```":
            i += 1
        # scdoc takes a backslash before a backslash as one backslash.
        code = "\n".join(lines[start:i]).replace("\\\\", "\\") + "\n"
        i += 1
        kind = mark.group(1) if mark else ""
        if kind in ("c", "text"):
            continue
        not_run = re.match(r"^not run: (.+)$", kind)
        if kind and not not_run:
            failures.append(f"{doc}:{start}: unknown mark '; example: {kind}'")
            continue
        examples.append(Example(doc, start, code, not_run.group(1) if not_run else None))
    return examples


def examples_of(doc):
    text = open(doc, encoding="utf-8").read()
    return scdoc_examples(doc, text) if doc.endswith(".scd") else markdown_examples(doc, text)


def make_fixture(work, tool, source_dir):
    shutil.copyfile(os.path.join(source_dir, "samples", "report.dat"), os.path.join(work, "report.dat"))
    with open(os.path.join(work, "notes.txt"), "w") as f:
        f.write("Notes of the review\n\n- the figures of the second quarter are final\n")
    invoices = os.path.join(work, "invoices")
    os.makedirs(os.path.join(invoices, "2025"))
    for name in ("2026-01.pdf", "2026-02.pdf", "2025/2025-12.pdf"):
        with open(os.path.join(invoices, name), "wb") as f:
            f.write(b"%PDF-1.4\n" + bytes(range(256)) + b"\n%%EOF\n")
    with open(os.path.join(invoices, "readme.txt"), "w") as f:
        f.write("Invoices of 2025 and 2026\n")
    for name, key in (("my.key", "my own key\n"), ("old.key", "the old key\n"), ("new.key", "a new key\n")):
        with open(os.path.join(work, name), "w") as f:
            f.write(key)
        os.chmod(os.path.join(work, name), 0o600)
    tree = os.path.join(work, "A")
    os.mkdir(tree)
    for name, short, long in ((b"a.dat", "Rev-A", "Approved 2026-11"), (b"b.dat", "Rev-B", "Approved 2026-12"),
                              (b"n\xe9.dat", "Rev-C", "Draft for review")):
        path = os.path.join(os.fsencode(tree), name)
        with open(path, "wb") as f:
            f.write(b"data of " + name + b"\n")
        subprocess.run([tool, "set", "--short", short, "--long", long, path], check=True,
                       capture_output=True, env=environment(work, tool))
    os.mkdir(os.path.join(work, "B"))
    for name in (b"a.dat", b"b.dat", b"n\xe9.dat"):
        shutil.copyfile(os.path.join(os.fsencode(tree), name), os.path.join(os.fsencode(work), b"B", name))
        subprocess.run([tool, "strip", os.path.join(os.fsencode(work), b"B", name)], check=True,
                       capture_output=True, env=environment(work, tool))


def environment(work, tool):
    env = {key: value for key, value in os.environ.items() if not key.startswith("QUILLMARK_")}
    env.update(PATH=os.path.dirname(os.path.abspath(tool)) + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
               HOME=work, LC_ALL="C.UTF-8", TZ="UTC")
    return env


def run_example(example, tool, source_dir):
    """The problems of one example, [] when it runs as shown."""
    steps = example.steps()
    if example.not_run is not None:
        script = "\n".join(c for c, _ in steps) if steps else example.code
        syntax = subprocess.run(["bash", "-n"], input=script, capture_output=True, text=True)
        return [f"{example.where}: bash -n: {syntax.stderr.strip()}"] if syntax.returncode else []
    if not steps:
        return [f"{example.where}: a shell example that is no transcript ('$ ' before each command) "
                f"and says of no reason not to run"]
    problems = []
    with tempfile.TemporaryDirectory(prefix="quillmark-example.") as work:
        make_fixture(work, tool, source_dir)
        env = environment(work, tool)
        for command, shown in steps:
            try:
                done = subprocess.run(["bash", "-c", command], cwd=work, env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, timeout=COMMAND_SECONDS)
            except subprocess.TimeoutExpired:
                problems.append(f"{example.where}: '{command}' did not end within {COMMAND_SECONDS} s")
                break
            printed = done.stdout.decode("utf-8", "backslashreplace")
            if done.returncode != 0:
                problems.append(f"{example.where}: '{command}' exits with {done.returncode}:\n{printed}")
                break
            if printed != shown:
                problems.append(f"{example.where}: '{command}' prints\n{printed!r}\nwhere the example shows\n"
                                f"{shown!r}")
                break
    return problems


def check_run(tool, source_dir, docs):
    counts = {"run": 0, "not run": 0, "commands": 0}
    for doc in docs:
        for example in examples_of(doc):
            problems = run_example(example, tool, source_dir)
            failures.extend(problems)
            if example.not_run is not None:
                counts["not run"] += 1
                notes.append(f"{example.where}: not run: {example.not_run}")
            elif example.steps():
                counts["run"] += 1
                counts["commands"] += len(example.steps())
    notes.append(f"{counts['run']} examples run ({counts['commands']} commands), "
                 f"{counts['not run']} not run, in {len(docs)} files")


def changed(example, code):
    return Example(example.doc, example.line, code, example.not_run)


def check_catches(tool, source_dir, docs):
    """Each example that runs, changed in its output or its command, fails."""
    tried = 0
    for doc in docs:
        for example in examples_of(doc):
            steps = example.steps()
            if example.not_run is not None or not steps or run_example(example, tool, source_dir):
                continue
            lines = example.code.splitlines(keepends=True)
            output = [i for i, line in enumerate(lines) if not line.startswith(("$ ", "> ")) and line.strip()]
            if output:
                i = output[0]
                wrong = lines[:i] + ["x" + lines[i]] + lines[i + 1:]
                if not run_example(changed(example, "".join(wrong)), tool, source_dir):
                    failures.append(f"{example.where}: a changed output line ({lines[i].strip()!r}) "
                                    f"passes")
                tried += 1
            command = [i for i, line in enumerate(lines) if re.match(r"^\$ .*\bquillmark \w+", line)]
            if command:
                i = command[0]
                wrong = re.sub(r"\b(quillmark \w+)", r"\1 --no-such-option", lines[i], count=1)
                if not run_example(changed(example, "".join(lines[:i] + [wrong] + lines[i + 1:])), tool,
                                   source_dir):
                    failures.append(f"{example.where}: a changed command ({wrong.strip()!r}) passes")
                tried += 1
    if not tried:
        failures.append("no example to change")
    notes.append(f"{tried} changed examples, each failing")


def main():
    if len(sys.argv) < 5 or sys.argv[1] not in ("run", "catches"):
        sys.exit(__doc__)
    tool, source_dir, docs = sys.argv[2], sys.argv[3], sys.argv[4:]
    (check_run if sys.argv[1] == "run" else check_catches)(tool, source_dir, docs)
    return report(f"examples {sys.argv[1]}")


if __name__ == "__main__":
    sys.exit(main())

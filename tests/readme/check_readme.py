#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Keeps README.md in step with the code.

    check_readme.py options README TOOL
        README's table of commands names every command TOOL --help lists,
        and every option README gives the tool (in a `quillmark ...`
        command, or alone in a code span) is one TOOL COMMAND --help
        prints; quillmark(1) documents them all (tests/man)
    check_readme.py setup README SOURCE_DIR
        README's Quick start gives exactly two set-up commands, the demo
        (bash scripts/demo.sh) and the one .ci/run runs, which installs
        what is missing and runs every test; both scripts exist
    check_readme.py artifacts README SOURCE_DIR
        every file of build/package-out/ that README's First steps name
        (a glob such as build/package-out/first/quillmark_*.deb) is there,
        after the packaging stage made them
    check_readme.py first-steps README SOURCE_DIR
        follows README's First steps as a new user would, in a new shell
        for each block, from SOURCE_DIR with a HOME of its own: first saves
        each block marked `<!-- saved as: PATH -->`, then runs every sh
        block in order, each command of it bound to succeed. It installs
        packages, so it is for a machine made for it
        (scripts/fresh-machine.sh), after the Quick start
    check_readme.py blocks README INCLUDE_DIR LIBRARY
        every code block of README that is a program compiles: C and C++
        with the system's compilers against INCLUDE_DIR (a block with a main is
        linked against LIBRARY too), Python by its syntax, shell by
        bash -n. C# and Pascal blocks are not compiled here (tests/host
        does), nor are console transcripts run (tests/docs does).

A block that cannot be compiled as it stands says so in an HTML comment on
the line before its fence, `<!-- checked as: WORD, ... -->`:
    windows        Windows code: compiled with MinGW-w64's compiler, with
                   <windows.h> included first, when that compiler is
                   installed; otherwise reported as not checked here
    function body  statements: compiled inside a function
Exits 0 when every check holds; prints each one that does not.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from check_report import failures, notes, report  # noqa: E402
from tool_help import help_of, listed, mentions, options_in  # noqa: E402

# Languages with no compiler in the package lists, and CMake projects,
# which need an installed package (the first steps build README's).
NOT_COMPILED = {"csharp", "pascal", "cmake"}


def tool_options_named(text):
    """The options README gives the tool: those of `quillmark ...` commands
    (in code blocks and code spans) and code spans that are one option."""
    named = set()
    commands = re.findall(r"^\$ (quillmark\b.*)$", text, re.M)
    commands += re.findall(r"`(quillmark\b[^`]*)`", text)
    commands += re.findall(r"`((?:set|get|strip|inspect|rekey) [^`]*)`", text)
    for command in commands:
        named.update(re.findall(r"(?<![\w-])(--?[A-Za-z0-9][\w-]*)", command))
    named.update(re.findall(r"`(--[a-z][a-z-]*|-[A-Za-z0-9])(?:[ =][^`]*)?`", text))
    return named


def check_options(readme, tool):
    text = open(readme, encoding="utf-8").read()
    commands = [line.split()[0] for line in listed(help_of(tool), "Subcommands")]
    if not commands:
        failures.append(f"{tool} --help lists no commands")
    table = "\n".join(line for line in text.splitlines() if line.startswith("| `"))
    known = set(options_in(help_of(tool)))
    for command in commands:
        if not re.search(r"^\| `" + re.escape(command) + r"\b", table, re.M):
            failures.append(f"'{command}' (from the tool's --help) is not in {readme}'s table of commands")
        known.update(options_in(help_of(tool, command)))
    named = tool_options_named(text)
    for option in sorted(named - known):
        failures.append(f"{readme} gives the tool '{option}', which no command's --help lists")
    notes.append(f"{len(commands)} commands in {readme}'s table; {len(named & known)} options it names, "
                 f"each one the tool has")


def check_setup(readme, source_dir):
    text = open(readme, encoding="utf-8").read()
    section = re.search(r"^## Quick start\n(.*?)(?=^## )", text, re.M | re.S)
    if not section:
        failures.append(f"{readme} has no section 'Quick start'")
        return
    blocks = re.findall(r"^```sh\n(.*?)^```", section.group(1), re.M | re.S)
    commands = [line.split("#")[0].strip() for block in blocks for line in block.splitlines()]
    commands = [command for command in commands if command]
    ci = open(os.path.join(source_dir, ".ci", "run"), encoding="utf-8").read()
    ci_command = re.search(r"^exec (.+)$", ci, re.M)
    expected = ["bash scripts/demo.sh", ci_command.group(1).strip() if ci_command else "(none in .ci/run)"]
    if commands != expected:
        failures.append(f"{readme}'s Quick start gives the set-up commands {commands}, not {expected} "
                        f"(the demo, then what .ci/run runs)")
    for command in expected:
        script = command.split()[-1]
        if not os.path.isfile(os.path.join(source_dir, script)):
            failures.append(f"{readme}'s set-up command '{command}': no {script}")
    notes.append(f"set-up commands: {commands}")


def section(text, title):
    found = re.search(r"^## " + re.escape(title) + r"\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    return found.group(1) if found else None


def first_steps_blocks(readme):
    """(line, language, saved as, code) of each block of the First steps."""
    text = open(readme, encoding="utf-8").read()
    steps = section(text, "First steps")
    if steps is None:
        failures.append(f"{readme} has no section 'First steps'")
        return []
    blocks = []
    for line, language, _, code in code_blocks(steps):
        lines = steps.splitlines()
        mark = re.match(r"^<!-- saved as: (\S+) -->$", lines[line - 2]) if line >= 2 else None
        blocks.append((line, language, mark.group(1) if mark else None, code))
    return blocks


def check_artifacts(readme, source_dir):
    named = set()
    for _, language, _, code in first_steps_blocks(readme):
        if language == "sh":
            named.update(re.findall(r"(?:^|(?<=[\s(]))(?:\./)?(build/package-out/\S+)", code, re.M))
    if not named:
        failures.append(f"{readme}'s First steps name no file of build/package-out/")
    for pattern in sorted(named):
        found = glob.glob(os.path.join(source_dir, pattern))
        if not found:
            failures.append(f"{readme}'s First steps name {pattern}, which matches no file")
        notes.append(f"{pattern}: {', '.join(os.path.basename(f) for f in sorted(found)) or 'none'}")


def as_steps(code):
    """A script that stops at the first command that fails, && lists too,
    in the one shell, so that cd and export carry to the next line."""
    script = []
    for line in code.splitlines():
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if line.rstrip().endswith("\\"):
            raise ValueError(f"a command continued on the next line: {line}")
        script.append("{ " + line + "\n} || exit $?")
    return "\n".join(script) + "\n"


def check_first_steps(readme, source_dir):
    blocks = first_steps_blocks(readme)
    home = tempfile.mkdtemp(prefix="quillmark-first-steps.")
    env = {"HOME": home, "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
           "LANG": "C.UTF-8", "DEBIAN_FRONTEND": "noninteractive"}
    for line, language, saved_as, code in blocks:
        if saved_as:
            path = os.path.join(home, saved_as[2:]) if saved_as.startswith("~/") else None
            if path is None:
                failures.append(f"{readme}: First steps, line {line}: saved as {saved_as}, not below ~/")
                return
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(code)
            notes.append(f"saved {saved_as}")
    for line, language, saved_as, code in blocks:
        if saved_as:
            continue
        if language != "sh":
            failures.append(f"{readme}: First steps, line {line}: a {language} block that is neither "
                            f"run nor saved")
            continue
        start = time.monotonic()
        run = subprocess.run(["bash", "--noprofile", "--norc", "-c", as_steps(code)], cwd=source_dir,
                             env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        seconds = time.monotonic() - start
        if run.returncode != 0:
            failures.append(f"{readme}: First steps, line {line}: exit status {run.returncode} after "
                            f"{seconds:.0f} s:\n{code}{run.stdout[-3000:]}")
            return
        notes.append(f"line {line}: done in {seconds:.0f} s: {code.strip().splitlines()[-1]}\n"
                     + "".join("    " + l + "\n" for l in run.stdout.strip().splitlines()[-3:]))
    shutil.rmtree(home, ignore_errors=True)


def code_blocks(text):
    """(line, language, marks, code) of each fenced block with a language."""
    blocks = []
    lines = text.splitlines(keepends=True)
    i = 0
    while i < len(lines):
        fence = re.match(r"^```(\w[\w+#-]*)\s*$", lines[i])
        if not fence:
            if lines[i].startswith("```"):  # a block without a language
                i += 1
                while i < len(lines) and not lines[i].startswith("```"):
                    i += 1
            i += 1
            continue
        mark = re.match(r"^<!-- checked as: (.*?) -->\s*$", lines[i - 1]) if i > 0 else None
        marks = {word.strip() for word in mark.group(1).split(",")} if mark else set()
        start = i + 1
        i += 1
        while i < len(lines) and not lines[i].startswith("```"):
            i += 1
        blocks.append((start, fence.group(1), marks, "".join(lines[start:i])))
        i += 1
    return blocks


def compile_c(where, language, code, marks, include_dir, library, work):
    cxx = language in ("cpp", "c++")
    known = {"windows", "function body"}
    if marks - known:
        failures.append(f"{where}: unknown marks {sorted(marks - known)}")
        return
    source = ""
    compiler, standard = ("c++", "-std=c++17") if cxx else ("cc", "-std=c11")
    if "windows" in marks:
        source += "#include <windows.h>\n"
    source += f'#line 1 "{where}"\n'
    source += "void readme_block(void) {\n" + code + "}\n" if "function body" in marks else code
    path = os.path.join(work, "block.cpp" if cxx else "block.c")
    with open(path, "w", encoding="utf-8") as f:
        f.write(source)
    if "windows" in marks:
        name = "i686-w64-mingw32-g++" if cxx else "i686-w64-mingw32-gcc"
        compiler = shutil.which(name)
        if compiler is None:
            notes.append(f"{where}: Windows code, not checked here (no {name})")
            return
        command = [compiler, standard, "-I", include_dir, "-c", path, "-o", os.path.join(work, "block.o")]
    else:
        command = [compiler, standard, "-Wall", "-I", include_dir, "-c", path,
                   "-o", os.path.join(work, "block.o")]
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0 or run.stderr.strip():
        failures.append(f"{where}: does not compile cleanly ({' '.join(command[:1])}):\n"
                        f"{run.stderr.strip()}")
        return
    if "windows" not in marks and re.search(r"\bint\s+main\s*\(", code):
        # A program links against the library (a sanitizer's run-time may
        # warn at the link; only the link's success counts). The static
        # library needs the C++ run-time a shared one brings.
        extra = ["-lstdc++", "-lpthread"] if library.endswith(".a") else []
        command = [compiler, os.path.join(work, "block.o"), library, *extra,
                   "-o", os.path.join(work, "block")]
        run = subprocess.run(command, capture_output=True, text=True)
        if run.returncode != 0:
            failures.append(f"{where}: does not link against {library}:\n{run.stderr.strip()}")


def check_blocks(readme, include_dir, library):
    text = open(readme, encoding="utf-8").read()
    counts = {}
    with tempfile.TemporaryDirectory() as work:
        for line, language, marks, code in code_blocks(text):
            where = f"{readme}:{line}"
            counts[language] = counts.get(language, 0) + 1
            if language in ("c", "cpp", "c++"):
                compile_c(where, language, code, marks, include_dir, library, work)
            elif language == "python":
                try:
                    compile(code, where, "exec")
                except SyntaxError as e:
                    failures.append(f"{where}: Python syntax error: {e}")
            elif language == "sh":
                run = subprocess.run(["bash", "-n"], input=code, capture_output=True, text=True)
                if run.returncode != 0:
                    failures.append(f"{where}: bash -n: {run.stderr.strip()}")
            elif language == "console":
                notes.append(f"{where}: a transcript, run by tests/docs/check_examples.py")
            elif language in NOT_COMPILED:
                notes.append(f"{where}: {language}, not compiled here")
            else:
                failures.append(f"{where}: a block of '{language}', which no check knows")
    notes.append("blocks: " + ", ".join(f"{n} {lang}" for lang, n in sorted(counts.items())))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "options":
        check_options(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "setup":
        check_setup(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "artifacts":
        check_artifacts(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "first-steps":
        check_first_steps(*sys.argv[2:])
    elif len(sys.argv) == 5 and sys.argv[1] == "blocks":
        check_blocks(*sys.argv[2:])
    else:
        sys.exit(__doc__)
    return report(sys.argv[1])


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks the manual pages.

    check_man.py warnings PAGE...        man(1) formats each page without a warning
    check_man.py tool PAGE TOOL          quillmark(1) documents every command and option,
                                         with the value name --help shows
    check_man.py api PAGE HEADER         libquillmark(3) shows the header's prototypes

`warnings` runs the check lintian runs on a packaged page. `tool` asks the
built tool for its commands (`TOOL --help`) and each command's options
(`TOOL COMMAND --help`), and requires each option in the command's
subsection of COMMANDS, or in a section of its own that the subsection
names (such as FILE LIST OPTIONS); --help and the tool's own options must
be in OPTIONS. `api` requires the SYNOPSIS to declare exactly the
functions the header declares, with the same types, and NAME to name them.
Exits 0 when every check holds; prints each one that does not.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from check_report import check, report  # noqa: E402
from tool_help import help_of, listed, mentions, options_in  # noqa: E402


def render(page):
    """The page as plain text, wide enough that no line is broken."""
    # -T hands the page to groff directly, which ignores MANWIDTH: the line
    # length and the end of hyphenation go to groff itself.
    env = dict(os.environ, MANWIDTH="2000", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="",
               MANROFFOPT="-rLL=2000n -rHY=0")
    text = subprocess.run(["man", "-E", "UTF-8", "-l", "-Tutf8", page], env=env, check=True,
                          capture_output=True, text=True).stdout
    return re.sub(r".\x08", "", text)


def sections(text):
    """{'NAME': body, ...} and {('COMMANDS', 'set'): body, ...} of a rendered page."""
    top, sub = {}, {}
    current, current_sub = None, None
    for line in text.splitlines():
        if re.match(r"^[A-Z][A-Z ]*$", line):
            current, current_sub = line.strip(), None
            top[current] = ""
        elif current and re.match(r"^   \S", line):
            current_sub = line.strip()
            sub[(current, current_sub)] = ""
        elif current:
            top[current] += line + "\n"
            if current_sub:
                sub[(current, current_sub)] += line + "\n"
    return top, sub


def check_warnings(pages):
    for page in pages:
        env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="")
        run = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page],
                             env=env, capture_output=True, text=True)
        check(run.returncode == 0, f"{page}: man exits with {run.returncode}")
        check(run.stderr.strip() == "", f"{page}: {run.stderr.strip()}")


# An entry of CLI11's help: the option's names, then what it takes.
HELP_ENTRY = re.compile(r"^  (\S+)((?: (?!Excludes:)\S+)*)")


def check_value_names(page_text, help_text, where):
    """Each option shows the value it takes as one word in capitals (a list
    with ' ...'), the word the page writes after it: not CLI11's own
    additions ('SECONDS:SECONDS:FLOAT', 'FILE FILE ...')."""
    for heading in ("Options", "Positionals"):
        for line in listed(help_text, heading):
            entry = HELP_ENTRY.match(line)
            if not entry:
                continue
            names, value = entry.group(1), entry.group(2).replace(" REQUIRED", "").strip()
            if heading == "Positionals":
                check(value in ("", "..."), f"{where}: the file operand shows as '{line.strip()}'")
                continue
            if not value:
                continue
            word = value.removesuffix(" ...")
            if not re.fullmatch(r"[A-Z]+", word):
                check(False, f"{where}: {names} shows its value as '{value}', not one word")
                continue
            option = names.split(",")[-1]
            check(re.search(re.escape(option) + r"[ =]" + re.escape(word) + r"\b", page_text) is not None,
                  f"{where}: the page never writes '{option} {word}', as the help shows it")


def check_tool(page, tool):
    rendered = render(page)
    top, sub = sections(rendered)
    check_value_names(rendered, help_of(tool), f"{tool} --help")
    commands = [line.split()[0] for line in listed(help_of(tool), "Subcommands")]
    check(commands, f"{tool} --help lists no commands")
    for option in options_in(help_of(tool)):
        check(mentions(top.get("OPTIONS", ""), option), f"{option} is not in OPTIONS")
    shared = {name: body for name, body in top.items() if name.endswith(("OPTIONS", "OPTION"))}
    for command in commands:
        check(re.search(r"quillmark " + command + r"\b", top.get("SYNOPSIS", "")) is not None,
              f"SYNOPSIS has no 'quillmark {command}'")
        body = sub.get(("COMMANDS", command))
        check(body is not None, f"COMMANDS has no subsection '{command}'")
        if body is None:
            continue
        check_value_names(rendered, help_of(tool, command), f"{tool} {command} --help")
        named = [text for name, text in shared.items() if name != "OPTIONS" and name in body]
        for option in options_in(help_of(tool, command)):
            if option in ("-h", "--help"):
                continue
            check(mentions(body, option) or any(mentions(text, option) for text in named),
                  f"'{command} {option}' is documented neither in the subsection '{command}' "
                  f"nor in a section it names")


def prototypes(text):
    """{name: normalised declaration} of the int functions declared in text."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"\bQUILLMARK_(API|CALL)\b", " ", text)
    found = {}
    for match in re.finditer(r"\bint\s+(\w+)\s*\(([^)]*)\)\s*;", text):
        params = " ".join(match.group(2).split())
        params = re.sub(r"\s*\*\s*", "* ", params).replace(" ,", ",")
        found[match.group(1)] = f"int {match.group(1)}({params})"
    return found


def check_api(page, header):
    top, _ = sections(render(page))
    declared = prototypes(open(header, encoding="utf-8").read())
    shown = prototypes(top.get("SYNOPSIS", ""))
    check(declared, f"no functions found in {header}")
    check(shown == declared, f"SYNOPSIS declares {sorted(shown.values())}, "
                             f"the header {sorted(declared.values())}")
    for name in declared:
        check(mentions(top.get("NAME", ""), name), f"NAME does not name {name}")


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("warnings", "tool", "api"):
        sys.exit(__doc__)
    if sys.argv[1] == "warnings":
        check_warnings(sys.argv[2:])
    elif sys.argv[1] == "tool" and len(sys.argv) == 4:
        check_tool(*sys.argv[2:])
    elif sys.argv[1] == "api" and len(sys.argv) == 4:
        check_api(*sys.argv[2:])
    else:
        sys.exit(__doc__)
    return report(sys.argv[1])


if __name__ == "__main__":
    sys.exit(main())

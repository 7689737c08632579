"""What the built tool's --help lists, for the checks that every option
is documented (tests/man/check_man.py, tests/readme/check_readme.py)."""
import re
import subprocess


def mentions(text, option):
    return re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", text) is not None


def help_of(tool, *command):
    return subprocess.run([tool, *command, "--help"], check=True, capture_output=True,
                          text=True).stdout


def listed(help_text, heading):
    """The entries of one block of CLI11's help ('Options:', 'Subcommands:')."""
    block = re.search(r"^" + heading + r":\n((?:  .*\n?)*)", help_text, re.M)
    return block.group(1).splitlines() if block else []


def options_in(help_text):
    names = []
    for line in listed(help_text, "Options"):
        match = re.match(r"^  (\S+)", line)
        if match and match.group(1).startswith("-"):
            names.extend(name for name in match.group(1).split(",") if name.startswith("-"))
    return names

"""The C# and Pascal bindings of docs/hosts.md are the files tests/host/
compiles and runs: each block the page marks with a file's name must be
that file, byte for byte, and each such file must be shown.

    hosts_doc_bindings.py PAGE HOST_DIR
"""
import re
import sys
from pathlib import Path

PAGE = Path(sys.argv[1])
HOST_DIR = Path(sys.argv[2])
SHOWN = ["Quillmark.cs", "Example.cs", "quillmark.pas", "example.pas"]

# A marker line, then a fenced block in the language of the file.
BLOCK = re.compile(r"^<!-- (tests/host/[^ ]+) -->\n```[a-z]*\n(.*?)^```$", re.M | re.S)

text = PAGE.read_text(encoding="utf-8")
found = {m.group(1): m.group(2) for m in BLOCK.finditer(text)}
problems = []
for name in SHOWN:
    key = f"tests/host/{name}"
    if key not in found:
        problems.append(f"{key} is not shown in {PAGE.name} (a '<!-- {key} -->' line before its block)")
    elif found[key] != (HOST_DIR / name).read_text(encoding="utf-8"):
        problems.append(f"{PAGE.name}'s block of {key} differs from the file")
for key in sorted(set(found) - {f"tests/host/{n}" for n in SHOWN}):
    problems.append(f"{PAGE.name} marks {key}, which is not one of the bindings tested")
if problems:
    sys.exit("FAIL: " + "\n      ".join(problems))
print(f"{len(SHOWN)} blocks of {PAGE.name} are the files tests/host/ compiles")

#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks a built Quillmark.dll or quillmark.exe with an independent PE parser (pefile).

    check_pe.py <Quillmark.dll> <i386|amd64> <top CMakeLists.txt> [--stripped]
    check_pe.py --program <quillmark.exe> <i386|amd64>

Machine and format, no time stamp, the export table (name, ordinal base, names and
ordinals, nothing else, no data, no forwarders), the imports (system DLLs
only), no winpthreads inside, and the version block against the project
version, which it reads from the project() line itself; with --stripped
also that the file carries no symbol table and no debugging sections, as a
DLL handed to hosts should. With --program, of the tool: machine and
format, a program, no time stamp, system imports only, no winpthreads.
Exits 0 when everything holds.
"""
import os
import re
import sys

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from check_report import check, report  # noqa: E402

MACHINES = {
    "i386": (pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"], pefile.OPTIONAL_HEADER_MAGIC_PE),
    "amd64": (pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS),
}
EXPORTS = {1: b"SetInfo", 2: b"GetInfo"}
# What Windows itself ships: the kernel and the system's C run-time. No
# libgcc, libstdc++ or winpthreads DLL may be needed beside the library.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
US_ENGLISH = 0x0409
UNICODE_CODE_PAGE = 0x04B0
STRING_KEYS = [
    "CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
    "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion",
]


def project_version(cmakelists):
    text = open(cmakelists, encoding="utf-8").read()
    match = re.search(r"project\(\s*Quillmark\s+VERSION\s+(\d+)\.(\d+)\.(\d+)\.(\d+)", text)
    if not match:
        sys.exit(f"no four-part project version in {cmakelists}")
    return tuple(int(part) for part in match.groups())


def check_exports(pe):
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    check(exports is not None, "no export table")
    if exports is None:
        return
    check(exports.name == b"Quillmark.dll", f"export table name {exports.name!r}")
    check(exports.struct.Base == 1, f"ordinal base {exports.struct.Base}")
    check(exports.struct.NumberOfFunctions == 2, f"{exports.struct.NumberOfFunctions} functions")
    check(exports.struct.NumberOfNames == 2, f"{exports.struct.NumberOfNames} names")
    found = {symbol.ordinal: symbol for symbol in exports.symbols}
    check(sorted(found) == sorted(EXPORTS), f"ordinals {sorted(found)}")
    for ordinal, name in EXPORTS.items():
        symbol = found.get(ordinal)
        if symbol is None:
            continue
        check(symbol.name == name, f"ordinal {ordinal} is named {symbol.name!r}")
        check(symbol.forwarder is None, f"{name!r} is forwarded to {symbol.forwarder!r}")
        section = pe.get_section_by_rva(symbol.address)
        executable = section is not None and bool(
            section.Characteristics & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"])
        check(executable, f"{name!r} does not point into code (exported data?)")


def check_imports(pe):
    names = {entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    check(names <= SYSTEM_DLLS, f"imports from {sorted(names - SYSTEM_DLLS)}")
    check(not hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT"), "delay-load imports")


def check_no_winpthreads(pe):
    # The posix thread model links winpthreads statically: no import shows
    # it, but its names do (the symbol table, and its source paths in a
    # stripped file). A DLL that carries it leaks at every unload. A name
    # such as the DLL's own DropThreadValues holds the letters too, so only
    # a word that starts with them ("pthread_mutex_init") or the library's
    # name counts.
    found = re.search(rb"(?<![a-z])pthread|winpthread", bytes(pe.__data__).lower()) is not None
    check(not found, "carries winpthreads (built with the posix thread model?)")


def check_version(pe, version):
    major, minor, patch, tweak = version
    ms, ls = (major << 16) | minor, (patch << 16) | tweak
    text = f"{major}, {minor}, {patch}, {tweak}"

    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    check(resources is not None, "no resources")
    if resources is None:
        return
    types = {entry.id: entry for entry in resources.entries}
    rt_version = pefile.RESOURCE_TYPE["RT_VERSION"]
    check(list(types) == [rt_version], f"resource types {list(types)}: only a version block expected")
    if rt_version in types:
        ids = types[rt_version].directory.entries
        check([entry.id for entry in ids] == [1], f"version resource ids {[e.id for e in ids]}")
        langs = [lang.id for entry in ids for lang in entry.directory.entries]
        check(langs == [US_ENGLISH], f"version resource languages {[hex(x) for x in langs]}")

    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    check(fixed is not None, "no fixed version part")
    if fixed is not None:
        expected = {
            "FileVersionMS": ms, "FileVersionLS": ls, "ProductVersionMS": ms, "ProductVersionLS": ls,
            "FileFlagsMask": 0x3F, "FileFlags": 0, "FileOS": 0x4, "FileType": 0x2,
            "FileSubtype": 0, "FileDateMS": 0, "FileDateLS": 0,
        }
        for field, value in expected.items():
            got = getattr(fixed, field)
            check(got == value, f"{field} is {got:#x}, expected {value:#x}")

    strings = {
        "CompanyName": "", "FileDescription": "Quillmark DLL", "FileVersion": text,
        "InternalName": "Quillmark", "LegalTrademarks": "", "OriginalFilename": "Quillmark.DLL",
        "ProductName": "Quillmark Dynamic Link Library", "ProductVersion": text,
    }
    tables, translations = [], []
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            tables.extend(info.StringTable)
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                translations.append(var.entry)
    check([t.LangID for t in tables] == [b"040904B0"], f"string tables {[t.LangID for t in tables]}")
    if tables:
        entries = {k.decode(): v.decode() for k, v in tables[0].entries.items()}
        check(list(entries) == STRING_KEYS, f"string keys in order {list(entries)}")
        for key, value in strings.items():
            check(entries.get(key) == value, f"{key} is {entries.get(key)!r}, expected {value!r}")
        check(bool(entries.get("LegalCopyright")), "LegalCopyright is empty")
    wanted = {b"Translation": f"{US_ENGLISH:#06x} {UNICODE_CODE_PAGE:#06x}"}
    check(translations == [wanted], f"Translation {translations}, expected {wanted}")


def section_names(pe):
    """The sections' names, long ones (".debug_info", stored as "/N", an
    offset into the string table after the COFF symbols) looked up."""
    header = pe.FILE_HEADER
    strings = header.PointerToSymbolTable + 18 * header.NumberOfSymbols
    data = pe.__data__
    names = []
    for section in pe.sections:
        name = section.Name.rstrip(b"\0")
        if name.startswith(b"/") and name[1:].isdigit() and header.PointerToSymbolTable:
            start = strings + int(name[1:])
            name = bytes(data[start:data.find(b"\0", start)])
        names.append(name)
    return names


def check_stripped(pe):
    # A stripped MinGW DLL keeps the string table of its long section names
    # (".eh_frame"), but no symbol.
    symbols = pe.FILE_HEADER.NumberOfSymbols
    check(symbols == 0, f"a symbol table of {symbols} entries")
    kept = [name for name in section_names(pe) if name.startswith(b".debug")]
    check(not kept, f"debugging sections {kept}")


def main():
    args = sys.argv[1:]
    stripped = "--stripped" in args
    program = "--program" in args
    args = [arg for arg in args if arg not in ("--stripped", "--program")]
    if len(args) != (2 if program else 3) or args[1] not in MACHINES or (program and stripped):
        sys.exit(__doc__)
    path, width = args[:2]
    pe = pefile.PE(path)
    machine, magic = MACHINES[width]
    check(pe.FILE_HEADER.Machine == machine, f"machine {pe.FILE_HEADER.Machine:#x}")
    check(pe.OPTIONAL_HEADER.Magic == magic, f"optional header magic {pe.OPTIONAL_HEADER.Magic:#x}")
    check(pe.is_dll() != program, "a DLL" if program else "not a DLL")
    # No build time: two builds of one tree must give the same bytes.
    check(pe.FILE_HEADER.TimeDateStamp == 0, f"time stamp {pe.FILE_HEADER.TimeDateStamp:#x}")
    check_imports(pe)
    check_no_winpthreads(pe)
    if not program:
        check_exports(pe)
        check_version(pe, project_version(args[2]))
    if stripped:
        check_stripped(pe)
    return report(f"pe check {width}", f"FAIL {path}:")


if __name__ == "__main__":
    sys.exit(main())

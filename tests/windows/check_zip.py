#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks the two Windows zips of one width.

    check_zip.py <zip> <debug zip> <x86|x64> <version>

Both hold one folder quillmark-<version>-windows-<arch> with exactly the
files a Windows user gets; members have the mode 0755 (.exe, .dll) or
0644 and all one time. Quillmark.dll and quillmark.exe are PE files of the
width with no time stamp, no debug sections, and a .gnu_debuglink naming
their .debug file in the debug zip with that file's CRC; the .debug files
hold the DWARF data. Exits 0 when everything holds.
"""
import os
import sys
import tempfile
import zipfile
import zlib

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from check_report import check, report  # noqa: E402

MAIN = {
    "LICENSE", "README.md", "CHANGELOG.md", "docs/hosts.md", "docs/windows.md", "docs/reliability.md",
    "docs/performance.md", "docs/packaging.md", "docs/man/quillmark.1.txt", "docs/man/libquillmark.3.txt",
    "python/README.md",
    "bin/Quillmark.dll", "bin/quillmark.exe",
    "include/quillmark/quillmark.h", "lib/Quillmark.dll.a", "lib/Quillmark.lib",
    "lib/quillmark.def", "lib/cmake/Quillmark/QuillmarkConfig.cmake",
    "lib/cmake/Quillmark/QuillmarkConfigVersion.cmake",
    "lib/cmake/Quillmark/QuillmarkTargets.cmake",
    "lib/cmake/Quillmark/QuillmarkTargets-release.cmake", "lib/pkgconfig/quillmark.pc",
}
DEBUG = {"bin/Quillmark.dll.debug", "bin/quillmark.exe.debug"}
MACHINES = {"x86": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"],
            "x64": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]}


def check_members(archive, folder, expected):
    infos = archive.infolist()
    names = [info.filename for info in infos]
    check(names == sorted(names), f"{archive.filename}: members not sorted")
    relative = {name[len(folder) + 1:] for name in names if name.startswith(folder + "/")}
    check(len(relative) == len(names), f"{archive.filename}: members outside {folder}/")
    check(relative == expected, f"{archive.filename}: missing {sorted(expected - relative)}, "
                                f"extra {sorted(relative - expected)}")
    check(len({info.date_time for info in infos}) == 1, f"{archive.filename}: member times differ")
    for info in infos:
        mode = (info.external_attr >> 16) & 0o777
        wanted = 0o755 if info.filename.endswith((".exe", ".dll")) else 0o644
        check(mode == wanted, f"{info.filename}: mode {mode:o}")


def section_names(path):
    """{name: data} of a PE file's sections; names longer than 8 bytes are
    kept in the COFF string table, which the section header points into."""
    raw = open(path, "rb").read()
    pe = pefile.PE(data=raw, fast_load=True)
    strings = pe.FILE_HEADER.PointerToSymbolTable + pe.FILE_HEADER.NumberOfSymbols * 18
    found = {}
    for section in pe.sections:
        name = section.Name.rstrip(b"\0")
        if name.startswith(b"/") and name[1:].isdigit():
            start = strings + int(name[1:])
            name = raw[start:raw.index(b"\0", start)]
        found[name.decode()] = section.get_data()[:section.Misc_VirtualSize]
    return pe, found


def check_binary(path, debug_path, arch):
    name = os.path.basename(path)
    if not os.path.exists(path) or not os.path.exists(debug_path):
        check(False, f"{name} or its .debug file is missing")
        return
    pe, present = section_names(path)
    check(pe.FILE_HEADER.Machine == MACHINES[arch], f"{name}: machine {pe.FILE_HEADER.Machine:#x}")
    check(pe.FILE_HEADER.TimeDateStamp == 0, f"{name}: time stamp {pe.FILE_HEADER.TimeDateStamp:#x}")
    check(not any(s.startswith(".debug") for s in present), f"{name}: debug sections {sorted(present)}")
    _, debug_sections = section_names(debug_path)
    check(".debug_info" in debug_sections, f"{name}.debug: no .debug_info")
    link = present.get(".gnu_debuglink")
    check(link is not None, f"{name}: no .gnu_debuglink")
    if link is None:
        return
    target = link.split(b"\0", 1)[0].decode()
    crc = int.from_bytes(link[-4:], "little")
    check(target == name + ".debug", f"{name}: debuglink names {target!r}")
    check(crc == zlib.crc32(open(debug_path, "rb").read()),
          f"{name}: debuglink CRC does not match {name}.debug")


def main():
    if len(sys.argv) != 5 or sys.argv[3] not in MACHINES:
        sys.exit(__doc__)
    main_zip, debug_zip, arch, version = sys.argv[1:]
    folder = f"quillmark-{version}-windows-{arch}"
    with tempfile.TemporaryDirectory() as scratch:
        for path, expected in ((main_zip, MAIN), (debug_zip, DEBUG)):
            with zipfile.ZipFile(path) as archive:
                check_members(archive, folder, expected)
                archive.extractall(scratch)
        tree = os.path.join(scratch, folder)
        for binary in ("Quillmark.dll", "quillmark.exe"):
            check_binary(os.path.join(tree, "bin", binary),
                         os.path.join(tree, "bin", binary + ".debug"), arch)
    return report(os.path.basename(main_zip))


if __name__ == "__main__":
    sys.exit(main())

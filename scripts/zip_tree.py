#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes a reproducible zip of a directory's files.

    zip_tree.py DIR ZIP

Every file below DIR, sorted by name, stored under its path relative to
DIR. Each member gets the time of SOURCE_DATE_EPOCH (required), mode 0755
for .exe and .dll files and 0644 for all others, and no extra fields, so
the same files always give the same bytes.
"""
import os
import sys
import time
import zipfile


def main():
    if len(sys.argv) != 3 or "SOURCE_DATE_EPOCH" not in os.environ:
        sys.exit(__doc__)
    top, target = sys.argv[1:]
    # Zip times have a two-second step and start in 1980.
    stamp = max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800)
    date_time = time.gmtime(stamp)[:6]
    names = []
    for directory, _, files in os.walk(top):
        for file in files:
            names.append(os.path.relpath(os.path.join(directory, file), top).replace(os.sep, "/"))
    with zipfile.ZipFile(target, "w") as archive:
        for name in sorted(names):
            info = zipfile.ZipInfo(name, date_time)
            info.create_system = 3  # Unix, so the mode below is read
            mode = 0o755 if name.lower().endswith((".exe", ".dll")) else 0o644
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(top, name), "rb") as source:
                archive.writestr(info, source.read(), compresslevel=9)
    return 0


if __name__ == "__main__":
    sys.exit(main())

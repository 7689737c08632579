#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Rewrites a .tar.gz so that the same files always give the same bytes.

    normalize_tar.py ARCHIVE

Members sorted by name, each with the time of SOURCE_DATE_EPOCH (required),
owner and group 0 with no names, mode 0755 for directories and executable
files and 0644 for the rest; the gzip header carries no time and no name.
For the Python source distribution, whose members otherwise carry the
times and owner of the copy they were made from.
"""
import gzip
import io
import os
import sys
import tarfile


def main():
    if len(sys.argv) != 2 or "SOURCE_DATE_EPOCH" not in os.environ:
        sys.exit(__doc__)
    path = sys.argv[1]
    stamp = int(os.environ["SOURCE_DATE_EPOCH"])
    with tarfile.open(path, "r:gz") as source:
        members = [(m, source.extractfile(m).read() if m.isfile() else None) for m in source.getmembers()]
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT) as target:
        for member, data in sorted(members, key=lambda pair: pair[0].name):
            member.mtime = stamp
            member.uid = member.gid = 0
            member.uname = member.gname = ""
            member.pax_headers = {}
            executable = member.isdir() or member.mode & 0o111
            member.mode = 0o755 if executable else 0o644
            target.addfile(member, io.BytesIO(data) if data is not None else None)
    with open(path, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as packed:
            packed.write(out.getvalue())


if __name__ == "__main__":
    main()

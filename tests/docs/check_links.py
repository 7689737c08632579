#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Opens every link of the Markdown documents that ship, inside what ships.

    check_links.py [--source] WHERE...

Each WHERE is a folder, a .zip, a .deb or a .tar.gz: what a user unpacks.
In each, every Markdown document (README.md and the pages beside it, also
gzip-compressed as a Debian package holds them) must have its relative
links lead to a file inside WHERE, and a link to a place (#...) to a
heading of the document it names. An address with a scheme (https:) is
not followed. A Debian package compresses its documents, so there a link
to X also holds when X.gz is there. Each WHERE must hold a README.md,
unless --source: then WHERE is the source tree, whose documents are
README.md, python/README.md and docs/*.md.
Exits 0 when every link holds; prints each one that does not.
"""
import glob
import gzip
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from check_report import check, notes, report  # noqa: E402

LINK = re.compile(r"\[([^\]]*)\]\(([^)\s]*)\)")
SOURCE_DOCUMENTS = ["README.md", "python/README.md", "docs/*.md"]


def read(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8") as f:
        return f.read()


def without_code(text):
    """The text without its code blocks and code spans: a link shown as
    code is no link."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)
    return re.sub(r"`[^`\n]*`", "", text)


def anchors(text):
    """The places the headings of a Markdown text give, as a link names them."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)
    return {re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")
            for heading in re.findall(r"^#+\s+(.*?)\s*$", text, re.M)}


def unpack(where, work):
    """The folder that holds what WHERE ships."""
    if os.path.isdir(where):
        return where
    root = os.path.join(work, os.path.basename(where))
    os.makedirs(root)
    if where.endswith(".zip"):
        zipfile.ZipFile(where).extractall(root)
    elif where.endswith(".deb"):
        subprocess.run(["dpkg-deb", "-x", where, root], check=True)
    elif where.endswith((".tar.gz", ".tgz")):
        with tarfile.open(where) as archive:
            if hasattr(tarfile, "data_filter"):
                archive.extractall(root, filter="data")
            else:
                archive.extractall(root)
    else:
        sys.exit(f"check_links.py: {where}: not a folder, .zip, .deb or .tar.gz")
    return root


def documents_in(root):
    found = []
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith((".md", ".md.gz")):
                found.append(os.path.join(folder, name))
    return sorted(found)


def source_documents(root):
    return sorted(path for pattern in SOURCE_DOCUMENTS for path in glob.glob(os.path.join(root, pattern)))


def target_file(path, compressed):
    if os.path.exists(path):
        return path
    if compressed and os.path.exists(path + ".gz"):
        return path + ".gz"
    return None


def check_document(where, root, document, compressed):
    text = read(document)
    shown = os.path.relpath(document, root)
    links = 0
    for label, target in LINK.findall(without_code(text)):
        if re.match(r"^[a-z][a-z+.-]*:", target):
            continue
        links += 1
        path, _, place = target.partition("#")
        if path:
            wanted = os.path.normpath(os.path.join(os.path.dirname(document), path))
            if os.path.relpath(wanted, root).startswith(".."):
                check(False, f"{where}: {shown}: [{label}]({target}) leads outside")
                continue
            found = target_file(wanted, compressed)
            if not found:
                check(False, f"{where}: {shown}: [{label}]({target}): no such file")
                continue
        else:
            found = document
        if place and found.endswith((".md", ".md.gz")):
            check(place in anchors(read(found)),
                  f"{where}: {shown}: [{label}]({target}): no heading gives #{place}")
    return links


def main():
    args = sys.argv[1:]
    source = bool(args) and args[0] == "--source"
    if source:
        args = args[1:]
    if not args:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory(prefix="quillmark-links.") as work:
        for where in args:
            root = unpack(where, work)
            documents = source_documents(root) if source else documents_in(root)
            readmes = [d for d in documents if os.path.basename(d) in ("README.md", "README.md.gz")]
            if not source:
                check(readmes, f"{where}: no README.md")
            links = sum(check_document(os.path.basename(where), root, d, where.endswith(".deb"))
                        for d in documents)
            notes.append(f"{os.path.basename(where)}: {len(documents)} documents "
                         f"({len(readmes)} README copies), {links} links")
    return report("links")


if __name__ == "__main__":
    sys.exit(main())

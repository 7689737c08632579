#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Holds the prose of the documents to lengths a reader takes in at once.

    check_prose.py doc [--words N] [--average N] [--longest N] DOC...
        each DOC (Markdown or an scdoc manual page) has at most N words of
        prose (--words, for the first DOC; unlimited when not given), its
        sentences at most --average words on average (default 20) and none
        more than --longest (default 40)
    check_prose.py changelog [--longest N] CHANGELOG
        every entry of the Unreleased section is one line of at most N
        characters (default 120)
    check_prose.py self
        the counting itself: a sentence too long, an average too high and a
        document too long each fail, and code does not count as prose

What counts: every word a reader meets, in code blocks, code spans, tables
and headings too; HTML comments and scdoc comments are not read. Sentences
are those of paragraphs and list items, code spans included, code blocks
not:
a sentence ends at '.', '!' or '?' before a space or the end, and a list
item, a paragraph or an scdoc option's term ends one too. Headings, table
rows and option terms are no sentences. A word is a run of characters
without a space that holds a letter or a digit.
Exits 0 when every check holds; prints each one that does not.
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from check_report import check, failures, notes, report  # noqa: E402

WORD = re.compile(r"\S*[^\W_]\S*")
SENTENCE_END = re.compile(r"(?<=[.!?])[)\"'’”]*\s+")


def plain_markdown(text):
    """(prose lines, units) of a Markdown text: every line that is prose,
    and the paragraphs and list items whose sentences count."""
    text = re.sub(r"<!--.*?-->", "", text, flags=re.S)
    lines, units, unit = [], [], []

    def close():
        if unit:
            units.append(" ".join(unit))
            unit.clear()

    fence = False
    for line in text.splitlines():
        if line.startswith("```"):
            fence = not fence
            close()
            continue
        if fence:
            lines.append(line)
            continue
        line = inline_markdown(line)
        lines.append(line)
        stripped = line.strip().lstrip("> ").strip() if line.lstrip().startswith(">") else line.strip()
        if not stripped or line.startswith("#") or stripped.startswith("|"):
            close()
            continue
        item = re.match(r"^(?:[-*]|\d+\.)\s+(.*)$", stripped)
        if item:
            close()
            stripped = item.group(1)
        unit.append(stripped)
    close()
    return lines, units


def inline_markdown(line):
    line = re.sub(r"`([^`]*)`", r"\1", line)
    line = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", line)
    return line.replace("**", "")


def plain_scdoc(text):
    """(prose lines, units) of an scdoc page."""
    lines, units, unit = [], [], []

    def close():
        if unit:
            units.append(" ".join(unit))
            unit.clear()

    fence = False
    for raw in text.splitlines():
        if raw.strip() == "```":
            fence = not fence
            close()
            continue
        if raw.startswith(";") and not fence:
            continue
        if fence:
            lines.append(raw)
            continue
        line = re.sub(r"(?<![\w\\])[*_]|[*_](?![\w])", "", raw).replace("\\\\", "\\")
        lines.append(line)
        stripped = line.strip()
        if not stripped or raw.startswith("#"):
            close()
            continue
        item = re.match(r"^-\s+(.*)$", stripped)
        if item:
            close()
            stripped = item.group(1)
        elif not raw.startswith((" ", "\t")) and re.match(r"^\*-", raw):
            close()  # an option's term, whose description follows indented
            continue
        unit.append(stripped)
    close()
    return lines, units


def sentences_of(units):
    found = []
    for unit in units:
        for sentence in SENTENCE_END.split(unit):
            words = WORD.findall(sentence)
            if words:
                found.append((len(words), sentence.strip()))
    return found


def measure(doc, text):
    lines, units = plain_scdoc(text) if doc.endswith(".scd") else plain_markdown(text)
    words = sum(len(WORD.findall(line)) for line in lines)
    return words, sentences_of(units)


def check_doc(doc, text, max_words, max_average, max_longest):
    words, sentences = measure(doc, text)
    average = sum(n for n, _ in sentences) / len(sentences) if sentences else 0
    longest = max(sentences, default=(0, ""))
    notes.append(f"{doc}: {words} words, {len(sentences)} sentences, "
                 f"{average:.1f} words on average, the longest {longest[0]}")
    if max_words is not None:
        check(words <= max_words, f"{doc}: {words} words, more than {max_words}")
    check(average <= max_average,
          f"{doc}: its sentences have {average:.1f} words on average, more than {max_average}")
    for n, sentence in sentences:
        check(n <= max_longest, f"{doc}: a sentence of {n} words, more than {max_longest}: "
                                f"'{sentence[:100]}...'")


def check_changelog(changelog, longest):
    text = open(changelog, encoding="utf-8").read()
    section = re.search(r"^## Unreleased\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    check(section is not None, f"{changelog} has no Unreleased section")
    if not section:
        return
    entries = 0
    for line in section.group(1).splitlines():
        if not line.strip() or line.startswith("### "):
            continue
        if not line.startswith("- "):
            check(False, f"{changelog}: '{line[:60]}...' is not an entry of its own ('- ' and one line)")
            continue
        entries += 1
        check(len(line) <= longest, f"{changelog}: an entry of {len(line)} characters, more than "
                                    f"{longest}: '{line[:80]}...'")
    notes.append(f"{changelog}: {entries} entries in Unreleased")


def check_self():
    """The counting catches what it is for."""
    long_sentence = " ".join(["word"] * 41) + "."
    cases = [
        # (name, document, text, words limit, must fail)
        ("a sentence of 41 words", "x.md", f"Short one.\n\n{long_sentence}\n", None, True),
        ("one of 40", "x.md", " ".join(["word"] * 40) + ". One. Two. Three.\n", None, False),
        ("an average over 20", "x.md", (" ".join(["word"] * 21) + ". ") * 3 + "\n", None, True),
        ("too many words", "x.md", "Five words in this sentence.\n" * 5, 24, True),
        ("a code block is no sentence", "x.md", "Two words.\n\n```sh\n" + long_sentence + "\n```\n", None, False),
        ("but its words count", "x.md", "Two words.\n\n```sh\n" + long_sentence + "\n```\n", 42, True),
        ("a code span's words count", "x.md", "Run `" + long_sentence + "` now.\n", None, True),
        ("comments are not read", "x.md", "<!-- " + long_sentence + " -->\nTwo words.\n", 2, False),
        ("list items end sentences", "x.md",
         "".join("- " + " ".join(["word"] * 20) + "\n" for _ in range(3)), None, False),
        ("scdoc markup and comments", "x.1.scd",
         "; " + long_sentence + "\n\n*--opt* _VALUE_\n\tTakes a _VALUE_. Then *stops*.\n", 7, False),
        ("an scdoc sentence of 41 words", "x.1.scd", "# NAME\n\n" + long_sentence + "\n", None, True),
    ]
    for name, doc, text, max_words, must_fail in cases:
        before = len(failures)
        check_doc(doc, text, max_words, 20, 40)
        failed = len(failures) > before
        del failures[before:]
        check(failed == must_fail, f"self: {name}: {'passes' if must_fail else 'fails'}")
    del notes[:]
    notes.append(f"{len(cases)} cases of the counting")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["doc", "changelog", "self"])
    parser.add_argument("--words", type=int)
    parser.add_argument("--average", type=float, default=20)
    parser.add_argument("--longest", type=int)
    parser.add_argument("docs", nargs="*")
    args = parser.parse_intermixed_args()
    if args.mode == "self":
        check_self()
    elif args.mode == "changelog":
        if len(args.docs) != 1:
            sys.exit(__doc__)
        check_changelog(args.docs[0], args.longest or 120)
    else:
        if not args.docs:
            sys.exit(__doc__)
        for i, doc in enumerate(args.docs):
            check_doc(doc, open(doc, encoding="utf-8").read(), args.words if i == 0 else None,
                      args.average, args.longest or 40)
    return report(f"prose {args.mode}")


if __name__ == "__main__":
    sys.exit(main())

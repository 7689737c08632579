#!/usr/bin/env python3
"""Writes labels.tsv: labels as hosts and people write them, each a short
and a long text, with the number of letters and digits in both together as
Python's str.isalnum() counts them (an account kept apart from the C++
rule), in UTF-8 and, where the script allows, in Windows-1252.

Run it to regenerate the file:  python3 tests/vectors/make_labels.py > tests/vectors/labels.tsv

Columns: encoding, letters and digits, short text, long text; texts with
\\xHH escapes for bytes that are not printable ASCII or a backslash, each cut
to its field (8 and 16 bytes) as a stamp cuts it.
"""

SHORT_FIELD, LONG_FIELD = 8, 16

# Codes, versions and dates: ASCII, which most labels are.
ASCII_SHORT = [
    "Rev-B", "v1.2.3", "1.0.0.1", "v2.0.1", "rc1", "A", "x", "OK", "#42", "ID7", "exactly8",
    "2026-12", "Q4/2026", "DRAFT", "final", "v10", "R2", "P-1234", "SN 0042", "ACME", "beta",
    "No. 7", "HR-01", "TODO", "3.14", "RevC", "v0", "b1234567", "CONF", "MyProj",
]
ASCII_LONG = [
    "Approved 2026-12", "ID:1234567890ABC", "exactly sixteen!", "checked by QA", "customer copy",
    "do not distribute", "2026-12-23", "23.12.2026", "12/23/26 10:42", "build 4711", "",
    "a && b || c; d!", "Invoice 2026/118", "Project Phoenix", "scan 300 dpi", "owner: jsmith",
    "see ticket #981", "MD5 ok", "https://ex.am/p", "Release 1.0",
]
# Words and names in Latin script with letters beyond ASCII, which can be
# written in Windows-1252 as well as in UTF-8.
LATIN = [
    "Größe", "Qualität", "Éditeur", "café", "naïve", "Ñandú", "Señor", "Grüße aus Köln",
    "Ærøskøbing", "Größenänderung", "Crème brûlée", "Straße 12", "Müller", "Øl", "Français",
    "España", "Niño", "München", "Öffentlich", "Prüfung bestanden", "Geprüft", "Entwurf für Ä",
    "Ça va", "déjà vu", "Håkon", "Smørrebrød", "Łódź", "Mañana", "Açores", "São Paulo",
    "Œuvre", "cœur", "Šimon", "Žofie", "Škoda", "Ÿvonne", "œuvres complètes", "façade",
    "Nº 5", "¿Qué tal?", "«Prix»", "“Zitat”", "l’été", "2026 – final", "Teil — zwei",
    "Fortsetzung…", "Müller GmbH", "Weiß", "Bühne", "Kälte", "Jürgen", "Zoë", "Noël", "Renée",
    "Ångström", "Dvořák", "Gödel", "Erdős", "piñata", "jalapeño",
]
# Other scripts: UTF-8 only.
OTHER_SCRIPTS = [
    "Ελληνικά", "Привет мир", "日本語テキスト", "中文", "한국어", "Δοκιμή", "Тест", "Київ",
    "Ўзбек", "עברית", "العربية", "हिन्दी", "ไทย", "ქართული", "Հայերեն", "東京", "北京市",
    "ソフト", "서울", "Москва 2026", "版本 2", "第3版", "Ψ-42", "βέλτιστο", "мост", "ключ",
    "Съгласувано", "Ночь", "日本", "한글 2026",
]


def cut(data, size):
    """The first `size` bytes, as a stamp keeps them."""
    return data[:size]


def escape(data):
    out = []
    for byte in data:
        if 0x20 <= byte < 0x7F and byte != 0x5C:
            out.append(chr(byte))
        else:
            out.append("\\x%02x" % byte)
    return "".join(out)


def letters(data, encoding):
    # A character cut by the field's end is no letter.
    return sum(1 for ch in data.decode(encoding, errors="ignore") if ch.isalnum())


def rows():
    seen = set()

    def emit(encoding, short, long):
        try:
            s = cut(short.encode(encoding), SHORT_FIELD)
            l = cut(long.encode(encoding), LONG_FIELD)
        except UnicodeEncodeError:
            return
        if not s or (s, l) in seen:
            return
        seen.add((s, l))
        count = letters(s, encoding) + letters(l, encoding)
        yield "%s\t%d\t%s\t%s" % (encoding, count, escape(s), escape(l))

    for i, short in enumerate(ASCII_SHORT):
        for long in ASCII_LONG[i % 4 :: 4]:
            yield from emit("ascii", short, long)
    for i, word in enumerate(LATIN):
        for encoding in ("utf-8", "cp1252"):
            try:
                word.encode(encoding)
            except UnicodeEncodeError:
                continue
            yield from emit(encoding, word, "")
            yield from emit(encoding, ASCII_SHORT[i % len(ASCII_SHORT)], word)
            yield from emit(encoding, word, LATIN[(i + 7) % len(LATIN)])
            yield from emit(encoding, word, ASCII_LONG[i % len(ASCII_LONG)])
    for i, word in enumerate(OTHER_SCRIPTS):
        yield from emit("utf-8", word, "")
        yield from emit("utf-8", ASCII_SHORT[i % len(ASCII_SHORT)], word)
        yield from emit("utf-8", word, OTHER_SCRIPTS[(i + 3) % len(OTHER_SCRIPTS)])


if __name__ == "__main__":
    print("# encoding\tletters and digits\tshort\tlong (see make_labels.py)")
    for row in rows():
        print(row)

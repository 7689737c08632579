#!/usr/bin/env python3
"""Reference model of the presence rule, written apart from the C++ code,
step after step as docs/reliability.md states the rule, that produces the
vectors in presence_vectors.txt and checks the verdicts other programs
write down (fuzz/fuzz_judge in the proof stage).

  python3 tests/vectors/presence_model.py > tests/vectors/presence_vectors.txt
  python3 tests/vectors/presence_model.py --check FILE

Lines, fields split by spaces, bytes in hex ("-" for none):
  tail KEY TAIL LENGTH VERDICT EVIDENCE   a tail judged as a file of LENGTH
                                          bytes ends, KEY "key=HEX" (the key's
                                          text) or "keystream=HEX" (16 bytes);
                                          EVIDENCE of the deciphered texts
  label FIELD TEXT FAULT AT EVIDENCE      a text read as a label of a field of
                                          FIELD bytes: FAULT none, control or
                                          text, AT where the reading stops
"""

import random
import sys

import lfsr_model

# The rule's numbers, as the rule states them.
MIN_EVIDENCE, MIN_EVIDENCE_SHORT_ALONE = 9, 8
MIN_RAW_TEXT_EVIDENCE, MIN_RAW_TEXT_EVIDENCE_SHORT_ALONE = 6, 5
MAX_SINGLE_BYTE_LETTERS_IN_TEXT_END = 4
MIN_SEAM_TEXT_BYTES = 2
MIN_RAW_WORD_RUN, MIN_RAW_WORD_LETTERS = 4, 9
MIN_SEAM_WORD_LETTERS = 5
MAX_FILL_PERIOD, MIN_FILL_BYTES = 4, 4
MIN_SHARED_BYTES = 4
OTHER_BYTES_DIVISOR, OTHER_BYTES_EXTRA = 3, 1
MAX_ODD_WORDS = 0
MAX_TOKEN_GROUPS = 2
CAMEL_DISCOUNT = 4
MIN_LETTERS_CAPPED_AT_BOTH_ENDS = 4
FIRST_HIGH_PLANE_LEAD = 0xF1

# Letters of the scripts labels are written in, by block.
SCRIPTS = [
    (0x00C0, 0x00D6, "latin"), (0x00D8, 0x00F6, "latin"), (0x00F8, 0x024F, "latin"),
    (0x0370, 0x03FF, "greek"), (0x0400, 0x0481, "cyrillic"), (0x048A, 0x052F, "cyrillic"),
    (0x0531, 0x0587, "armenian"), (0x05D0, 0x05EA, "hebrew"), (0x0620, 0x064A, "arabic"),
    (0x066E, 0x06D3, "arabic"), (0x0900, 0x0DFF, "indic"), (0x0E00, 0x0EFF, "thai"),
    (0x10A0, 0x10FF, "georgian"), (0x1100, 0x11FF, "east asian"), (0x1E00, 0x1EFF, "latin"),
    (0x1F00, 0x1FFF, "greek"), (0x3040, 0x30FF, "east asian"), (0x3130, 0x318F, "east asian"),
    (0x3400, 0x4DBF, "east asian"), (0x4E00, 0x9FFF, "east asian"), (0xAC00, 0xD7A3, "east asian"),
    (0x20000, 0x2FFFF, "east asian"),
]

# Windows-1252: letters above 0x7F, which of them are capitals, and the
# signs labels hold.
CODE_PAGE_LETTERS = {0x8A, 0x8C, 0x8E, 0x9A, 0x9C, 0x9E, 0x9F, 0xAA, 0xBA}
CODE_PAGE_CAPITALS = {0x8A, 0x8C, 0x8E, 0x9F}
LABEL_SIGNS = {0x85, 0x91, 0x92, 0x93, 0x94, 0x96, 0x97, 0xA0, 0xA1, 0xAB, 0xBB, 0xBF}
JOINERS = {0x92, ord("'"), ord("-")}


def script_of(cp):
    if cp < 0x80:
        return "latin" if chr(cp).isascii() and chr(cp).isalpha() else None
    for first, last, name in SCRIPTS:
        if first <= cp <= last:
            return name
    return None


def is_control(b):
    return b < 0x20 or b == 0x7F


def is_latin1_letter(b):
    return (b >= 0xC0 and b not in (0xD7, 0xF7)) or b in CODE_PAGE_LETTERS


def is_single_byte_letter(b):
    return (0x41 <= b <= 0x5A) or (0x61 <= b <= 0x7A) or is_latin1_letter(b)


def is_single_byte_capital(b):
    return (0x41 <= b <= 0x5A) or (0xC0 <= b <= 0xDE and b != 0xD7) or b in CODE_PAGE_CAPITALS


def is_ascii_punctuation(b):
    return 0x21 <= b <= 0x7E and not chr(b).isalnum()


# ---- UTF-8 -------------------------------------------------------------------

def sequence_length(lead):
    if lead < 0x80:
        return 1
    if 0xC2 <= lead <= 0xDF:
        return 2
    if 0xE0 <= lead <= 0xEF:
        return 3
    if 0xF0 <= lead <= 0xF4:
        return 4
    return 0


def second_byte_range(lead):
    return {0xE0: (0xA0, 0xBF), 0xED: (0x80, 0x9F), 0xF0: (0x90, 0xBF), 0xF4: (0x80, 0x8F)}.get(lead, (0x80, 0xBF))


def cut_short(rest):
    """Whether `rest` is the start of a character that the text's end cut."""
    n = sequence_length(rest[0])
    if n < 2 or len(rest) >= n:
        return False
    low, high = second_byte_range(rest[0])
    if len(rest) >= 2 and not low <= rest[1] <= high:
        return False
    return all(0x80 <= b <= 0xBF for b in rest[2:])


def character_at(text, i):
    """(code point, length) of the well-formed UTF-8 character at i, or None."""
    n = sequence_length(text[i])
    if n == 0 or i + n > len(text):
        return None
    try:
        decoded = text[i:i + n].decode("utf-8")
    except UnicodeDecodeError:
        return None
    return ord(decoded), n


# ---- labels ------------------------------------------------------------------
# A reading gives the characters of a text for counting: (kind, capital,
# script, bytes, ASCII letter, single-byte letter above 0x7F), kind one of
# "letter", "digit" and "other".

def read_utf8(text, fills_field, counted_from):
    chars, i = [], 0
    while i < len(text):
        b = text[i]
        found = character_at(text, i)
        if found is None:
            if b >= 0x80 and fills_field and b < FIRST_HIGH_PLANE_LEAD and cut_short(text[i:]):
                break  # a character cut by the field's end counts nothing
            return None, i
        cp, n = found
        if 0x80 <= cp <= 0x9F or b >= FIRST_HIGH_PLANE_LEAD:
            return None, i
        script = script_of(cp)
        if i < counted_from:
            chars.append(("other", False, None, n, False, False))
        elif cp < 0x80 and chr(cp).isdigit():
            chars.append(("digit", False, None, 1, False, False))
        elif script is not None:
            capital = chr(cp).isupper() and cp < 0x100
            chars.append(("letter", capital, script, n, cp < 0x80, False))
        else:
            chars.append(("other", False, None, n, False, False))
        i += n
    return chars, len(text)


def word_shape(capitals):
    """word, camel or odd, of a run of letters given as their capital flags."""
    n, upper = len(capitals), sum(capitals)
    first, last = capitals[0], capitals[-1]
    if upper == 0 or upper == n or (upper == 1 and first) or \
            (upper == 2 and n >= MIN_LETTERS_CAPPED_AT_BOTH_ENDS and first and last):
        return "word"
    pair = any(a and b for a, b in zip(capitals, capitals[1:]))
    return "camel" if not pair and not last else "odd"


def read_single_byte(text, counted_from):
    if len(text) > 32:
        return None, 32  # longer than any field, and than the rule reads as single-byte text
    most_others = len(text) // OTHER_BYTES_DIVISOR + OTHER_BYTES_EXTRA
    others = odd_words = 0
    word = []
    chars = []
    for i, b in enumerate(text):
        letter = is_single_byte_letter(b)
        before = i > 0 and is_single_byte_letter(text[i - 1])
        after = i + 1 < len(text) and is_single_byte_letter(text[i + 1])
        if b >= 0x80 and not letter and b not in LABEL_SIGNS:
            return None, i
        joiner = b in JOINERS and before and after
        if ((b >= 0x80 or is_ascii_punctuation(b)) and not letter and not joiner) or (b >= 0x80 and letter):
            others += 1
            if others > most_others:
                return None, i
        own_word = (i == 0 or text[i - 1] == 0x20) and (i + 1 == len(text) or text[i + 1] == 0x20)
        if b >= 0x80 and letter and not before and not after and not own_word:
            return None, i
        if 0x30 <= b <= 0x39 and before and after:
            return None, i
        if letter:
            word.append(is_single_byte_capital(b))
            if not after:
                if word_shape(word) != "word":
                    odd_words += 1
                    if odd_words > MAX_ODD_WORDS:
                        return None, i
                word = []
        if i < counted_from:
            chars.append(("other", False, None, 1, False, False))
        elif letter:
            chars.append(("letter", is_single_byte_capital(b), "latin", 1, b < 0x80, b >= 0x80))
        elif 0x30 <= b <= 0x39:
            chars.append(("digit", False, None, 1, False, False))
        else:
            chars.append(("other", False, None, 1, False, False))
    return chars, len(text)


def evidence_of(chars):
    """Letters and digits of the tokens written as words and numbers are."""
    total, i = 0, 0
    while i < len(chars):
        if chars[i][0] == "other":
            i += 1
            continue
        j = i
        while j < len(chars) and chars[j][0] != "other":
            j += 1
        total += token_evidence(chars, i, j)
        i = j
    return total


def token_evidence(chars, start, end):
    token = chars[start:end]
    letters = [c for c in token if c[0] == "letter"]
    scripts = [c[2] for c in letters]
    if any(a != b for a, b in zip(scripts, scripts[1:])):
        return 0  # letters of two scripts
    count = 0
    for k in range(start, end):
        kind, _, _, n, _, high = chars[k]
        if high:
            beside = [chars[x] for x in (k - 1, k + 1) if start <= x < end]
            count += 1 if any(c[4] for c in beside) else 0
        else:
            count += n
    if scripts and scripts[-1] != "latin":
        return count
    groups = 1 + sum(1 for a, b in zip(token, token[1:]) if (a[0] == "digit") != (b[0] == "digit"))
    if groups > MAX_TOKEN_GROUPS:
        return 0
    shapes, run = [], []
    for c in token + [("digit",)]:
        if c[0] == "letter":
            run.append(c[1])
        elif run:
            shapes.append(word_shape(run))
            run = []
    if "odd" in shapes:
        return 0
    return count - count // CAMEL_DISCOUNT if "camel" in shapes else count


def read_label(text, field_size, counted_from=0):
    """(fault, at, evidence) of a text read as a label."""
    for i, b in enumerate(text):
        if is_control(b):
            return "control", i, 0
    chars, utf8_stop = read_utf8(text, len(text) == field_size, counted_from)
    if chars is None:
        chars, single_stop = read_single_byte(text, counted_from)
        if chars is None:
            return "text", max(utf8_stop, single_stop), 0
    return "none", 0, evidence_of(chars)


# ---- tails -------------------------------------------------------------------

def combine(text, keystream):
    return bytes(c if c == k else c ^ k for c, k in zip(text, keystream))


def fields(tail):
    """The two texts of a tail laid out as a record, or None."""
    short, long = tail[:8].split(b"\0")[0], tail[8:].split(b"\0")[0]
    if not short or any(tail[len(short):8]) or any(tail[8 + len(long):]):
        return None
    return short, long


def is_text_run(run):
    if any((b < 0x20 and b not in (9, 10, 13)) or b == 0x7F for b in run):
        return False
    i = 0
    while i < len(run) and i < 3 and 0x80 <= run[i] <= 0xBF:
        i += 1
    utf8 = True
    while i < len(run):
        found = character_at(run, i)
        if found is None:
            utf8 = cut_short(run[i:])
            break
        i += found[1]
    high = [b for b in run if b >= 0x80]
    line_end = any(b in (10, 13) for b in run)
    return utf8 or (line_end and all(b >= 0xA0 for b in high) and len(high) <= MAX_SINGLE_BYTE_LETTERS_IN_TEXT_END)


def is_fill(text):
    if len(text) < MIN_FILL_BYTES:
        return False
    return any(all(text[i] == text[i - p] for i in range(p, len(text)))
               for p in range(1, MAX_FILL_PERIOD + 1) if 2 * p <= len(text))


def spaced(text, starts_inside):
    text = bytes(0x20 if b in (9, 10, 13) else b for b in text)
    if starts_inside:
        n = 0
        while n < len(text) and n < 3 and 0x80 <= text[n] <= 0xBF:
            n += 1
        text = b" " * n + text[n:]
    return text


def read_record(short, long, counted_from):
    fault_s, _, evidence_s = read_label(short, 8, counted_from)
    fault_l, _, evidence_l = read_label(long, 16)
    if fault_s != "none" or fault_l != "none":
        return None
    return evidence_s + evidence_l


def raw_words(short, long):
    """Bytes of ASCII letters and of two-byte UTF-8 characters (a lead byte
    C2-DF before a continuation byte) in runs of MIN_RAW_WORD_RUN or more in
    the tail's bytes as they stand, at least MIN_RAW_WORD_LETTERS of them, or
    a run of MIN_SEAM_WORD_LETTERS across the seam."""
    laid = short.ljust(8, b"\0") + long.ljust(16, b"\0")
    letter = [chr(b).isascii() and chr(b).isalpha() for b in laid]
    for i in range(23):
        if 0xC2 <= laid[i] <= 0xDF and 0x80 <= laid[i + 1] <= 0xBF:
            letter[i] = letter[i + 1] = True
    letters, run = 0, 0
    for is_letter in letter + [False]:
        if is_letter:
            run += 1
        else:
            letters += run if run >= MIN_RAW_WORD_RUN else 0
            run = 0
    # A word across the seam: letters on both sides of bytes 7 and 8.
    if letter[7] and letter[8]:
        start, end = 7, 8
        while start > 0 and letter[start - 1]:
            start -= 1
        while end < 23 and letter[end + 1]:
            end += 1
        if end - start + 1 >= MIN_SEAM_WORD_LETTERS:
            return True
    return letters >= MIN_RAW_WORD_LETTERS


def own_bytes(short, long):
    """Whether a tail's texts are the file's own bytes under every key."""
    if raw_words(short, long):
        return True
    if not any(b < 0x20 and b not in (9, 10, 13) for b in short + long):
        run = short + long
        if len(short) == 8 and len(long) >= MIN_SEAM_TEXT_BYTES and \
                (is_text_run(run) or is_text_run(run[:8 + MIN_SEAM_TEXT_BYTES])):
            return True
        evidence = read_record(spaced(short, True), spaced(long, len(short) == 8), 0)
        least = MIN_RAW_TEXT_EVIDENCE_SHORT_ALONE if not long else MIN_RAW_TEXT_EVIDENCE
        if evidence is not None and evidence >= least:
            return True
    return is_fill(short) or is_fill(long)


def counted_from(short, long):
    shared = 0
    while shared < min(len(short), len(long)) and short[shared] == long[shared]:
        shared += 1
    if shared < MIN_SHARED_BYTES:
        return 0
    in_token = lambda b: b >= 0x80 or chr(b).isascii() and chr(b).isalnum()
    start = shared
    if in_token(short[shared - 1]):
        while start < len(short) and in_token(short[start]):
            start += 1
    return start


def record_evidence(short, long):
    evidence = read_record(short, long, counted_from(short, long))
    return 0 if evidence is None else evidence


def judge(tail, length, keystream):
    """(verdict, evidence of the deciphered texts)."""
    # The texts as a record's are read: each field's bytes before its first zero.
    short, long = tail[:8].split(b"\0")[0], tail[8:].split(b"\0")[0]
    plain_short, plain_long = combine(short, keystream), combine(long, keystream)
    evidence = record_evidence(plain_short, plain_long)
    if length < 24:
        return "too_short", evidence
    if fields(tail) is None:
        return "not_shaped", evidence
    if own_bytes(short, long):
        return "text_end", evidence
    if read_record(plain_short, plain_long, 0) is None:
        return "not_text", evidence
    enough = evidence >= MIN_EVIDENCE or (not long and evidence >= MIN_EVIDENCE_SHORT_ALONE)
    return ("record" if enough else "weak"), evidence


# ---- vectors -----------------------------------------------------------------

WORDS = ["Rev", "Approved", "draft", "FINAL", "GmbH", "iPhone", "McKay", "xQzW", "build", "Müller", "Größe",
         "été", "São", "Œuvre", "Москва", "Ελλάδα", "東京", "日本語", "한국어", "עברית", "ไทย", "Ქართ", "Rev2",
         "a1b2", "2026rc", "MyProj", "ÆRØ", "Ærø", "Küche", "naïve", "l’été", "Jean-Luc"]


def label_like(rng, size):
    """Label-like bytes: words in several encodings and cases, numbers,
    punctuation, signs, stray and control bytes."""
    out = bytearray()
    for _ in range(rng.randrange(7)):
        kind = rng.randrange(12)
        if kind < 4:
            word = rng.choice(WORDS)
            if rng.randrange(4) == 0:
                word = "".join(c.upper() if rng.randrange(2) else c.lower() for c in word)
            encoding = "cp1252" if rng.randrange(3) == 0 else "utf-8"
            out += word.encode(encoding, errors="replace")
        elif kind < 6:
            out += str(rng.randrange(10 ** rng.randrange(1, 5))).encode()
        elif kind < 8:
            out += rng.choice([b" ", b"-", b"'", b".", b"/", b":", b"#", b"(", b"!", b","])
        elif kind == 8:
            out.append(rng.randrange(0x80, 0x100))
        elif kind == 9:
            out += chr(rng.choice([0xE9, 0x3A9, 0x439, 0x5D0, 0x905, 0xE01, 0x10D0, 0x3042, 0x4E2D, 0xAC00,
                                   0x1F600, 0x20000, 0x40000, 0x85])).encode("utf-8", errors="surrogatepass")
        elif kind == 10:
            out.append(rng.choice([0x01, 0x09, 0x0A, 0x0D, 0x1F, 0x7F]))
        else:
            out.append(rng.randrange(1, 256))
    out = bytes(b for b in out if b != 0)[:size]
    if out and rng.randrange(4) == 0:
        out = out[:rng.randrange(len(out) + 1)]
    return out


def clean_label(rng, size):
    """Words and numbers as people write labels, in one encoding."""
    encoding = "cp1252" if rng.randrange(4) == 0 else "utf-8"
    parts = [rng.choice(WORDS) if rng.randrange(3) else str(rng.randrange(10000)) for _ in range(rng.randint(1, 3))]
    return " ".join(parts).encode(encoding, errors="replace")[:size]


def laid_out(short, long):
    return short.ljust(8, b"\0")[:8] + long.ljust(16, b"\0")[:16]


def make_tail(rng, keystream):
    kind = rng.randrange(9)
    if kind == 0:  # any bytes
        return bytes(rng.randrange(256) for _ in range(24))
    if kind == 1:  # nonzero bytes laid out as a record
        return laid_out(bytes(rng.randrange(1, 256) for _ in range(rng.randint(1, 8))),
                        bytes(rng.randrange(1, 256) for _ in range(rng.randint(0, 16))))
    if kind == 2:  # text across the seam, then zeros or not
        text = (label_like(rng, 24) + b" and the end of a line.\n " + "Grüße".encode()) * 2
        start = rng.randrange(len(text) - 24)
        run = text[start:start + rng.randint(8, 24)].replace(b"\0", b" ")
        return run.ljust(24, b"\0")
    if kind == 3:  # raw label-like texts, zero-padded
        short = label_like(rng, 8) or b"A"
        long = label_like(rng, 16)
        if rng.randrange(4) == 0:
            short = bytes([rng.randrange(0x80, 0xC0)]) + short[1:]
        return laid_out(short, long)
    if kind == 4:  # fills of a short period
        pattern = bytes(rng.randrange(1, 256) for _ in range(rng.randint(1, 5)))
        run = (pattern * 24)[:rng.randint(1, 24)]
        if rng.randrange(3) == 0:
            run = bytes(rng.randrange(1, 256) for _ in range(rng.randint(1, 8))) + run
        return (run[:8] + b"\0" * (8 - len(run[:8])) + run[8:24]).ljust(24, b"\0")
    if kind == 5:  # the same bytes starting both fields
        shared = label_like(rng, 8) or b"Report"
        short = (shared + label_like(rng, 8))[:8]
        long = (shared[:rng.randint(0, 8)] + label_like(rng, 16))[:16]
        return combine_record(short, long, keystream)
    # labels, enciphered, some with a byte changed
    if rng.randrange(2) == 0:
        record = combine_record(clean_label(rng, 8), clean_label(rng, 16) if rng.randrange(4) else b"", keystream)
    else:
        record = combine_record(label_like(rng, 8) or b"x", label_like(rng, 16), keystream)
    if rng.randrange(5) == 0:
        record = bytearray(record)
        record[rng.randrange(24)] = rng.randrange(256)
        record = bytes(record)
    return record


def combine_record(short, long, keystream):
    short, long = short.split(b"\0")[0][:8], long.split(b"\0")[0][:16]
    return laid_out(combine(short, keystream), combine(long, keystream))


KEYS = [b"Qu1llM4rk#26", b"site key 2026", b"x", b"k3y", b"\xff\xfeLatin\xe9", b"New-Key-7"]


def vectors(out):
    rng = random.Random(20270105)
    keys = KEYS + [bytes(rng.randrange(1, 256) for _ in range(rng.randint(1, 20))) for _ in range(20)]
    streams = {key: lfsr_model.keystream(key, 16) for key in keys}
    out.write("# Verdicts of the presence rule, from presence_model.py; see it for the format.\n")
    for _ in range(3000):
        key = rng.choice(keys)
        tail = make_tail(rng, streams[key])
        length = rng.randrange(24) if rng.randrange(40) == 0 else 4096
        verdict, evidence = judge(tail, length, streams[key])
        out.write(f"tail key={key.hex()} {tail.hex()} {length} {verdict} {evidence}\n")
    for _ in range(2000):
        field = rng.choice([8, 16])
        text = label_like(rng, field * (2 if rng.randrange(8) == 0 else 1))
        fault, at, evidence = read_label(text, field)
        out.write(f"label {field} {text.hex() or '-'} {fault} {at} {evidence}\n")


def check(path):
    """Recomputes every line of `path`; prints those that differ."""
    wrong = lines = 0
    with open(path) as file:
        for line in file:
            parts = line.split()
            if not parts or parts[0].startswith("#"):
                continue
            lines += 1
            if parts[0] == "tail":
                source, value = parts[1].split("=")
                raw = bytes.fromhex(value)
                keystream = list(raw) if source == "keystream" else lfsr_model.keystream(raw, 16)
                got = judge(bytes.fromhex(parts[2]), int(parts[3]), keystream)
                expected = (parts[4], int(parts[5]))
            else:
                text = b"" if parts[2] == "-" else bytes.fromhex(parts[2])
                got = read_label(text, int(parts[1]))
                expected = (parts[3], int(parts[4]), int(parts[5]))
            if tuple(got) != expected:
                wrong += 1
                if wrong <= 20:
                    print(f"differs: {line.strip()}: the model says {' '.join(map(str, got))}")
    print(f"{lines - wrong} passed, {wrong} failed")
    return 1 if wrong or not lines else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2]))
    vectors(sys.stdout)

#!/usr/bin/env python3
"""Reference model of the three-register stream cipher, written apart from
the C++ code, that produces the known-answer vectors in lfsr_kat.txt.

Run it to regenerate the file:  python3 tests/vectors/lfsr_model.py > tests/vectors/lfsr_kat.txt
"""

# Each register: its width and the exponents of its primitive polynomial
# (the x^width term left out).
REGISTERS = {
    "A": (32, [19, 18, 15, 3, 1, 0]),
    "B": (31, [30, 27, 26, 20, 3, 0]),
    "C": (29, [25, 22, 21, 18, 9, 0]),
}
RESET = {"A": 0x6A09E667, "B": 0xBB67AE85, "C": 0x3C6EF372}
WORD = 0xFFFFFFFF


def masks(name):
    width, exps = REGISTERS[name]
    feedback = sum(1 << e for e in exps)
    clear = (1 << (width - 1)) - 1
    return feedback, clear, ~clear & WORD


def step(reg, name):
    feedback, clear, setm = masks(name)
    out = reg & 1
    reg = (((reg ^ feedback) >> 1) | setm) if out else ((reg >> 1) & clear)
    return reg & WORD, out


def load(key):
    """Registers after keying with `key` (bytes, already non-empty)."""
    work = bytearray(key)
    i = 0
    while len(work) < 12:
        work.append(work[i])
        i += 1
    regs = {}
    for g, name in enumerate("ABC"):
        r = 0
        for j in range(4):
            c = work[4 * g + j]
            v = c | 0xFFFFFF00 if c & 0x80 else c  # sign-extended character
            r = ((r << 8) | v) & WORD
        regs[name] = r or RESET[name]
    return regs


def keystream(key, n):
    regs = load(key)
    ks = []
    for _ in range(n):
        out_b, out_c = regs["B"] & 1, regs["C"] & 1
        k = 0
        for _ in range(8):
            regs["A"], sel = step(regs["A"], "A")
            if sel:
                regs["B"], out_b = step(regs["B"], "B")
            else:
                regs["C"], out_c = step(regs["C"], "C")
            k = ((k << 1) & 0xFF) | (out_b ^ out_c)
        ks.append(k)
    return ks


def transform(key, text):
    return bytes(c if c ^ k == 0 else c ^ k for c, k in zip(text, keystream(key, len(text))))


CASES = [
    ("the built-in default key, as configured by default", b"Qu1llM4rk#26", b"Report"),
    ("default key, 16-byte long text", b"Qu1llM4rk#26", b"Quarterly totals"),
    ("default key, every high byte loads into a text", b"Qu1llM4rk#26", bytes(range(0x80, 0x90))),
    ("one-character key, repeated to 12", b"k", b"abcdefgh"),
    ("five-character key, repeated to 12", b"s3cr3", b"abcdefgh"),
    ("key longer than 12: only the first 12 count", b"ABCDEFGHIJKLmnop", b"hello world"),
    ("key characters of 0x80 and above, sign-extended on loading", b"\x81B\x92D\xa5FG\xf8\xffJK\x80", b"abcdefghijklmnop"),
    ("text bytes 1..24", b"Qu1llM4rk#26", bytes(range(1, 25))),
]


def main():
    print("# Known answers of the three-register stream cipher, from lfsr_model.py.")
    print("# Each case: a comment, then `key plaintext ciphertext`, all in hex.")
    for comment, key, text in CASES:
        print(f"\n# {comment}")
        print(key.hex(), text.hex(), transform(key, text).hex())


if __name__ == "__main__":
    main()

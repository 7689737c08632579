#!/usr/bin/env python3
"""The Linux half of the check that records are the same on both platforms.

    interop.py prepare <libquillmark.so> <dir>   before the Windows host runs
    interop.py verify  <libquillmark.so> <dir>   after it
    interop.py start-key                         the key the host starts with, in UTF-8

`prepare` writes base.bin and stamps copies of it with the Linux library
(linux_default.bin, and linux_NAME.bin under each key of CASES); the
Windows host reads those through Quillmark.dll and stamps its own copies
(dll_NAME.bin) with the same texts and keys. `verify` checks that those are
byte for byte the Linux ones and read back here.

A key is text: here its UTF-8 bytes, on Windows the same characters as
UTF-16 text in the environment, so the records must be the same.
"""
import ctypes
import os
import shutil
import sys

# The same texts and key as in host_test.c; the long text carries bytes of
# 0x80 and above, which must pass unchanged.
SHORT_TEXT = b"interop"
LONG_TEXT = b"b\xe9yond 0x80 \xff!"
RECORD_SIZE = 24
START_KEY = "Gr\u00fc\u00dfe, \u043c\u0438\u0440"

# Content with a zero byte 24 from the end, so a stamp appends to it.
BASE = bytes((i * 7 + 1) % 256 or 1 for i in range(100 - RECORD_SIZE)) + b"\0" + b"z" * (RECORD_SIZE - 1)

# The key of each case, as host_test.c has them; "start" is the one the
# Windows host's environment holds when its process starts.
CASES = {
    "default": None,
    "keyed": "interop key!",
    "latin": "Schl\u00fcssel",
    "cyrillic": "\u043a\u043b\u044e\u0447",
    "astral": "key \U0001f511",
    "start": START_KEY,
}


def load(library):
    lib = ctypes.CDLL(library)
    lib.SetInfo.argtypes = [ctypes.c_char_p] * 3
    lib.SetInfo.restype = ctypes.c_int
    lib.GetInfo.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
    lib.GetInfo.restype = ctypes.c_int
    return lib


def with_key(library, name, directory):
    """The library loaded with QUILLMARK_KEY set to the UTF-8 bytes of the
    key of case `name` (None: unset): it reads the variable once, when it
    is loaded, so each key gets an instance of its own, loaded from a copy
    of the file of its own (a second dlopen of one name would give the
    instance already loaded)."""
    key = CASES[name]
    if key is None:
        os.environ.pop("QUILLMARK_KEY", None)
        return load(library)
    copy = os.path.join(directory, f"libquillmark-{name}.so")
    if not os.path.exists(copy):
        shutil.copyfile(library, copy)
    os.environb[b"QUILLMARK_KEY"] = key.encode("utf-8")
    try:
        return load(copy)
    finally:
        del os.environb[b"QUILLMARK_KEY"]


def prepare(library, directory):
    with open(os.path.join(directory, "base.bin"), "wb") as f:
        f.write(BASE)
    for name in CASES:
        path = os.path.join(directory, f"linux_{name}.bin")
        with open(path, "wb") as f:
            f.write(BASE)
        lib = with_key(library, name, directory)
        if lib.SetInfo(path.encode(), SHORT_TEXT, LONG_TEXT) != 1:
            sys.exit(f"SetInfo failed on {path}")
    return 0


def verify(library, directory):
    failures = 0
    for name in CASES:
        ours = open(os.path.join(directory, f"linux_{name}.bin"), "rb").read()
        path = os.path.join(directory, f"dll_{name}.bin")
        if not os.path.exists(path):
            print(f"FAIL {name}: the Windows host wrote no {path}")
            failures += 1
            continue
        theirs = open(path, "rb").read()
        if theirs != ours or len(theirs) != len(BASE) + RECORD_SIZE:
            print(f"FAIL {name}: DLL record {theirs[-RECORD_SIZE:].hex()} "
                  f"differs from Linux record {ours[-RECORD_SIZE:].hex()}")
            failures += 1
        lib = with_key(library, name, directory)
        short_out = ctypes.create_string_buffer(9)
        long_out = ctypes.create_string_buffer(17)
        if (lib.GetInfo(path.encode(), short_out, long_out) != 1
                or short_out.value != SHORT_TEXT or long_out.value != LONG_TEXT):
            print(f"FAIL {name}: Linux reads {short_out.value!r} {long_out.value!r} from the DLL's file")
            failures += 1
    print(f"interop: {len(CASES)} record pairs, {failures} failed")
    return 1 if failures else 0


def main():
    if sys.argv[1:] == ["start-key"]:
        sys.stdout.buffer.write(START_KEY.encode("utf-8"))
        return 0
    if len(sys.argv) != 4 or sys.argv[1] not in ("prepare", "verify"):
        sys.exit(__doc__)
    return (prepare if sys.argv[1] == "prepare" else verify)(sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    sys.exit(main())

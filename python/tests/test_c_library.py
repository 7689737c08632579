"""The module and libquillmark.so share one core: the same record bytes,
and each reads what the other wrote."""
import ctypes
import json
import os
import subprocess
import sys

import pytest

import quillmark
from conftest import PLAIN

TEXTS = [
    (b"A", b""),
    (b"Rev-B", b"Approved 2026-12"),
    (b"12345678", b"0123456789abcdef"),
    ("Größe".encode(), "Grüße, Köln".encode()),
    (b"Gr\xf6\xdfe", b"Qualit\xe4t"),
    (b"\x01\x7f\x80\xff", bytes(range(0xF0, 0x100))),  # binary texts: same bytes too
]


def c_get(lib, path):
    short_buf, long_buf = ctypes.create_string_buffer(9), ctypes.create_string_buffer(17)
    assert lib.GetInfo(os.fsencode(path), short_buf, long_buf) == 1
    return short_buf.value, long_buf.value


@pytest.mark.filterwarnings("ignore::quillmark.LabelWarning")
@pytest.mark.parametrize("short, long", TEXTS, ids=range(len(TEXTS)))
def test_the_same_record_bytes(c_library, make_file, short, long):
    by_c, by_module = make_file(name="c"), make_file(name="module")
    assert c_library.SetInfo(os.fsencode(by_c), short, long) == 1
    quillmark.set_info(by_module, short, long)
    assert by_c.read_bytes() == by_module.read_bytes()
    # Each reads the other's record.
    assert c_get(c_library, by_module) == (short, long)
    assert quillmark.get_info(by_c, force=True)[:2] == (short, long)


def test_stamping_again_replaces_alike(c_library, make_file):
    by_c, by_module = make_file(name="c"), make_file(name="module")
    for short, long in [(b"Rev-A", b"first"), (b"Rev-B", b"second")]:
        assert c_library.SetInfo(os.fsencode(by_c), short, long) == 1
        quillmark.set_info(by_module, short, long)
    assert by_c.read_bytes() == by_module.read_bytes()
    assert by_c.stat().st_size == len(PLAIN) + 24


def test_a_record_of_the_c_library_is_stripped(c_library, make_file):
    path = make_file()
    assert c_library.SetInfo(os.fsencode(path), b"Rev-B", b"Approved") == 1
    assert quillmark.strip_info(path) is True
    assert path.read_bytes() == PLAIN


# Stamps argv[2] with the C library and argv[3] with the module, both under
# the QUILLMARK_KEY of the environment, and argv[4] with the key file argv[5].
_UNDER_KEY = r"""
import ctypes, sys
import quillmark
lib = ctypes.CDLL(sys.argv[1])
lib.SetInfo.argtypes = [ctypes.c_char_p] * 3
assert lib.SetInfo(sys.argv[2].encode(), b"keyed", b"by environment") == 1
quillmark.set_info(sys.argv[3], b"keyed", b"by environment")
quillmark.set_info(sys.argv[4], b"keyed", b"by environment", key=quillmark.key_from_file(sys.argv[5]))
"""


def test_the_same_bytes_under_quillmark_key(c_library, make_file, tmp_path):
    files = [make_file(name=name) for name in ("c", "module", "key-file")]
    key_file = tmp_path / "key"
    key_file.write_bytes(b"Other-Key-77\r\n")
    env = dict(os.environ, QUILLMARK_KEY="Other-Key-77")
    subprocess.run(
        [sys.executable, "-c", _UNDER_KEY, c_library._name, *map(str, files), str(key_file)],
        env=env, check=True, timeout=60,
    )
    contents = {path.read_bytes() for path in files}
    assert len(contents) == 1
    # And the key did count: the built-in key gives other bytes.
    default = make_file(name="default")
    quillmark.set_info(default, b"keyed", b"by environment")
    assert contents.pop() != default.read_bytes()

"""The library as a scripting host loads it: Python's ctypes, no wrapper."""
import ctypes
import os
import shutil
import sys
import tempfile
import unittest

LIBRARY = sys.argv.pop(1) if len(sys.argv) > 1 else "libquillmark.so.1"


def load(path=LIBRARY):
    lib = ctypes.CDLL(path)
    lib.SetInfo.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
    lib.SetInfo.restype = ctypes.c_int
    lib.GetInfo.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
    lib.GetInfo.restype = ctypes.c_int
    return lib


def load_copy(test, key):
    """A separate instance of the library, loaded from a copy of its file
    with QUILLMARK_KEY set to `key` while it loads."""
    directory = tempfile.mkdtemp()
    copy = os.path.join(directory, "libquillmark-copy.so")
    shutil.copyfile(LIBRARY, copy)
    test.addCleanup(shutil.rmtree, directory)
    saved = os.environ.get("QUILLMARK_KEY")
    os.environ["QUILLMARK_KEY"] = key
    try:
        return load(copy)
    finally:
        if saved is None:
            del os.environ["QUILLMARK_KEY"]
        else:
            os.environ["QUILLMARK_KEY"] = saved


def get(lib, path):
    short_buf = ctypes.create_string_buffer(9)
    long_buf = ctypes.create_string_buffer(17)
    rc = lib.GetInfo(path, short_buf, long_buf)
    return rc, short_buf.value, long_buf.value


def keeps_attributes(path):
    """Whether the file system of `path` keeps user extended attributes."""
    probe = os.path.join(os.path.dirname(os.fsdecode(path)), ".attribute-probe")
    open(probe, "wb").close()
    try:
        os.setxattr(probe, "user.probe", b"1")
        return True
    except OSError:
        return False
    finally:
        os.unlink(probe)


class CtypesHost(unittest.TestCase):
    def setUp(self):
        self.lib = load()
        os.environ.pop("QUILLMARK_KEY", None)
        handle, name = tempfile.mkstemp()
        os.write(handle, b"\x00" * 24 + b"payload")  # tail ends in no record
        os.close(handle)
        self.path = name.encode()
        self.addCleanup(os.unlink, name)

    def test_round_trip_of_texts(self):
        cases = [
            (b"Rev-A", b"first"),
            (b"12345678", b"0123456789abcdef"),
            (b"Gr\xf6\xdfe", "Grüße aus Köln".encode()[:16]),
        ]
        for short, long in cases:
            with self.subTest(short=short, long=long):
                self.assertEqual(self.lib.SetInfo(self.path, short, long), 1)
                self.assertEqual(get(self.lib, self.path), (1, short, long))
        # Every round replaced the first record in place: each label has the
        # letters or digits that a stamp needs to replace a record (9 in
        # both texts together; "Rev-A" and "first" hold exactly that).
        self.assertEqual(os.path.getsize(self.path), 31 + 24)

        # Texts that are not text come back too. The presence rule cannot
        # tell such a record from a file's own bytes, so the stamp leaves a
        # memory of it beside the file, which finds it again; on a file
        # system that keeps none, the next stamp adds a record after it.
        binary = (b"\x01\x7f\x80\xff", bytes(range(0xF0, 0x100)))
        self.assertEqual(self.lib.SetInfo(self.path, *binary), 1)
        self.assertEqual(get(self.lib, self.path), (1, *binary))
        self.assertEqual(self.lib.SetInfo(self.path, b"A", b""), 1)
        kept = keeps_attributes(self.path)
        self.assertEqual(os.path.getsize(self.path), 31 + 24 + (0 if kept else 24))
        self.assertEqual("user.quillmark" in os.listxattr(self.path), kept)

    def test_longer_texts_are_cut(self):
        self.assertEqual(self.lib.SetInfo(self.path, b"123456789", b"x" * 40), 1)
        self.assertEqual(get(self.lib, self.path), (1, b"12345678", b"x" * 16))

    def test_bad_arguments_give_zero_and_change_nothing(self):
        before = open(self.path, "rb").read()
        self.assertEqual(self.lib.SetInfo(None, b"a", b"b"), 0)
        self.assertEqual(self.lib.SetInfo(self.path, None, b"b"), 0)
        self.assertEqual(self.lib.SetInfo(b"/nonexistent/q", b"a", b"b"), 0)
        self.assertEqual(self.lib.GetInfo(self.path, None, None), 0)
        self.assertEqual(self.lib.SetInfo(os.path.dirname(self.path), b"a", b"b"), 0)
        self.assertEqual(open(self.path, "rb").read(), before)

    def test_key_is_read_when_the_library_is_loaded(self):
        # A second instance, from a copy of the file, loaded with the
        # variable set: the library reads it once, at load.
        keyed = load_copy(self, "another key")
        self.assertEqual(keyed.SetInfo(self.path, b"keyed", b"text"), 1)
        self.assertEqual(get(keyed, self.path), (1, b"keyed", b"text"))
        # The first instance was loaded without it and does not see it now.
        os.environ["QUILLMARK_KEY"] = "another key"
        self.addCleanup(os.environ.pop, "QUILLMARK_KEY", None)
        self.assertNotEqual(get(self.lib, self.path)[1:], (b"keyed", b"text"))

if __name__ == "__main__":
    unittest.main()

"""Paths of every kind the os module takes: str, bytes, os.PathLike."""
import os
import pathlib

import pytest

import quillmark
from conftest import PLAIN


class BytesPathLike:
    """An os.PathLike whose path is bytes."""

    def __init__(self, path):
        self.path = os.fsencode(path)

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize(
    "kind",
    [str, os.fsencode, pathlib.Path, pathlib.PurePosixPath, BytesPathLike],
    ids=["str", "bytes", "Path", "PurePosixPath", "bytes-PathLike"],
)
def test_each_kind_of_path(make_file, kind):
    path = make_file()
    given = kind(str(path))
    assert quillmark.set_info(given, "Rev-B", "Approved") == "added"
    assert quillmark.get_info(given) == (b"Rev-B", b"Approved", True, "strong")
    assert quillmark.strip_info(given) is True
    assert path.read_bytes() == PLAIN
    # A failure names the path as it was given.
    os.unlink(path)
    with pytest.raises(FileNotFoundError) as caught:
        quillmark.get_info(given)
    assert caught.value.filename is given


def test_a_name_that_is_not_utf_8(tmp_path):
    # Bytes as the system has them, and the str os.fsdecode makes of them.
    raw = os.fsencode(tmp_path) + b"/caf\xe9-\xff.dat"
    with open(raw, "wb") as f:
        f.write(PLAIN)
    assert quillmark.set_info(raw, "Rev-B", "Approved") == "added"
    assert quillmark.get_info(os.fsdecode(raw)) == (b"Rev-B", b"Approved", True, "strong")
    with open(raw, "rb") as f:
        assert f.read()[: len(PLAIN)] == PLAIN


def test_relative_paths(make_file, monkeypatch):
    path = make_file()
    monkeypatch.chdir(path.parent)
    quillmark.set_info(path.name, "Rev-B", "Approved")
    assert quillmark.get_info(pathlib.Path(".") / path.name) == (b"Rev-B", b"Approved", True, "strong")


@pytest.mark.parametrize("call", ["set_info", "get_info", "strip_info", "key_from_file"])
@pytest.mark.parametrize(
    "kind", [str, os.fsencode, pathlib.Path, BytesPathLike], ids=["str", "bytes", "Path", "bytes-PathLike"]
)
def test_a_zero_byte_in_a_path_is_refused(make_file, call, kind):
    # The system would see only the part before the zero: the existing file.
    path = make_file()
    quillmark.set_info(path, "Rev-B", "Approved")
    before = path.read_bytes()
    args = ("Rev-C", "Released") if call == "set_info" else ()
    with pytest.raises(ValueError, match="path holds a zero byte"):
        getattr(quillmark, call)(kind(str(path) + "\0tail"), *args)
    assert path.read_bytes() == before


@pytest.mark.parametrize("call", ["set_info", "get_info", "strip_info", "key_from_file"])
@pytest.mark.parametrize("path", [None, 3, 2.5, ["a"], bytearray(b"file")], ids=repr)
def test_a_path_of_the_wrong_type(call, path):
    args = ("T", "M") if call == "set_info" else ()
    with pytest.raises(TypeError, match="path must be str, bytes or os.PathLike, not"):
        getattr(quillmark, call)(path, *args)


@pytest.mark.parametrize("call", ["set_info", "get_info", "strip_info", "key_from_file"])
@pytest.mark.parametrize("name", ["lone-\ud800", "\udfff-end", "pair-\ud83d"], ids=repr)
def test_a_str_path_the_file_system_cannot_carry_names_it(tmp_path, call, name):
    # A lone surrogate has no bytes in UTF-8 (those of surrogateescape,
    # U+DC80-U+DCFF, do, and are a name that is not UTF-8).
    path = str(tmp_path / name)
    args = ("T", "M") if call == "set_info" else ()
    with pytest.raises(ValueError, match="path cannot be given to the system") as caught:
        getattr(quillmark, call)(path, *args)
    assert not isinstance(caught.value, UnicodeError)
    assert repr(path) in str(caught.value)

"""Keys: the library's (built in, or QUILLMARK_KEY) and key files."""
import copy
import errno
import os
import pickle
import re
import warnings

import pytest

import quillmark
from conftest import PLAIN, run_call

OTHER_KEY = "Other-Key-77"


@pytest.fixture
def key_file(tmp_path):
    def make(content, name="key"):
        path = tmp_path / name
        path.write_bytes(content)
        return path

    return make


@pytest.fixture
def other_key(key_file):
    return quillmark.key_from_file(key_file(OTHER_KEY.encode() + b"\r\n"))


def test_a_record_reads_back_only_with_its_key(make_file, other_key):
    path = make_file()
    assert quillmark.set_info(path, "keyed", "by file", key=other_key) == "added"
    assert quillmark.get_info(path, key=other_key) == (b"keyed", b"by file", True, "strong")
    assert quillmark.get_info(path) == (b"", b"", False, "none")
    assert quillmark.strip_info(path) is False
    assert quillmark.set_info(path, "plain", "default key") == "added"  # not over the other key's record
    assert path.stat().st_size == len(PLAIN) + 48
    quillmark.strip_info(path)
    assert quillmark.strip_info(path, key=other_key) is True
    assert path.read_bytes() == PLAIN


def test_quillmark_key_is_the_library_key(make_file, key_file):
    # In a child: the environment is read as the library loads.
    path = make_file()
    assert run_call("set_info", path, "from-env", "QUILLMARK_KEY", env={"QUILLMARK_KEY": OTHER_KEY}) == {"result": "added"}
    assert quillmark.get_info(path) == (b"", b"", False, "none")
    keyed = quillmark.key_from_file(key_file(OTHER_KEY.encode()))
    assert quillmark.get_info(path, key=keyed) == (b"from-env", b"QUILLMARK_KEY", True, "strong")
    assert run_call("get_info", path, env={"QUILLMARK_KEY": OTHER_KEY}) == {"result": ["from-env", "QUILLMARK_KEY", True, "strong"]}


def test_an_empty_quillmark_key_selects_the_built_in_one(make_file):
    path = make_file(b"")
    assert run_call("set_info", path, "Report", "Quarterly totals", env={"QUILLMARK_KEY": ""}) == {"result": "added"}
    assert path.read_bytes().hex() == "27a6f3859089" "0000" "24b6e29896985ee0e8066c568c73b262"


@pytest.mark.parametrize(
    "content",
    [b"Other-Key-77", b"Other-Key-77\n", b"Other-Key-77\r\n", b"Other-Key-77\r", b"Other-Key-77\nsecond line\n"],
    ids=["no-ending", "lf", "crlf", "last-cr", "two-lines"],
)
def test_the_first_line_is_the_key(make_file, key_file, other_key, content):
    a, b = make_file(name="a"), make_file(name="b")
    quillmark.set_info(a, "Rev-B", "Approved", key=other_key)
    quillmark.set_info(b, "Rev-B", "Approved", key=quillmark.key_from_file(key_file(content, "variant")))
    assert a.read_bytes() == b.read_bytes()


@pytest.mark.parametrize(
    "line, same_as, warned",
    [
        (b"acme-prod-key-01", b"acme-prod-key-02", r"\(4 past the 12th\)"),
        (b"ab\xe9defghijkl", b"xy\xe9defghijkl", r"\(2 hidden by a later byte of 0x80 or above\)"),
        (b"Other-Key-77", None, None),
        (b"k", None, None),  # repeated to 12 bytes: every byte counts
    ],
)
def test_bytes_of_a_key_that_do_not_count_are_warned_of(make_file, key_file, line, same_as, warned):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        key = quillmark.key_from_file(key_file(line, "key"))
    found = [w for w in caught if issubclass(w.category, quillmark.KeyWarning)]
    if warned is None:
        assert found == []
        return
    assert len(found) == 1 and re.search(warned, str(found[0].message))
    # And such keys are one key: their records are the same bytes.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", quillmark.KeyWarning)
        other = quillmark.key_from_file(key_file(same_as, "other"))
    a, b = make_file(name="a"), make_file(name="b")
    quillmark.set_info(a, "Rev-B", "Approved", key=key)
    quillmark.set_info(b, "Rev-B", "Approved", key=other)
    assert a.read_bytes() == b.read_bytes()


@pytest.mark.parametrize(
    "content, accepted",
    [(b"k" * 1024, True), (b"k" * 1024 + b"\r\n", True), (b"k" * 1025, False), (b"k" * 1025 + b"\r\n", False)],
    ids=["1024", "1024-crlf", "1025", "1025-crlf"],
)
def test_the_longest_key_line(key_file, content, accepted):
    path = key_file(content)
    if accepted:
        with pytest.warns(quillmark.KeyWarning, match=r"\(1012 past the 12th\)"):
            assert isinstance(quillmark.key_from_file(path), quillmark.Key)
    else:
        with pytest.raises(ValueError, match="its first line is longer than 1024 bytes"):
            quillmark.key_from_file(path)


@pytest.mark.parametrize(
    "content, reason",
    [
        (b"", "its first line is empty"),
        (b"\n", "its first line is empty"),
        (b"\r\nOther-Key-77\n", "its first line is empty"),
        (b"Other\0Key\n", "its first line holds a zero byte"),
    ],
)
def test_a_first_line_that_is_no_key(key_file, content, reason):
    path = key_file(content)
    with pytest.raises(ValueError, match=f"cannot use the key file .*: {reason}"):
        quillmark.key_from_file(path)


def test_a_key_file_that_cannot_be_read(tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        quillmark.key_from_file(tmp_path / "missing")
    assert (caught.value.errno, caught.value.strerror) == (errno.ENOENT, "no such file")
    with pytest.raises(IsADirectoryError):
        quillmark.key_from_file(tmp_path)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    # Refused, not waited on for a writer.
    with pytest.raises(quillmark.NotRegularFileError):
        quillmark.key_from_file(fifo)


def test_a_key_file_that_may_not_be_read(shared_dir, as_nobody):
    path = shared_dir / "key"
    path.write_bytes(b"Other-Key-77\n")
    path.chmod(0o000)
    if as_nobody is None:
        with pytest.raises(PermissionError):
            quillmark.key_from_file(path)
    else:
        assert as_nobody("key_from_file", path)["error"] == "PermissionError"
        path.chmod(0o444)  # and read-only is enough to read it
        assert as_nobody("key_from_file", path) == {"result": "<quillmark.Key>"}


def test_a_key_shows_nothing_of_the_key(other_key):
    for shown in (repr(other_key), str(other_key), format(other_key)):
        assert shown == "<quillmark.Key>"
    attributes = " ".join(repr(getattr(other_key, name, "")) for name in dir(other_key))
    assert OTHER_KEY not in attributes
    with pytest.raises(TypeError, match="cannot be pickled"):
        pickle.dumps(other_key)
    with pytest.raises(TypeError):
        copy.deepcopy(other_key)
    with pytest.raises(TypeError, match="key_from_file"):
        quillmark.Key()


def test_a_key_cannot_be_subclassed():
    with pytest.raises(TypeError):

        class Shown(quillmark.Key):  # noqa: F841 - the class statement is the test
            def __repr__(self):
                return "the key"

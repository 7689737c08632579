"""Stamping, reading and stripping records, re-read from disk each time."""
import os
import pickle
import warnings

import pytest

import quillmark
from conftest import PLAIN


@pytest.mark.parametrize(
    "short, long, stored",
    [
        ("A", "Approved", (b"A", b"Approved")),
        (b"12345678", b"0123456789abcdef", (b"12345678", b"0123456789abcdef")),
        ("Größe", "Grüße aus Köln"[:12], ("Größe".encode(), "Grüße aus Kö".encode())),
        (b"Gr\xf6\xdfe", b"Qualit\xe4t", (b"Gr\xf6\xdfe", b"Qualit\xe4t")),  # Windows-1252 bytes
        ("日本", "ラベル", ("日本".encode(), "ラベル".encode())),
    ],
    ids=["one-byte", "full-fields", "utf-8-str", "latin-1-bytes", "cjk"],
)
def test_round_trip(make_file, short, long, stored):
    path = make_file()
    assert quillmark.set_info(path, short, long) == "added"
    data = path.read_bytes()
    assert data[: len(PLAIN)] == PLAIN and len(data) == len(PLAIN) + 24
    info = quillmark.get_info(path)
    assert info == quillmark.Info(*stored, True) and info.evidence == "strong"


def test_a_second_stamp_replaces_the_record_in_place(make_file):
    path = make_file()
    quillmark.set_info(path, "Rev-A", "first")
    assert quillmark.set_info(path, "Rev-B", "second") == "replaced"
    assert path.stat().st_size == len(PLAIN) + 24
    assert path.read_bytes()[: len(PLAIN)] == PLAIN
    assert quillmark.get_info(path) == (b"Rev-B", b"second", True, "strong")


def test_the_built_in_key_gives_the_known_record(make_file):
    # Known answers of the cipher under the default key (tests/vectors).
    path = make_file(b"")
    quillmark.set_info(path, "Report", "Quarterly totals")
    assert path.read_bytes() == bytes.fromhex(
        "27a6f3859089" "0000" "24b6e29896985ee0e8066c568c73b262"
    )


@pytest.mark.parametrize("length", [0, 1, 23])
def test_a_file_shorter_than_a_record(make_file, length):
    content = b"\xff" * length
    path = make_file(content)
    assert quillmark.get_info(path) == (b"", b"", False, "none")
    assert quillmark.strip_info(path) is False
    assert quillmark.set_info(path, "S-0001", "Long text") == "added"
    assert path.read_bytes()[:length] == content
    assert quillmark.get_info(path) == (b"S-0001", b"Long text", True, "strong")


def test_an_unstamped_tail_gives_no_texts(make_file):
    # Laid out as a record, but it deciphers to noise: no record.
    path = make_file(b"data" + b"\xa7\x13\x8c\x02\x00\x00\x00\x00" + b"\x00" * 16)
    assert quillmark.get_info(path) == (b"", b"", False, "none")
    assert quillmark.set_info(path, "S-0001", "Long text") == "added"
    assert path.stat().st_size == 4 + 24 + 24


def test_append_always_adds(make_file):
    path = make_file()
    quillmark.set_info(path, "Rev-A", "first")
    assert quillmark.set_info(path, "Rev-B", "second", append=True) == "added"
    assert path.stat().st_size == len(PLAIN) + 48
    assert quillmark.get_info(path) == (b"Rev-B", b"second", True, "strong")
    assert quillmark.strip_info(path) is True
    assert quillmark.get_info(path) == (b"Rev-A", b"first", True, "strong")


def test_dry_runs_change_nothing(make_file):
    path = make_file()
    assert quillmark.set_info(path, "S-0001", "Long text", dry_run=True) == "added"
    assert path.read_bytes() == PLAIN
    assert quillmark.strip_info(path, dry_run=True) is False
    quillmark.set_info(path, "S-0001", "Long text")
    stamped = path.read_bytes()
    assert quillmark.set_info(path, "T-0002", "Other text", dry_run=True) == "replaced"
    assert quillmark.strip_info(path, dry_run=True) is True
    assert path.read_bytes() == stamped


def test_strip_cuts_exactly_the_record(make_file):
    path = make_file()
    quillmark.set_info(path, "S-0001", "Long text")
    assert quillmark.strip_info(path) is True
    assert path.read_bytes() == PLAIN
    assert quillmark.strip_info(path) is False
    assert path.read_bytes() == PLAIN


class TestStripByTexts:
    """strip_info(short=, long=) cuts the record of those texts, and only
    it, whatever the presence rule or the memory make of the tail."""

    @pytest.fixture
    def stamp(self, make_file, monkeypatch):
        def stamp(short, long, memory="on", **kwargs):
            monkeypatch.setenv("QUILLMARK_MEMORY", memory)
            path = make_file()
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", quillmark.LabelWarning)
                quillmark.set_info(path, short, long, **kwargs)
            monkeypatch.delenv("QUILLMARK_MEMORY")
            return path

        return stamp

    @pytest.mark.parametrize(
        "short, long, memory, named, guess",
        [
            ("S", "L", "off", dict(short="S", long="L"), None),  # a short label, unremembered
            ("S", "L", "off", dict(short=b"S", long=b"L"), None),
            (b"\x01\x7f\x80\xff", b"\xf0\xf1", "off", dict(short=b"\x01\x7f\x80\xff", long=b"\xf0\xf1"), None),
            ("A", "", "off", dict(short="A"), None),  # a text left out is empty
            ("", "only long", "off", dict(long="only long"), None),
            ("Größe", "", "off", dict(short="Größe".encode()), None),
            ("Rev-B", "Approved", "on", dict(short="Rev-B", long="Approved"), None),
            ("Rev-B", "Approved", "off", dict(short="Rev-B", long="Approved"), False),  # no guessing
            ("S", "L", "on", dict(short="S", long="L"), None),  # remembered: the memory goes too
            ("S", "L", "on", dict(short="S", long="L"), False),
        ],
        ids=["weak", "weak-bytes", "binary", "short-only", "long-only", "utf-8", "strong", "no-guess",
             "remembered", "remembered-no-guess"],
    )
    def test_it_cuts_the_record_of_the_texts(self, stamp, short, long, memory, named, guess):
        path = stamp(short, long, memory)
        stamped = path.read_bytes()
        assert quillmark.strip_info(path, dry_run=True, guess=guess, **named) is True
        assert path.read_bytes() == stamped
        assert quillmark.strip_info(path, guess=guess, **named) is True
        assert path.read_bytes() == PLAIN
        assert "user.quillmark" not in os.listxattr(path)

    @pytest.mark.parametrize(
        "stamped, named",
        [
            (None, dict(short="Rev-B", long="Approved")),  # no record at all
            (("Rev-B", "Approved"), dict(short="Rev-B", long="Approved!")),
            (("Rev-B", "Approved"), dict(short="Rev-B")),  # long left out: empty, not "any"
            (("Rev-B", "Approved"), dict(long="Approved")),
            (("S", "L"), dict(short="S", long="M")),  # remembered, but other texts
            (("S", "L"), dict(short="s", long="L")),
        ],
        ids=["plain", "other-long", "no-long", "no-short", "remembered-other", "case"],
    )
    def test_any_other_tail_is_left(self, stamp, make_file, stamped, named):
        path = stamp(*stamped) if stamped else make_file()
        before = path.read_bytes()
        memory = os.listxattr(path)
        info = quillmark.get_info(path)
        assert quillmark.strip_info(path, dry_run=True, **named) is False
        assert quillmark.strip_info(path, **named) is False
        assert path.read_bytes() == before
        assert os.listxattr(path) == memory
        assert quillmark.get_info(path) == info

    @pytest.mark.parametrize("length", [0, 1, 23])
    def test_a_file_shorter_than_a_record(self, make_file, length):
        path = make_file(b"\x01" * length)
        assert quillmark.strip_info(path, short="S", long="L") is False
        assert path.read_bytes() == b"\x01" * length

    def test_only_the_last_record_is_looked_at(self, stamp):
        # The record below another is no tail: cutting it would cut the one
        # above with it.
        path = stamp("S", "L", "off")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", quillmark.LabelWarning)
            quillmark.set_info(path, "T", "M", append=True)
        before = path.read_bytes()
        assert quillmark.strip_info(path, short="S", long="L") is False
        assert path.read_bytes() == before
        assert quillmark.strip_info(path, short="T", long="M") is True
        assert quillmark.strip_info(path, short="S", long="L") is True
        assert path.read_bytes() == PLAIN

    def test_the_texts_are_enciphered_with_the_key_of_the_call(self, make_file, keys):
        path = make_file()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", quillmark.LabelWarning)
            quillmark.set_info(path, "S", "L", key=keys[1])
        before = path.read_bytes()
        assert quillmark.strip_info(path, short="S", long="L") is False
        assert quillmark.strip_info(path, short="S", long="L", key=keys[2]) is False
        assert path.read_bytes() == before
        assert quillmark.strip_info(path, short="S", long="L", key=keys[1]) is True
        assert path.read_bytes() == PLAIN

    @pytest.mark.parametrize(
        "kwargs, error, match",
        [
            (dict(short="Rev-B", force=True), ValueError, "force guesses at a tail; with short= or long= only their record is cut"),
            (dict(long="Approved", force=True, guess=False), ValueError, "force guesses at a tail"),
            (dict(short="", long=""), ValueError, "both texts are empty"),
            (dict(short=b""), ValueError, "both texts are empty"),
            (dict(short="123456789"), ValueError, "short text is 9 bytes long; a record holds at most 8"),
            (dict(long="x" * 17), ValueError, "long text is 17 bytes long; a record holds at most 16"),
            (dict(short="a\0"), ValueError, "short text holds a zero byte at index 1"),
            (dict(short=1), TypeError, "short must be bytes or str, not int"),
            (dict(short="S", long=bytearray(b"L")), TypeError, "long must be bytes or str, not bytearray"),
        ],
    )
    def test_bad_texts_are_refused(self, stamp, kwargs, error, match):
        path = stamp("Rev-B", "Approved")
        before = path.read_bytes()
        with pytest.raises(error, match=match):
            quillmark.strip_info(path, **kwargs)
        assert path.read_bytes() == before


@pytest.mark.usefixtures("no_memory")
class TestBinaryTextsWithoutMemory:
    """With no memory of it, a record whose texts are not labels cannot be
    told from a file's own bytes, and no flag makes it one."""

    @pytest.fixture
    def binary(self, make_file):
        path = make_file()
        with pytest.warns(quillmark.LabelWarning, match="a text holds bytes that are no label"):
            quillmark.set_info(path, b"\x01\x7f\x80\xff", b"\xf0\xf1")
        return path

    def test_get_gives_its_texts_only_with_force(self, binary):
        assert quillmark.get_info(binary) == (b"", b"", False, "none")
        assert quillmark.get_info(binary, force=True) == (b"\x01\x7f\x80\xff", b"\xf0\xf1", False, "none")

    def test_neither_strip_nor_set_acts_on_it(self, binary):
        stamped = binary.read_bytes()
        assert quillmark.strip_info(binary) is False
        assert quillmark.strip_info(binary, force=True) is False
        assert binary.read_bytes() == stamped
        assert quillmark.set_info(binary, "Rev-B", "Approved", replace=True) == "added"
        assert binary.read_bytes()[: len(stamped)] == stamped


@pytest.mark.usefixtures("remembering")
def test_a_remembered_record_is_known_whatever_its_texts(make_file):
    path = make_file()
    texts = [(b"\x01\x7f\x80\xff", b"\xf0\xf1"), ("", "only long"), ("v2", ""), ("Rev-B", "Approved")]
    for short, long in texts:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", quillmark.LabelWarning)
            assert quillmark.set_info(path, short, long) == ("added" if short == texts[0][0] else "replaced")
        info = quillmark.get_info(path)
        assert info[:3] == (_encoded(short), _encoded(long), True)
        assert info.evidence == ("strong" if short == "Rev-B" else "remembered")
        assert path.stat().st_size == len(PLAIN) + 24
    assert quillmark.strip_info(path) is True
    assert path.read_bytes() == PLAIN
    assert "user.quillmark" not in os.listxattr(path)


def test_two_empty_texts_are_refused(make_file):
    path = make_file()
    with pytest.raises(ValueError, match="both texts are empty"):
        quillmark.set_info(path, "", b"")
    assert path.read_bytes() == PLAIN


@pytest.mark.parametrize(
    "short, long, match",
    [
        ("", "long", "the short text is empty"),
        (b"ok", b"\x1b[0m", "a text holds bytes that are no label"),
        (b"\xe9\xe9\xe9\xe9", b"", "a text holds bytes that are no label"),
    ],
)
@pytest.mark.parametrize(
    "memory, dry_run, found",
    [
        ("on", False, "the memory the stamp left beside the file (the extended attribute user.quillmark) finds it again"),
        ("on", True, "only a memory beside the file (the extended attribute user.quillmark) finds it again; the real call writes one"),
        ("off", False, "QUILLMARK_MEMORY turns the memory off: a later set_info adds another record after it"),
    ],
    ids=["kept", "dry-run", "memory-off"],
)
def test_texts_the_rule_would_not_find_again_warn(request, make_file, monkeypatch, short, long, match, memory,
                                                  dry_run, found):
    # The warning comes once the stamp is done and says what it left: it
    # promises a memory only where one was written.
    if memory == "on" and not dry_run:
        request.getfixturevalue("remembering")
    monkeypatch.setenv("QUILLMARK_MEMORY", memory)
    path = make_file()
    with pytest.warns(quillmark.LabelWarning, match=match) as caught:
        quillmark.set_info(path, short, long, dry_run=dry_run)
    message = str(caught[0].message)
    assert found in message
    assert "replace=True" not in message and "force=True" not in message
    written = "user.quillmark" in os.listxattr(path)
    assert written is (memory == "on" and not dry_run)
    assert not [w for w in caught if issubclass(w.category, quillmark.MemoryWarning)]


# Labels with at least 9 letters or digits in both texts together, or 8 in
# a short text alone, and the labels just short of that. A multi-byte UTF-8
# letter counts its bytes, a single-byte letter one beside an ASCII letter;
# spaces and punctuation count nothing, nor does a token that interleaves
# letters and digits.
STRONG_LABELS = [
    ("abcd", "efghi"),
    ("abcdefgh", ""),
    ("A", "Approved"),
    ("日本", "語"),
    ("Größen", ""),
    ("a-b-c-d", "e.f.g.h.i"),
    (b"\xe9t\xe9s", b"abcde"),
    ("Señor", b"20 \xe9t\xe9s"),
]
WEAK_LABELS = [
    ("S", "L"),
    ("A", ""),
    ("abc", "def"),
    ("abcd", "efgh"),
    ("abcdefg", ""),
    ("A", "Approve"),
    ("日本", ""),
    ("Größe", ""),
    ("日", "ab"),
    ("Rev-0001", ""),
    ("a-b-c-d", "e.f.g.h"),
    ("R-1", "#:+ ~"),
    (b"\xe9t\xe9s", b"abcd"),
    (b"\xe9t\xe9", b"ab"),
    ("a1b2", "abcdefgh"),
]


@pytest.mark.parametrize("short, long", STRONG_LABELS, ids=range(len(STRONG_LABELS)))
def test_labels_give_no_warning(make_file, short, long):
    path = make_file()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        quillmark.set_info(path, short, long)
    info = quillmark.get_info(path)
    assert (info.is_record, info.evidence) == (True, "strong")


def _encoded(text):
    return text.encode() if isinstance(text, str) else text


# The weak labels above with fewer than 4 letters or digits.
FEWER_THAN_FOUR = [("S", "L"), ("A", ""), ("R-1", "#:+ ~")]


@pytest.mark.parametrize("short, long", WEAK_LABELS, ids=range(len(WEAK_LABELS)))
class TestShortLabels:
    """A label too short to tell from a file's own bytes is written with a
    warning and read back. With the memory its stamp leaves, it is replaced
    and stripped as any record; without one, it is only acted on in place
    when asked."""

    @pytest.fixture
    def weak(self, make_file, no_memory, short, long):
        path = make_file()
        with pytest.warns(quillmark.LabelWarning, match=r"the texts hold fewer than 9 letters or digits \(8 in a short text alone\)"):
            assert quillmark.set_info(path, short, long) == "added"
        return path

    def test_get_gives_its_texts_as_weak(self, weak, short, long):
        info = quillmark.get_info(weak)
        assert info == (_encoded(short), _encoded(long), False, "weak")
        assert info.evidence == "weak"

    def test_set_adds_after_it_unless_told_to_replace(self, weak, short, long):
        stamped = weak.read_bytes()
        assert quillmark.set_info(weak, "Rev-B", "Approved") == "added"
        assert weak.read_bytes()[: len(stamped)] == stamped
        assert weak.stat().st_size == len(PLAIN) + 48
        assert quillmark.strip_info(weak) is True
        assert weak.read_bytes() == stamped
        # replace reaches a label of 4 letters or digits or more only.
        expected = "added" if (short, long) in FEWER_THAN_FOUR else "replaced"
        assert quillmark.set_info(weak, "Rev-B", "Approved", replace=True, dry_run=True) == expected
        assert weak.read_bytes() == stamped
        assert quillmark.set_info(weak, "Rev-B", "Approved", replace=True) == expected
        assert weak.read_bytes()[: len(stamped) - 24] == stamped[:-24]
        assert weak.stat().st_size == len(stamped) + (24 if expected == "added" else 0)
        assert quillmark.get_info(weak) == (b"Rev-B", b"Approved", True, "strong")

    def test_strip_leaves_it_unless_forced(self, weak, short, long):
        # force reaches a label of 4 letters or digits or more only: fewer
        # are what a numeric file's last bytes decipher to.
        forcible = (short, long) not in FEWER_THAN_FOUR
        stamped = weak.read_bytes()
        assert quillmark.strip_info(weak) is False
        assert quillmark.strip_info(weak, force=True, dry_run=True) is forcible
        assert weak.read_bytes() == stamped
        assert quillmark.strip_info(weak, force=True) is forcible
        assert weak.read_bytes() == (PLAIN if forcible else stamped)

    @pytest.mark.usefixtures("remembering")
    def test_remembered_it_is_replaced_and_stripped(self, make_file, short, long):
        path = make_file()
        with pytest.warns(quillmark.LabelWarning, match="the memory the stamp left beside the file"):
            assert quillmark.set_info(path, short, long) == "added"
        info = quillmark.get_info(path)
        assert info == (_encoded(short), _encoded(long), True, "remembered")
        with pytest.warns(quillmark.LabelWarning):
            assert quillmark.set_info(path, short, long) == "replaced"
        assert path.stat().st_size == len(PLAIN) + 24
        assert quillmark.strip_info(path) is True
        assert path.read_bytes() == PLAIN


@pytest.fixture
def keys(tmp_path):
    """The library's key and keys from key files of several lengths."""
    made = [None]
    for n, line in enumerate([b"Other-Key-77", b"k", b"0123456789" * 100]):
        path = tmp_path / f"key{n}"
        path.write_bytes(line + b"\n")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", quillmark.KeyWarning)  # the long one's bytes past the 12th
            made.append(quillmark.key_from_file(path))
    return made


def test_one_byte_then_zeros_is_never_overwritten(make_file, keys):
    # A file's own end laid out as a record of a one-byte short text and no
    # long text: under any key one byte is too short a label to act on, so
    # every last byte is kept and a record follows it.
    evidence = set()
    for key in keys:
        for last in range(1, 256):
            content = b"\x89PNG\r\n\x1a\n file data " + bytes([last]) + b"\x00" * 23
            path = make_file(content)
            evidence.add(quillmark.get_info(path, key=key).evidence)
            assert quillmark.strip_info(path, key=key) is False
            assert quillmark.set_info(path, "Rev-B", "Approved", key=key) == "added"
            assert path.read_bytes()[: len(content)] == content
            assert quillmark.get_info(path, key=key) == (b"Rev-B", b"Approved", True, "strong")
    # Some of those bytes decipher to a one-letter label: the rule was met.
    assert evidence == {"weak", "none"}


@pytest.mark.parametrize(
    "short, long, error, match",
    [
        ("123456789", "", ValueError, "short text is 9 bytes long; a record holds at most 8"),
        ("ok", "x" * 17, ValueError, "long text is 17 bytes long; a record holds at most 16"),
        ("Größe-B1", "", ValueError, "short text is 10 bytes"),  # 8 characters, 10 bytes
        (b"a\0b", "", ValueError, "short text holds a zero byte at index 1"),
        ("ok", "a\0", ValueError, "long text holds a zero byte at index 1"),
        ("\ud800", "", UnicodeEncodeError, "surrogate"),
        (1, "", TypeError, "short must be bytes or str, not int"),
        ("ok", None, TypeError, "long must be bytes or str, not NoneType"),
        ("ok", bytearray(b"x"), TypeError, "long must be bytes or str, not bytearray"),
    ],
)
def test_bad_texts_are_refused_and_nothing_is_written(make_file, short, long, error, match):
    path = make_file()
    with pytest.raises(error, match=match):
        quillmark.set_info(path, short, long)
    assert path.read_bytes() == PLAIN


@pytest.mark.parametrize(
    "call, kwargs, error, match",
    [
        (quillmark.set_info, dict(append=True, replace=True), ValueError, "exclude each other"),
        (quillmark.set_info, dict(key="Other-Key-77"), TypeError, "key must be a quillmark.Key"),
        (quillmark.get_info, dict(key=b"k"), TypeError, "key must be a quillmark.Key"),
        (quillmark.strip_info, dict(key=12), TypeError, "key must be a quillmark.Key"),
    ],
)
def test_bad_options_are_refused(make_file, call, kwargs, error, match):
    path = make_file()
    args = (path, "S", "L") if call is quillmark.set_info else (path,)
    with pytest.raises(error, match=match):
        call(*args, **kwargs)
    assert path.read_bytes() == PLAIN


@pytest.mark.parametrize("value", ["yes", "", None, 0, 1, 1.0, [True]], ids=repr)
@pytest.mark.parametrize(
    "call, flag",
    [
        (quillmark.set_info, "append"),
        (quillmark.set_info, "replace"),
        (quillmark.set_info, "dry_run"),
        (quillmark.get_info, "force"),
        (quillmark.strip_info, "force"),
        (quillmark.strip_info, "dry_run"),
    ],
)
def test_flags_take_a_bool_and_nothing_else(make_file, call, flag, value):
    # dry_run="no" would stamp the file for real if it were taken as true
    # or false by its truth value.
    path = make_file()
    args = (path, "S", "L") if call is quillmark.set_info else (path,)
    with pytest.raises(TypeError, match=f"{flag} must be a bool, not {type(value).__name__}"):
        call(*args, **{flag: value})
    assert path.read_bytes() == PLAIN


def test_flags_are_keyword_only(make_file):
    path = make_file()
    with pytest.raises(TypeError):
        quillmark.set_info(path, "S", "L", True)
    with pytest.raises(TypeError):
        quillmark.strip_info(path, True)
    assert path.read_bytes() == PLAIN


def test_info_is_a_named_tuple_of_what_it_shows(make_file):
    # Its length, its fields, unpacking and its repr name the same four
    # values, so code written from the repr works.
    path = make_file()
    quillmark.set_info(path, "Rev-B", "Approved")
    info = quillmark.get_info(os.fspath(path))
    short, long, is_record, evidence = info
    assert len(info) == len(info._fields) == 4
    assert info._fields == ("short", "long", "is_record", "evidence")
    assert (info.short, info.long, info.is_record, info.evidence) == (short, long, is_record, evidence)
    assert tuple(info) == (b"Rev-B", b"Approved", True, "strong")
    assert info._asdict() == dict(zip(info._fields, info))
    assert eval(repr(info), {"Info": quillmark.Info}) == info
    weak = info._replace(is_record=False, evidence="weak")
    assert type(weak) is quillmark.Info and weak.evidence == "weak"
    assert pickle.loads(pickle.dumps(info)) == info
    # Made by hand without evidence, it follows from is_record.
    assert quillmark.Info(b"S", b"L", True).evidence == "strong"
    assert quillmark.Info(b"", b"", False).evidence == "none"


@pytest.mark.parametrize(
    "texts, shown",
    [
        (("Rev-B", "Approved"), "Info(short=b'Rev-B', long=b'Approved', is_record=True, evidence='strong')"),
        (("S", "L"), "Info(short=b'S', long=b'L', is_record=True, evidence='remembered')"),
        (None, "Info(short=b'', long=b'', is_record=False, evidence='none')"),
    ],
    ids=["strong", "remembered", "none"],
)
@pytest.mark.usefixtures("remembering")
def test_the_repr_shows_the_evidence(make_file, texts, shown):
    path = make_file()
    if texts:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", quillmark.LabelWarning)
            quillmark.set_info(path, *texts)
    assert repr(quillmark.get_info(path)) == shown

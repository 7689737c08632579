"""The memory a stamp leaves beside the file, and the two settings that
govern it: guessing (guess=, QUILLMARK_GUESS) and the memory itself
(QUILLMARK_MEMORY). Memories that cannot be written or removed are made
so by strace's fault injection, in a child interpreter."""
import errno
import json
import os
import shutil
import subprocess
import sys
import warnings

import pytest

import quillmark
from conftest import PLAIN, missing

MEMORY = "user.quillmark"


def remembered(path):
    return MEMORY in os.listxattr(path)


@pytest.fixture
def strong(make_file, no_memory):
    """A file that ends in a label the presence rule finds, with no memory
    of it: the record a stamp leaves wherever guessing is on."""
    path = make_file()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        quillmark.set_info(path, "Rev-B", "Approved")
    assert not remembered(path)
    return path


# The ways to turn guessing off: the argument, or the environment in each
# spelling it takes.
GUESSING_OFF = [
    ({"guess": False}, None),
    ({}, "off"),
    ({}, "0"),
    ({}, "No"),
    ({}, "FALSE"),
]


@pytest.fixture(params=GUESSING_OFF, ids=["guess=False", "off", "0", "No", "FALSE"])
def off(request, monkeypatch):
    """The keyword arguments of a call with guessing off."""
    kwargs, variable = request.param
    if variable is not None:
        monkeypatch.setenv("QUILLMARK_GUESS", variable)
    return kwargs


@pytest.mark.usefixtures("remembering")
class TestGuessingOff:
    """With guessing off a tail that no memory names is the file's own,
    however well its texts read; every stamp leaves its memory."""

    def test_get_gives_an_unremembered_record_as_no_record(self, strong, off):
        assert quillmark.get_info(strong, **off) == (b"Rev-B", b"Approved", False, "strong")
        assert quillmark.get_info(strong, guess=True) == (b"Rev-B", b"Approved", True, "strong")

    def test_strip_leaves_it(self, strong, off):
        before = strong.read_bytes()
        assert quillmark.strip_info(strong, **off) is False
        assert quillmark.strip_info(strong, dry_run=True, **off) is False
        assert strong.read_bytes() == before

    def test_set_adds_after_it_and_remembers_the_new_record(self, strong, off, monkeypatch):
        monkeypatch.delenv("QUILLMARK_MEMORY")
        before = strong.read_bytes()
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # remembered, so nothing to warn of
            assert quillmark.set_info(strong, "Rev-C", "Released", dry_run=True, **off) == "added"
            assert strong.read_bytes() == before
            assert quillmark.set_info(strong, "Rev-C", "Released", **off) == "added"
        assert strong.read_bytes()[: len(before)] == before
        assert strong.stat().st_size == len(before) + 24
        assert remembered(strong)
        assert quillmark.get_info(strong, **off) == (b"Rev-C", b"Released", True, "remembered")
        # Now the memory decides: replaced in place, and cut.
        assert quillmark.set_info(strong, "Rev-D", "Released", **off) == "replaced"
        assert strong.stat().st_size == len(before) + 24
        assert quillmark.strip_info(strong, **off) is True
        assert strong.read_bytes() == before
        assert not remembered(strong)

    def test_guess_true_overrides_the_environment(self, strong, monkeypatch):
        monkeypatch.setenv("QUILLMARK_GUESS", "off")
        assert quillmark.get_info(strong, guess=True).is_record is True
        assert quillmark.strip_info(strong, guess=True) is True
        assert strong.read_bytes() == PLAIN


def test_with_guessing_and_the_memory_off_a_stamp_is_lost_and_said_so(make_file, no_memory):
    path = make_file()
    for _ in range(2):
        with pytest.warns(quillmark.LabelWarning, match="^guessing is off: QUILLMARK_MEMORY turns the memory off"):
            assert quillmark.set_info(path, "Rev-B", "Approved", guess=False) == "added"
    assert path.stat().st_size == len(PLAIN) + 48


@pytest.mark.parametrize(
    "call, kwargs, flag",
    [
        (quillmark.set_info, dict(replace=True), "replace"),
        (quillmark.strip_info, dict(force=True), "force"),
        (quillmark.strip_info, dict(force=True, dry_run=True), "force"),
    ],
)
@pytest.mark.parametrize(
    "guess, variable, source",
    [(False, None, "guess=False"), (None, "off", "QUILLMARK_GUESS=off"), (None, "No", "QUILLMARK_GUESS=No")],
)
def test_flags_that_guess_are_refused_with_guessing_off(make_file, monkeypatch, call, kwargs, flag, guess,
                                                         variable, source):
    if variable is not None:
        monkeypatch.setenv("QUILLMARK_GUESS", variable)
    path = make_file()
    quillmark.set_info(path, "Rev-B", "Approved", guess=True)
    before = path.read_bytes()
    args = (path, "Rev-C", "Released") if call is quillmark.set_info else (path,)
    with pytest.raises(ValueError, match=rf"^{flag}=True takes a tail that no memory names for a record, "
                                         rf"which guessing off \({source}\) rules out$"):
        call(*args, guess=guess, **kwargs)
    assert path.read_bytes() == before


@pytest.mark.parametrize("value", ["off", "no", 0, 1, ""], ids=repr)
@pytest.mark.parametrize("call", ["set_info", "get_info", "strip_info"])
def test_guess_takes_a_bool_or_none(make_file, call, value):
    path = make_file()
    args = (path, "Rev-B", "Approved") if call == "set_info" else (path,)
    with pytest.raises(TypeError, match=f"guess must be a bool or None, not {type(value).__name__}"):
        getattr(quillmark, call)(*args, guess=value)
    assert path.read_bytes() == PLAIN


# What each call reads: set_info and strip_info both settings, get_info
# only QUILLMARK_GUESS (it writes no memory), and none reads
# QUILLMARK_GUESS when told guess=.
READERS = [
    ("set_info", "QUILLMARK_MEMORY", {}),
    ("set_info", "QUILLMARK_GUESS", {}),
    ("strip_info", "QUILLMARK_MEMORY", {}),
    ("strip_info", "QUILLMARK_GUESS", {}),
    ("strip_info", "QUILLMARK_GUESS", {"short": "Rev-B", "long": "Approved"}),
    ("get_info", "QUILLMARK_GUESS", {}),
]


def call_on(call, path, **kwargs):
    args = (path, "Rev-C", "Released") if call == "set_info" else (path,)
    return getattr(quillmark, call)(*args, **kwargs)


@pytest.mark.parametrize("value", ["maybe", "2", "onn", " on", "y", "of", "yes please"])
@pytest.mark.parametrize("call, variable, kwargs", READERS)
def test_a_setting_neither_on_nor_off_is_refused(make_file, monkeypatch, call, variable, kwargs, value):
    # Taken as either, it would overwrite a file's own bytes or lose a
    # record; said, the mistake is mended before any file is touched.
    path = make_file()
    quillmark.set_info(path, "Rev-B", "Approved")
    before = path.read_bytes()
    monkeypatch.setenv(variable, value)
    with pytest.raises(ValueError) as caught:
        call_on(call, path, **kwargs)
    assert str(caught.value).startswith(f"{variable} is {value!r}; it takes on or off")
    assert path.read_bytes() == before
    # Read again at the next call: mended, the call goes through.
    monkeypatch.setenv(variable, "on")
    call_on(call, path, **kwargs)


@pytest.mark.parametrize(
    "call, variable, kwargs, result",
    [
        ("get_info", "QUILLMARK_MEMORY", {}, (b"Rev-B", b"Approved", True, "strong")),
        ("get_info", "QUILLMARK_GUESS", {"guess": True}, (b"Rev-B", b"Approved", True, "strong")),
        ("set_info", "QUILLMARK_GUESS", {"guess": False}, "added"),
        ("strip_info", "QUILLMARK_GUESS", {"guess": True}, True),
    ],
)
def test_a_setting_not_read_is_not_refused(make_file, monkeypatch, call, variable, kwargs, result):
    path = make_file()
    quillmark.set_info(path, "Rev-B", "Approved")
    monkeypatch.setenv(variable, "maybe")
    assert call_on(call, path, **kwargs) == result


@pytest.mark.usefixtures("remembering")
@pytest.mark.parametrize(
    "value, on",
    [("on", True), ("1", True), ("yes", True), ("TRUE", True), ("On", True), ("", True),
     ("off", False), ("0", False), ("NO", False), ("False", False), ("oFF", False)],
)
def test_every_spelling_of_quillmark_memory(make_file, monkeypatch, value, on):
    monkeypatch.setenv("QUILLMARK_MEMORY", value)
    path = make_file()
    with pytest.warns(quillmark.LabelWarning):
        quillmark.set_info(path, "S", "L")
    assert remembered(path) is on
    assert quillmark.get_info(path).is_record is on


@pytest.mark.parametrize("value, on", [("on", True), ("Yes", True), ("1", True), ("", True),
                                       ("off", False), ("false", False), ("0", False)])
def test_every_spelling_of_quillmark_guess(strong, monkeypatch, value, on):
    monkeypatch.setenv("QUILLMARK_GUESS", value)
    assert quillmark.get_info(strong).is_record is on


# Runs one call in a child interpreter under strace, whose fault injection
# makes the system calls named fail, and prints what it returned and the
# warnings it gave as JSON.
_CHILD = r"""
import json, sys, warnings
import quillmark
call, args, kwargs = json.loads(sys.argv[1])
with warnings.catch_warnings(record=True) as seen:
    warnings.simplefilter("always")
    result = getattr(quillmark, call)(*args, **kwargs)
print(json.dumps({"result": result, "warnings": [
    [w.category.__name__, str(w.message), getattr(w.message, "errno", None),
     getattr(w.message, "filename", None)] for w in seen]}))
"""


def run_failing(faults, call, *args, env=None, **kwargs):
    """quillmark.CALL(*args, **kwargs) in a child whose system calls fail
    as `faults` says ({"fsetxattr": errno.ENOSPC, ...}); its report."""
    strace = shutil.which("strace")
    if strace is None:
        missing("strace (Debian: strace) makes the memory fail")
    injections = []
    for name, code in faults.items():
        injections += ["-e", f"inject={name}:error={code}"]
    child_env = {k: v for k, v in os.environ.items() if k != "QUILLMARK_KEY"}
    child_env.update(env or {})
    done = subprocess.run(
        [strace, "-f", "-qq", "-o", "/dev/null", *injections,
         sys.executable, "-c", _CHILD, json.dumps([call, [str(a) for a in args], kwargs])],
        capture_output=True, text=True, timeout=60, env=child_env,
    )
    if done.returncode != 0 and "ptrace" in done.stderr:
        missing(f"strace cannot trace here: {done.stderr.strip()}")
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def memory_warnings(report):
    return [w for w in report["warnings"] if w[0] == "MemoryWarning"]


def not_found_again(path, code):
    return (f"{path}: its memory (user.quillmark) could not be written ({os.strerror(code)}): this record "
            "will not be found again, so a later set_info adds another record after it and strip_info "
            "leaves it unless given the record's texts (short=, long=)")


def not_removed(path, code):
    return (f"{path}: its old memory (user.quillmark) could not be removed ({os.strerror(code)}); "
            "it names no record the file ends in")


@pytest.mark.usefixtures("remembering")
class TestMemoryFailures:
    """Every memory that could not be written or removed is said, with the
    path and the system's reason; the change itself is made."""

    @pytest.mark.parametrize("code", [errno.ENOSPC, errno.EOPNOTSUPP, errno.EDQUOT])
    def test_a_short_label_whose_memory_fails(self, make_file, code):
        path = make_file()
        report = run_failing({"fsetxattr": code}, "set_info", path, "S", "L")
        assert report["result"] == "added"
        assert memory_warnings(report) == [["MemoryWarning", not_found_again(path, code), code, str(path)]]
        # The label warning says so too, and promises no memory.
        labels = [w[1] for w in report["warnings"] if w[0] == "LabelWarning"]
        assert len(labels) == 1
        assert "no memory of it could be written beside the file (a MemoryWarning says why)" in labels[0]
        assert "finds it again" not in labels[0]
        # As it said: the record is there, and known only as a weak label.
        assert not remembered(path)
        assert quillmark.get_info(path) == (b"S", b"L", False, "weak")

    def test_with_guessing_off_any_record_needs_its_memory(self, make_file):
        path = make_file()
        report = run_failing({"fsetxattr": errno.ENOSPC}, "set_info", path, "Rev-B", "Approved", guess=False)
        assert report == {"result": "added", "warnings": [
            ["MemoryWarning", not_found_again(path, errno.ENOSPC), errno.ENOSPC, str(path)]]}
        assert quillmark.get_info(path, guess=False) == (b"Rev-B", b"Approved", False, "strong")

    def test_a_failed_replace_leaves_no_memory_of_the_record_it_overwrote(self, make_file):
        path = make_file()
        with pytest.warns(quillmark.LabelWarning):
            quillmark.set_info(path, "S", "L")
        report = run_failing({"fsetxattr": errno.ENOSPC}, "set_info", path, "T", "M")
        assert report["result"] == "replaced"
        assert memory_warnings(report) == [
            ["MemoryWarning", not_found_again(path, errno.ENOSPC), errno.ENOSPC, str(path)]]
        assert path.stat().st_size == len(PLAIN) + 24
        assert not remembered(path)

    @pytest.mark.parametrize(
        "change, result",
        [
            (("set_info", "Rev-B", "Approved"), "replaced"),  # a label the rule finds needs no memory
            (("strip_info",), True),
        ],
        ids=["set_info", "strip_info"],
    )
    def test_an_old_memory_that_cannot_be_removed(self, make_file, change, result):
        path = make_file()
        with pytest.warns(quillmark.LabelWarning):
            quillmark.set_info(path, "S", "L")
        call, *args = change
        report = run_failing({"fremovexattr": errno.EIO}, call, path, *args)
        assert report == {"result": result, "warnings": [
            ["MemoryWarning", not_removed(path, errno.EIO), errno.EIO, str(path)]]}
        assert remembered(path)

    def test_a_strip_that_cannot_shorten_the_memory_of_a_stack(self, make_file):
        # Two remembered records, one added after the other: cutting the
        # top one leaves the memory of the one below, a write.
        path = make_file()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", quillmark.LabelWarning)
            quillmark.set_info(path, "S", "L")
            quillmark.set_info(path, "T", "M", append=True)
        report = run_failing({"fsetxattr": errno.ENOSPC}, "strip_info", path)
        assert report == {"result": True, "warnings": [
            ["MemoryWarning", not_removed(path, errno.ENOSPC), errno.ENOSPC, str(path)]]}
        assert quillmark.get_info(path) == (b"S", b"L", True, "remembered")

    @pytest.mark.parametrize(
        "stamped, call, args, kwargs, faults",
        [
            # A dry run writes no memory, and a label the rule finds needs none.
            (False, "set_info", ("S", "L"), {"dry_run": True}, {"fsetxattr": errno.ENOSPC}),
            (True, "strip_info", (), {"dry_run": True}, {"fremovexattr": errno.EIO}),
            (False, "set_info", ("Rev-B", "Approved"), {}, {"fsetxattr": errno.ENOSPC}),
            # Nothing fails.
            (False, "set_info", ("S", "L"), {}, {}),
            (True, "set_info", ("T", "M"), {}, {}),
            (True, "strip_info", (), {}, {}),
        ],
        ids=["dry-run", "strip-dry-run", "strong", "kept", "replaced", "stripped"],
    )
    def test_no_warning_where_nothing_failed(self, make_file, stamped, call, args, kwargs, faults):
        path = make_file()
        if stamped:
            with pytest.warns(quillmark.LabelWarning):
                quillmark.set_info(path, "S", "L")
        report = run_failing(faults, call, path, *args, **kwargs)
        assert memory_warnings(report) == []
        labels = [w[1] for w in report["warnings"] if w[0] == "LabelWarning"]
        if kwargs.get("dry_run") and call == "set_info":
            assert labels and "the real call writes one, and a MemoryWarning says so where it cannot" in labels[0]

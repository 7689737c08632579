"""Stamp a file with a short enciphered info record at its very end, and
read it back.

The record is the file's last 24 bytes: a short text of up to 8 bytes and a
long text of up to 16, enciphered with the library's key. A call changes
no byte before those 24, and one that fails leaves the file as it was; a
file that was never stamped can still have its own last 24 bytes taken
for a record by the presence rule, rarely, unless guessing is off
(guess=False, QUILLMARK_GUESS=off): see the package's README.

    >>> import quillmark
    >>> quillmark.set_info("report.dat", "Rev-B", "Approved 2026-12")
    'added'
    >>> quillmark.get_info("report.dat")
    Info(short=b'Rev-B', long=b'Approved 2026-12', is_record=True, evidence='strong')
    >>> quillmark.strip_info("report.dat")
    True

Paths are str, bytes or any os.PathLike. Texts are bytes, or str, which is
encoded as UTF-8; they come back as bytes. The functions are the C
library's own core (the same record bytes as libquillmark's SetInfo and
GetInfo), and they release the GIL while they work on the file, so threads
stamp files in parallel.

The key: the library's, that is QUILLMARK_KEY from the environment when it
is set and not empty, otherwise the key the library was built with; or one
read from a key file with key_from_file() and passed as key=.

Failures raise OSError subclasses with errno, strerror (the reason in
plain words, as the quillmark tool gives it) and filename:
FileNotFoundError, NotADirectoryError (a file where the path needs a
directory), PermissionError (permission denied, and read-only
files and file systems), IsADirectoryError, NotRegularFileError,
FileInUseError (a BlockingIOError), FileTooLargeError, and OSError with
the system's errno for the rest (no space left, an invalid path, an I/O
error). A wrong type is a TypeError; a path or text holding a zero byte,
or a text longer than its field, is a ValueError, as is a str path the
file system's encoding cannot carry (a lone surrogate). Flags (append,
replace, dry_run, force) take a bool and nothing else; guess takes a bool,
or None for the environment's setting.

A record the presence rule alone would not find again (a short label,
binary texts) is found by the memory a stamp leaves beside the file, the
extended attribute user.quillmark. Two settings of the environment, read
at each call as the key is, govern it; each takes on or off (also 1/0,
yes/no, true/false, in any case), unset or empty being on, and any other
value is a ValueError that names it:

QUILLMARK_MEMORY: off leaves no memory (set_info and strip_info read it).
QUILLMARK_GUESS: off takes no tail for a record unless its memory names it
  (set_info, get_info and strip_info read it, unless given guess=).

A memory that could not be written or removed gives a MemoryWarning.
"""
import os
import warnings
from typing import NamedTuple, Optional, Union

from . import _native
from ._errors import (
    FileInUseError,
    FileTooLargeError,
    KeyWarning,
    LabelWarning,
    MemoryWarning,
    NotRegularFileError,
    TimesNotKeptWarning,
)
from ._native import Key

__all__ = [
    "set_info",
    "get_info",
    "strip_info",
    "key_from_file",
    "Info",
    "Key",
    "NotRegularFileError",
    "FileInUseError",
    "FileTooLargeError",
    "LabelWarning",
    "KeyWarning",
    "MemoryWarning",
    "TimesNotKeptWarning",
    "SHORT_SIZE",
    "LONG_SIZE",
    "RECORD_SIZE",
]

__version__ = _native.__version__

#: Bytes of the short text a record holds.
SHORT_SIZE = _native.SHORT_SIZE
#: Bytes of the long text a record holds.
LONG_SIZE = _native.LONG_SIZE
#: Bytes of a record: the short field, then the long field.
RECORD_SIZE = _native.RECORD_SIZE


class _InfoFields(NamedTuple):
    short: bytes
    long: bytes
    is_record: bool
    evidence: str


class Info(_InfoFields):
    """What get_info() found at a file's end: the named tuple
    (short, long, is_record, evidence).

    short, long: the deciphered texts, as bytes; both empty when the file
    ends in no record. is_record: whether the last 24 bytes are a record
    that set_info replaces and strip_info removes: the one the memory a
    stamp left beside the file names, or, unless guessing is off (guess=
    False, QUILLMARK_GUESS=off), one laid out as a record with texts that
    read as labels and hold at least 9 letters or digits in both together,
    or 8 in a short text alone.
    evidence: "remembered" for a record the memory names (whatever its
    texts); "strong" for one the presence rule finds by itself (with
    guessing off its texts are given, but is_record is False: it is taken
    for the file's own); "weak" for texts that read as a label too short
    to tell from a file's own bytes with no memory of them (given, but
    is_record is False: set_info adds a record after it and strip_info
    leaves it unless told replace=True or force=True, or given its texts);
    "none" otherwise. Left out when an Info is made by hand, it follows
    from is_record.
    """

    __slots__ = ()

    def __new__(cls, short, long, is_record, evidence=None):
        if evidence is None:
            evidence = "strong" if is_record else "none"
        return super().__new__(cls, short, long, is_record, evidence)


PathArg = Union[str, bytes, os.PathLike]
TextArg = Union[bytes, str]


def _path(path):
    """The path as the bytes the system is given."""
    try:
        name = os.fspath(path)
    except TypeError:
        raise TypeError(
            f"path must be str, bytes or os.PathLike, not {type(path).__name__}"
        ) from None
    try:
        encoded = os.fsencode(name)
    except UnicodeEncodeError as error:
        # A lone surrogate that the file system's encoding cannot carry.
        raise ValueError(
            f"path cannot be given to the system ({error.reason} at index {error.start}): {path!r}"
        ) from None
    if b"\0" in encoded:
        # The system would see only the part before the zero: another file.
        raise ValueError(f"path holds a zero byte: {path!r}")
    return encoded


def _text(text, name, size):
    """A record text as bytes, refused when the record could not hold it."""
    if isinstance(text, str):
        encoded = text.encode("utf-8")
    elif isinstance(text, bytes):
        encoded = text
    else:
        raise TypeError(f"{name} must be bytes or str, not {type(text).__name__}")
    if b"\0" in encoded:
        # A text ends at its first zero byte: what follows would be lost.
        raise ValueError(f"the {name} text holds a zero byte at index {encoded.index(0)}")
    if len(encoded) > size:
        raise ValueError(
            f"the {name} text is {len(encoded)} bytes long; a record holds at most {size}"
        )
    return encoded


def _flag(value, name):
    """A flag, which must be a bool: "yes", None or 0 would be a mistake
    that reads as true or false by accident."""
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be a bool, not {type(value).__name__}")
    return value


def _require_a_text(short_bytes, long_bytes):
    if not short_bytes and not long_bytes:
        raise ValueError(
            "both texts are empty: a record of two empty texts is 24 zero bytes, "
            "which nothing tells from a file's own"
        )


def _check_key(key):
    if key is not None and not isinstance(key, Key):
        raise TypeError(f"key must be a quillmark.Key or None, not {type(key).__name__}")


#: Longest wait= in seconds: a day, as the tool's --wait.
_MAX_WAIT = 86400.0


def _wait(wait):
    """wait= as seconds, refused unless a number from 0 to a day."""
    if isinstance(wait, bool) or not isinstance(wait, (int, float)):
        raise TypeError(f"wait must be a number of seconds, not {type(wait).__name__}")
    seconds = float(wait)
    if not 0.0 <= seconds <= _MAX_WAIT:  # NaN fails both
        raise ValueError(f"wait must be from 0 to {_MAX_WAIT:g} seconds, not {wait!r}")
    return seconds


def _name(path):
    """The path as a warning shows it."""
    return os.fsdecode(os.fspath(path))


def _warn_unless_times_kept(times_error, path):
    if times_error == 0:
        return
    warnings.warn(
        TimesNotKeptWarning(
            f"{_name(path)}: times not kept ({os.strerror(times_error)})",
            times_error,
            path,
        ),
        stacklevel=3,
    )


def _warn_unless_memory_kept(memory, memory_error, path):
    """Say so when a change could not keep the file's memory true."""
    if memory == "failed":
        message = (
            f"{_name(path)}: its memory (user.quillmark) could not be written "
            f"({os.strerror(memory_error)}): this record will not be found again, so a later "
            "set_info adds another record after it and strip_info leaves it unless given "
            "the record's texts (short=, long=)"
        )
    elif memory == "stale":
        message = (
            f"{_name(path)}: its old memory (user.quillmark) could not be removed "
            f"({os.strerror(memory_error)}); it names no record the file ends in"
        )
    else:
        return
    warnings.warn(MemoryWarning(message, memory_error, path), stacklevel=3)


#: The settings of the environment, each on or off.
_MEMORY_VARIABLE = _native.MEMORY_VARIABLE
_GUESS_VARIABLE = _native.GUESS_VARIABLE


def _setting(variable):
    """The setting `variable` as the environment holds it now, (on, value):
    on unless it is off. Read strictly: a value that is neither is a
    mistake the call would otherwise act on, one way or the other."""
    state, value = _native.setting(variable)
    if state == "invalid":
        raise ValueError(
            f"{variable} is {os.fsdecode(value)!r}; it takes on or off (also 1/0, yes/no, "
            "true/false, in any case), or unset or empty for the default, on"
        )
    return state != "off", os.fsdecode(value)


def _remember():
    """Whether a change leaves the memory its record needs: QUILLMARK_MEMORY."""
    return _setting(_MEMORY_VARIABLE)[0]


def _guess(guess):
    """guess= as the call takes it, (guessing, what says so) for the
    refusal of a flag that needs guessing: None reads QUILLMARK_GUESS now."""
    if guess is None:
        guessing, value = _setting(_GUESS_VARIABLE)
        return guessing, f"{_GUESS_VARIABLE}={value}"
    if not isinstance(guess, bool):
        raise TypeError(f"guess must be a bool or None, not {type(guess).__name__}")
    return guess, "guess=False"


def _refuse_without_guessing(name, flag, guessing, source):
    """A flag that takes a tail no memory names for a record is a guess."""
    if flag and not guessing:
        raise ValueError(
            f"{name}=True takes a tail that no memory names for a record, which guessing off "
            f"({source}) rules out"
        )


#: What the cipher makes of any key, for the warning about bytes of a key
#: that do not count.
_KEY_BYTES_THAT_COUNT = (
    "only the first 12 bytes of a key count, a byte of 0x80 or above hides "
    "the bytes before it in its group of four (bytes 1-4, 5-8, 9-12), and the top bit "
    "of the 5th byte and the top three bits of the 9th never count (so the 9th "
    "character's case does not)"
)

#: What becomes of a record that nothing finds again.
_NOT_FOUND_AGAIN = (
    "a later set_info adds another record after it and strip_info leaves it unless given "
    "its texts (short=, long=)"
)


def _warn_unless_found_again(short, long, key, guessing, dry_run, memory):
    """Say so when the presence rule alone would not find the record
    again, and whether the memory does instead (`memory`, what became of
    it). With guessing off the rule finds nothing: every record is found by
    its memory alone, and only one left without a memory is warned of."""
    if guessing:
        kind = _native.own_record_kind(short, long, key)
        if kind == "record":
            return
        why = {
            "weak": (
                f"the texts hold fewer than {_native.MIN_EVIDENCE} letters or digits "
                f"({_native.MIN_EVIDENCE_SHORT_ALONE} in a short text alone), too few to tell "
                "the record from a file's own bytes by themselves"
            ),
            "text": "under this key the record's bytes read as text, as a text file's end does",
            "empty short": "the short text is empty",
            "binary": "a text holds bytes that are no label (binary texts)",
        }[kind]
    elif memory == "turned off":
        why = "guessing is off"
    else:
        return
    if memory == "turned off":
        found = f"QUILLMARK_MEMORY turns the memory off: {_NOT_FOUND_AGAIN}"
    elif memory == "failed":
        found = (
            "no memory of it could be written beside the file (a MemoryWarning says why): "
            f"{_NOT_FOUND_AGAIN}"
        )
    elif memory != "kept":
        return  # nothing was asked of the memory: nothing to promise
    elif dry_run:
        found = (
            "only a memory beside the file (the extended attribute user.quillmark) finds it "
            "again; the real call writes one, and a MemoryWarning says so where it cannot"
        )
    else:
        found = (
            "the memory the stamp left beside the file (the extended attribute user.quillmark) "
            f"finds it again; where a copy drops it, {_NOT_FOUND_AGAIN}"
        )
    warnings.warn(f"{why}: {found}", LabelWarning, stacklevel=3)


def set_info(
    path: PathArg,
    short: TextArg,
    long: TextArg,
    *,
    append: bool = False,
    replace: bool = False,
    dry_run: bool = False,
    preserve_times: bool = False,
    wait: float = 0,
    guess: Optional[bool] = None,
    key: Optional[Key] = None,
) -> str:
    """Stamp the existing file at path with a record of short and long.

    The record replaces the one the file ends in, if it ends in one;
    otherwise it is appended and every byte of the file stays as it was.
    Returns "added" or "replaced" (with dry_run, what would be done: the
    file is opened read-only and not changed, and a file the real call
    could not write, read-only or on a read-only file system, raises as
    the real call would).

    append: always add a new record after the last byte.
    replace: also replace a tail whose texts read as a label too short for
      the presence rule (evidence "weak") but hold 4 letters or digits or
      more, which may be a file's own bytes; never a shorter one, nor a tail
      whose texts are no labels. The tool's --replace.
    preserve_times: set the file's access and modification times back to
      what they were before the call (to the nanosecond), as cp -p does;
      the tool's -p. Where they cannot be set (a file of another owner) the
      record is still written, and a TimesNotKeptWarning says so; with
      dry_run the same warning says the real call could not set them. A
      dry run leaves the access time alone where the system lets it (the
      file's owner, or CAP_FOWNER).
    wait: seconds to keep trying a file that another opener holds (pausing
      a little longer between tries, up to a quarter of a second) before
      FileInUseError; 0, the default, tries once. The tool's --wait.
    guess: whether the presence rule may take a tail that no memory names
      for a record (and so for one to replace); None, the default, reads
      QUILLMARK_GUESS at each call (on unless it is off). False: only the
      record the file's memory names is replaced, every other tail is the
      file's own and the record goes after it, and every record is written
      with a memory (a LabelWarning says so where QUILLMARK_MEMORY turns it
      off); replace=True is then a ValueError. The tool's --no-guess.
    key: a key from key_from_file(); by default the library's key.

    short holds up to SHORT_SIZE (8) bytes, long up to LONG_SIZE (16); str
    is encoded as UTF-8. A longer text, one holding a zero byte, or two
    empty texts, is a ValueError, and nothing is written. Texts whose record
    the presence rule alone would not find again (fewer than 9 letters or
    digits in both together, 8 in a short text alone; an empty short text;
    binary data) are written with a memory beside the file that finds them
    again (unless QUILLMARK_MEMORY is off), and give a LabelWarning that
    says whether the memory was left; one that could not be written also
    gives a MemoryWarning with the system's reason.

    Raises FileNotFoundError, PermissionError (also for a read-only file),
    IsADirectoryError, NotRegularFileError, FileInUseError,
    FileTooLargeError, or OSError; the file is then as it was. A value of
    QUILLMARK_MEMORY or QUILLMARK_GUESS that is neither on nor off is a
    ValueError, and nothing is written.
    """
    encoded_path = _path(path)
    short_bytes = _text(short, "short", SHORT_SIZE)
    long_bytes = _text(long, "long", LONG_SIZE)
    _flag(append, "append")
    _flag(replace, "replace")
    _flag(dry_run, "dry_run")
    _flag(preserve_times, "preserve_times")
    if append and replace:
        raise ValueError("append and replace exclude each other")
    _check_key(key)
    seconds = _wait(wait)
    _require_a_text(short_bytes, long_bytes)
    guessing, source = _guess(guess)
    remember = _remember()
    _refuse_without_guessing("replace", replace, guessing, source)
    placement = "append" if append else "replace" if replace else "automatic"
    replaced, times_error, memory, memory_error = _native.stamp(
        encoded_path,
        short_bytes,
        long_bytes,
        placement,
        bool(dry_run),
        bool(preserve_times),
        seconds,
        remember,
        guessing,
        key,
        path,
    )
    if not append:
        _warn_unless_found_again(short_bytes, long_bytes, key, guessing, dry_run, memory)
    _warn_unless_memory_kept(memory, memory_error, path)
    _warn_unless_times_kept(times_error, path)
    return "replaced" if replaced else "added"


def get_info(
    path: PathArg,
    *,
    force: bool = False,
    wait: float = 0,
    guess: Optional[bool] = None,
    key: Optional[Key] = None,
) -> Info:
    """Read the record at the end of the file at path.

    Returns Info(short, long, is_record, evidence). When the file's
    last 24 bytes are no record (a file that was never stamped, or one
    shorter than 24 bytes), both texts are b"", is_record is False and
    evidence is "none": deciphered, a file's own bytes would be noise. A
    label too short to act on (evidence "weak") gives its texts, with
    is_record False.

    force: also give the texts of a tail laid out as a record whose texts
      are not labels and that no memory names (as the tool's get --force);
      is_record stays False for it.
    wait: seconds to keep trying a file that another opener holds
      exclusively, as for set_info().
    guess: as for set_info(): False makes is_record true only for the
      record the memory names (evidence "remembered"); a tail the presence
      rule takes is then the file's own, its texts given as for a weak one.
    key: a key from key_from_file(); by default the library's key.

    The file is opened read-only, beside other readers, so files that may
    not be written are read too. Raises as set_info() does.
    """
    encoded_path = _path(path)
    _flag(force, "force")
    _check_key(key)
    seconds = _wait(wait)
    guessing, _ = _guess(guess)
    short, long, is_record, evidence = _native.read(
        encoded_path, bool(force), seconds, guessing, key, path
    )
    return Info(short, long, is_record, evidence)


def strip_info(
    path: PathArg,
    *,
    short: Optional[TextArg] = None,
    long: Optional[TextArg] = None,
    force: bool = False,
    dry_run: bool = False,
    preserve_times: bool = False,
    wait: float = 0,
    guess: Optional[bool] = None,
    key: Optional[Key] = None,
) -> bool:
    """Cut the record off the end of the file at path, exactly 24 bytes.

    Returns True when a record was removed (with dry_run, would be: the file
    is opened read-only and not changed, and raises where the real call
    would, as set_info does), False when the file ends in none, or in a
    label too short to tell from its own bytes, which leaves it as it is.

    short, long: the texts of the record to cut, as set_info takes them (a
      text left out is empty; not both empty). Only a tail that is exactly
      the record a stamp of those texts writes is cut, whatever its
      evidence: a short label no memory names, binary texts, a record with
      guessing off. Any other tail is left as it is and False is returned.
      Not together with force.
    force: also remove a tail whose texts read as a label too short for the
      presence rule, that no memory names (evidence "weak") and that holds 4
      letters or digits or more, which may be a file's own bytes; never a
      shorter one, nor a tail whose texts are no labels (the tool's
      strip --force).
    guess: as for set_info(): False cuts only the record the memory names
      (or the one short and long name); force=True is then a ValueError.

    The cut is made only while the file has the length the call read, so
    bytes another program appended before it are kept. Unlike the tool,
    which holds other openers off with a write lease for the moment of the
    cut, this module takes no lease (the kernel would signal the process
    that holds it, and that is the host's): an append in the microseconds
    between the length check and the cut is cut with the record. Strip a
    file only while no other program writes to it.
    preserve_times, wait: as for set_info().
    key: a key from key_from_file(); by default the library's key.

    The memory of the record cut goes with it; one that could not be
    removed gives a MemoryWarning. Raises as set_info() does.
    """
    encoded_path = _path(path)
    named = short is not None or long is not None
    if named:
        short_bytes = _text(b"" if short is None else short, "short", SHORT_SIZE)
        long_bytes = _text(b"" if long is None else long, "long", LONG_SIZE)
    else:
        short_bytes = long_bytes = None
    _flag(force, "force")
    _flag(dry_run, "dry_run")
    _flag(preserve_times, "preserve_times")
    _check_key(key)
    seconds = _wait(wait)
    if named:
        if force:
            raise ValueError("force guesses at a tail; with short= or long= only their record is cut")
        _require_a_text(short_bytes, long_bytes)
    guessing, source = _guess(guess)
    remember = _remember()
    _refuse_without_guessing("force", force, guessing, source)
    removed, times_error, memory, memory_error = _native.strip(
        encoded_path,
        bool(force),
        bool(dry_run),
        bool(preserve_times),
        seconds,
        remember,
        guessing,
        short_bytes,
        long_bytes,
        key,
        path,
    )
    _warn_unless_memory_kept(memory, memory_error, path)
    _warn_unless_times_kept(times_error, path)
    return removed


def key_from_file(path: PathArg) -> Key:
    """Read a key from the first line of the file at path.

    The line is taken without its ending ("\\n" or "\\r\\n"), exactly as the
    quillmark tool's --key-file takes it, so both encipher alike. Pass the
    result as key= to set_info(), get_info() and strip_info(). The Key
    keeps nothing of the key text and is never shown.

    Raises OSError subclasses, as set_info() does, when the file cannot be
    read or is not a regular file (a FIFO would block), and ValueError when
    its first line is empty, longer than 1024 bytes or holds a zero byte.
    A key with bytes that do not count (past the 12th, or hidden by a later
    byte of 0x80 or above in its group of four) gives a KeyWarning. The top
    bit of the 5th byte and the top three bits of the 9th never count either,
    in any key, so keys that differ only there are one key too.
    """
    key, unused, masked = _native.key_from_file(_path(path), path)
    if unused or masked:
        parts = []
        if unused:
            parts.append(f"{unused} past the 12th")
        if masked:
            parts.append(f"{masked} hidden by a later byte of 0x80 or above")
        warnings.warn(
            f"the key in {_name(path)} has bytes that do not count "
            f"({' and '.join(parts)}): {_KEY_BYTES_THAT_COUNT}, so keys that differ only "
            "there are one key",
            KeyWarning,
            stacklevel=2,
        )
    return key

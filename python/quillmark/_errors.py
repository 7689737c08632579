"""The exceptions quillmark raises besides Python's own OSError subclasses.
They are shown as quillmark's, where they are exported."""


class NotRegularFileError(OSError):
    """The path names something other than a regular file or a directory:
    a device, a pipe, a socket, or a kernel file (/proc, /sys and the like).
    Such files are never read or written. errno is ENODEV (ENXIO for a
    socket)."""

    __module__ = "quillmark"


class FileInUseError(BlockingIOError):
    """Another opener holds the file (another quillmark call included, from
    any thread or process); nothing was done. errno is EWOULDBLOCK."""

    __module__ = "quillmark"


class FileTooLargeError(OSError):
    """The stamp would make the file grow past a size limit (the process's
    RLIMIT_FSIZE, ``ulimit -f``, is checked before writing); the file is as
    it was. errno is EFBIG."""

    __module__ = "quillmark"


class LabelWarning(UserWarning):
    """set_info() was given texts whose record the presence rule alone would
    not find again: fewer than 9 letters or digits (8 in a short text
    alone), an empty short text, or bytes that are no label; or, with
    guessing off, any texts while QUILLMARK_MEMORY turns the memory off.
    Only the memory the stamp leaves beside the file (the extended
    attribute user.quillmark) finds such a record again, and the message
    says whether one was left. Where none is kept (a file system without
    user attributes, a copy that drops them, QUILLMARK_MEMORY=off), a later
    set_info() adds another record after it and strip_info() leaves it
    unless given its texts (short=, long=)."""

    __module__ = "quillmark"


class KeyWarning(UserWarning):
    """key_from_file() read a key with bytes that do not count: only the
    first 12 bytes of a key count, a byte of 0x80 or above hides the bytes
    before it in its group of four, and the top bit of the 5th byte and the
    top three bits of the 9th never count, so keys that differ only there
    give the same records."""

    __module__ = "quillmark"


class TimesNotKeptWarning(UserWarning):
    """set_info() or strip_info() was asked to keep the file's times
    (preserve_times=True) and changed the file, but could not set its times
    back: setting them takes the file's owner (or a privileged process),
    while writing it only takes write permission. The record was written or
    removed all the same. errno says why (EPERM for a file of another
    owner), filename names the file."""

    __module__ = "quillmark"

    def __init__(self, message, errno=0, filename=None):
        super().__init__(message)
        self.errno = errno
        self.filename = filename


class MemoryWarning(UserWarning):
    """set_info() or strip_info() changed the file, but could not keep its
    memory (the extended attribute user.quillmark) true; the change itself
    was made. Either the record just written needs a memory to be found
    again and none could be written (a file system without user
    attributes, no room left for one): that record will not be found
    again, so a later set_info() adds another record after it and
    strip_info() leaves it unless given its texts (short=, long=). Or an
    old memory that names no record the file now ends in could not be
    removed. errno says why (EOPNOTSUPP, ENOSPC, ...), filename names the
    file."""

    __module__ = "quillmark"

    def __init__(self, message, errno=0, filename=None):
        super().__init__(message)
        self.errno = errno
        self.filename = filename

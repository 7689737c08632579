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
    """set_info() was given a text that will not read back as a label (a
    control byte, bytes that are neither UTF-8 nor single-byte text, or an
    empty short text), so the record it writes is not recognised as one:
    get_info() gives its texts only with force=True, strip_info() removes it
    only with force=True, and a later set_info() adds another record after
    it unless given replace=True."""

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

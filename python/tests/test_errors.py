"""Each failure raises the OSError subclass its reason calls for, with
errno, the plain reason as strerror and the name as given, and leaves the
file as it was."""
import errno
import fcntl
import os
import socket
import stat
import subprocess
import tempfile
from pathlib import Path

import pytest

import quillmark
from conftest import PLAIN, missing, run_call

CALLS = {
    "set_info": lambda path: quillmark.set_info(path, "Rev-C", "Released"),
    "get_info": quillmark.get_info,
    "strip_info": quillmark.strip_info,
}


def failure(call, path):
    """The exception CALL raises on path, checked for what every failure has."""
    with pytest.raises(OSError) as caught:
        CALLS[call](path)
    assert caught.value.filename == path
    assert caught.value.strerror
    return caught.value


@pytest.fixture
def fifo(tmp_path):
    path = tmp_path / "fifo"
    os.mkfifo(path)
    return path


@pytest.fixture
def unix_socket(tmp_path):
    path = tmp_path / "socket"
    server = socket.socket(socket.AF_UNIX)
    server.bind(str(path))
    yield path
    server.close()


@pytest.mark.parametrize("call", sorted(CALLS))
class TestWhatIsNotThere:
    def test_a_missing_file(self, call, tmp_path):
        path = str(tmp_path / "missing")
        error = failure(call, path)
        assert (type(error), error.errno, error.strerror) == (FileNotFoundError, errno.ENOENT, "no such file")
        assert not os.path.exists(path)

    def test_a_file_where_a_directory_should_be(self, call, make_file):
        path = str(make_file()) + "/child"
        error = failure(call, path)
        assert (type(error), error.errno, error.strerror) == (NotADirectoryError, errno.ENOTDIR, "no such file")


@pytest.mark.parametrize("call", sorted(CALLS))
class TestWhatIsNoRegularFile:
    def test_a_directory(self, call, tmp_path):
        error = failure(call, tmp_path)
        assert (type(error), error.errno, error.strerror) == (IsADirectoryError, errno.EISDIR, "not a regular file")
        assert list(tmp_path.iterdir()) == []

    @pytest.mark.parametrize("target", ["fifo", "device", "kernel file"])
    def test_other_kinds_are_never_read_or_written(self, call, target, fifo):
        path = {"fifo": str(fifo), "device": "/dev/null", "kernel file": "/proc/self/comm"}[target]
        error = failure(call, path)
        assert isinstance(error, quillmark.NotRegularFileError)
        assert (error.errno, error.strerror) == (errno.ENODEV, "not a regular file")
        if target == "fifo":
            assert stat.S_ISFIFO(os.stat(path).st_mode)

    def test_a_socket(self, call, unix_socket):
        # Refused from its look-up, before any open, as FIFOs and devices.
        error = failure(call, unix_socket)
        assert isinstance(error, quillmark.NotRegularFileError)
        assert error.errno == errno.ENODEV


class TestInUse:
    """flock locks belong to the open file, so a lock taken here shuts the
    core's own open out as another process's would."""

    @pytest.fixture
    def stamped(self, make_file):
        path = make_file()
        quillmark.set_info(path, "Rev-B", "Approved")
        return path

    def hold(self, path, lock):
        handle = open(path, "rb")
        fcntl.flock(handle, lock | fcntl.LOCK_NB)
        return handle

    @pytest.mark.parametrize("call", sorted(CALLS))
    def test_an_exclusive_holder_keeps_every_call_out(self, call, stamped):
        before = stamped.read_bytes()
        with self.hold(stamped, fcntl.LOCK_EX):
            error = failure(call, stamped)
        assert isinstance(error, quillmark.FileInUseError) and isinstance(error, BlockingIOError)
        assert (error.errno, error.strerror) == (errno.EWOULDBLOCK, "in use by another program")
        assert stamped.read_bytes() == before

    def test_a_reader_keeps_writers_out_but_not_readers(self, stamped):
        before = stamped.read_bytes()
        with self.hold(stamped, fcntl.LOCK_SH):
            assert quillmark.get_info(stamped) == (b"Rev-B", b"Approved", True, "strong")
            assert quillmark.strip_info(stamped, dry_run=True) is True
            with pytest.raises(quillmark.FileInUseError):
                quillmark.set_info(stamped, "Rev-C", "Released")
            with pytest.raises(quillmark.FileInUseError):
                quillmark.strip_info(stamped)
        assert stamped.read_bytes() == before


@pytest.mark.parametrize("limit_past_end, outcome", [(23, "error"), (24, "added")])
def test_the_file_size_limit(shared_dir, make_file, limit_past_end, outcome):
    # In a child: the limit would also stop this process's own writes.
    path = make_file(directory=shared_dir)
    report = run_call("set_info", path, "Rev-B", "Approved", file_size_limit=len(PLAIN) + limit_past_end)
    if outcome == "error":
        assert report == {"error": "FileTooLargeError", "errno": errno.EFBIG,
                          "strerror": "file would grow past the size limit", "filename": str(path)}
        assert path.read_bytes() == PLAIN
    else:
        assert report == {"result": "added"}
        assert quillmark.get_info(path) == (b"Rev-B", b"Approved", True, "strong")


def test_file_too_large_is_an_oserror():
    assert issubclass(quillmark.FileTooLargeError, OSError)
    assert issubclass(quillmark.NotRegularFileError, OSError)
    assert issubclass(quillmark.FileInUseError, BlockingIOError)


@pytest.mark.parametrize(
    "name, code, cls",
    [
        ("x" * 5000, errno.ENAMETOOLONG, OSError),  # a name too long
        ("loop", errno.ELOOP, OSError),             # a symbolic link to itself
        ("", errno.ENOENT, FileNotFoundError),      # as Python's own open("") is
    ],
)
@pytest.mark.parametrize("call", sorted(CALLS))
def test_invalid_paths(call, tmp_path, name, code, cls):
    os.symlink("loop", tmp_path / "loop")
    path = str(tmp_path / name) if name else name
    error = failure(call, path)
    assert (type(error), error.errno, error.strerror) == (cls, code, "invalid path")


class TestPermissions:
    """As the unprivileged user when the tests run as root (root may write
    any file), else in this process."""

    @pytest.fixture
    def call_as_user(self, as_nobody):
        if as_nobody is not None:
            return as_nobody

        def in_process(name, *args, **kwargs):
            try:
                result = getattr(quillmark, name)(*args, **kwargs)
            except OSError as e:
                return {"error": type(e).__name__, "errno": e.errno, "strerror": e.strerror,
                        "filename": str(e.filename)}
            if isinstance(result, tuple):
                result = [r.decode("latin-1") if isinstance(r, bytes) else r for r in result]
            return {"result": result}

        return in_process

    @pytest.fixture
    def stamped(self, shared_dir, make_file):
        path = make_file(directory=shared_dir)
        quillmark.set_info(path, "Rev-B", "Approved")
        return path

    def denied(self, path, why):
        return {"error": "PermissionError", "errno": errno.EACCES, "strerror": why, "filename": str(path)}

    @pytest.mark.parametrize("call, args", [("set_info", ("Rev-C", "Released")), ("strip_info", ())])
    def test_a_read_only_file_is_not_changed(self, call_as_user, stamped, call, args):
        before = stamped.read_bytes()
        stamped.chmod(0o444)
        assert call_as_user(call, stamped, *args) == self.denied(stamped, "read-only")
        assert stamped.read_bytes() == before

    def test_a_read_only_file_is_read_and_dry_runs_foresee_the_failure(self, call_as_user, stamped):
        before = stamped.read_bytes()
        stamped.chmod(0o444)
        assert call_as_user("get_info", stamped) == {"result": ["Rev-B", "Approved", True, "strong"]}
        # A dry run meets what the real run would.
        assert call_as_user("set_info", stamped, "Rev-C", "Released", dry_run=True) == self.denied(stamped, "read-only")
        assert call_as_user("strip_info", stamped, dry_run=True) == self.denied(stamped, "read-only")
        assert stamped.read_bytes() == before

    @pytest.mark.parametrize("call, args", [("set_info", ("Rev-C", "Released")), ("get_info", ()), ("strip_info", ())])
    def test_a_file_that_may_not_be_read(self, call_as_user, stamped, call, args):
        before = stamped.read_bytes()
        stamped.chmod(0o000)
        assert call_as_user(call, stamped, *args) == self.denied(stamped, "permission denied")
        stamped.chmod(0o644)
        assert stamped.read_bytes() == before

    def test_a_directory_that_may_not_be_entered(self, call_as_user, stamped):
        stamped.parent.chmod(0o600)  # no search permission, for its owner too
        try:
            assert call_as_user("get_info", stamped) == self.denied(stamped, "permission denied")
        finally:
            stamped.parent.chmod(0o755)


class TestReadOnlyFiles:
    """What no permission bit makes read-only: a read-only file system, an
    immutable or append-only file. Root may not write these either."""

    @pytest.fixture(params=["read-only file system", "immutable", "append-only"])
    def locked(self, request):
        if os.geteuid() != 0:
            pytest.skip("mounting a file system and chattr need root")
        mount_point = Path(tempfile.mkdtemp(prefix="quillmark-ro-"))
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(mount_point)]).returncode:
            mount_point.rmdir()
            missing("cannot mount a tmpfs")
        path = mount_point / "file.dat"
        path.write_bytes(PLAIN)
        quillmark.set_info(path, "Rev-B", "Approved")
        how = {"read-only file system": ["mount", "-o", "remount,ro", str(mount_point)],
               "immutable": ["chattr", "+i", str(path)],
               "append-only": ["chattr", "+a", str(path)]}[request.param]
        code = errno.EROFS if request.param == "read-only file system" else errno.EPERM
        try:
            if subprocess.run(how).returncode:
                missing(f"cannot make a file {request.param}")
            yield path, code
        finally:
            subprocess.run(["chattr", "-i", "-a", str(path)], stderr=subprocess.DEVNULL)
            subprocess.run(["umount", str(mount_point)], check=True)
            mount_point.rmdir()

    @pytest.mark.parametrize("call", ["set_info", "strip_info"])
    @pytest.mark.parametrize("dry_run", [False, True])
    def test_it_is_not_changed_and_a_dry_run_says_so(self, locked, call, dry_run):
        path, code = locked
        before = path.read_bytes()
        with pytest.raises(PermissionError) as caught:
            if call == "set_info":
                quillmark.set_info(path, "Rev-C", "Released", dry_run=dry_run)
            else:
                quillmark.strip_info(path, dry_run=dry_run)
        error = caught.value
        assert (error.errno, error.strerror, error.filename) == (code, "read-only", path)
        assert path.read_bytes() == before

    def test_it_is_read(self, locked):
        path, _ = locked
        assert quillmark.get_info(path) == (b"Rev-B", b"Approved", True, "strong")

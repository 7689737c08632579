"""preserve_times= keeps a file's times through a change, and wait= waits
for a file that another opener holds, as the tool's -p and --wait do."""
import errno
import fcntl
import json
import os
import signal
import subprocess
import sys
import threading
import time
import warnings

import pytest

import quillmark
from conftest import NOBODY, PLAIN

# Times in the past with nanoseconds a rounding would lose; the access time
# older than the modification time, so that reading the tail moves it
# (relatime) and only setting it back keeps it.
OLD = (1_000_000_000_123_456_789, 1_100_000_000_987_654_321)

CHANGES = {
    "set_info adds": (PLAIN, lambda p, **kw: quillmark.set_info(p, "Rev-B", "Lines", **kw)),
    "set_info replaces": (None, lambda p, **kw: quillmark.set_info(p, "Rev-C", "Lines", **kw)),
    "strip_info": (None, lambda p, **kw: quillmark.strip_info(p, **kw)),
}


def times(path):
    st = os.stat(path)
    return st.st_atime_ns, st.st_mtime_ns


@pytest.mark.parametrize("change", sorted(CHANGES))
def test_preserve_times_keeps_both_times_to_the_nanosecond(change, make_file):
    content, call = CHANGES[change]
    path = make_file(content or PLAIN)
    if content is None:
        quillmark.set_info(path, "Rev-A", "first")
    before = path.read_bytes()
    os.utime(path, ns=OLD)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        call(path, preserve_times=True)
    assert times(path) == OLD
    assert path.read_bytes() != before

    # Without it the change moves the modification time, as the system does.
    path.write_bytes(before)
    os.utime(path, ns=OLD)
    call(path)
    assert times(path)[1] != OLD[1]


def test_a_dry_run_or_a_read_sets_no_times(make_file):
    path = make_file()
    os.utime(path, ns=OLD)
    assert quillmark.set_info(path, "Rev-B", "Lines", dry_run=True, preserve_times=True) == "added"
    assert path.read_bytes() == PLAIN


_CHILD = r"""
import json, sys, warnings
import quillmark
with warnings.catch_warnings(record=True) as seen:
    warnings.simplefilter("always")
    result = quillmark.set_info(sys.argv[1], "Rev-B", "Lines", preserve_times=True)
print(json.dumps({"result": result, "warnings": [
    [w.category.__name__, str(w.message), w.message.errno, w.message.filename] for w in seen]}))
"""


def test_a_file_whose_times_cannot_be_set_gets_its_record_and_a_warning(shared_dir):
    if os.geteuid() != 0:
        # The stage's run as root covers it; its run as nobody cannot.
        pytest.skip("making a file of another owner needs root")
    path = shared_dir / "shared.dat"
    path.write_bytes(PLAIN)
    path.chmod(0o666)
    os.utime(path, ns=OLD)
    done = subprocess.run(
        [sys.executable, "-c", _CHILD, str(path)], user=NOBODY, group=NOBODY, extra_groups=[],
        capture_output=True, text=True, timeout=60, cwd="/",
    )
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["result"] == "added"
    assert report["warnings"] == [
        ["TimesNotKeptWarning", f"{path}: times not kept ({os.strerror(errno.EPERM)})", errno.EPERM, str(path)]
    ]
    assert quillmark.get_info(path) == (b"Rev-B", b"Lines", True, "strong")
    assert times(path)[1] != OLD[1]


class Holder:
    """Holds a file as another program would, with an exclusive flock."""

    def __init__(self, path):
        self.handle = open(path, "rb")
        fcntl.flock(self.handle, fcntl.LOCK_EX)

    def release_after(self, seconds):
        timer = threading.Timer(seconds, self.handle.close)
        timer.start()
        return timer

    def close(self):
        self.handle.close()


CALLS = {
    "set_info": lambda p, **kw: quillmark.set_info(p, "Rev-B", "Lines", **kw),
    "get_info": lambda p, **kw: quillmark.get_info(p, **kw),
    "strip_info": lambda p, **kw: quillmark.strip_info(p, **kw),
}


@pytest.mark.parametrize("call", sorted(CALLS))
def test_wait_takes_a_file_once_its_holder_lets_go(call, make_file):
    path = make_file()
    holder = Holder(path)
    try:
        with pytest.raises(quillmark.FileInUseError):
            CALLS[call](path)
        timer = holder.release_after(0.3)
        start = time.monotonic()
        CALLS[call](path, wait=20)
        took = time.monotonic() - start
        timer.join()
        assert 0.3 <= took < 10
    finally:
        holder.close()


def test_wait_gives_up_when_the_time_is_up(make_file):
    path = make_file()
    holder = Holder(path)
    try:
        start = time.monotonic()
        with pytest.raises(quillmark.FileInUseError):
            quillmark.set_info(path, "Rev-B", "Lines", wait=0.4)
        assert 0.4 <= time.monotonic() - start < 10
        assert path.read_bytes() == PLAIN
    finally:
        holder.close()


def test_ctrl_c_ends_a_wait(make_file):
    path = make_file()
    holder = Holder(path)
    # A process started in the background inherits SIGINT ignored, and then
    # the interpreter raises no KeyboardInterrupt; give it its usual handler.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        start = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            quillmark.set_info(path, "Rev-B", "Lines", wait=60)
        assert time.monotonic() - start < 10
        assert path.read_bytes() == PLAIN
    finally:
        signal.signal(signal.SIGINT, previous)
        holder.close()


@pytest.mark.parametrize("wait, error", [(-1, ValueError), (float("nan"), ValueError), (86401, ValueError),
                                         ("1", TypeError), (True, TypeError), (None, TypeError)])
def test_a_wait_that_is_no_time_is_refused(wait, error, make_file):
    path = make_file()
    with pytest.raises(error):
        quillmark.set_info(path, "Rev-B", "Lines", wait=wait)
    assert path.read_bytes() == PLAIN

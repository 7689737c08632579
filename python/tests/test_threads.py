"""The GIL is released while a call works on its file: calls from several
threads overlap, and other threads run meanwhile."""
import errno
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

import quillmark
from conftest import PLAIN, missing

# Each call's flock is made this slow by strace's fault injection: a slow
# file system, where a call waits on the system with nothing to compute.
DELAY_SECONDS = 0.4
THREADS = 4

_CHILD = r"""
import json, sys, threading, time
import quillmark
paths = sys.argv[1:]
barrier = threading.Barrier(len(paths))
results = {}

def stamp(path):
    barrier.wait()
    results[path] = quillmark.set_info(path, "thread", "file " + path[-1:])

ticks = 0
stop = False
def tick():
    global ticks
    while not stop:
        ticks += 1
        time.sleep(0.001)

ticker = threading.Thread(target=tick)
ticker.start()
threads = [threading.Thread(target=stamp, args=(p,)) for p in paths]
start = time.monotonic()
for t in threads: t.start()
for t in threads: t.join()
elapsed = time.monotonic() - start
stop = True
ticker.join()
print(json.dumps({"elapsed": elapsed, "ticks": ticks, "results": results}))
"""


def test_calls_on_a_slow_file_system_overlap(shared_dir):
    strace = shutil.which("strace")
    if strace is None:
        missing("strace (Debian: strace) makes the slow file system")
    paths = []
    for n in range(THREADS):
        path = shared_dir / f"file{n}"
        path.write_bytes(PLAIN)
        paths.append(str(path))
    done = subprocess.run(
        [strace, "-f", "-qq", "-o", "/dev/null", "-e",
         f"inject=flock:delay_enter={int(DELAY_SECONDS * 1e6)}",
         sys.executable, "-c", _CHILD, *paths],
        capture_output=True, text=True, timeout=120, env={k: v for k, v in os.environ.items() if k != "QUILLMARK_KEY"},
    )
    if done.returncode != 0 and "ptrace" in done.stderr:
        missing(f"strace cannot trace here: {done.stderr.strip()}")
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["results"] == {p: "added" for p in paths}
    for n, path in enumerate(paths):
        assert quillmark.get_info(path) == (b"thread", f"file {n}".encode(), True, "strong")
    # With the GIL held the calls would take their turns: THREADS delays.
    assert report["elapsed"] < 2 * DELAY_SECONDS, report
    # And the ticking thread ran on while every call waited.
    assert report["ticks"] > DELAY_SECONDS / 0.001 / 4, report


def run_threads(target, args_list):
    """Runs target(*args) on a thread for each args, all started together;
    re-raises here what any of them raised."""
    barrier = threading.Barrier(len(args_list))
    errors = []

    def run(*args):
        barrier.wait()
        try:
            target(*args)
        except BaseException as e:  # reported by the test, not lost in the thread
            errors.append(e)

    threads = [threading.Thread(target=run, args=args) for args in args_list]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]


def test_threads_on_one_file_take_turns(make_file):
    # Every call either is done or fails as in use; the file ends in exactly
    # one record, whatever order they came in.
    path = make_file()
    outcomes = []

    def stamp(n):
        for _ in range(50):
            try:
                outcomes.append(quillmark.set_info(path, f"t{n}", "same file"))
            except quillmark.FileInUseError as e:
                assert e.errno == errno.EWOULDBLOCK
                outcomes.append("in use")

    run_threads(stamp, [(n,) for n in range(8)])
    assert len(outcomes) == 400 and set(outcomes) <= {"added", "replaced", "in use"}
    assert outcomes.count("added") == 1
    assert path.stat().st_size == len(PLAIN) + 24
    assert path.read_bytes()[: len(PLAIN)] == PLAIN
    info = quillmark.get_info(path)
    assert info.is_record and info.long == b"same file"


def test_threads_on_many_files(make_file):
    paths = [make_file(name=f"f{n}") for n in range(64)]

    def work(chunk):
        for path in chunk:
            quillmark.set_info(path, path.name, "many files")
            assert quillmark.get_info(path) == (path.name.encode(), b"many files", True, "strong")
            assert quillmark.strip_info(path, dry_run=True)

    run_threads(work, [(paths[n::8],) for n in range(8)])
    for path in paths:
        assert path.read_bytes()[: len(PLAIN)] == PLAIN
        assert quillmark.get_info(path) == (path.name.encode(), b"many files", True, "strong")


# A thread in a call that waits for a file another program holds, while
# the main thread is interrupted in its join() of that thread (which Python
# 3.11 then counts as done): the interpreter finalizes with the call under
# way. The finalizing is held at a moment with the GIL free for as long as
# the test wants: its last flush of standard output (filled at exit, after
# the interrupt's traceback is out, into a buffer larger than the pipe)
# waits until the test reads, and the call's thread comes back meanwhile.
_INTERRUPTED_CHILD = r"""
import atexit, fcntl, io, signal, sys, threading, time
import quillmark
path, call, kind = sys.argv[1:]
# Started in the background, the child would inherit SIGINT ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
holder = open(path, "rb")
fcntl.flock(holder, fcntl.LOCK_EX)
calls = {
    "set_info": lambda: quillmark.set_info(path, "Rev-B", "Lines", wait=3),
    "get_info": lambda: quillmark.get_info(path, wait=3),
    "strip_info": lambda: quillmark.strip_info(path, wait=3),
}

def work():
    try:
        calls[call]()
    except quillmark.FileInUseError:
        pass

sys.stdout = io.TextIOWrapper(io.BufferedWriter(io.FileIO(1, "w", closefd=False), buffer_size=1 << 20))
atexit.register(lambda: sys.stdout.write("x" * 200_000))
thread = threading.Thread(target=work, daemon=kind == "daemon")
thread.start()
time.sleep(0.3)  # well inside the call's wait
print("joining", flush=True)
thread.join()
"""


@pytest.mark.parametrize("kind", ["daemon", "non-daemon"])
@pytest.mark.parametrize("call", ["set_info", "get_info", "strip_info"])
def test_an_interrupt_during_a_call_on_a_thread_ends_the_interpreter_as_an_interrupt(call, kind, make_file):
    # By SIGINT, as an interpreter that an interrupt ended exits, with all
    # its output; never by SIGABRT (status 134) after "terminate called
    # without an active exception", as when the call's thread, taking the
    # GIL back while the interpreter finalized, was ended in a destructor.
    path = make_file()
    child = subprocess.Popen([sys.executable, "-c", _INTERRUPTED_CHILD, str(path), call, kind],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env={k: v for k, v in os.environ.items() if k != "QUILLMARK_KEY"})
    try:
        assert child.stdout.readline() == "joining\n"
        time.sleep(0.2)
        child.send_signal(signal.SIGINT)
        time.sleep(0.6)  # the interpreter finalizing, its output unread
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
        child.wait()
    assert "terminate called" not in err, err
    assert child.returncode == -signal.SIGINT, err
    assert err.rstrip().endswith("KeyboardInterrupt"), err
    assert out == "x" * 200_000
    assert path.read_bytes() == PLAIN

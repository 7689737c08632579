"""Fixtures of the quillmark tests: files on disk, the unprivileged user,
the C library, and subprocesses with their own environment.

Run against the installed package (scripts/stages/60-python.sh installs it
into a virtual environment first). QUILLMARK_LIBRARY names libquillmark.so
for the comparisons with the C library. With QUILLMARK_PYTHON_STRICT=1, as
the stage sets it, a test whose prerequisite is missing (the C library,
strace, a way to run as "nobody") fails instead of being skipped.
"""
import ctypes
import json
import os
import resource
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

# The user and group "nobody" on Debian.
NOBODY = 65534

# A file's own bytes that end in no record: zeros at the end are not
# laid out as a record (its first byte must be nonzero).
PLAIN = b"payload of the file\n" + b"\x00" * 24

if os.environ.get("QUILLMARK_KEY"):
    pytest.exit("unset QUILLMARK_KEY: the tests compare records made with the built-in key", 2)


def missing(reason):
    """Skips the test, or fails it when every test must run."""
    if os.environ.get("QUILLMARK_PYTHON_STRICT") == "1":
        pytest.fail(f"prerequisite missing: {reason}")
    pytest.skip(reason)


@pytest.fixture
def make_file(tmp_path):
    """make_file(content=PLAIN, name="file.dat") -> Path of a new file."""

    def make(content=PLAIN, name="file.dat", directory=None):
        path = Path(directory or tmp_path) / name
        path.write_bytes(content)
        return path

    return make


@pytest.fixture
def shared_dir():
    """A directory that the unprivileged user can reach (pytest's own
    temporary directories are root's alone)."""
    path = Path(tempfile.mkdtemp(prefix="quillmark-py-"))
    path.chmod(0o755)
    yield path
    subprocess.run(["rm", "-rf", str(path)], check=False)


# Runs one call in a child interpreter and prints what came of it as JSON:
# the result (bytes as latin-1 text), or the exception's class, errno,
# strerror and filename.
_CHILD = r"""
import json, sys
import quillmark
call, args, kwargs = json.loads(sys.argv[1])
try:
    result = getattr(quillmark, call)(*args, **kwargs)
    if isinstance(result, quillmark.Key):
        result = repr(result)
    if isinstance(result, tuple):
        result = [r.decode("latin-1") if isinstance(r, bytes) else r for r in result]
    out = {"result": result}
except Exception as e:
    out = {"error": type(e).__name__, "errno": getattr(e, "errno", None),
           "strerror": getattr(e, "strerror", None), "filename": getattr(e, "filename", None)}
print(json.dumps(out))
"""


def run_call(call, *args, user=None, env=None, file_size_limit=None, **kwargs):
    """Runs quillmark.CALL(*args, **kwargs) in a child interpreter, as
    `user` when given, with QUILLMARK_KEY only as `env` sets it and the
    file-size limit (RLIMIT_FSIZE) given; returns the child's report.
    Arguments are passed as str."""
    child_env = {k: v for k, v in os.environ.items() if k != "QUILLMARK_KEY"}
    child_env.update(env or {})
    extra = {}
    if user is not None:
        extra = dict(user=user, group=user, extra_groups=[])
    if file_size_limit is not None:
        limit = (file_size_limit, file_size_limit)
        extra["preexec_fn"] = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, limit)
    done = subprocess.run(
        [sys.executable, "-c", _CHILD, json.dumps([call, [str(a) for a in args], kwargs])],
        env=child_env, capture_output=True, text=True, timeout=60, cwd="/", **extra,
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.fixture(scope="session")
def as_nobody():
    """as_nobody(call, *args, **kwargs): the call's report, made as the
    unprivileged user when the tests run as root, so that permissions
    count; in-process semantics otherwise."""
    if os.geteuid() != 0:
        return None
    probe = subprocess.run(
        [sys.executable, "-c", "import quillmark"], user=NOBODY, group=NOBODY, extra_groups=[],
        capture_output=True, text=True, cwd="/",
    )
    if probe.returncode != 0:
        missing(f"the unprivileged user cannot import quillmark: {probe.stderr.strip()}")

    def call(name, *args, **kwargs):
        return run_call(name, *args, user=NOBODY, **kwargs)

    return call


@pytest.fixture(scope="session")
def c_library():
    """libquillmark.so through ctypes, as a host loads it."""
    path = os.environ.get("QUILLMARK_LIBRARY")
    if not path:
        missing("QUILLMARK_LIBRARY does not name libquillmark.so")
    lib = ctypes.CDLL(path, use_errno=True)
    for name in ("SetInfo", "GetInfo"):
        getattr(lib, name).argtypes = [ctypes.c_char_p] * 3
        getattr(lib, name).restype = ctypes.c_int
    return lib


def _keeps_attributes(directory):
    """Whether the file system of `directory` keeps user extended
    attributes, where a stamp leaves its memory."""
    probe = Path(directory) / ".attribute-probe"
    probe.write_bytes(b"")
    try:
        os.setxattr(probe, "user.probe", b"1")
        return True
    except OSError:
        return False
    finally:
        probe.unlink()


@pytest.fixture
def remembering(tmp_path):
    if not _keeps_attributes(tmp_path):
        pytest.skip("the temporary directory's file system keeps no user extended attributes")


@pytest.fixture
def no_memory(monkeypatch):
    """Stamps leave no memory: the presence rule decides alone."""
    monkeypatch.setenv("QUILLMARK_MEMORY", "off")

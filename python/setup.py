# SPDX-License-Identifier: MIT
"""Builds the quillmark Python package: the native module quillmark._native
linked against the C++ core of the source tree this directory is part of.

The core is never compiled here: CMake builds its static, position-
independent library quillmark_core (see core/CMakeLists.txt) and tells the
include directories and definitions it is used with, and the extension is
linked against that library. Everything built goes below the source tree's
build/ directory.

A source distribution carries the parts of the tree the core is built
from (CMakeLists.txt, cmake/, include/, src/, LICENSE) in quillmark-core/,
so it builds by itself. QUILLMARK_SOURCE_DIR names the source tree when
this directory is neither in it nor such a distribution; QUILLMARK_CMAKE_ARGS adds options to the core's configuration (such as
-DQUILLMARK_DEFAULT_KEY=..., which must match the C library's for records
to read back across them).
"""
import json
import os
import re
import shlex
import shutil
import subprocess
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension
from setuptools import setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
# What of the source tree the core is built from, as a subproject.
CORE_PARTS = ["CMakeLists.txt", "LICENSE", "cmake", "include", "src"]
# Where a source distribution carries them.
CARRIED = HERE / "quillmark-core"


def source_tree():
    if os.environ.get("QUILLMARK_SOURCE_DIR"):
        return Path(os.environ["QUILLMARK_SOURCE_DIR"]).resolve()
    if (CARRIED / "CMakeLists.txt").is_file():
        return CARRIED
    return HERE.parent


SOURCE = source_tree()
if not (SOURCE / "src" / "record" / "record_store.h").is_file():
    raise SystemExit(
        f"quillmark: {SOURCE} is not the Quillmark source tree; build from python/ inside it "
        "or set QUILLMARK_SOURCE_DIR"
    )
BUILD = SOURCE / "build" / "python"
BUILD.mkdir(parents=True, exist_ok=True)


def project_version():
    """The version written once, in project(Quillmark VERSION ...)."""
    text = (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"^project\(Quillmark\s+VERSION\s+([0-9.]+)", text, re.MULTILINE)
    if not match:
        raise SystemExit("quillmark: no project(Quillmark VERSION ...) in CMakeLists.txt")
    return match.group(1)


class BuildWithCore(build_ext):
    """Builds quillmark_core with CMake, then links each extension to it."""

    def run(self):
        core = self.build_core(Path(self.build_temp).resolve() / "core")
        for ext in self.extensions:
            ext.include_dirs[:0] = core["include_dirs"]
            ext.define_macros += [tuple(d.split("=", 1)) if "=" in d else (d, None)
                                  for d in core["definitions"] if d]
            ext.extra_objects.append(core["library"])
            # Relink when the core changed.
            ext.depends.append(core["library"])
        super().run()

    def build_core(self, directory):
        cmake = shutil.which("cmake")
        if cmake is None:
            raise SystemExit("quillmark: building the core needs cmake (Debian: cmake)")
        configure = [cmake, "-S", str(HERE / "core"), "-B", str(directory),
                     f"-DQUILLMARK_SOURCE_DIR={SOURCE}", "-DCMAKE_BUILD_TYPE=Release"]
        if shutil.which("ninja") and not (directory / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("QUILLMARK_CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        # The CPUs this process may run on, so that taskset limits the build too.
        cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
        subprocess.run([cmake, "--build", str(directory), "--target", "quillmark_core",
                        "--parallel", str(cpus or 2)], check=True)
        return json.loads((directory / "core.json").read_text(encoding="utf-8"))


class SdistWithCore(sdist):
    """A source distribution that carries the core's sources, so that it
    builds away from the tree."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        if SOURCE == CARRIED:
            return  # already in the files, from the distribution's own copy
        target = Path(base_dir) / CARRIED.name
        for part in CORE_PARTS:
            source = SOURCE / part
            if source.is_dir():
                shutil.copytree(source, target / part, ignore=shutil.ignore_patterns("__pycache__"))
            else:
                target.mkdir(parents=True, exist_ok=True)
                shutil.copy2(source, target / part)


VERSION = project_version()

setup(
    version=VERSION,
    packages=["quillmark"],
    package_data={"quillmark": ["py.typed", "*.pyi"]},
    license_files=["LICENSE"],
    ext_modules=[
        Pybind11Extension(
            "quillmark._native",
            ["src/native.cpp"],
            define_macros=[("QUILLMARK_VERSION", f'"{VERSION}"')],
            cxx_std=17,
        )
    ],
    cmdclass={"build_ext": BuildWithCore, "sdist": SdistWithCore},
    options={
        "build": {"build_base": str(BUILD)},
        "egg_info": {"egg_base": str(BUILD)},
    },
)

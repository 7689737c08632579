#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python package: a wheel made with python3 -m build, the package
# installed by pip from python/ into a fresh virtual environment (offline,
# on Debian's setuptools and pybind11), and its pytest suite run against
# the installed package, as root (dropping to nobody where access matters)
# and again as nobody, with libquillmark.so for the record comparisons.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

need_packages base python
python=/usr/bin/python3
root=$PWD
version=$(project_version)
# The environment and a copy of the tests live where nobody can reach them
# whatever the permissions of the source tree, and where the tree's
# python/ is not on the path: the installed package is what is tested.
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-python.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
export PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1

banner "python: libquillmark.so, for the record comparisons"
library=$(native_library)

banner "python: a wheel, python3 -m build --no-isolation --wheel"
rm -rf build/python-dist
"$python" -m build --no-isolation --wheel --outdir build/python-dist python
wheel=$(echo build/python-dist/quillmark-"$version"-*.whl)
[ -f "$wheel" ] || fail "no wheel quillmark-$version-*.whl in build/python-dist"
"$python" - "$wheel" "$version" <<'PY'
import sys, zipfile
wheel, version = sys.argv[1:]
names = zipfile.ZipFile(wheel).namelist()
need = ["quillmark/__init__.py", "quillmark/__init__.pyi", "quillmark/py.typed", "quillmark/_errors.py"]
missing = [n for n in need if n not in names]
native = [n for n in names if n.startswith("quillmark/_native.") and n.endswith(".so")]
metadata = zipfile.ZipFile(wheel).read(f"quillmark-{version}.dist-info/METADATA").decode()
fields = dict(line.split(": ", 1) for line in metadata.splitlines() if ": " in line)
problems = missing + ([] if native else ["the native module"])
problems += [f"{k}: {fields.get(k)!r}" for k, v in
             [("Name", "quillmark"), ("Version", version), ("License", "MIT")] if fields.get(k) != v]
if not fields.get("Summary"):
    problems.append("Summary")
if any(n.startswith("tests/") for n in names):
    problems.append("tests/ in the wheel")
if problems:
    sys.exit(f"FAIL: the wheel lacks or gets wrong: {', '.join(problems)}")
print(f"{wheel}: {len(names)} files, version {version}, license MIT")
PY
# The core is linked in: the module needs no libquillmark.so.
unzip_dir=$work/wheel
"$python" -m zipfile -e "$wheel" "$unzip_dir"
if readelf -d "$unzip_dir"/quillmark/_native.*.so | grep -q 'NEEDED.*libquillmark'; then
  fail "the native module loads libquillmark.so instead of linking the core"
fi

banner "python: pip install ./python into a fresh virtual environment"
venv=$work/venv
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --no-build-isolation --no-index ./python
installed=$(cd "$work" && "$venv/bin/python" -P -c 'import quillmark; print(quillmark.__file__)')
[[ $installed == "$venv"/* ]] || fail "quillmark is imported from $installed, not the environment"
echo "quillmark $version installed at ${installed%/__init__.py}"

banner "python: the tests, against the installed package"
cp -r python/tests "$work/tests"
chmod -R a+rX "$work"
run_tests() {
  (cd "$work" && env -u QUILLMARK_KEY QUILLMARK_LIBRARY="$library" QUILLMARK_PYTHON_STRICT=1 "$@" \
     "$venv/bin/python" -P -m pytest -p no:cacheprovider -q -ra "$work/tests")
}
run_tests
if [ "$(id -u)" -eq 0 ]; then
  banner "python: the tests again as nobody"
  run_tests setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work"
fi

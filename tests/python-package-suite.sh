#!/usr/bin/env bash
# The Python package as its users install it, from a copy of the source tree made as a fresh
# clone has it: pip into a venv (offline, with Debian's setuptools); pip into a plain venv
# whose setuptools came without the wheel package (as a pyenv or python.org Python's does),
# and into each pyenv Python's venv found; a wheel made by python3 -m build run from the
# tree's root beside a CMake build folder, installed into another venv, and the one-line
# advice of python3 -m build where the build module is missing; the Debian packages for the
# workers made by one command (the worker-packages workflow preset) and unpacked into a
# scratch root. Each converts with no environment variable from an unrelated folder; mypy
# checks a user's typed code against the package; the Python tests (doctests included) then
# run against the pip-installed package.
#   tests/python-package-suite.sh          run it
#   tests/python-package-suite.sh --needs  the Debian packages it needs, for tests/run-all.sh
set -euo pipefail
needs=(cmake:cmake ninja-build:ninja g++:g++ python3 python3-venv python3-pip
    python3-setuptools python3-wheel python3-build python3-mypy dpkg-dev:dpkg-architecture)
if [[ ${1:-} == --needs ]]; then
    echo "${needs[*]}"
    exit 0
fi
cd "$(dirname "$0")/.."
.ci/missing-packages --stop python-package-suite.sh "${needs[@]}" || exit 1
source=$PWD
python=/usr/bin/python3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "python-package-suite: FAILED: $*" >&2
    exit 1
}

# The program, for the tests' expected bytes (the same build as the Dask suite's).
cmake --preset ci >/dev/null
cmake --build --preset ci --target krd418 >/dev/null
program=$source/build/ci/krd418

# The tree as a clone has it: tracked and new files, nothing ignored (no build folders).
copy=$scratch/krd418
mkdir "$copy"
if git rev-parse --git-dir >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
        tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$copy"
else
    tar --exclude='./build*' -cf - . | tar -xf - -C "$copy"
fi

# Converts the sample with the package the venv's python imports, from an unrelated folder,
# with no krd418 variable set; prints the library it loaded.
check() {
    (cd "$scratch" && env -u KRD418_LIBRARY -u LD_LIBRARY_PATH -u PYTHONPATH "$1" -c '
import os, sys, krd418
data = open(sys.argv[1], "rb").read()
assert krd418.convert(data, "S40", ["/8-12", (24, 10)]) == open(sys.argv[2], "rb").read()
here = os.path.dirname(krd418.__file__)
assert here.startswith(sys.prefix), here
assert krd418._lib._name == os.path.join(here, "libkrd418.so.0"), krd418._lib._name
assert os.path.exists(os.path.join(here, "py.typed"))
print(krd418._lib._name)' "$source/examples/sample.ebc" "$source/examples/sample.sjis") ||
        fail "$2: the installed package does not convert the sample with its own library"
}

# pip install into a fresh venv of PYTHON made with VENV_OPTIONS, from a fresh copy; fails on
# any output on standard error. NAME names the case.
pip_install() { # NAME PYTHON VENV [VENV_OPTIONS...]
    local name=$1 interpreter=$2 venv=$3
    shift 3
    "$interpreter" -m venv "$@" "$venv"
    # Python 3.12's venvs come without setuptools: an offline build has nothing to build with.
    if ! "$venv/bin/python" -c 'import setuptools' 2>/dev/null; then
        echo "python-package-suite: $name: skipped, its venv has no setuptools"
        return
    fi
    local tree=$scratch/tree-$(basename "$venv")
    cp -a "$copy" "$tree"
    # An older setuptools (Python 3.9's venvs have 58) is told in one line what to install.
    if "$venv/bin/python" -c 'import setuptools, sys
sys.exit(int(setuptools.__version__.split(".")[0]) >= 61)'; then
        if "$venv/bin/pip" install --quiet --no-index --no-build-isolation "$tree" \
            >"$scratch/pip.log" 2>&1; then
            fail "$name: pip install with a setuptools older than 61 succeeded"
        fi
        grep -q "krd418's build needs setuptools 61 or later" "$scratch/pip.log" ||
            fail "$name: an old setuptools is not told what to install: $(tail -5 "$scratch/pip.log")"
        echo "python-package-suite: $name: its setuptools is older than 61, and pip says so"
        return
    fi
    "$venv/bin/pip" install --quiet --disable-pip-version-check --no-index \
        --no-build-isolation "$tree" >"$scratch/pip.log" 2>&1 ||
        fail "$name: pip install failed: $(tail -5 "$scratch/pip.log")"
    check "$venv/bin/python" "$name"
    "$venv/bin/pip" uninstall --quiet --yes krd418 || fail "$name: pip uninstall failed"
    "$venv/bin/pip" install --quiet --disable-pip-version-check --no-index \
        --no-build-isolation "$tree" >"$scratch/pip.log" 2>&1 ||
        fail "$name: pip install failed: $(tail -5 "$scratch/pip.log")"
}

echo "python-package-suite: pip install --no-index --no-build-isolation (a venv)"
pip_install "pip install" $python "$scratch/pip" --system-site-packages

echo "python-package-suite: pip install into a venv whose setuptools came without wheel"
pip_install "a venv without wheel" $python "$scratch/plain"
"$scratch/plain/bin/python" -c 'import wheel' 2>/dev/null && fail "the plain venv has wheel"
grep -qx "Generator: krd418 setup.py" "$scratch"/plain/lib/python3*/site-packages/krd418-*.dist-info/WHEEL ||
    fail "the plain venv's wheel was not made by setup.py's own writer"
# Every pyenv Python found (their venvs' setuptools come without wheel), from 3.9 on.
for interpreter in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.*/bin/python3; do
    [[ -x $interpreter ]] || continue
    "$interpreter" -c 'import sys; sys.exit(sys.version_info < (3, 9))' || continue
    echo "python-package-suite: pip install with $interpreter"
    pip_install "$interpreter" "$interpreter" "$scratch/pyenv-$(basename "$(dirname "$(dirname "$interpreter")")")"
done

echo "python-package-suite: python3 -m build --no-isolation from the tree's root beside a CMake build folder (a source distribution, and a wheel made from it), the wheel installed in a venv"
rooted=$scratch/rooted
cp -a "$copy" "$rooted"
(cd "$rooted" && cmake --preset release -DBUILD_TESTING=OFF >/dev/null)
[[ -f $rooted/build/__main__.py ]] || fail "the presets' build folder has no __main__.py"
(cd "$rooted" && $python -m build --no-isolation --outdir "$scratch/wheel" >"$scratch/build.log" 2>&1) ||
    fail "python3 -m build from the root: $(tail -5 "$scratch/build.log")"
# Where the build module is missing, one line says what to install.
if (cd "$rooted" && "$scratch/plain/bin/python" -m build >"$scratch/build.log" 2>&1); then
    fail "python3 -m build without the build module succeeded"
fi
[[ $(wc -l <"$scratch/build.log") == 1 ]] && grep -q "pip install build" "$scratch/build.log" ||
    fail "python3 -m build without the build module: $(cat "$scratch/build.log")"
wheels=("$scratch"/wheel/krd418-*-py3-none-*.whl)
[[ -f ${wheels[0]} ]] || fail "no wheel made"
[[ -f $(echo "$scratch"/wheel/krd418-*.tar.gz) ]] || fail "no source distribution made"
$python -m venv --system-site-packages "$scratch/wheel-venv"
"$scratch/wheel-venv/bin/pip" install --quiet --no-index "${wheels[0]}"
check "$scratch/wheel-venv/bin/python" "the wheel"

echo "python-package-suite: the workers' Debian packages from one command (cmake --workflow --preset worker-packages), unpacked into a scratch root"
workers=$scratch/workers
cp -a "$copy" "$workers"
(cd "$workers" && CMAKE_BUILD_PARALLEL_LEVEL=3 cmake --workflow --preset worker-packages \
    >"$scratch/workflow.log" 2>&1) || fail "the worker-packages workflow: $(tail -5 "$scratch/workflow.log")"
root=$scratch/workers-root
for package in libkrd418-0 libkrd418-dev python3-krd418; do
    deb=("$workers"/build/worker-packages/packages/${package}_*.deb)
    [[ -f ${deb[0]} ]] || fail "the worker-packages workflow made no $package"
    dpkg-deb -x "${deb[0]}" "$root"
done
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
loaded=$(cd "$scratch" && env -u KRD418_LIBRARY -u LD_LIBRARY_PATH \
    PYTHONPATH="$root/usr/lib/python3/dist-packages" $python -c '
import sys, krd418
data = open(sys.argv[1], "rb").read()
assert krd418.convert(data, "S40", "/8-12", "/24-10") == open(sys.argv[2], "rb").read()
print(krd418._lib._name)' "$source/examples/sample.ebc" "$source/examples/sample.sjis") ||
    fail "the unpacked python3-krd418 does not convert the sample"
[[ $loaded == "$root/usr/lib/$triplet/libkrd418.so.0" ]] ||
    fail "the unpacked python3-krd418 loaded $loaded"

echo "python-package-suite: a user's typed code checked by mypy against the installed package"
cat >"$scratch/typed.py" <<'PY'
import io
import pathlib
from typing import Any, List, Optional, Tuple

import krd418
import krd418.dask

sjis: bytes = krd418.convert(b"\xc1" * 80, 80, ["/8-12", (40, 20)], "/60-4")
length: int = krd418.convert_file("in.ebc", "out.sjis", "S80", (8, 12), threads=2)
with krd418.Converter("S2") as stream:
    piece: bytes = stream.convert(bytearray(b"\xc1\xc2"), final=True)
written, raw_run = krd418.Job(80).convert_records(memoryview(b""), bytearray(0), offset=0)
version: str = krd418.__version__
with krd418.open(io.BytesIO(b""), "rb", "S80", "/8-12") as reader:
    read: bytes = reader.read(10)
counts: Tuple[int, int] = krd418.copy_stream(io.BytesIO(b""), io.BytesIO(), 80, read_size=4096)
length = krd418.convert_file(open("in.ebc", "rb"), pathlib.Path("out.sjis"), "S80")
try:
    krd418.Job("S0")
except krd418.RefusalError as error:
    english: str = str(error)
    japanese: str = error.message
    argument: Optional[str] = error.argument
delivered: krd418.dask.Delivered = krd418.dask.convert_file("in.ebc", "out.sjis", "S80")
reads: int = delivered.reads
lengths: List[krd418.dask.Delivered] = krd418.dask.convert_files([("a", "b")], 80)
futures: List[Any] = krd418.dask.convert_files([("a", "b")], 80, sync=False)
status: int = krd418.dask.main(["in.ebc", "out.sjis", "S80"])
PY
(cd "$scratch" && env -u PYTHONPATH "$scratch/pip/bin/python" -m mypy --strict --no-incremental \
    typed.py) || fail "mypy --strict finds faults in typed code using the installed package"
printf 'import krd418, krd418.dask\nkrd418.convert("text", 80)\nkrd418.Job("S80").convert_file(1, 2)\nx: str = krd418.dask.convert_file("a", "b", "S80")\nkrd418.copy_stream("in", "out", 80)\n' \
    >"$scratch/wrong.py"
if (cd "$scratch" && env -u PYTHONPATH "$scratch/pip/bin/python" -m mypy --strict --no-incremental \
    wrong.py >"$scratch/mypy.log"); then
    fail "mypy --strict passes calls with wrong types: the package's types are not seen"
fi
for line in 2 3 4 5; do
    grep -q "wrong.py:$line: error" "$scratch/mypy.log" ||
        fail "mypy does not find the wrong call on line $line: $(cat "$scratch/mypy.log")"
done

echo "python-package-suite: the Python tests against the pip-installed package"
cd "$copy/tests/python"
env -u KRD418_LIBRARY -u PYTHONPATH KRD418_BIN="$program" PYTHONDONTWRITEBYTECODE=1 \
    "$scratch/pip/bin/python" -m unittest -v test_krd418 test_hostile test_interrupt

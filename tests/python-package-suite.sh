#!/usr/bin/env bash
# The Python package as its users install it, from a copy of the source tree made as a fresh
# clone has it: pip into a venv (offline, with Debian's setuptools), and a wheel made by
# python3 -m build from its source distribution installed into a second venv. Each converts
# with no environment variable from an unrelated folder, loading the library inside the
# package; mypy checks a user's typed code against it; the Python tests then run against
# the pip-installed package.
#   tests/python-package-suite.sh          run it
#   tests/python-package-suite.sh --needs  the Debian packages it needs, for tests/run-all.sh
set -euo pipefail
needs=(cmake:cmake ninja-build:ninja g++:g++ python3 python3-venv python3-pip
    python3-setuptools python3-wheel python3-build python3-mypy)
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

echo "python-package-suite: pip install --no-index --no-build-isolation (a venv)"
$python -m venv --system-site-packages "$scratch/pip"
"$scratch/pip/bin/pip" install --quiet --no-index --no-build-isolation "$copy"
check "$scratch/pip/bin/python" "pip install"

echo "python-package-suite: python3 -m build --no-isolation (a source distribution, and a wheel made from it), the wheel installed in a venv"
(cd "$copy" && $python -m build --no-isolation --outdir "$scratch/wheel" . >/dev/null)
wheels=("$scratch"/wheel/krd418-*-py3-none-*.whl)
[[ -f ${wheels[0]} ]] || fail "no wheel made"
[[ -f $(echo "$scratch"/wheel/krd418-*.tar.gz) ]] || fail "no source distribution made"
$python -m venv --system-site-packages "$scratch/wheel-venv"
"$scratch/wheel-venv/bin/pip" install --quiet --no-index "${wheels[0]}"
check "$scratch/wheel-venv/bin/python" "the wheel"

echo "python-package-suite: a user's typed code checked by mypy against the installed package"
cat >"$scratch/typed.py" <<'PY'
import krd418

sjis: bytes = krd418.convert(b"\xc1" * 80, 80, ["/8-12", (40, 20)], "/60-4")
length: int = krd418.convert_file("in.ebc", "out.sjis", "S80", (8, 12), threads=2)
with krd418.Converter("S2") as stream:
    piece: bytes = stream.convert(bytearray(b"\xc1\xc2"), final=True)
written, raw_run = krd418.Job(80).convert_records(memoryview(b""), bytearray(0), offset=0)
version: str = krd418.__version__
PY
(cd "$scratch" && env -u PYTHONPATH "$scratch/pip/bin/python" -m mypy --strict --no-incremental \
    typed.py) || fail "mypy --strict finds faults in typed code using the installed package"
printf 'import krd418\nkrd418.convert("text", 80)\nkrd418.Job("S80").convert_file(1, 2)\n' \
    >"$scratch/wrong.py"
if (cd "$scratch" && env -u PYTHONPATH "$scratch/pip/bin/python" -m mypy --strict --no-incremental \
    wrong.py >"$scratch/mypy.log"); then
    fail "mypy --strict passes calls with wrong types: the package's types are not seen"
fi
for line in 2 3; do
    grep -q "wrong.py:$line: error" "$scratch/mypy.log" ||
        fail "mypy does not find the wrong call on line $line: $(cat "$scratch/mypy.log")"
done

echo "python-package-suite: the Python tests against the pip-installed package"
cd "$copy/tests/python"
env -u KRD418_LIBRARY -u PYTHONPATH KRD418_BIN="$program" PYTHONDONTWRITEBYTECODE=1 \
    "$scratch/pip/bin/python" -m unittest -v test_krd418 test_hostile test_interrupt

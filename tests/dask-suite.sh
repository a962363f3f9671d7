#!/usr/bin/env bash
# The Dask tests of the Python package: a scheduler and workers started on 127.0.0.1 by the
# tests themselves (tests/python/test_dask.py), run with Debian's python3 against the ci
# build's library and program (built here if need be). Needs python3-distributed and
# openssl; tests/run-all.sh skips the suite without them.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset ci >/dev/null
cmake --build --preset ci --target krd418 krd418_shared krd418-parallel
build=$PWD/build/ci
cd tests/python
export PYTHONPATH=$PWD/../../python PYTHONDONTWRITEBYTECODE=1
export KRD418_LIBRARY=$build/library/libkrd418.so.0 KRD418_BIN=$build/krd418
export KRD418_PARALLEL=$build/krd418-parallel
# Every process the tests start ends with them. No time limit on the whole: a loaded machine
# runs it several times longer than an idle one.
exec /usr/bin/python3 -W ignore::DeprecationWarning -m unittest -v test_dask

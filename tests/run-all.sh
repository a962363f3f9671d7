#!/usr/bin/env bash
# Runs every test suite: the release build's tests, the sanitizer build's tests, the
# ThreadSanitizer build's tests of the threaded conversion, short fuzzing runs, the Windows
# build under Wine with its packages, the ARM64 build under qemu with its package and the
# Python package on a Dask cluster. Each suite's line at the end says how many of its tests were
# skipped. A suite whose tools are missing is reported as skipped, unless
# KRD418_ALL_SUITES=1 (as in CI), which makes that a failure; a suite whose script is
# missing or not executable fails.
set -euo pipefail
cd "$(dirname "$0")/.."

failed=()
skipped=()
results=()

# How many tests a suite's output reports as skipped: ctest marks each one "***Skipped", and
# a GoogleTest program run on its own sums them up as "[  SKIPPED ] N tests, listed below".
count_skipped() {
    awk '/\*\*\*Skipped/ { n++ }
         /^\[  SKIPPED \] [0-9]+ tests?, listed below/ { n += $4 }
         END { print n + 0 }' "$1"
}

suite() {
    local name=$1
    shift
    echo "=== $name"
    local log status=0 skips
    log=$(mktemp)
    "$@" 2>&1 | tee "$log" || status=$?
    skips=$(count_skipped "$log")
    rm -f "$log"
    if ((status == 0)); then
        results+=("$name: passed, $skips tests skipped")
    else
        results+=("$name: FAILED, $skips tests skipped")
        failed+=("$name")
    fi
    echo "=== ${results[-1]}"
}

skip() {
    echo "=== $1: skipped ($2)"
    skipped+=("$1 ($2)")
    results+=("$1: skipped ($2)")
}

# A suite's script that is missing or cannot be run is a failure, never a silent skip.
runnable() {
    local name=$1 script=$2
    [[ -x $script && -f $script ]] && return 0
    local why="$script is missing"
    [[ ! -e $script ]] || why="$script is not executable"
    echo "=== $name: FAILED ($why)"
    failed+=("$name ($why)")
    results+=("$name: FAILED ($why)")
    return 1
}

have() { command -v "$1" >/dev/null 2>&1; }

suite "release build and tests" cmake --workflow --preset test
suite "sanitizer build and tests" cmake --workflow --preset sanitize
suite "ThreadSanitizer build of krd418-parallel and its tests" cmake --workflow --preset tsan

if runnable "fuzzing" fuzz/run.sh; then
    if have clang++ && [[ -n "$(find /usr/lib/llvm-*/lib/clang -name 'libclang_rt.fuzzer*.a' 2>/dev/null | head -n 1)" ]]; then
        suite "fuzzing, ${KRD418_FUZZ_SECONDS:-45} s a target" fuzz/run.sh "${KRD418_FUZZ_SECONDS:-45}"
    else
        skip "fuzzing" "needs clang and libclang-rt-14-dev"
    fi
fi

if runnable "Windows build under Wine" .ci/windows.sh; then
    if have x86_64-w64-mingw32-g++-posix && have wine && have wixl && have groff; then
        suite "Windows build under Wine" .ci/windows.sh
    else
        skip "Windows build under Wine" "needs g++-mingw-w64-x86-64-posix, wine, wine64, wixl and groff"
    fi
fi

if runnable "ARM64 build under qemu" .ci/arm64.sh; then
    if have aarch64-linux-gnu-g++ && have qemu-aarch64 && have file && have lintian &&
        [[ -d /usr/src/googletest ]]; then
        suite "ARM64 build under qemu" .ci/arm64.sh
    else
        skip "ARM64 build under qemu" "needs g++-aarch64-linux-gnu, qemu-user, googletest, file and lintian"
    fi
fi

if runnable "Python package on a Dask cluster" tests/dask-suite.sh; then
    if [[ -x /usr/bin/python3 ]] && /usr/bin/python3 -c 'import distributed' 2>/dev/null &&
        have dask-scheduler && have openssl; then
        suite "Python package on a Dask cluster" tests/dask-suite.sh
    else
        skip "Python package on a Dask cluster" "needs python3-distributed and openssl"
    fi
fi

echo
printf '%s\n' "${results[@]}"
if ((${#failed[@]} > 0)); then
    printf 'FAILED: %s\n' "${failed[@]}"
    exit 1
fi
if ((${#skipped[@]} > 0)) && [[ "${KRD418_ALL_SUITES:-0}" == 1 ]]; then
    echo "FAILED: suites were skipped and KRD418_ALL_SUITES=1"
    exit 1
fi
echo "all suites passed"

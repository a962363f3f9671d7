#!/usr/bin/env bash
# Runs every test suite: the release build's tests, the sanitizer build's tests, the
# ThreadSanitizer build's tests of the threaded conversion, short fuzzing runs, the Windows
# build under Wine with its packages, the ARM64 and s390x builds under qemu with their
# packages and the Python package on a Dask cluster. Each suite's line at the end says how
# many of its tests were skipped and how many seconds it took. It installs nothing and needs
# no root: a suite whose tools are missing is skipped, naming the Debian packages to install
# (.ci/run installs them all), unless KRD418_ALL_SUITES=1 (as in CI), which makes that a
# failure; a suite whose script is missing or not executable fails.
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
    local log status=0 skips start=$SECONDS
    log=$(mktemp)
    "$@" 2>&1 | tee "$log" || status=$?
    skips=$(count_skipped "$log")
    rm -f "$log"
    if ((status == 0)); then
        results+=("$name: passed, $skips tests skipped, $((SECONDS - start)) s")
    else
        results+=("$name: FAILED, $skips tests skipped, $((SECONDS - start)) s")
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

# Whether a suite's Debian packages are all installed (.ci/missing-packages says how each is
# checked); if not, the suite is skipped with the packages that are missing.
ready() { # NAME PACKAGE[:COMMAND]...
    local name=$1 missing
    shift
    missing=$(.ci/missing-packages "$@")
    [[ -z $missing ]] && return 0
    skip "$name" "missing Debian packages: $missing; as root: apt-get install --no-install-recommends $missing"
    return 1
}

# The tests of a build preset run as many at a time as there are processors (ctest -j, as
# the Windows and cross suites' ctest runs do): each test is a process of its own in a
# scratch folder of its own. CTEST_PARALLEL_LEVEL set beforehand is kept.
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# The build presets need CMake, Ninja, g++ and GoogleTest; the Windows, ARM64 and s390x scripts say
# what they need when asked with --needs.
presets=(cmake:cmake ninja-build:ninja g++:g++ libgtest-dev)
if ready "release build and tests" "${presets[@]}"; then
    suite "release build and tests" cmake --workflow --preset test
fi
if ready "sanitizer build and tests" "${presets[@]}"; then
    suite "sanitizer build and tests" cmake --workflow --preset sanitize
fi
if ready "ThreadSanitizer build of krd418-parallel and its tests" "${presets[@]}"; then
    suite "ThreadSanitizer build of krd418-parallel and its tests" cmake --workflow --preset tsan
fi

if runnable "fuzzing" fuzz/run.sh &&
    ready "fuzzing" cmake:cmake ninja-build:ninja clang:clang++ libclang-rt-14-dev; then
    suite "fuzzing, ${KRD418_FUZZ_SECONDS:-45} s a target" fuzz/run.sh "${KRD418_FUZZ_SECONDS:-45}"
fi

if runnable "Windows build under Wine" .ci/windows.sh &&
    ready "Windows build under Wine" $(.ci/windows.sh --needs); then
    suite "Windows build under Wine" .ci/windows.sh
fi

if runnable "ARM64 build under qemu" .ci/arm64.sh &&
    ready "ARM64 build under qemu" $(.ci/arm64.sh --needs); then
    suite "ARM64 build under qemu" .ci/arm64.sh
fi

if runnable "s390x build under qemu" .ci/s390x.sh &&
    ready "s390x build under qemu" $(.ci/s390x.sh --needs); then
    suite "s390x build under qemu" .ci/s390x.sh
fi

# Debian's own python3 with its Dask (python3-distributed), and openssl for the TLS test.
if runnable "Python package on a Dask cluster" tests/dask-suite.sh &&
    ready "Python package on a Dask cluster" python3-distributed openssl:openssl; then
    suite "Python package on a Dask cluster" tests/dask-suite.sh
fi

# The Python package installed as its users install it: pip into a venv, and a wheel.
if runnable "Python package installed with pip and as a wheel" tests/python-package-suite.sh &&
    ready "Python package installed with pip and as a wheel" $(tests/python-package-suite.sh --needs); then
    suite "Python package installed with pip and as a wheel" tests/python-package-suite.sh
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
if ((${#skipped[@]} > 0)); then
    echo "all suites that ran passed; ${#skipped[@]} skipped"
else
    echo "all suites passed"
fi

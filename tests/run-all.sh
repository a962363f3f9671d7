#!/usr/bin/env bash
# Runs every test suite: the release build's tests, the sanitizer build's tests, short
# fuzzing runs, the Windows build under Wine and the ARM64 build under qemu. A suite whose
# tools are missing is reported as skipped, unless KRD418_ALL_SUITES=1 (as in CI), which
# makes that a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

failed=()
skipped=()

suite() {
    local name=$1
    shift
    echo "=== $name"
    if "$@"; then
        echo "=== $name: passed"
    else
        echo "=== $name: FAILED"
        failed+=("$name")
    fi
}

skip() {
    echo "=== $1: skipped ($2)"
    skipped+=("$1 ($2)")
}

have() { command -v "$1" >/dev/null 2>&1; }

suite "release build and tests" cmake --workflow --preset test
suite "sanitizer build and tests" cmake --workflow --preset sanitize

if [[ -x fuzz/run.sh ]]; then
    if have clang++ && [[ -n "$(find /usr/lib/llvm-*/lib/clang -name 'libclang_rt.fuzzer*.a' 2>/dev/null | head -n 1)" ]]; then
        suite "fuzzing, ${KRD418_FUZZ_SECONDS:-45} s a target" fuzz/run.sh "${KRD418_FUZZ_SECONDS:-45}"
    else
        skip "fuzzing" "needs clang and libclang-rt-14-dev"
    fi
fi

if [[ -x .ci/windows.sh ]]; then
    if have x86_64-w64-mingw32-g++-posix && have wine; then
        suite "Windows build under Wine" .ci/windows.sh
    else
        skip "Windows build under Wine" "needs g++-mingw-w64-x86-64-posix, wine and wine64"
    fi
fi

if [[ -x .ci/arm64.sh ]]; then
    if have aarch64-linux-gnu-g++ && have qemu-aarch64 && have file && [[ -d /usr/src/googletest ]]; then
        suite "ARM64 build under qemu" .ci/arm64.sh
    else
        skip "ARM64 build under qemu" "needs g++-aarch64-linux-gnu, qemu-user, googletest and file"
    fi
fi

echo
((${#skipped[@]} == 0)) || printf 'skipped: %s\n' "${skipped[@]}"
if ((${#failed[@]} > 0)); then
    printf 'FAILED: %s\n' "${failed[@]}"
    exit 1
fi
if ((${#skipped[@]} > 0)) && [[ "${KRD418_ALL_SUITES:-0}" == 1 ]]; then
    echo "FAILED: suites were skipped and KRD418_ALL_SUITES=1"
    exit 1
fi
echo "all suites passed"

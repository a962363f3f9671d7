#!/usr/bin/env bash
# The Windows build: krd418.exe, krd418-inspect.exe and krd418-parallel.exe cross-built with
# mingw-w64 into build/windows, the unit tests run under Wine through ctest, then the
# end-to-end drivers (Linux programs, built into build/windows-driver) run their cases
# against krd418.exe, krd418-parallel.exe and krd418-inspect.exe under Wine.
# Meant for a Debian 12 machine. Installs nothing: with --needs it prints the Debian packages
# it needs (PACKAGE:COMMAND where a command shows the package is there), which
# tests/run-all.sh checks before it starts the suite, and it stops when one is missing. The
# manual needs groff's HTML output, which is in groff, not in groff-base, though both give a
# `groff` command; so groff is checked as a package.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

needs=(cmake:cmake ninja-build:ninja g++:g++ libgtest-dev googletest
    g++-mingw-w64-x86-64-posix:x86_64-w64-mingw32-g++-posix wine:wine wine64 groff wixl:wixl)
if [[ ${1:-} == --needs ]]; then
    echo "${needs[*]}"
    exit 0
fi
.ci/missing-packages --stop windows.sh "${needs[@]}" || exit 1

# The same folder and toolchain as the windows preset, with the tests.
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DKRD418_WERROR=ON -DKRD418_REQUIRE_TESTS=ON
cmake --build build/windows -j "$jobs"
cmake -S . -B build/windows-driver -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRD418_WERROR=ON
cmake --build build/windows-driver -j "$jobs" --target krd418_cli_tests krd418_inspect_tests \
    krd418_parallel_cli_tests

# A prefix of its own, headless. A persistent server serves every test: one that a test
# started would keep that test's pipes open for seconds after it ends.
wine_home="$(mktemp -d)"
export WINEPREFIX="$wine_home/prefix" WINEARCH=win64 WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
stop_wine() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$wine_home"
}
trap stop_wine EXIT
wine wineboot --init >/dev/null 2>&1
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
# The first program started brings up Wine's own services, which keep its standard
# streams open while they last; start them here, away from the tests' pipes.
wine build/windows/krd418.exe </dev/null >/dev/null 2>&1 || true

status=0
ctest --test-dir build/windows --output-on-failure --no-tests=error -j "$jobs" || status=1
KRD418_TARGET=windows KRD418_LAUNCHER=wine KRD418_BIN="$root/build/windows/krd418.exe" \
    KRD418_WINDOWS_HELPER="$root/build/windows/tests/krd418_windows_helper.exe" \
    build/windows-driver/tests/krd418_cli_tests || status=1
# krd418's cases against the drop-in, then its own.
KRD418_TARGET=windows KRD418_LAUNCHER=wine KRD418_BIN="$root/build/windows/krd418-parallel.exe" \
    KRD418_PARALLEL=1 KRD418_OPTIONS="-j 3" \
    KRD418_WINDOWS_HELPER="$root/build/windows/tests/krd418_windows_helper.exe" \
    build/windows-driver/tests/krd418_cli_tests || status=1
KRD418_TARGET=windows KRD418_LAUNCHER=wine \
    KRD418_PARALLEL_BIN="$root/build/windows/krd418-parallel.exe" \
    build/windows-driver/tests/krd418_parallel_cli_tests || status=1
KRD418_TARGET=windows KRD418_LAUNCHER=wine KRD418_BIN="$root/build/windows/krd418.exe" \
    KRD418_INSPECT_BIN="$root/build/windows/krd418-inspect.exe" \
    KRD418_WINDOWS_HELPER="$root/build/windows/tests/krd418_windows_helper.exe" \
    build/windows-driver/tests/krd418_inspect_tests || status=1
# Last, the .msi and the zip: built, the .msi installed, tried and removed.
.ci/windows-packages.sh || status=1
exit "$status"

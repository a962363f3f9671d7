#!/usr/bin/env bash
# The ARM64 build: krd418 and its unit tests cross-built for aarch64-linux-gnu into
# build/arm64 (the arm64 preset) and the unit tests run under qemu-aarch64 through ctest;
# then the end-to-end driver (built for this machine by the ci preset) runs its cases
# against the AArch64 program under qemu-aarch64; then the arm64 Debian package and the
# aarch64 RPM are made from the same CPack rules, checked with lintian and rpmlint (no errors
# allowed), their fields and file lists checked, and the programs of each run from its files
# (.ci/cross-packages.sh, shared with .ci/s390x.sh).
# Meant for a Debian 12 machine. Installs nothing: with --needs it prints the Debian packages
# it needs (PACKAGE:COMMAND where a command shows the package is there), which
# tests/run-all.sh checks before it starts the suite, and it stops when one is missing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# shellcheck source=.ci/cross-packages.sh
source .ci/cross-packages.sh
cross_needs aarch64-linux-gnu qemu-aarch64 "$@"

sysroot=/usr/aarch64-linux-gnu
launcher="qemu-aarch64 -L $sysroot"

cross_unit_tests arm64 qemu-aarch64

cmake --preset ci >/dev/null
cmake --build --preset ci --target krd418_cli_tests krd418_parallel_cli_tests \
    krd418_convert_cli_tests
KRD418_LAUNCHER="$launcher" KRD418_BIN="$root/build/arm64/krd418" \
    build/ci/tests/krd418_cli_tests || failed "end-to-end tests against the AArch64 program"
KRD418_LAUNCHER="$launcher" KRD418_BIN="$root/build/arm64/krd418-parallel" \
    KRD418_PARALLEL=1 KRD418_OPTIONS="-j 3" build/ci/tests/krd418_cli_tests ||
    failed "krd418's end-to-end tests against the AArch64 krd418-parallel"
KRD418_LAUNCHER="$launcher" KRD418_PARALLEL_BIN="$root/build/arm64/krd418-parallel" \
    build/ci/tests/krd418_parallel_cli_tests ||
    failed "krd418-parallel's end-to-end tests against the AArch64 program"
KRD418_LAUNCHER="$launcher" KRD418_CONVERT_BIN="$root/build/arm64/krd418-convert" \
    KRD418_BIN="$root/build/arm64/krd418" build/ci/tests/krd418_convert_cli_tests ||
    failed "krd418-convert's end-to-end tests against the AArch64 program"

# The packages, from the programs and manual pages built above.
cross_packages build/arm64 arm64 aarch64 "$launcher" "ARM aarch64"

if ((status == 0)); then
    echo "arm64.sh: unit and end-to-end tests pass under qemu-aarch64; the arm64 .deb and the aarch64 RPM are whole"
fi
exit "$status"

#!/usr/bin/env bash
# The Linux on IBM Z build (s390x, big-endian): krd418, krd418-inspect, krd418-parallel, the
# library and their unit tests cross-built for s390x-linux-gnu into build/s390x (the s390x
# preset), then run under qemu-s390x:
# - the unit tests (the core, the stretch core, the library, the threaded engine, the fuzz
#   targets' committed inputs replayed) through ctest on qemu's most capable CPU, which has
#   the vector facility, so the z13 set is the one chosen and every set is checked against
#   the reference engine; the kernel choice again on a CPU without it (-cpu max,vx=off),
#   where the scalar set must be chosen;
# - the bundled sample with each kernel set forced (KRD418_KERNELS), byte for byte;
# - the end-to-end drivers (built for this machine by the ci preset) against the s390x
#   krd418 (the conversion tables with each kernel set), krd418-parallel as the drop-in (the
#   conversion tables) and with its own cases, and krd418-inspect;
# then the s390x Debian package and the s390x RPM are made from the same CPack rules,
# checked with lintian and rpmlint (no errors allowed), their fields and file lists checked,
# and the programs of each run from their files (.ci/cross-packages.sh, shared with
# .ci/arm64.sh).
# Meant for a Debian 12 machine. Installs nothing: with --needs it prints the Debian packages
# it needs (PACKAGE:COMMAND where a command shows the package is there), which
# tests/run-all.sh checks before it starts the suite, and it stops when one is missing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# shellcheck source=.ci/cross-packages.sh
source .ci/cross-packages.sh
cross_needs s390x-linux-gnu qemu-s390x "$@"

sysroot=/usr/s390x-linux-gnu
launcher="qemu-s390x -cpu max -L $sysroot"
launcher_without_vector="qemu-s390x -cpu max,vx=off -L $sysroot"
kernel_sets=(z13 scalar)

cross_unit_tests s390x qemu-s390x
# The choice of kernel set follows the system's report of the vector facility.
KRD418_EXPECT_VECTOR_FACILITY=1 $launcher build/s390x/tests/krd418_unit_tests \
    --gtest_filter='KernelList.*' >/dev/null || failed "the kernel choice on a CPU with the vector facility"
KRD418_EXPECT_VECTOR_FACILITY=0 $launcher_without_vector build/s390x/tests/krd418_unit_tests \
    --gtest_filter='KernelList.*:RecordLoop.*' >/dev/null ||
    failed "the kernel choice and the record loop on a CPU without the vector facility"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The sample, byte for byte, by each program with each kernel set (exit status 1 is success
# for krd418).
for set in "${kernel_sets[@]}"; do
    for program in "krd418" "krd418-parallel -j 4"; do
        run_status=0
        KRD418_KERNELS=$set $launcher build/s390x/$program examples/sample.ebc "$scratch/sample.out" \
            S40 /8-12 /24-10 >"$scratch/stdout" 2>"$scratch/stderr" || run_status=$?
        [[ $run_status == 1 && ! -s $scratch/stdout && ! -s $scratch/stderr ]] ||
            failed "$program with the $set set exited with $run_status or printed"
        cmp "$scratch/sample.out" examples/sample.sjis || failed "$program with the $set set: the sample differs"
        rm -f "$scratch/sample.out"
    done
done

cmake --preset ci >/dev/null
cmake --build --preset ci --target krd418_cli_tests krd418_parallel_cli_tests krd418_inspect_tests \
    krd418_convert_cli_tests
# Every case with the set chosen (z13), the conversion tables again with the scalar set
# forced: the unit tests have checked both sets against the reference engine already.
KRD418_LAUNCHER="$launcher" KRD418_BIN="$root/build/s390x/krd418" build/ci/tests/krd418_cli_tests ||
    failed "end-to-end tests against the s390x program"
KRD418_KERNELS=scalar KRD418_LAUNCHER="$launcher" KRD418_BIN="$root/build/s390x/krd418" \
    build/ci/tests/krd418_cli_tests --gtest_filter='Conversions.*' ||
    failed "the end-to-end conversions against the s390x program, scalar set"
# krd418-parallel as the drop-in on the conversion tables: the byte order bears on what is
# converted, not on how files are opened, read or written (the same Linux code as x86-64).
KRD418_LAUNCHER="$launcher" KRD418_BIN="$root/build/s390x/krd418-parallel" \
    KRD418_PARALLEL=1 KRD418_OPTIONS="-j 3" build/ci/tests/krd418_cli_tests --gtest_filter='Conversions.*' ||
    failed "krd418's end-to-end conversions against the s390x krd418-parallel"
KRD418_LAUNCHER="$launcher" KRD418_PARALLEL_BIN="$root/build/s390x/krd418-parallel" \
    build/ci/tests/krd418_parallel_cli_tests ||
    failed "krd418-parallel's end-to-end tests against the s390x program"
# krd418-convert reads its descriptor words by their own byte order, whatever the CPU's.
KRD418_LAUNCHER="$launcher" KRD418_CONVERT_BIN="$root/build/s390x/krd418-convert" \
    KRD418_BIN="$root/build/s390x/krd418" build/ci/tests/krd418_convert_cli_tests ||
    failed "krd418-convert's end-to-end tests against the s390x program"
# The cross sysroot's C library has no converter modules, so the emulated krd418-inspect
# cannot turn Shift_JIS into UTF-8: its example texts are empty, all else is checked. The
# longest case (record kinds in many orders at many lengths) weighs the same words the other
# cases read, and takes a minute under the emulator: it runs on the native builds only.
KRD418_TARGET_TEXT=none KRD418_LAUNCHER="$launcher" KRD418_BIN="$root/build/s390x/krd418" \
    KRD418_INSPECT_BIN="$root/build/s390x/krd418-inspect" build/ci/tests/krd418_inspect_tests \
    --gtest_filter='-InspectCheck.KindsInAnyOrder*' ||
    failed "krd418-inspect's end-to-end tests against the s390x program"

# The packages, from the programs and manual pages built above.
cross_packages build/s390x s390x s390x "$launcher" MSB S/390

if ((status == 0)); then
    echo "s390x.sh: unit and end-to-end tests pass under qemu-s390x with the z13 and scalar sets; the s390x .deb and RPM are whole"
fi
exit "$status"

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
# and the programs of each run from their files.
# Meant for a Debian 12 machine. Installs nothing: with --needs it prints the Debian packages
# it needs (PACKAGE:COMMAND where a command shows the package is there), which
# tests/run-all.sh checks before it starts the suite, and it stops when one is missing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

needs=(cmake:cmake ninja-build:ninja g++:g++ libgtest-dev googletest
    g++-s390x-linux-gnu:s390x-linux-gnu-g++ qemu-user:qemu-s390x file:file gzip:gzip
    lintian:lintian rpm:rpmbuild rpmlint:rpmlint cpio:cpio)
if [[ ${1:-} == --needs ]]; then
    echo "${needs[*]}"
    exit 0
fi
.ci/missing-packages --stop s390x.sh "${needs[@]}" || exit 1

sysroot=/usr/s390x-linux-gnu
launcher="qemu-s390x -cpu max -L $sysroot"
launcher_without_vector="qemu-s390x -cpu max,vx=off -L $sysroot"
kernel_sets=(z13 scalar)

status=0
failed() {
    echo "s390x.sh: FAILED: $*" >&2
    status=1
}

cmake --preset s390x >/dev/null
cmake --build --preset s390x
ctest --preset s390x -j "$(nproc)" || failed "unit tests under qemu-s390x"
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
cmake --build --preset ci --target krd418_cli_tests krd418_parallel_cli_tests krd418_inspect_tests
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
# The cross sysroot's C library has no converter modules, so the emulated krd418-inspect
# cannot turn Shift_JIS into UTF-8: its example texts are empty, all else is checked. The
# longest case (record kinds in many orders at many lengths) weighs the same words the other
# cases read, and takes a minute under the emulator: it runs on the native builds only.
KRD418_TARGET_TEXT=none KRD418_LAUNCHER="$launcher" KRD418_BIN="$root/build/s390x/krd418" \
    KRD418_INSPECT_BIN="$root/build/s390x/krd418-inspect" build/ci/tests/krd418_inspect_tests \
    --gtest_filter='-InspectCheck.KindsInAnyOrder*' ||
    failed "krd418-inspect's end-to-end tests against the s390x program"

# The packages, from the programs and manual pages built above.
rm -rf build/s390x/packages
(cd build/s390x && cpack -G DEB -B packages >/dev/null && cpack -G RPM -B packages >/dev/null)
debs=(build/s390x/packages/krd418_*.deb)
rpms=(build/s390x/packages/krd418-*.rpm)
if ((${#debs[@]} != 1 || ${#rpms[@]} != 1)) || [[ ! -f ${debs[0]} || ! -f ${rpms[0]} ]]; then
    failed "expected one .deb and one .rpm, found: ${debs[*]} ${rpms[*]}"
    exit 1
fi
deb=${debs[0]}
rpm=${rpms[0]}
echo "s390x.sh: built $deb and $rpm"

[[ $(basename "$deb") == krd418_*_s390x.deb ]] || failed "$deb is not named for s390x"
[[ $(basename "$rpm") == krd418-*.s390x.rpm ]] || failed "$rpm is not named for s390x"
# lintian exits non-zero on an error; it warns that it runs as root, which CI does.
lintian --fail-on error "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
    failed "lintian found errors in $deb"
rpmlint -c packaging/rpm/rpmlint.toml "$rpm" || failed "rpmlint found errors in $rpm"
[[ $(dpkg-deb -f "$deb" Architecture) == s390x ]] || failed "Architecture is not s390x"
[[ $(dpkg-deb -f "$deb" Package) == krd418 ]] || failed "Package is not krd418"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libgcc-s1 libstdc++6; do
    [[ ", $depends," == *", $library"[\ ,]* ]] || failed "Depends ($depends) lacks $library"
done

# rpm reads the package file only, with a database of its own.
rpm_query() { rpm --dbpath "$scratch/rpm-query" -qp "$@" "$rpm" 2>/dev/null; }
[[ $(rpm_query --qf '%{NAME} %{ARCH}') == "krd418 s390x" ]] ||
    failed "the RPM is $(rpm_query --qf '%{NAME} %{ARCH}'), not krd418 s390x"
# rpmbuild reads the libraries from the s390x programs' own headers.
requires=$(rpm_query --requires)
for library in 'libc.so.6()(64bit)' 'libstdc++.so.6()(64bit)' 'libgcc_s.so.1()(64bit)'; do
    grep -qxF "$library" <<<"$requires" || failed "the RPM does not require $library"
done

# The same files as the amd64 and x86_64 packages: those listed in packaging/krd418.files.
for package in "$deb" "$rpm"; do
    kind=${package##*.}
    if ! diff <(.ci/package-files expected "$kind") <(.ci/package-files of "$package") >&2; then
        failed "$package holds other files than packaging/krd418.files lists (< wanted, > found)"
    fi
done

# Each package's files, unpacked as they would be installed; the packaged programs convert
# the sample.
mkdir "$scratch/deb" "$scratch/rpm"
dpkg-deb -x "$deb" "$scratch/deb"
rpm2cpio "$rpm" | (cd "$scratch/rpm" && cpio -idm --quiet)
for kind in deb rpm; do
    for name in krd418 krd418-inspect krd418-parallel; do
        description=$(file -b "$scratch/$kind/usr/bin/$name")
        [[ $description == *"MSB"* && $description == *"S/390"* && $description == *stripped* &&
            $description != *"not stripped"* ]] ||
            failed "$kind: usr/bin/$name is $description"
    done
    for program in "krd418" "krd418-parallel -j 4"; do
        run_status=0
        $launcher "$scratch/$kind/usr/bin/"$program examples/sample.ebc "$scratch/sample.out" \
            S40 /8-12 /24-10 >"$scratch/stdout" 2>"$scratch/stderr" || run_status=$?
        [[ $run_status == 1 && ! -s $scratch/stdout && ! -s $scratch/stderr ]] ||
            failed "$kind: the packaged $program exited with $run_status or printed"
        cmp -s "$scratch/sample.out" examples/sample.sjis || failed "$kind: the packaged $program's output differs"
        rm -f "$scratch/sample.out"
    done
    # krd418-inspect reads the sample as krd418 does: 5 records, 2 of them double-byte, and
    # as many bytes out as examples/sample.sjis holds.
    $launcher "$scratch/$kind/usr/bin/krd418-inspect" --json examples/sample.ebc S40 /8-12 /24-10 \
        >"$scratch/report" 2>"$scratch/stderr" || true
    for field in '"records":5,' '"double_byte_records":2,' "\"output_bytes\":$(stat -c %s examples/sample.sjis),"; do
        grep -qF "$field" "$scratch/report" ||
            failed "$kind: the packaged krd418-inspect's report lacks $field: $(cat "$scratch/report" "$scratch/stderr")"
    done
done

if ((status == 0)); then
    echo "s390x.sh: unit and end-to-end tests pass under qemu-s390x with the z13 and scalar sets; the s390x .deb and RPM are whole"
fi
exit "$status"

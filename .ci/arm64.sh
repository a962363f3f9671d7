#!/usr/bin/env bash
# The ARM64 build: krd418 and its unit tests cross-built for aarch64-linux-gnu into
# build/arm64 (the arm64 preset) and the unit tests run under qemu-aarch64 through ctest;
# then the end-to-end driver (built for this machine by the ci preset) runs its cases
# against the AArch64 program under qemu-aarch64; then the arm64 Debian package and the
# aarch64 RPM are made from the same CPack rules, checked with lintian and rpmlint (no errors
# allowed), their fields and file lists checked, and the program of each run from its files.
# Meant for a Debian 12 machine. Installs nothing: with --needs it prints the Debian packages
# it needs (PACKAGE:COMMAND where a command shows the package is there), which
# tests/run-all.sh checks before it starts the suite, and it stops when one is missing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

needs=(cmake:cmake ninja-build:ninja g++:g++ libgtest-dev googletest
    g++-aarch64-linux-gnu:aarch64-linux-gnu-g++ qemu-user:qemu-aarch64 file:file gzip:gzip
    lintian:lintian rpm:rpmbuild rpmlint:rpmlint cpio:cpio)
if [[ ${1:-} == --needs ]]; then
    echo "${needs[*]}"
    exit 0
fi
.ci/missing-packages --stop arm64.sh "${needs[@]}" || exit 1

sysroot=/usr/aarch64-linux-gnu
launcher="qemu-aarch64 -L $sysroot"

status=0
failed() {
    echo "arm64.sh: FAILED: $*" >&2
    status=1
}

cmake --preset arm64 >/dev/null
cmake --build --preset arm64
ctest --preset arm64 -j "$(nproc)" || failed "unit tests under qemu-aarch64"

cmake --preset ci >/dev/null
cmake --build --preset ci --target krd418_cli_tests krd418_parallel_cli_tests
KRD418_LAUNCHER="$launcher" KRD418_BIN="$root/build/arm64/krd418" \
    build/ci/tests/krd418_cli_tests || failed "end-to-end tests against the AArch64 program"
KRD418_LAUNCHER="$launcher" KRD418_BIN="$root/build/arm64/krd418-parallel" \
    KRD418_PARALLEL=1 KRD418_OPTIONS="-j 3" build/ci/tests/krd418_cli_tests ||
    failed "krd418's end-to-end tests against the AArch64 krd418-parallel"
KRD418_LAUNCHER="$launcher" KRD418_PARALLEL_BIN="$root/build/arm64/krd418-parallel" \
    build/ci/tests/krd418_parallel_cli_tests ||
    failed "krd418-parallel's end-to-end tests against the AArch64 program"

# The packages, from the programs and manual pages built above.
rm -rf build/arm64/packages
(cd build/arm64 && cpack -G DEB -B packages >/dev/null && cpack -G RPM -B packages >/dev/null)
debs=(build/arm64/packages/krd418_*.deb)
rpms=(build/arm64/packages/krd418-*.rpm)
if ((${#debs[@]} != 1 || ${#rpms[@]} != 1)) || [[ ! -f ${debs[0]} || ! -f ${rpms[0]} ]]; then
    failed "expected one .deb and one .rpm, found: ${debs[*]} ${rpms[*]}"
    exit 1
fi
deb=${debs[0]}
rpm=${rpms[0]}
echo "arm64.sh: built $deb and $rpm"

[[ $(basename "$deb") == krd418_*_arm64.deb ]] || failed "$deb is not named for arm64"
[[ $(basename "$rpm") == krd418-*.aarch64.rpm ]] || failed "$rpm is not named for aarch64"
# lintian exits non-zero on an error; it warns that it runs as root, which CI does.
lintian --fail-on error "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
    failed "lintian found errors in $deb"
rpmlint -c packaging/rpm/rpmlint.toml "$rpm" || failed "rpmlint found errors in $rpm"
[[ $(dpkg-deb -f "$deb" Architecture) == arm64 ]] || failed "Architecture is not arm64"
[[ $(dpkg-deb -f "$deb" Package) == krd418 ]] || failed "Package is not krd418"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libgcc-s1 libstdc++6; do
    [[ ", $depends," == *", $library"[\ ,]* ]] || failed "Depends ($depends) lacks $library"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# rpm reads the package file only, with a database of its own.
rpm_query() { rpm --dbpath "$scratch/rpm-query" -qp "$@" "$rpm" 2>/dev/null; }
[[ $(rpm_query --qf '%{NAME} %{ARCH}') == "krd418 aarch64" ]] ||
    failed "the RPM is $(rpm_query --qf '%{NAME} %{ARCH}'), not krd418 aarch64"
# rpmbuild reads the libraries from the AArch64 programs' own headers.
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

# Each package's files, unpacked as they would be installed; the packaged program converts
# the sample (exit status 1 is success for krd418).
mkdir "$scratch/deb" "$scratch/rpm"
dpkg-deb -x "$deb" "$scratch/deb"
rpm2cpio "$rpm" | (cd "$scratch/rpm" && cpio -idm --quiet)
for kind in deb rpm; do
    for name in krd418 krd418-inspect krd418-parallel; do
        description=$(file -b "$scratch/$kind/usr/bin/$name")
        [[ $description == *"ARM aarch64"* && $description == *stripped* && $description != *"not stripped"* ]] ||
            failed "$kind: usr/bin/$name is $description"
    done
    run_status=0
    $launcher "$scratch/$kind/usr/bin/krd418" examples/sample.ebc "$scratch/sample.out" S40 /8-12 /24-10 \
        >"$scratch/stdout" 2>"$scratch/stderr" || run_status=$?
    [[ $run_status == 1 && ! -s $scratch/stdout && ! -s $scratch/stderr ]] ||
        failed "$kind: the packaged program exited with $run_status or printed"
    cmp -s "$scratch/sample.out" examples/sample.sjis || failed "$kind: the packaged program's output differs"
    run_status=0
    $launcher "$scratch/$kind/usr/bin/krd418-parallel" -j 4 examples/sample.ebc "$scratch/sample.out" \
        S40 /8-12 /24-10 >"$scratch/stdout" 2>"$scratch/stderr" || run_status=$?
    [[ $run_status == 1 && ! -s $scratch/stdout && ! -s $scratch/stderr ]] ||
        failed "$kind: the packaged krd418-parallel exited with $run_status or printed"
    cmp -s "$scratch/sample.out" examples/sample.sjis || failed "$kind: the packaged krd418-parallel's output differs"
    rm -f "$scratch/sample.out"
done

if ((status == 0)); then
    echo "arm64.sh: unit and end-to-end tests pass under qemu-aarch64; the arm64 .deb and the aarch64 RPM are whole"
fi
exit "$status"

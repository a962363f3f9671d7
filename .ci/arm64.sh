#!/usr/bin/env bash
# The ARM64 build: krd418 and its unit tests cross-built for aarch64-linux-gnu into
# build/arm64 (the arm64 preset) and the unit tests run under qemu-aarch64 through ctest;
# then the end-to-end driver (built for this machine by the ci preset) runs its cases
# against the AArch64 program under qemu-aarch64; then the arm64 Debian package is made
# from the same CPack rules, checked with lintian (no errors allowed), its control fields and
# file list checked and its program run.
# Meant for a Debian 12 machine, as root; installs what is missing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

.ci/install-missing cmake ninja-build g++ libgtest-dev googletest g++-aarch64-linux-gnu \
    qemu-user file gzip lintian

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

# The package, from the program and manual page built above.
rm -rf build/arm64/packages
(cd build/arm64 && cpack -G DEB -B packages >/dev/null)
debs=(build/arm64/packages/krd418_*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
    failed "expected one .deb, found: ${debs[*]}"
    exit 1
fi
deb=${debs[0]}
echo "arm64.sh: built $deb"

[[ $(basename "$deb") == krd418_*_arm64.deb ]] || failed "$deb is not named for arm64"
# lintian exits non-zero on an error; it warns that it runs as root, which CI does.
lintian --fail-on error "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
    failed "lintian found errors in $deb"
[[ $(dpkg-deb -f "$deb" Architecture) == arm64 ]] || failed "Architecture is not arm64"
[[ $(dpkg-deb -f "$deb" Package) == krd418 ]] || failed "Package is not krd418"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libgcc-s1 libstdc++6; do
    [[ ", $depends," == *", $library"[\ ,]* ]] || failed "Depends ($depends) lacks $library"
done

# Files only (directories are implied), as dpkg-deb lists them.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)
expected=$(printf '%s\n' ./usr/bin/krd418 ./usr/bin/krd418-inspect ./usr/bin/krd418-parallel \
    ./usr/share/doc/krd418/changelog.Debian.gz ./usr/share/doc/krd418/copyright \
    ./usr/share/doc/krd418/examples/sample.ebc ./usr/share/doc/krd418/examples/sample.sjis \
    ./usr/share/man/ja/man1/krd418.1.gz ./usr/share/man/man1/krd418-inspect.1.gz \
    ./usr/share/man/ja/man1/krd418-parallel.1.gz ./usr/share/man/man1/krd418-parallel.1.gz \
    ./usr/share/man/man1/krd418.1.gz | sort)
if [[ $files != "$expected" ]]; then
    failed "the package holds other files than expected"
    diff <(echo "$expected") <(echo "$files") >&2 || true
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
program="$scratch/root/usr/bin/krd418"
for name in krd418 krd418-inspect krd418-parallel; do
    kind=$(file -b "$scratch/root/usr/bin/$name")
    [[ $kind == *"ARM aarch64"* && $kind == *stripped* && $kind != *"not stripped"* ]] ||
        failed "usr/bin/$name is $kind"
done
# The packaged program converts the sample; exit status 1 is success for krd418.
run_status=0
$launcher "$program" examples/sample.ebc "$scratch/sample.out" S40 /8-12 /24-10 \
    >"$scratch/stdout" 2>"$scratch/stderr" || run_status=$?
[[ $run_status == 1 && ! -s $scratch/stdout && ! -s $scratch/stderr ]] ||
    failed "the packaged program exited with $run_status or printed"
cmp -s "$scratch/sample.out" examples/sample.sjis || failed "the packaged program's output differs"
run_status=0
$launcher "$scratch/root/usr/bin/krd418-parallel" -j 4 examples/sample.ebc "$scratch/parallel.out" \
    S40 /8-12 /24-10 >"$scratch/stdout" 2>"$scratch/stderr" || run_status=$?
[[ $run_status == 1 && ! -s $scratch/stdout && ! -s $scratch/stderr ]] ||
    failed "the packaged krd418-parallel exited with $run_status or printed"
cmp -s "$scratch/parallel.out" examples/sample.sjis || failed "the packaged krd418-parallel's output differs"

if ((status == 0)); then
    echo "arm64.sh: unit and end-to-end tests pass under qemu-aarch64; the arm64 package is whole"
fi
exit "$status"

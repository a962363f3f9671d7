#!/usr/bin/env bash
# Builds the release preset's library packages (libkrd418-0, libkrd418-dev, python3-krd418:
# see cmake/library-packaging.cmake), checks them with lintian (no errors allowed; warnings
# are shown), installs them, builds examples/c against the installed library with pkg-config
# and with find_package, converts the sample from C and from Python, and removes them again.
# Runs as root on a Debian 12 machine; installs whatever of its tools is missing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

.ci/install-missing cmake ninja-build g++ gcc dpkg-dev file gzip lintian pkg-config python3

cmake --preset release >/dev/null
cmake --build --preset release --target krd418_shared krd418_static
rm -rf build/release/library-packages
(cd build/release && cpack -G DEB -B library-packages -D CPACK_DEB_COMPONENT_INSTALL=ON \
    -D "CPACK_COMPONENTS_ALL=libkrd418;libkrd418-dev;python3-krd418" \
    -D "CPACK_INSTALL_CMAKE_PROJECTS=$PWD;krd418;ALL;/" \
    -D CPACK_PACKAGE_DESCRIPTION_SUMMARY= >/dev/null)
packages=(libkrd418-0 libkrd418-dev python3-krd418)
debs=()
for package in "${packages[@]}"; do
    found=(build/release/library-packages/"${package}"_*.deb)
    [[ -f ${found[0]} ]] || {
        echo "library-package.sh: no $package package" >&2
        exit 1
    }
    debs+=("${found[0]}")
done
for deb in "${debs[@]}"; do
    echo "library-package.sh: built $deb"
    dpkg -c "$deb"
done
echo "library-package.sh: lintian ${debs[*]}"
if ! lintian --fail-on error "${debs[@]}" 2> >(grep -v 'running with root privileges' >&2); then
    echo "library-package.sh: FAILED: lintian found errors" >&2
    exit 1
fi

scratch=$(mktemp -d)
installed=no
cleanup() {
    if [[ $installed == yes ]]; then dpkg -r "${packages[@]}" >/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
dpkg -i "${debs[@]}" >/dev/null
installed=yes

fail() {
    echo "library-package.sh: FAILED: $*" >&2
    exit 1
}
# The C example, as a user of libkrd418-dev builds it.
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror examples/c/convert_sample.c $(pkg-config --cflags --libs krd418) \
    -o "$scratch/convert_sample"
"$scratch/convert_sample" examples/sample.ebc | cmp - examples/sample.sjis ||
    fail "the example built with pkg-config converts the sample wrongly"
cmake -S examples/c -B "$scratch/cmake" -G Ninja >/dev/null
cmake --build "$scratch/cmake" >/dev/null
"$scratch/cmake/convert_sample" examples/sample.ebc | cmp - examples/sample.sjis ||
    fail "the example built with find_package converts the sample wrongly"
# The Python package, with Debian's python3 and the installed library.
(cd "$scratch" && /usr/bin/python3 -c '
import sys, krd418
data = open(sys.argv[1], "rb").read()
sys.stdout.buffer.write(krd418.convert(data, "S40", "/8-12", "/24-10"))' \
    "$OLDPWD/examples/sample.ebc") | cmp - examples/sample.sjis ||
    fail "the installed Python package converts the sample wrongly"

dpkg -r "${packages[@]}" >/dev/null
installed=no
[[ ! -e /usr/include/krd418.h ]] || fail "dpkg -r left the header behind"
echo "library-package.sh: the library packages install, build the example and convert the sample, and remove"

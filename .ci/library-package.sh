#!/usr/bin/env bash
# Builds the release preset's library packages (libkrd418-0, libkrd418-dev, python3-krd418:
# see cmake/library-packaging.cmake), checks them with lintian (no errors allowed; warnings
# are shown), unpacks them into a scratch root (dpkg-deb -x: nothing is installed on the
# machine, and a libkrd418 installed before stays as it was), builds examples/c against the
# unpacked library with pkg-config and with find_package, and converts the sample from C and
# from Python there. Installs none of its tools (.ci/run does) and names those missing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

.ci/missing-packages --stop library-package.sh cmake:cmake ninja-build:ninja g++:g++ gcc:gcc dpkg-dev:dpkg-shlibdeps \
    gzip:gzip lintian:lintian pkg-config:pkg-config python3 || exit 1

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
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "library-package.sh: FAILED: $*" >&2
    exit 1
}

# What each package says it depends on.
depends=$(dpkg-deb -f "${debs[1]}" Depends)
[[ $depends == "libkrd418-0 (= "*")" ]] || fail "libkrd418-dev depends on: $depends"
depends=$(dpkg-deb -f "${debs[2]}" Depends)
[[ $depends == *"libkrd418-0 (>= "* ]] || fail "python3-krd418 depends on: $depends"

# The three packages' files, unpacked as dpkg would install them, under a root of their own.
root=$scratch/root
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$root"
done
export LD_LIBRARY_PATH=$root/usr/lib
# The C example, as a user of libkrd418-dev builds it.
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror examples/c/convert_sample.c \
    $(PKG_CONFIG_PATH=$root/usr/lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root pkg-config --cflags --libs krd418) \
    -o "$scratch/convert_sample"
"$scratch/convert_sample" examples/sample.ebc | cmp - examples/sample.sjis ||
    fail "the example built with pkg-config converts the sample wrongly"
cmake -S examples/c -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
"$scratch/cmake/convert_sample" examples/sample.ebc | cmp - examples/sample.sjis ||
    fail "the example built with find_package converts the sample wrongly"
# The Python package, with Debian's python3 and the unpacked library, which it finds beside
# itself by path (no LD_LIBRARY_PATH).
(cd "$scratch" && env -u LD_LIBRARY_PATH PYTHONPATH="$root/usr/lib/python3/dist-packages" \
    /usr/bin/python3 -c '
import os, sys, krd418
assert krd418._lib._name.startswith(sys.argv[2]), krd418._lib._name
data = open(sys.argv[1], "rb").read()
sys.stdout.buffer.write(krd418.convert(data, "S40", "/8-12", "/24-10"))' \
    "$OLDPWD/examples/sample.ebc" "$root/") | cmp - examples/sample.sjis ||
    fail "the unpacked Python package does not convert the sample with the unpacked library"
echo "library-package.sh: the library packages unpack, build the example and convert the sample"

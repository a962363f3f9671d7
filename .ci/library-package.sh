#!/usr/bin/env bash
# Builds the release preset's library packages, the Debian ones (libkrd418-0, libkrd418-dev,
# python3-krd418) and the RPMs (libkrd418, libkrd418-devel, python3-krd418): see
# cmake/library-packaging.cmake. Checks them with lintian and rpmlint (no errors allowed;
# warnings are shown, and the .deb may not run ldconfig from a maintainer script), puts the
# .deb files' contents into one scratch root (dpkg-deb -x) and the RPMs into another (rpm
# --root), and in each builds examples/c against the library with pkg-config (linked with a
# run path to the library's folder) and with find_package, and converts the sample from C
# and from Python with no environment variable set. Nothing is installed on the machine
# itself, and a libkrd418 installed before stays as it was. Installs none of its tools
# (.ci/run does) and names those missing.
set -euo pipefail
# (A command's output is handed to grep -q as a string, never through a pipe: grep stops at
# the first match, and the command, cut off, would fail the pipe.)
cd "$(dirname "${BASH_SOURCE[0]}")/.."

.ci/missing-packages --stop library-package.sh cmake:cmake ninja-build:ninja g++:g++ gcc:gcc \
    dpkg-dev:dpkg-shlibdeps gzip:gzip lintian:lintian pkg-config:pkg-config python3 \
    rpm:rpmbuild rpmlint:rpmlint cpio:cpio || exit 1

scratch=$(mktemp -d)
# The build folder is configured with each system's library folder in turn; it is given
# back its own folders whatever happens.
trap 'cmake --preset release -U CMAKE_INSTALL_LIBDIR -U KRD418_PYTHON_DIR -U CMAKE_INSTALL_SO_NO_EXE >/dev/null
    rm -rf "$scratch"' EXIT
fail() {
    echo "library-package.sh: FAILED: $*" >&2
    exit 1
}

# Each system's folders: Debian's multiarch folder, RHEL's lib64 and its python3.9.
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
configure() { # LIBDIR PYTHONDIR SO_NO_EXE (Debian's shared libraries are not executable, RHEL's are)
    # Typed, so that CMake keeps the folders relative to the prefix.
    cmake --preset release -DCMAKE_INSTALL_LIBDIR:PATH="$1" -DKRD418_PYTHON_DIR:PATH="$2" \
        -DCMAKE_INSTALL_SO_NO_EXE="$3" >/dev/null
    cmake --build --preset release --target krd418_shared krd418_static
}
components="libkrd418;libkrd418-dev;python3-krd418"
cpack_components() { # GENERATOR
    (cd build/release && cpack -G "$1" -B library-packages -D "CPACK_${1}_COMPONENT_INSTALL=ON" \
        -D "CPACK_COMPONENTS_ALL=$components" -D "CPACK_INSTALL_CMAKE_PROJECTS=$PWD;krd418;ALL;/" \
        -D CPACK_PACKAGE_DESCRIPTION_SUMMARY= >/dev/null)
}
# The one file matching a pattern, or a failure.
one() {
    local found=("$@")
    ((${#found[@]} == 1)) && [[ -f ${found[0]} ]] || fail "expected one file, found: ${found[*]}"
    echo "${found[0]}"
}

# What a root of unpacked packages must do: the C example built with pkg-config and a run
# path, and with find_package, and the Python package, each converting the sample with no
# environment variable (env -i).
try_root() { # NAME ROOT LIBDIR PYTHONDIR
    local name=$1 root=$2 libdir=$2/usr/$3 pythondir=$2/usr/$4
    [[ -f $libdir/libkrd418.so.0 ]] || fail "$name: no libkrd418.so.0 in /usr/$3"
    local flags
    flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs krd418)
    local rpath
    rpath=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --variable=libdir krd418)
    [[ $(realpath "$rpath") == "$(realpath "$libdir")" ]] || fail "$name: pkg-config's libdir is $rpath"
    # shellcheck disable=SC2086
    cc -Wall -Wextra -Werror examples/c/convert_sample.c $flags -Wl,-rpath,"$rpath" \
        -o "$scratch/$name-sample"
    env -i "$scratch/$name-sample" examples/sample.ebc | cmp - examples/sample.sjis ||
        fail "$name: the example built with pkg-config converts the sample wrongly"
    # (The package's folder named: CMake on Debian does not look in lib64 as RHEL's does.)
    cmake -S examples/c -B "$scratch/$name-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
        -Dkrd418_DIR="$libdir/cmake/krd418" >/dev/null
    cmake --build "$scratch/$name-cmake" >/dev/null
    env -i "$scratch/$name-cmake/convert_sample" examples/sample.ebc | cmp - examples/sample.sjis ||
        fail "$name: the example built with find_package converts the sample wrongly"
    # Debian's python3, with the root's package first on its path (no PYTHONPATH); the package
    # finds the library beside it by its path.
    [[ -f $pythondir/krd418/__init__.py ]] || fail "$name: no Python package in /usr/$4"
    (cd "$scratch" && env -i /usr/bin/python3 -c '
import sys
sys.path.insert(0, sys.argv[1])
import krd418
assert krd418.__file__.startswith(sys.argv[1]), krd418.__file__
assert krd418._lib._name.startswith(sys.argv[3]), krd418._lib._name
data = open(sys.argv[2], "rb").read()
sys.stdout.buffer.write(krd418.convert(data, "S40", "/8-12", "/24-10"))' \
        "$pythondir" "$OLDPWD/examples/sample.ebc" "$root/") | cmp - examples/sample.sjis ||
        fail "$name: the Python package converts the sample wrongly, or not with the root's library"
}

# ---- The Debian packages -------------------------------------------------------------
configure "lib/$triplet" lib/python3/dist-packages 1
rm -rf build/release/library-packages
cpack_components DEB
debs=()
for package in libkrd418-0 libkrd418-dev python3-krd418; do
    debs+=("$(one build/release/library-packages/"${package}"_*.deb)")
done
for deb in "${debs[@]}"; do
    echo "library-package.sh: built $deb"
    dpkg -c "$deb"
done
echo "library-package.sh: lintian ${debs[*]}"
lintian --fail-on error "${debs[@]}" >"$scratch/lintian" 2> >(grep -v 'running with root privileges' >&2) ||
    { cat "$scratch/lintian"; fail "lintian found errors"; }
cat "$scratch/lintian"
! grep -E 'maintscript-calls-ldconfig|ldconfig' "$scratch/lintian" ||
    fail "lintian has a word on ldconfig"
# ldconfig through dpkg's trigger, and no maintainer script at all.
dpkg-deb --ctrl-tarfile "${debs[0]}" | tar -t | sed 's|^\./||' | grep -v '^$' | LC_ALL=C sort >"$scratch/control"
[[ $(tr '\n' ' ' <"$scratch/control") == "control md5sums shlibs triggers " ]] ||
    fail "libkrd418-0's control files: $(tr '\n' ' ' <"$scratch/control")"
[[ $(dpkg-deb --info "${debs[0]}" triggers | grep -v '^#') == "activate-noawait ldconfig" ]] ||
    fail "libkrd418-0's triggers: $(dpkg-deb --info "${debs[0]}" triggers)"
grep -q "\./usr/lib/$triplet/libkrd418\.so\.0\.[0-9.]*$" <<<"$(dpkg-deb -c "${debs[0]}")" ||
    fail "libkrd418-0 has no library in /usr/lib/$triplet"
for deb in "${debs[0]}" "${debs[1]}"; do
    dpkg-deb -c "$deb" >"$scratch/contents"
    ! grep -E '\./usr/lib/[^/]+$' "$scratch/contents" || fail "$deb: a file directly in /usr/lib"
done
depends=$(dpkg-deb -f "${debs[1]}" Depends)
[[ $depends == "libkrd418-0 (= "*")" ]] || fail "libkrd418-dev depends on: $depends"
depends=$(dpkg-deb -f "${debs[2]}" Depends)
[[ $depends == *"libkrd418-0 (>= "* ]] || fail "python3-krd418 depends on: $depends"
root=$scratch/deb-root
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$root"
done
try_root deb "$root" "lib/$triplet" lib/python3/dist-packages

# ---- The RPMs ------------------------------------------------------------------------
configure lib64 lib/python3.9/site-packages 0
rm -rf build/release/library-packages
cpack_components RPM
version=$(sed -n 's/^project(krd418 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rpms=("$(one build/release/library-packages/libkrd418-0-[0-9]*.rpm)"
    "$(one build/release/library-packages/libkrd418-devel-*.rpm)"
    "$(one build/release/library-packages/python3-krd418-*.noarch.rpm)")
rpm_query() { rpm --dbpath "$scratch/rpm-query" -qp "$@" 2>/dev/null; }
for package in "${rpms[@]}"; do
    echo "library-package.sh: built $package"
    rpm_query -l "$package"
done
echo "library-package.sh: rpmlint ${rpms[*]}"
rpmlint -c packaging/rpm/rpmlint.toml "${rpms[@]}" || fail "rpmlint found errors"
[[ $(rpm_query --qf '%{NAME} %{ARCH}\n' "${rpms[@]}" | tr '\n' ' ') == "libkrd418-0 x86_64 libkrd418-devel x86_64 python3-krd418 noarch " ]] ||
    fail "the RPMs' names: $(rpm_query --qf '%{NAME} %{ARCH}\n' "${rpms[@]}")"
grep -qx '/usr/lib64/libkrd418.so.0' <<<"$(rpm_query -l "${rpms[0]}")" || fail "libkrd418-0 has no /usr/lib64/libkrd418.so.0"
grep -q '^libkrd418.so.0()(64bit)' <<<"$(rpm_query --provides "${rpms[0]}")" || fail "libkrd418-0 does not provide libkrd418.so.0"
grep -q "^libkrd418-0(x86-64) = $version-1" <<<"$(rpm_query --requires "${rpms[1]}")" ||
    fail "libkrd418-devel requires: $(rpm_query --requires "${rpms[1]}")"
grep -q "^libkrd418-0 >= $version-1" <<<"$(rpm_query --requires "${rpms[2]}")" ||
    fail "python3-krd418 requires: $(rpm_query --requires "${rpms[2]}")"
# ldconfig after the library is installed and removed, and no other scriptlet.
[[ $(rpm_query --scripts "${rpms[0]}" | grep -c '^/sbin/ldconfig$') == 2 ]] ||
    fail "libkrd418-0's scriptlets: $(rpm_query --scripts "${rpms[0]}")"
[[ -z $(rpm_query --scripts "${rpms[1]}" "${rpms[2]}") ]] ||
    fail "an RPM has scriptlets: $(rpm_query --scripts "${rpms[1]}" "${rpms[2]}")"
# The static library keeps its debugging information; the shared one has none.
rpm2cpio "${rpms[1]}" | (cd "$scratch" && cpio -id --quiet ./usr/lib64/libkrd418.a)
grep -q '\.debug_info' <<<"$(readelf -S "$scratch/usr/lib64/libkrd418.a")" || fail "libkrd418.a has no debugging information"
root=$scratch/rpm-root
mkdir -p "$root"
# (No scriptlets: the scratch root has no shell to run ldconfig with.)
rpm --root "$root" --dbpath /var/lib/rpm -i --nodeps --noscripts "${rpms[@]}" \
    2> >(grep -v -e 'should not be used directly' -e 'assuming you know' >&2) || fail "rpm --root -i"
try_root rpm "$root" lib64 lib/python3.9/site-packages

echo "library-package.sh: the library's .deb files and RPMs pass their linters, unpack, build the example and convert the sample in C and in Python with no variable set"

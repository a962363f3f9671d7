#!/usr/bin/env bash
# libkrd418 installed by cmake --install into a scratch prefix, checked as a user of it sees
# it: the files, the SONAME, only the API exported; and examples/c built against it with
# pkg-config (shared and static) and with find_package, each converting the bundled sample.
# The prefix is not one the loader searches: the shared build runs with a run path to the
# library's folder (-Wl,-rpath,$(pkg-config --variable=libdir krd418)) and no variable set,
# or with LD_LIBRARY_PATH, and not otherwise.
#   library_install_test.sh BUILD_DIR SOURCE_DIR
# Exit status 77 (skipped) when pkg-config or a C compiler is missing.
set -euo pipefail
build=$1
source=$2
if ! command -v pkg-config >/dev/null || ! command -v cc >/dev/null; then
    echo "needs pkg-config and a C compiler (apt-get install pkg-config gcc)"
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() {
    echo "library_install_test: FAILED: $*" >&2
    exit 1
}

for component in libkrd418 libkrd418-dev; do
    cmake --install "$build" --prefix "$prefix" --component $component >/dev/null
done
lib=$(dirname "$(find "$prefix" -name libkrd418.so.0 | head -n 1)")
[[ -d $lib ]] || fail "no libkrd418.so.0 installed"
[[ -f $prefix/include/krd418.h ]] || fail "include/krd418.h is not installed"
for file in libkrd418.so libkrd418.a pkgconfig/krd418.pc cmake/krd418/krd418Config.cmake \
    cmake/krd418/krd418ConfigVersion.cmake cmake/krd418/krd418Targets.cmake; do
    [[ -e $lib/$file ]] || fail "$file is not installed beside the library"
done
[[ $(readelf -d "$lib/libkrd418.so.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p') == libkrd418.so.0 ]] ||
    fail "the SONAME is not libkrd418.so.0"
others=$(nm -D --defined-only "$lib/libkrd418.so.0" | awk '$2 != "A" && $3 !~ /^krd418_/ { print $3 }')
[[ -z $others ]] || fail "the library exports more than its API: $others"

expected=$source/examples/sample.sjis
example=$source/examples/c/convert_sample.c
export PKG_CONFIG_PATH=$lib/pkgconfig
# The prefix is one the loader does not search: a program linked plainly does not start...
unset LD_LIBRARY_PATH
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror "$example" $(pkg-config --cflags --libs krd418) -o "$scratch/shared"
readelf -d "$scratch/shared" | grep -q 'NEEDED.*libkrd418.so.0' || fail "not linked to libkrd418.so.0"
if "$scratch/shared" "$source/examples/sample.ebc" >/dev/null 2>"$scratch/err"; then
    fail "a program linked without a run path found the library in a prefix the loader does not search"
fi
grep -q 'libkrd418.so.0: cannot open shared object file' "$scratch/err" ||
    fail "a program without a run path failed otherwise: $(cat "$scratch/err")"
# ...but does with LD_LIBRARY_PATH naming the library's folder,
LD_LIBRARY_PATH=$(pkg-config --variable=libdir krd418) "$scratch/shared" \
    "$source/examples/sample.ebc" >"$scratch/out"
cmp "$scratch/out" "$expected" || fail "pkg-config, shared, LD_LIBRARY_PATH: the output differs"
# and linked with a run path to it (as the guide says), with no variable set at all.
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror "$example" $(pkg-config --cflags --libs krd418) \
    -Wl,-rpath,"$(pkg-config --variable=libdir krd418)" -o "$scratch/rpath"
env -i "$scratch/rpath" "$source/examples/sample.ebc" >"$scratch/out"
cmp "$scratch/out" "$expected" || fail "pkg-config, shared, run path: the output differs"
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror "$example" $(pkg-config --cflags krd418) "$lib/libkrd418.a" \
    $(pkg-config --static --libs-only-l krd418 | sed 's/-lkrd418//') -o "$scratch/static"
"$scratch/static" "$source/examples/sample.ebc" | cmp - "$expected" ||
    fail "pkg-config, static: the output differs"

cmake -S "$source/examples/c" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
"$scratch/cmake/convert_sample" "$source/examples/sample.ebc" | cmp - "$expected" ||
    fail "find_package: the output differs"
echo "library_install_test: installed, linked three ways, each converts the sample"

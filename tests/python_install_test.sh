#!/usr/bin/env bash
# The Python package installed by cmake --install into a prefix the loader does not search:
# with no environment variable it loads the library installed beside it, by its path, from
# any working directory, and converts the sample. Then the order in which the package looks
# for the library: KRD418_LIBRARY (alone, when set), the copy inside the package, the one
# installed beside it, the system's loader.
#   python_install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
python=/usr/bin/python3
[[ -x $python ]] || {
    echo "needs Debian's python3 (apt-get install python3)"
    exit 77
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "python_install_test: FAILED: $*" >&2
    exit 1
}
prefix=$scratch/prefix
for component in libkrd418 python3-krd418; do
    cmake --install "$build" --prefix "$prefix" --component $component >/dev/null
done
package=$(dirname "$(find "$prefix" -path '*/krd418/__init__.py')")
library=$(find "$prefix" -name libkrd418.so.0)
[[ -f $package/py.typed ]] || fail "py.typed is not installed"
[[ -f $library ]] || fail "no libkrd418.so.0 installed"
if /sbin/ldconfig -p 2>/dev/null | grep -q "$prefix"; then
    fail "the loader searches the scratch prefix"
fi

# Which library the package loaded, and the sample converted, run from an unrelated folder.
loaded() {
    (cd "$scratch" && env -u KRD418_LIBRARY -u LD_LIBRARY_PATH -u LD_PRELOAD \
        PYTHONPATH="$(dirname "$package")" "$@" $python -c '
import sys, krd418
data = open(sys.argv[1], "rb").read()
assert krd418.convert(data, "S40", "/8-12", "/24-10") == open(sys.argv[2], "rb").read()
print(krd418._lib._name)' "$source/examples/sample.ebc" "$source/examples/sample.sjis")
}
[[ $(loaded) == "$library" ]] || fail "the installed package loaded $(loaded), not $library"
# The copy inside the package comes before the one beside it.
cp "$build/library/libkrd418.so.0" "$package/libkrd418.so.0"
[[ $(loaded) == "$package/libkrd418.so.0" ]] || fail "the package's own copy was not first: $(loaded)"
# KRD418_LIBRARY comes first, and alone: a missing one is an error, not a fallback.
other=$scratch/other/libkrd418.so.0
mkdir -p "$(dirname "$other")"
cp "$build/library/libkrd418.so.0" "$other"
[[ $(loaded KRD418_LIBRARY="$other") == "$other" ]] || fail "KRD418_LIBRARY was not first"
if loaded KRD418_LIBRARY="$scratch/missing.so" >"$scratch/log" 2>&1; then
    fail "a missing KRD418_LIBRARY fell back to another library"
fi
grep -q "missing.so" "$scratch/log" || fail "a missing KRD418_LIBRARY is not named: $(cat "$scratch/log")"
# Neither inside nor beside: the system's loader, here through LD_LIBRARY_PATH.
rm "$package/libkrd418.so.0" "$library"
[[ $(loaded LD_LIBRARY_PATH="$(dirname "$other")") == libkrd418.so.0 ]] ||
    fail "without a library inside or beside, the loader's was not used"
echo "python_install_test: the installed package loads the library beside it, in the documented order"

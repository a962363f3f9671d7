#!/usr/bin/env bash
# tests/run-all.sh on a machine that lacks the suites' tools, run as an ordinary user (nobody,
# when the test runs as root): it skips each suite, naming exactly the Debian packages
# missing, exits 0 (1 under KRD418_ALL_SUITES=1), and changes nothing: no package tool is
# called, no file of the tree is created or changed, and nothing is written to its home or
# temporary folder.
#
#   tests/run_all_test.sh [SOURCE_DIR]
#
# The machine is a view: a copy of the scripts run-all.sh calls, a PATH holding the plain
# tools they use and none of the suites' (every suite is skipped, so none runs), a stand-in
# dpkg-query that knows the packages each case names as installed, and stand-ins for apt-get,
# dpkg and the like that only note that they were called. Exits 0 when every check holds, 1
# otherwise, 77 (a skip for CTest) when an ordinary user cannot be had, unless
# KRD418_ALL_SUITES=1.
set -uo pipefail

source_dir=$(realpath "${1:-$(dirname "$0")/..}")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/krd418-run-all-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"

failures=0
fail() {
    echo "FAIL [$case_name] $*" >&2
    failures=$((failures + 1))
}

# Who runs run-all.sh: this user, or nobody when this is root.
as_user=()
if (($(id -u) == 0)); then
    if ! command -v setpriv >/dev/null 2>&1 || ! id nobody >/dev/null 2>&1; then
        if [[ "${KRD418_ALL_SUITES:-0}" == 1 ]]; then
            echo "FAIL setpriv (Debian package util-linux) or the user nobody is missing" >&2
            exit 1
        fi
        echo "SKIP running as root, and setpriv or the user nobody is missing"
        exit 77
    fi
    as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
fi

# The tree: the scripts run-all.sh starts or asks, nothing else.
tree=$scratch/tree
mkdir -p "$tree/tests" "$tree/fuzz"
cp -p "$source_dir/tests/run-all.sh" "$source_dir/tests/dask-suite.sh" \
    "$source_dir/tests/python-package-suite.sh" "$tree/tests/"
cp -p "$source_dir/fuzz/run.sh" "$tree/fuzz/"
cp -pR "$source_dir/.ci" "$tree/.ci"
cp -p "$source_dir/CMakePresets.json" "$tree/"
tree_state() { (cd "$tree" && find . -printf '%p %M %s\n' -type f -exec sha256sum {} + | LC_ALL=C sort); }
tree_state >"$scratch/tree-before"

# The plain tools; none of the suites' own.
view=$scratch/bin
mkdir "$view"
for tool in bash sh env dirname basename mktemp tee awk rm find head tail sed grep cat sort tr wc \
    id nproc ls cp mv mkdir chmod realpath readlink pwd date sleep true false uname; do
    path=$(command -v "$tool") && ln -s "$path" "$view/$tool"
done
standin() { # NAME SCRIPT
    printf '#!/bin/sh\n%s\n' "$2" >"$view/$1"
    chmod 755 "$view/$1"
}
# What dpkg says is installed: the packages listed in $view/installed.
standin dpkg-query 'for package; do :; done
if grep -qx "$package" "$(dirname "$0")/installed"; then printf installed; exit 0; fi
echo "dpkg-query: no packages found matching $package" >&2
exit 1'
# Whatever would install or change a package notes the call and fails.
mkdir -m 1777 "$scratch/calls"
for tool in apt-get apt aptitude dpkg sudo su pkexec rpm; do
    standin "$tool" "echo \"$tool \$*\" >>$scratch/calls/made; exit 1"
done
# A command that is there, as a tool a case has installed.
present() { # COMMAND...
    for tool; do standin "$tool" 'exit 0'; done
}

# Runs run-all.sh on the view with the packages INSTALLED (blank-separated) and the commands
# present that the case made; its output goes to $scratch/output.
run_all() { # INSTALLED [KRD418_ALL_SUITES]
    printf '%s\n' $1 >"$view/installed"
    rm -rf "$scratch/home" "$scratch/tmp"
    mkdir -m 777 "$scratch/home" "$scratch/tmp"
    local status=0
    "${as_user[@]}" /usr/bin/env -i PATH="$view" HOME="$scratch/home" TMPDIR="$scratch/tmp" \
        KRD418_ALL_SUITES="${2:-0}" bash "$tree/tests/run-all.sh" >"$scratch/output" 2>&1 || status=$?
    echo "$status"
}

expect_unchanged() {
    [[ ! -e $scratch/calls/made ]] || fail "package tools were called: $(cat "$scratch/calls/made")"
    rm -f "$scratch/calls/made"
    tree_state | diff "$scratch/tree-before" - >&2 || fail "the tree changed (< before, > after)"
    [[ -z $(ls -A "$scratch/home" "$scratch/tmp" | grep -v ':$' | grep .) ]] ||
        fail "files were left in its home or temporary folder: $(ls -AR "$scratch/home" "$scratch/tmp")"
}
expect_line() { # LINE
    grep -qxF -- "$1" "$scratch/output" || fail "no line '$1' in: $(cat "$scratch/output")"
}
hint() { # PACKAGE...
    echo "missing Debian packages: $*; as root: apt-get install --no-install-recommends $*"
}

# Each suite's line when nothing at all is installed, written out here.
release=$(hint cmake ninja-build g++ libgtest-dev)
fuzzing=$(hint cmake ninja-build clang libclang-rt-14-dev)
windows=$(hint cmake ninja-build g++ libgtest-dev googletest g++-mingw-w64-x86-64-posix wine wine64 groff wixl)
arm64=$(hint cmake ninja-build g++ libgtest-dev googletest g++-aarch64-linux-gnu qemu-user file gzip lintian rpm rpmlint cpio)
s390x=$(hint cmake ninja-build g++ libgtest-dev googletest g++-s390x-linux-gnu qemu-user file gzip lintian rpm rpmlint cpio)
dask=$(hint python3-distributed openssl)
pip=$(hint cmake ninja-build g++ python3 python3-venv python3-pip python3-setuptools python3-wheel python3-build python3-mypy dpkg-dev)

case_name="nothing installed"
status=$(run_all "")
[[ $status == 0 ]] || fail "exit status $status, not 0: $(cat "$scratch/output")"
expect_line "release build and tests: skipped ($release)"
expect_line "sanitizer build and tests: skipped ($release)"
expect_line "ThreadSanitizer build of krd418-parallel and its tests: skipped ($release)"
expect_line "fuzzing: skipped ($fuzzing)"
expect_line "Windows build under Wine: skipped ($windows)"
expect_line "ARM64 build under qemu: skipped ($arm64)"
expect_line "s390x build under qemu: skipped ($s390x)"
expect_line "Python package on a Dask cluster: skipped ($dask)"
expect_line "Python package installed with pip and as a wheel: skipped ($pip)"
expect_line "all suites that ran passed; 9 skipped"
expect_unchanged

# .ci/run installs every package that run-all.sh can name.
case_name=".ci/run installs them all"
ci_packages=" $(sed -n '/^\.ci\/install-missing/,/^$/p' "$source_dir/.ci/run" | tr -d '\\\n') "
for package in $(sed -n 's/.*missing Debian packages: \([^;]*\);.*/\1/p' "$scratch/output" | tr ' ' '\n' | sort -u); do
    [[ $ci_packages == *" $package "* ]] || fail "$package is not in .ci/run's install list"
done

# The Windows tools are all there but groff's own package: groff-base gives a groff command
# too, which is not enough.
case_name="groff-base without groff"
present cmake ninja g++ x86_64-w64-mingw32-g++-posix wine wixl groff
status=$(run_all "libgtest-dev googletest wine64 groff-base")
[[ $status == 0 ]] || fail "exit status $status, not 0: $(cat "$scratch/output")"
expect_line "Windows build under Wine: skipped ($(hint groff))"
expect_line "ARM64 build under qemu: skipped ($(hint g++-aarch64-linux-gnu qemu-user file gzip lintian rpm rpmlint cpio))"
expect_line "s390x build under qemu: skipped ($(hint g++-s390x-linux-gnu qemu-user file gzip lintian rpm rpmlint cpio))"
expect_unchanged
rm -f "$view"/{cmake,ninja,g++,x86_64-w64-mingw32-g++-posix,wine,wixl,groff}

case_name="nothing installed, KRD418_ALL_SUITES=1"
status=$(run_all "" 1)
[[ $status == 1 ]] || fail "exit status $status, not 1"
expect_line "FAILED: suites were skipped and KRD418_ALL_SUITES=1"
expect_line "Windows build under Wine: skipped ($windows)"
expect_unchanged

if ((failures > 0)); then
    echo "run-all.sh: $failures check(s) failed" >&2
    exit 1
fi
echo "run-all.sh skips every suite whose packages are missing, names them, and changes nothing${as_user:+ (run as nobody)}"

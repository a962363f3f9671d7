#!/usr/bin/env bash
# Builds the release preset, makes the Debian package, checks it with lintian (no errors
# allowed; warnings are shown), installs it, checks the installed krd418, its manual page,
# copyright file and changelog, and removes the package again.
# Runs as root on a Debian 12 machine; installs whatever of its tools is missing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

.ci/install-missing cmake ninja-build g++ libgtest-dev dpkg-dev file gzip man-db groff-base lintian

# Only what the package holds is built: the programs and the compressed manual pages.
cmake --preset release >/dev/null
cmake --build --preset release --target krd418 krd418-inspect krd418-parallel krd418_man_page
rm -rf build/release/packages
(cd build/release && cpack -G DEB -B packages >/dev/null)
debs=(build/release/packages/krd418_*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
    echo "package.sh: expected one .deb, found: ${debs[*]}" >&2
    exit 1
fi
deb=${debs[0]}
echo "package.sh: built $deb"
dpkg -c "$deb"
# lintian exits non-zero on an error; it warns that it runs as root, which CI does.
echo "package.sh: lintian $deb"
if ! lintian --fail-on error "$deb" 2> >(grep -v 'running with root privileges' >&2); then
    echo "package.sh: FAILED: lintian found errors in $deb" >&2
    exit 1
fi

scratch=$(mktemp -d)
installed=no
cleanup() {
    if [[ $installed == yes ]]; then dpkg -r krd418 >/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

dpkg -i "$deb" >/dev/null
installed=yes

passed=0
pass() { passed=$((passed + 1)); }
fail() {
    echo "package.sh: FAILED: $*" >&2
    echo "package: $passed passed, 1 failed"
    exit 1
}

[[ $(command -v krd418) == /usr/bin/krd418 ]] || fail "krd418 is not /usr/bin/krd418"
pass

# Exit status 1 is success for krd418, so the status is caught rather than left to set -e.
status=0
/usr/bin/krd418 examples/sample.ebc "$scratch/sample.out" S40 /8-12 /24-10 \
    >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
[[ $status == 1 ]] || fail "krd418 exited with $status, not 1"
[[ ! -s $scratch/stdout ]] || fail "krd418 printed on standard output"
[[ ! -s $scratch/stderr ]] || fail "krd418 printed on standard error"
pass
cmp "$scratch/sample.out" examples/sample.sjis || fail "the output differs from sample.sjis"
pass
# The sample shipped with the package is the same one.
cmp /usr/share/doc/krd418/examples/sample.ebc examples/sample.ebc ||
    fail "the installed sample differs"
pass

# The copyright file in Debian's format carries LICENSE, each line indented by one space and
# each empty line as a lone dot; the changelog names the package's version.
doc=/usr/share/doc/krd418
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" ||
    fail "the copyright file is not in Debian's format"
awk 'on; prev == "" && $0 == "License: Expat" { on = 1 } { prev = $0 }' "$doc/copyright" |
    sed 's/^ //; s/^\.$//' | cmp - LICENSE || fail "the copyright file's licence differs from LICENSE"
pass
version=$(dpkg-deb -f "$deb" Version)
[[ $(zcat "$doc/changelog.Debian.gz" | dpkg-parsechangelog -l- -S Version) == "$version" ]] ||
    fail "changelog.Debian.gz does not name version $version"
pass

page=$(man -w krd418) || fail "man -w does not find krd418"
[[ $page == /usr/share/man/man1/krd418.1.gz ]] || fail "man -w found $page"
pass
warnings=$(man --warnings krd418 2>&1 >/dev/null) || fail "man could not render krd418(1)"
[[ -z $warnings ]] || fail "man warned: $warnings"
pass
# The Japanese page, UTF-8, read as a Japanese user on a UTF-8 terminal reads it.
page=$(man -w -L ja krd418) || fail "man -w -L ja does not find krd418"
[[ $page == /usr/share/man/ja/man1/krd418.1.gz ]] || fail "man -w -L ja found $page"
pass
warnings=$(LC_ALL=C.UTF-8 man --warnings -L ja krd418 2>&1 >/dev/null) ||
    fail "man could not render the Japanese krd418(1)"
[[ -z $warnings ]] || fail "man warned on the Japanese page: $warnings"
pass

# The companion explains the same job; its status 1 means findings (the sample has some).
status=0
/usr/bin/krd418-inspect --json examples/sample.ebc S40 /8-12 /24-10 \
    >"$scratch/report" 2>"$scratch/stderr" || status=$?
[[ $status == 1 ]] || fail "krd418-inspect exited with $status, not 1"
[[ ! -s $scratch/stderr ]] || fail "krd418-inspect printed on standard error"
grep -q '"output_bytes":186,' "$scratch/report" || fail "krd418-inspect: $(cat "$scratch/report")"
pass
page=$(man -w krd418-inspect) || fail "man -w does not find krd418-inspect"
[[ $page == /usr/share/man/man1/krd418-inspect.1.gz ]] || fail "man -w found $page"
warnings=$(man --warnings krd418-inspect 2>&1 >/dev/null) || fail "man could not render krd418-inspect(1)"
[[ -z $warnings ]] || fail "man warned: $warnings"
pass

# The drop-in converts the sample to the same bytes; English and Japanese pages.
status=0
/usr/bin/krd418-parallel -j 3 examples/sample.ebc "$scratch/parallel.out" S40 /8-12 /24-10 \
    >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
[[ $status == 1 && ! -s $scratch/stdout && ! -s $scratch/stderr ]] ||
    fail "krd418-parallel exited with $status or printed"
cmp "$scratch/parallel.out" examples/sample.sjis || fail "krd418-parallel's output differs"
pass
for language in "" ja; do
    page=$(man -w ${language:+-L "$language"} krd418-parallel) ||
        fail "man -w ${language:+-L $language }does not find krd418-parallel"
    [[ $page == /usr/share/man/${language:+$language/}man1/krd418-parallel.1.gz ]] ||
        fail "man -w found $page"
    warnings=$(LC_ALL=C.UTF-8 man --warnings ${language:+-L "$language"} krd418-parallel 2>&1 >/dev/null) ||
        fail "man could not render krd418-parallel(1) ${language}"
    [[ -z $warnings ]] || fail "man warned: $warnings"
done
pass

dpkg -r krd418 >/dev/null
installed=no
[[ ! -e /usr/bin/krd418 && ! -e /usr/bin/krd418-inspect && ! -e /usr/bin/krd418-parallel ]] ||
    fail "dpkg -r left a program behind"
pass
echo "package.sh: the package installs, converts the sample, has its manual page, and removes"
echo "package: $passed passed, 0 failed"

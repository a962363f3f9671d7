#!/usr/bin/env bash
# Builds the release preset and makes its Debian and RPM packages; checks each with its
# linter (lintian, rpmlint: no errors allowed, warnings shown) and against the file list
# packaging/krd418.files; installs each into a scratch root of its own (dpkg --root, rpm
# --root), converts the sample there with the installed program, inspects it, finds the
# manual pages, completes with the bash completion and runs an installed recipe; then removes
# it from that root.
#
# It leaves the machine as it found it: nothing is installed on the machine itself, and a
# krd418 that was installed before is still installed after, with the same files (checked
# at the end). Runs as root on a Debian 12 machine, which dpkg --root wants; installs none
# of its tools (.ci/run does) and names those that are missing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source=$PWD

.ci/missing-packages --stop package.sh cmake:cmake ninja-build:ninja g++:g++ dpkg-dev:dpkg-shlibdeps \
    file:file gzip:gzip man-db:man groff-base:groff lintian:lintian rpm:rpmbuild rpmlint:rpmlint || exit 1

# What the machine holds of krd418: dpkg's word on it, and every file of the packages and of
# an installed krd418 with its checksum, or its absence.
machine_state() {
    dpkg-query -W -f '${db:Status-Status} ${Version}\n' krd418 2>/dev/null || echo "unknown to dpkg"
    {
        .ci/package-files expected deb
        .ci/package-files expected rpm
        { dpkg-query -L krd418 2>/dev/null || true; } | sed 's|^/||'
    } | grep -v '/$' | LC_ALL=C sort -u | while read -r path; do
        if [[ -L /$path ]]; then
            echo "/$path -> $(readlink "/$path")"
        elif [[ -f /$path ]]; then
            sha256sum "/$path"
        elif [[ -e /$path ]]; then
            echo "/$path (not a file)"
        else
            echo "/$path absent"
        fi
    done
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
machine_state >"$scratch/machine-before"

passed=0
pass() { passed=$((passed + 1)); }
fail() {
    echo "package.sh: FAILED: $*" >&2
    echo "package: $passed passed, 1 failed"
    exit 1
}

# Only what the packages hold is built: the programs and the compressed manual pages.
cmake --preset release >/dev/null
cmake --build --preset release --target krd418 krd418-inspect krd418-parallel krd418-convert \
    krd418_man_page
rm -rf build/release/packages
(cd build/release && cpack -G DEB -B packages >/dev/null && cpack -G RPM -B packages >/dev/null)

# One package of each kind, named for this machine's architecture.
debs=(build/release/packages/krd418_*_amd64.deb)
rpms=(build/release/packages/krd418-*.x86_64.rpm)
((${#debs[@]} == 1 && ${#rpms[@]} == 1)) && [[ -f ${debs[0]} && -f ${rpms[0]} ]] ||
    fail "expected one .deb and one .rpm, found: $(ls build/release/packages)"
deb=${debs[0]}
rpm=${rpms[0]}
version=$(sed -n 's/^project(krd418 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
echo "package.sh: built $deb and $rpm"

# Files only for the .deb (it names the system's folders too), files and own folders for the
# RPM; both against the list written out in packaging/krd418.files.
same_files() { # KIND PACKAGE
    diff <(.ci/package-files expected "$1") <(.ci/package-files of "$2") >&2 ||
        fail "$2 holds other files than packaging/krd418.files lists (< wanted, > found)"
}
same_files deb "$deb"
pass
same_files rpm "$rpm"
pass

# cmake --install lays out the .deb's files under the prefix it is given: the programs'
# files and the Debian ones (the RPM's own component is left to the RPM, the library's
# components to its packages, .ci/library-package.sh).
for component in Unspecified debian; do
    cmake --install build/release --prefix "$scratch/prefix" --component "$component" >/dev/null
done
diff <(.ci/package-files expected deb | sed 's|^usr/||') \
    <(cd "$scratch/prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) >&2 ||
    fail "cmake --install lays out other files than the .deb's (< wanted, > found)"
pass

# lintian exits non-zero on an error; it warns that it runs as root, which CI does.
echo "package.sh: lintian $deb"
lintian --fail-on error "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
    fail "lintian found errors in $deb"
pass
echo "package.sh: rpmlint $rpm"
rpmlint -c packaging/rpm/rpmlint.toml "$rpm" || fail "rpmlint found errors in $rpm"
pass

# The .deb's fields and the libraries it depends on, as dpkg-shlibdeps read them.
[[ $(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ') == "Package: krd418 Version: $version-1 Architecture: amd64 " ]] ||
    fail "the .deb's fields: $(dpkg-deb -f "$deb" Package Version Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libgcc-s1 libstdc++6; do
    [[ ", $depends," == *", $library"[\ ,]* ]] || fail "the .deb's Depends ($depends) lacks $library"
done
pass

# The RPM's fields and the libraries it asks for, as rpmbuild read them from the programs.
rpm_query() { rpm --dbpath "$scratch/rpm-query" -qp "$@" "$rpm" 2>/dev/null; }
[[ $(rpm_query --qf '%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{LICENSE}') == "krd418 $version 1 x86_64 MIT" ]] ||
    fail "the RPM's fields: $(rpm_query --qf '%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{LICENSE}')"
requires=$(rpm_query --requires)
for library in 'libc.so.6()(64bit)' 'libstdc++.so.6()(64bit)' 'libgcc_s.so.1()(64bit)'; do
    grep -qxF "$library" <<<"$requires" || fail "the RPM does not require $library: $requires"
done
# RHEL 9 and its rebuilds have glibc 2.34 and GCC 11's libstdc++ (GLIBCXX_3.4.29): a newer
# symbol version anywhere in the package keeps it from installing there.
newest() { grep -o "$1_[0-9.]*[0-9]" <<<"$requires" | sort -V | tail -n 1; }
for limit in GLIBC_2.34 GLIBCXX_3.4.29; do
    found=$(newest "${limit%%_*}")
    [[ -z $found || $(printf '%s\n' "$found" "$limit" | sort -V | tail -n 1) == "$limit" ]] ||
        fail "the RPM requires $found, newer than RHEL 9's $limit"
done
pass

# Checks of a package installed under ROOT, the same for both kinds.
try_installed() { # KIND ROOT
    local kind=$1 root=$2 status page warnings

    # Exit status 1 is success for krd418, so the status is caught rather than left to set -e.
    status=0
    "$root/usr/bin/krd418" examples/sample.ebc "$scratch/sample.out" S40 /8-12 /24-10 \
        >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
    [[ $status == 1 ]] || fail "$kind: krd418 exited with $status, not 1"
    [[ ! -s $scratch/stdout && ! -s $scratch/stderr ]] || fail "$kind: krd418 printed"
    cmp "$scratch/sample.out" examples/sample.sjis || fail "$kind: the output differs from sample.sjis"
    cmp "$root/usr/share/doc/krd418/examples/sample.ebc" examples/sample.ebc ||
        fail "$kind: the installed sample differs"
    pass

    # The companion explains the same job; its status 1 means findings (the sample has some).
    status=0
    "$root/usr/bin/krd418-inspect" --json examples/sample.ebc S40 /8-12 /24-10 \
        >"$scratch/report" 2>"$scratch/stderr" || status=$?
    [[ $status == 1 ]] || fail "$kind: krd418-inspect exited with $status, not 1"
    [[ ! -s $scratch/stderr ]] || fail "$kind: krd418-inspect printed on standard error"
    grep -q '"output_bytes":186,' "$scratch/report" || fail "$kind: krd418-inspect: $(cat "$scratch/report")"
    pass

    # The drop-in converts the sample to the same bytes over three threads.
    status=0
    "$root/usr/bin/krd418-parallel" -j 3 examples/sample.ebc "$scratch/parallel.out" S40 /8-12 /24-10 \
        >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
    [[ $status == 1 && ! -s $scratch/stdout && ! -s $scratch/stderr ]] ||
        fail "$kind: krd418-parallel exited with $status or printed"
    cmp "$scratch/parallel.out" examples/sample.sjis || fail "$kind: krd418-parallel's output differs"
    pass

    # krd418-convert reads the sample as fixed records of 40 bytes, to the same bytes; and as
    # rdw records (each record led by 00 2C 00 00) written back without their words.
    status=0
    "$root/usr/bin/krd418-convert" --records fixed:40 examples/sample.ebc "$scratch/convert.out" \
        /8-12 /24-10 >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
    [[ $status == 1 && ! -s $scratch/stdout && ! -s $scratch/stderr ]] ||
        fail "$kind: krd418-convert exited with $status or printed"
    cmp "$scratch/convert.out" examples/sample.sjis || fail "$kind: krd418-convert's output differs"
    for ((record = 0; record < 5; record++)); do
        printf '\x00\x2C\x00\x00'
        dd if=examples/sample.ebc bs=40 skip=$record count=1 status=none
    done >"$scratch/sample.rdw"
    status=0
    "$root/usr/bin/krd418-convert" --output-records none "$scratch/sample.rdw" "$scratch/rdw.out" \
        /8-12 /24-10 >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
    [[ $status == 1 && ! -s $scratch/stdout && ! -s $scratch/stderr ]] ||
        fail "$kind: krd418-convert on rdw records exited with $status or printed"
    cmp "$scratch/rdw.out" examples/sample.sjis || fail "$kind: krd418-convert's rdw output differs"
    pass

    # man finds each page where it is installed and renders it without a warning; the
    # Japanese page (UTF-8) as a Japanese user on a UTF-8 terminal reads it.
    for page in krd418 krd418-inspect krd418-parallel krd418-convert ja:krd418 ja:krd418-inspect \
        ja:krd418-parallel ja:krd418-convert; do
        local language=() name=${page#ja:} folder=man1
        [[ $page == ja:* ]] && language=(-L ja) folder=ja/man1
        found=$(MANPATH=$root/usr/share/man man -w "${language[@]}" "$name") ||
            fail "$kind: man -w ${language[*]} does not find $name"
        [[ $found == "$root/usr/share/man/$folder/$name.1.gz" ]] || fail "$kind: man -w found $found"
        warnings=$(MANPATH=$root/usr/share/man LC_ALL=C.UTF-8 man --warnings "${language[@]}" "$name" 2>&1 >/dev/null) ||
            fail "$kind: man could not render $page"
        [[ -z $warnings ]] || fail "$kind: man warned on $page: $warnings"
    done
    pass

    # bash-completion loads the file named after the command; each completes its own options
    # (krd418 has none).
    local completion=$root/usr/share/bash-completion/completions name expected
    for name in krd418 krd418-inspect krd418-parallel krd418-convert; do
        expected=
        [[ $name == krd418-inspect ]] && expected='--show --long-run --fail-on --json --help --version --'
        [[ $name == krd418-parallel ]] && expected='--progress --help --version --'
        [[ $name == krd418-convert ]] &&
            expected='--records --output-records --code --target --shift-codes --mapping --substitute --gaiji --binary --strict --progress --help --version --'
        # shellcheck disable=SC2016
        bash --norc --noprofile -c '. "$1"; COMP_WORDS=("$2" --); COMP_CWORD=1
            $(complete -p "$2" | sed -n "s/.*-F \([^ ]*\) .*/\1/p"); echo "${COMPREPLY[*]}"' \
            sh "$completion/$name" "$name" >"$scratch/completed" 2>&1
        [[ $(<"$scratch/completed") == "$expected" ]] ||
            fail "$kind: completing '$name --' gave: $(cat "$scratch/completed")"
    done
    pass

    # The installed cron recipe on a missing input: the mail names the failure and holds the
    # installed krd418-inspect's report of why.
    status=0
    KRD418=$root/usr/bin/krd418 KRD418_INSPECT=$root/usr/bin/krd418-inspect \
        "$root/usr/share/krd418/jobs/krd418-cron.sh" "$scratch/missing.ebc" "$scratch/missing.out" S40 \
        >"$scratch/mail" 2>&1 || status=$?
    [[ $status == 1 ]] || fail "$kind: the installed krd418-cron.sh ended with $status, not 1"
    grep -q "krd418 failed (exit status 0): $scratch/missing.ebc" "$scratch/mail" &&
        grep -q 'input-missing' "$scratch/mail" || fail "$kind: the cron mail: $(cat "$scratch/mail")"
    pass
}

# Nothing is left under ROOT but the package manager's own database in var/.
root_is_empty() { # KIND ROOT
    local kind=$1 root=$2 left
    left=$(cd "$root" && find . ! -type d | grep -v '^\./var/' || true)
    [[ -z $left ]] || fail "$kind: removing the package left: $left"
}

# The .deb, installed into a root of its own by dpkg. The libraries it depends on are not
# in that root's (empty) database; dpkg's log would be the machine's, so it goes nowhere.
root=$scratch/deb-root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --log=/dev/null --force-depends "$@"; }
dpkg_root -i "$deb" >/dev/null 2>"$scratch/dpkg.err" || fail "dpkg --root -i: $(cat "$scratch/dpkg.err")"
[[ $(dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${db:Status-Status} ${Version}' krd418) == "installed $version-1" ]] ||
    fail "dpkg does not have krd418 $version-1 installed in the scratch root"
try_installed deb "$root"
# The copyright file in Debian's format carries LICENSE, each line indented by one space and
# each empty line as a lone dot; the changelog names the package's version.
doc=$root/usr/share/doc/krd418
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" ||
    fail "the copyright file is not in Debian's format"
awk 'on; prev == "" && $0 == "License: Expat" { on = 1 } { prev = $0 }' "$doc/copyright" |
    sed 's/^ //; s/^\.$//' | cmp - LICENSE || fail "the copyright file's licence differs from LICENSE"
[[ $(zcat "$doc/changelog.Debian.gz" | dpkg-parsechangelog -l- -S Version) == "$(dpkg-deb -f "$deb" Version)" ]] ||
    fail "changelog.Debian.gz does not name the package's version"
# The README and the guide, with the README's links into docs/ holding there.
for page in README.md README.ja.md docs/*.md docs/ja/*.md; do
    cmp "$doc/$page" "$page" || fail "$doc/$page differs from $page"
done
grep -o '](docs/[a-z0-9/-]*\.md' "$doc/README.md" "$doc/README.ja.md" | sed 's/.*](//' | sort -u |
    while read -r page; do [[ -f $doc/$page ]] || fail "the installed README links to $page, not installed"; done
# The project's own changelog, not CPack's placeholder: each Debian entry's version, date,
# maintainer and changes, as rpm shows them ("* Mon Dec 14 2026 NAME - VERSION", "- text").
zcat "$doc/changelog.Debian.gz" | awk '
    /^[a-z0-9.+-]+ \(/ { version = $2; gsub(/[()]/, "", version); changes = ""; next }
    /^  \* / { sub(/^  \* /, ""); changes = changes "- " $0 "\n"; next }
    /^    / { sub(/^    /, ""); changes = changes "  " $0 "\n"; next }
    /^ -- / { sub(/^ -- /, ""); split($0, part, "  "); print part[2] "\t" part[1] "\t" version; printf "%s", changes }' |
    while IFS=$'\t' read -r when who version; do
        [[ -n $who ]] || { echo "$when"; continue; }
        echo "* $(date -u -d "$when" '+%a %b %d %Y') $who - $version"
    done >"$scratch/changelog.expected"
[[ -s $scratch/changelog.expected ]] || fail "no entry read from changelog.Debian.gz"
rpm -qp --changelog "$rpm" 2>/dev/null | sed '/^$/d' >"$scratch/changelog.rpm"
diff "$scratch/changelog.expected" "$scratch/changelog.rpm" >&2 ||
    fail "the RPM's changelog is not the project's (< from changelog.Debian.gz, > the RPM's)"
pass
dpkg_root -r krd418 >/dev/null 2>"$scratch/dpkg.err" || fail "dpkg --root -r: $(cat "$scratch/dpkg.err")"
root_is_empty deb "$root"
pass

# The RPM, installed into a root of its own by rpm, its database inside that root. Its
# libraries are not in that database. Debian's rpm warns that it is not Debian's installer.
root=$scratch/rpm-root
mkdir -p "$root"
rpm_root() { rpm --root "$root" --dbpath /var/lib/rpm "$@" 2> >(grep -v -e 'should not be used directly' -e 'assuming you know' >&2); }
rpm_root -i --nodeps "$rpm" || fail "rpm --root -i"
[[ $(rpm_root -q krd418) == "krd418-$version-1.x86_64" ]] || fail "rpm does not have krd418 installed in the scratch root"
rpm_root -V --nodeps krd418 || fail "rpm -V finds the installed files changed"
try_installed rpm "$root"
cmp "$root/usr/share/licenses/krd418/LICENSE" LICENSE || fail "the RPM's licence differs from LICENSE"
pass
rpm_root -e --nodeps krd418 || fail "rpm --root -e"
root_is_empty rpm "$root"
pass

machine_state >"$scratch/machine-after"
diff "$scratch/machine-before" "$scratch/machine-after" >&2 ||
    fail "the machine's krd418 changed (< before, > after)"
pass
echo "package.sh: the .deb and the RPM hold their files, pass their linters, install into scratch roots, convert the sample, have their manual pages, completion and recipes, and remove; the machine's krd418 is as it was"
echo "package: $passed passed, 0 failed"

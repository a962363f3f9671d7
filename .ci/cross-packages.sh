# shellcheck shell=bash
# What .ci/arm64.sh and .ci/s390x.sh share, sourced by both, which say the target's names:
#
#   cross_needs TRIPLE QEMU ARGUMENT...
#
# the Debian packages a cross suite needs (PACKAGE:COMMAND where a command shows the package
# is there): printed, and the script ends, when its first ARGUMENT is --needs (what
# tests/run-all.sh asks); otherwise the script stops when one is missing.
#
#   failed MESSAGE
#
# reports a fault (prefixed with the script's name) and sets status=1; the script goes on.
#
#   cross_unit_tests PRESET EMULATOR
#
# configures and builds the cross PRESET (the programs and their unit tests) and runs the
# unit tests through ctest, which puts EMULATOR (named in the fault) in front of each.
#
#   cross_packages BUILD DEB_ARCH RPM_ARCH LAUNCHER FILE_WORD...
#
# makes the Debian package and the RPM in BUILD/packages from the CPack rules and the
# programs and manual pages built in BUILD, checks them with lintian and rpmlint (no errors
# allowed), checks their names, fields (DEB_ARCH, RPM_ARCH, the libraries they need) and file
# lists (those packaging/krd418.files lists), and unpacks each as it would be installed: each
# program there must be a stripped program whose `file` description holds every FILE_WORD,
# and LAUNCHER (the emulator's command line) runs krd418, krd418-parallel and krd418-inspect
# from those files on the bundled sample. It runs in the repository's top folder.

cross_needs() {
    local triple=$1 qemu=$2
    shift 2
    local needs=(cmake:cmake ninja-build:ninja g++:g++ libgtest-dev googletest
        "g++-$triple:$triple-g++" "qemu-user:$qemu" file:file gzip:gzip
        lintian:lintian rpm:rpmbuild rpmlint:rpmlint cpio:cpio)
    if [[ ${1:-} == --needs ]]; then
        echo "${needs[*]}"
        exit 0
    fi
    .ci/missing-packages --stop "$(basename "$0")" "${needs[@]}" || exit 1
}

status=0
# shellcheck disable=SC2034 # the sourcing script reads status
failed() {
    echo "$(basename "$0"): FAILED: $*" >&2
    status=1
}

cross_unit_tests() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
    ctest --preset "$1" -j "$(nproc)" || failed "unit tests under $2"
}

cross_packages() {
    local build=$1 deb_arch=$2 rpm_arch=$3 launcher=$4
    shift 4
    local file_words=("$@")

    rm -rf "$build/packages"
    (cd "$build" && cpack -G DEB -B packages >/dev/null && cpack -G RPM -B packages >/dev/null)
    local debs=("$build"/packages/krd418_*.deb) rpms=("$build"/packages/krd418-*.rpm)
    if ((${#debs[@]} != 1 || ${#rpms[@]} != 1)) || [[ ! -f ${debs[0]} || ! -f ${rpms[0]} ]]; then
        failed "expected one .deb and one .rpm, found: ${debs[*]} ${rpms[*]}"
        return
    fi
    local deb=${debs[0]} rpm=${rpms[0]}
    echo "$(basename "$0"): built $deb and $rpm"

    [[ $(basename "$deb") == krd418_*_"$deb_arch".deb ]] || failed "$deb is not named for $deb_arch"
    [[ $(basename "$rpm") == krd418-*."$rpm_arch".rpm ]] || failed "$rpm is not named for $rpm_arch"
    # lintian exits non-zero on an error; it warns that it runs as root, which CI does.
    lintian --fail-on error "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
        failed "lintian found errors in $deb"
    rpmlint -c packaging/rpm/rpmlint.toml "$rpm" || failed "rpmlint found errors in $rpm"
    [[ $(dpkg-deb -f "$deb" Architecture) == "$deb_arch" ]] || failed "Architecture is not $deb_arch"
    [[ $(dpkg-deb -f "$deb" Package) == krd418 ]] || failed "Package is not krd418"
    local depends library
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libc6 libgcc-s1 libstdc++6; do
        [[ ", $depends," == *", $library"[\ ,]* ]] || failed "Depends ($depends) lacks $library"
    done

    local scratch
    scratch=$(mktemp -d)
    # rpm reads the package file only, with a database of its own.
    rpm_query() { rpm --dbpath "$scratch/rpm-query" -qp "$@" "$rpm" 2>/dev/null; }
    [[ $(rpm_query --qf '%{NAME} %{ARCH}') == "krd418 $rpm_arch" ]] ||
        failed "the RPM is $(rpm_query --qf '%{NAME} %{ARCH}'), not krd418 $rpm_arch"
    # rpmbuild reads the libraries from the target programs' own headers.
    local requires
    requires=$(rpm_query --requires)
    for library in 'libc.so.6()(64bit)' 'libstdc++.so.6()(64bit)' 'libgcc_s.so.1()(64bit)'; do
        grep -qxF "$library" <<<"$requires" || failed "the RPM does not require $library"
    done

    # The same files as the amd64 and x86_64 packages: those listed in packaging/krd418.files.
    local package
    for package in "$deb" "$rpm"; do
        if ! diff <(.ci/package-files expected "${package##*.}") <(.ci/package-files of "$package") >&2; then
            failed "$package holds other files than packaging/krd418.files lists (< wanted, > found)"
        fi
    done

    # Each package's files, unpacked as they would be installed; the packaged programs convert
    # the sample (exit status 1 is success for krd418).
    mkdir "$scratch/deb" "$scratch/rpm"
    dpkg-deb -x "$deb" "$scratch/deb"
    rpm2cpio "$rpm" | (cd "$scratch/rpm" && cpio -idm --quiet)
    local kind name description word program run_status field size
    for kind in deb rpm; do
        for name in krd418 krd418-inspect krd418-parallel krd418-convert; do
            description=$(file -b "$scratch/$kind/usr/bin/$name")
            for word in "${file_words[@]}" stripped; do
                [[ $description == *"$word"* ]] || failed "$kind: usr/bin/$name is $description"
            done
            [[ $description != *"not stripped"* ]] || failed "$kind: usr/bin/$name is $description"
        done
        for program in "krd418" "krd418-parallel -j 4" "krd418-convert --records fixed:40"; do
            run_status=0
            # krd418-convert takes its record length in --records, not as S40.
            size=(S40)
            [[ $program == krd418-convert* ]] && size=()
            # shellcheck disable=SC2086 # the launcher and "krd418-parallel -j 4" are words
            $launcher "$scratch/$kind/usr/bin/"$program examples/sample.ebc "$scratch/sample.out" \
                "${size[@]}" /8-12 /24-10 >"$scratch/stdout" 2>"$scratch/stderr" || run_status=$?
            [[ $run_status == 1 && ! -s $scratch/stdout && ! -s $scratch/stderr ]] ||
                failed "$kind: the packaged $program exited with $run_status or printed"
            cmp -s "$scratch/sample.out" examples/sample.sjis ||
                failed "$kind: the packaged $program's output differs"
            rm -f "$scratch/sample.out"
        done
        # krd418-inspect reads the sample as krd418 does: 5 records, 2 of them double-byte,
        # and as many bytes out as examples/sample.sjis holds.
        $launcher "$scratch/$kind/usr/bin/krd418-inspect" --json examples/sample.ebc S40 /8-12 /24-10 \
            >"$scratch/report" 2>"$scratch/stderr" || true
        for field in '"records":5,' '"double_byte_records":2,' \
            "\"output_bytes\":$(stat -c %s examples/sample.sjis),"; do
            grep -qF "$field" "$scratch/report" ||
                failed "$kind: the packaged krd418-inspect's report lacks $field: $(cat "$scratch/report" "$scratch/stderr")"
        done
    done
    rm -rf "$scratch"
}

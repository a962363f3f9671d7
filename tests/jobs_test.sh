#!/usr/bin/env bash
# Runs the scheduler recipes of examples/jobs/ against the built program on the bundled
# sample, each with a run that succeeds and one that fails, whose log must hold
# krd418-inspect's report of why:
#
#   tests/jobs_test.sh RECIPE KRD418 [SOURCE_DIR [KRD418_INSPECT]]
#
# RECIPE is sh, xargs, make, systemd or cron; KRD418 the program to run, KRD418_INSPECT its
# companion (default: krd418-inspect beside KRD418). Both are put first in PATH under their
# names, as installed ones would be found. Exits 0
# when every check holds, 1 otherwise, and 77 (a skip for CTest) when a tool the recipe needs
# is missing, unless KRD418_ALL_SUITES=1 (as in CI), which makes that a failure.
set -uo pipefail

recipe=${1:?recipe}
program=$(realpath "${2:?program}")
source_dir=$(realpath "${3:-$(dirname "$0")/..}")
inspect=$(realpath "${4:-$(dirname "$program")/krd418-inspect}")
jobs=$source_dir/examples/jobs
# The bundled sample is five 40-byte records and 12 bytes more, which krd418 ignores: the
# recipes warn about those. The runs that must succeed without a word take its five records.
partial=$source_dir/examples/sample.ebc
expected=$source_dir/examples/sample.sjis
fields=(S40 /8-12 /24-10)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/krd418-jobs-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
sample=$scratch/sample.ebc
head -c 200 "$partial" >"$sample"
# krd418's message for a record length without its S, as an operator reads it (UTF-8) and as
# krd418 prints it (Shift_JIS, made here by iconv from the text).
message_utf8='レコードサイズのオプションが不正です（KRD418）'
message_sjis=$(printf '%s' "$message_utf8" | iconv -f UTF-8 -t SHIFT_JIS) || exit 1
# The warning for the sample's 12 bytes after its last whole record.
warning_of() { # FILE SIZE LENGTH TAIL
    echo "krd418: warning: $1 holds $2 bytes, not a whole number of $3-byte records: the last $4 bytes were not converted"
}
mkdir "$scratch/bin"
ln -s "$program" "$scratch/bin/krd418"
ln -s "$inspect" "$scratch/bin/krd418-inspect"
export PATH="$scratch/bin:$PATH"
unset KRD418 KRD418_INSPECT KRD418_LOG KRD418_JOBS

failures=0
fail() {
    echo "FAIL [$recipe] $*" >&2
    failures=$((failures + 1))
}
expect_status() { # NAME EXPECTED ACTUAL
    [[ "$3" == "$2" ]] || fail "$1: exit status $3, expected $2"
}
expect_sample_output() { # NAME FILE
    cmp -s "$2" "$expected" || fail "$1: $2 is not the converted sample"
}
expect_absent() { # NAME FILE
    [[ ! -e "$2" ]] || fail "$1: $2 exists"
}
expect_in() { # NAME TEXT FILE
    grep -qF -- "$2" "$3" || fail "$1: '$2' not in $3: $(head -c 300 "$3")"
}
expect_line() { # NAME LINE FILE: LINE is a whole line of FILE, byte for byte
    LC_ALL=C grep -qxF -- "$2" "$3" || fail "$1: no line '$2' in $3: $(head -c 600 "$3")"
}
expect_not_in() { # NAME TEXT FILE
    ! grep -qF -- "$2" "$3" || fail "$1: '$2' in $3"
}
# NAME FILE CHARSET: krd418's message is a line of FILE in CHARSET (utf8 or sjis), and the
# line after it is krd418-inspect's report, not glued to it.
expect_message_line() {
    local line=$message_utf8
    [[ $3 == sjis ]] && line=$message_sjis
    expect_line "$1" "$line" "$2"
    LC_ALL=C grep -A1 -xF -- "$line" "$2" | tail -n 1 | grep -q '^krd418-inspect: ' ||
        fail "$1: the message is not followed by krd418-inspect's report: $(head -c 600 "$2")"
}
expect_empty() { # NAME FILE
    [[ ! -s "$2" ]] || fail "$1: $2 is not empty: $(head -c 300 "$2")"
}
need() { # TOOL PACKAGE
    command -v "$1" >/dev/null 2>&1 && return 0
    if [[ "${KRD418_ALL_SUITES:-0}" == 1 ]]; then
        echo "FAIL [$recipe] $1 is missing (Debian package $2) and KRD418_ALL_SUITES=1" >&2
        exit 1
    fi
    echo "SKIP [$recipe] $1 is missing (Debian package $2)"
    exit 77
}

# A folder of inputs for the many-file recipes: three copies of the sample and one that
# fails. The failing one is locked by a writer that is still at work (flock -x around the
# run), so krd418 cannot open it; it fails the same way under root, which reads any file.
make_batch() { # DIR
    mkdir -p "$1/in"
    cp "$sample" "$1/in/a.ebc"
    cp "$sample" "$1/in/b c.ebc"
    cp "$sample" "$1/in/d.ebc"
    cp "$sample" "$1/in/locked.ebc"
}

case $recipe in
sh)
    # A job script as a user writes it, under set -eu (and pipefail where the shell has it),
    # in every shell at hand: it stops on a failed conversion and goes on after a good one.
    cat >"$scratch/job.sh" <<'JOB'
set -eu
if (set -o pipefail) 2>/dev/null; then set -o pipefail; fi
. "$1"
shift
krd418_ok "$@"
echo "after krd418_ok"
if krd418_ok "$@"; then echo "if: success"; else echo "if: failure"; fi
krd418_ok "$@" | cat
echo "after the pipeline"
JOB
    shells=()
    for shell in sh dash bash ksh mksh zsh busybox; do
        command -v "$shell" >/dev/null 2>&1 && shells+=("$shell")
    done
    for shell in "${shells[@]}"; do
        run=("$shell")
        [[ "$shell" == busybox ]] && run=(busybox sh)
        name="$shell: success"
        rm -f "$scratch/out"
        "${run[@]}" "$scratch/job.sh" "$jobs/krd418_ok.sh" "$sample" "$scratch/out" "${fields[@]}" \
            >"$scratch/stdout" 2>"$scratch/stderr"
        expect_status "$name" 0 $?
        printf 'after krd418_ok\nif: success\nafter the pipeline\n' | cmp -s - "$scratch/stdout" ||
            fail "$name: printed $(cat "$scratch/stdout")"
        expect_empty "$name" "$scratch/stderr"
        expect_sample_output "$name" "$scratch/out"

        name="$shell: missing input"
        rm -f "$scratch/out"
        "${run[@]}" "$scratch/job.sh" "$jobs/krd418_ok.sh" "$scratch/missing.ebc" "$scratch/out" \
            "${fields[@]}" >"$scratch/stdout" 2>"$scratch/stderr"
        expect_status "$name" 1 $?
        expect_empty "$name" "$scratch/stdout"
        expect_in "$name" "krd418: conversion failed: $scratch/missing.ebc" "$scratch/stderr"
        expect_in "$name" "problem input-missing: the input \"$scratch/missing.ebc\"" "$scratch/stderr"
        expect_absent "$name" "$scratch/out"

        name="$shell: a record length without its S"
        LC_ALL= LC_CTYPE= LANG=C.UTF-8 "${run[@]}" "$scratch/job.sh" "$jobs/krd418_ok.sh" "$sample" \
            "$scratch/out" 40 >"$scratch/stdout" 2>"$scratch/stderr"
        expect_status "$name" 1 $?
        expect_empty "$name" "$scratch/stdout"
        expect_in "$name" "krd418: conversion failed: $sample $scratch/out 40" "$scratch/stderr"
        expect_message_line "$name" "$scratch/stderr" utf8
        expect_absent "$name" "$scratch/out"

        name="$shell: 12 bytes after the last record"
        "${run[@]}" "$scratch/job.sh" "$jobs/krd418_ok.sh" "$partial" "$scratch/out" "${fields[@]}" \
            >"$scratch/stdout" 2>"$scratch/stderr"
        expect_status "$name" 0 $?
        printf 'after krd418_ok\nif: success\nafter the pipeline\n' | cmp -s - "$scratch/stdout" ||
            fail "$name: printed $(cat "$scratch/stdout")"
        expect_line "$name" "$(warning_of "$partial" 212 40 12)" "$scratch/stderr"
        expect_in "$name" "trailing-bytes (12)" "$scratch/stderr"
        expect_sample_output "$name" "$scratch/out"

        name="$shell: 12 bytes after the last record, KRD418_TRAILING_BYTES=fail"
        rm -f "$scratch/out"
        KRD418_TRAILING_BYTES=fail "${run[@]}" "$scratch/job.sh" "$jobs/krd418_ok.sh" "$partial" \
            "$scratch/out" "${fields[@]}" >"$scratch/stdout" 2>"$scratch/stderr"
        expect_status "$name" 1 $?
        expect_empty "$name" "$scratch/stdout"
        expect_line "$name" "$(warning_of "$partial" 212 40 12)" "$scratch/stderr"
        expect_in "$name" "krd418: failed: the input's size is not a whole number of records" "$scratch/stderr"
        expect_sample_output "$name" "$scratch/out"

        name="$shell: the output is standard output"
        "${run[@]}" -c '. "$1"; shift; krd418_ok "$@"' sh "$jobs/krd418_ok.sh" "$sample" /dev/stdout \
            "${fields[@]}" >"$scratch/out" 2>"$scratch/stderr"
        expect_status "$name" 0 $?
        expect_empty "$name" "$scratch/stderr"
        expect_sample_output "$name" "$scratch/out"
    done

    # The message's character set follows the locale as the C library picks it: LC_ALL, else
    # LC_CTYPE, else LANG; UTF-8 in any spelling gives UTF-8, anything else the bytes as
    # krd418 printed them.
    # LC_ALL : LC_CTYPE : LANG : character set of the message
    locales=("::C.UTF-8:utf8" "::C:sjis" ":::sjis" "C.UTF-8::C:utf8" "C::C.UTF-8:sjis"
        ":C.UTF-8:C:utf8" ":C:C.UTF-8:sjis" "::ja_JP.utf8:utf8" "::ja_JP.UTF8:utf8"
        "::ja_JP.SJIS:sjis" "::ja_JP.eucJP:sjis" "::en_US.ISO-8859-1:sjis")
    for c in "${locales[@]}"; do
        IFS=: read -r all ctype lang charset <<<"$c"
        name="message under LC_ALL=$all LC_CTYPE=$ctype LANG=$lang"
        LC_ALL=$all LC_CTYPE=$ctype LANG=$lang sh -c '. "$1"; shift; krd418_ok "$@"' sh \
            "$jobs/krd418_ok.sh" "$sample" "$scratch/out" 40 >"$scratch/stdout" 2>"$scratch/stderr"
        expect_status "$name" 1 $?
        expect_message_line "$name" "$scratch/stderr" "$charset"
    done

    # The size check on inputs of other sizes and record lengths read as krd418 reads them.
    # bytes of input : record argument : bytes left over (0: no warning)
    cat "$partial" "$partial" >"$scratch/twice"
    sizes=("212:S40:12" "200:S40:0" "201:S40:1" "239:S40:39" "240:S40:0" "0:S40:0" "212:S53:0"
        "212:S+0040:12" "212:S 40:12" "212:S0040:12" "212:S40abc:12" "212:S1:0" "212:S1024:212"
        "424:S1024:424" "424:S212:0" "424:S211:2")
    for c in "${sizes[@]}"; do
        IFS=: read -r size record tail <<<"$c"
        name="$size bytes, $record"
        head -c "$size" "$scratch/twice" >"$scratch/in"
        sh -c '. "$1"; shift; krd418_ok "$@"' sh "$jobs/krd418_ok.sh" "$scratch/in" "$scratch/out" \
            "$record" >"$scratch/stdout" 2>"$scratch/stderr"
        expect_status "$name" 0 $?
        if [[ $tail == 0 ]]; then
            expect_empty "$name" "$scratch/stderr"
        else
            length=${record//[^0-9]/}
            length=$((10#$length))
            expect_line "$name" "$(warning_of "$scratch/in" "$size" "$length" "$tail")" "$scratch/stderr"
            expect_in "$name" "trailing-bytes ($tail)" "$scratch/stderr"
        fi
    done

    # Every status krd418 could end with, from a stand-in program: only 1 is success, and
    # a status that is not krd418's own (a signal, not found) comes back unchanged.
    cat >"$scratch/bin/stand-in" <<'STANDIN'
#!/bin/sh
case $1 in
signal) kill -TERM $$; sleep 10 ;;
*) exit "$1" ;;
esac
STANDIN
    chmod +x "$scratch/bin/stand-in"
    # status krd418 gave : status krd418_ok returns
    cases=("1:0" "0:1" "2:2" "255:255" "signal:143")
    for shell in "${shells[@]}"; do
        run=("$shell")
        [[ "$shell" == busybox ]] && run=(busybox sh)
        for c in "${cases[@]}"; do
            given=${c%%:*}
            KRD418=stand-in "${run[@]}" -c '. "$1"; krd418_ok "$2"; echo "returned $?"' \
                sh "$jobs/krd418_ok.sh" "$given" >"$scratch/stdout" 2>/dev/null
            echo "returned ${c#*:}" | cmp -s - "$scratch/stdout" ||
                fail "$shell: krd418 status $given: $(cat "$scratch/stdout"), expected returned ${c#*:}"
        done
        KRD418=no-such-krd418 "${run[@]}" -c '. "$1"; krd418_ok x; echo "returned $?"' \
            sh "$jobs/krd418_ok.sh" >"$scratch/stdout" 2>/dev/null
        echo "returned 127" | cmp -s - "$scratch/stdout" ||
            fail "$shell: program not found: $(cat "$scratch/stdout"), expected returned 127"
    done
    echo "checked in: ${shells[*]}"
    ;;

xargs)
    need flock util-linux
    name="all converted"
    make_batch "$scratch/ok"
    KRD418_JOBS=3 sh "$jobs/convert-all.sh" -p "$scratch/ok/in" "$scratch/ok/out" "${fields[@]}" \
        >"$scratch/stdout" 2>"$scratch/stderr"
    expect_status "$name" 0 $?
    expect_empty "$name" "$scratch/stdout"
    expect_empty "$name" "$scratch/stderr"
    for f in a "b c" d locked; do expect_sample_output "$name" "$scratch/ok/out/$f.sjis"; done
    [[ -z "$(find "$scratch/ok/out" -name '*.part')" ]] || fail "$name: .part files left"

    name="one input locked, one missing"
    make_batch "$scratch/bad"
    ln -s "$scratch/bad/gone.ebc" "$scratch/bad/in/missing.ebc"
    mkdir "$scratch/bad/out"
    flock -x "$scratch/bad/in/locked.ebc" \
        sh "$jobs/convert-all.sh" "$scratch/bad/in" "$scratch/bad/out" "${fields[@]}" \
        >"$scratch/stdout" 2>"$scratch/stderr"
    expect_status "$name" 1 $?
    expect_empty "$name" "$scratch/stdout"
    # Each failure's line comes with the report of why, whole, however the runs interleave.
    expect_in "$name" "krd418: failed (exit status 0): $scratch/bad/in/locked.ebc" "$scratch/stderr"
    expect_in "$name" "krd418: failed (exit status 0): $scratch/bad/in/missing.ebc" "$scratch/stderr"
    [[ $(grep -c '^krd418: failed' "$scratch/stderr") == 2 ]] || fail "$name: more than the two files named"
    for why in locked:input-locked missing:input-missing; do
        # The lines from the file's failure to the next failure.
        awk -v line="krd418: failed (exit status 0): $scratch/bad/in/${why%%:*}.ebc" \
            '$0 == line { on = 1; next } /^krd418: failed/ { on = 0 } on' "$scratch/stderr" |
            grep -qF "problem ${why#*:}: the input \"$scratch/bad/in/${why%%:*}.ebc\"" ||
            fail "$name: no report of why ${why%%:*}.ebc failed: $(cat "$scratch/stderr")"
    done
    for f in a "b c" d; do expect_sample_output "$name" "$scratch/bad/out/$f.sjis"; done
    expect_absent "$name" "$scratch/bad/out/locked.sjis"
    expect_absent "$name" "$scratch/bad/out/missing.sjis"
    [[ -z "$(find "$scratch/bad/out" -name '*.part')" ]] || fail "$name: .part files left"

    name="every input missing"
    mkdir -p "$scratch/gone/in"
    ln -s "$scratch/gone/x.ebc" "$scratch/gone/in/x.ebc"
    ln -s "$scratch/gone/y.ebc" "$scratch/gone/in/y.ebc"
    sh "$jobs/convert-all.sh" -p "$scratch/gone/in" "$scratch/gone/out" "${fields[@]}" 2>"$scratch/stderr"
    expect_status "$name" 1 $?
    [[ $(grep -c '^krd418: failed' "$scratch/stderr") == 2 ]] || fail "$name: not both files named"
    [[ -z "$(ls -A "$scratch/gone/out")" ]] || fail "$name: output left behind"

    name="no such folder"
    sh "$jobs/convert-all.sh" "$scratch/nowhere" "$scratch/out" "${fields[@]}" 2>"$scratch/stderr"
    expect_status "$name" 1 $?
    expect_in "$name" "no such folder" "$scratch/stderr"

    name="krd418 not found"
    make_batch "$scratch/nf"
    KRD418=no-such-krd418 sh "$jobs/convert-all.sh" -p "$scratch/nf/in" "$scratch/nf/out" "${fields[@]}" \
        2>"$scratch/stderr"
    expect_status "$name" 1 $?
    expect_in "$name" "krd418: failed (exit status 127): $scratch/nf/in/a.ebc" "$scratch/stderr"

    # A mistyped output folder is refused before any file is tried, and nothing is created;
    # -p creates it, parents and all.
    for missing in out nested/deeper/out; do
        name="no output folder $missing"
        make_batch "$scratch/mk-$missing"
        sh "$jobs/convert-all.sh" "$scratch/mk-$missing/in" "$scratch/mk-$missing/$missing" "${fields[@]}" \
            >"$scratch/stdout" 2>"$scratch/stderr"
        expect_status "$name" 1 $?
        expect_empty "$name" "$scratch/stdout"
        expect_line "$name" "krd418: no such output folder: $scratch/mk-$missing/$missing (give -p to create it)" \
            "$scratch/stderr"
        [[ $(wc -l <"$scratch/stderr") == 1 ]] || fail "$name: more than the refusal: $(cat "$scratch/stderr")"
        expect_absent "$name" "$scratch/mk-$missing/${missing%%/*}"
        name="no output folder $missing, -p"
        sh "$jobs/convert-all.sh" -p "$scratch/mk-$missing/in" "$scratch/mk-$missing/$missing" "${fields[@]}" \
            >"$scratch/stdout" 2>"$scratch/stderr"
        expect_status "$name" 0 $?
        expect_empty "$name" "$scratch/stderr"
        for f in a "b c" d locked; do expect_sample_output "$name" "$scratch/mk-$missing/$missing/$f.sjis"; done
    done
    name="the output folder is a file"
    touch "$scratch/afile"
    sh "$jobs/convert-all.sh" -p "$scratch/ok/in" "$scratch/afile" "${fields[@]}" 2>"$scratch/stderr"
    [[ $? != 0 ]] || fail "$name: exit status 0"
    name="an unknown option"
    sh "$jobs/convert-all.sh" -x "$scratch/ok/in" "$scratch/ok/out" "${fields[@]}" 2>"$scratch/stderr"
    expect_status "$name" 2 $?
    expect_in "$name" "usage:" "$scratch/stderr"

    # A file with bytes after its last record is converted with a warning, or with
    # KRD418_TRAILING_BYTES=fail fails; the others are converted either way.
    for mode in warn fail; do
        name="bytes after the last record, KRD418_TRAILING_BYTES=$mode"
        make_batch "$scratch/tb-$mode"
        cp "$partial" "$scratch/tb-$mode/in/partial.ebc"
        KRD418_TRAILING_BYTES=$mode sh "$jobs/convert-all.sh" -p "$scratch/tb-$mode/in" \
            "$scratch/tb-$mode/out" "${fields[@]}" >"$scratch/stdout" 2>"$scratch/stderr"
        status=$?
        expect_status "$name" "$([[ $mode == warn ]] && echo 0 || echo 1)" "$status"
        expect_empty "$name" "$scratch/stdout"
        expect_line "$name" "$(warning_of "$scratch/tb-$mode/in/partial.ebc" 212 40 12)" "$scratch/stderr"
        expect_in "$name" "trailing-bytes (12)" "$scratch/stderr"
        for f in a "b c" d locked; do expect_sample_output "$name" "$scratch/tb-$mode/out/$f.sjis"; done
        if [[ $mode == warn ]]; then
            expect_sample_output "$name" "$scratch/tb-$mode/out/partial.sjis"
        else
            expect_absent "$name" "$scratch/tb-$mode/out/partial.sjis"
            expect_in "$name" "krd418: failed (KRD418_TRAILING_BYTES=fail): $scratch/tb-$mode/in/partial.ebc" \
                "$scratch/stderr"
        fi
        [[ -z "$(find "$scratch/tb-$mode/out" -name '*.part')" ]] || fail "$name: .part files left"
    done

    # krd418's message, on a line of its own for each file, in the locale's character set.
    for charset in utf8 sjis; do
        name="a record length without its S, message in $charset"
        make_batch "$scratch/msg-$charset"
        lang=C
        [[ $charset == utf8 ]] && lang=C.UTF-8
        LC_ALL= LC_CTYPE= LANG=$lang sh "$jobs/convert-all.sh" -p "$scratch/msg-$charset/in" \
            "$scratch/msg-$charset/out" 40 >"$scratch/stdout" 2>"$scratch/stderr"
        expect_status "$name" 1 $?
        expect_message_line "$name" "$scratch/stderr" "$charset"
        line=$message_utf8
        [[ $charset == sjis ]] && line=$message_sjis
        [[ $(LC_ALL=C grep -cxF -- "$line" "$scratch/stderr") == 4 ]] || fail "$name: not one message line a file"
    done
    ;;

make)
    need make make
    need flock util-linux
    batch() { # DIR: the batch without the name holding a blank, which make cannot take
        make_batch "$1"
        rm "$1/in/b c.ebc"
    }
    name="all converted"
    batch "$scratch/ok"
    make -s -j3 -k -f "$jobs/Makefile" -C "$scratch/ok" IN=in OUT=out RECORD=S40 FIELDS='/8-12 /24-10' \
        >"$scratch/stdout" 2>"$scratch/stderr"
    expect_status "$name" 0 $?
    expect_empty "$name" "$scratch/stdout"
    expect_empty "$name" "$scratch/stderr"
    for f in a d locked; do expect_sample_output "$name" "$scratch/ok/out/$f.sjis"; done

    name="one input locked"
    batch "$scratch/bad"
    flock -x "$scratch/bad/in/locked.ebc" \
        make -s -j3 -k -f "$jobs/Makefile" -C "$scratch/bad" IN=in OUT=out RECORD=S40 \
        FIELDS='/8-12 /24-10' >"$scratch/stdout" 2>"$scratch/stderr"
    expect_status "$name" 2 $?
    expect_in "$name" "krd418: failed (exit status 0): in/locked.ebc" "$scratch/stderr"
    expect_in "$name" 'problem input-locked: the input "in/locked.ebc"' "$scratch/stderr"
    for f in a d; do expect_sample_output "$name" "$scratch/bad/out/$f.sjis"; done
    expect_absent "$name" "$scratch/bad/out/locked.sjis"
    expect_absent "$name" "$scratch/bad/out/locked.sjis.part"

    # The failed file is tried again on the next run, and only it.
    name="the next run, lock gone"
    touch -d '1 hour ago' "$scratch/bad/out/a.sjis" "$scratch/bad/out/d.sjis"
    touch -d '2 hours ago' "$scratch/bad/in/"*.ebc
    make -j3 -k -f "$jobs/Makefile" -C "$scratch/bad" IN=in OUT=out RECORD=S40 FIELDS='/8-12 /24-10' \
        >"$scratch/stdout" 2>"$scratch/stderr"
    expect_status "$name" 0 $?
    expect_sample_output "$name" "$scratch/bad/out/locked.sjis"
    for f in a d; do
        [[ -n $(find "$scratch/bad/out/$f.sjis" -mmin +30) ]] || fail "$name: $f.sjis converted again"
    done

    # krd418's message on a line of its own, in the locale's character set, not glued to what
    # follows it.
    for charset in utf8 sjis; do
        name="a record length without its S, message in $charset"
        batch "$scratch/msg-$charset"
        lang=C
        [[ $charset == utf8 ]] && lang=C.UTF-8
        LC_ALL= LC_CTYPE= LANG=$lang make -s -j3 -k -f "$jobs/Makefile" -C "$scratch/msg-$charset" IN=in \
            OUT=out RECORD=40 >"$scratch/stdout" 2>"$scratch/stderr"
        expect_status "$name" 2 $?
        expect_empty "$name" "$scratch/stdout"
        expect_message_line "$name" "$scratch/stderr" "$charset"
        expect_in "$name" "krd418: failed (exit status 0): in/a.ebc" "$scratch/stderr"
    done

    for mode in warn fail; do
        name="bytes after the last record, KRD418_TRAILING_BYTES=$mode"
        batch "$scratch/tb-$mode"
        cp "$partial" "$scratch/tb-$mode/in/partial.ebc"
        KRD418_TRAILING_BYTES=$mode make -s -j3 -k -f "$jobs/Makefile" -C "$scratch/tb-$mode" IN=in \
            OUT=out RECORD=S40 FIELDS='/8-12 /24-10' >"$scratch/stdout" 2>"$scratch/stderr"
        status=$?
        expect_status "$name" "$([[ $mode == warn ]] && echo 0 || echo 2)" "$status"
        expect_empty "$name" "$scratch/stdout"
        expect_line "$name" "$(warning_of in/partial.ebc 212 40 12)" "$scratch/stderr"
        expect_in "$name" "trailing-bytes (12)" "$scratch/stderr"
        for f in a d locked; do expect_sample_output "$name" "$scratch/tb-$mode/out/$f.sjis"; done
        if [[ $mode == warn ]]; then
            expect_sample_output "$name" "$scratch/tb-$mode/out/partial.sjis"
        else
            expect_absent "$name" "$scratch/tb-$mode/out/partial.sjis"
            expect_in "$name" "krd418: failed (KRD418_TRAILING_BYTES=fail): in/partial.ebc" "$scratch/stderr"
        fi
        expect_absent "$name" "$scratch/tb-$mode/out/partial.sjis.part"
    done
    ;;

systemd)
    need systemd-analyze systemd
    # The units with the program where the test built it and the paths in the scratch folder,
    # as a user adjusts them.
    mkdir "$scratch/units"
    for unit in krd418-convert.service krd418-convert.timer; do
        sed -e "s#/usr/bin/krd418-inspect#$inspect#g" -e "s#/usr/bin/krd418#$program#g" \
            -e "s#/usr/share/krd418/jobs/krd418_ok.sh#$jobs/krd418_ok.sh#g" \
            -e "s#/srv/batch/in/extract.ebc#$scratch/in.ebc#" \
            -e "s#/srv/batch/out/extract.sjis#$scratch/out.sjis#" -e "s#S80 /10-20#${fields[*]}#" \
            "$jobs/$unit" >"$scratch/units/$unit"
    done
    grep -q "$program" "$scratch/units/krd418-convert.service" || fail "the service does not run /usr/bin/krd418"
    grep -q "$jobs/krd418_ok.sh" "$scratch/units/krd418-convert.service" ||
        fail "the service does not use /usr/share/krd418/jobs/krd418_ok.sh"
    name="systemd-analyze verify"
    SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no \
        "$scratch/units/krd418-convert.service" "$scratch/units/krd418-convert.timer" \
        >"$scratch/stdout" 2>"$scratch/stderr"
    expect_status "$name" 0 $?
    expect_empty "$name" "$scratch/stdout"
    expect_empty "$name" "$scratch/stderr"

    # Runs the service's command as systemd would: split into words at blanks outside quotes,
    # ${NAME} and $NAME taken from its Environment=, $$ made a plain $. Then says whether
    # systemd would count the run a success: status 0 or one named in SuccessExitStatus=.
    unit=$scratch/units/krd418-convert.service
    run_service() { # [NAME=VALUE ...]: more of the manager's environment (its LANG)
        local -a environment command
        local status=0 success
        mapfile -t environment < <(sed -n 's/^Environment=//p' "$unit")
        mapfile -d '' -t command < <(
            export "${environment[@]}"
            eval "set -- $(sed -n 's/^ExecStart=//p' "$unit" | sed 's/\$\$/\x01/g')"
            for word; do printf '%s\0' "${word//$'\x01'/\$}"; done
        )
        env -i PATH=/usr/bin:/bin "${environment[@]}" "$@" "${command[@]}" >"$scratch/journal" 2>&1 || status=$?
        success=$(sed -n 's/^SuccessExitStatus=//p' "$unit")
        if [[ $status == 0 || " $success " == *" $status "* ]]; then echo success; else echo failure; fi
    }
    name="service on the sample"
    cp "$sample" "$scratch/in.ebc"
    [[ $(run_service) == success ]] || fail "$name: systemd would count a good conversion as failed"
    expect_sample_output "$name" "$scratch/out.sjis"
    expect_empty "$name" "$scratch/journal"
    name="service with its input missing"
    rm "$scratch/in.ebc" "$scratch/out.sjis"
    [[ $(run_service) == failure ]] || fail "$name: systemd would count a failed conversion as success"
    expect_absent "$name" "$scratch/out.sjis"
    # What the service prints goes to the journal: the report of why.
    expect_in "$name" "problem input-missing: the input \"$scratch/in.ebc\"" "$scratch/journal"

    name="service on the sample with 12 bytes after its last record"
    cp "$partial" "$scratch/in.ebc"
    [[ $(run_service) == success ]] || fail "$name: systemd would count it as failed"
    expect_sample_output "$name" "$scratch/out.sjis"
    expect_line "$name" "$(warning_of "$scratch/in.ebc" 212 40 12)" "$scratch/journal"
    expect_in "$name" "trailing-bytes (12)" "$scratch/journal"
    name="the same, KRD418_TRAILING_BYTES=fail"
    sed -i 's/^Environment=KRD418_TRAILING_BYTES=warn$/Environment=KRD418_TRAILING_BYTES=fail/' "$unit"
    grep -q '^Environment=KRD418_TRAILING_BYTES=fail$' "$unit" || fail "$name: no KRD418_TRAILING_BYTES in the unit"
    [[ $(run_service) == failure ]] || fail "$name: systemd would count it as a success"
    expect_line "$name" "$(warning_of "$scratch/in.ebc" 212 40 12)" "$scratch/journal"

    # krd418's message in the journal on a line of its own: UTF-8 when the manager's locale
    # is, else as krd418 printed it.
    sed -i "s#${fields[*]}'\$#40'#" "$unit"
    grep -q "\" 40'\$" "$unit" || fail "could not set the record length in the unit"
    name="service with a record length without its S, no locale"
    [[ $(run_service) == failure ]] || fail "$name: systemd would count it as a success"
    expect_message_line "$name" "$scratch/journal" sjis
    name="service with a record length without its S, LANG=C.UTF-8"
    [[ $(run_service LANG=C.UTF-8) == failure ]] || fail "$name: systemd would count it as a success"
    expect_message_line "$name" "$scratch/journal" utf8
    ;;

cron)
    # The crontab's command line with the paths of the scratch folder, run as cron runs it:
    # by sh, with the crontab's variables (MAILTO aside) set. cron mails what it prints.
    need iconv libc-bin
    crontab=$jobs/krd418.crontab
    run_cron() { # RECORD-AND-FIELDS [NAME=VALUE ...]: the crontab's variables changed
        local -a environment
        local line record=$1
        shift
        mapfile -t environment < <(grep -E '^[A-Z_0-9]+=' "$crontab" | grep -v '^MAILTO=' |
            sed -e "s#^PATH=#PATH=$scratch/bin:#" -e "s#^KRD418_LOG=.*#KRD418_LOG=$scratch/failures.log#")
        line=$(grep -E '^[0-9*]' "$crontab" | head -n 1 | cut -d ' ' -f 6- |
            sed -e "s#/usr/share/krd418/jobs/krd418-cron.sh#$jobs/krd418-cron.sh#" \
                -e "s#/srv/batch/in/extract.ebc#$scratch/in.ebc#" \
                -e "s#/srv/batch/out/extract.sjis#$scratch/out.sjis#" -e "s#S80 /10-20#$record#")
        env -i "${environment[@]}" "$@" sh -c "$line" >"$scratch/mail" 2>&1
    }
    name="cron on the sample"
    cp "$sample" "$scratch/in.ebc"
    run_cron "${fields[*]}"
    expect_status "$name" 0 $?
    expect_empty "$name" "$scratch/mail"
    expect_absent "$name" "$scratch/failures.log"
    expect_sample_output "$name" "$scratch/out.sjis"

    name="cron with its input missing"
    rm "$scratch/in.ebc" "$scratch/out.sjis"
    run_cron "${fields[*]}"
    expect_status "$name" 1 $?
    expect_in "$name" "krd418 failed (exit status 0): $scratch/in.ebc $scratch/out.sjis S40" "$scratch/mail"
    expect_in "$name" "problem input-missing: the input \"$scratch/in.ebc\"" "$scratch/mail"
    expect_in "$name" "krd418 failed (exit status 0): $scratch/in.ebc" "$scratch/failures.log"
    [[ $(wc -l <"$scratch/failures.log") == 1 ]] || fail "$name: the log holds more than one line"
    expect_absent "$name" "$scratch/out.sjis"

    name="cron with a bad record size"
    cp "$sample" "$scratch/in.ebc"
    run_cron "40"
    expect_status "$name" 1 $?
    # The crontab sets LANG=C.UTF-8: the message is in UTF-8, on a line of its own.
    expect_message_line "$name" "$scratch/mail" utf8
    expect_in "$name" 'problem record-size-option:' "$scratch/mail"
    [[ $(wc -l <"$scratch/failures.log") == 2 ]] || fail "$name: the log does not hold two lines"
    expect_absent "$name" "$scratch/out.sjis"

    name="cron with a bad record size, LANG=C"
    run_cron "40" LANG=C
    expect_status "$name" 1 $?
    expect_message_line "$name" "$scratch/mail" sjis

    name="cron on the sample with 12 bytes after its last record"
    cp "$partial" "$scratch/in.ebc"
    rm -f "$scratch/failures.log"
    run_cron "${fields[*]}"
    expect_status "$name" 0 $?
    expect_sample_output "$name" "$scratch/out.sjis"
    expect_in "$name" "krd418 warning: $scratch/in.ebc $scratch/out.sjis S40" "$scratch/mail"
    expect_line "$name" "$(warning_of "$scratch/in.ebc" 212 40 12)" "$scratch/mail"
    expect_in "$name" "trailing-bytes (12)" "$scratch/mail"
    expect_in "$name" "krd418 warning: $scratch/in.ebc" "$scratch/failures.log"
    name="the same, KRD418_TRAILING_BYTES=fail"
    run_cron "${fields[*]}" KRD418_TRAILING_BYTES=fail
    expect_status "$name" 1 $?
    expect_in "$name" "krd418 failed (KRD418_TRAILING_BYTES=fail): $scratch/in.ebc" "$scratch/mail"
    expect_line "$name" "$(warning_of "$scratch/in.ebc" 212 40 12)" "$scratch/mail"
    [[ $(wc -l <"$scratch/failures.log") == 2 ]] || fail "$name: the log does not hold two lines"
    ;;

*)
    echo "unknown recipe $recipe" >&2
    exit 1
    ;;
esac

if ((failures > 0)); then
    echo "[$recipe] $failures check(s) failed" >&2
    exit 1
fi
echo "[$recipe] all checks passed"

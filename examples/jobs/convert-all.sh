#!/bin/sh
# Converts every *.ebc file in a folder, several at a time, with find and xargs:
#
#   convert-all.sh [-p] INDIR OUTDIR S80 /10-20 ...
#
# writes OUTDIR/NAME.sjis for each INDIR/NAME.ebc (the folder's own files, not its
# subfolders), KRD418_JOBS at a time (default 4). OUTDIR must exist: a mistyped name is
# refused (exit 1) rather than created; -p creates it, with its parents, as mkdir -p does.
# Every file is tried; each one that fails is named on standard error with krd418's message
# for a bad command line on a line of its own (in UTF-8 when the locale is UTF-8, else as
# krd418 printed it, in Shift_JIS) and the report of krd418-inspect on the same arguments,
# which says why, and the script exits 0 only when every file was converted, 1 otherwise.
# krd418 writes NAME.sjis.part, renamed to NAME.sjis only on success, so a failed file leaves
# no partial output to be picked up. An input whose size is not a whole number of records is
# converted (krd418 ignores the bytes after the last whole record) with a warning and
# krd418-inspect's report on standard error; KRD418_TRAILING_BYTES=fail makes it a failure.
# A missing INDIR is a failure; a folder with no *.ebc file is a success with nothing done.
# File names may hold blanks and quotes. KRD418 names the program and KRD418_INSPECT its
# companion (default: krd418 and krd418-inspect found through PATH). Installed in
# /usr/share/krd418/jobs, beside krd418_ok.sh, whose functions it uses (KRD418_OK_SH names
# another copy).
set -eu

usage="usage: $0 [-p] INDIR OUTDIR S<record length> [/<start>-<length> ...]"
create=false
case ${1-} in
-p)
    create=true
    shift
    ;;
--) shift ;;
-*)
    echo "$usage" >&2
    exit 2
    ;;
esac
if [ $# -lt 3 ]; then
    echo "$usage" >&2
    exit 2
fi
indir=$1
outdir=$2
shift 2
KRD418_OK_SH=${KRD418_OK_SH:-$(dirname -- "$0")/krd418_ok.sh}
if [ ! -r "$KRD418_OK_SH" ]; then
    echo "krd418: cannot read $KRD418_OK_SH (set KRD418_OK_SH to krd418_ok.sh)" >&2
    exit 1
fi
# find cannot report a missing folder through the pipe (xargs would just see no names).
if [ ! -d "$indir" ]; then
    echo "krd418: no such folder: $indir" >&2
    exit 1
fi
if [ ! -d "$outdir" ]; then
    if ! $create; then
        echo "krd418: no such output folder: $outdir (give -p to create it)" >&2
        exit 1
    fi
    mkdir -p -- "$outdir"
fi

# One file per sh: krd418's exit status is mapped right there (1 is success, 0 a failure,
# anything else, such as a signal, a failure too) and every failure ends in status 1, so
# xargs sees 0 or 1 only and never stops early (it would on 255); it exits 123 when any file
# failed. Parallel runs share standard error, so each file's lines are written in one piece.
status=0
find "$indir" -maxdepth 1 -name '*.ebc' ! -type d -print0 |
    KRD418=${KRD418:-krd418} KRD418_INSPECT=${KRD418_INSPECT:-krd418-inspect} \
    KRD418_OK_SH=$KRD418_OK_SH xargs -0 -r -I '{}' -P "${KRD418_JOBS:-4}" sh -c '
        . "$KRD418_OK_SH"
        input=$1
        output=$2/$(basename "$1" .ebc).sjis
        shift 2
        status=0
        message=$("$KRD418" "$input" "$output.part" "$@") || status=$?
        if [ "$status" -eq 1 ]; then
            warning=$(krd418_check_size "$input" "$output.part" "$@") && exec mv -f -- "$output.part" "$output"
            why=$("$KRD418_INSPECT" "$input" "$output.part" "$@" 2>&1)
            if [ "${KRD418_TRAILING_BYTES:-warn}" != fail ]; then
                mv -f -- "$output.part" "$output"
                printf "%s\n%s\n" "$warning" "$why" >&2
                exit 0
            fi
            rm -f -- "$output.part"
            printf "krd418: failed (KRD418_TRAILING_BYTES=fail): %s\n%s\n%s\n" "$input" "$warning" "$why" >&2
            exit 1
        fi
        rm -f -- "$output.part"
        why=$("$KRD418_INSPECT" "$input" "$output.part" "$@" 2>&1)
        report=$(echo "krd418: failed (exit status $status): $input"; krd418_say "$message"; printf "%s" "$why")
        printf "%s\n" "$report" >&2
        exit 1
    ' krd418-one '{}' "$outdir" "$@" || status=$?
[ "$status" -eq 0 ] || exit 1

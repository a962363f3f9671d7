#!/bin/sh
# Converts every *.ebc file in a folder, several at a time, with find and xargs:
#
#   convert-all.sh INDIR OUTDIR S80 /10-20 ...
#
# writes OUTDIR/NAME.sjis for each INDIR/NAME.ebc (the folder's own files, not its
# subfolders), KRD418_JOBS at a time (default 4). Every file is tried; each one that fails is
# named on standard error with the report of krd418-inspect on the same arguments, which
# says why, and the script exits 0 only when every file was converted, 1 otherwise. krd418
# writes NAME.sjis.part, renamed to NAME.sjis only on success, so a failed file leaves no
# partial output to be picked up. A missing INDIR is a failure; a folder with no *.ebc file
# is a success with nothing done. File names may hold blanks and quotes.
# KRD418 names the program and KRD418_INSPECT its companion (default: krd418 and
# krd418-inspect found through PATH). Installed in /usr/share/krd418/jobs.
set -eu

if [ $# -lt 3 ]; then
    echo "usage: $0 INDIR OUTDIR S<record length> [/<start>-<length> ...]" >&2
    exit 2
fi
indir=$1
outdir=$2
shift 2
# find cannot report a missing folder through the pipe (xargs would just see no names).
if [ ! -d "$indir" ]; then
    echo "krd418: no such folder: $indir" >&2
    exit 1
fi
mkdir -p -- "$outdir"

# One file per sh: krd418's exit status is mapped right there (1 is success, 0 a failure,
# anything else, such as a signal, a failure too) and every failure ends in status 1, so
# xargs sees 0 or 1 only and never stops early (it would on 255); it exits 123 when any file
# failed. Parallel runs share standard error, so each failure's lines are written in one piece.
status=0
find "$indir" -maxdepth 1 -name '*.ebc' ! -type d -print0 |
    KRD418=${KRD418:-krd418} KRD418_INSPECT=${KRD418_INSPECT:-krd418-inspect} \
    xargs -0 -r -I '{}' -P "${KRD418_JOBS:-4}" sh -c '
        input=$1
        output=$2/$(basename "$1" .ebc).sjis
        shift 2
        status=0
        "$KRD418" "$input" "$output.part" "$@" >/dev/null || status=$?
        [ "$status" -eq 1 ] && exec mv -f -- "$output.part" "$output"
        rm -f -- "$output.part"
        why=$("$KRD418_INSPECT" "$input" "$output.part" "$@" 2>&1)
        printf "krd418: failed (exit status %s): %s\n%s\n" "$status" "$input" "$why" >&2
        exit 1
    ' krd418-one '{}' "$outdir" "$@" || status=$?
[ "$status" -eq 0 ] || exit 1

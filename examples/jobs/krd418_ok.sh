# krd418_ok: run krd418 and turn its exit status into the shell's usual sense.
#
# krd418 exits 1 when it succeeds and 0 when it fails. Called directly, `set -e` stops a
# script after a good conversion and carries on after a failed one, `if krd418 ...` takes the
# wrong branch, and `pipefail` counts a failure as success. Source this file in a POSIX sh
# (or bash, ksh, zsh) script and call krd418_ok instead:
#
#   #!/bin/sh
#   set -eu
#   . /usr/share/krd418/jobs/krd418_ok.sh      # /usr/local/share/... after cmake --install
#   krd418_ok in.ebc out.sjis S80 /10-20        # stops the script only if the conversion failed
#   if krd418_ok a.ebc a.sjis S80; then echo converted; else echo "not converted" >&2; fi
#
# It returns 0 when krd418 exited 1, and 1 when krd418 exited 0 (a bad command line, a file
# that could not be opened, read or written). Any other status means krd418 did not finish:
# 126 or 127 (not runnable or not found), 128 + N (killed by signal N). That status is
# returned unchanged, so it too counts as a failure. A failure is named on standard error,
# followed by krd418's message for a bad command line, on a line of its own, and the report
# of krd418-inspect run on the same arguments, which says why (a missing or locked input, a
# bad record length). KRD418 names the program to run and KRD418_INSPECT its companion
# (default: krd418 and krd418-inspect found through PATH).
#
# krd418's message is Shift_JIS. It is written in the locale's character set: turned into
# UTF-8 when the locale is UTF-8 (LC_ALL, else LC_CTYPE, else LANG names UTF-8, as C.UTF-8 or
# ja_JP.UTF-8 do) and iconv is there, else as krd418 printed it (right for a Shift_JIS locale
# such as ja_JP.SJIS). To tell the message from the data, krd418's standard output is taken
# in, unless OUTPUT names it (/dev/stdout, /dev/fd/1, /proc/self/fd/1).
#
# krd418 succeeds on an input whose size is not a whole number of records: it converts the
# whole records and ignores the bytes after the last one. That is mostly a wrong record
# length, so after a success krd418_ok compares the input's size (a regular file's, from the
# file system: nothing is read) with the record length, and when bytes are left over writes
# a warning and krd418-inspect's report on standard error. It still returns 0, unless
# KRD418_TRAILING_BYTES=fail, which makes it return 1 (the output is left as krd418 wrote it).
#
# The other recipes of this folder use the functions below too: krd418_say prints a message
# of krd418 in the locale's character set on a line of its own, krd418_check_size prints the
# warning when the input's size is not a whole number of records and returns 1 then.
#
# The function runs krd418 as an operand of `||`, so `set -e` cannot stop the script inside
# it, and it sets no variable other than those named krd418_* (krd418_status is the status
# krd418 exited with, krd418_message what it printed).

# krd418_say TEXT: TEXT, a message krd418 printed in Shift_JIS, on a line of its own in the
# locale's character set; nothing when TEXT is empty.
krd418_say() {
    [ -n "${1-}" ] || return 0
    case ${LC_ALL:-${LC_CTYPE:-${LANG:-}}} in
    *[Uu][Tt][Ff]-8* | *[Uu][Tt][Ff]8*)
        if krd418_text=$(printf '%s' "$1" | iconv -f SHIFT_JIS -t UTF-8 2>/dev/null); then
            printf '%s\n' "$krd418_text"
            return 0
        fi
        ;;
    esac
    printf '%s\n' "$1"
}

# krd418_check_size INPUT OUTPUT S<record length> ...: after krd418 succeeded on these
# arguments, returns 0 when INPUT's size is a whole number of records (or is not known: INPUT
# is not a regular file); otherwise prints a warning naming the bytes krd418 ignored, and
# returns 1. The record length is read as krd418 reads it: blanks, a sign, digits.
krd418_check_size() {
    [ $# -ge 3 ] && [ -f "$1" ] || return 0
    krd418_length=${3#S}
    while case $krd418_length in [[:space:]]*) true ;; *) false ;; esac; do
        krd418_length=${krd418_length#?}
    done
    krd418_length=${krd418_length#+}
    krd418_length=${krd418_length%%[!0-9]*}
    while case $krd418_length in 0?*) true ;; *) false ;; esac; do
        krd418_length=${krd418_length#0}
    done
    case $krd418_length in
    '' | ?????*) return 0 ;;
    esac
    [ "$krd418_length" -ge 1 ] && [ "$krd418_length" -le 1024 ] || return 0
    krd418_size=$(wc -c <"$1" 2>/dev/null) || return 0
    krd418_size=$((krd418_size + 0))
    krd418_tail=$((krd418_size % krd418_length))
    [ "$krd418_tail" -eq 0 ] && return 0
    printf 'krd418: warning: %s holds %s bytes, not a whole number of %s-byte records: the last %s bytes were not converted\n' \
        "$1" "$krd418_size" "$krd418_length" "$krd418_tail"
    return 1
}

krd418_ok() {
    krd418_status=0
    krd418_message=
    case ${2-} in
    /dev/stdout | /dev/fd/1 | /proc/self/fd/1) "${KRD418:-krd418}" "$@" || krd418_status=$? ;;
    *) krd418_message=$("${KRD418:-krd418}" "$@") || krd418_status=$? ;;
    esac
    case $krd418_status in
    1)
        krd418_check_size "$@" >&2 && return 0
        "${KRD418_INSPECT:-krd418-inspect}" "$@" >&2 || :
        [ "${KRD418_TRAILING_BYTES:-warn}" = fail ] || return 0
        echo "krd418: failed: the input's size is not a whole number of records (KRD418_TRAILING_BYTES=fail): $*" >&2
        return 1
        ;;
    0)
        echo "krd418: conversion failed: $*" >&2
        krd418_say "$krd418_message" >&2
        "${KRD418_INSPECT:-krd418-inspect}" "$@" >&2 || :
        return 1
        ;;
    *)
        echo "krd418: did not finish (status $krd418_status): $*" >&2
        krd418_say "$krd418_message" >&2
        "${KRD418_INSPECT:-krd418-inspect}" "$@" >&2 || :
        return "$krd418_status"
        ;;
    esac
}

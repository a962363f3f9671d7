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
# followed by the report of krd418-inspect run on the same arguments, which says why (a
# missing or locked input, a bad record length); krd418's own message for a bad command line
# (Shift_JIS, no line end) stays on standard output. KRD418 names the program to run and
# KRD418_INSPECT its companion (default: krd418 and krd418-inspect found through PATH).
#
# The function runs krd418 as an operand of `||`, so `set -e` cannot stop the script inside
# it, and sets no variable other than krd418_status (the status krd418 exited with).

krd418_ok() {
    krd418_status=0
    "${KRD418:-krd418}" "$@" || krd418_status=$?
    case $krd418_status in
    1) return 0 ;;
    0)
        echo "krd418: conversion failed: $*" >&2
        "${KRD418_INSPECT:-krd418-inspect}" "$@" >&2 || :
        return 1
        ;;
    *)
        echo "krd418: did not finish (status $krd418_status): $*" >&2
        "${KRD418_INSPECT:-krd418-inspect}" "$@" >&2 || :
        return "$krd418_status"
        ;;
    esac
}

#!/bin/sh
# Runs krd418 from cron and speaks only when something is wrong:
#
#   krd418-cron.sh INPUT OUTPUT S80 /10-20
#
# cron mails whatever a job prints to the crontab's MAILTO, so a success prints nothing and
# exits 0, and nothing is mailed. A failure prints one report (the time, krd418's exit status,
# the arguments, krd418's message for a bad command line on a line of its own, and the
# report of krd418-inspect run on the same arguments, which says why) and exits 1; when
# KRD418_LOG names a file, the report's first line is appended to it too. An input whose size
# is not a whole number of records is converted (krd418 ignores the bytes after the last
# whole record) but reported the same way, as a warning, with exit 0; with
# KRD418_TRAILING_BYTES=fail it is a failure (exit 1). krd418's message is Shift_JIS: it is
# written in UTF-8 when the locale is UTF-8 (LANG=C.UTF-8 in the crontab, as krd418.crontab
# sets it, which cron also names as the mail's character set), else as krd418 printed it.
# KRD418 names the program and KRD418_INSPECT its companion (default: krd418 and
# krd418-inspect found through PATH; cron's PATH is short, so set it in the crontab as
# krd418.crontab does). Installed in /usr/share/krd418/jobs beside krd418_ok.sh, whose
# functions it uses (KRD418_OK_SH names another copy).
set -u

KRD418_OK_SH=${KRD418_OK_SH:-$(dirname -- "$0")/krd418_ok.sh}
if ! . "$KRD418_OK_SH"; then
    echo "krd418-cron: cannot read $KRD418_OK_SH (set KRD418_OK_SH to krd418_ok.sh)"
    exit 1
fi

log() { # LINE: the report's first line, also to KRD418_LOG
    if [ -n "${KRD418_LOG:-}" ]; then
        printf '%s\n' "$1" >>"$KRD418_LOG" || echo "krd418-cron: cannot append to $KRD418_LOG"
    fi
    printf '%s\n' "$1"
}

status=0
message=$("${KRD418:-krd418}" "$@") || status=$?
if [ "$status" -eq 1 ]; then
    warning=$(krd418_check_size "$@") && exit 0
    if [ "${KRD418_TRAILING_BYTES:-warn}" = fail ]; then
        log "$(date '+%Y-%m-%d %H:%M:%S') krd418 failed (KRD418_TRAILING_BYTES=fail): $*"
    else
        log "$(date '+%Y-%m-%d %H:%M:%S') krd418 warning: $*"
    fi
    printf '%s\n' "$warning"
    "${KRD418_INSPECT:-krd418-inspect}" "$@" 2>&1
    [ "${KRD418_TRAILING_BYTES:-warn}" = fail ] && exit 1
    exit 0
fi

# Any other status is a failure: 0 is krd418's own, 126/127 not runnable or not found,
# 128 + N killed by signal N.
log "$(date '+%Y-%m-%d %H:%M:%S') krd418 failed (exit status $status): $*"
krd418_say "$message"
"${KRD418_INSPECT:-krd418-inspect}" "$@" 2>&1
exit 1

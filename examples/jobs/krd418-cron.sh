#!/bin/sh
# Runs krd418 from cron and speaks only when it fails:
#
#   krd418-cron.sh INPUT OUTPUT S80 /10-20
#
# cron mails whatever a job prints to the crontab's MAILTO, so a success prints nothing and
# exits 0, and nothing is mailed. A failure prints one report (the time, krd418's exit status,
# the arguments, the message of a bad command line turned from Shift_JIS into UTF-8, and
# the report of krd418-inspect run on the same arguments, which says why) and exits 1; when
# KRD418_LOG names a file, the report's first line is appended to it too. KRD418 names the
# program and KRD418_INSPECT its companion (default: krd418 and krd418-inspect found through
# PATH; cron's PATH is short, so set it in the crontab as krd418.crontab does).
set -u

status=0
message=$("${KRD418:-krd418}" "$@") || status=$?
[ "$status" -eq 1 ] && exit 0

# Any other status is a failure: 0 is krd418's own, 126/127 not runnable or not found,
# 128 + N killed by signal N.
line="$(date '+%Y-%m-%d %H:%M:%S') krd418 failed (exit status $status): $*"
if [ -n "${KRD418_LOG:-}" ]; then
    printf '%s\n' "$line" >>"$KRD418_LOG" || echo "krd418-cron: cannot append to $KRD418_LOG" >&2
fi
printf '%s\n' "$line"
if [ -n "$message" ]; then
    printf '%s' "$message" | iconv -f SHIFT_JIS -t UTF-8 2>/dev/null || printf '%s' "$message"
    echo
fi
"${KRD418_INSPECT:-krd418-inspect}" "$@" 2>&1
exit 1

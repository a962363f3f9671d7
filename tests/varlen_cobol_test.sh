#!/usr/bin/env bash
# krd418-convert on files written by another writer: GnuCOBOL writes the records of a fixed
# EBCDIC file as a variable-length sequential file under each of its record formats
# (COB_VARSEQ_FORMAT 0 to 3, tests/cobol/VARWRITE.cob); krd418-convert converts each, found
# by auto and named; the records' data must equal krd418's output for the same records
# written fixed (each as a file of one record of its own length); and GnuCOBOL reads the
# `same` output back (tests/cobol/VARREAD.cob) record by record.
#
#   tests/varlen_cobol_test.sh KRD418-CONVERT KRD418 [SOURCE_DIR]
#
# krd418's programs exit 1 for success. Exits 77 (a skip for CTest) when cobc is missing, unless KRD418_ALL_SUITES=1.
set -uo pipefail

convert=$(realpath "${1:?krd418-convert}")
krd418=$(realpath "${2:?krd418}")
source_dir=$(realpath "${3:-$(dirname "$0")/..}")

if ! command -v cobc >/dev/null 2>&1; then
    if [[ "${KRD418_ALL_SUITES:-0}" == 1 ]]; then
        echo "FAIL cobc is missing (Debian package gnucobol3) and KRD418_ALL_SUITES=1" >&2
        exit 1
    fi
    echo "SKIP GnuCOBOL's variable-length files: cobc is missing (Debian package gnucobol3)"
    exit 77
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/krd418-varlen-cobol-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
failures=0
fail() {
    echo "FAIL $*" >&2
    failures=$((failures + 1))
}

for program in VARWRITE VARREAD; do
    cobc -x -Wall -o "$program" "$source_dir/tests/cobol/$program.cob" >cobc.log 2>&1 ||
        fail "cobc $program: $(cat cobc.log)"
done

# Twelve records of 40 bytes: every other one starts "22D" (F2 F2 C4) and so converts its
# JIS X 0208 field at 3 to 10; the rest translate it byte by byte. Record N is cut to
# 10 + (N * 7) % 31 bytes by VARWRITE, so some cut the field short.
count=12
byte() {
    local hex
    hex=$(printf %02X "$1")
    printf '%b' "\\x$hex"
}
: >fixed.ebc
for ((k = 0; k < count; k++)); do
    {
        if ((k % 2 == 0)); then printf '\xF2\xF2\xC4'; else printf '\xC1\xC2\xC3'; fi
        printf '\x30'
        byte $((0x21 + k))
        printf '\x30\x22\x46\x7C\x4B\x5C'
        for ((j = 0; j < 29; j++)); do byte $((0xC1 + (k + j) % 9)); done
    } >>fixed.ebc
done
[[ $(stat -c %s fixed.ebc) == $((count * 40)) ]] || fail "fixed.ebc is not $count records of 40 bytes"

# What krd418 makes of each record written fixed, with its own length.
: >expected.none
: >expected.lines
for ((n = 1; n <= count; n++)); do
    length=$((10 + (n * 7) % 31))
    dd if=fixed.ebc of=record.ebc bs=1 skip=$(((n - 1) * 40)) count=$length status=none
    "$krd418" record.ebc record.sjis "S$length" /3-8
    status=$?
    [[ $status == 1 ]] || fail "krd418 S$length exited $status"
    cat record.sjis >>expected.none
    { printf '%04d:' "$(stat -c %s record.sjis)"; cat record.sjis; printf '\n'; } >>expected.lines
done

# Format 2 is the machine's own byte order.
if [[ $(printf '\1\0' | od -An -tu2 | tr -d ' ') == 1 ]]; then native=le4; else native=be4; fi
framings=(rdw-data be4 "$native" be2)

for format in 0 1 2 3; do
    framing=${framings[$format]}
    COB_VARSEQ_FORMAT=$format ./VARWRITE fixed.ebc "var$format.dat" ||
        fail "VARWRITE format $format exited $?"
    for records in auto "$framing"; do
        "$convert" --records "$records" --output-records none "var$format.dat" "none$format" /3-8 \
            2>stderr
        status=$?
        [[ $status == 1 ]] || fail "format $format, --records $records: exit $status: $(cat stderr)"
        cmp -s "none$format" expected.none ||
            fail "format $format, --records $records: the data differ from krd418's"
    done
    "$convert" "var$format.dat" "same$format" /3-8 2>stderr
    status=$?
    [[ $status == 1 ]] || fail "format $format: --output-records same: exit $status: $(cat stderr)"
    COB_VARSEQ_FORMAT=$format ./VARREAD "same$format" >read.lines 2>stderr ||
        fail "format $format: VARREAD exited $?: $(cat stderr)"
    cmp -s read.lines expected.lines ||
        fail "format $format: GnuCOBOL reads back other records than krd418's"
    # The reader is no pushover: the file of another format is refused or read otherwise.
    other=$(((format + 1) % 4))
    if COB_VARSEQ_FORMAT=$other ./VARREAD "same$format" >read.other 2>/dev/null &&
        cmp -s read.other expected.lines; then
        fail "format $format: VARREAD read it the same under format $other"
    fi
done

if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "GnuCOBOL's four variable-length formats convert to krd418's records and read back"

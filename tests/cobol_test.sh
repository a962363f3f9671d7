#!/usr/bin/env bash
# The COBOL reader of examples/cobol/ on krd418's output: generates the EBCDIC customer
# file, converts it with the built program, compiles CUSTLIST.cob with GnuCOBOL and compares
# what it prints (Shift_JIS, shown as UTF-8) with examples/cobol/expected.txt, written by hand.
#
#   tests/cobol_test.sh KRD418 [SOURCE_DIR]
#
# Exits 77 (a skip for CTest) when cobc is missing, unless KRD418_ALL_SUITES=1 (as in CI),
# which makes that a failure.
set -uo pipefail

program=$(realpath "${1:?program}")
source_dir=$(realpath "${2:-$(dirname "$0")/..}")
cobol=$source_dir/examples/cobol

for tool in cobc:gnucobol3 iconv:libc-bin; do
    command -v "${tool%%:*}" >/dev/null 2>&1 && continue
    if [[ "${KRD418_ALL_SUITES:-0}" == 1 ]]; then
        echo "FAIL ${tool%%:*} is missing (Debian package ${tool#*:}) and KRD418_ALL_SUITES=1" >&2
        exit 1
    fi
    echo "SKIP the COBOL reader: ${tool%%:*} is missing (Debian package ${tool#*:})"
    exit 77
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/krd418-cobol-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL $*" >&2
    failures=$((failures + 1))
}

bash "$cobol/make-input.sh" >"$scratch/customers.ebc" || fail "make-input.sh failed"
[[ $(stat -c %s "$scratch/customers.ebc") == 120 ]] || fail "customers.ebc is not three records of 40 bytes"

"$program" "$scratch/customers.ebc" "$scratch/customers.sjis" S40 /19-10 >"$scratch/stdout" 2>"$scratch/stderr"
status=$?
[[ $status == 1 ]] || fail "krd418 exited $status"
[[ ! -s "$scratch/stdout" && ! -s "$scratch/stderr" ]] || fail "krd418 printed something"
[[ $(stat -c %s "$scratch/customers.sjis") == 120 ]] || fail "the output is not three records of 40 bytes"

(cd "$scratch" && cobc -x -Wall -I "$cobol" -o custlist "$cobol/CUSTLIST.cob") >"$scratch/cobc.log" 2>&1 ||
    fail "cobc failed: $(cat "$scratch/cobc.log")"
[[ ! -s "$scratch/cobc.log" ]] || fail "cobc warned: $(cat "$scratch/cobc.log")"

"$scratch/custlist" "$scratch/customers.sjis" >"$scratch/listing" 2>"$scratch/stderr"
status=$?
[[ $status == 0 ]] || fail "CUSTLIST exited $status: $(cat "$scratch/stderr")"
[[ ! -s "$scratch/stderr" ]] || fail "CUSTLIST complained: $(cat "$scratch/stderr")"
iconv -f SHIFT_JIS -t UTF-8 "$scratch/listing" >"$scratch/listing.txt" || fail "the listing is not Shift_JIS"
if ! cmp -s "$scratch/listing.txt" "$cobol/expected.txt"; then
    fail "the listing differs from expected.txt:"
    diff "$cobol/expected.txt" "$scratch/listing.txt" >&2
fi

# The reader is no pushover: the unconverted EBCDIC file is refused.
"$scratch/custlist" "$scratch/customers.ebc" >/dev/null 2>&1 && fail "CUSTLIST accepted the EBCDIC input"

if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "the COBOL reader printed the expected listing"

#!/usr/bin/env bash
# krd418-inspect under address-space limits (ulimit -v): from the smallest limit the program
# starts under up to one it needs no more than, every run either gives the report of the run
# without a limit or fails cleanly (exit 2, the one line below, nothing on standard output);
# never an abort or another end.
#
#   tests/inspect_memory_test.sh KRD418_INSPECT SOURCE_DIR
set -euo pipefail
program=$1
source_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
reason="krd418-inspect: cannot have the memory to inspect the job"
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# 4 MB of EBCDIC letters, digits and spaces, a line end every 97 bytes (so that the
# records of 80 and 100 bytes differ), made here.
line=$(printf '\xc1\xc2\xc3\x40\xf1\xf2%.0s' {1..16})
yes "$line" | head -c 4000000 >"$scratch/records.ebc" || true

# The smallest limit, in KiB, that the program loads under (the loader needs its libraries
# mapped before the program can say anything).
lowest=2000
while ! (ulimit -v "$lowest" && "$program" --version >/dev/null 2>&1); do
    lowest=$((lowest + 500))
    ((lowest < 200000)) || { echo "FAIL: $program does not start under any limit tried" >&2; exit 1; }
done

jobs=(
    "$source_dir/examples/sample.ebc S40 /8-12 /24-10"
    "--json $source_dir/examples/sample.ebc S40 /8-12 /24-10"
    "$scratch/records.ebc S80 /8-12"
    "--json --show 20 $scratch/records.ebc $scratch/out S100"
)
for job in "${jobs[@]}"; do
    read -r -a words <<<"$job"
    set +e
    "$program" "${words[@]}" >"$scratch/expected.out" 2>"$scratch/expected.err"
    expected_status=$?
    set -e
    ((expected_status <= 1)) || fail "$job: exit $expected_status without a limit"
    clean=0 whole=0
    # Every 500 KiB from the lowest until three runs in a row give the whole report.
    limit=$lowest
    in_a_row=0
    while ((in_a_row < 3 && limit < lowest + 200000)); do
        set +e
        (ulimit -v "$limit" && exec "$program" "${words[@]}") >"$scratch/out.txt" 2>"$scratch/err.txt"
        status=$?
        set -e
        if ((status == 2)) && [[ ! -s $scratch/out.txt && $(cat "$scratch/err.txt") == "$reason" ]]; then
            clean=$((clean + 1))
            in_a_row=0
        elif ((status == expected_status)) && cmp -s "$scratch/out.txt" "$scratch/expected.out" &&
            cmp -s "$scratch/err.txt" "$scratch/expected.err"; then
            whole=$((whole + 1))
            in_a_row=$((in_a_row + 1))
        else
            fail "$job under ulimit -v $limit: exit $status, standard error: $(head -c 300 "$scratch/err.txt")"
            in_a_row=0
        fi
        limit=$((limit + 500))
    done
    ((clean > 0)) || fail "$job: no limit from $lowest KiB made an allocation fail"
    ((whole > 0)) || fail "$job: no limit up to $limit KiB gave the whole report"
    echo "$job: from $lowest KiB, $clean limits failed cleanly, then $whole gave the report"
done
((failures == 0))

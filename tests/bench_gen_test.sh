#!/usr/bin/env bash
# krd418_bench_gen's usage names, for each kind of benchmark input, the krd418 command line
# that converts it. Each one printed is checked against the data itself: krd418-inspect finds
# nothing wrong with a generated file and its command line (it would name a record length
# the content does not have, a field layout that is not the data's, or trailing bytes), and
# does find something when the record length is one more or another kind's command line is
# given.
#
# The command lines are also bench/run.sh's, with which the benchmark times krd418 (for
# single-byte text a shorter record length would convert the same bytes, which
# krd418-inspect cannot tell).
#
#   tests/bench_gen_test.sh KRD418_BENCH_GEN KRD418_INSPECT [SOURCE_DIR]
set -uo pipefail
gen=${1:?krd418_bench_gen}
inspect=${2:?krd418-inspect}
source_dir=${3:-$(dirname "$0")/..}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/krd418-gen-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL $*" >&2
    failures=$((failures + 1))
}

status=0
"$gen" >"$scratch/stdout" 2>"$scratch/usage" || status=$?
[[ $status == 2 ]] || fail "no arguments: exit status $status, expected 2"
[[ ! -s $scratch/stdout ]] || fail "the usage went to standard output"
# "  KIND   what" then "         krd418 OUTFILE OUT ARGUMENTS".
declare -A arguments
kind=
while IFS= read -r line; do
    if [[ $line =~ ^\ \ ([a-z]+)\ +[^\ ] ]]; then
        kind=${BASH_REMATCH[1]}
    elif [[ -n $kind && $line =~ ^\ +krd418\ OUTFILE\ OUT\ (S.*)$ ]]; then
        arguments[$kind]=${BASH_REMATCH[1]}
        kind=
    fi
done <"$scratch/usage"
for kind in text mixed raw; do
    [[ -n ${arguments[$kind]:-} ]] || fail "the usage gives no command line for $kind: $(cat "$scratch/usage")"
done
[[ ${#arguments[@]} == 3 ]] || fail "the usage names ${#arguments[@]} kinds, not 3"
for kind in text mixed raw; do
    timed=$(sed -n "s/^${kind}_args=(\(.*\))\$/\1/p" "$source_dir/bench/run.sh")
    [[ -n $timed ]] || fail "bench/run.sh has no ${kind}_args"
    [[ ${arguments[$kind]:-} == "$timed" ]] ||
        fail "$kind: the usage gives ${arguments[$kind]:-nothing}, bench/run.sh times $timed"
done

verdict() { # FILE ARGUMENTS...: krd418-inspect's exit status
    local status=0
    "$inspect" --json "$@" >"$scratch/report" 2>&1 || status=$?
    echo "$status"
}
for kind in "${!arguments[@]}"; do
    "$gen" "$kind" 1 7 "$scratch/$kind.ebc" || fail "$kind: the generator failed"
    read -r -a args <<<"${arguments[$kind]}"
    status=$(verdict "$scratch/$kind.ebc" "${args[@]}")
    [[ $status == 0 ]] || fail "$kind with ${args[*]}: krd418-inspect exit status $status: $(head -c 600 "$scratch/report")"
    length=${args[0]#S}
    status=$(verdict "$scratch/$kind.ebc" "S$((length + 1))" "${args[@]:1}")
    [[ $status == 1 ]] || fail "$kind with S$((length + 1)): krd418-inspect found nothing (exit status $status)"
    for other in "${!arguments[@]}"; do
        [[ $other == "$kind" ]] && continue
        read -r -a wrong <<<"${arguments[$other]}"
        status=$(verdict "$scratch/$kind.ebc" "${wrong[@]}")
        [[ $status == 1 ]] || fail "$kind with $other's ${wrong[*]}: krd418-inspect found nothing (exit status $status)"
    done
done

if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "krd418_bench_gen's command lines: ${arguments[*]}"

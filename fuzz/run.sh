#!/usr/bin/env bash
# Builds the fuzz targets into build/fuzz and runs each for SECONDS (default 600), all
# at once, starting from the committed seeds.
#
#   fuzz/run.sh [SECONDS]
#
# Environment: FUZZ_TARGETS (default: all of them), FUZZ_JOBS (libFuzzer worker processes
# per target, default 1), CC/CXX (default clang/clang++).
#
# Each target works in build/fuzz/work/<target>/: the seeds are copied into its corpus/
# there (what the fuzzer finds is added to that copy, never to fuzz/corpus/, and is kept
# for the next run), the log goes to fuzz.log and any failing input (crash, sanitizer
# report, leak, timeout, memory limit) to crashes/. Prints the executions of each target and
# every fault; exits 1 when any target found one. Inputs that merely ran slowly (over 10 s,
# as when the machine stalls) are named but are no fault.
set -euo pipefail

seconds=${1:-600}
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || {
    echo "usage: fuzz/run.sh [SECONDS]" >&2
    exit 2
}
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build/fuzz
targets=${FUZZ_TARGETS:-fuzz_command_line fuzz_conversion fuzz_jis_to_sjis fuzz_stretch fuzz_inspect fuzz_library fuzz_chain}
jobs=${FUZZ_JOBS:-1}

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$repo" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRD418_FUZZ=ON -DBUILD_TESTING=OFF -DKRD418_WERROR=ON \
    >/dev/null
cmake --build "$build" --target $targets >/dev/null

# Inputs larger than these are not tried: a command line of a few dozen arguments, a few
# records of up to 1024 bytes, a few kernel steps of pairs, a file of a few dozen records
# (the library's target: a few hundred short records).
declare -A max_len=([fuzz_command_line]=4096 [fuzz_conversion]=8192 [fuzz_jis_to_sjis]=1024 [fuzz_stretch]=8192
    [fuzz_inspect]=16384 [fuzz_library]=8192 [fuzz_chain]=8192)

pids=()
for target in $targets; do
    work=$build/work/$target
    mkdir -p "$work/corpus" "$work/crashes"
    cp -n "$repo/fuzz/corpus/$target/"* "$work/corpus/"
    ls "$work/crashes" >"$work/crashes.before"
    options=(-max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=20
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$work/crashes/")
    # With several workers, fork mode goes on past a crash, so one run can find several.
    ((jobs > 1)) && options+=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
    (
        cd "$work"
        status=0
        "$build/fuzz/$target" "${options[@]}" corpus >fuzz.log 2>&1 || status=$?
        echo "$status" >status
    ) &
    pids+=($!)
done
wait "${pids[@]}"

status=0
for target in $targets; do
    work=$build/work/$target
    # The final statistics of one process, or in fork mode the last status line
    # (#<executions> ...), which counts the runs of all workers.
    runs=$(grep -aoE '^stat::number_of_executed_units: *[0-9]+' "$work/fuzz.log" |
        grep -oE '[0-9]+$' || true)
    [[ -n $runs ]] || runs=$(grep -aoE '^#[0-9]+' "$work/fuzz.log" | tail -n 1 | tr -d '#' || true)
    new=$(ls "$work/crashes" | comm -13 "$work/crashes.before" -)
    # A slow unit (over 10 s) is saved too, but is no fault: a stalled machine makes them.
    found=$(grep -E '^(crash|leak|timeout|oom)-' <<<"$new" || true)
    slow=$(grep -E '^slow-unit-' <<<"$new" || true)
    printf '%-18s %12s executions in %s s, corpus of %s inputs\n' "$target" "${runs:-?}" \
        "$seconds" "$(find "$work/corpus" -type f | wc -l)"
    for input in $slow; do echo "  slow (not a fault; try it alone): $work/crashes/$input"; done
    if [[ $(cat "$work/status") != 0 || -n $found ]]; then
        status=1
        echo "  FAULT (libFuzzer exit status $(cat "$work/status")); log: $work/fuzz.log"
        { grep -aE 'SUMMARY|runtime error|^fuzz_[a-z_]+: |ERROR: libFuzzer' "$work/fuzz.log" ||
            true; } | sed -E 's/^==[0-9]+== //' | sort | uniq -c | sed 's/^/  /'
        count=$(wc -w <<<"$found")
        for input in $(head -n 5 <<<"$found"); do echo "  input: $work/crashes/$input"; done
        ((count <= 5)) || echo "  ... and $((count - 5)) more inputs in $work/crashes/"
    fi
done
exit $status

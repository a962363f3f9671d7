#!/usr/bin/env bash
# The large-file check (by hand, not in CI): a 5 GiB input, past every 32-bit size and
# offset, converted in one run and checked against a second, independent computation.
#
#   tests/large_file.sh [--keep] [DIR]
#
# DIR (default build/large, git-ignored) needs about 10 GiB free. The release preset is
# built first (build/release). The input is generated deterministically by the benchmark
# generator, `krd418_bench_gen mixed 5120 2`: 256-byte records, about half of them
# double-byte records with two 40-byte fields at 16 and 100, every record with text and
# 2-4 raw runs. Both files are removed at the end unless --keep is given (a kept input is
# reused by the next run).
#
# Checks:
#  - krd418 exits 1 (success), printing nothing.
#  - The output is exactly as long as the input. For this data every record converts to
#    256 bytes: singles one byte each, and each field 20 JIS X 0208 pairs with no 0x00, two
#    bytes each.
#  - Its SHA-256 digest equals that of the same data converted a second way: in 1 GiB
#    slices cut with dd, each piped through its own krd418 run (/dev/stdin to /dev/stdout),
#    the outputs concatenated. A slice is 4194304 whole records, so no record is cut; and
#    each run starts with no raw run open, which is also the state at every record boundary
#    of the one-piece run, since the generator closes every raw run inside its own record
#    (a packed-decimal item ends with its sign byte, whose low nibble is C or D, and text
#    never holds 0x00). A state carried across records would show as a digest mismatch.
# Prints the time of the one-piece conversion (the input is then in the page cache, and
# the output is written to it; the sync that follows is timed apart) and both digests.
# Right after the input was generated the disk may still be absorbing it, which can slow
# the conversion severalfold; `--keep` and a second run give the steady time.
set -euo pipefail

keep=0
if [[ ${1:-} == --keep ]]; then
    keep=1
    shift
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$repo/build/large}
mkdir -p "$dir"
input=$dir/mixed-5120.ebc
output=$dir/mixed-5120.sjis
arguments=(S256 /16-40 /100-40)
size=$((5120 << 20))
slice_mib=1024

cd "$repo"
cmake --preset release >/dev/null
cmake --build --preset release --target krd418 krd418_bench_gen >/dev/null
bin=$repo/build/release/krd418
gen=$repo/build/release/bench/krd418_bench_gen

seconds_since() { # START (an EPOCHREALTIME)
    local now=$EPOCHREALTIME
    awk -v a="$1" -v b="$now" 'BEGIN { printf "%.1f", b - a }'
}

cleanup() {
    ((keep)) || rm -f "$input" "$output"
}
trap cleanup EXIT

if [[ ! -f $input || $(stat -c %s "$input") != "$size" ]]; then
    echo "generating $input (mixed, 5120 MiB, seed 2)"
    start=$EPOCHREALTIME
    "$gen" mixed 5120 2 "$input"
    echo "  $(seconds_since "$start") s"
fi
[[ $(stat -c %s "$input") == "$size" ]] || {
    echo "FAILED: the input holds $(stat -c %s "$input") bytes, not $size" >&2
    exit 1
}
rm -f "$output"
sync

echo "converting: krd418 $input $output ${arguments[*]}"
start=$EPOCHREALTIME
status=0
messages=$("$bin" "$input" "$output" "${arguments[@]}" 2>&1) || status=$?
elapsed=$(seconds_since "$start")
start=$EPOCHREALTIME
sync
synced=$(seconds_since "$start")
if [[ $status != 1 || -n $messages ]]; then
    echo "FAILED: krd418 exited $status (1 is success) and printed '$messages'" >&2
    exit 1
fi
echo "  $elapsed s ($(awk -v s="$size" -v t="$elapsed" 'BEGIN { printf "%.0f", s / t / 1e6 }') MB/s), then $synced s to sync"

written=$(stat -c %s "$output")
if [[ $written != "$size" ]]; then
    echo "FAILED: the output holds $written bytes, not $size" >&2
    exit 1
fi
echo "  output size $written bytes, as expected"

echo "digest of the output"
digest=$(sha256sum "$output" | cut -d ' ' -f 1)
echo "  $digest"

# Each slice through its own run; krd418 must exit 1 and dd 0.
convert_slices() {
    set +e
    local slice statuses
    for ((slice = 0; slice * slice_mib < size >> 20; ++slice)); do
        dd if="$input" bs=1M skip=$((slice * slice_mib)) count=$slice_mib iflag=fullblock \
            status=none | "$bin" /dev/stdin /dev/stdout "${arguments[@]}"
        statuses=("${PIPESTATUS[@]}")
        if [[ ${statuses[0]} != 0 || ${statuses[1]} != 1 ]]; then
            echo "FAILED: slice $slice: dd exited ${statuses[0]}, krd418 ${statuses[1]}" >&2
            return 1
        fi
    done
}
echo "digest of the input converted in ${slice_mib} MiB slices"
start=$EPOCHREALTIME
sliced=$(convert_slices | sha256sum | cut -d ' ' -f 1)
echo "  $sliced ($(seconds_since "$start") s)"

if [[ $digest != "$sliced" ]]; then
    echo "FAILED: the digests differ" >&2
    exit 1
fi
echo "large file: passed"

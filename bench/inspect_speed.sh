#!/usr/bin/env bash
# Times krd418-inspect's one pass over the generated `mixed` input (the krd418 job
# S256 /16-40 /100-40) and reports the median time, the speed and the peak memory, beside
# `cat` reading the same file; then the cost of the whole-file check of a suggestion (the
# pass that reads the lines weighed over the whole file once more). Needs GNU time
# (/usr/bin/time) for the memory figure.
#
#   bench/inspect_speed.sh [--size MIB] [--runs N] [--binary PATH] [--gen PATH] [--data DIR]
set -euo pipefail
export LC_ALL=C

script_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
repo_root=$(cd -- "$script_dir/.." && pwd)
command_line=$(printf '%q ' "$0" "$@")

size=1024
runs=5
binary=$repo_root/build/release/krd418-inspect
gen=$repo_root/build/release/bench/krd418_bench_gen
data=$script_dir/data

die() {
    echo "inspect_speed.sh: $*" >&2
    exit 1
}

while (($# > 0)); do
    (($# >= 2)) || die "$1 needs a value"
    case $1 in
    --size) size=$2 ;;
    --runs) runs=$2 ;;
    --binary) binary=$2 ;;
    --gen) gen=$2 ;;
    --data) data=$2 ;;
    *) die "unknown argument: $1" ;;
    esac
    shift 2
done
[[ $size =~ ^[1-9][0-9]*$ ]] || die "--size must be a positive whole number of MiB"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "--runs must be a positive whole number"
[[ -x $binary ]] || die "krd418-inspect not found: $binary (build the release preset)"
[[ -x $gen ]] || die "generator not found: $gen (build the release preset)"
[[ -x /usr/bin/time ]] || die "/usr/bin/time (GNU time) is needed for the memory figure"

mkdir -p "$data"
input=$data/mixed-$size.ebc
# The same seed as bench/run.sh's mixed file.
[[ -f $input ]] || "$gen" mixed "$size" 2 "$input"
bytes=$(stat -c %s "$input")
cat "$input" >/dev/null # into the page cache, so both timings read from memory

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

inspect_times=()
cat_times=()
peak_kib=0
status=0
for ((run = 1; run <= runs; run++)); do
    /usr/bin/time -f '%e %M' -o "$data/time.txt" \
        "$binary" "$input" S256 /16-40 /100-40 >"$data/report.txt" || status=$?
    # 0 or 1 (findings) is a completed scan; 2 is not.
    ((status < 2)) || die "krd418-inspect exited with $status: $(cat "$data/report.txt")"
    read -r seconds kib <"$data/time.txt"
    inspect_times+=("$seconds")
    ((kib > peak_kib)) && peak_kib=$kib
    start=$(date +%s.%N)
    cat "$input" >/dev/null
    end=$(date +%s.%N)
    cat_times+=("$(echo "$end - $start" | bc -l)")
done
inspect_median=$(printf '%s\n' "${inspect_times[@]}" | median)
cat_median=$(printf '%s\n' "${cat_times[@]}" | median)
speed=$(echo "scale=2; $bytes / $inspect_median / 1000000000" | bc -l)
cat_speed=$(echo "scale=2; $bytes / $cat_median / 1000000000" | bc -l)

echo "krd418-inspect scan of the mixed input ($bytes bytes, S256 /16-40 /100-40)"
echo "command: ${command_line% }"
echo "machine: $(getconf _NPROCESSORS_ONLN) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "krd418-inspect: median $inspect_median s of $runs runs = $speed GB/s, peak memory $((peak_kib / 1024)) MiB"
echo "cat:            median $(printf '%.3f' "$cat_median") s = $cat_speed GB/s"
tail -n +6 "$data/report.txt" | head -n 8

# The whole-file check of a suggestion: text records of 80 bytes that picked up a line end
# each (81 bytes), given S80. The line end's S81 and its rivals are read on the sample, and
# those that pass over the whole file once more; the JSON gives how many and the seconds.
lines=$data/lines-$size.ebc
if [[ ! -f $lines ]]; then
    "$gen" text "$size" 1 "$data/text-$size.ebc"
    dd if="$data/text-$size.ebc" of="$lines" cbs=80 conv=unblock status=none
    rm -f "$data/text-$size.ebc"
fi
lines_bytes=$(stat -c %s "$lines")
/usr/bin/time -f '%e %M' -o "$data/time.txt" "$binary" --json "$lines" S80 >"$data/report.json" || true
# GNU time puts "Command exited with non-zero status 1" first: the figures are the last line.
read -r seconds kib < <(tail -n 1 "$data/time.txt")
check=$(python3 -c 'import json, sys; c = json.load(open(sys.argv[1]))["check"]; print(c["lines"], c["seconds"])' "$data/report.json")
read -r check_lines check_seconds <<<"$check"
echo "whole-file check ($lines_bytes bytes of 81-byte lines given S80): $check_lines lines read in one more pass in $check_seconds s ($(echo "scale=2; $lines_bytes / $check_seconds / 1000000000" | bc -l) GB/s for all of them), the run $seconds s in all, peak memory $((kib / 1024)) MiB"
rm -f "$data/time.txt" "$data/report.txt" "$data/report.json"

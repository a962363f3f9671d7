#!/usr/bin/env bash
# Times krd418-convert --code ibm930 against krd418 on generated records of the same size
# (bench/host_code_speed.cpp --write makes both), in the same run, round-robin, and prints
# a table of medians.
#
#   bench/host_codes.sh [MIB] [RUNS]      (default 512 MiB, 5 runs)
#
# Environment: KRD418_BUILD (default build/release under the repo root), KRD418_DATA (where
# the files go, default build/bench/host).
set -euo pipefail
export LC_ALL=C
repo=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
mib=${1:-512}
runs=${2:-5}
build=${KRD418_BUILD:-$repo/build/release}
data=${KRD418_DATA:-$repo/build/bench/host}
for program in "$build/krd418" "$build/krd418-convert" "$build/bench/krd418_host_code_speed"; do
    [[ -x $program ]] || { echo "host_codes.sh: $program is not built" >&2; exit 1; }
done
mkdir -p "$data"
"$build/bench/krd418_host_code_speed" --write "$data/host.dat" "$data/fixed.dat" "$mib" 80
cat "$data/host.dat" "$data/fixed.dat" >/dev/null # into the page cache

commands=(
    "cat $data/host.dat > $data/out"
    "$build/krd418 $data/fixed.dat $data/out S80 /8-32"
    "$build/krd418-convert --records fixed:80 --output-records none $data/fixed.dat $data/out /8-32"
    "$build/krd418-convert --code ibm930 --records fixed:80 --output-records none --binary /8-4 $data/host.dat $data/out"
)
declare -A times
for ((run = 0; run < runs; ++run)); do
    for k in "${!commands[@]}"; do
        rm -f "$data/out"
        start=$(date +%s.%N)
        bash -c "${commands[$k]}" 2>/dev/null || true # krd418's exit status 1 is success
        end=$(date +%s.%N)
        times[$k]+="$(echo "$end - $start" | bc) "
    done
done
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
krd418_median=$(echo "${times[1]}" | median)
echo "$mib MiB of 80-byte records, median of $runs runs, load average $(cut -d' ' -f1 /proc/loadavg) at the end"
echo
echo "| command | median s | ratio to krd418 |"
echo "| --- | ---: | ---: |"
for k in "${!commands[@]}"; do
    m=$(echo "${times[$k]}" | median)
    shown=${commands[$k]//$build\//}
    printf '| `%s` | %.3f | %.2f |\n' "${shown//$data\//}" "$m" "$(echo "$m / $krd418_median" | bc -l)"
done
rm -f "$data/out"

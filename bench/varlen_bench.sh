#!/usr/bin/env bash
# Times krd418-convert against krd418 on the same records: the generator's mixed records
# (256 bytes, fields at 16 and 100) as a fixed file for krd418 and krd418-convert
# --records fixed:256, the same records each led by an rdw word, and the same bytes cut
# into records of 20 to 2,000 bytes led by rdw words (and in blocks of up to 32,760 bytes).
# Each command runs RUNS times, round-robin; the table gives the best time of each, the
# speed of the input bytes and peak memory. Writes RESULTS-varlen.md into OUT (default
# build/bench).
#
#   bench/varlen_bench.sh [--size MIB] [--runs N] [--out DIR]
set -euo pipefail
export LC_ALL=C

script_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
repo_root=$(cd -- "$script_dir/.." && pwd)
command_line=$(printf '%q ' bench/varlen_bench.sh "$@")
command_line=${command_line% }
size=512
runs=5
out_dir=$repo_root/build/bench
build=$repo_root/build/release
while (($# > 0)); do
    case $1 in
    --size) size=$2 ;;
    --runs) runs=$2 ;;
    --out) out_dir=$2 ;;
    *)
        echo "usage: bench/varlen_bench.sh [--size MIB] [--runs N] [--out DIR]" >&2
        exit 2
        ;;
    esac
    shift 2
done
for tool in "$build/krd418" "$build/krd418-convert" "$build/bench/krd418_bench_gen" /usr/bin/time; do
    [[ -x $tool ]] || {
        echo "varlen_bench.sh: $tool is missing (build the release preset; time is Debian's time)" >&2
        exit 1
    }
done
command -v python3 >/dev/null || {
    echo "varlen_bench.sh: python3 is missing" >&2
    exit 1
}

data=$(mktemp -d "${TMPDIR:-/tmp}/krd418-varlen-bench-XXXXXX")
trap 'rm -rf "$data"' EXIT
"$build/bench/krd418_bench_gen" mixed "$size" 1 "$data/mixed.ebc"
python3 - "$data" <<'PY'
import random, sys
folder = sys.argv[1]
data = open(f"{folder}/mixed.ebc", "rb").read()
word = (256 + 4).to_bytes(2, "big") + b"\0\0"
with open(f"{folder}/mixed.rdw", "wb") as out:
    for at in range(0, len(data), 1 << 22):
        chunk = data[at:at + (1 << 22)]
        out.write(b"".join(word + chunk[i:i + 256] for i in range(0, len(chunk), 256)))
rng = random.Random(1)
records, at = [], 0
while at < len(data):
    n = min(rng.randint(20, 2000), len(data) - at)
    records.append((n + 4).to_bytes(2, "big") + b"\0\0" + data[at:at + n])
    at += n
open(f"{folder}/var.rdw", "wb").write(b"".join(records))
blocks, block = [], b""
for record in records:
    if len(block) + len(record) + 4 > 32760:
        blocks.append((len(block) + 4).to_bytes(2, "big") + b"\0\0" + block)
        block = b""
    block += record
blocks.append((len(block) + 4).to_bytes(2, "big") + b"\0\0" + block)
open(f"{folder}/var.bdw", "wb").write(b"".join(blocks))
PY

fields=(/16-40 /100-40)
names=("krd418 S256 (fixed)" "krd418-convert --records fixed:256"
    "krd418-convert --records rdw, 256-byte records" "krd418-convert (auto), 256-byte records"
    "krd418-convert --records rdw, 20-2,000 bytes" "krd418-convert --records bdw, 20-2,000 bytes")
commands=("$build/krd418 $data/mixed.ebc $data/out S256"
    "$build/krd418-convert --records fixed:256 $data/mixed.ebc $data/out"
    "$build/krd418-convert --records rdw $data/mixed.rdw $data/out"
    "$build/krd418-convert $data/mixed.rdw $data/out"
    "$build/krd418-convert --records rdw $data/var.rdw $data/out"
    "$build/krd418-convert --records bdw $data/var.bdw $data/out")
inputs=(mixed.ebc mixed.ebc mixed.rdw mixed.rdw var.rdw var.bdw)
declare -a best memory
for ((k = 0; k < ${#commands[@]}; k++)); do best[k]=999999; memory[k]=0; done
for ((run = 0; run < runs; run++)); do
    for ((k = 0; k < ${#commands[@]}; k++)); do
        start=$(date +%s%N)
        # shellcheck disable=SC2086 # a command line of words
        /usr/bin/time -f "%M" -o "$data/time" ${commands[k]} "${fields[@]}" || true
        end=$(date +%s%N)
        seconds=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
        # krd418 and krd418-convert exit 1 for success, which time reports on a line before.
        kib=$(tail -n 1 "$data/time")
        if awk -v a="$seconds" -v b="${best[k]}" 'BEGIN { exit !(a < b) }'; then best[k]=$seconds; fi
        ((kib > memory[k])) && memory[k]=$kib
    done
done
mkdir -p "$out_dir"
{
    echo "# krd418-convert against krd418"
    echo
    echo "\`$command_line\` on $(nproc) processors, $(date -u +%Y-%m-%d), best of $runs runs."
    echo
    echo "| Command | Input MiB | Seconds | MB/s | Peak memory MiB | Times krd418 |"
    echo "|---|---|---|---|---|---|"
    for ((k = 0; k < ${#commands[@]}; k++)); do
        bytes=$(stat -c %s "$data/${inputs[k]}")
        awk -v name="${names[k]}" -v bytes="$bytes" -v s="${best[k]}" -v kib="${memory[k]}" \
            -v base="${best[0]}" 'BEGIN {
            printf "| %s | %.0f | %.3f | %.0f | %.1f | %.2f |\n", name, bytes / 1048576, s,
                (s > 0 ? bytes / s / 1e6 : 0), kib / 1024, (base > 0 ? s / base : 0) }'
    done
} | tee "$out_dir/RESULTS-varlen.md"

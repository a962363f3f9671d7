#!/usr/bin/env bash
# Instructions per 64 bytes of each kernel of each set, counted under qemu: for a CPU no
# one has at hand, where times under an emulator mean nothing, the count stands in for
# speed. qemu logs each block of guest code once as it translates it and each run of a
# block (with chaining off); the count of a run is the sum of its blocks' lengths.
# krd418_kernel_steps runs one kernel over BYTES once and twice, the same input each time;
# the difference, divided by BYTES / 64, is one pass without the set-up, the making of the
# input or the program's start.
#
#   bench/instruction_count.sh [BUILD_DIR [LAUNCHER [BYTES]]]
#
# Defaults: build/s390x (the s390x preset's build), "qemu-s390x -cpu max -L
# /usr/s390x-linux-gnu", 65536.
# Prints a Markdown table; each set the emulated CPU runs, each kind of input (see
# bench/kernel_steps.cpp: text, runs, pairs).
set -euo pipefail

build=${1:-build/s390x}
launcher=${2:-qemu-s390x -cpu max -L /usr/s390x-linux-gnu}
bytes=${3:-65536}
program=$build/bench/krd418_kernel_steps
[[ -x $program ]] || {
    echo "instruction_count.sh: $program is missing (build the preset first)" >&2
    exit 2
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Instructions run by the program: blocks are counted as translated
# ("IN:" then one line per instruction), runs as logged ("Trace ... [x/PC/...]").
count() { # SET KIND PASSES
    $launcher -d in_asm,exec,nochain -D "$scratch/log" "$program" "$1" "$2" "$bytes" "$3" >/dev/null
    awk '/^IN:/ { block = 1; pc = ""; n = 0; next }
         block && /^0x[0-9a-f]+:/ { if (pc == "") pc = substr($1, 3, length($1) - 3); n++; next }
         block && !/^0x/ { if (pc != "") length_of[pc] = n; block = 0 }
         /^Trace / { split($4, f, "/"); key = f[2]; sub(/^0+/, "", key); total += length_of[key] }
         END { printf "%d\n", total }' "$scratch/log"
}

sets=$($launcher "$build/bench/krd418_kernel_speed" --sets)
echo "| set | text (singles, no 0x00) | runs (a raw run in every 64 bytes) | pairs (a field) |"
echo "| --- | ---: | ---: | ---: |"
for set in $sets; do
    line="| \`$set\` |"
    for kind in text runs pairs; do
        once=$(count "$set" "$kind" 1)
        twice=$(count "$set" "$kind" 2)
        line+=" $(awk -v a="$once" -v b="$twice" -v n="$bytes" 'BEGIN { printf "%.1f", (b - a) / (n / 64) }') |"
    done
    echo "$line"
done

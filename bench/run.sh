#!/usr/bin/env bash
# Times krd418, and krd418-parallel at several thread counts, under every kernel set this
# CPU runs, against cat, dd and iconv on generated record files, all in the same run, and writes the tables to stdout and to
# RESULTS.md in the output folder (build/bench unless --out says otherwise). See
# bench/README.md.
set -euo pipefail
export LC_ALL=C

script_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
repo_root=$(cd -- "$script_dir/.." && pwd)
command_line=$(printf '%q ' bench/run.sh "$@")
command_line=${command_line% }

size=512
runs=5
binary=$repo_root/build/release/krd418
parallel=$repo_root/build/release/krd418-parallel
# The processors this process may run on (taskset), as krd418-parallel counts them.
all_cores=$(nproc)
threads=$(seq -s ' ' 1 "$all_cores")
two_cores=0,1
cmp_threads=0
gen=$repo_root/build/release/bench/krd418_bench_gen
kernel_speed=$repo_root/build/release/bench/krd418_kernel_speed
data=$repo_root/build/bench/data
out_dir=$repo_root/build/bench

usage() {
    cat <<EOF
usage: bench/run.sh [--size MIB] [--runs N] [--binary PATH] [--gen PATH] [--data DIR]
                    [--out DIR] [--kernels "NAME ..."] [--parallel PATH]
                    [--threads "N ..."] [--two-cores CPUS] [--cmp-threads MAX]

  --size MIB     size of each generated file (default 512); the linearity check also
                 uses a mixed file of MIB/8
  --runs N       timed runs of each command (default 5), taken round-robin
  --binary PATH  krd418 to time (default build/release/krd418 under the repo root)
  --gen PATH     data generator (default build/release/bench/krd418_bench_gen)
  --data DIR     where the input files and the scratch output go (default build/bench/data)
  --out DIR      where RESULTS.md goes (default build/bench; bench to refresh the copy
                 kept in the source tree)
  --kernels LIST the kernel sets to time (default: every set this CPU runs, as
                 krd418_kernel_speed --sets lists them)
  --parallel PATH krd418-parallel to time (default build/release/krd418-parallel;
                 "" leaves it out)
  --threads LIST its thread counts (default 1 to N, N the processors this run may use);
                 its default (no -j) is always timed as well
  --two-cores CPUS  also time its default under \`taskset -c CPUS\` (default 0,1; "" leaves
                 the row out)
  --cmp-threads MAX  before timing, cmp krd418-parallel's output with krd418's on every
                 input at every -j from 1 to MAX (default 0: no check)
EOF
}

die() {
    echo "run.sh: $*" >&2
    exit 1
}

abspath() {
    case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s/%s\n' "$PWD" "$1" ;;
    esac
}

while (($# > 0)); do
    case $1 in
    --size | --runs | --binary | --gen | --data | --out | --kernels | --parallel | --threads | \
        --two-cores | --cmp-threads)
        (($# >= 2)) || die "$1 needs a value"
        case $1 in
        --size) size=$2 ;;
        --runs) runs=$2 ;;
        --binary) binary=$(abspath "$2") ;;
        --gen) gen=$(abspath "$2") ;;
        --data) data=$(abspath "$2") ;;
        --out) out_dir=$(abspath "$2") ;;
        --kernels) kernel_sets=$2 ;;
        --parallel) parallel=${2:+$(abspath "$2")} ;;
        --threads) threads=$2 ;;
        --two-cores) two_cores=$2 ;;
        --cmp-threads) cmp_threads=$2 ;;
        esac
        shift 2
        ;;
    -h | --help)
        usage
        exit 0
        ;;
    *)
        usage >&2
        die "unknown argument: $1"
        ;;
    esac
done

# What goes into RESULTS.md names no absolute path: one inside the source tree is given from
# its top, any other by its last part.
shown_path() {
    case $1 in
    "$repo_root"/*) printf '%s\n' "${1#"$repo_root"/}" ;;
    *) basename -- "$1" ;;
    esac
}

[[ $size =~ ^[1-9][0-9]*$ ]] || die "--size must be a positive whole number of MiB"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "--runs must be a positive whole number"
[[ -x $binary ]] || die "krd418 not found or not executable: $binary (build it, or pass --binary)"
[[ -x $gen ]] || die "generator not found or not executable: $gen (build it, or pass --gen)"
[[ -z $parallel || -x $parallel ]] ||
    die "krd418-parallel not found or not executable: $parallel (build it, or pass --parallel)"
[[ $cmp_threads =~ ^[0-9]+$ ]] || die "--cmp-threads must be a whole number"
read -r -a thread_counts <<<"$threads"
# Beside the counts: the default (no -j), and the default on two cores only.
thread_counts+=(default)
if [[ -n $two_cores ]]; then
    command -v taskset >/dev/null || die "taskset not found (util-linux); --two-cores \"\" leaves the row out"
    taskset -c "$two_cores" true 2>/dev/null || die "this run may not use CPUs $two_cores (--two-cores)"
    thread_counts+=(two-cores)
fi
[[ -n $parallel ]] || thread_counts=()
for tool in cat dd; do
    command -v "$tool" >/dev/null || die "$tool not found"
done

small=$((size / 8 > 0 ? size / 8 : 1))

# The kernel sets to time, each forced through KRD418_KERNELS; without the kernel
# benchmark to list them, krd418 runs once with the set it picks itself.
if [[ -z ${kernel_sets+set} ]]; then
    kernel_sets=""
    if [[ -x $kernel_speed ]]; then
        kernel_sets=$(printf '%s ' $("$kernel_speed" --sets))
        kernel_sets=${kernel_sets% }
    fi
fi
read -r -a sets <<<"$kernel_sets"
((${#sets[@]} > 0)) || sets=(-)
declare -A ratio_of=()
declare -A parallel_of=()
krd_us=0

# The record layouts the generator writes, and krd418's arguments for them.
text_args=(S80)
mixed_args=(S256 /16-40 /100-40)
raw_args=(S100)

have_iconv=0
iconv_note="iconv not found: skipped"
if command -v iconv >/dev/null; then
    # Read the whole list (no grep -q) so iconv never dies of SIGPIPE under pipefail.
    if iconv -l 2>/dev/null | grep -Ew 'IBM290' >/dev/null; then
        have_iconv=1
        iconv_note=""
    else
        iconv_note="iconv has no IBM290 conversion: skipped"
    fi
fi

have_time=0
time_note="/usr/bin/time not found (Debian package \`time\`): peak memory not measured"
if [[ -x /usr/bin/time ]]; then
    have_time=1
    time_note=""
fi

mkdir -p -- "$data"
needed_kib=$(((5 * size + small) * 1024))
free_kib=$(df -Pk -- "$data" | awk 'NR == 2 { print $4 }')
((free_kib >= needed_kib)) || die "need about $((needed_kib / 1024)) MiB free in $data, have $((free_kib / 1024)) MiB"

out=$data/krd418-bench.out
tmp=$(mktemp -d)
cleanup() {
    rm -f -- "$out" "$data/krd418-bench.ref"
    rm -rf -- "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

progress() { printf '%s\n' "$*" >&2; }

# --- input files ----------------------------------------------------------------------
generate() { # kind mib seed file
    progress "generating $1 ($2 MiB) -> $4"
    "$gen" "$1" "$2" "$3" "$4" || die "generator failed for $1"
}
text_file=$data/text.dat
mixed_file=$data/mixed.dat
raw_file=$data/raw.dat
small_file=$data/mixed-small.dat
generate text "$size" 1 "$text_file"
generate mixed "$size" 2 "$mixed_file"
generate raw "$size" 3 "$raw_file"
generate mixed "$small" 2 "$small_file"
# Write the new inputs back now, so their writeback does not run during the timings.
sync

# --- the commands ---------------------------------------------------------------------
# Each takes INPUT OUTPUT; the expected exit status is kept beside it.
run_cat() { cat -- "$1" >"$2"; }
run_dd() { dd if="$1" of="$2" bs=1M conv=ascii status=none; }
run_iconv() { iconv -c -f IBM290 -t SHIFT_JIS "$1" >"$2"; }
krd_args=()
run_krd418() { # kernel-set input output (set -: krd418 picks its own)
    if [[ $1 != - ]]; then
        KRD418_KERNELS=$1 "$binary" "$2" "$3" "${krd_args[@]}"
    else
        "$binary" "$2" "$3" "${krd_args[@]}"
    fi
}
# The words before INPUT that run krd418-parallel with a thread count of the list: -j N,
# nothing for its default, taskset and nothing for the default on two cores.
parallel_words() { # threads
    case $1 in
    default) printf '%s\n' "$parallel" ;;
    two-cores) printf '%s\n' taskset -c "$two_cores" "$parallel" ;;
    *) printf '%s\n' "$parallel" -j "$1" ;;
    esac
}
run_parallel() { # kernel-set threads input output
    local -a words
    mapfile -t words < <(parallel_words "$2")
    if [[ $1 != - ]]; then
        KRD418_KERNELS=$1 "${words[@]}" "$3" "$4" "${krd_args[@]}"
    else
        "${words[@]}" "$3" "$4" "${krd_args[@]}"
    fi
}
# What its default comes to with a kernel set, as its --help says: "default here: N".
default_threads() { # kernel-set threads
    local -a words
    mapfile -t words < <(parallel_words "$2")
    if [[ $1 != - ]]; then
        KRD418_KERNELS=$1 "${words[@]}" --help
    else
        "${words[@]}" --help
    fi | sed -n 's/.*default here: \([0-9]*\).*/\1/p' | head -n 1
}
# How a thread count of the list is shown: -j N, or the default with what it came to.
threads_label() { # kernel-set threads
    case $2 in
    default) printf 'default (%s)\n' "$(default_threads "$1" default)" ;;
    two-cores) printf 'default on CPUs %s (%s)\n' "$two_cores" "$(default_threads "$1" two-cores)" ;;
    *) printf '%s\n' "$2" ;;
    esac
}

# Times one run of a command into the file of times for its slot, in microseconds.
# Arguments: slot command input expected-statuses (space separated, e.g. "0" or "0 1");
# the command is a function name, then any words it takes before INPUT OUTPUT.
time_one() {
    local slot=$1 fn=$2 input=$3 expected=$4 rc=0 t0 t1
    rm -f -- "$out"
    sync
    t0=$EPOCHREALTIME
    $fn "$input" "$out" || rc=$?
    t1=$EPOCHREALTIME
    [[ " $expected " == *" $rc "* ]] ||
        die "$fn on $(basename -- "$input") exited with $rc, expected ${expected// / or }"
    [[ -e $out ]] || die "$fn on $(basename -- "$input") wrote no output file"
    echo $((10#${t1/./} - 10#${t0/./})) >>"$tmp/$slot"
}

median_us() { # file of microseconds -> median microseconds (integer)
    sort -n -- "$1" | awk '{ v[NR] = $1 } END {
        if (NR % 2) print v[(NR + 1) / 2]; else printf "%d\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

spread() { # file of microseconds -> "min-max" in seconds
    sort -n -- "$1" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f-%.3f", lo / 1e6, hi / 1e6 }'
}

peak_rss_kib() { # program option-count [options...] input args... -> peak RSS of one run, in KiB
    local program=$1 rc=0
    local -a words=("${@:3:$2}")
    shift $((2 + $2))
    local input=$1
    shift
    rm -f -- "$out"
    /usr/bin/time -v -o "$tmp/time-v" "$program" "${words[@]}" "$input" "$out" "$@" || rc=$?
    ((rc == 1)) || die "$(basename -- "$program") under /usr/bin/time exited with $rc, expected 1"
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$tmp/time-v"
}

report=$tmp/report.md
emit() { printf '%s\n' "$@" >>"$report"; }

# bench_kind TITLE FILE RECORD-NOTE KRD418-ARGS...
bench_kind() {
    local title=$1 file=$2 note=$3
    shift 3
    krd_args=("$@")
    local name bytes
    name=$(basename -- "$file")
    bytes=$(stat -c %s -- "$file")

    local -a labels=("cat $name > OUT" "dd if=$name of=OUT bs=1M conv=ascii")
    local -a fns=(run_cat run_dd)
    local -a expect=("0" "0")
    if [[ $title == text && $have_iconv == 1 ]]; then
        labels+=("iconv -c -f IBM290 -t SHIFT_JIS $name > OUT")
        fns+=(run_iconv)
        expect+=("0 1")
    fi
    local set
    for set in "${sets[@]}"; do
        if [[ $set != - ]]; then
            labels+=("KRD418_KERNELS=$set krd418 $name OUT $*")
        else
            labels+=("krd418 $name OUT $*")
        fi
        fns+=("run_krd418 $set")
        expect+=("1")
        local t
        for t in "${thread_counts[@]}"; do
            local shown
            case $t in
            default) shown="krd418-parallel" ;;
            two-cores) shown="taskset -c $two_cores krd418-parallel" ;;
            *) shown="krd418-parallel -j $t" ;;
            esac
            if [[ $set != - ]]; then
                labels+=("KRD418_KERNELS=$set $shown $name OUT $*")
            else
                labels+=("$shown $name OUT $*")
            fi
            fns+=("run_parallel $set $t")
            expect+=("1")
        done
    done

    progress "$title: warming the page cache"
    cat -- "$file" >/dev/null
    local r i
    for ((r = 1; r <= runs; r++)); do
        progress "$title: run $r/$runs"
        for i in "${!fns[@]}"; do
            time_one "$title.$i" "${fns[$i]}" "$file" "${expect[$i]}"
        done
    done
    rm -f -- "$out"

    local cat_us
    cat_us=$(median_us "$tmp/$title.0")
    emit "### $title" "" "$note; $bytes bytes; median of $runs runs." ""
    emit "| command | median s | MB/s | ratio to cat | min-max s |"
    emit "| --- | ---: | ---: | ---: | ---: |"
    for i in "${!fns[@]}"; do
        local us
        us=$(median_us "$tmp/$title.$i")
        if [[ ${fns[$i]} == run_krd418* ]]; then
            set=${fns[$i]#run_krd418 }
            [[ $set != - ]] || set=krd418
            ratio_of[$set.$title]=$(awk -v us="$us" -v c="$cat_us" -v b="$bytes" \
                'BEGIN { printf "%.2f (%.1f GB/s)", us / c, b / us / 1e3 }')
            krd_us=$us
        elif [[ ${fns[$i]} == run_parallel* ]]; then
            local words
            read -r -a words <<<"${fns[$i]}"
            set=${words[1]}
            [[ $set != - ]] || set=krd418
            parallel_of[$set.${words[2]}.$title]=$(awk -v us="$us" -v c="$cat_us" -v k="$krd_us" \
                -v b="$bytes" 'BEGIN { printf "%.2f / %.2f (%.1f GB/s)", us / c, us / k, b / us / 1e3 }')
        fi
        emit "$(awk -v l="${labels[$i]}" -v us="$us" -v b="$bytes" -v c="$cat_us" -v s="$(spread "$tmp/$title.$i")" \
            'BEGIN { printf "| `%s` | %.3f | %.0f | %.2f | %s |", l, us / 1e6, b / us, us / c, s }')"
    done
    emit ""
    if [[ $title == text && -n $iconv_note ]]; then emit "$iconv_note." ""; fi
    if ((have_time)); then
        local rss
        progress "$title: peak memory"
        rss=$(peak_rss_kib "$binary" 0 "$file" "$@")
        emit "krd418 peak resident set size: $rss KiB (one extra run under \`/usr/bin/time -v\`)." ""
        if [[ -n $parallel ]]; then
            local t
            for t in $(printf '%s\n' "${thread_counts[@]}" 8 | grep -x '[0-9]*' | sort -nu); do
                rss=$(peak_rss_kib "$parallel" 2 -j "$t" "$file" "$@")
                emit "krd418-parallel -j $t peak resident set size: $rss KiB." ""
            done
            rss=$(peak_rss_kib "$parallel" 0 "$file" "$@")
            emit "krd418-parallel with no -j ($(default_threads - default) threads here) peak resident set size: $rss KiB." ""
        fi
    else
        emit "$time_note." ""
    fi
    rm -f -- "$out"
}

# Linearity: krd418 alone on the small and the full mixed file, alternating.
bench_linearity() {
    krd_args=("${mixed_args[@]}")
    local -a files=("$small_file" "$mixed_file")
    local lin_fn="run_krd418 ${sets[0]}"
    local f r
    progress "linearity: warming the page cache"
    for f in "${files[@]}"; do cat -- "$f" >/dev/null; done
    for ((r = 1; r <= runs; r++)); do
        progress "linearity: run $r/$runs"
        for f in 0 1; do
            time_one "lin.$f" "$lin_fn" "${files[$f]}" "1"
        done
    done
    rm -f -- "$out"

    local small_bytes big_bytes small_us big_us
    small_bytes=$(stat -c %s -- "$small_file")
    big_bytes=$(stat -c %s -- "$mixed_file")
    small_us=$(median_us "$tmp/lin.0")
    big_us=$(median_us "$tmp/lin.1")
    emit "### time linearity (krd418 on mixed)" ""
    emit "\`krd418 FILE OUT ${mixed_args[*]}\`; median of $runs runs, the two sizes alternating." ""
    emit "| input | MiB | bytes | median s | MB/s |"
    emit "| --- | ---: | ---: | ---: | ---: |"
    emit "$(awk -v n="$(basename -- "$small_file")" -v m="$small" -v b="$small_bytes" -v us="$small_us" \
        'BEGIN { printf "| %s | %d | %d | %.3f | %.0f |", n, m, b, us / 1e6, b / us }')"
    emit "$(awk -v n="$(basename -- "$mixed_file")" -v m="$size" -v b="$big_bytes" -v us="$big_us" \
        'BEGIN { printf "| %s | %d | %d | %.3f | %.0f |", n, m, b, us / 1e6, b / us }')"
    emit ""
    emit "$(awk -v bs="$small_bytes" -v bb="$big_bytes" -v ts="$small_us" -v tb="$big_us" \
        'BEGIN { printf "Size ratio %.2f, time ratio %.2f (equal for linear time).", bb / bs, tb / ts }')"
    emit ""
}

cpu_model() {
    local m
    m=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
    if [[ -z $m ]] && command -v lscpu >/dev/null; then
        m=$(lscpu | awk -F': *' '/^Model name/ { print $2; exit }' || true)
    fi
    printf '%s\n' "${m:-unknown}"
}

# krd418-parallel's output against krd418's on every input, at every -j from 1 to MAX.
check_parallel() {
    ((cmp_threads > 0)) && [[ -n $parallel ]] || return 0
    local kind file t ref=$data/krd418-bench.ref
    for kind in text mixed raw; do
        case $kind in
        text) file=$text_file; krd_args=("${text_args[@]}") ;;
        mixed) file=$mixed_file; krd_args=("${mixed_args[@]}") ;;
        raw) file=$raw_file; krd_args=("${raw_args[@]}") ;;
        esac
        progress "cmp: $kind at -j 1 to $cmp_threads"
        "$binary" "$file" "$ref" "${krd_args[@]}" || (($? == 1)) || die "krd418 failed on $kind"
        for ((t = 1; t <= cmp_threads; t++)); do
            rm -f -- "$out"
            run_parallel - "$t" "$file" "$out" || (($? == 1)) ||
                die "krd418-parallel -j $t failed on $kind"
            cmp -- "$ref" "$out" || die "krd418-parallel -j $t differs from krd418 on $kind"
        done
    done
    rm -f -- "$ref" "$out"
    emit "krd418-parallel's output is krd418's, byte for byte (\`cmp\`), on every input at every"
    emit "\`-j\` from 1 to $cmp_threads." ""
}

emit "# krd418 benchmark results" ""
emit "Produced by \`bench/run.sh\`; this file is overwritten on every run." ""
emit "- date: $(date -u '+%Y-%m-%d %H:%M:%S UTC')"
emit "- command: \`$command_line\`"
emit "- krd418: \`$(shown_path "$binary")\`; kernel sets timed: ${kernel_sets:-the one krd418 picks}"
if [[ -n $parallel ]]; then
    emit "- krd418-parallel: \`$(shown_path "$parallel")\`; threads timed: ${thread_counts[*]}"
fi
emit "- load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
emit "- nproc: $(nproc)"
emit "- CPU: $(cpu_model)"
emit "- memory: $(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
emit "- kernel: $(uname -sr)"
emit "- file size: $size MiB each, whole records; $runs timed runs per command, round-robin,"
emit "  page cache warmed by one untimed read; every run writes a fresh OUT (removed untimed)."
emit "- MB/s is input bytes per second / 10^6; ratio to cat is median time / cat's median time."
emit ""

check_parallel
bench_kind text "$text_file" "80-byte records of single-byte text" "${text_args[@]}"
bench_kind mixed "$mixed_file" \
    "256-byte records, about half double-byte (fields /16-40 /100-40), 2-4 packed-decimal raw runs each" \
    "${mixed_args[@]}"
bench_kind raw "$raw_file" "100-byte records, mostly back-to-back packed-decimal raw runs" "${raw_args[@]}"

# One line per kernel set: time over cat's in the same run, for each kind.
bench_summary() {
    emit "### krd418 by kernel set" ""
    emit "Median time over the median time of \`cat FILE > OUT\` in the same run (GB/s of input)." ""
    emit "| kernel set | text | mixed | raw |"
    emit "| --- | ---: | ---: | ---: |"
    local set key
    for set in "${sets[@]}"; do
        key=$set
        [[ $key != - ]] || key=krd418
        emit "| $key | ${ratio_of[$key.text]} | ${ratio_of[$key.mixed]} | ${ratio_of[$key.raw]} |"
    done
    emit ""
}
bench_summary

# krd418-parallel: time over cat's and over krd418's with the same kernel set, same run.
bench_parallel_summary() {
    ((${#thread_counts[@]} > 0)) || return 0
    emit "### krd418-parallel by kernel set and threads" ""
    emit "Median time over the median time of \`cat FILE > OUT\`, then over krd418's with the same"
    emit "kernel set, in the same run (GB/s of input); $all_cores processors available to the run;"
    emit "the default rows run without -j (the threads it chose in brackets), the last with the"
    emit "CPU limited by \`taskset -c $two_cores\` (its ratio is still to \`cat\` on every CPU)." ""
    emit "| kernel set | -j | text | mixed | raw |"
    emit "| --- | ---: | ---: | ---: | ---: |"
    local set key t
    for set in "${sets[@]}"; do
        key=$set
        [[ $key != - ]] || key=krd418
        for t in "${thread_counts[@]}"; do
            emit "| $key | $(threads_label "$set" "$t") | ${parallel_of[$key.$t.text]} | ${parallel_of[$key.$t.mixed]} | ${parallel_of[$key.$t.raw]} |"
        done
    done
    emit ""
}
bench_parallel_summary
bench_linearity

# The record loop alone, in memory, with each kernel set the CPU runs: what a CPU without
# AVX-512 (or AVX2) would get from the loop, measured on this one.
bench_kernels() {
    [[ -x $kernel_speed ]] || {
        emit "(record loop by kernel: $kernel_speed not built, skipped)" ""
        return
    }
    emit "### record loop by kernel (in memory)" ""
    emit "\`krd418_kernel_speed FILE ARGS\`: the record loop alone over the whole file in batches,"
    emit "converted in place, no file I/O; GB/s of input, median of 5 passes." ""
    emit "| input | kernels | GB/s |"
    emit "| --- | --- | ---: |"
    local kind file name speed bytes
    for kind in text mixed raw; do
        case $kind in
        text) file=$text_file; set -- "${text_args[@]}" ;;
        mixed) file=$mixed_file; set -- "${mixed_args[@]}" ;;
        raw) file=$raw_file; set -- "${raw_args[@]}" ;;
        esac
        progress "kernels: $kind"
        while read -r name speed bytes; do
            emit "| $kind | $name | $speed |"
        done < <("$kernel_speed" "$file" "$@")
    done
    emit ""
}
bench_kernels

mkdir -p -- "$out_dir"
cp -- "$report" "$out_dir/RESULTS.md"
cat -- "$report"
progress "results written to $out_dir/RESULTS.md"

#!/usr/bin/env bash
# Writes the hand-made seed corpus under fuzz/corpus/<target>/ (committed; run again only
# after changing a case here). Each file is one of the hard cases for its target.
set -euo pipefail
mkdir -p "$(dirname "$0")/corpus"
cd "$(dirname "$0")/corpus"

# --- fuzz_command_line: the arguments after argv[0], separated by 0x00 -----------------
dir=fuzz_command_line
rm -rf "$dir" && mkdir -p "$dir"
args() { # NAME ARGUMENT... : the arguments joined by 0x00
    local name=$1
    shift
    local first=1
    for argument in "$@"; do
        [[ $first == 1 ]] || printf '\0'
        printf '%s' "$argument"
        first=0
    done >"$dir/$name"
}
args no_arguments
args one_argument in
args size_and_one_field in out S10 /3-4
args ten_fields in out S1024 /0-1 /1-1 /2-1 /3-1 /4-1 /5-1 /6-1 /7-1 /8-1 /9-1
args eleven_fields in out S80 /0-1 /1-1 /2-1 /3-1 /4-1 /5-1 /6-1 /7-1 /8-1 /9-1 /10-1
args size_past_32_bits in out S4294967376
args numbers_at_the_32_bit_limit in out S+0001024 /2147483647-2147483647 /-2147483648
args blanks_signs_and_zeros in out $'S \t\n\v\f\r+0010' '/ +03- 004' '/0000000000000000003-2x'
args record_size_out_of_range in out S1025
args field_without_length in out S80 /1-2 /10-
args field_with_two_hyphens in out S80 /1-2-3
args bytes_past_ascii in out $'S80\xff' $'\x81\xff/1-2'

# --- fuzz_conversion: header (see fuzz_conversion.cpp), then the records ----------------
dir=fuzz_conversion
rm -rf "$dir" && mkdir -p "$dir"
le() { # WIDTH VALUE : VALUE as WIDTH little-endian bytes (two's complement)
    local width=$1 value=$(($2 & (1 << (8 * $1)) - 1)) k
    for ((k = 0; k < width; ++k)); do
        printf "\\x$(printf %02x $(((value >> (8 * k)) & 255)))"
    done
}
hex() { # HEX... : the bytes written in hexadecimal
    local byte
    for byte in $*; do printf "\\x$byte"; done
}
# conversion NAME RECORD_SIZE FAILURE PARAMETER COUNT "START LENGTH"... -- HEX RECORDS...
# Slots not given are (0, 0); starts and lengths outside int16 are written 4 bytes wide.
conversion() {
    local name=$1 size=$2 failure=$3 parameter=$4 count=$5
    shift 5
    local slots=()
    while [[ $1 != -- ]]; do
        slots+=("$1")
        shift
    done
    shift
    {
        le 2 $((size - 1))
        le 1 "$failure"
        le 4 "$parameter"
        le 4 "$count"
        local k start length control
        for ((k = 0; k < 10; ++k)); do
            read -r start length <<<"${slots[k]:-0 0}"
            control=0
            ((start < -32768 || start > 32767)) && control=$((control | 1))
            ((length < -32768 || length > 32767)) && control=$((control | 2))
            le 1 $control
            le $((control & 1 ? 4 : 2)) "$start"
            le $((control & 2 ? 4 : 2)) "$length"
        done
        hex "$@"
    } >"$dir/$name"
}
road='F2 F2 C4 30 21 30 22 C1 C1 C1'
conversion double_byte_records 10 0 0 1 "3 4" -- $road $road C1 C1 C1 C1 C1 C1 C1 C1 C1 C1
conversion raw_run_across_records 4 0 0 0 -- C1 C1 00 12 34 1F C1 C1 00 11 22 33 44 0C C1
conversion zero_in_a_field 12 0 0 1 "3 8" -- F2 F2 C4 30 21 30 00 30 23 30 24 C1
conversion field_takes_the_marker 3 0 0 1 "0 3" -- F2 F2 C4 F2 F2 C4 C1 C2 C3
conversion huge_lengths 5 0 0 2 "3 2147483647" "4 -2147483648" -- F2 F2 C4 30 21 F2 F2 C4 30 22
conversion counts_outside_the_slots 5 0 0 -3 "3 2" -- F2 F2 C4 30 21
conversion count_above_ten 8 0 0 1000 "9 1" "3 2" "3 4" "5 2" "7 1" "-1 5" "2147483647 1" \
    "0 0" "1 -1" "6 2" -- F2 F2 C4 30 21 00 21 4B F2 F2 C4 31 E0 30 82 0C
conversion pairs_without_a_trail_byte 8 0 0 1 "3 5" -- F2 F2 C4 30 82 31 E0 5F
conversion long_field_over_a_kernel_step 140 0 0 2 "4 130" "1 2" -- F2 F2 C4 00 \
    $(for ((k = 0; k < 65; ++k)); do printf '30 %02X ' $((0x21 + k)); done) 3C 1C 2C 40 C1 C1
conversion read_fails_inside_a_record 10 1 15 1 "3 4" -- $road $road $road
conversion write_fails_inside_a_record 10 2 13 1 "3 4" -- $road $road $road
conversion raw_run_open_through_a_field 7 0 0 1 "3 3" -- F2 F2 C4 30 21 C1 00 12 34 F2 F2 C4 1D \
    30 22 F2 F2 C4 30 23 40 40
conversion read_fails_after_the_last_record 9 1 100 0 -- C1 00 01 02 03 04 05 06 07 0F 40 C1

# --- fuzz_jis_to_sjis: the field bytes -------------------------------------------------
dir=fuzz_jis_to_sjis
rm -rf "$dir" && mkdir -p "$dir"
jis() { # NAME HEX...
    local name=$1
    shift
    hex "$@" >"$dir/$name"
}
pairs() { # COUNT FIRST : COUNT pairs 30 FIRST, 30 FIRST+1, ...
    local k
    for ((k = 0; k < $1; ++k)); do printf '30 %02X ' $((($2 + k) % 94 + 0x21)); done
}
jis empty
jis two_kanji 30 21 30 22
jis lone_last_byte 30 21 30
jis zero_between_pairs 30 21 00 30 22
jis zero_at_an_odd_place 30 00 30 22
jis rows_from_5F 5F 21 5F 7E 7E 21 7E 7E 60 60
jis no_trail_byte 30 82 31 E0 30 21 30 82
jis bytes_outside_the_rows FF FF 80 80 01 01 7F 7F 20 20
jis exactly_one_kernel_step $(pairs 32 0)
jis past_one_kernel_step $(pairs 35 5)
jis zero_after_one_step $(pairs 33 9) 00 $(pairs 20 3)
jis every_byte_value $(for ((b = 1; b < 256; ++b)); do printf '%02X ' $b; done)

# --- fuzz_stretch: header (see fuzz_stretch.cpp), then the records -----------------------
dir=fuzz_stretch
rm -rf "$dir" && mkdir -p "$dir"
# stretch NAME RECORD_SIZE SEED COUNT "START LENGTH"... -- HEX RECORDS...
stretch() {
    local name=$1 size=$2 seed=$3 count=$4
    shift 4
    local slots=()
    while [[ $1 != -- ]]; do
        slots+=("$1")
        shift
    done
    shift
    {
        le 2 $((size - 1))
        le 8 "$seed"
        le 1 "$count"
        local k start length
        for ((k = 0; k < 10; ++k)); do
            read -r start length <<<"${slots[k]:-0 0}"
            le 2 "$start"
            le 2 "$length"
        done
        hex "$@"
    } >"$dir/$name"
}
text=$(for ((k = 0; k < 12; ++k)); do printf 'C1 C2 40 F1 '; done)
stretch run_open_through_text 4 1 0 -- C1 00 C1 C1 $text 4C C1 C1 C1 $text 00 C1 C1 C1
stretch runs_and_fields 7 7 1 "3 3" -- F2 F2 C4 30 21 C1 00 12 34 F2 F2 C4 1D 30 22 F2 F2 C4 \
    30 2C 40 40 $text 40 40 40 00
stretch zero_as_a_last_byte 3 3 0 -- C1 C1 00 C1 C1 C1 C1 C1 00 40 4C 40 C1 C1 00
stretch one_byte_records 1 11 0 -- 00 C1 C1 1C 00 00 40 F1 2F 00

# --- fuzz_library: header (see fuzz_library.cpp), then the records ----------------------
dir=fuzz_library
rm -rf "$dir" && mkdir -p "$dir"
# library NAME RECORD_SIZE SEED "START LENGTH"... -- HEX RECORDS...
library() {
    local name=$1 size=$2 seed=$3
    shift 3
    local slots=()
    while [[ $1 != -- ]]; do
        slots+=("$1")
        shift
    done
    shift
    {
        le 1 $((size - 1))
        le 1 ${#slots[@]}
        local slot start length
        for slot in "${slots[@]}"; do
            read -r start length <<<"$slot"
            le 1 "$start"
            le 1 "$length"
        done
        le 8 "$seed"
        hex "$@"
    } >"$dir/$name"
}
library runs_across_records 4 5 -- C1 00 C1 C1 $text 4C C1 C1 C1 $text 00 C1 C1 C1 C1 C1
library double_byte_fields 10 9 "3 4" -- $road $road F2 F2 C4 30 00 30 22 4C 00 C1 $road
library two_fields_and_a_partial_record 12 17 "3 4" "7 2" -- F2 F2 C4 30 21 30 22 30 23 C1 00 \
    C1 F2 F2 C4 30 24 30 25 30 26 0C C1 C1 F2 F2
library one_byte_records 1 23 -- 00 C1 C1 1C 00 00 40 F1 2F 00 4C 00
library no_whole_record 40 2 -- C1 C2 C3

# --- fuzz_inspect: header (see fuzz_inspect.cpp), then the file ------------------------
dir=fuzz_inspect
rm -rf "$dir" && mkdir -p "$dir"
# inspect NAME RECORD_SIZE "START LENGTH"... -- : the header; the file follows on stdin
inspect() {
    local name=$1 size=$2
    shift 2
    local slots=("$@") slot start length
    {
        le 2 $((size - 1))
        le 1 ${#slots[@]}
        for slot in "${slots[@]}"; do
            read -r start length <<<"$slot"
            le 2 "$start"
            le 2 "$length"
        done
        le 1 3    # examples
        le 1 32   # raw-run limit 256
        le 1 128  # split in the middle
        cat
    } >"$dir/$name"
}
record() { # 80 EBCDIC bytes: letters, blanks, digits, blanks
    local k
    for ((k = 0; k < 80; ++k)); do
        case $((k / 20)) in
        0) printf "\\x$(printf %02x $((0xC1 + (k + $1) % 9)))" ;;
        2) printf "\\x$(printf %02x $((0xF0 + (k + $1) % 10)))" ;;
        *) printf '\x40' ;;
        esac
    done
}
part() { # RECORD FROM COUNT : COUNT bytes of record(RECORD) from FROM
    local bytes
    bytes=$(record "$1")
    printf '%s' "${bytes:$2:$3}"
}
records() { # COUNT [LINE END HEX...]
    local r count=$1
    shift
    for ((r = 0; r < count; ++r)); do
        record $r
        hex "$@"
    done
}
export LC_ALL=C
records 8 | inspect plain_records 80
records 8 15 | inspect ebcdic_nl_after_each_record 80
records 8 0D 0A | inspect cr_lf_after_each_record 80
records 8 | tr '\100\301-\311\360-\371' ' A-I0-9' | inspect text_transfer 80
for ((r = 0; r < 6; ++r)); do hex 00 $(printf %02X $((24 + r))) 00 00; part $r 0 $((20 + r)); done |
    inspect descriptor_words 80
{
    # Two blocks of three records, each led by its block word: 4 + 3 * (4 + 20) = 76 bytes.
    for ((b = 0; b < 2; ++b)); do
        hex 00 4C 00 00
        for ((r = 0; r < 3; ++r)); do hex 00 18 00 00; part $r 0 20; done
    done
} | inspect descriptor_words_in_blocks 80
for ((r = 0; r < 6; ++r)); do hex 00 00 $(printf %02X $((20 + r))) 00; part $r 0 $((20 + r)); done |
    inspect little_endian_words 80
for ((r = 0; r < 6; ++r)); do part $r 0 20; hex 0E 44 45 46 47 0F; part $r 26 54; done |
    inspect shift_codes 80
for ((r = 0; r < 8; ++r)); do
    hex F2 F2 C4
    part $r 3 7
    hex 30 $(printf %02X $((0x21 + r))) 30 22 30 23 30 24
    part $r 18 62
done | inspect field_two_bytes_off 80 "12 8"

# --- fuzz_chain: framing byte, fixed size byte, field byte, then the file ---------------
# Framing bytes: 0 rdw, 1 bdw, 2 vbs, 3 vbs-bdw, 4 rdw-data, 5 rdw-le, 6 be2, 7 le2, 8 be4,
# 9 le4, 10 fixed:(1 + byte 1 % 64). Field byte 0x43: a field at 3 of 4 bytes.
dir=fuzz_chain
rm -rf "$dir" && mkdir -p "$dir"
chain() { # NAME HEX... : the bytes written
    local name=$1
    shift
    hex "$@" >"$dir/$name"
}
chain rdw_road 00 00 43 00 0E 00 00 F2 F2 C4 30 21 30 22 C1 C1 C1 00 07 00 00 C1 00 12
chain rdw_broken 00 00 43 00 0E 00 00 F2 F2 C4 30 21 30 22 C1 C1 C1 00 00 00 00
chain bdw_two_blocks 01 00 43 00 0E 00 00 00 06 00 00 C1 C2 00 04 00 00 00 09 00 00 00 05 00 00 C3
chain bdw_extended 01 00 00 80 00 00 0A 00 06 00 00 C1 C2
chain vbs_spanned 02 00 43 00 07 01 00 F2 F2 C4 00 0B 03 00 30 21 30 22 C1 C1 C1 00 07 02 00 C1 C2 C3
chain vbs_missing_last 02 00 00 00 05 01 00 C1 00 05 03 00 C2
chain vbs_bdw_across_blocks 03 00 00 00 0E 00 00 00 05 00 00 C1 00 05 01 00 C2 00 09 00 00 00 05 02 00 C3
chain rdw_data 04 00 43 00 0A 00 00 F2 F2 C4 30 21 00 22 C1 C1 C1
chain rdw_le 05 00 00 06 00 00 00 C1 C2
chain be2_le2 06 00 00 00 02 C1 C2 00 01 C3
chain le2 07 00 00 02 00 C1 C2 01 00 C3
chain be4 08 00 00 00 00 00 02 C1 C2
chain le4 09 00 00 02 00 00 00 C1 C2
chain fixed_10 0A 09 43 F2 F2 C4 30 21 30 22 C1 C1 C1 C1
chain two_framings_fit 00 00 00 00 02 00 00 00 05 00 01 00 00 C1

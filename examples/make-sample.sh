#!/usr/bin/env bash
# Writes the bundled sample input, examples/sample.ebc, to standard output:
#
#   bash examples/make-sample.sh > examples/sample.ebc
#
# Five records of 40 bytes and a partial sixth, converted with
#
#   krd418 examples/sample.ebc OUTPUT S40 /8-12 /24-10
#
# so a double-byte record holds two fields, bytes 8-19 and 24-33. The expected output,
# examples/sample.sjis (186 bytes), was worked out by hand from the notes above each
# record: singles through the code table, fields as JIS X 0208 pairs to Shift_JIS with
#   s1 = (j1 + 1) / 2 + 0x70 (rows 0x21-0x5E) or + 0xB0 (rows 0x5F-0x7E),
#   s2 = j2 + 0x1F (+1 more when j2 >= 0x60) for an odd j1, j2 + 0x7E for an even j1,
# and raw runs copied unchanged.
set -euo pipefail
export LC_ALL=C

# One record: the pieces are joined and their \xHH escapes written as bytes.
record() {
    local IFS=
    printf "$*"
}

# 1. A plain record (no "22D" mark): every byte through the code table, 40 bytes out.
#    "Branches:" C2 77 57 73 62 67 64 78 7A -> 42 72 61 6E 63 68 65 73 3A
#    ｶﾀｶﾅ: 95 83 87 55 83 -> C4 B3 B7 AE B3 (ﾄｳｷｮｳ); 85 85 8C 86 -> B5 B5 BB B6 (ｵｵｻｶ);
#    96 8A BE A9 -> C5 BA DE D4 (ﾅｺﾞﾔ); 8C 56 A3 BF BB -> BB AF CE DF DB (ｻｯﾎﾟﾛ);
#    each space 40 -> 20. The field positions mean nothing outside a double-byte record.
record '\xC2\x77\x57\x73\x62\x67\x64\x78\x7A\x40' '\x95\x83\x87\x55\x83\x40' \
    '\x85\x85\x8C\x86\x40' '\x96\x8A\xBE\xA9\x40' '\x8C\x56\xA3\xBF\xBB' \
    '\x40\x40\x40\x40\x40\x40\x40\x40\x40'

# 2. A double-byte record: F2 F2 C4 is "22D". 32 bytes out:
#    0-7 singles "22D A01 " -> 32 32 44 20 41 30 31 20
#    8-19 field, ends at its first 00: 山 3B33 -> 8E 52, 田 4544 -> 93 63, 太 4240 -> 91 BE,
#         郎 4F3A -> 98 59; the four 00 bytes give nothing
#    20-23 singles " at " 40 57 80 40 -> 20 61 74 20
#    24-33 field: 東 456C -> 93 8C (j2 >= 0x60), 京 357E -> 8B 9E, 都 4554 -> 93 73
#    34-39 singles " Tokyo" 40 E3 74 70 AB 74 -> 20 54 6F 6B 79 6F
record '\xF2\xF2\xC4\x40\xC1\xF0\xF1\x40' '\x3B\x33\x45\x44\x42\x40\x4F\x3A\x00\x00\x00\x00' \
    '\x40\x57\x80\x40' '\x45\x6C\x35\x7E\x45\x54\x00\x00\x00\x00' '\x40\xE3\x74\x70\xAB\x74'

# 3. A double-byte record. 34 bytes out:
#    0-7 singles "22D A02 " -> 32 32 44 20 41 30 32 20
#    8-19 field filled to its end, no 00: 濱 5F40 -> E0 5F (row past 0x5E), 田 4544 -> 93 63,
#         the ideographic space 2121 -> 81 40, ハ 254F -> 83 6E, ナ 254A -> 83 69, コ 2533 -> 83 52
#    20-23 singles " at " -> 20 61 74 20
#    24-33 field: 大 4267 -> 91 E5, 阪 3A65 -> 8D E3, a lone 21 before the 00 gives nothing,
#          and the 21 21 21 21 after the 00 are skipped with the rest of the field
#    34-39 singles " Osaka" 40 D6 78 57 70 57 -> 20 4F 73 61 6B 61
record '\xF2\xF2\xC4\x40\xC1\xF0\xF2\x40' '\x5F\x40\x45\x44\x21\x21\x25\x4F\x25\x4A\x25\x33' \
    '\x40\x57\x80\x40' '\x42\x67\x3A\x65\x21\x00\x21\x21\x21\x21' '\x40\xD6\x78\x57\x70\x57'

# 4. A plain record whose last four bytes open a raw run: 40 bytes out.
#    "Invoice 0042 amount due:" C9 73 9B 74 68 62 64 40 F0 F0 F4 F2 40 57 72 74 8B 73 80 40
#    63 8B 64 7A -> 49 6E 76 6F 69 63 65 20 30 30 34 32 20 61 6D 6F 75 6E 74 20 64 75 65 3A,
#    twelve spaces -> 20, then the packed number 00 00 01 23 | 45 6C (+12345) begins: the 00
#    starts the run, and 00 01 23 end in 0, 1, 3, so all four are copied unchanged.
record '\xC9\x73\x9B\x74\x68\x62\x64\x40\xF0\xF0\xF4\xF2\x40' \
    '\x57\x72\x74\x8B\x73\x80\x40\x63\x8B\x64\x7A' \
    '\x40\x40\x40\x40\x40\x40\x40\x40\x40\x40\x40\x40' '\x00\x00\x01\x23'

# 5. A plain record that starts inside the run: 40 bytes out.
#    45 6C copied (6C ends in C and closes the run; translated they would be A5 25),
#    " yen, refund: " 40 AB 64 73 6B 40 77 64 65 8B 73 63 7A 40 -> 20 79 65 6E 2C 20 72 65 66
#    75 6E 64 3A 20, the packed number 00 12 3D (-123) copied (3D ends in D),
#    " yen" 40 AB 64 73 -> 20 79 65 6E, seventeen spaces -> 20.
record '\x45\x6C' '\x40\xAB\x64\x73\x6B\x40\x77\x64\x65\x8B\x73\x63\x7A\x40' '\x00\x12\x3D' \
    '\x40\xAB\x64\x73' '\x40\x40\x40\x40\x40\x40\x40\x40\x40\x40\x40\x40\x40\x40\x40\x40\x40'

# 6. Twelve bytes, "partial tail", short of a whole record: ignored, nothing out.
record '\x75\x57\x77\x80\x68\x57\x71\x40\x80\x57\x68\x71'

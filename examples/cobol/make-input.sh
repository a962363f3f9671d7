#!/usr/bin/env bash
# Writes the COBOL reader's input, three 40-byte customer records in EBCDIC, to standard
# output:
#
#   bash examples/cobol/make-input.sh > customers.ebc
#
# The layout is CUSTOMER.cpy's, and krd418 converts it with
#
#   krd418 customers.ebc customers.sjis S40 /19-10
#
# so the name, bytes 19-28, is the double-byte field. Every record starts with "22D" (F2 F2
# C4), which makes it a double-byte record, and the name fills its field to the end with no
# 0x00, so a record's output is 40 bytes too and a fixed-length reader finds its fields where
# the copybook puts them. The amount is packed decimal, PIC S9(9) COMP-3: nine digits and a
# sign in five bytes, led by 0x00 (any amount below 10 000 000), so krd418 copies it as a raw
# run up to its sign byte. The converted bytes below were worked out by hand: singles through
# the code table (0xF0-0xF9 digits, 0xC1 A, 0x81-0xBF half-width katakana to 0xB1-0xDF),
# JIS X 0208 pairs to Shift_JIS with
#   s1 = (j1 + 1) / 2 + 0x70 (rows 0x21-0x5E) or + 0xB0 (rows 0x5F-0x7E),
#   s2 = j2 + 0x1F (+1 more when j2 >= 0x60) for an odd j1, j2 + 0x7E for an even j1.
set -euo pipefail
export LC_ALL=C

record() {
    local IFS=
    printf "$*"
}

# 1. A00001, ﾔﾏﾀﾞ ﾀﾛｳ, 山田太郎 and the ideographic space, +12345, Tokyo.
#    0-2   "22D"        F2 F2 C4                      -> 32 32 44
#    3-8   "A00001"     C1 F0 F0 F0 F0 F1             -> 41 30 30 30 30 31
#    9-18  ﾔﾏﾀﾞ ﾀﾛｳ      A9 A4 91 BE 40 91 BB 83 40 40 -> D4 CF C0 DE 20 C0 DB B3 20 20
#    19-28 山 3B33 田 4544 太 4240 郎 4F3A　2121       -> 8E 52 93 63 91 BE 98 59 81 40
#    29-33 +12345       00 00 12 34 5C                -> copied (the 00 opens, 5C closes)
#    34-39 "Tokyo "     E3 74 70 AB 74 40             -> 54 6F 6B 79 6F 20
record '\xF2\xF2\xC4' '\xC1\xF0\xF0\xF0\xF0\xF1' '\xA9\xA4\x91\xBE\x40\x91\xBB\x83\x40\x40' \
    '\x3B\x33\x45\x44\x42\x40\x4F\x3A\x21\x21' '\x00\x00\x12\x34\x5C' '\xE3\x74\x70\xAB\x74\x40'

# 2. A00002, ﾊﾏﾀﾞ ﾊﾅｺ, 濱田ハナコ (濱 is in a row past 0x5E), -123, Osaka.
#    3-8   "A00002"     C1 F0 F0 F0 F0 F2             -> 41 30 30 30 30 32
#    9-18  ﾊﾏﾀﾞ ﾊﾅｺ      9D A4 91 BE 40 9D 96 8A 40 40 -> CA CF C0 DE 20 CA C5 BA 20 20
#    19-28 濱 5F40 田 4544 ハ 254F ナ 254A コ 2533      -> E0 5F 93 63 83 6E 83 69 83 52
#    29-33 -123         00 00 00 12 3D                -> copied (3D, sign D, closes)
#    34-39 "Osaka "     D6 78 57 70 57 40             -> 4F 73 61 6B 61 20
record '\xF2\xF2\xC4' '\xC1\xF0\xF0\xF0\xF0\xF2' '\x9D\xA4\x91\xBE\x40\x9D\x96\x8A\x40\x40' \
    '\x5F\x40\x45\x44\x25\x4F\x25\x4A\x25\x33' '\x00\x00\x00\x12\x3D' '\xD6\x78\x57\x70\x57\x40'

# 3. B00003, ｻﾄｳ ｼﾞﾛｳ, 佐藤次郎 and the ideographic space, +1234567, Nagoya.
#    3-8   "B00003"     C2 F0 F0 F0 F0 F3             -> 42 30 30 30 30 33
#    9-18  ｻﾄｳ ｼﾞﾛｳ      8C 95 83 40 8D BE BB 83 40 40 -> BB C4 B3 20 BC DE DB B3 20 20
#    19-28 佐 3A34 藤 4623 次 3C21 郎 4F3A　2121       -> 8D B2 93 A1 8E 9F 98 59 81 40
#    29-33 +1234567     00 12 34 56 7C                -> copied (7C closes)
#    34-39 "Nagoya"     D5 57 66 74 AB 57             -> 4E 61 67 6F 79 61
record '\xF2\xF2\xC4' '\xC2\xF0\xF0\xF0\xF0\xF3' '\x8C\x95\x83\x40\x8D\xBE\xBB\x83\x40\x40' \
    '\x3A\x34\x46\x23\x3C\x21\x4F\x3A\x21\x21' '\x00\x12\x34\x56\x7C' '\xD5\x57\x66\x74\xAB\x57'

#!/usr/bin/python3
"""Writes a corpus of host-like record files that measures krd418-inspect, each with its truth.

    python3 bench/inspect_corpus.py [--seed N] [--scale full|ci|N] [--family NAME ...] FOLDER

FOLDER gets one file a case (0001-good-lengths.ebc, ...) and corpus.json: one object a file
with what the generator knows of it, because it made it:

    file      the file's name in FOLDER
    family    the family it belongs to (FAMILIES below)
    good      true when the file is a plain fixed-length file krd418 takes as it is
    what      one line on how it was made
    given     krd418's arguments after INPUT and OUTPUT that the operator runs
              krd418-inspect with (what the job says today)
    right     krd418's arguments that convert the file as it was written, or null when no
              krd418 command line converts it as it stands (text already converted, records
              of variable length, shift codes, a Latin EBCDIC code page, bytes before the
              first record)
    layout    record_length, fields [[start, length], ...], leading_bytes (what stands
              before the first record), line_end (hex of the bytes after each record, or
              null), kinds (the record kinds, in the order of their first record), order
    also_right  other lines that convert the file as well as `right` (names padded with
              EBCDIC blanks: the fields as wide as the longest name), usually []
    causes    the cause codes krd418-inspect is to name, sorted; [] for a good file
    findings  symptom codes the file shows with `given` (for reading, not scored)

The same seed and scale give the same bytes on every machine: each file is made from its own
random generator, seeded by the seed, its family and its number in the family, so the ci scale
is a prefix of each family of the full one. The text is written through the code table and
encoders of examples/make-records.py (imported, not copied).
"""

import argparse
import importlib.util
import json
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
_module_file = importlib.util.spec_from_file_location(
    "make_records", os.path.join(HERE, "..", "examples", "make-records.py"))
make_records = importlib.util.module_from_spec(_module_file)
_module_file.loader.exec_module(make_records)

BLANK = 0x40
MARK = bytes([0xF2, 0xF2, 0xC4])  # 22D
MAX_RECORD = make_records.MAX_RECORD_LENGTH
MAX_FIELDS = make_records.MAX_FIELDS

# ---- Characters ----


def _code_table_map():
    out = {code: "\uffff" for code in range(0x100)}  # no byte: refused below
    for code in [*range(0x80), *range(0xFF61, 0xFFA0)]:
        byte = make_records.INVERSE.get(make_records.single_byte(chr(code)))
        if byte is not None:
            out[code] = chr(byte)
    return out


_EBCDIC = _code_table_map()


def ebcdic(text):
    """Text of ASCII and half-width katakana in krd418's single-byte code (through the
    inverse of its code table)."""
    mapped = text.translate(_EBCDIC)
    if max(mapped, default="\0") > "\xff":
        raise ValueError(f"{text!r} has a character with no byte in the code table")
    return mapped.encode("latin-1")


_JIS = {}


def jis(text):
    """Text of JIS X 0208 characters as their pairs."""
    out = bytearray()
    for char in text:
        if char not in _JIS:
            pair = make_records.jis_pair(char)
            if pair is None:
                raise ValueError(f"{char!r} is not JIS X 0208")
            _JIS[char] = pair
        out += _JIS[char]
    return bytes(out)


UPPER_WORDS = ["TOKYO", "OSAKA", "NAGOYA", "SAPPORO", "FUKUOKA", "KOBE", "SENDAI", "ACCOUNT",
               "BRANCH", "ORDER", "STOCK", "TOTAL", "CREDIT", "DEBIT", "SALES", "ITEM", "PART",
               "DEPOT", "NORTH", "SOUTH", "EAST", "WEST", "CENTRAL", "YAMADA", "SUZUKI", "SATO",
               "TANAKA", "KATO", "ITO", "WATANABE", "NAKAMURA", "KOBAYASHI", "OK", "NG", "JPY"]
KANA_WORDS = ["ﾄｳｷｮｳ", "ｵｵｻｶ", "ﾅｺﾞﾔ", "ｻｯﾎﾟﾛ", "ﾌｸｵｶ", "ﾔﾏﾀﾞ", "ｽｽﾞｷ", "ｻﾄｳ", "ﾀﾅｶ",
              "ﾀﾛｳ", "ﾊﾅｺ", "ｶﾌﾞｼｷｶﾞｲｼｬ", "ｼﾃﾝ", "ﾎﾝｼｬ", "ｳﾘｱｹﾞ", "ｼｮｳﾋﾝ", "ｺｰﾄﾞ", "ｹｲﾘ",
              "ｿｳｺ", "ﾆｭｳｺ", "ｼｭｯｶ", "ｾｲｷｭｳ", "ﾐﾂｲ", "ｲﾄｳ", "ｶﾄｳ", "ｷﾑﾗ", "ﾊﾔｼ", "ﾓﾘ"]
SURNAMES = ["林", "森", "原", "岡", "山田", "鈴木", "佐藤", "田中", "高橋", "渡辺", "伊藤",
            "中村", "小林", "加藤", "吉田", "山本", "長谷川", "佐々木", "五十嵐", "久保田"]
GIVEN_NAMES = ["健", "誠", "茂", "薫", "花子", "太郎", "一郎", "美咲", "翔太", "陽菜", "直樹",
               "由美子", "千代子", "健太郎", "英一郎"]
PLACES = ["東京", "大阪", "札幌", "仙台", "横浜", "福岡", "京都", "神戸", "名古屋", "横浜市",
          "京都府", "大阪府堺市", "東京都港区", "東京都千代田区", "大阪府大阪市北区", "愛知県名古屋市", "北海道札幌市中央区",
          "福岡県福岡市博多区", "神奈川県横浜市", "京都府京都市左京区", "宮城県仙台市青葉区"]
ITEMS = ["鉛筆", "消しゴム", "定規", "帳簿", "封筒", "印鑑", "電卓", "用紙", "机上", "椅子",
         "複写用紙", "事務机", "蛍光ペン", "書類入れ"]


def kanji_name(rng, kanji):
    """A name of exactly `kanji` characters (2 to 6), a surname and a given name."""
    for _ in range(100):
        surname = rng.choice(SURNAMES)
        rest = kanji - len(surname)
        if rest < 1:
            continue
        names = [n for n in GIVEN_NAMES if len(n) == rest]
        if names:
            return surname + rng.choice(names)
    return (rng.choice(SURNAMES) * 6)[:kanji]


# ---- Columns of a record kind ----
#
# A record kind is a list of columns (start, width, type, option); a record of the kind is
# blanks with each column filled. The columns stay put from record to record, as a host
# program's record layout does.

TEXT_TYPES = ["id", "upper", "kana", "num", "date", "code", "blank", "signed"]


def zoned(value, width, sign=None):
    """Zoned decimal: EBCDIC digits, the sign (C, D or F) in the last byte's zone."""
    digits = str(abs(value)).rjust(width, "0")[-width:]
    out = bytearray(0xF0 | int(d) for d in digits)
    if sign is not None:
        out[-1] = {"C": 0xC0, "D": 0xD0, "F": 0xF0}[sign] | (out[-1] & 0x0F)
    return bytes(out)


def packed(value, size, sign):
    """Packed decimal of `size` bytes as a host writes it: digits and the sign half-byte."""
    digits = str(abs(value)).rjust(2 * size - 1, "0")[-(2 * size - 1):]
    return bytes.fromhex(digits + sign)


def text_column(rng, kind, width, serial):
    if kind == "id":
        return ebcdic(str(serial % 10**width).rjust(width, "0"))
    if kind == "upper":
        words, text = [], ""
        while True:
            word = rng.choice(UPPER_WORDS)
            if len(text) + len(word) + (1 if text else 0) > width:
                break
            text += (" " if text else "") + word
        return ebcdic(text.ljust(width))
    if kind == "kana":
        text = ""
        while True:
            word = rng.choice(KANA_WORDS)
            if len(text) + len(word) + (1 if text else 0) > width:
                break
            text += (" " if text else "") + word
        return ebcdic(text.ljust(width))
    if kind == "num":
        value = rng.randrange(10 ** min(width, 9))
        text = str(value).rjust(width) if rng.random() < 0.5 else str(value).rjust(width, "0")
        return ebcdic(text)
    if kind == "date":
        return ebcdic(f"{rng.randrange(1990, 2027)}{rng.randrange(1, 13):02}{rng.randrange(1, 29):02}"
                      [:width].ljust(width))
    if kind == "code":
        return ebcdic("".join(rng.choice("ABCDEFGHJKLMNPRSTUVWXYZ0123456789")
                              for _ in range(width)))
    if kind == "signed":
        value = rng.randrange(-10**min(width - 1, 8) + 1, 10**min(width - 1, 8))
        return ebcdic(("-" if value < 0 else "+") + str(abs(value)).rjust(width - 1, "0"))
    return bytes([BLANK]) * width


def text_layout(rng, start, end, types=TEXT_TYPES):
    """Columns of single-byte text from `start` to `end`."""
    columns = []
    position = start
    while position < end:
        kind = rng.choice(types)
        width = {"id": rng.randrange(4, 9), "upper": rng.randrange(6, 25),
                 "kana": rng.randrange(6, 25), "num": rng.randrange(3, 12), "date": 8,
                 "code": rng.randrange(1, 5), "blank": rng.randrange(1, 4),
                 "signed": rng.randrange(4, 11)}[kind]
        width = min(width, end - position)
        if kind in ("upper", "kana") and width < 5 or kind == "signed" and width < 3:
            kind = "code"
        columns.append((position, width, kind, None))
        position += width
    return columns


PACKED_SIGNS = ["C", "D", "F"]


def number_column(rng, shape, width, lead_zero_byte):
    """A binary number: packed (any size and sign), zoned, or a big-endian integer."""
    if shape == "packed":
        sign = rng.choice(PACKED_SIGNS)
        value = rng.randrange(10 ** (2 * width - 1))
        if rng.random() < 0.3:
            value = rng.randrange(10 ** max(1, width))  # small: leading zero bytes
        if lead_zero_byte and width >= 2:
            value %= 10 ** (2 * width - 3)
        return packed(value, width, sign)
    if shape == "zoned":
        return zoned(rng.randrange(10**min(width, 12)), width, rng.choice(PACKED_SIGNS))
    value = rng.randrange(-(2 ** (8 * width - 1)), 2 ** (8 * width - 1))
    if rng.random() < 0.5:
        value = rng.randrange(0, 1000)
    return value.to_bytes(width, "big", signed=True)


class Kind:
    """A record kind: its columns, and whether it is a double-byte (22D) record."""

    def __init__(self, name, length, columns, double_byte=False):
        self.name, self.length, self.columns, self.double_byte = name, length, columns, double_byte

    def fields(self):
        return [(start, width) for start, width, kind, _ in self.columns if kind == "kanji"]

    def record(self, rng, serial):
        out = bytearray([BLANK]) * self.length
        if self.double_byte:
            out[0:3] = MARK
        for start, width, kind, option in self.columns:
            if kind == "kanji":
                value = kanji_column(rng, width, option)
            elif kind == "number":
                value = number_column(rng, option[0], width, option[1])
            elif kind == "fixed":
                value = option
            else:
                value = text_column(rng, kind, width, serial)
            assert len(value) == width, (kind, width, value)
            out[start:start + width] = value
        if not self.double_byte and out[0:3] == MARK:
            out[2] = 0xC5  # only the kinds meant to be 22D start with the mark
        return bytes(out)


def kanji_column(rng, width, option):
    """A double-byte field: names, places or items of varying length, padded with `pad`."""
    content, pad, shortest = option
    room = width // 2
    if content == "name":
        text = kanji_name(rng, rng.randrange(min(shortest, room), min(5, room) + 1))
    elif content == "place":
        text = rng.choice([p for p in PLACES if len(p) <= room])
    else:
        text = rng.choice([p for p in ITEMS if len(p) <= room])
    body = jis(text)
    filler = {"zero": b"\x00\x00", "jis-blank": b"\x21\x21", "ebcdic-blank": b"\x40\x40"}[pad]
    return (body + filler * width)[:width]


def kanji_layout(rng, length, pad, fields_wanted=None, widest=True):
    """Columns of a 22D record of `length` bytes: an id, one to three double-byte fields
    and text between them. Returns the columns."""
    columns = [(3, min(5, length - 3), "id", None)]
    position = 3 + min(5, length - 3)
    count = fields_wanted or rng.randrange(1, 4)
    for _ in range(count):
        gap = rng.randrange(0, 9)
        width = rng.choice([4, 6, 8, 10, 10, 12, 16, 20])
        if position + gap + width > length:
            break
        if gap:
            columns += text_layout(rng, position, position + gap, ["upper", "code", "num",
                                                                  "blank", "kana"])
        position += gap
        content = rng.choice(["name", "name", "place", "item"])
        # Names fill 2 to 5 characters of the field; the field is as wide as the longest
        # name, or wider (the rest is always padding).
        columns.append((position, width, "kanji", (content, pad, 2)))
        position += width
    if position < length:
        columns += text_layout(rng, position, length)
    return columns


def plain_kind(rng, name, length, types=TEXT_TYPES):
    start = 0
    columns = text_layout(rng, start, length, types)
    # Plain records never start with 22D: lead with a letter code when the first is digits.
    if columns and columns[0][2] in ("id", "num", "date") and length >= 1:
        first = columns[0]
        columns[0] = (0, first[1], "code", None)
    return Kind(name, length, columns)


def kanji_kind(rng, name, length, pad):
    return Kind(name, length, kanji_layout(rng, length, pad), double_byte=True)


# ---- Orders of the record kinds ----

ORDERS = ["master-detail", "every-3rd", "every-5th", "two-layouts", "runs", "random", "one-kind"]


def kind_sequence(rng, order, count):
    """Indexes into the kinds [master, detail, other] for `count` records."""
    if order == "master-detail":
        return [k % 2 for k in range(count)]
    if order == "every-3rd":
        return [0 if k % 3 == 0 else 1 for k in range(count)]
    if order == "every-5th":
        return [0 if k % 5 == 0 else 1 for k in range(count)]
    if order == "two-layouts":
        return [1 + k % 2 for k in range(count)]
    if order == "runs":
        out = []
        while len(out) < count:
            out += [0] + [1] * rng.randrange(1, 5)
        return out[:count]
    if order == "random":
        return [rng.choice([0, 1, 1, 2]) for _ in range(count)]
    return [1] * count


def records_for(length, least=12, most=240, size=8192):
    return max(least, min(most, size // max(length, 1)))


def build_file(rng, kinds, order, count):
    sequence = kind_sequence(rng, order, count)
    return b"".join(kinds[k].record(rng, serial) for serial, k in enumerate(sequence, 1)), sequence


def kinds_for(rng, length, pad="zero", with_master=True):
    master = kanji_kind(rng, "22D", length, pad) if with_master and length >= 12 else None
    if master is not None and not master.fields():
        master = None  # no field fits: plain records only
    detail = plain_kind(rng, "detail", length)
    other = plain_kind(rng, "other", length)
    return [master or detail, detail, other]


def argv_of(length, fields):
    return [f"S{length}"] + [f"/{start}-{width}" for start, width in fields[:MAX_FIELDS]]


def used_kinds(kinds, sequence):
    seen = []
    for k in sequence:
        if kinds[k].name not in seen:
            seen.append(kinds[k].name)
    return seen


def case(data, family, what, given, right, layout, causes=(), findings=(), also_right=()):
    return {"data": data, "family": family, "what": what, "given": given, "right": right,
            "also_right": [a for a in also_right if a != right], "layout": layout,
            "causes": sorted(causes), "findings": sorted(findings)}


def widest_filled(data, length, fields):
    """Each field cut to the widest extent its pairs fill in the 22D records, up to the first
    EBCDIC blank pair 0x40 0x40 or 0x00: with names padded by EBCDIC blanks, the field
    as wide as the longest name converts the padding as blanks instead of as pairs, which is
    as right as the field as the record layout has it."""
    widest = [2] * len(fields)
    for at in range(0, len(data) - length + 1, length):
        if data[at:at + 3] != MARK:
            continue
        for k, (start, width) in enumerate(fields):
            filled = 0
            while filled + 2 <= width and data[at + start + filled] not in (0x00, 0x40):
                filled += 2
            widest[k] = max(widest[k], filled)
    return [(start, w) for (start, _), w in zip(fields, widest)]


def layout_of(length, fields=(), leading=0, line_end=None, kinds=(), order=None):
    return {"record_length": length, "fields": [list(f) for f in fields],
            "leading_bytes": leading, "line_end": line_end, "kinds": list(kinds), "order": order}


# A spread of record lengths: both ends, the small ones, and the rest at random.
def record_length(rng, index):
    fixed = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 20, 32, 40, 64, 80, 96, 100, 128, 132,
             200, 256, 512, 1000, 1023, 1024]
    if index < len(fixed):
        return fixed[index]
    return rng.choice([rng.randrange(1, 1025), rng.randrange(13, 300), rng.randrange(13, 300)])


# ---- The families ----


def good_lengths(rng, index):
    """Plain fixed-length records of one length, 1 to 1024, 22D records in some."""
    length = record_length(rng, index)
    kinds = kinds_for(rng, length, rng.choice(["zero", "jis-blank"]), with_master=index % 2 == 0)
    order = rng.choice(["one-kind", "random", "runs"]) if length >= 12 else "one-kind"
    data, sequence = build_file(rng, kinds, order, records_for(length))
    fields = kinds[0].fields() if 0 in sequence and kinds[0].double_byte else []
    argv = argv_of(length, fields)
    return case(data, "good-lengths", f"{len(sequence)} records of {length} bytes, {order}",
                argv, argv, layout_of(length, fields, kinds=used_kinds(kinds, sequence),
                                      order=order))


def good_kinds(rng, index):
    """Record kinds in a repeating or random order: 22D master/detail, every 3rd or 5th,
    two text layouts alternating, runs, random; given the right line."""
    order = ORDERS[index % (len(ORDERS) - 1)]
    length = rng.choice([rng.randrange(24, 200), 64, 96, 100, 132, rng.randrange(200, 513)])
    kinds = kinds_for(rng, length, rng.choice(["zero", "jis-blank", "zero"]))
    data, sequence = build_file(rng, kinds, order, records_for(length, 24, 200, 12000))
    fields = kinds[0].fields() if 0 in sequence else []
    argv = argv_of(length, fields)
    return case(data, "good-kinds", f"{len(sequence)} records of {length} bytes, {order}", argv,
                argv, layout_of(length, fields, kinds=used_kinds(kinds, sequence), order=order))


NUMBER_SHAPES = [("packed", size) for size in range(1, 11)] + \
    [("zoned", size) for size in (1, 3, 5, 9)] + [("binary", size) for size in (2, 4, 8)]


def good_packed(rng, index):
    """Packed numbers of every size and sign (with and without a 0x00 first byte), zoned
    numbers and binary integers between text, sparse or dense; records of digits with no
    blanks and round packed amounts (200, 20000: 0x20 bytes among EBCDIC digits); and
    binary counts and flag bytes that now and then read 0E ... 0F."""
    style = ["sparse", "dense", "sparse", "digits", "flags"][index % 5]
    if style == "digits":
        return packed_digits(rng, index)
    if style == "flags":
        return packed_flags(rng, index)
    dense = style == "dense"
    columns = []
    position = 0
    id_width = rng.randrange(4, 9)
    columns.append((0, id_width, "code", None))
    position = id_width
    shapes = list(NUMBER_SHAPES)
    rng.shuffle(shapes)
    shapes = shapes[index % 3::3] if not dense else shapes
    for shape, size in shapes:
        if not dense and rng.random() < 0.7:
            width = rng.randrange(4, 16)
            columns.append((position, width, rng.choice(["upper", "kana", "num"]), None))
            position += width
        columns.append((position, size, "number", (shape, rng.random() < 0.3)))
        position += size
    if not dense:
        width = rng.randrange(4, 20)
        columns.append((position, width, "upper", None))
        position += width
    length = position
    kind = Kind("numbers", length, columns)
    count = records_for(length, 24, 200, 10000)
    data = b"".join(kind.record(rng, serial) for serial in range(1, count + 1))
    argv = argv_of(length, [])
    return case(data, "good-packed",
                f"{count} records of {length} bytes, {style} numbers: "
                + " ".join(f"{s}{n}" for s, n in shapes), argv, argv,
                layout_of(length, kinds=["numbers"], order="one-kind"))


def packed_flags(rng, index):
    """A binary count (a halfword of 0 to 30), a status code of two letters and a flag byte
    (0x0F, all four flags set, in most records) side by side: where the count is 14 the
    record holds 00 0E C1 C2 0F, a shift-out, two bytes and a shift-in by chance."""
    lead = rng.randrange(4, 12)
    rest = rng.randrange(10, 60)
    length = lead + 5 + rest + 5
    count = records_for(length, 120, 240, 20000)
    table = [(0, lead, "code", None)]
    tail = text_layout(rng, lead + 5, lead + 5 + rest)
    text = Kind("text", length, table + tail)
    records = []
    for serial in range(1, count + 1):
        record = bytearray(text.record(rng, serial))
        record[lead:lead + 2] = rng.randrange(0, 31).to_bytes(2, "big")
        record[lead + 2:lead + 4] = ebcdic(rng.choice(["OK", "NG", "AB", "XY", "ZZ"]))
        record[lead + 4] = 0x0F if rng.random() < 0.85 else rng.randrange(0, 15)
        record[-5:] = packed(rng.randrange(10**9), 5, rng.choice("CDF"))
        records.append(bytes(record))
    argv = argv_of(length, [])
    return case(b"".join(records), "good-packed", f"{count} records of {length} bytes: a "
                f"binary count, a code and a flag byte at {lead}, a packed amount", argv, argv,
                layout_of(length, kinds=["flags"], order="one-kind"))


def packed_digits(rng, index):
    """Records of EBCDIC digits without blanks (zoned ids, dates, amounts) and two packed
    amounts of round values, whose bytes are often 0x20 or 0x00."""
    columns = [(0, 2, "code", None)]
    position = 2
    for _ in range(rng.randrange(4, 9)):
        width = rng.randrange(6, 13)
        columns.append((position, width, "zoned", None))
        position += width
    amounts = []
    for _ in range(2):
        size = rng.choice([4, 5, 6])
        amounts.append((position, size))
        position += size
    length = position
    count = records_for(length, 40, 200, 10000)
    records = []
    for serial in range(1, count + 1):
        record = bytearray()
        for start, width, kind, _ in columns:
            record += ebcdic(rng.choice("ABCDEFGH") * width) if kind == "code" else \
                zoned(rng.randrange(10**width), width)
        for _, size in amounts:
            round_value = rng.choice([1, 2, 2, 3, 5, 12, 15, 20, 25, 120, 200]) * \
                10 ** rng.randrange(1, 2 * size - 3)
            record += packed(round_value % 10 ** (2 * size - 1), size, rng.choice("CCCDF"))
        records.append(bytes(record))
    argv = argv_of(length, [])
    return case(b"".join(records), "good-packed", f"{count} records of {length} bytes of "
                "EBCDIC digits and round packed amounts", argv, argv,
                layout_of(length, kinds=["digits"], order="one-kind"))


PADS = ["zero", "jis-blank", "ebcdic-blank"]


def good_extents(rng, index):
    """Names of 2 to 5 kanji in fields of 10 to 12 bytes (and wider), padded with 0x00, JIS
    blanks or EBCDIC blanks; every record or some records 22D."""
    pad = PADS[index % 3]
    length = rng.randrange(40, 160)
    first = rng.randrange(3, 16)
    width = rng.choice([10, 10, 12, 14])
    columns = [(3, first - 3, "code", None)] if first > 3 else []
    columns.append((first, width, "kanji", ("name", pad, 2)))
    position = first + width
    second = None
    if rng.random() < 0.5 and position + 26 < length:
        gap = rng.randrange(0, 6)
        if gap:
            columns.append((position, gap, "upper" if gap >= 5 else "code", None))
        second = position + gap
        columns.append((second, rng.choice([16, 20]), "kanji", ("place", pad, 2)))
        position = columns[-1][0] + columns[-1][1]
    columns += text_layout(rng, position, length)
    master = Kind("22D", length, columns, double_byte=True)
    detail = plain_kind(rng, "detail", length)
    order = rng.choice(["one-kind-22D", "master-detail", "random"])
    kinds = [master, detail, detail]
    count = records_for(length, 24, 200, 10000)
    sequence = [0] * count if order == "one-kind-22D" else kind_sequence(rng, order, count)
    data = b"".join(kinds[k].record(rng, s) for s, k in enumerate(sequence, 1))
    argv = argv_of(length, master.fields())
    also = [argv_of(length, widest_filled(data, length, master.fields()))] \
        if pad == "ebcdic-blank" else []
    return case(data, "good-extents", f"{count} records of {length}, names padded with {pad}, "
                f"{order}", argv, argv, layout_of(length, master.fields(),
                                                 kinds=used_kinds(kinds, sequence), order=order),
                also_right=also)


def good_katakana(rng, index):
    """Half-width katakana text in this table's own code (bytes 0x81-0xDF among them)."""
    length = rng.choice([rng.randrange(20, 200), 80, 120])
    kind = plain_kind(rng, "kana", length, ["kana", "kana", "kana", "num", "blank", "id"])
    count = records_for(length, 20, 200, 8000)
    data = b"".join(kind.record(rng, s) for s in range(1, count + 1))
    argv = argv_of(length, [])
    return case(data, "good-katakana", f"{count} records of {length} bytes of katakana text",
                argv, argv, layout_of(length, kinds=["kana"], order="one-kind"))


LINE_ENDS = [b"\x0d\x0a", b"\x0a", b"\x0d\x25", b"\x15", b"\x25"]


def with_line_ends(rng, index, few=None):
    data_length = rng.choice([rng.randrange(16, 200), 80, 120, 132])
    end = LINE_ENDS[index % len(LINE_ENDS)]
    kinds = kinds_for(rng, data_length, "zero", with_master=index % 3 == 0)
    order = rng.choice(["one-kind", "master-detail", "random"])
    count = few or records_for(data_length, 16, 200, 8000)
    sequence = kind_sequence(rng, order, count)
    data = b"".join(kinds[k].record(rng, s) + end for s, k in enumerate(sequence, 1))
    fields = kinds[0].fields() if 0 in sequence and kinds[0].double_byte else []
    return data, data_length, end, fields, order, used_kinds(kinds, sequence), count


def line_ends(rng, index, few=None):
    """Records each followed by a line end, given the length without it: S(length + end)."""
    data, data_length, end, fields, order, kinds, count = with_line_ends(rng, index, few)
    length = data_length + len(end)
    return case(data, "few-records" if few else "line-ends", f"{count} records of {data_length} bytes + {end.hex()}",
                argv_of(data_length, fields), argv_of(length, fields),
                layout_of(length, fields, line_end=end.hex(), kinds=kinds, order=order),
                causes=["line-ends"])


def good_line_ends(rng, index):
    """Records each followed by a line end, given the length with it."""
    data, data_length, end, fields, order, kinds, count = with_line_ends(rng, index)
    length = data_length + len(end)
    argv = argv_of(length, fields)
    return case(data, "good-line-ends", f"{count} records of {data_length} bytes + "
                f"{end.hex()} given as S{length}", argv, argv,
                layout_of(length, fields, line_end=end.hex(), kinds=kinds, order=order))


def cut_transfers(rng, index, short=False):
    """A good file cut short in the middle of a record, given the right line."""
    length = rng.choice([rng.randrange(8, 300), 80, 100, 256])
    kinds = kinds_for(rng, length, "zero", with_master=index % 2 == 0)
    order = rng.choice(["one-kind", "master-detail", "every-3rd", "random"])
    data, sequence = build_file(rng, kinds, order, records_for(length, 16, 200, 8000))
    cut = rng.randrange(1, length) if length > 1 else 0
    if short:  # as long as a short header: the first record must not be taken for one
        cut = min(length - 1, [1, 2, 3, 4, 10, 16, 17][index % 7])
    data = data[:len(data) - length + cut] if cut else data
    fields = kinds[0].fields() if 0 in sequence and kinds[0].double_byte else []
    argv = argv_of(length, fields)
    return case(data, "cut-short" if short else "cut-transfers",
                f"{len(sequence)} records of {length} bytes, {order}, "
                f"the last cut to {cut} bytes", argv, argv,
                layout_of(length, fields, kinds=used_kinds(kinds, sequence), order=order),
                findings=["trailing-bytes"] if cut else [])


def given_wrong_length(rng, index):
    """A good file given another record length: a multiple, a divisor, one off, a guess."""
    length = rng.choice([rng.randrange(20, 300), 64, 80, 96, 100, 128, 132])
    kinds = kinds_for(rng, length, "zero", with_master=index % 2 == 0)
    order = rng.choice(["one-kind", "master-detail", "every-3rd", "two-layouts", "random"])
    data, sequence = build_file(rng, kinds, order, records_for(length, 24, 200, 12000))
    fields = kinds[0].fields() if 0 in sequence and kinds[0].double_byte else []
    wrong = [length * 2, length + 1, length - 1, 80 if length != 80 else 100,
             length // 2 if length >= 4 else length + 2, length + 2]
    given_length = min(MAX_RECORD, wrong[index % len(wrong)])
    return case(data, "given-wrong-length", f"{len(sequence)} records of {length} bytes, "
                f"{order}, given S{given_length}", argv_of(given_length, fields),
                argv_of(length, fields), layout_of(length, fields,
                                                   kinds=used_kinds(kinds, sequence), order=order),
                findings=["record-length"])


def byte_class(byte):
    """The classes of EBCDIC text: zero, blank, digit, letter, control, other."""
    if byte == 0x00:
        return 0
    if byte == 0x40:
        return 1
    if 0xF0 <= byte <= 0xF9:
        return 2
    if 0xC1 <= byte <= 0xC9 or 0xD1 <= byte <= 0xD9 or 0xE2 <= byte <= 0xE9:
        return 3
    return 4 if byte < 0x40 else 5


def unlike_records(window, records, first_column):
    """How many bytes of `window` (at columns from `first_column`) are unlike every record's
    at their column: a class that no record holds there, or another byte where all the
    records hold one."""
    count = 0
    for i, byte in enumerate(window):
        held = [record[first_column + i] for record in records]
        if byte_class(byte) not in {byte_class(b) for b in held}:
            count += 1
        elif len(set(held)) == 1 and byte != held[0]:
            count += 1
    return count


def header_told(header, data, length, marks):
    """Whether a reading of the file can tell `header` from the records `data` holds: at
    least 8 records carry the 22D mark at their start, or the header's last bytes (as many
    as the size leaves over whole records) and each whole record's worth before them hold
    at least 4 bytes, and 15 % of them, unlike every record's at their column. A genuine
    first record of a good file cut at its end holds up to 3 such bytes (tests: the good
    families cut at their end), so a header that holds fewer reads as a record, and the
    bytes over as the cut end of the last one: no reading can tell which."""
    if marks >= 8:
        return True
    records = [data[k:k + length] for k in range(0, len(data) - length + 1, length)]
    rest = len(header) % length
    windows = [(header[len(header) - rest:], length - rest)]
    windows += [(header[rest + k * length:rest + (k + 1) * length], 0)
                for k in range(len(header) // length)]
    for window, first_column in windows:
        unlike = unlike_records(window, records, first_column)
        if unlike < 4 or unlike < 0.15 * len(window):
            return False
    return True


def leading_bytes(rng, index):
    """Fixed-length records after a header of another length (4, 10, 16 bytes or others)."""
    length = rng.choice([rng.randrange(20, 300), 40, 64, 80, 100, 128])
    header_size = [4, 10, 16, rng.randrange(1, 200), rng.randrange(1, length)][index % 5]
    if header_size % length == 0:
        header_size += 1
    kinds = kinds_for(rng, length, "zero", with_master=index % 2 == 0)
    order = rng.choice(["one-kind", "master-detail", "every-3rd", "random"])
    data, sequence = build_file(rng, kinds, order, records_for(length, 24, 200, 12000))
    style = index % 3
    if style == 0:  # a text header: a label, a date, a count
        header = ebcdic(("HDR1 " + str(len(sequence)).rjust(8, "0") + " 20261215 TOKYO " * 20)
                        [:header_size])
    elif style == 1:  # a binary header: a count and flags
        header = (len(sequence).to_bytes(4, "big") + bytes(rng.randrange(256)
                                                            for _ in range(400)))[:header_size]
    else:
        header = bytes(header_size)
    fields = kinds[0].fields() if 0 in sequence and kinds[0].double_byte else []
    argv = argv_of(length, fields)
    marks = sum(1 for k in sequence if kinds[k].double_byte)
    told = header_told(header, data, length, marks)
    # A header no reading tells from the records: the file reads as whole records with the
    # last one cut, and naming leading bytes would be a guess. Its truth is that finding.
    return case(header + data, "leading-bytes",
                f"{header_size} bytes of header then {len(sequence)} records of {length}, {order}"
                + ("" if told else ", the header like a record's end (not told)"),
                argv, None, layout_of(length, fields, leading=header_size,
                                      kinds=used_kinds(kinds, sequence), order=order),
                causes=["leading-bytes"] if told else [],
                findings=[] if told else ["trailing-bytes"])


# The text of the converted families: what the records said, as a host would hold it.
ENGLISH = ["Delta Pivovar", "Smith and Sons Ltd", "Invoice total", "Customer account",
           "Balance brought forward", "Shipping address", "Order received", "Main Street 12",
           "Payment due", "Quantity on hand", "Warehouse North", "Returned goods",
           "Credit note", "Unit price", "Net amount", "Product description", "Open orders"]
SHORT_ENGLISH = ["the", "and", "of", "due", "net", "paid", "open", "Ltd", "kg", "pcs", "No"]
JAPANESE = ["東京都千代田区丸の内一丁目", "大阪府大阪市北区梅田", "株式会社山田商事", "鈴木花子",
            "請求書合計金額", "商品名鉛筆", "入庫数量", "出荷予定日", "支店コード", "営業部第一課",
            "佐藤一郎様", "消費税額", "前月繰越残高", "名古屋市中区栄三丁目", "福岡県福岡市"]


def text_line(rng, width, japanese, blanks=True):
    pieces = []
    while sum(len(p) for p in pieces) < width:
        pick = rng.random()
        if pick < 0.25:
            pieces.append(str(rng.randrange(10**rng.randrange(1, 8))))
        elif japanese:
            pieces.append(rng.choice(JAPANESE))
        else:
            pieces.append(rng.choice(ENGLISH + UPPER_WORDS))
    return (" " if blanks else "").join(pieces)


def not_ebcdic_text(rng, index):
    """A text-mode transfer of text records: ASCII or Shift_JIS lines with CR LF or LF."""
    length = rng.choice([40, 64, 80, 100, 120, 132, rng.randrange(20, 200)])
    japanese = index % 2 == 1
    end = [b"\r\n", b"\n"][index % 4 // 2]
    lines = []
    for _ in range(records_for(length, 16, 120, 6000)):
        text = text_line(rng, length, japanese)
        raw = text.encode("shift_jis")[:length]
        raw = raw.decode("shift_jis", "ignore").encode("shift_jis")
        lines.append(raw.ljust(length) if rng.random() < 0.5 or index % 3 else raw.rstrip())
    data = end.join(lines) + end
    return case(data, "text-mode-text", f"{len(lines)} lines of "
                f"{'Shift_JIS' if japanese else 'ASCII'} text, ends {end.hex()}",
                argv_of(length, []), None, layout_of(None, line_end=end.hex()),
                causes=["not-ebcdic"])


def not_ebcdic_packed(rng, index):
    """A text-mode transfer of records with text and packed numbers: every byte put through
    a code table on the way (this table's, as a Japanese host's transfer does, so packed
    bytes become control codes and lead bytes), a line end after each record."""
    length = rng.choice([40, 64, 80, 100, rng.randrange(24, 160)])
    columns = text_layout(rng, 0, length - 8, ["upper", "kana", "num", "date", "id", "blank"])
    columns.append((length - 8, 4, "number", ("packed", False)))
    columns.append((length - 4, 4, "number", ("packed" if index % 2 else "binary", False)))
    kind = Kind("text", length, columns)
    if columns[0][2] in ("id", "num", "date"):
        kind.columns[0] = (0, columns[0][1], "code", None)
    end = [b"\r\n", b"\n"][index % 2]
    count = records_for(length, 16, 200, 6000)
    table = bytes(make_records.CODE_TABLE)
    data = b"".join(kind.record(rng, s).translate(table) + end for s in range(1, count + 1))
    return case(data, "text-mode-packed", f"{count} records of {length} bytes with packed "
                f"numbers, translated byte by byte, ends {end.hex()}", argv_of(length, []), None,
                layout_of(None, line_end=end.hex()), causes=["not-ebcdic"])


def not_ebcdic_numbers(rng, index):
    """A text-mode transfer of numeric records: ASCII digits, CR LF, no blanks."""
    length = rng.choice([20, 30, 40, 60, 80, rng.randrange(8, 120)])
    end = [b"\r\n", b"\n", b"\r\n"][index % 3]
    count = records_for(length, 16, 200, 6000)
    widths = []
    left = length
    while left > 0:
        widths.append(min(left, rng.randrange(2, 12)))
        left -= widths[-1]
    lines = []
    for serial in range(1, count + 1):
        line = "".join(str(rng.randrange(10**w)).rjust(w, "0") for w in widths)
        if index % 4 == 3:
            line = str(serial).rjust(widths[0], "0")[-widths[0]:] + line[widths[0]:]
        lines.append(line.encode("ascii"))
    data = end.join(lines) + end
    return case(data, "text-mode-numbers", f"{count} lines of {length} ASCII digits, ends "
                f"{end.hex()}", argv_of(length, []), None, layout_of(None, line_end=end.hex()),
                causes=["not-ebcdic"])


def utf8_text(rng, index):
    """Japanese text in UTF-8 with few blanks (some lines of mixed ASCII)."""
    length = rng.choice([30, 60, 80, 100, rng.randrange(20, 160)])
    lines = [text_line(rng, length // 3, True, blanks=rng.random() < 0.2).encode("utf-8")
             for _ in range(records_for(length, 16, 120, 6000))]
    end = [b"\n", b"\r\n", b""][index % 3]
    data = end.join(lines) + end
    return case(data, "utf-8", f"{len(lines)} lines of Japanese UTF-8, ends {end.hex() or 'none'}",
                argv_of(length, []), None, layout_of(None, line_end=end.hex() or None),
                causes=["not-ebcdic"])


def shift_jis_text(rng, index):
    """Japanese text in Shift_JIS, in lines or padded to a length with ASCII blanks."""
    length = rng.choice([30, 60, 80, 100, rng.randrange(20, 160)])
    lines = []
    for _ in range(records_for(length, 16, 120, 6000)):
        raw = text_line(rng, length // 2, True, blanks=rng.random() < 0.3).encode("shift_jis")
        raw = raw[:length].decode("shift_jis", "ignore").encode("shift_jis")
        lines.append(raw.ljust(length) if index % 2 else raw)
    end = b"" if index % 2 else [b"\r\n", b"\n"][index % 4 // 2]
    data = end.join(lines) + end
    return case(data, "shift-jis", f"{len(lines)} lines of Shift_JIS"
                + (f" padded to {length}" if index % 2 else f", ends {end.hex()}"),
                argv_of(length, []), None, layout_of(length if index % 2 else None),
                causes=["not-ebcdic"])


LATIN_CODE_PAGES = ["037", "1047", "1140", "500"]


def latin_ebcdic(rng, index):
    """English text in a Latin EBCDIC code page, lowercase at 0x81-0xA9. The text keeps to
    letters, digits, blanks and . , - / &, the same bytes in 037, 500, 1047 and 1140."""
    length = rng.choice([40, 60, 80, 100, 132, rng.randrange(24, 300)])
    code_page = LATIN_CODE_PAGES[index % len(LATIN_CODE_PAGES)]
    count = records_for(length, 16, 200, 8000)
    # The first column is words, wide enough for several: a file of numbers and codes alone
    # holds no lowercase letter and is no Latin text.
    columns = []
    position = 0
    while position < length:
        width = min(length - position, rng.randrange(16 if position == 0 else 6, 30))
        what = "words" if position == 0 else rng.choice(["words", "words", "number", "code"])
        columns.append((position, width, what))
        position += width
    records = []
    for serial in range(1, count + 1):
        text = ""
        for _, width, what in columns:
            if what == "words":
                piece = ""
                while True:
                    fits = [w for w in ENGLISH + SHORT_ENGLISH if len(piece) + len(w) < width]
                    if not fits:
                        break
                    piece += rng.choice(fits) + " "
                text += piece.ljust(width)
            elif what == "number":
                text += str(rng.randrange(10**min(width, 9))).rjust(width)
            else:
                text += ("A" + str(serial)).ljust(width)[:width]
        records.append(text.encode("cp037"))
    data = b"".join(records)
    argv = argv_of(length, [])
    return case(data, "latin-ebcdic", f"{count} records of {length} bytes of English in "
                f"code page {code_page}", argv, None, layout_of(length, kinds=["english"],
                                                                order="one-kind"),
                causes=["latin-ebcdic"])


RDW_FORMS = [(False, True), (False, False), (True, True), (True, False)]


def descriptor(length, little_endian, counts_itself):
    value = length + 4 if counts_itself else length
    return b"\0\0" + value.to_bytes(2, "little") if little_endian else value.to_bytes(2, "big") + b"\0\0"


def variable_records(rng, index, cut, few=None):
    little, counts = RDW_FORMS[index % 4]
    blocks = index % 8 >= 4
    kinds_length = rng.randrange(60, 300)
    kind = plain_kind(rng, "text", kinds_length)
    count = few or rng.randrange(6, 80)
    records = []
    for serial in range(1, count + 1):
        size = rng.randrange(10, kinds_length)
        records.append(descriptor(size, little, counts) + kind.record(rng, serial)[:size])
    if blocks:
        out, k = [], 0
        while k < len(records):
            take = records[k:k + rng.randrange(1, 6)]
            k += len(take)
            body = b"".join(take)
            out.append(descriptor(len(body), little, counts) + body)
        records = out
    data = b"".join(records)
    if cut:
        data = data[:len(data) - rng.randrange(1, 9)]
    form = (f"{'little' if little else 'big'}-endian, {'counting' if counts else 'not counting'}"
            f" the word{', in blocks' if blocks else ''}")
    return data, count, form


def variable_length(rng, index):
    """Records each led by a descriptor word (4 forms, with and without block words)."""
    data, count, form = variable_records(rng, index, cut=False)
    return case(data, "variable-length", f"{count} records, descriptor words {form}",
                ["S80"], None, layout_of(None), causes=["variable-length-records"])


def variable_length_cut(rng, index):
    """The same, cut a few bytes short of its end, as a transfer that stopped."""
    data, count, form = variable_records(rng, index, cut=True)
    return case(data, "variable-length-cut", f"{count} records, descriptor words {form}, "
                "cut short", ["S80"], None, layout_of(None), causes=["variable-length-records"])


def shift_codes(rng, index, few=None):
    """Host double-byte text between 0x0E and 0x0F at fixed places of each record."""
    length = rng.choice([40, 80, 100, rng.randrange(30, 200)])
    start = rng.randrange(0, length - 20)
    size = rng.randrange(1, (length - start - 2) // 2 + 1)
    kind = plain_kind(rng, "text", length)
    count = few or records_for(length, 16, 200, 8000)
    records = []
    for serial in range(1, count + 1):
        record = bytearray(kind.record(rng, serial))
        pairs = bytearray()
        for _ in range(size):
            pairs += bytes([rng.randrange(0x41, 0xFF), rng.randrange(0x41, 0xFF)]) \
                if rng.random() < 0.85 else b"\x40\x40"
        span = b"\x0e" + bytes(pairs) + b"\x0f"
        record[start:start + len(span)] = span
        records.append(bytes(record[:length]))
    argv = argv_of(length, [])
    return case(b"".join(records), "few-records" if few else "shift-codes", f"{count} records of {length}, "
                f"{size} host pairs between 0E and 0F at {start}", argv, None,
                layout_of(length, kinds=["text"], order="one-kind"), causes=["shift-codes"])


def field_layout(rng, index, few=None):
    """22D records whose fields stand elsewhere than given: none given, shifted, too short,
    too few; names of varying extent among them."""
    length = rng.choice([rng.randrange(40, 200), 64, 80, 100])
    pad = PADS[index % 3] if index % 6 < 3 else "zero"
    kinds = kinds_for(rng, length, pad)
    while not kinds[0].fields():
        kinds = kinds_for(rng, length, pad)
    order = "one-kind-22D" if few else rng.choice(["one-kind-22D", "master-detail", "every-3rd",
                                                     "random"])
    count = few or records_for(length, 24, 200, 10000)
    sequence = [0] * count if order == "one-kind-22D" else kind_sequence(rng, order, count)
    data = b"".join(kinds[k].record(rng, s) for s, k in enumerate(sequence, 1))
    fields = kinds[0].fields()
    way = index % 4
    if way == 0:
        given = []
    elif way == 1:
        given = [(s + 2, w) for s, w in fields]
    elif way == 2:  # every field holds 2 characters at least: the second is left out
        given = [(s, 2) for s, w in fields]
    else:
        given = [(s + 1, w) for s, w in fields]
    return case(data, "few-records" if few else "field-layout", f"{count} records of {length}, fields "
                f"{fields} given {given or 'none'}, {order}, pad {pad}", argv_of(length, given),
                argv_of(length, fields), layout_of(length, fields, kinds=used_kinds(
                    kinds, sequence), order=order), causes=["field-layout"],
                also_right=[argv_of(length, widest_filled(data, length, fields))]
                if pad == "ebcdic-blank" else [])


def few_records(rng, index):
    """Each cause on the fewest records it is told from: 3 to 5 records led by descriptor
    words, 4 to 6 records with shift codes, 3 to 5 with line ends, 4 to 6 22D records."""
    way = index % 4
    if way == 0:
        data, count, form = variable_records(rng, index // 4, cut=False, few=rng.randrange(3, 6))
        return case(data, "few-records", f"{count} records, descriptor words {form}", ["S80"],
                    None, layout_of(None), causes=["variable-length-records"])
    if way == 1:
        return shift_codes(rng, index, few=rng.randrange(4, 7))
    if way == 2:
        return line_ends(rng, index // 4, few=rng.randrange(3, 6))
    return field_layout(rng, index // 4, few=rng.randrange(4, 7))


# family: (maker, files at the full scale, good). The good families are plain files krd418
# takes as they are; a good file names no cause.
FAMILIES = {
    "good-lengths": (good_lengths, 300, True),
    "good-kinds": (good_kinds, 300, True),
    "good-packed": (good_packed, 200, True),
    "good-extents": (good_extents, 150, True),
    "good-katakana": (good_katakana, 60, True),
    "good-line-ends": (good_line_ends, 80, True),
    "cut-transfers": (cut_transfers, 100, True),
    "cut-short": (lambda rng, index: cut_transfers(rng, index, short=True), 100, True),
    "given-wrong-length": (given_wrong_length, 150, True),
    "leading-bytes": (leading_bytes, 150, False),
    "text-mode-text": (not_ebcdic_text, 60, False),
    "text-mode-numbers": (not_ebcdic_numbers, 60, False),
    "text-mode-packed": (not_ebcdic_packed, 60, False),
    "utf-8": (utf8_text, 60, False),
    "shift-jis": (shift_jis_text, 60, False),
    "latin-ebcdic": (latin_ebcdic, 100, False),
    "variable-length": (variable_length, 100, False),
    "variable-length-cut": (variable_length_cut, 30, False),
    "shift-codes": (shift_codes, 60, False),
    "line-ends": (line_ends, 120, False),
    "field-layout": (field_layout, 150, False),
    "few-records": (few_records, 80, False),
}

SCALES = {"full": 1.0, "ci": 0.125}


def files_at(scale, full_count):
    return max(4, round(full_count * scale))


def generate(folder, seed=1, scale=1.0, families=None):
    """Writes the corpus into `folder` and returns its entries."""
    os.makedirs(folder, exist_ok=True)
    entries = []
    number = 0
    for family, (maker, full_count, good) in FAMILIES.items():
        if families and family not in families:
            continue
        for index in range(files_at(scale, full_count)):
            rng = random.Random(f"{seed}:{family}:{index}")
            made = maker(rng, index)
            number += 1
            name = f"{number:04}-{family}.ebc"
            with open(os.path.join(folder, name), "wb") as file:
                file.write(made.pop("data"))
            entries.append({"file": name, **made, "good": good})
    with open(os.path.join(folder, "corpus.json"), "w", encoding="utf-8") as file:
        json.dump({"seed": seed, "scale": scale, "files": entries}, file, ensure_ascii=False,
                  indent=0)
        file.write("\n")
    return entries


def main(arguments):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--scale", default="full",
                        help="full (2,530 files), ci (320) or a share such as 0.5")
    parser.add_argument("--family", action="append", choices=list(FAMILIES),
                        help="only this family (may be repeated)")
    options = parser.parse_args(arguments)
    scale = SCALES.get(options.scale)
    if scale is None:
        try:
            scale = float(options.scale)
        except ValueError:
            parser.error(f"--scale {options.scale!r}: full, ci or a number")
    entries = generate(options.folder, options.seed, scale, options.family)
    print(f"inspect_corpus.py: {len(entries)} files in {options.folder}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

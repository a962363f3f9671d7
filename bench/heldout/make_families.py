#!/usr/bin/python3
"""Writes the held-out families: files operators meet, each with its ground truth.

    python3 bench/heldout/make_families.py [--out FOLDER] [--seed N] [--scale SHARE]

The files go to FOLDER (default build/heldout), one folder a family, and the ground truth
to FOLDER/manifest.jsonl, one JSON object a file (bench/heldout/README.md gives the
fields). The same seed and scale give the same bytes on every machine. Python's standard
library only. The truth of each file comes from how it was written here, never from
running krd418-inspect on it.

These families are kept out of every tuning run of krd418-inspect: they are written from
the situations operators meet, not from the rules inspect follows.
"""

import argparse
import bz2
import gzip
import io
import json
import lzma
import os
import random
import struct
import tarfile
import zipfile

# krd418's single-byte code: the result byte of every EBCDIC byte, a row of 16 a line.
EBCDIC_TO_ASCII = bytes([
    # /* 0x00 */
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    # /* 0x10 */
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,
    # /* 0x20 */
    0x80, 0x81, 0x82, 0x83, 0x84, 0x0A, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    # /* 0x30 */
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    # /* 0x40 */
    0x20, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0x5B, 0x2E, 0x3C, 0x28, 0x2B, 0x21,
    # /* 0x50 */
    0x26, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0x61, 0xB0, 0x62, 0x5D, 0x5C, 0x2A, 0x29, 0x3B, 0x5E,
    # /* 0x60 */
    0x2D, 0x2F, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x7C, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    # /* 0x70 */
    0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x73, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    # /* 0x80 */
    0x74, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0x75, 0xBB, 0xBC, 0xBD, 0xBE,
    # /* 0x90 */
    0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x76, 0x77, 0xCA, 0xCB, 0xCC,
    # /* 0xA0 */
    0x78, 0x7E, 0xCD, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0x79, 0xD6, 0xD7, 0xD8, 0xD9,
    # /* 0xB0 */
    0x7A, 0xA0, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    # /* 0xC0 */
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED,
    # /* 0xD0 */
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xEE, 0xFF, 0xF0, 0xF1, 0xF2, 0xF3,
    # /* 0xE0 */
    0x24, 0x9F, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
    # /* 0xF0 */
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
])

# The EBCDIC byte of each printable ASCII character and each half-width katakana.
TO_EBCDIC = {}
for _e in range(256):
    _a = EBCDIC_TO_ASCII[_e]
    if 0x20 <= _a <= 0x7E or 0xA1 <= _a <= 0xDF:
        TO_EBCDIC.setdefault(_a, _e)
BLANK = TO_EBCDIC[0x20]
MARK = bytes([TO_EBCDIC[0x32], TO_EBCDIC[0x32], TO_EBCDIC[0x44]])  # "22D"


def ebcdic(text):
    """Text of ASCII and half-width katakana in krd418's single-byte EBCDIC code."""
    out = bytearray()
    for ch in text:
        code = ord(ch)
        if 0xFF61 <= code <= 0xFF9F:  # half-width katakana: JIS X 0201 0xA1-0xDF
            code = code - 0xFF61 + 0xA1
        out.append(TO_EBCDIC[code])
    return bytes(out)


def jis(text):
    """Full-width text as JIS X 0208 byte pairs (EUC-JP without its high bits)."""
    return bytes(b & 0x7F for b in text.encode("euc_jp"))


SURNAMES = ["山田", "田中", "鈴木", "佐藤", "高橋", "伊藤", "渡辺", "中村", "小林", "加藤",
            "吉田", "山本", "松本", "井上", "木村", "林", "清水", "山崎", "森", "池田",
            "橋本", "阿部", "石川", "前田", "藤田", "小川", "岡田", "長谷川", "村上", "近藤"]
GIVEN = ["太郎", "花子", "一郎", "次郎", "和子", "博", "誠", "裕子", "健一", "明美", "直樹",
         "恵子", "浩二", "真理", "大輔", "美穂", "翔太", "さくら", "ひろし", "ゆうこ"]
PLACES = ["東京都千代田区", "大阪府大阪市北区", "愛知県名古屋市", "北海道札幌市中央区",
          "福岡県福岡市博多区", "神奈川県横浜市", "京都府京都市左京区", "兵庫県神戸市",
          "宮城県仙台市青葉区", "広島県広島市中区", "新潟県新潟市", "静岡県浜松市"]
ITEMS = ["鉛筆", "消しゴム", "定規", "ノート", "封筒", "用紙", "電池", "時計", "机", "椅子",
         "本棚", "電話機", "印刷機", "computer"]
KANA_WORDS = ["ﾔﾏﾀﾞ", "ﾀﾅｶ", "ｽｽﾞｷ", "ｻﾄｳ", "ﾀｶﾊｼ", "ｲﾄｳ", "ﾜﾀﾅﾍﾞ", "ﾅｶﾑﾗ", "ｺﾊﾞﾔｼ",
              "ﾄｳｷｮｳ", "ｵｵｻｶ", "ﾅｺﾞﾔ", "ｻｯﾎﾟﾛ", "ﾌｸｵｶ", "ｶﾌﾞｼｷｶﾞｲｼｬ", "ｼﾃﾝ", "ﾎﾝｼｬ"]
LATIN_WORDS = ["ACME", "TOKYO", "OSAKA", "Order", "Invoice", "Total", "Branch", "Tokyo",
               "Osaka", "Ltd", "Inc", "CODE", "STOCK", "ITEM", "Paid", "Due"]


def name_jis(rng):
    return jis(rng.choice(SURNAMES) + rng.choice(["", "　"]) + rng.choice(GIVEN))


def place_jis(rng):
    return jis(rng.choice(PLACES))


def item_jis(rng):
    word = rng.choice(ITEMS)
    return jis(word if word.isascii() is False else "パソコン")


def pad(data, width, filler):
    data = data[:width]
    return data + filler * ((width - len(data)) // len(filler)) + filler[: (width - len(data)) % len(filler)]


def text_field(rng, width, kana=True):
    words = []
    while sum(len(w) + 1 for w in words) < width:
        pick = rng.random()
        if kana and pick < 0.45:
            words.append(rng.choice(KANA_WORDS))
        elif pick < 0.8:
            words.append(rng.choice(LATIN_WORDS))
        else:
            words.append(str(rng.randrange(1, 99999)))
    text = " ".join(words)[: rng.randrange(max(1, width // 2), width + 1)]
    return pad(ebcdic(text), width, bytes([BLANK]))


def zoned(rng, width, signed=True):
    digits = [rng.randrange(10) for _ in range(width)]
    lead = rng.randrange(width)
    for i in range(lead):
        digits[i] = 0
    out = bytes(0xF0 + d for d in digits)
    if signed:
        out = out[:-1] + bytes([rng.choice([0xC0, 0xD0]) + digits[-1]])
    return out


def packed(rng, width):
    """A packed-decimal number led by a 0x00 byte: krd418 copies it as a raw run."""
    nibbles = [0, 0] + [rng.randrange(10) for _ in range(2 * width - 3)]
    nibbles.append(rng.choice([0xC, 0xD, 0xF]))
    return bytes(nibbles[i] * 16 + nibbles[i + 1] for i in range(0, 2 * width, 2))


def binary(rng, width):
    """A binary number led by 0x00 whose last byte closes the raw run inside the field."""
    middle = bytes(rng.choice([x for x in range(256) if x & 0x0C != 0x0C]) for _ in range(width - 2))
    last = rng.choice([x for x in range(256) if x & 0x0C == 0x0C])
    return b"\x00" + middle + bytes([last]) if width >= 2 else b"\x00"


class Layout:
    """Fixed-length records of one or more kinds; kind 0 carries the double-byte fields."""

    def __init__(self, rng, length, fields, kinds=2, filler="mixed", dbcs_pad=None,
                 all_marked=False, zeros_next_to_fields=False, binary_ok=True):
        self.length = length
        self.fields = fields  # [(start, length)] of the marked records
        self.rng = rng
        # Fields are padded with 0x00 or JIS blanks. EBCDIC blanks (40 40) are left out: as a
        # pair they give a kanji and singly two blanks, so the true extent would be a choice.
        self.dbcs_pad = dbcs_pad or rng.choice([b"\x00", b"\x21\x21"])
        self.kinds = []
        for k in range(kinds):
            marked = k == 0 or all_marked
            self.kinds.append(self._plan(marked, filler, zeros_next_to_fields, binary_ok, k))

    def _plan(self, marked, filler, zeros, binary_ok, kind):
        rng = self.rng
        plan = []  # (start, width, what)
        taken = [False] * self.length
        if marked and self.fields:
            plan.append((0, 3, "mark"))
            for i in range(3):
                taken[i] = True
            for start, width in self.fields:
                plan.append((start, width, "dbcs"))
                for i in range(start, min(self.length, start + width)):
                    taken[i] = True
        else:
            code = ebcdic(rng.choice(["H", "D", "T", "1", "A", "0", "9", "X", "E"]) + str(kind))
            plan.append((0, 2, ("const", code)))
            taken[0] = taken[1] = True
        pos = 0
        while pos < self.length:
            if taken[pos]:
                pos += 1
                continue
            end = pos
            while end < self.length and not taken[end]:
                end += 1
            gap = pos
            while gap < end:
                room = end - gap
                width = min(room, rng.choice([2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24]))
                choices = ["text", "text", "zoned", "blank"]
                if filler == "zoned-only":
                    choices = ["zoned", "zoned", "zoned", "text"]
                if width >= 3 and filler == "mixed":
                    choices += ["packed"]
                    if binary_ok:
                        choices += ["binary"]
                if zeros and width >= 3 and gap > 0 and taken[gap - 1]:
                    what = "packed"
                else:
                    what = rng.choice(choices)
                if what == "binary":
                    width = min(width, rng.choice([2, 4]))
                elif what == "packed":
                    width = min(width, rng.choice([3, 4, 5, 6, 8]))
                plan.append((gap, width, what))
                gap += width
            pos = end
        plan.sort()
        return plan

    def record(self, kind):
        rng = self.rng
        out = bytearray([BLANK]) * self.length
        for start, width, what in self.kinds[kind]:
            end = min(self.length, start + width)
            w = end - start
            if what == "mark":
                piece = MARK
            elif what == "dbcs":
                pick = rng.random()
                text = name_jis(rng) if pick < 0.6 else (place_jis(rng) if pick < 0.85 else item_jis(rng))
                text = text[: w - (w % 2)]
                piece = pad(text, w, self.dbcs_pad) if self.dbcs_pad != b"\x00" else text + b"\x00" * (w - len(text))
            elif isinstance(what, tuple):
                piece = what[1]
            elif what == "text":
                piece = text_field(rng, w)
            elif what == "zoned":
                piece = zoned(rng, w)
            elif what == "packed":
                piece = packed(rng, w)
            elif what == "binary":
                piece = binary(rng, w)
            else:
                piece = bytes([BLANK]) * w
            out[start:end] = piece[:w]
        return bytes(out)

    def records(self, count, order="random", weights=None):
        """count records; kinds in a fixed cycle ("cycle") or drawn at random."""
        rng = self.rng
        kinds = len(self.kinds)
        pool = None
        if count > 4000:  # big files draw from a pool of records to stay quick to write
            pool = [[self.record(k) for _ in range(300)] for k in range(kinds)]
        out = []
        for i in range(count):
            k = i % kinds if order == "cycle" else rng.choices(range(kinds), weights or [1] * kinds)[0]
            out.append(rng.choice(pool[k]) if pool else self.record(k))
        return out

    def argv(self):
        return ["S%d" % self.length] + ["/%d-%d" % f for f in self.fields]


def random_fields(rng, length, count, low=3, even=True, min_width=4, max_width=30):
    """count double-byte fields that fit the record, apart from each other."""
    fields = []
    tries = 0
    while len(fields) < count and tries < 200:
        tries += 1
        width = rng.randrange(min_width, max_width + 1)
        if even:
            width -= width % 2
        if length - width <= low:
            continue
        start = rng.randrange(low, length - width + 1)
        if all(start + width + 1 < s or s + w + 1 < start for s, w in fields):
            fields.append((start, width))
    return sorted(fields)


class Family:
    def __init__(self, name, folder, manifest, seed):
        self.name = name
        self.folder = os.path.join(folder, name)
        os.makedirs(self.folder, exist_ok=True)
        self.manifest = manifest
        self.count = 0
        self.seed = seed

    def rng(self):
        return random.Random("%s/%d/%d" % (self.name, self.seed, self.count))

    def add(self, data, situation, given, truth, ext="ebc", **facts):
        name = "%s-%03d.%s" % (self.name, self.count, ext)
        with open(os.path.join(self.folder, name), "wb") as file:
            file.write(data)
        entry = {
            "file": os.path.join(self.name, name),
            "family": self.name,
            "situation": situation,
            "given": given,
            "truth": truth,
            "size": len(data),
            "record_length": None,
            "header_length": None,
            "cut_bytes": None,
            "ordinary": False,
            "next_record": None,
            "causes": [],
            "allowed": [],
            "true": {},
        }
        entry.update(facts)
        self.manifest.write(json.dumps(entry, ensure_ascii=False) + "\n")
        self.count += 1


def next_record(offset, length, insert_at):
    return {"offset": offset, "length": length, "insert_at": insert_at}


def wrong_lengths(rng, length):
    """Record lengths an operator gives by mistake for records of `length`."""
    options = [length - 1, length + 1, length * 2, 80, 100, 120, 256]
    if length % 2 == 0:
        options.append(length // 2)
    if length % 3 == 0:
        options.append(length // 3)
    options = [o for o in options if 1 <= o <= 1024 and o != length]
    return rng.choice(options)


def given_for(rng, layout, right_share=0.4):
    """The line a job gives: the right one, one with a field missing or moved, or another length."""
    right = layout.argv()
    pick = rng.random()
    if pick < right_share:
        return right, []
    if pick < right_share + 0.2 and layout.fields:
        return right[:1] + right[2:], ["field-layout"]
    if pick < right_share + 0.3 and layout.fields:
        start, width = layout.fields[0]
        moved = max(3, start + rng.choice([-2, 2, 4]))
        return [right[0], "/%d-%d" % (moved, width)] + right[2:], ["field-layout"]
    return ["S%d" % wrong_lengths(rng, layout.length)] + right[1:], ["field-layout"]


def count_for(rng, length, size):
    return max(2, size // length)


SIZES_SMALL = [3000, 12000, 40000, 100000, 300000]
SIZES_BIG = [4_500_000, 6_000_000, 9_000_000]


def pick_size(rng, big_share):
    if rng.random() < big_share:
        return rng.choice(SIZES_BIG)
    return rng.choice(SIZES_SMALL)


# ---------------------------------------------------------------- families


def fam_zoned_90(fam, n, big_share):
    for _ in range(n):
        rng = fam.rng()
        length = rng.choice([90, 90, 90, 96, 150, 126])
        half = length // 2
        fields = [(rng.randrange(half, length - 20) & ~1 | 0, 20)] if rng.random() < 0.7 else \
            [(rng.randrange(3, half - 20), 20)]
        if rng.random() < 0.4:
            fields = sorted(fields + random_fields(rng, length, 1, low=3, max_width=12))
            fields = [f for i, f in enumerate(fields) if i == 0 or fields[i - 1][0] + fields[i - 1][1] < f[0]]
        layout = Layout(rng, length, fields, kinds=rng.choice([1, 2]), filler="zoned-only",
                        all_marked=True)
        count = count_for(rng, length, pick_size(rng, big_share))
        data = b"".join(layout.records(count))
        given, allowed = given_for(rng, layout)
        if rng.random() < 0.25:
            given = ["S%d" % half] + layout.argv()[1:]
        fam.add(data, "zoned-decimal records with double-byte text, every record marked 22D",
                given, layout.argv(), record_length=length, ordinary=True, allowed=allowed,
                next_record=next_record(0, length, count * length))


def fam_blank_200(fam, n, big_share):
    for _ in range(n):
        rng = fam.rng()
        length = rng.choice([200, 200, 160, 240, 400])
        fields = [(rng.randrange(length // 2, length - 40) & ~1, rng.choice([20, 30, 40]))]
        layout = Layout(rng, length, fields, kinds=2)
        count = count_for(rng, length, pick_size(rng, big_share))
        used = rng.randrange(max(1, count // 10), max(2, count // 2))
        recs = layout.records(used)
        blank_rec = bytes([BLANK]) * length
        data = b"".join(recs) + blank_rec * (count - used)
        given, allowed = given_for(rng, layout)
        if rng.random() < 0.3:
            given = ["S%d" % (length // 2)] + layout.argv()[1:]
        fam.add(data, "records with data, then blank pre-allocated records to the end",
                given, layout.argv(), record_length=length, ordinary=True, allowed=allowed,
                next_record=next_record(len(data) - length, length, len(data)),
                true={"blank_records": count - used})


def fam_three_kinds(fam, n, big_share):
    for i in range(n):
        rng = fam.rng()
        length = rng.choice([80, 80, 64, 100, 120])
        kinds = rng.choice([3, 3, 2, 4])
        fields = random_fields(rng, length, rng.choice([1, 2]), low=3, max_width=24)
        layout = Layout(rng, length, fields, kinds=kinds)
        size = pick_size(rng, big_share)
        count = (size // (length * kinds)) * kinds + rng.choice([1, 1, 2, kinds - 1, 0])
        count = max(count, kinds + 1)
        data = b"".join(layout.records(count, order="cycle"))
        given, allowed = given_for(rng, layout)
        if rng.random() < 0.35:
            given = ["S%d" % (length * kinds)] + layout.argv()[1:]
        nxt = count % kinds  # the kind that comes next
        fam.add(data, "record kinds in a fixed order (%d kinds), %d records" % (kinds, count),
                given, layout.argv(), record_length=length, ordinary=True, allowed=allowed,
                next_record=next_record(nxt * length, length, count * length),
                true={"kinds": kinds, "records": count})


def fam_layout_change(fam, n, big_share):
    for _ in range(n):
        rng = fam.rng()
        l1, l2 = rng.sample([80, 100, 120, 128, 150, 200, 256, 300], 2)
        change = rng.randrange(4_300_000, 5_200_000)
        n1 = change // l1
        fields1 = random_fields(rng, l1, 1, max_width=20)
        fields2 = random_fields(rng, l2, 1, max_width=20)
        a = Layout(rng, l1, fields1, kinds=2)
        b = Layout(rng, l2, fields2, kinds=2)
        n2 = rng.randrange(1_000_000, 3_000_000) // l2
        data = b"".join(a.records(n1)) + b"".join(b.records(n2))
        fam.add(data, "the layout changes past 4 MiB: %d-byte records up to byte %d, then %d-byte"
                % (l1, n1 * l1, l2), a.argv(), "none", causes=["layout-change"],
                true={"kind": "two layouts", "lengths": [l1, l2], "change_at": n1 * l1})


def fam_two_lengths(fam, n, big_share):
    for _ in range(n):
        rng = fam.rng()
        l1, l2 = rng.sample([40, 64, 80, 90, 96, 100, 120, 133, 160, 200], 2)
        a = Layout(rng, l1, random_fields(rng, l1, 1, max_width=16), kinds=2)
        b = Layout(rng, l2, random_fields(rng, l2, 1, max_width=16), kinds=2)
        size = rng.choice([20000, 60000, 200000, 800000])
        n1 = rng.randrange(size // 4, 3 * size // 4) // l1
        n2 = max(5, (size - n1 * l1) // l2)
        data = b"".join(a.records(n1)) + b"".join(b.records(n2))
        fam.add(data, "%d records of %d bytes, then %d of %d bytes" % (n1, l1, n2, l2),
                rng.choice([a.argv(), b.argv()]), "none", causes=["layout-change"],
                true={"kind": "two record lengths", "lengths": [l1, l2], "change_at": n1 * l1})


def fam_padded_blocks(fam, n, big_share):
    for _ in range(n):
        rng = fam.rng()
        length = rng.choice([90, 100, 130, 250, 94, 120])
        block = rng.choice([4096, 3120, 6144, 8000, 27998 // 10])
        per = block // length
        if per * length == block:
            block += rng.randrange(3, 40)
        fields = random_fields(rng, length, 1, max_width=20)
        layout = Layout(rng, length, fields, kinds=2)
        filler = rng.choice([b"\x00", bytes([BLANK]), b"\xff"])
        blocks = max(2, pick_size(rng, big_share * 0.5) // block)
        data = b"".join(b"".join(layout.records(per)) + filler * (block - per * length)
                        for _ in range(blocks))
        given = rng.choice([layout.argv(), ["S%d" % min(block, 1024)] + layout.argv()[1:]])
        fam.add(data, "blocks of %d bytes, each %d records of %d and padding 0x%02X"
                % (block, per, length, filler[0]), given, "none", causes=["blocked"],
                true={"kind": "blocks padded to a fixed size", "block": block,
                      "record_length": length, "records_per_block": per})


def utf16_lines(rng, width, newline):
    lines = []
    for _ in range(rng.randrange(50, 3000)):
        text = rng.choice(SURNAMES) + rng.choice(GIVEN) + " " + rng.choice(PLACES) + " " + \
            str(rng.randrange(100000)) + " " + rng.choice(ITEMS)
        lines.append(text[:width].ljust(width) + newline)
    return "".join(lines)


def fam_utf16(fam, n, big_share):
    for _ in range(n):
        rng = fam.rng()
        width = rng.choice([40, 38, 60, 30, 80])
        newline = rng.choice(["\r\n", "\n"])
        order = rng.choice(["utf-16-le", "utf-16-be"])
        bom = rng.random() < 0.5
        text = utf16_lines(rng, width, newline)
        data = text.encode(order)
        if bom:
            data = ("\ufeff".encode(order)) + data
        period = 2 * (width + len(newline))
        given = rng.choice([["S%d" % period], ["S80"], ["S%d" % period, "/0-%d" % (2 * width)]])
        fam.add(data, "UTF-16 text, %s, %s byte-order mark, a line end every %d bytes"
                % (order[-2:].upper(), "with" if bom else "without", period), given, "none",
                ext="txt", causes=["not-ebcdic"],
                true={"kind": "UTF-16 text", "order": order[-2:], "bom": bom, "line_bytes": period})


def variable_records(rng, count, low, high, same=None):
    layout_lengths = {}
    out = []
    for _ in range(count):
        length = same or rng.randrange(low, high + 1)
        if length not in layout_lengths:
            fields = random_fields(rng, length, 1, max_width=min(16, length - 6)) if length > 24 else []
            layout_lengths[length] = Layout(rng, length, fields, kinds=2)
        out.append(layout_lengths[length].record(rng.randrange(2)))
    return out


def fam_prefixes(fam, n, big_share):
    forms = ["2be-incl", "2be-excl", "2le-incl", "2le-excl", "4be-incl", "4be-excl", "4le-excl"]
    for i in range(n):
        rng = fam.rng()
        form = forms[i % len(forms)]
        same = rng.choice([None, None, rng.choice([60, 80, 100])])
        recs = variable_records(rng, rng.randrange(50, 4000), 20, 400, same)
        size_bytes = 2 if form.startswith("2") else 4
        out = bytearray()
        for rec in recs:
            value = len(rec) + (size_bytes if form.endswith("incl") else 0)
            fmt = {"2be": ">H", "2le": "<H", "4be": ">I", "4le": "<I"}[form[:3]]
            out += struct.pack(fmt, value) + rec
        given = ["S%d" % (same + size_bytes)] if same else ["S%d" % rng.choice([80, 100, 200])]
        fam.add(bytes(out), "records each led by a %d-byte length, %s, %s itself%s"
                % (size_bytes, "big-endian" if "be" in form else "little-endian",
                   "counting" if form.endswith("incl") else "not counting",
                   ", all of one length" if same else ""), given, "none",
                causes=["variable-length"],
                true={"kind": "length prefixes", "form": form, "records": len(recs)})


def fam_rdw(fam, n, big_share):
    for i in range(n):
        rng = fam.rng()
        same = rng.choice([None, None, rng.choice([76, 80, 96])])
        recs = variable_records(rng, rng.randrange(50, 3000), 16, 500, same)
        with_bdw = i % 2 == 1
        out = bytearray()
        block = bytearray()
        limit = rng.choice([4096, 8192, 27998])
        def flush():
            if block:
                out.extend(struct.pack(">HH", len(block) + 4, 0) + block)
                block.clear()
        for rec in recs:
            rdw = struct.pack(">HH", len(rec) + 4, 0) + rec
            if with_bdw:
                if len(block) + len(rdw) + 4 > limit:
                    flush()
                block.extend(rdw)
            else:
                out.extend(rdw)
        flush()
        given = ["S%d" % (same + 4)] if same else ["S%d" % rng.choice([80, 84, 100])]
        fam.add(bytes(out), "variable-length records with record descriptor words%s%s"
                % (" and block descriptor words" if with_bdw else "",
                   ", all of one length" if same else ""), given, "none",
                causes=["variable-length"],
                true={"kind": "RDW" + ("+BDW" if with_bdw else ""), "records": len(recs)})


def fam_spanned(fam, n, big_share):
    for _ in range(n):
        rng = fam.rng()
        seg_max = rng.choice([200, 256, 500, 1000])
        count = rng.randrange(30, 1500)
        out = bytearray()
        for _ in range(count):
            length = rng.randrange(50, 3 * seg_max)
            rec = b"".join(variable_records(rng, (length + 99) // 100, 100, 100))[:length]
            pieces = [rec[j:j + seg_max] for j in range(0, len(rec), seg_max)]
            for k, piece in enumerate(pieces):
                code = 0 if len(pieces) == 1 else (1 if k == 0 else (2 if k == len(pieces) - 1 else 3))
                out += struct.pack(">HBB", len(piece) + 4, code, 0) + piece
        fam.add(bytes(out), "spanned records in segments of at most %d bytes, no block words"
                % seg_max, ["S%d" % rng.choice([seg_max, seg_max + 4, 80])], "none",
                causes=["variable-length"], true={"kind": "spanned segments", "records": count})


def fam_ebcdic_lines(fam, n, big_share):
    for _ in range(n):
        rng = fam.rng()
        end = rng.choice([b"\x15", b"\x25", b"\x0d\x25"])
        out = bytearray()
        for _ in range(rng.randrange(100, 5000)):
            out += text_field(rng, rng.randrange(10, 120)).rstrip(bytes([BLANK])) + end
        fam.add(bytes(out), "EBCDIC text lines of varying length, each ended by %s" % end.hex(),
                ["S%d" % rng.choice([80, 81, 120])], "none", causes=["variable-length"],
                allowed=["line-ends"], true={"kind": "lines of varying length"})


LATIN_TEXT = {
    "de": "Müller Schäfer Straße Größe Bäckerei Hauptstraße München Köln Düsseldorf Rechnung Betrag Kunde Lieferung Zahlung offen bezahlt",
    "fr": "Société Générale rue de la Paix Montréal Crédit facture payée élève château Lyon Marseille client montant reçu",
    "es": "Señor Peña Avenida Constitución Madrid Sevilla factura pagado cliente cantidad España Málaga pedido",
    "it": "Via Roma Milano Torino fattura cliente importo pagato Napoli Firenze ordine consegna Rossi Bianchi",
    "en": "Smith and Sons Limited High Street London Manchester invoice paid customer amount order delivery account",
    "da": "Jensen Nielsen Hansen Vesterbrogade Kobenhavn Aarhus faktura betalt kunde belob ordre levering",
    "sv": "Andersson Johansson Storgatan Stockholm Goteborg faktura betald kund belopp order leverans",
    "is": "Jonsson Sigurdsson Laugavegur Reykjavik Akureyri reikningur greitt vidskiptavinur upphaed",
}
# Pages Python writes itself, and pages written here with letters, digits, blanks and the
# common punctuation only, which stand at the same bytes in all of these pages.
LATIN_PAGES = [("cp037", "en"), ("cp273", "de"), ("cp500", "fr"), ("cp1140", "en"),
               ("cp500", "es"), ("cp273", "de"), ("cp1026", "en"), ("cp277", "da"),
               ("cp278", "sv"), ("cp280", "it"), ("cp284", "es"), ("cp285", "en"),
               ("cp297", "fr"), ("cp871", "is")]


def latin_encode(text, page):
    try:
        return text.encode(page)
    except LookupError:
        plain = "".join(ch if ch.isascii() else "e" for ch in text)
        return plain.encode("cp500")


def fam_latin(fam, n, big_share):
    for i in range(n):
        rng = fam.rng()
        page, lang = LATIN_PAGES[i % len(LATIN_PAGES)]
        words = LATIN_TEXT[lang].split()
        length = rng.choice([80, 100, 120, 133])
        count = count_for(rng, length, pick_size(rng, big_share * 0.3))
        recs = []
        for r in range(count):
            name = " ".join(rng.choice(words) for _ in range(rng.randrange(2, 5)))
            city = rng.choice(words)
            body = latin_encode(name[:40].ljust(40) + city[:20].ljust(20), page)
            rec = latin_encode("%06d" % r, page) + body
            while len(rec) < length - 5:
                rec += zoned(rng, 5)
            rec = (rec + packed(rng, 5))[:length]
            rec += latin_encode(" " * (length - len(rec)), page)
            recs.append(rec)
        data = b"".join(recs)
        fam.add(data, "fixed-length records of Western text, mixed case, in code page %s"
                % page[2:], ["S%d" % length], "none", causes=["latin-ebcdic"],
                true={"kind": "Latin EBCDIC", "page": page[2:], "language": lang,
                      "record_length": length})


def good_file(rng, size=None):
    length = rng.choice([40, 64, 80, 100, 128, 200, 256])
    layout = Layout(rng, length, random_fields(rng, length, rng.choice([0, 1, 2])), kinds=2)
    count = count_for(rng, length, size or rng.choice([20000, 100000, 400000]))
    return b"".join(layout.records(count)), layout


def fam_compressed(fam, n, big_share):
    kinds = ["gzip", "bzip2", "xz", "zip", "tar", "tar.gz"]
    for i in range(n):
        rng = fam.rng()
        kind = kinds[i % len(kinds)]
        inner, layout = good_file(rng)
        if kind == "gzip":
            data = gzip.compress(inner, mtime=0)
        elif kind == "bzip2":
            data = bz2.compress(inner)
        elif kind == "xz":
            data = lzma.compress(inner)
        elif kind == "zip":
            buf = io.BytesIO()
            with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
                z.writestr(zipfile.ZipInfo("data.ebc", (2026, 1, 1, 0, 0, 0)), inner)
            data = buf.getvalue()
        else:
            buf = io.BytesIO()
            with tarfile.open(fileobj=buf, mode="w:gz" if kind == "tar.gz" else "w",
                              format=tarfile.USTAR_FORMAT) as t:
                info = tarfile.TarInfo("data.ebc")
                info.size = len(inner)
                info.mtime = 0
                t.addfile(info, io.BytesIO(inner))
            data = buf.getvalue()
            if kind == "tar.gz":
                data = gzip.compress(data, mtime=0)  # deterministic outer layer
        fam.add(data, "a good record file packed with %s" % kind, layout.argv(), "none",
                ext="ebc." + kind.replace("bzip2", "bz2").replace("gzip", "gz"),
                causes=["compressed"], true={"kind": "compressed", "format": kind,
                                              "inner_line": layout.argv()})


def fam_text_codes(fam, n, big_share):
    codes = ["ascii", "shift_jis", "euc_jp", "utf-8"]
    for i in range(n):
        rng = fam.rng()
        code = codes[i % len(codes)]
        fixed = rng.random() < 0.5
        width = rng.choice([60, 78, 100])
        newline = rng.choice(["\r\n", "\n"])
        lines = []
        for r in range(rng.randrange(100, 6000)):
            if code == "ascii":
                line = "%06d,%s,%s,%d" % (r, rng.choice(LATIN_WORDS), rng.choice(LATIN_WORDS),
                                          rng.randrange(10 ** 6))
            else:
                line = "%06d %s%s %s %d" % (r, rng.choice(SURNAMES), rng.choice(GIVEN),
                                            rng.choice(PLACES), rng.randrange(10 ** 6))
            enc = line.encode(code)[:width] if fixed else line.encode(code)
            if fixed:
                enc = enc.decode(code, "ignore").encode(code)
                enc = enc + b" " * (width - len(enc))
            lines.append(enc + newline.encode())
        data = b"".join(lines)
        given = ["S%d" % (width + len(newline))] if fixed else ["S%d" % rng.choice([80, 100])]
        fam.add(data, "%s text, %s lines ended by %s" % (code, "fixed-width" if fixed else "varying",
                                                      "CR LF" if len(newline) == 2 else "LF"),
                given, "none", ext="txt", causes=["not-ebcdic"],
                true={"kind": "text", "code": code})


def fam_text_mode(fam, n, big_share):
    for _ in range(n):
        rng = fam.rng()
        length = rng.choice([80, 100, 120, 64])
        fields = random_fields(rng, length, rng.choice([0, 1]), max_width=20)
        layout = Layout(rng, length, fields, kinds=2)
        count = count_for(rng, length, pick_size(rng, big_share * 0.5))
        strip = rng.random() < 0.5
        newline = rng.choice([b"\r\n", b"\n"])
        out = bytearray()
        for rec in layout.records(count):
            line = bytearray()
            pos = 0
            marked = rec[:3] == MARK
            while pos < length:
                field = next((f for f in fields if f[0] == pos), None) if marked else None
                if field:
                    pairs = rec[pos:pos + field[1]]
                    for j in range(0, len(pairs) - 1, 2):
                        if pairs[j] == 0:
                            line += b"  "
                            continue
                        try:
                            line += (bytes([pairs[j] | 0x80, pairs[j + 1] | 0x80]).decode("euc_jp")
                                     .encode("shift_jis"))
                        except UnicodeError:
                            line += b"  "
                    pos += field[1]
                else:
                    line.append(EBCDIC_TO_ASCII[rec[pos]])
                    pos += 1
            if strip:
                line = line.rstrip(b" ")
            out += line + newline
        fam.add(bytes(out), "a %d-byte record file sent in text mode (converted, line ends added%s)"
                % (length, ", trailing blanks dropped" if strip else ""), layout.argv(), "none",
                causes=["not-ebcdic"], true={"kind": "sent in text mode", "record_length": length})


def fam_headers(fam, n, big_share):
    for _ in range(n):
        rng = fam.rng()
        length = rng.choice([80, 100, 120, 128, 200, 256])
        header_len = rng.choice([8, 16, 40, 64, 100, 128, 256, 300, 512, 1000, 1200])
        if header_len % length == 0:
            header_len += 20
        kind = rng.choice(["ebcdic-label", "ascii", "binary"])
        if kind == "ebcdic-label":
            header = ebcdic("HDR1 PAYROLL.MONTHLY %08d VOL001 " % rng.randrange(10 ** 8))
            header = pad(header, header_len, bytes([BLANK]))
        elif kind == "ascii":
            header = pad(("FILE=%s DATE=2026-12-15 RECLEN=%d\r\n" % (
                rng.choice(LATIN_WORDS), length)).encode(), header_len, b" ")
        else:
            header = pad(struct.pack(">IIHH", rng.randrange(1 << 31), rng.randrange(1 << 20),
                                     length, 1), header_len, b"\x00")
        layout = Layout(rng, length, random_fields(rng, length, rng.choice([1, 2])), kinds=2)
        count = count_for(rng, length, pick_size(rng, big_share))
        data = header + b"".join(layout.records(count))
        fam.add(data, "a %d-byte header (%s) before %d-byte records" % (header_len, kind, length),
                layout.argv(), "none", causes=["header"], record_length=length,
                header_length=header_len, cut_bytes=header_len,
                true={"kind": "header", "header": kind, "line_after_cut": layout.argv()})


def fam_cut(fam, n, big_share):
    for _ in range(n):
        rng = fam.rng()
        length = rng.choice([50, 80, 90, 100, 128, 200, 300, 512])
        layout = Layout(rng, length, random_fields(rng, length, rng.choice([0, 1, 2])), kinds=2)
        count = count_for(rng, length, pick_size(rng, big_share))
        keep = rng.randrange(1, length)
        data = b"".join(layout.records(count + 1))[: count * length + keep]
        given, allowed = given_for(rng, layout, right_share=0.5)
        fam.add(data, "a transfer cut in the middle of a record (%d of %d bytes left)"
                % (keep, length), given, layout.argv(), record_length=length, allowed=allowed,
                next_record=next_record(0, length, count * length),
                true={"trailing": keep})


def fam_packed_zero(fam, n, big_share):
    for _ in range(n):
        rng = fam.rng()
        length = rng.choice([80, 100, 120, 150])
        fields = random_fields(rng, length, rng.choice([1, 2]), low=6, min_width=10, max_width=24)
        layout = Layout(rng, length, fields, kinds=2, dbcs_pad=b"\x00", zeros_next_to_fields=True)
        # Each field is followed (and some preceded) by a packed number that starts with 0x00.
        for plan in layout.kinds[:1]:
            for start, width in fields:
                before = [p for p in plan if p[0] + p[1] == start and p[2] not in ("mark", "dbcs")]
                for p in before:
                    if p[1] >= 3 and rng.random() < 0.5:
                        plan[plan.index(p)] = (p[0], p[1], "packed")
        count = count_for(rng, length, pick_size(rng, big_share))
        data = b"".join(layout.records(count))
        given, allowed = given_for(rng, layout, right_share=0.6)
        fam.add(data, "double-byte fields padded with 0x00, packed numbers led by 0x00 beside them",
                given, layout.argv(), record_length=length, ordinary=True, allowed=allowed,
                next_record=next_record(0, length, count * length))


def fam_good_varied(fam, n, big_share):
    for _ in range(n):
        rng = fam.rng()
        length = rng.choice([rng.randrange(3, 40), rng.randrange(40, 300), rng.randrange(300, 1025),
                             80, 120, 256])
        nf = 0 if length < 12 else rng.choice([0, 1, 2, 3])
        fields = random_fields(rng, length, nf, max_width=min(40, max(4, length // 3)))
        kinds = rng.choice([1, 2, 3])
        layout = Layout(rng, length, fields, kinds=kinds, binary_ok=rng.random() < 0.7)
        count = count_for(rng, length, pick_size(rng, big_share))
        data = b"".join(layout.records(count))
        given, allowed = given_for(rng, layout, right_share=0.7)
        fam.add(data, "an ordinary file of %d-byte records, %d kinds, %d fields"
                % (length, kinds, len(fields)), given, layout.argv(), record_length=length,
                ordinary=True, allowed=allowed,
                next_record=next_record(0, length, count * length))


def fam_line_ends(fam, n, big_share):
    ends = [b"\x15", b"\x25", b"\x0d\x25", b"\x0d\x0a", b"\x0a"]
    for i in range(n):
        rng = fam.rng()
        end = ends[i % len(ends)]
        length = rng.choice([80, 80, 100, 120, 133, 64])
        layout = Layout(rng, length, random_fields(rng, length, rng.choice([0, 1, 2])), kinds=2)
        count = count_for(rng, length + len(end), pick_size(rng, big_share))
        data = b"".join(rec + end for rec in layout.records(count))
        truth = ["S%d" % (length + len(end))] + layout.argv()[1:]
        given = rng.choice([layout.argv(), layout.argv(), truth])
        fam.add(data, "%d-byte records, each followed by the line end %s" % (length, end.hex()),
                given, truth, record_length=length + len(end), allowed=["line-ends"],
                next_record=next_record(0, length + len(end), len(data)),
                true={"line_end": end.hex(), "record_without_line_end": length})


FAMILIES = [
    ("zoned-90-dbcs", fam_zoned_90, 30, 0.15),
    ("blank-preallocated", fam_blank_200, 30, 0.15),
    ("kinds-in-order", fam_three_kinds, 30, 0.15),
    ("layout-change-past-4mib", fam_layout_change, 20, 1.0),
    ("two-lengths", fam_two_lengths, 25, 0.0),
    ("padded-blocks", fam_padded_blocks, 25, 0.2),
    ("utf-16-lines", fam_utf16, 24, 0.0),
    ("length-prefixes", fam_prefixes, 28, 0.0),
    ("rdw-bdw", fam_rdw, 24, 0.0),
    ("spanned-segments", fam_spanned, 20, 0.0),
    ("ebcdic-text-lines", fam_ebcdic_lines, 20, 0.0),
    ("latin-code-pages", fam_latin, 28, 0.3),
    ("compressed-archives", fam_compressed, 24, 0.0),
    ("text-codes", fam_text_codes, 24, 0.0),
    ("sent-in-text-mode", fam_text_mode, 24, 0.2),
    ("headers", fam_headers, 30, 0.2),
    ("cut-mid-record", fam_cut, 25, 0.2),
    ("packed-zero-beside-fields", fam_packed_zero, 30, 0.15),
    ("good-varied", fam_good_varied, 40, 0.15),
    ("records-with-line-ends", fam_line_ends, 25, 0.1),
]


def verify(folder):
    """Checks the ordinary files up to 1 MB without inspect: every raw run ends in its own
    record, every 22D record's fields hold whole JIS X 0208 pairs or padding, and the size is
    a whole number of records. Returns the files that fail."""
    bad = []
    with open(os.path.join(folder, "manifest.jsonl"), encoding="utf-8") as manifest:
        for line in manifest:
            entry = json.loads(line)
            if not entry["ordinary"] or entry["size"] > 1_000_000:
                continue
            with open(os.path.join(folder, entry["file"]), "rb") as file:
                data = file.read()
            length = int(entry["truth"][0][1:])
            fields = {int(a[1:].split("-")[0]): int(a.split("-")[1]) for a in entry["truth"][1:]}
            fault = None if len(data) % length == 0 else "size"
            for at in range(0, len(data) - length + 1, length):
                rec = data[at:at + length]
                marked = rec[:3] == MARK
                pos, run = 0, False
                while pos < length and not fault:
                    if marked and pos in fields:
                        text = rec[pos:pos + fields[pos]].split(b"\x00")[0]
                        for j in range(0, len(text) - 1, 2):
                            if not (0x21 <= text[j] <= 0x7E and 0x21 <= text[j + 1] <= 0x7E):
                                if text[j:j + 2] != bytes([BLANK, BLANK]):
                                    fault = "pair at %d" % (at + pos + j)
                        pos += fields[pos]
                        continue
                    if run:
                        run = rec[pos] & 0x0C != 0x0C
                    elif rec[pos] == 0:
                        run = True
                    pos += 1
                if run and not fault:
                    fault = "raw run open at the end of the record at %d" % at
                if fault:
                    break
            if fault:
                bad.append((entry["file"], fault))
    return bad


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default="build/heldout")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--scale", type=float, default=1.0, help="share of each family's files")
    parser.add_argument("--only", help="comma-separated families to write")
    parser.add_argument("--verify", action="store_true",
                        help="only check the ordinary files already written in --out")
    options = parser.parse_args()
    if options.verify:
        bad = verify(options.out)
        for name, fault in bad:
            print("%s: %s" % (name, fault))
        print("%d ordinary files fail the check" % len(bad))
        raise SystemExit(1 if bad else 0)
    os.makedirs(options.out, exist_ok=True)
    only = set(options.only.split(",")) if options.only else None
    with open(os.path.join(options.out, "manifest.jsonl"), "w", encoding="utf-8") as manifest:
        for name, make, count, big_share in FAMILIES:
            if only and name not in only:
                continue
            fam = Family(name, options.out, manifest, options.seed)
            make(fam, max(1, round(count * options.scale)), big_share)
            print("%-28s %3d files" % (name, fam.count), flush=True)


if __name__ == "__main__":
    main()

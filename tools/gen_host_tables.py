#!/usr/bin/env python3
"""Builds convert/host_tables.cpp, the compiled tables of the IBM Japanese host codes
(CCSID 930, 939, 1390, 1399), from Debian's ICU through its `uconv` program.

    python3 tools/gen_host_tables.py > convert/host_tables.cpp

The programs never need ICU: the output is committed with this script, and running the
script again on the same ICU gives the same file byte for byte.

How each table is made
- Host code to Unicode: ICU's converters ibm-930, ibm-939, ibm-1390, ibm-1399 (no
  fallbacks), every single byte and every pair (both bytes 0x40-0xFF) on its own.
  930 and 939 share one double-byte table, 1390 and 1399 another; the script checks this.
- Unicode to the target, for pairs: ICU's windows-31j (Microsoft's reading of CP932) under
  --mapping microsoft, ICU's ibm-943_P130-1999 (IBM's Shift_JIS, code page 943) under
  --mapping ibm. Only a two-byte result counts: a pair never becomes one byte.
- Unicode to the target, for single bytes: by rule (below), never to two bytes, so that
  every record keeps its length.

The differences applied on purpose (each also in docs/host-codes.md):
1. The five disputed characters. IBM's host codes 0x43A1, 0x444A, 0x447C, 0x426A, 0x4260
   are U+301C, U+2014, U+2016, U+00A6, U+2212 in IBM's Unicode; Microsoft's CP932 table
   holds the same JIS cells as U+FF5E, U+2015, U+2225, U+FFE4, U+FF0D. Under microsoft
   the script reads them as Microsoft's characters, so they reach 0x8160, 0x815C, 0x8161,
   0xFA55, 0x817C (ICU's own route substitutes them). Under ibm they reach the same cells
   through IBM's table. 1390 and 1399 also hold Microsoft's five as codes of their own
   (0xE9F4, 0xDDB7, 0xDFE5, 0xE9F5, 0xE9F3): under microsoft they reach the same cells;
   under ibm they are substituted, as IBM's table has no such characters.
2. Single bytes: ASCII U+0000-U+007F give the same byte (Windows and glibc do so; ICU's
   windows-31j and ibm-943 exchange 0x1A, 0x1C and 0x7F), half-width katakana
   U+FF61-U+FF9F give 0xA1-0xDF, and target bytes 0x5C and 0x7E go to one host character
   each: under ibm the yen sign U+00A5 and the overline U+203E (JIS X 0201, IBM's 943),
   under microsoft the backslash U+005C and the tilde U+007E (Windows). The other two are
   substituted, never folded onto the same byte. Everything else (C1 controls, cent,
   pound, not sign, euro) has no single byte in the target and is substituted.
3. The user-defined area 0x6941-0x7FFE (23 lead bytes, trail bytes 0x41-0xFE: 4,370
   codes): the first 1,880 in that order go to CP932's user area 0xF040-0xF9FC in order,
   the rest are substituted; gaiji files map them at run time.
4. shift_jis keeps the JIS X 0208 cells (the set Python's shift_jis codec decodes) and
   the JIS X 0201 single bytes; the program removes the rest from the cp932 table when it
   sets up (see convert/host_code.cpp), so the table below holds only CP932.
"""

import subprocess
import sys

CODES = ["930", "939", "1390", "1399"]
FAMILY = {"930": 0, "939": 0, "1390": 1, "1399": 1}  # double-byte table shared
FIVE_IBM_TO_MICROSOFT = {0x301C: 0xFF5E, 0x2014: 0x2015, 0x2016: 0x2225, 0x00A6: 0xFFE4,
                         0x2212: 0xFF0D}
TARGET_CONVERTER = {"microsoft": "windows-31j", "ibm": "ibm-943_P130-1999"}
MAPPINGS = ["ibm", "microsoft"]


def uconv(args, data):
    result = subprocess.run(["uconv", "--no-fallback"] + args, input=data, capture_output=True,
                            check=False)
    return result.stdout


def split_utf32(data, separator):
    items = [[]]
    for i in range(0, len(data), 4):
        c = int.from_bytes(data[i:i + 4], "big")
        if c == separator:
            items.append([])
        else:
            items[-1].append(c)
    return items[:-1]


def decode_singles(code):
    """Host byte -> Unicode code point or None; SO and SI excluded. Each byte is followed by
    a double-byte space, which no single byte gives."""
    singles = [b for b in range(256) if b not in (0x0E, 0x0F)]
    data = b"".join(bytes([b]) + b"\x0e\x40\x40\x0f" for b in singles)
    items = split_utf32(uconv(["-f", "ibm-" + code, "-t", "utf-32be", "-i"], data), 0x3000)
    assert len(items) == len(singles), code
    return {b: (x[0] if len(x) == 1 else None) for b, x in zip(singles, items)}


def decode_pairs(code):
    """Host pair -> Unicode code point or None (also for the pairs that give two code
    points). Each pair is closed and followed by a line feed, which no pair gives."""
    pairs = [(a, b) for a in range(0x40, 0x100) for b in range(0x40, 0x100)]
    data = b"".join(b"\x0e" + bytes(p) + b"\x0f\x25" for p in pairs)
    items = split_utf32(uconv(["-f", "ibm-" + code, "-t", "utf-32be", "-i"], data), 0x0A)
    assert len(items) == len(pairs), code
    return {(a << 8) | b: (x[0] if len(x) == 1 else None) for (a, b), x in zip(pairs, items)}


def encode_pairs(code_points, converter):
    """Unicode -> two-byte target code, or None. Each code point is followed by a line
    feed; no character of a pair gives a line feed."""
    code_points = sorted(code_points)
    data = "".join(chr(c) + "\n" for c in code_points).encode("utf-8")
    out = uconv(["-f", "utf-8", "-t", converter, "-c"], data).split(b"\n")[:-1]
    assert len(out) == len(code_points), converter
    return {c: (int.from_bytes(o, "big") if len(o) == 2 else None)
            for c, o in zip(code_points, out)}


def single_target(code_point, mapping):
    if code_point is None:
        return None
    special = {"ibm": {0x00A5: 0x5C, 0x203E: 0x7E}, "microsoft": {0x5C: 0x5C, 0x7E: 0x7E}}
    if code_point in special[mapping]:
        return special[mapping][code_point]
    if code_point < 0x80 and code_point not in (0x5C, 0x7E):
        return code_point
    if 0xFF61 <= code_point <= 0xFF9F:
        return code_point - 0xFF61 + 0xA1
    return None


def user_area_codes():
    return [(lead << 8) | trail for lead in range(0x69, 0x80) for trail in range(0x41, 0xFF)]


def cp932_user_area():
    return [(lead << 8) | trail for lead in range(0xF0, 0xFA)
            for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD))]


def pair_tables(decoded):
    """{mapping: {host pair: target code or None}} for one double-byte table."""
    tables = {}
    for mapping in MAPPINGS:
        wanted = set()
        for u in decoded.values():
            if u is not None:
                wanted.add(FIVE_IBM_TO_MICROSOFT.get(u, u) if mapping == "microsoft" else u)
        encoded = encode_pairs(wanted, TARGET_CONVERTER[mapping])
        table = {}
        for host, u in decoded.items():
            if u is None:
                table[host] = None
                continue
            if mapping == "microsoft":
                u = FIVE_IBM_TO_MICROSOFT.get(u, u)
            table[host] = encoded[u]
        area = user_area_codes()
        user = cp932_user_area()
        assert len(area) == 4370 and len(user) == 1880
        for i, host in enumerate(area):
            table[host] = user[i] if i < len(user) else None
        tables[mapping] = table
    return tables


def jis_x0208_cells():
    """Shift_JIS codes of the JIS X 0208 cells, from Python's own shift_jis codec."""
    cells = set()
    for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0xF0)):
        for trail in range(0x40, 0xFD):
            try:
                bytes([lead, trail]).decode("shift_jis")
                cells.add((lead << 8) | trail)
            except UnicodeDecodeError:
                pass
    assert len(cells) == 6879
    return cells


def hex_rows(values, width, name_of_row, per_line=16):
    lines = []
    for start in range(0, len(values), per_line):
        row = ", ".join(("0x%0*X" % (width, v)) for v in values[start:start + per_line])
        lines.append("    /* %s */ %s," % (name_of_row(start), row))
    return lines


def main():
    version = subprocess.run(["uconv", "--version"], capture_output=True, text=True).stdout.strip()
    singles = {code: decode_singles(code) for code in CODES}
    pairs_by_code = {code: decode_pairs(code) for code in CODES}
    assert pairs_by_code["930"] == pairs_by_code["939"]
    assert pairs_by_code["1390"] == pairs_by_code["1399"]
    families = [pair_tables(pairs_by_code["930"]), pair_tables(pairs_by_code["1390"])]

    out = []
    w = out.append
    w("// Generated by tools/gen_host_tables.py from %s; do not edit." % version)
    w("// The differences it applies on purpose are listed at the head of that script and in")
    w("// docs/host-codes.md.")
    w('#include "convert/host_tables.hpp"')
    w("")
    w("// clang-format off")
    w("// Host single byte -> target byte, 0x100 for none; [code][mapping], codes 930, 939,")
    w("// 1390, 1399, mappings ibm, microsoft. SO and SI (0x0E, 0x0F) never reach the table.")
    w("const std::uint16_t kHostSingles[4][2][256] = {")
    for code in CODES:
        w("  { // %s" % code)
        for mapping in MAPPINGS:
            values = []
            for b in range(256):
                t = single_target(singles[code].get(b), mapping)
                values.append(0x100 if t is None else t)
            w("    { // %s" % mapping)
            out.extend("  " + line for line in
                       hex_rows(values, 3, lambda s: "0x%02X" % s))
            w("    },")
        w("  },")
    w("};")
    w("")
    # Double-byte tables: the microsoft mapping in full, by lead byte, each row the trail
    # bytes 0x40-0xFF; the ibm mapping as its differences from it.
    for family, name in ((0, "930/939"), (1, "1390/1399")):
        table = families[family]["microsoft"]
        leads = sorted({host >> 8 for host, t in table.items() if t is not None})
        w("// Pairs of %s with the microsoft mapping: the rows of the lead bytes that have any" % name)
        w("// mapping, each trail byte 0x40-0xFF -> the CP932 code, 0 for none.")
        w("const std::uint8_t kHostPairLeads%d[] = {" % family)
        out.extend(hex_rows(leads, 2, lambda s: "%d" % s))
        w("};")
        w("const std::uint16_t kHostPairRows%d[][192] = {" % family)
        for lead in leads:
            values = [table.get((lead << 8) | trail) or 0 for trail in range(0x40, 0x100)]
            w("  {")
            out.extend(hex_rows(values, 4, lambda s, lead=lead: "0x%02X%02X" % (lead, 0x40 + s)))
            w("  },")
        w("};")
        w("const std::size_t kHostPairLeadCount%d = sizeof kHostPairLeads%d;" % (family, family))
        ibm = families[family]["ibm"]
        diffs = [(h, ibm[h] or 0) for h in sorted(table) if (table[h] or 0) != (ibm[h] or 0)]
        w("// Where the ibm mapping differs: host pair, CP932 code (0 for none).")
        w("const HostPairChange kHostPairIbm%d[] = {" % family)
        for h, t in diffs:
            w("    {0x%04X, 0x%04X}," % (h, t))
        w("};")
        w("const std::size_t kHostPairIbmCount%d = %d;" % (family, len(diffs)))
        w("")
    cells = jis_x0208_cells()
    w("// The JIS X 0208 cells as Shift_JIS codes: per lead byte 0x81-0x9F and 0xE0-0xEF, 32")
    w("// bytes, bit (trail % 8) of byte (trail / 8) set for a cell.")
    w("const std::uint8_t kJisX0208Cells[47][32] = {")
    for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0xF0)):
        bits = [0] * 32
        for trail in range(256):
            if (lead << 8) | trail in cells:
                bits[trail // 8] |= 1 << (trail % 8)
        w("  {")
        out.extend(hex_rows(bits, 2, lambda s, lead=lead: "0x%02X%02X" % (lead, s * 8)))
        w("  },")
    w("};")
    w("// clang-format on")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

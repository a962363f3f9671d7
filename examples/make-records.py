#!/usr/bin/python3
"""Writes fixed-length records in krd418's input code from UTF-8 text, one record a line.

    python3 examples/make-records.py S40 /8-12 /24-10 < text.txt > records.ebc
    krd418 records.ebc records.sjis S40 /8-12 /24-10

It takes the record length and the fields as krd418 does (plain decimal digits only), reads
standard input, and writes the records to standard output; nothing is written when any line
cannot be made into a record. Each line is one record (its line end, LF or CR LF, is not):

- Latin letters, digits, symbols, ASCII control characters and half-width katakana
  (U+FF61-U+FF9F) are single bytes, through the inverse of krd418's code table.
- A line that starts with 22D is a double-byte record. When the line reaches a field's start,
  the JIS X 0208 characters (kanji, kana, full-width forms) that follow fill the field, two
  bytes each, and the rest of the field is 0x00, where krd418 ends the field. A field with
  no such characters at its start is all 0x00, and the line goes on after the field.
- The record is filled to its length with EBCDIC blanks (0x40), and the fields it does not
  reach with 0x00.
- With --packed, {+12345:6} is a packed-decimal number of 6 bytes (sign C for +, D for -,
  F for none) and {{ is the character {. Its first byte must be 0x00: that byte is what makes
  krd418 copy the number unchanged, up to its sign.

krd418 then gives the text back: each line in Shift_JIS, followed by spaces to the record
length (the 0x00 in the fields give nothing), with the packed numbers' bytes as written. A
character that cannot be written so is an error naming it and its line and column (exit
status 1); a bad argument exits with 2.
"""

import re
import sys

USAGE = ("usage: make-records.py [--packed] S<record length> [/<start>-<length> ...]"
         " < TEXT > RECORDS")

# krd418's code table: the byte written for each input byte, written out from the code chart.
# fmt: off
CODE_TABLE = [
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,  # 0x00
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,  # 0x10
    0x80, 0x81, 0x82, 0x83, 0x84, 0x0A, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,  # 0x20
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,  # 0x30
    0x20, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0x5B, 0x2E, 0x3C, 0x28, 0x2B, 0x21,  # 0x40
    0x26, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0x61, 0xB0, 0x62, 0x5D, 0x5C, 0x2A, 0x29, 0x3B, 0x5E,  # 0x50
    0x2D, 0x2F, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x7C, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,  # 0x60
    0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x73, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,  # 0x70
    0x74, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0x75, 0xBB, 0xBC, 0xBD, 0xBE,  # 0x80
    0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x76, 0x77, 0xCA, 0xCB, 0xCC,  # 0x90
    0x78, 0x7E, 0xCD, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0x79, 0xD6, 0xD7, 0xD8, 0xD9,  # 0xA0
    0x7A, 0xA0, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,  # 0xB0
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED,  # 0xC0
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xEE, 0xFF, 0xF0, 0xF1, 0xF2, 0xF3,  # 0xD0
    0x24, 0x9F, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,  # 0xE0
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,  # 0xF0
]
# fmt: on

BLANK = 0x40
DOUBLE_BYTE_MARK = "22D"
MAX_FIELDS = 10
MAX_RECORD_LENGTH = 1024


def invert(table):
    """The input byte for each output byte that exactly one input byte gives.

    0xFF is given by both 0xDB and 0xFF, so which was meant cannot be told, and nothing gives
    0xEF: neither can be written. 0x00 is given by 0x00 alone, but in a record 0x00 starts a
    raw run instead of being translated, so it cannot be written as a character either.
    """
    sources = [[] for _ in range(256)]
    for byte, output in enumerate(table):
        sources[output].append(byte)
    return {output: found[0] for output, found in enumerate(sources)
            if len(found) == 1 and found[0] != 0x00}


INVERSE = invert(CODE_TABLE)


class TextError(Exception):
    """A line that cannot be made into a record."""


def describe(char):
    return f"{char!r} (U+{ord(char):04X})"


def single_byte(char):
    """The byte krd418 writes for `char`, or None: ASCII as itself, and half-width katakana
    U+FF61-U+FF9F as their 8-bit JIS X 0201 bytes 0xA1-0xDF (the same order)."""
    code = ord(char)
    if code < 0x80:
        return code
    if 0xFF61 <= code <= 0xFF9F:
        return code - 0xFF61 + 0xA1
    return None


def jis_pair(char):
    """The JIS X 0208 code of `char` as two bytes, or None.

    ISO-2022-JP writes a JIS X 0208 character as the escape ESC $ B, its two JIS bytes
    (each 0x21-0x7E: row and cell plus 0x20) and ESC ( B back to ASCII, so one character
    encoded alone is those eight bytes, and the two in the middle are its pair. ASCII comes
    out bare and JIS X 0201 Roman (the yen sign) behind ESC ( J: neither is JIS X 0208.
    """
    try:
        encoded = char.encode("iso2022_jp")
    except UnicodeEncodeError:
        return None
    if len(encoded) == 8 and encoded[:3] == b"\x1b$B" and encoded[5:] == b"\x1b(B":
        return encoded[3:5]
    return None


def packed_decimal(sign, digits, size):
    """`size` bytes of packed decimal: one digit a half-byte, the sign in the last half-byte
    (C for +, D for -, F for none). The first byte has to be 0x00, for krd418 copies a packed
    number unchanged only from a 0x00 to the next byte whose low half is C-F; the digits'
    bytes in between all have a digit 0-9 in their low half, so the run ends at the sign."""
    digits = digits.lstrip("0") or "0"
    room = 2 * size - 3  # half-bytes after the 0x00 byte, less the sign's
    if size < 2 or len(digits) > room:
        return None
    return bytes.fromhex(digits.rjust(2 * size - 1, "0") + {"+": "C", "-": "D", "": "F"}[sign])


PACKED = re.compile(r"\{([+-]?)([0-9]+):([0-9]+)\}")


def pieces_of(line, packed):
    """The line as (column, character or packed bytes, text) pieces; columns count from 1."""
    pieces = []
    index = 0
    while index < len(line):
        char = line[index]
        if packed and char == "{":
            if line.startswith("{{", index):
                pieces.append((index + 1, "{", "{{"))
                index += 2
                continue
            match = PACKED.match(line, index)
            if match is None:
                raise TextError(f"column {index + 1}: '{{' starts no packed number: write one as "
                                "{+12345:6} (sign, digits, colon, bytes), and the character as {{")
            number = packed_decimal(match.group(1), match.group(2), int(match.group(3)))
            if number is None:
                raise TextError(f"column {index + 1}: {match.group(0)} does not fit: its digits "
                                "must leave the first byte 0x00, so N bytes hold 2N-3 digits")
            pieces.append((index + 1, number, match.group(0)))
            index = match.end()
            continue
        pieces.append((index + 1, char, char))
        index += 1
    return pieces


def make_record(line, length, fields, packed):
    """One record of `length` bytes from one line of text, laid out as krd418 reads it."""
    double_byte = line.startswith(DOUBLE_BYTE_MARK)
    if double_byte:
        for start, size in fields.items():
            if start < len(DOUBLE_BYTE_MARK):
                raise TextError(f"column 1: the field /{start}-{size} would cover the 22D mark, "
                                "bytes 0-2 of a double-byte record")
    pieces = pieces_of(line, packed)
    record = bytearray()
    next_piece = 0
    while len(record) < length:
        position = len(record)
        if double_byte and position in fields:
            # krd418 converts the field's bytes up to its first 0x00, and goes on after the
            # whole field, cut at the record's end.
            end = min(position + fields[position], length)
            while next_piece < len(pieces) and isinstance(pieces[next_piece][1], str):
                column, char, _ = pieces[next_piece]
                pair = jis_pair(char)
                if pair is None:
                    break
                if len(record) + 2 > end:
                    raise TextError(f"column {column}: {describe(char)} does not fit in the field "
                                    f"/{position}-{fields[position]} ({end - position} bytes in "
                                    "the record, two a character)")
                record += pair
                next_piece += 1
            record += bytes(end - len(record))
            continue
        if next_piece == len(pieces):
            record.append(BLANK)
            continue
        column, piece, text = pieces[next_piece]
        if isinstance(piece, bytes):
            end = position + len(piece)
            inside = [start for start in fields if double_byte and position < start < end]
            if end > length or inside:
                raise TextError(f"column {column}: {text} does not fit at byte {position}: it runs "
                                + (f"into the field at byte {inside[0]}" if inside else
                                   f"past the record's end ({length} bytes)"))
            record += piece
        else:
            output = single_byte(piece)
            byte = INVERSE.get(output)
            if byte is None:
                if output is not None:
                    why = f"no byte of this code gives 0x{output:02X} alone"
                    if output == 0x00:
                        why = "krd418 reads 0x00 as the start of a raw run"
                elif jis_pair(piece) is not None:
                    why = ("it is a double-byte character, and those go only in the fields of a "
                           "record that starts with 22D" if not double_byte else
                           f"it is a double-byte character at byte {position}, where no field "
                           "starts")
                else:
                    why = ("it is neither a single byte of this code (ASCII, half-width "
                           "katakana) nor a JIS X 0208 character")
                raise TextError(f"column {column}: {describe(piece)} cannot be written: {why}")
            record.append(byte)
        next_piece += 1
    if next_piece < len(pieces):
        column, _, text = pieces[next_piece]
        raise TextError(f"column {column}: {text!r} does not fit: the record is full at "
                        f"{length} bytes")
    return bytes(record)


def refuse(message):
    print(f"make-records.py: {message}\n{USAGE}", file=sys.stderr)
    raise SystemExit(2)


def parse_arguments(arguments):
    """(record length, {field start: length}, packed) from the command line, or a SystemExit."""
    packed = "--packed" in arguments
    arguments = [argument for argument in arguments if argument != "--packed"]
    if not arguments or arguments[0] in ("-h", "--help"):
        print(USAGE, file=sys.stderr if not arguments else sys.stdout)
        raise SystemExit(2 if not arguments else 0)
    size = re.fullmatch(r"S([0-9]+)", arguments[0])
    if size is None or not 1 <= int(size.group(1)) <= MAX_RECORD_LENGTH:
        refuse(f"{arguments[0]!r}: the record length is S and 1 to {MAX_RECORD_LENGTH} in "
               "digits, such as S80")
    if len(arguments) - 1 > MAX_FIELDS:
        refuse(f"krd418 takes at most {MAX_FIELDS} fields")
    fields = {}
    for argument in arguments[1:]:
        field = re.fullmatch(r"/([0-9]+)-([0-9]+)", argument)
        if field is None:
            refuse(f"{argument!r}: a field is /START-LENGTH in digits, such as /8-12")
        fields.setdefault(int(field.group(1)), int(field.group(2)))
    # As in krd418: of two fields at one start the first decides, and a length of 0 names no
    # field, even where a later argument gives that start a length.
    fields = {start: length for start, length in fields.items() if length > 0}
    return int(size.group(1)), fields, packed


def main(arguments):
    length, fields, packed = parse_arguments(arguments)
    lines = sys.stdin.buffer.read().split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    records = []
    for number, raw in enumerate(lines, start=1):
        try:
            line = raw.removesuffix(b"\r").decode("utf-8")
        except UnicodeDecodeError as error:
            print(f"make-records.py: line {number}: not UTF-8 text (byte {error.start + 1})",
                  file=sys.stderr)
            return 1
        try:
            records.append(make_record(line, length, fields, packed))
        except TextError as error:
            print(f"make-records.py: line {number}, {error}", file=sys.stderr)
            return 1
    sys.stdout.buffer.write(b"".join(records))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

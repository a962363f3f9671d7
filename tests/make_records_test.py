"""examples/make-records.py end to end: text made into records, the records converted by the
built krd418, and its output compared with the text encoded as Shift_JIS by Python's own codec,
so the expected bytes come from neither the script nor krd418. Then the lines the script must
refuse, each named by its line and column, with nothing written.

Run by ctest with Debian's python3; KRD418_BIN names the program, KRD418_SOURCE_DIR the tree.
"""

import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM = os.environ.get("KRD418_BIN", "")
SOURCE_DIR = os.environ.get("KRD418_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
SCRIPT = os.path.join(SOURCE_DIR, "examples", "make-records.py")

PRINTABLE = "".join(map(chr, range(0x20, 0x7F)))
HALF_WIDTH_KATAKANA = "".join(map(chr, range(0xFF61, 0xFFA0)))
# Every ASCII control a line can hold: not LF, which ends it, nor NUL, which starts a raw run.
CONTROLS = "".join(chr(c) for c in [*range(0x01, 0x0A), *range(0x0B, 0x20), 0x7F])


def make_records(arguments, text):
    return subprocess.run([sys.executable, SCRIPT, *arguments], input=text.encode("utf-8"),
                          capture_output=True, check=False)


def expected_bytes(pieces):
    """Text pieces in Shift_JIS by Python's codec; bytes pieces (packed numbers) as written."""
    return b"".join(p.encode("shift_jis") if isinstance(p, str) else p for p in pieces)


class RoundTrip(unittest.TestCase):
    """Each case: krd418's arguments, the text (one record a line), and what krd418 must write
    for each line: the line itself, the spaces the script pads it with (written out here), and
    packed numbers as their bytes."""

    CASES = [
        ("every single-byte character, with lower-case letters and half-width katakana",
         ["S100"],
         [PRINTABLE, HALF_WIDTH_KATAKANA, "Branches: ﾄｳｷｮｳ ｵｵｻｶ ﾅｺﾞﾔ ｻｯﾎﾟﾛ, lower case, 0123456789",
          CONTROLS, "", "22D with no fields is a plain mark"],
         lambda lines: [line.ljust(100) for line in lines]),
        ("double-byte records: kanji, kana, full-width forms, a row past 0x5E, a full field, an "
         "empty field, fields the line does not reach",
         ["S40", "/8-12", "/24-10"],
         ["22D A01 山田太郎 at 東京都 Tokyo", "22D A02 濱田　ハナコ at 大阪 Osaka",
          "22D A03 ＡＢ１２遙 at ｶﾀｶﾅ", "22D A04", "plain record between them"],
         lambda lines: [lines[0], lines[1], lines[2] + "  ", lines[3] + " " + " " * 4 + " " * 6,
                        lines[4].ljust(40)]),
        ("a field of odd length, and one cut at the record's end",
         ["S12", "/3-5", "/10-8"],
         ["22D山田 x海", "22D漢字 y"],
         lambda lines: lines),
    ]

    def convert(self, arguments, records):
        with tempfile.TemporaryDirectory(prefix="krd418-records-") as folder:
            source = os.path.join(folder, "in.ebc")
            output = os.path.join(folder, "out.sjis")
            with open(source, "wb") as file:
                file.write(records)
            result = subprocess.run([PROGRAM, source, output, *arguments], capture_output=True,
                                    check=False)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (1, b"", b""))
            with open(output, "rb") as file:
                return file.read()

    def test_text_comes_back_as_shift_jis(self):
        for name, arguments, lines, expected in self.CASES:
            with self.subTest(name):
                made = make_records(arguments, "".join(line + "\n" for line in lines))
                self.assertEqual((made.returncode, made.stderr.decode()), (0, ""))
                length = int(arguments[0][1:])
                self.assertEqual(len(made.stdout), length * len(lines))
                self.assertEqual(self.convert(arguments, made.stdout),
                                 expected_bytes(expected(lines)))

    def test_packed_numbers_are_copied_unchanged(self):
        # Written by hand: the 0x00 that starts each run, the digits, the sign C, D or F.
        lines = ["Due {+12345:6} yen, back {-123:3} {{x}",
                 "22D A05 {7:2}山田 {-0:2}  {+9876543:5}"]
        made = make_records(["--packed", "S40", "/10-4"], "\n".join(lines))
        self.assertEqual((made.returncode, made.stderr.decode()), (0, ""))
        self.assertEqual(self.convert(["S40", "/10-4"], made.stdout), expected_bytes([
            "Due ", bytes.fromhex("00000012345C"), " yen, back ", bytes.fromhex("00123D"),
            " {x}" + " " * 12,
            "22D A05 ", bytes.fromhex("007F"), "山田 ", bytes.fromhex("000D"), "  ",
            bytes.fromhex("009876543C"), " " * 16,
        ]))

    def test_the_bundled_samples_plain_and_first_double_byte_record(self):
        # examples/sample.ebc was written byte by byte from the code chart (make-sample.sh).
        made = make_records(["S40", "/8-12", "/24-10"],
                            "Branches: ﾄｳｷｮｳ ｵｵｻｶ ﾅｺﾞﾔ ｻｯﾎﾟﾛ\r\n22D A01 山田太郎 at 東京都 Tokyo\r\n")
        self.assertEqual(made.returncode, 0)
        with open(os.path.join(SOURCE_DIR, "examples", "sample.ebc"), "rb") as file:
            self.assertEqual(made.stdout, file.read(80))


class Refusals(unittest.TestCase):
    """A line the script cannot write ends it with status 1, a bad argument with 2, a message
    naming the fault and its place, and nothing on standard output, whatever came before."""

    CASES = [
        (["S40"], "plain\ncafé au lait\n", 1,
         "line 2, column 4: 'é' (U+00E9) cannot be written: it is neither a single byte"),
        (["S40"], "ok\n¥100\n", 1, "line 2, column 1: '¥' (U+00A5) cannot be written"),
        (["S40", "/8-12"], "plain\n住所 Tokyo\n", 1,
         "line 2, column 1: '住' (U+4F4F) cannot be written: it is a double-byte character, and "
         "those go only in the fields of a record that starts with 22D"),
        (["S40", "/8-12"], "22D A1 山\n", 1,
         "line 1, column 8: '山' (U+5C71) cannot be written: it is a double-byte character at "
         "byte 7, where no field starts"),
        (["S20", "/8-0", "/8-4"], "22D A01 山\n", 1,
         "line 1, column 9: '山' (U+5C71) cannot be written: it is a double-byte character at "
         "byte 8, where no field starts"),
        (["S40", "/8-12"], "22D A01 山田太郎花子次\n", 1,
         "line 1, column 15: '次' (U+6B21) does not fit in the field /8-12"),
        (["S10"], "0123456789x\n", 1, "line 1, column 11: 'x' does not fit: the record is full"),
        (["S10"], "a\0b\n", 1,
         "line 1, column 2: '\\x00' (U+0000) cannot be written: krd418 reads 0x00 as the start"),
        (["--packed", "S10"], "{+1234:3}\n", 1, "line 1, column 1: {+1234:3} does not fit"),
        (["--packed", "S10"], "{abc}\n", 1, "line 1, column 1: '{' starts no packed number"),
        (["S10", "/1-4"], "22D\n", 1,
         "line 1, column 1: the field /1-4 would cover the 22D mark"),
        (["S0"], "x\n", 2, "'S0': the record length is S and 1 to 1024"),
        (["S10", "/8"], "x\n", 2, "'/8': a field is /START-LENGTH"),
    ]

    def test_each_fault_is_named_and_nothing_is_written(self):
        for arguments, text, status, message in self.CASES:
            with self.subTest(message):
                made = make_records(arguments, text)
                self.assertEqual(made.returncode, status)
                self.assertEqual(made.stdout, b"")
                self.assertIn("make-records.py: " + message, made.stderr.decode())


if __name__ == "__main__":
    if not os.access(PROGRAM, os.X_OK):
        sys.exit(f"KRD418_BIN does not name the built krd418: {PROGRAM!r}")
    unittest.main()

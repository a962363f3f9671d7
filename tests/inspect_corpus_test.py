"""bench/inspect_corpus.py's truths checked against the bytes it writes, by readers of its own:
Python's codecs (ISO-2022-JP for the fields' pairs, Shift_JIS, UTF-8, code page 037), a
descriptor-word reader written here, and the built krd418 taking each `right` line. A wrong
truth would make a right krd418-inspect look wrong, so the corpus is checked before it is used.

Run by ctest with Debian's python3; KRD418_BIN names krd418, KRD418_SOURCE_DIR the tree.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("KRD418_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
PROGRAM = os.environ.get("KRD418_BIN", "")
sys.path.insert(0, os.path.join(SOURCE_DIR, "bench"))
import inspect_corpus  # noqa: E402

MARK = bytes([0xF2, 0xF2, 0xC4])
# The words a field may hold, whole: a place, an item, or a surname and a given name.
PLACES_AND_ITEMS = set(inspect_corpus.PLACES) | set(inspect_corpus.ITEMS)
SURNAMES = set(inspect_corpus.SURNAMES)
GIVEN = set(inspect_corpus.GIVEN_NAMES)


def whole_word(text):
    return text in PLACES_AND_ITEMS or any(
        text[:k] in SURNAMES and text[k:] in GIVEN for k in range(1, len(text)))


def field_text(raw):
    """A field's pairs up to its first 0x00 and without blank pairs at its end, as text."""
    raw = raw.split(b"\x00", 1)[0]
    while raw[-2:] in (b"\x21\x21", b"\x40\x40"):
        raw = raw[:-2]
    return (b"\x1b$B" + raw + b"\x1b(B").decode("iso2022_jp")


def descriptor_chain(data, little, counts, blocks):
    """(records, where the chain ends): the records led by descriptor words of one form,
    read from the first byte; the end is past the data's end when the last one is cut."""
    def size_at(at):
        word = data[at:at + 4]
        if little:
            value = int.from_bytes(word[2:], "little") if word[:2] == b"\0\0" else None
        else:
            value = int.from_bytes(word[:2], "big") if word[2:] == b"\0\0" else None
        return None if value is None else value - 4 if counts else value

    at, records = 0, 0
    while at + 4 <= len(data):
        size = size_at(at)
        if size is None or size <= 0:
            return records, -1
        if not blocks:
            at += 4 + size
            records += 1
            continue
        end, at = at + 4 + size, at + 4
        while at < end and at + 4 <= len(data):
            inner = size_at(at)
            if inner is None or inner <= 0:
                return records, -1
            at += 4 + inner
            records += 1
        if at != end and end <= len(data):
            return records, -1
    return records, at


class Corpus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="krd418-corpus-")
        cls.entries = inspect_corpus.generate(cls.folder.name, seed=7, scale=0.1)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def data(self, entry):
        with open(os.path.join(self.folder.name, entry["file"]), "rb") as file:
            return file.read()

    def family(self, name):
        found = [e for e in self.entries if e["family"] == name]
        self.assertGreater(len(found), 0, name)
        return found

    def test_every_family_and_the_manifest(self):
        with open(os.path.join(self.folder.name, "corpus.json"), encoding="utf-8") as file:
            manifest = json.load(file)
        self.assertEqual(len(manifest["files"]), len(self.entries))
        self.assertEqual({e["family"] for e in self.entries}, set(inspect_corpus.FAMILIES))
        for entry in self.entries:
            with self.subTest(entry["file"]):
                # A header no reading tells from a record has no cause, and is no good file.
                untold = entry["family"] == "leading-bytes" and not entry["causes"]
                if untold:
                    self.assertEqual(entry["findings"], ["trailing-bytes"])
                self.assertEqual(entry["good"], not entry["causes"] and not untold)
                self.assertEqual(entry["right"] is None, untold or
                                 bool(set(entry["causes"]) - {"line-ends", "field-layout"}))

    def test_records_fields_and_line_ends_stand_where_the_truth_says(self):
        for entry in self.entries:
            layout = entry["layout"]
            length, leading = layout["record_length"], layout["leading_bytes"]
            if length is None or entry["right"] is None and not leading:
                continue
            with self.subTest(entry["file"], what=entry["what"]):
                data = self.data(entry)
                body = data[leading:]
                self.assertGreaterEqual(len(body) // length,
                                        3 if entry["family"] == "few-records" else 8)
                self.assertEqual(len(body) % length != 0,
                                 entry["family"] in ("cut-transfers", "cut-short")
                                 and "trailing-bytes" in entry["findings"])
                if leading:
                    self.assertNotEqual(leading % length, 0)
                if entry["right"] is not None:
                    self.assertEqual(entry["right"][0], f"S{length}")
                    fields = [tuple(int(n) for n in a[1:].split("-")) for a in entry["right"][1:]]
                    self.assertEqual(fields, [tuple(f) for f in layout["fields"]])
                end = bytes.fromhex(layout["line_end"]) if layout["line_end"] else b""
                double_byte = 0
                for at in range(0, len(body) - length + 1, length):
                    record = body[at:at + length]
                    self.assertTrue(record.endswith(end), at)
                    if record[:3] != MARK:
                        continue
                    double_byte += 1
                    previous_end = 3
                    for start, width in layout["fields"]:
                        self.assertGreaterEqual(start, previous_end)
                        previous_end = start + width
                        text = field_text(record[start:start + width])
                        # The field ends where its padding ends: no 0x00 just after it.
                        self.assertNotEqual(record[start + width:start + width + 1], b"\x00")
                        self.assertTrue(whole_word(text), (at, start, width, text))
                if "22D" in layout["kinds"]:
                    self.assertGreaterEqual(double_byte, 4)
                    self.assertTrue(layout["fields"])

    def test_the_right_line_converts_and_differs_from_the_given_one_on_a_cause(self):
        if not PROGRAM:
            self.skipTest("KRD418_BIN not set")
        with tempfile.TemporaryDirectory(prefix="krd418-corpus-out-") as out:
            for entry in self.entries:
                if entry["right"] is None:
                    continue
                with self.subTest(entry["file"]):
                    path = os.path.join(self.folder.name, entry["file"])
                    outputs = []
                    for argv in (entry["right"], entry["given"]):
                        target = os.path.join(out, "out")
                        run = subprocess.run([PROGRAM, path, target, *argv], check=False,
                                             capture_output=True)
                        self.assertEqual(run.returncode, 1, argv)
                        with open(target, "rb") as file:
                            outputs.append(file.read())
                    if entry["causes"] or entry["given"] == entry["right"]:
                        self.assertEqual(outputs[0] == outputs[1], entry["given"] == entry["right"])

    def test_converted_text_reads_in_its_code(self):
        for family, codec in (("text-mode-text", "shift_jis"), ("text-mode-numbers", "ascii"),
                              ("utf-8", "utf-8"), ("shift-jis", "shift_jis")):
            for entry in self.family(family):
                with self.subTest(entry["file"]):
                    text = self.data(entry).decode(codec)
                    self.assertNotIn("\x00", text)
                    if family == "text-mode-numbers":
                        self.assertTrue(set(text) <= set("0123456789\r\n"))
                    if family == "utf-8":
                        self.assertGreater(sum(ord(c) > 0x3000 for c in text), len(text) / 5)

    def test_latin_text_reads_as_english_in_code_page_037(self):
        for entry in self.family("latin-ebcdic"):
            with self.subTest(entry["file"]):
                text = self.data(entry).decode("cp037")
                self.assertGreater(sum(c.islower() for c in text), len(text) / 10)
                self.assertTrue(set(text) <= set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnop"
                                                 "qrstuvwxyz0123456789 &"), set(text))

    def test_descriptor_words_read_to_the_end(self):
        for family in ("variable-length", "variable-length-cut"):
            for entry in self.family(family):
                with self.subTest(entry["file"], what=entry["what"]):
                    form = entry["what"]
                    data = self.data(entry)
                    records, end = descriptor_chain(data, "little-endian" in form,
                                                    "not counting" not in form, "in blocks" in form)
                    self.assertGreaterEqual(records, 3)
                    if family.endswith("-cut"):
                        self.assertGreater(end, len(data))
                    else:
                        self.assertEqual(end, len(data))

    def test_shift_codes_enclose_pairs_at_one_place(self):
        for entry in self.family("shift-codes"):
            with self.subTest(entry["file"]):
                data, length = self.data(entry), entry["layout"]["record_length"]
                places = set()
                for at in range(0, len(data), length):
                    record = data[at:at + length]
                    start, end = record.index(b"\x0e"), record.index(b"\x0f")
                    places.add((start, end))
                    self.assertEqual((end - start - 1) % 2, 0)
                    self.assertTrue(all(b >= 0x40 for b in record[start + 1:end]))
                self.assertEqual(len(places), 1)

    def test_same_seed_same_bytes(self):
        with tempfile.TemporaryDirectory(prefix="krd418-corpus-again-") as again:
            inspect_corpus.generate(again, seed=7, scale=0.1)
            for entry in self.entries:
                with open(os.path.join(again, entry["file"]), "rb") as file:
                    self.assertEqual(file.read(), self.data(entry), entry["file"])


if __name__ == "__main__":
    unittest.main()

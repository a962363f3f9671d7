"""The Python package krd418 against the krd418 program: the bundled sample, random files,
streams cut anywhere, the refusals and the files' failures."""

import os
import random
import tempfile
import unittest

from cluster import SOURCE_DIR, random_records, run_krd418

import krd418

SAMPLE = os.path.join(SOURCE_DIR, "examples", "sample.ebc")
SAMPLE_SJIS = os.path.join(SOURCE_DIR, "examples", "sample.sjis")
SAMPLE_ARGUMENTS = ("S40", "/8-12", "/24-10")


def read(name):
    with open(name, "rb") as file:
        return file.read()


class ConvertTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="krd418_python_")
        self.random = random.Random(19)

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def test_the_sample_in_memory_gives_the_bundled_output(self):
        data = read(SAMPLE)
        self.assertEqual(krd418.convert(data, *SAMPLE_ARGUMENTS), read(SAMPLE_SJIS))
        for kind in (bytearray, memoryview):
            self.assertEqual(krd418.convert(kind(data), *SAMPLE_ARGUMENTS), read(SAMPLE_SJIS))

    def test_random_files_give_krd418s_bytes_in_memory_in_pieces_and_by_file(self):
        for record_size, fields in ((80, ("/8-12", "/40-20")), (7, ("/3-4",)), (1, ())):
            arguments = ("S%d" % record_size,) + fields
            data = random_records(self.random, record_size, 20000 // record_size + 7)
            data += b"\x00" * self.random.randrange(record_size)  # a partial last record
            with open(self.path("in"), "wb") as file:
                file.write(data)
            run_krd418(self.path("in"), self.path("expected"), *arguments)
            expected = read(self.path("expected"))

            self.assertEqual(krd418.convert(data, *arguments), expected, arguments)

            converter = krd418.Converter(*arguments)
            pieces, at = [], 0
            while at < len(data):
                step = self.random.randrange(3 * record_size + 2)
                pieces.append(converter.convert(data[at:at + step]))
                at += step
            self.assertEqual(b"".join(pieces), expected, arguments)
            self.assertEqual(converter.pending, len(data) % record_size)

            for threads in (1, 3):
                written = krd418.convert_file(self.path("in"), self.path("out"), *arguments,
                                              threads=threads)
                self.assertEqual(read(self.path("out")), expected, (arguments, threads))
                self.assertEqual(written, len(expected))

    def test_refusals_carry_krd418s_code_and_message(self):
        cases = (
            (("s80",), 2, "レコードサイズのオプションが不正です（KRD418）"),
            (("S0",), 3, "レコードサイズが不正です（KRD418）"),
            (("S80", "8-12"), 4, "パラメータ指定が違います（KRD418）"),
            (("S80",) + ("/1-1",) * 11, 4, "パラメータ指定が違います（KRD418）"),
        )
        for arguments, status, message in cases:
            with self.assertRaises(krd418.RefusalError) as caught:
                krd418.convert(b"", *arguments)
            self.assertEqual(caught.exception.status, status, arguments)
            self.assertEqual(caught.exception.message, message, arguments)
            self.assertEqual(caught.exception.message_sjis, message.encode("shift_jis"))
            self.assertIsInstance(caught.exception, ValueError)

    def test_a_file_that_fails_raises_an_os_error_with_the_systems_reason(self):
        with self.assertRaises(krd418.FileError) as caught:
            krd418.convert_file(self.path("missing"), self.path("out"), "S80")
        self.assertEqual(caught.exception.errno, 2)
        self.assertEqual(caught.exception.filename, self.path("missing"))
        self.assertIn("No such file or directory", str(caught.exception))
        self.assertFalse(os.path.exists(self.path("out")))
        with open(self.path("in"), "wb") as file:
            file.write(b"\x40" * 80)
        with self.assertRaises(OSError) as caught:
            krd418.convert_file(self.path("in"), self.path("no folder/out"), "S80", threads=2)
        self.assertEqual(caught.exception.errno, 2)
        self.assertEqual(caught.exception.filename, self.path("no folder/out"))
        os.symlink(self.path("in"), self.path("link"))
        with self.assertRaises(krd418.FileError) as caught:
            krd418.convert_file(self.path("in"), self.path("link"), "S80")
        self.assertEqual(str(caught.exception),
                         "cannot open the output %r: it is the input file" % self.path("link"))
        self.assertEqual(read(self.path("in")), b"\x40" * 80)

    def test_names_the_librarys_version(self):
        self.assertRegex(krd418.library_version(), r"^\d+\.\d+\.\d+$")


if __name__ == "__main__":
    unittest.main()

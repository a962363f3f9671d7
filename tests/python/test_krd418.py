"""The Python package krd418 against the krd418 program: the bundled sample, random files,
streams cut anywhere, the refusals and the files' failures; the forms its arguments may
take, the checks made before the library sees a value, the errors as Python's built-ins,
the incremental converter's end of stream, and the package as a manual."""

import array
import doctest
import errno
import inspect
import io
import os
import pickle
import random
import re
import socket
import subprocess
import sys
import tempfile
import threading
import typing
import unittest
import urllib.parse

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

    def test_refusals_say_in_english_which_argument_and_keep_krd418s_message(self):
        option = ("the record-size option %r is invalid: the record size is given as "
                  "S<length>, such as S80")
        size = "the record size %r is invalid: it must be 1 to 1024 bytes (S1 to S1024)"
        field = ("the field argument %r is invalid: a field is /<start>-<length>, the start "
                 "counted from 0")
        too_many = "the field argument %r is one too many: there are at most ten fields"
        ten = tuple("/%d-2" % (2 * k) for k in range(10))
        cases = (
            (("s80",), 2, "s80", option),
            (("",), 2, "", option),
            ((" S80",), 2, " S80", option),
            (("S0",), 3, "S0", size),
            (("S1025",), 3, "S1025", size),
            (("S-5",), 3, "S-5", size),
            (("Sabc",), 3, "Sabc", size),
            ((2000,), 3, "S2000", size),
            (("S80", "8-12"), 4, "8-12", field),
            (("S80", "/8-12", "/3", "/1-1"), 4, "/3", field),
            (("S80", "/8-12", ""), 4, "", field),
            (("S80", ["/0-2", "/1--2"]), 4, "/1--2", field),
            (("S80", "/1-99999999999"), 4, "/1-99999999999", field),
            (("S80",) + ten + ("/30-2",), 4, "/30-2", too_many),
            (("S80",) + ten[:9] + ("x", "/30-2"), 4, "x", field),
            (("S80",) + ten + ("x",), 4, "x", field),
        )
        messages = {2: "レコードサイズのオプションが不正です（KRD418）",
                    3: "レコードサイズが不正です（KRD418）",
                    4: "パラメータ指定が違います（KRD418）"}
        for arguments, status, argument, text in cases:
            with self.subTest(arguments=arguments):
                with self.assertRaises(krd418.RefusalError) as caught:
                    krd418.convert(b"", *arguments)
                error = caught.exception
                self.assertEqual(str(error), text % (argument,))
                self.assertEqual((error.status, error.argument), (status, argument))
                self.assertEqual(error.message, messages[status])
                self.assertEqual(error.message_sjis, messages[status].encode("shift_jis"))
                self.assertIsInstance(error, ValueError)
                copy = pickle.loads(pickle.dumps(error))
                self.assertEqual((str(copy), copy.argument, copy.message),
                                 (str(error), error.argument, error.message))
        self.assertEqual(krd418.Job("S80", *ten).arguments[1:], ten)

    def test_every_error_of_the_package_is_english(self):
        # A refusal with no argument known, the library's other statuses, a partial record:
        # printable ASCII sentences.
        errors = [krd418.RefusalError(status) for status in (1, 2, 3, 4)]
        for status in (10, 11, 12, 20, 22, 23, 25, 26, 99):
            try:
                krd418._check(status)
            except krd418.Error as error:
                errors.append(error)
        errors.append(krd418.PartialRecordError(b"ab", b"", 3))
        errors.append(krd418.FileError(2, "in.ebc", "open the input"))
        for error in errors:
            text = str(error)
            self.assertRegex(text, r"^[ -~]{12,}$", repr(error))
        self.assertEqual(str(krd418.RefusalError(3)),
                         "the record size is invalid: it must be 1 to 1024 bytes (S1 to S1024)")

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

    def test_files_whose_size_is_not_their_length_are_read_to_their_end(self):
        # /proc files say they are empty (kallsyms holds megabytes), some /sys files say a
        # page and give a line, /dev/null gives nothing: each is converted as krd418 reads it.
        tried = 0
        for name in ("/proc/version", "/proc/filesystems", "/proc/kallsyms",
                     "/sys/devices/system/cpu/online", "/sys/devices/system/cpu/possible",
                     "/dev/null"):
            if not os.access(name, os.R_OK):
                continue
            tried += 1
            with open(self.path("copy"), "wb") as copy:
                copy.write(read(name))
            run_krd418(self.path("copy"), self.path("expected"), "S7", "/2-4")
            expected = read(self.path("expected"))
            for threads in (1, 4):
                written = krd418.convert_file(name, self.path("out"), "S7", "/2-4",
                                              threads=threads)
                self.assertEqual((written, read(self.path("out"))), (len(expected), expected),
                                 (name, threads))
        if not tried:
            self.skipTest("none of the files is here")


class Index:
    """An integer that is not an int (as numpy's are): used through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def expected_output(folder, data, *arguments):
    """krd418's output for `data`, from the program."""
    source, target = os.path.join(folder, "expected.in"), os.path.join(folder, "expected.out")
    with open(source, "wb") as file:
        file.write(data)
    run_krd418(source, target, *arguments)
    return read(target)


class ArgumentFormsTest(unittest.TestCase):
    """The record size as "S80" or 80 and the fields as strings, lists, tuples or pairs all
    give the bytes krd418 gives for the "/start-length" strings."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="krd418_python_")
        generator = random.Random(23)
        cls.data = random_records(generator, 30, 300)
        cls.expected = expected_output(cls.folder.name, cls.data, "S30", "/4-6", "/12-9", "/25-8")
        cls.no_fields = expected_output(cls.folder.name, cls.data, "S30")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_every_form_of_the_same_arguments_gives_krd418s_bytes(self):
        forms = [
            ("S30", "/4-6", "/12-9", "/25-8"),
            (30, "/4-6", "/12-9", "/25-8"),
            (b"S30", b"/4-6", b"/12-9", b"/25-8"),
            (Index(30), "/4-6", "/12-9", "/25-8"),
            ("S30", ["/4-6", "/12-9", "/25-8"]),
            ("S30", ("/4-6", "/12-9", "/25-8")),
            (30, (4, 6), (12, 9), (25, 8)),
            (30, [(4, 6), (12, 9), (25, 8)]),
            (30, ((4, 6), (12, 9), (25, 8))),
            (30, [4, 6], ["/12-9", (25, 8)]),
            ("S30", "/4-6", [(Index(12), Index(9))], ("/25-8",)),
        ]
        for arguments in forms:
            self.assertEqual(krd418.convert(self.data, *arguments), self.expected, arguments)
            self.assertEqual(krd418.Job(*arguments).arguments, ("S30", "/4-6", "/12-9", "/25-8"))
            with krd418.Converter(*arguments) as stream:
                self.assertEqual(stream.convert(self.data[:1001]) + stream.convert(self.data[1001:]),
                                 self.expected, arguments)
        for arguments in (("S30",), (30,), (30, []), (30, ())):
            self.assertEqual(krd418.convert(self.data, *arguments), self.no_fields, arguments)

    def test_a_pair_is_the_string_krd418_reads_refusals_included(self):
        for pair, text in (((8, 0), "/8-0"), ((0, 5), "/0-5"), ((-1, 5), "/-1-5"),
                           ((8, 10**20), "/8-100000000000000000000")):
            try:
                expected = krd418.Job(30, text).arguments
            except krd418.RefusalError as refusal:
                with self.assertRaises(krd418.RefusalError) as caught:
                    krd418.Job(30, pair)
                self.assertEqual(caught.exception.status, refusal.status)
            else:
                self.assertEqual(krd418.Job(30, pair).arguments, expected)
        for size, status in ((0, 3), (-5, 3), (1025, 3), (2**70, 3)):
            with self.assertRaises(krd418.RefusalError) as caught:
                krd418.Job(size)
            self.assertEqual(caught.exception.status, status, size)
        self.assertEqual(krd418.Job(1024).record_size, 1024)
        self.assertEqual(krd418.Job(1).record_size, 1)

    def test_values_no_argument_can_be_are_refused_before_the_library(self):
        type_errors = [(1.5,), (None,), (True,), (["S80"],), ("S80", 12), ("S80", 1.5),
                       ("S80", None), ("S80", (8, 12, 3)), ("S80", (8,)), ("S80", (8, "12")),
                       ("S80", [["/8-12"]]), ("S80", (8.0, 12)), ("S80", (True, 12))]
        for arguments in type_errors:
            with self.assertRaises(TypeError, msg=arguments):
                krd418.Job(*arguments)
            with self.assertRaises(TypeError, msg=arguments):
                krd418.convert(b"", *arguments)
        for arguments in (("S80\0",), ("S8\x000",), ("S80", "/8-12\0"), ("S80", ["/8\0-12"]),
                          (b"S80\0",)):
            with self.assertRaisesRegex(ValueError, "null byte", msg=arguments):
                krd418.Job(*arguments)


class ErrorTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="krd418_python_")
        self.input = self.path("in")
        with open(self.input, "wb") as file:
            file.write(b"\xc1" * 160)

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def test_file_errors_are_the_matching_built_ins_with_step_and_name(self):
        os.mkdir(self.path("folder"))
        cases = [
            (self.path("missing"), self.path("out"), FileNotFoundError, errno.ENOENT,
             "open the input", self.path("missing")),
            (self.input, self.path("no folder/out"), FileNotFoundError, errno.ENOENT,
             "open the output", self.path("no folder/out")),
            (self.input, self.path("folder"), IsADirectoryError, errno.EISDIR,
             "open the output", self.path("folder")),
            (self.path("folder"), self.path("out"), IsADirectoryError, errno.EISDIR,
             "open the input", self.path("folder")),
            (self.path("in/x"), self.path("out"), NotADirectoryError, errno.ENOTDIR,
             "open the input", self.path("in/x")),
        ]
        for input, output, kind, number, step, name in cases:
            for threads in (1, 2):
                with self.assertRaises(kind) as caught:
                    krd418.convert_file(input, output, "S80", threads=threads)
                error = caught.exception
                self.assertIsInstance(error, krd418.FileError)
                self.assertIsInstance(error, krd418.Error)
                self.assertEqual((error.errno, error.step, error.filename), (number, step, name))
                self.assertIn(os.strerror(number), str(error))
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["folder", "in"])
        # Built by hand as the Dask path does, too.
        self.assertIsInstance(krd418.FileError(errno.EACCES, "x", "open the output"),
                              PermissionError)
        self.assertIsInstance(krd418.FileError(errno.EPERM, "x", "open the output"),
                              PermissionError)
        plain = krd418.FileError(0, "x", "open the output (it is the input)")
        self.assertNotIsInstance(plain, FileNotFoundError)
        self.assertIsInstance(plain, OSError)
        for error in (krd418.FileError(errno.ENOENT, "x", "open the input", 5, "gone"), plain):
            copy = pickle.loads(pickle.dumps(error))
            self.assertIs(type(copy), type(error))
            self.assertEqual((copy.errno, copy.filename, copy.step, copy.written, str(copy)),
                             (error.errno, error.filename, error.step, error.written, str(error)))

    def test_a_refused_file_is_a_permission_error(self):
        script = (
            "import os, sys, krd418\n"
            "if os.getuid() == 0:\n"
            "    os.setgid(65534); os.setuid(65534)\n"
            "try:\n"
            "    krd418.convert_file(sys.argv[1], sys.argv[2], 'S80')\n"
            "except PermissionError as error:\n"
            "    print(type(error).__mro__[1].__name__, error.errno, error.step, error.filename)\n"
        )
        os.chmod(self.folder.name, 0o755)
        os.chmod(self.input, 0o000)
        done = subprocess.run([sys.executable, "-c", script, self.input, self.path("out")],
                              capture_output=True, text=True)
        self.assertEqual(done.stdout, "FileError %d open the input %s\n" % (errno.EACCES, self.input),
                         done.stderr)
        os.chmod(self.input, 0o644)
        os.chmod(self.folder.name, 0o555)
        try:
            done = subprocess.run([sys.executable, "-c", script, self.input, self.path("out")],
                                  capture_output=True, text=True)
        finally:
            os.chmod(self.folder.name, 0o755)
        self.assertEqual(done.stdout,
                         "FileError %d open the output %s\n" % (errno.EACCES, self.path("out")),
                         done.stderr)

    def test_an_output_that_is_the_input_by_any_name_is_refused(self):
        os.mkdir(self.path("sub"))
        os.link(self.input, self.path("hard"))
        os.symlink(self.input, self.path("soft"))
        os.symlink(self.path("soft"), self.path("soft2"))
        for output in (self.input, self.path("hard"), self.path("soft"), self.path("soft2"),
                       self.path("sub/../in"), self.path("./in")):
            for threads in (1, 3):
                with self.assertRaises(krd418.FileError) as caught:
                    krd418.convert_file(self.input, output, "S80", threads=threads)
                self.assertEqual(caught.exception.step, "open the output")
                self.assertIn("it is the input file", str(caught.exception))
                self.assertEqual(read(self.input), b"\xc1" * 160, output)

    def test_the_outputs_mode_is_krd418s(self):
        saved = os.umask(0o022)
        try:
            for umask in (0o022, 0o077, 0o002):
                os.umask(umask)
                for old_mode in (None, 0o640, 0o604, 0o600, 0o666):
                    modes = []
                    for name, convert in (("by krd418", lambda out: run_krd418(
                            self.input, out, "S80")),
                                          ("by Python", lambda out: krd418.convert_file(
                                              self.input, out, "S80", threads=2))):
                        output = self.path("out " + name)
                        if old_mode is not None:
                            with open(output, "wb") as file:
                                file.write(b"old" * 100)
                            os.chmod(output, old_mode)
                        convert(output)
                        modes.append(os.stat(output).st_mode)
                        self.assertEqual(read(output), b"A" * 160)
                        os.unlink(output)
                    self.assertEqual(modes[1], modes[0], (oct(umask), old_mode))
        finally:
            os.umask(saved)

    def test_every_status_but_ok_raises(self):
        for status in range(1, 40):
            with self.assertRaises(krd418.Error, msg=status) as caught:
                krd418._check(status)
            self.assertEqual(caught.exception.status, status)
            self.assertEqual(isinstance(caught.exception, krd418.RefusalError), status <= 4)
        self.assertIsNone(krd418._check(0))

    @unittest.skipUnless(os.environ.get("KRD418_FAULT_LIBRARY"), "needs the fault library")
    def test_a_head_that_changed_between_its_reads_fails_the_call(self):
        # Chunks of a megabyte, each opening a raw run at its last byte that the next ends
        # 20000 bytes in: a head of 79 records of 256 bytes, read again. The fault library
        # flips a byte of the file as that second read starts.
        chunk = 1 << 20
        data = bytearray(b"\x41" * (5 * chunk))
        for end in range(chunk, len(data), chunk):
            data[end - 1] = 0x00
            data[end + 20000] = 0x4C
        script = (
            "import sys, krd418\n"
            "try:\n"
            "    print(krd418.convert_file(sys.argv[1], sys.argv[2], 'S256', threads=4))\n"
            "except krd418.FileError as error:\n"
            "    print(error.errno, error.step, error.written, error.strerror)\n"
        )
        for faults, chunks in (("reread@1=change", 1), ("reread@2=change+20223", 2),
                               ("reread@1=change+20224", 0)):
            with open(self.input, "wb") as file:
                file.write(data)
            run_krd418(self.input, self.path("expected"), "S256")
            expected = read(self.path("expected"))
            environment = dict(os.environ, LD_PRELOAD=os.environ["KRD418_FAULT_LIBRARY"],
                               KRD418_FAULT_FILE=self.input, KRD418_FAULTS=faults)
            done = subprocess.run([sys.executable, "-c", script, self.input, self.path("out")],
                                  capture_output=True, text=True, env=environment)
            if chunks == 0:
                self.assertEqual(done.stdout, "%d\n" % len(expected), (faults, done.stderr))
                self.assertEqual(read(self.path("out")), expected, faults)
            else:
                self.assertEqual(done.stdout, "-4 read the input %d the input changed while it "
                                 "was read\n" % (chunks * chunk), (faults, done.stderr))
                self.assertEqual(read(self.path("out")), expected[:chunks * chunk], faults)

    def test_the_longest_output_names_are_written_with_nothing_beside(self):
        run_krd418(self.input, self.path("expected"), "S80")
        expected = read(self.path("expected"))
        os.unlink(self.path("expected"))
        for length in (208, 255):
            for threads in (1, 4):
                name = self.path("o" * length)
                self.assertEqual(krd418.convert_file(self.input, name, "S80", threads=threads),
                                 len(expected))
                self.assertEqual(sorted(os.listdir(self.folder.name)), ["in", "o" * length])
                self.assertEqual(read(name), expected)
                os.unlink(name)
        with self.assertRaises(krd418.FileError) as caught:
            krd418.convert_file(self.input, self.path("o" * 256), "S80", threads=4)
        self.assertEqual((caught.exception.errno, caught.exception.step),
                         (errno.ENAMETOOLONG, "open the output"))

    def test_errors_survive_pickling(self):
        for error in (krd418.RefusalError(4), krd418.PartialRecordError(b"ab", b"xyz", 3)):
            copy = pickle.loads(pickle.dumps(error))
            self.assertIs(type(copy), type(error))
            self.assertEqual(str(copy), str(error))
        job = pickle.loads(pickle.dumps(krd418.Job(30, [(4, 6)])))
        self.assertEqual((job.arguments, job.record_size), (("S30", "/4-6"), 30))


class ConverterTest(unittest.TestCase):
    """The incremental converter: any cut, the end of a stream, reset and state."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="krd418_python_")
        cls.data = random_records(random.Random(29), 7, 400)
        cls.expected = expected_output(cls.folder.name, cls.data, "S7", "/3-4")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_a_stream_ended_on_a_record_boundary_gives_krd418s_bytes(self):
        for cut in (0, 1, 6, 7, 8, 700, len(self.data) - 1, len(self.data)):
            stream = krd418.Converter("S7", "/3-4")
            head = stream.convert(self.data[:cut])
            self.assertEqual(stream.pending, cut % 7)
            self.assertEqual(head + stream.convert(self.data[cut:], final=True), self.expected)
            self.assertEqual(stream.pending, 0)
            self.assertEqual(stream.close(), b"")
            with krd418.Converter("S7", "/3-4") as stream:
                output = stream.convert(self.data[:cut]) + stream.convert(self.data[cut:])
            self.assertEqual(output, self.expected, cut)

    def test_a_partial_record_at_the_end_is_reported_with_the_output(self):
        for extra in (1, 3, 6):
            data = self.data + b"\xc1" * extra
            for cut in (0, 5, 700, len(data) - extra, len(data) - 1):
                stream = krd418.Converter("S7", "/3-4")
                head = stream.convert(data[:cut])
                with self.assertRaises(krd418.PartialRecordError) as caught:
                    stream.convert(data[cut:], final=True)
                error = caught.exception
                self.assertEqual(head + error.output, self.expected, (extra, cut))
                self.assertEqual(error.partial, b"\xc1" * extra)
                self.assertEqual(error.record_size, 7)
                self.assertIsInstance(error, ValueError)
                # After the end the converter starts afresh.
                self.assertEqual(stream.pending, 0)
                self.assertEqual(stream.convert(self.data, final=True), self.expected)
            stream = krd418.Converter("S7", "/3-4")
            stream.convert(data)
            with self.assertRaises(krd418.PartialRecordError) as caught:
                stream.close()
            self.assertEqual((caught.exception.output, caught.exception.partial),
                             (b"", b"\xc1" * extra))
            with self.assertRaises(krd418.PartialRecordError):
                with krd418.Converter(7, (3, 4)) as stream:
                    stream.convert(data)
            # An error in the block is not hidden by the partial record.
            with self.assertRaises(KeyError):
                with krd418.Converter(7, (3, 4)) as stream:
                    stream.convert(data)
                    raise KeyError("the caller's")

    def test_reset_and_state_carry_the_raw_run_and_the_partial_record(self):
        # A record opening a raw run that the next record's bytes stay in: b"\x00" then
        # bytes whose low four bits are below C, then a run-ending 0xC4 in the next record.
        opening, inside = b"\xc1\x00\x41\x42", b"\x81\x82\xc4\xc1"
        fresh = expected_output(self.folder.name, inside, "S4")
        continued = expected_output(self.folder.name, opening + inside, "S4")[4:]
        self.assertNotEqual(fresh, continued)
        stream = krd418.Converter(4)
        stream.convert(opening + inside[:1])
        self.assertEqual(stream.getstate(), (inside[:1], 1))
        state = stream.getstate()
        self.assertEqual(stream.convert(inside[1:]), continued)
        stream.setstate(state)
        self.assertEqual(stream.convert(inside[1:]), continued)
        stream.convert(opening + inside[:1])
        stream.reset()
        self.assertEqual((stream.pending, stream.getstate()), (0, (b"", 0)))
        self.assertEqual(stream.convert(inside), fresh)
        with self.assertRaises(ValueError):
            stream.setstate((b"1234", 0))

    def test_a_refused_piece_keeps_the_state(self):
        stream = krd418.Converter(4)
        stream.convert(b"\x00\xc1")
        for bad in ("text", 5, None, memoryview(b"abcdefgh")[::2]):
            with self.assertRaises(TypeError):
                stream.convert(bad)
            self.assertEqual(stream.getstate(), (b"\x00\xc1", 0))


class CheckedValuesTest(unittest.TestCase):
    """Job.convert_records and Job.convert_stretch check every value: the library never
    sees a count, offset or size beyond a buffer, a read-only output or overlapping
    buffers; sizes are in bytes whatever a buffer's item size."""

    def setUp(self):
        self.job = krd418.Job("S4", "/1-2")
        self.data = bytes(range(0x40, 0x60))  # 8 records of 4 bytes, no 0x00
        self.expected = self.job.convert(self.data)

    def test_records_offset_and_room_at_both_ends(self):
        size = len(self.data)
        for records in (0, 1, 7, 8):
            for offset in (0, 3):
                output = bytearray(b"\xee" * (offset + records * 4))  # just enough room
                written, raw = self.job.convert_records(self.data, output, False, records, offset)
                self.assertEqual(bytes(output[offset:offset + written]),
                                 self.expected[:records * 4])
                self.assertEqual(output[:offset], b"\xee" * offset)
                short = bytearray(offset + records * 4 - 1) if records else None
                if short is not None:
                    with self.assertRaisesRegex(ValueError, "room"):
                        self.job.convert_records(self.data, short, False, records, offset)
        bad = [
            (dict(records=9), ValueError),  # one record more than the data holds
            (dict(records=-1), ValueError),
            (dict(records=2**64), ValueError),
            (dict(records=2**64 + 1), ValueError),
            (dict(records=1.0), TypeError),
            (dict(records="1"), TypeError),
            (dict(offset=-1), ValueError),
            (dict(offset=2**64 - 1), ValueError),
            (dict(offset=None), TypeError),
        ]
        for room in (size, 2 * size):  # the data short with room to spare, too
            for keywords, kind in bad + [(dict(offset=room + 1, records=0), ValueError),
                                         (dict(offset=room - size + 1), ValueError)]:
                output = bytearray(room)
                with self.assertRaises(kind, msg=(keywords, room)):
                    self.job.convert_records(self.data, output, **keywords)
                self.assertEqual(output, bytearray(room), keywords)
            self.assertEqual(self.job.convert_records(self.data, bytearray(room), offset=room,
                                                      records=0), (0, False))
            with self.assertRaisesRegex(ValueError, "offset %d is beyond" % (room + 1)):
                self.job.convert_records(self.data, bytearray(room), offset=room + 1, records=0)
        self.assertEqual(self.job.convert_records(self.data, bytearray(size + 1), offset=1)[0],
                         size)

    def test_a_read_only_output_is_a_type_error_and_stays_as_it_was(self):
        for output in (bytes(32), memoryview(bytearray(32)).toreadonly(), b"\x40" * 32):
            before = bytes(output)
            with self.assertRaisesRegex(TypeError, "read-only"):
                self.job.convert_records(self.data, output)
            with self.assertRaisesRegex(TypeError, "read-only"):
                self.job.convert_stretch(self.data, output)
            self.assertEqual(bytes(output), before)
        for output in ("x" * 32, None, 32, [0] * 32):
            with self.assertRaises(TypeError):
                self.job.convert_records(self.data, output)
        with self.assertRaises(TypeError):
            self.job.convert_records(self.data, memoryview(bytearray(64))[::2])

    def test_wide_item_buffers_are_counted_in_bytes(self):
        for code in ("H", "I", "d", "Q"):
            source = array.array(code, bytes(self.data[:len(self.data) // 8 * 8]))
            self.assertEqual(krd418.convert(source, "S4", "/1-2"), self.expected)
            for output in (array.array(code, bytes(32)), memoryview(bytearray(32)).cast(code)):
                written, _ = self.job.convert_records(memoryview(source), output)
                self.assertEqual((written, bytes(output)), (32, self.expected), code)
                output = array.array(code, bytes(32))
                self.assertEqual(self.job.convert_stretch(source, output)[0], 32)
                self.assertEqual(bytes(output), self.expected)
                # The records counted in bytes: 8 fit, 9 do not.
                with self.assertRaises(ValueError):
                    self.job.convert_records(source, output, records=9)
                with self.assertRaises(ValueError):
                    self.job.convert_records(source, output, records=8, offset=len(output))
            # Room counted in bytes, not items: 7 records' room is too little for 8.
            with self.assertRaises(ValueError):
                self.job.convert_stretch(source, array.array(code, bytes(28 if code in "HI" else 24)))

    def test_stretch_sizes_at_both_ends(self):
        for size in (0, 3, 4, 31, 32):
            output = bytearray(size // 4 * 4)
            written, _, _ = self.job.convert_stretch(self.data, output, size)
            self.assertEqual(bytes(output[:written]), self.expected[:size // 4 * 4])
        for size, kind in ((33, ValueError), (-1, ValueError), (2**64, ValueError),
                           (4.0, TypeError)):
            with self.assertRaises(kind, msg=size):
                self.job.convert_stretch(self.data, bytearray(64), size)
        with self.assertRaises(ValueError):
            self.job.convert_stretch(self.data, bytearray(31))

    def test_overlap_is_refused_but_the_same_buffer_is_converted_in_place(self):
        buffer = bytearray(self.data) + bytearray(4)
        view = memoryview(buffer)
        with self.assertRaisesRegex(ValueError, "overlap"):
            self.job.convert_records(view[:32], view, offset=4)
        with self.assertRaisesRegex(ValueError, "overlap"):
            self.job.convert_records(view[4:36], view[:36])
        with self.assertRaisesRegex(ValueError, "overlap"):
            self.job.convert_stretch(view[:32], view[2:36])
        self.assertEqual(bytes(buffer), self.data + bytes(4))
        self.assertEqual(self.job.convert_records(view[:32], view)[0], 32)
        self.assertEqual(bytes(buffer[:32]), self.expected)
        buffer = bytearray(self.data)
        self.assertEqual(self.job.convert_stretch(buffer, buffer)[0], 32)
        self.assertEqual(bytes(buffer), self.expected)
        # Two parts of one buffer side by side do not overlap.
        buffer = bytearray(self.data) + bytearray(32)
        self.job.convert_records(memoryview(buffer)[:32], memoryview(buffer)[32:])
        self.assertEqual(bytes(buffer[32:]), self.expected)

    def test_thread_counts_and_names_are_checked(self):
        with tempfile.TemporaryDirectory(prefix="krd418_python_") as folder:
            source = os.path.join(folder, "in")
            with open(source, "wb") as file:
                file.write(self.data)
            output = os.path.join(folder, "out")
            for threads in (0, 1, 2, 255, 256, Index(3)):
                self.assertEqual(self.job.convert_file(source, output, threads), 32)
                self.assertEqual(read(output), self.expected, threads)
                os.unlink(output)
            for threads, kind in ((-1, ValueError), (257, ValueError), (2**32, ValueError),
                                  (2**32 + 1, ValueError), (-(2**32), ValueError),
                                  (1.0, TypeError), ("2", TypeError), (None, TypeError),
                                  (True, TypeError)):
                with self.assertRaises(kind, msg=threads):
                    krd418.convert_file(source, output, "S4", threads=threads)
            for names in ((source + "\0x", output), (source, output + "\0"),
                          (os.fsencode(source), os.fsencode(output) + b"\0.x")):
                with self.assertRaisesRegex(ValueError, "null byte"):
                    krd418.convert_file(*names, "S4")
            for names in ((None, output), (source, 5), (source, ["out"])):
                with self.assertRaises(TypeError):
                    krd418.convert_file(*names, "S4")
            self.assertEqual(os.listdir(folder), ["in"])
            import pathlib
            self.assertEqual(krd418.convert_file(pathlib.Path(source), os.fsencode(output), 4), 32)
            self.assertEqual(read(output), self.expected)


class Trickle:
    """A stream with only read(), giving at most a few bytes at a time, as a slow socket or
    pipe does; `sizes` is where it takes its lengths from."""

    def __init__(self, data, sizes):
        self.data = data
        self.at = 0
        self.sizes = sizes

    def read(self, size=-1):
        size = min(size, self.sizes()) if size >= 0 else len(self.data)
        piece = self.data[self.at:self.at + size]
        self.at += len(piece)
        return piece


class HalfWriter:
    """An output whose write takes at most half of what it is given (at least a byte), as
    a raw stream may."""

    def __init__(self):
        self.data = bytearray()
        self.calls = 0

    def write(self, data):
        self.calls += 1
        count = max(1, len(data) // 2)
        self.data += bytes(data[:count])
        return count


class StreamTest(unittest.TestCase):
    """convert_file, open and copy_stream over names, URLs and binary streams: krd418's
    bytes for the same input however the reads and writes cut them."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="krd418_streams_")
        cls.cases = []
        for number, (size, fields) in enumerate(((7, ("/3-4",)), (80, ("/8-12", "/40-20")),
                                                 (1, ()))):
            data = random_records(random.Random(61 + number), size, 3000 // size + 5)
            data += bytes([0xC1]) * (size - 1)  # a partial last record, ignored
            name = os.path.join(cls.folder.name, "in%d" % number)
            with open(name, "wb") as file:
                file.write(data)
            run_krd418(name, name + ".sjis", "S%d" % size, *fields)
            cls.cases.append((("S%d" % size,) + fields, name, data, read(name + ".sjis")))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_the_reader_gives_krd418s_bytes_for_reads_of_every_size(self):
        for arguments, name, data, expected in self.cases:
            chooser = random.Random(len(data))
            for size in list(range(1, 2 * len(arguments[0]) * 20 + 2)) + [4096, len(data) + 1]:
                for read_size in (1, 81, 4096):
                    # Whole buffers, and a source that cuts records anywhere.
                    source = io.BytesIO(data) if read_size != 81 else \
                        Trickle(data, lambda: chooser.randrange(1, 200))
                    with krd418.open(source, "rb", *arguments,
                                     read_size=read_size) as reader:
                        pieces = []
                        while True:
                            piece = reader.read(size)
                            if not piece:
                                break
                            self.assertLessEqual(len(piece), size)
                            pieces.append(piece)
                    self.assertEqual(b"".join(pieces), expected, (arguments, size, read_size))

    def test_the_reader_takes_names_urls_and_streams_of_every_kind(self):
        import pathlib
        arguments, name, data, expected = self.cases[1]
        chooser = random.Random(5)
        read_end, write_end = os.pipe()
        feeder = threading.Thread(target=lambda: (os.write(write_end, data),
                                                  os.close(write_end)))
        feeder.start()
        try:
            sources = [
                name, os.fsencode(name), pathlib.Path(name), "file://" + name,
                "file://localhost" + name, io.BytesIO(data), open(name, "rb"),
                open(name, "rb", buffering=0), Trickle(data, lambda: chooser.randrange(1, 9)),
                os.fdopen(read_end, "rb", buffering=0),
            ]
            for source in sources:
                with self.subTest(source=type(source).__name__):
                    with krd418.open(source, "rb", *arguments) as reader:
                        self.assertEqual(reader.read(3), expected[:3])
                        self.assertEqual(bytes(reader.read1(5)), expected[3:3 + 5][:5]
                                         if len(expected) > 8 else expected[3:])
                        rest = bytearray(len(expected))
                        count = reader.readinto(rest)
                        self.assertEqual(bytes(rest[:count]) + reader.read(),
                                         expected[3 + 5:])
                    if hasattr(source, "closed"):
                        self.assertTrue(source.closed, source)
        finally:
            feeder.join()
        kept = io.BytesIO(data)
        with krd418.open(kept, "rb", *arguments, closefd=False) as reader:
            self.assertEqual(reader.read(), expected)
        self.assertFalse(kept.closed)
        for mode in ("r", "wb", "rt", "rb+"):
            with self.assertRaisesRegex(ValueError, "mode"):
                krd418.open(name, mode, *arguments)
        with self.assertRaises(FileNotFoundError) as caught:
            krd418.open(name + "-missing", "rb", *arguments)
        self.assertEqual((caught.exception.step, caught.exception.filename),
                         ("open the input", name + "-missing"))
        with self.assertRaisesRegex(TypeError, "binary"):
            krd418.open(io.StringIO("text"), "rb", *arguments)

    def test_copy_stream_gives_krd418s_bytes_for_reads_of_every_size(self):
        for arguments, name, data, expected in self.cases:
            size = int(arguments[0][1:])
            for read_size in list(range(1, 3 * size + 2)) + [4096, len(data) + 7]:
                output = io.BytesIO()
                counts = krd418.copy_stream(io.BytesIO(data), output, *arguments,
                                            read_size=read_size)
                self.assertEqual(output.getvalue(), expected, (arguments, read_size))
                self.assertEqual(counts, (len(data), len(expected)))
            chooser = random.Random(size)
            output = HalfWriter()
            counts = krd418.copy_stream(Trickle(data, lambda: chooser.randrange(1, 2 * size)),
                                        output, *arguments, read_size=3)
            self.assertEqual((bytes(output.data), counts), (expected, (len(data), len(expected))))

    def test_convert_file_takes_names_urls_and_streams_at_either_end(self):
        import pathlib
        arguments, name, data, expected = self.cases[0]
        out = os.path.join(self.folder.name, "out")
        ends = [
            (name, out), ("file://" + name, "file://" + out),
            ("file://" + urllib.parse.quote(name), pathlib.Path(out)),
            (io.BytesIO(data), out), (name, "stream"), (io.BytesIO(data), "stream"),
            (io.BufferedReader(io.BytesIO(data)), "file object"),
        ]
        for source, target in ends:
            with self.subTest(source=source, target=target):
                if os.path.exists(out):
                    os.unlink(out)
                if target == "stream":
                    stream = io.BytesIO()
                    self.assertEqual(krd418.convert_file(source, stream, *arguments, threads=2),
                                     len(expected))
                    self.assertEqual(stream.getvalue(), expected)
                elif target == "file object":
                    with open(out, "wb") as stream:
                        krd418.convert_file(source, stream, *arguments)
                    self.assertEqual(read(out), expected)
                else:
                    self.assertEqual(krd418.convert_file(source, target, *arguments),
                                     len(expected))
                    self.assertEqual(read(out), expected)
        # The file named beside a stream fails as a file does.
        with self.assertRaises(FileNotFoundError) as caught:
            krd418.convert_file(name + "-missing", io.BytesIO(), *arguments)
        self.assertEqual(caught.exception.step, "open the input")
        with self.assertRaises(FileNotFoundError) as caught:
            krd418.convert_file(io.BytesIO(data), os.path.join(self.folder.name, "none", "y"),
                                *arguments)
        self.assertEqual(caught.exception.step, "open the output")
        for url in ("file://elsewhere" + name, "file://" + name + "?x=1", "file://",
                    "file://" + name + "#part"):
            with self.assertRaisesRegex(ValueError, "file:///path|URL", msg=url):
                krd418.convert_file(url, out, *arguments)
        for wrong in (io.StringIO(), 12, object()):
            with self.assertRaises(TypeError, msg=wrong):
                krd418.convert_file(io.BytesIO(data), wrong, *arguments)
            with self.assertRaises(TypeError, msg=wrong):
                krd418.convert_file(wrong, io.BytesIO(), *arguments)


    def test_an_output_file_beside_a_stream_keeps_the_file_rules(self):
        arguments, name, data, expected = self.cases[1]
        out = os.path.join(self.folder.name, "older")
        # An older, longer file: nothing of it survives.
        with open(out, "wb") as file:
            file.write(b"\xee" * (len(expected) + 500))
        self.assertEqual(krd418.convert_file(io.BytesIO(data), out, *arguments), len(expected))
        self.assertEqual(read(out), expected)
        # The input read through a stream is refused as the output, under any name, and is
        # left as it was.
        os.symlink(name, out + "-link")
        for target in (name, out + "-link"):
            with open(name, "rb") as source:
                with self.assertRaises(krd418.FileError) as caught:
                    krd418.convert_file(source, target, *arguments)
            self.assertEqual(str(caught.exception),
                             "cannot open the output %r: it is the input file" % target)
            self.assertEqual(read(name), data)

        # A stream that fails part way: its error, and an exact prefix of whole pieces.
        class Failing(io.RawIOBase):
            def __init__(self):
                self.given = 0

            def readinto(self, buffer):
                if self.given >= 3 * 160:
                    raise OSError(errno.EIO, "the tape broke")
                buffer[:160] = data[self.given:self.given + 160]
                self.given += 160
                return 160

        with self.assertRaisesRegex(OSError, "tape broke"):
            krd418.convert_file(Failing(), out, *arguments)
        written = read(out)
        self.assertEqual(written, expected[:len(written)])
        self.assertEqual(written, krd418.convert(data[:3 * 160], *arguments))


LOCAL_SCRIPT = r"""
import logging, sys
import krd418.dask
if sys.argv[1] == "debug":
    logging.basicConfig(level=logging.DEBUG, format="%(name)s %(levelname)s %(message)s")
    logging.getLogger("asyncio").setLevel(logging.WARNING)
source, folder = sys.argv[2], sys.argv[3]
length = krd418.dask.convert_file(source, folder + "/one.sjis", "S80", "/8-12", "/40-20")
print(int(length), length.reads)
try:
    krd418.dask.convert_files([(source, folder + "/two.sjis"), (folder + "/missing",
                               folder + "/three.sjis")], "S80", ["/8-12", "/40-20"])
except krd418.dask.ConversionError as error:
    print(len(error.failures), error.failures[0][1].endswith("three.sjis"))
futures = krd418.dask.convert_files([(source, folder + "/four.sjis")], "S80", "/8-12",
                                    "/40-20", sync=False)
print([int(future.result()) for future in futures])
"""


class NoClusterTest(unittest.TestCase):
    """krd418.dask with no client and no scheduler address converts on this machine, as a
    user's script run in an English terminal sees it: krd418's bytes, the failures listed,
    nothing on standard error (one debug line when asked for), and the scheduler address
    of the environment moving it to the cluster."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="krd418_local_")
        self.source = os.path.join(self.folder.name, "in.ebc")
        with open(self.source, "wb") as file:
            file.write(random_records(random.Random(71), 80, 9000) + b"\xc1" * 17)
        run_krd418(self.source, self.source + ".sjis", "S80", "/8-12", "/40-20")
        self.expected = read(self.source + ".sjis")
        self.env = {name: value for name, value in os.environ.items()
                    if not name.startswith("DASK_")}
        self.env.update(LANG="C.UTF-8", PYTHONPATH=os.pathsep.join(
            [os.path.dirname(krd418.__path__[0])] + sys.path))

    def tearDown(self):
        self.folder.cleanup()

    def run_script(self, level, env):
        return subprocess.run([sys.executable, "-c", LOCAL_SCRIPT, level, self.source,
                               self.folder.name], env=env, capture_output=True, text=True,
                              timeout=300)

    def test_converts_here_with_no_stray_line_and_says_so_once_at_debug_level(self):
        try:
            import distributed  # noqa: F401  (the client's check imports it when present)
        except ImportError:
            self.skipTest("needs Dask's distributed")
        for level, stderr in (("quiet", ""), ("debug", "krd418.dask DEBUG no Dask client and "
                                               "no scheduler address: converting on this "
                                               "machine's threads with libkrd418's "
                                               "engine\n")):
            with self.subTest(level=level):
                run = self.run_script(level, self.env)
                self.assertEqual(run.stderr, stderr)
                self.assertEqual(run.stdout, "%d 1\n1 True\n[%d]\n"
                                 % (len(self.expected), len(self.expected)))
                for name in ("one", "two", "four"):
                    self.assertEqual(read(os.path.join(self.folder.name, name + ".sjis")),
                                     self.expected, name)
                self.assertEqual(sorted(os.listdir(self.folder.name)),
                                 ["four.sjis", "in.ebc", "in.ebc.sjis", "one.sjis", "two.sjis"])
                for name in ("one", "two", "four"):
                    os.unlink(os.path.join(self.folder.name, name + ".sjis"))

    def test_a_scheduler_address_in_the_environment_moves_it_to_the_cluster(self):
        try:
            import distributed  # noqa: F401
        except ImportError:
            self.skipTest("needs Dask's distributed")
        with socket.socket() as unused:
            unused.bind(("127.0.0.1", 0))
            address = "tcp://127.0.0.1:%d" % unused.getsockname()[1]
        env = dict(self.env, DASK_SCHEDULER_ADDRESS=address,
                   DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="1s")
        run = self.run_script("quiet", env)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn(address.split("//")[1], run.stderr)
        self.assertEqual(run.stdout, "")
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["in.ebc", "in.ebc.sjis"])

    def test_a_signal_during_a_local_run_leaves_no_temporary_file(self):
        """SIGINT and the ending signals reach a run on this machine as they reach one on a
        cluster: the temporary file goes, nothing is delivered, the process ends as the
        signal says. The input is a FIFO that gives a few records and then nothing more, so
        the signal always meets the run in the middle."""
        try:
            import distributed  # noqa: F401
        except ImportError:
            self.skipTest("needs Dask's distributed")
        import signal
        script = ("import sys, krd418.dask\n"
                  "krd418.dask.convert_file(sys.argv[1], sys.argv[2], 'S80')\n")
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1):
            with self.subTest(signal=signal.Signals(number).name):
                fifo = os.path.join(self.folder.name, "feed")
                output = os.path.join(self.folder.name, "out.sjis")
                os.mkfifo(fifo)
                child = subprocess.Popen([sys.executable, "-c", script, fifo, output],
                                         env=self.env, stderr=subprocess.PIPE)
                try:
                    with open(fifo, "wb") as feed:
                        feed.write(random_records(random.Random(number), 80, 5))
                        feed.flush()
                        # The run has made its temporary file before the engine reads;
                        # it waits for more records, and ends only by the signal.
                        while child.poll() is None and not any(
                                name.endswith(".krd418-part")
                                for name in os.listdir(self.folder.name)):
                            threading.Event().wait(0.05)
                        self.assertIsNone(child.poll(), "the run ended before the signal")
                        child.send_signal(number)
                        stderr = child.communicate()[1].decode("utf-8", "replace")
                finally:
                    if child.poll() is None:
                        child.kill()
                        child.wait()
                if number == signal.SIGINT:
                    self.assertIn("KeyboardInterrupt", stderr)
                else:
                    self.assertEqual(child.returncode, -number, stderr)
                self.assertEqual(sorted(os.listdir(self.folder.name)),
                                 ["feed", "in.ebc", "in.ebc.sjis"], stderr)
                os.unlink(fifo)


class CommandLanguageTest(unittest.TestCase):
    """python3 -m krd418.dask refuses bad arguments before it looks for a cluster: one line
    on standard error, in English unless the locale of messages is Japanese."""

    ENGLISH = "krd418.dask: the record size 'S0' is invalid: it must be 1 to 1024 bytes " \
        "(S1 to S1024)\n"
    JAPANESE = "krd418.dask: レコードサイズが不正です（KRD418）\n"

    def test_the_locale_of_messages_chooses_the_language(self):
        cases = (
            ({}, "en"), ({"LANG": "C.UTF-8"}, "en"), ({"LANG": "en_US.UTF-8"}, "en"),
            ({"LANG": "ja_JP.UTF-8"}, "ja"), ({"LANG": "ja_JP.eucJP", "LC_ALL": ""}, "ja"),
            ({"LANG": "ja"}, "ja"), ({"LANG": "jv_ID.UTF-8"}, "en"),
            ({"LANG": "C.UTF-8", "LC_MESSAGES": "ja_JP.UTF-8"}, "ja"),
            ({"LANG": "ja_JP.UTF-8", "LC_MESSAGES": "C"}, "en"),
            ({"LANG": "ja_JP.UTF-8", "LC_ALL": "C.UTF-8"}, "en"),
            ({"LANG": "C", "LC_ALL": "ja_JP.UTF-8"}, "ja"),
        )
        base = {name: value for name, value in os.environ.items()
                if name not in ("LANG", "LANGUAGE", "DASK_SCHEDULER_ADDRESS")
                and not name.startswith("LC_")}
        base["PYTHONIOENCODING"] = "utf-8"
        for settings, language in cases:
            with self.subTest(settings=settings):
                run = subprocess.run([sys.executable, "-m", "krd418.dask", "in", "out", "S0"],
                                     env=dict(base, **settings), capture_output=True)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.stderr.decode("utf-8"),
                                 self.ENGLISH if language == "en" else self.JAPANESE)


class ManualTest(unittest.TestCase):
    """help(krd418) reads as a manual: every public name documented with an example, typed,
    and the examples give what they say."""

    def test_every_public_name_has_an_example_and_type_hints(self):
        self.assertRegex(krd418.__doc__, ">>> ")
        for name in krd418.__all__:
            value = getattr(krd418, name)
            self.assertIn(">>> ", value.__doc__ or "", name)
            functions = [value] if inspect.isfunction(value) else [
                member for member_name, member in vars(value).items()
                if inspect.isfunction(member) and (not member_name.startswith("_")
                                                   or member_name in ("__init__",))]
            for function in functions:
                hints = typing.get_type_hints(function)
                parameters = [p for p in inspect.signature(function).parameters
                              if p != "self"]
                self.assertIn("return", hints, function.__qualname__)
                for parameter in parameters:
                    self.assertIn(parameter, hints, function.__qualname__)
                if not function.__name__.startswith("_"):
                    self.assertIn(">>> ", function.__doc__ or "", function.__qualname__)
        self.assertTrue(os.path.exists(os.path.join(os.path.dirname(krd418.__file__), "py.typed")))
        text = io.StringIO()
        sys.stdout, saved = text, sys.stdout
        try:
            help(krd418)
        finally:
            sys.stdout = saved
        for words in ("KRD418_LIBRARY", "FileNotFoundError", "final=True", "(start, length)"):
            self.assertIn(words, text.getvalue())

    def test_the_examples_give_what_they_say(self):
        with tempfile.TemporaryDirectory(prefix="krd418_python_") as folder:
            saved = os.getcwd()
            os.chdir(folder)  # the examples' file names are relative
            try:
                failed, tried = doctest.testmod(krd418, extraglobs={"krd418": krd418})
            finally:
                os.chdir(saved)
        self.assertGreater(tried, 30)
        self.assertEqual(failed, 0)

    def test_the_dask_modules_examples_give_what_they_say(self):
        # Run with no client and no scheduler address: the examples convert on this machine.
        import krd418.dask
        saved_env = os.environ.pop("DASK_SCHEDULER_ADDRESS", None)
        with tempfile.TemporaryDirectory(prefix="krd418_python_") as folder:
            saved = os.getcwd()
            os.chdir(folder)
            try:
                failed, tried = doctest.testmod(krd418.dask, extraglobs={"krd418": krd418})
            finally:
                os.chdir(saved)
                if saved_env is not None:
                    os.environ["DASK_SCHEDULER_ADDRESS"] = saved_env
        self.assertGreaterEqual(tried, 6)
        self.assertEqual(failed, 0)

    def test_the_version_is_the_projects(self):
        with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as file:
            version = re.search(r"project\(krd418 VERSION ([0-9.]+)", file.read()).group(1)
        self.assertEqual(krd418.__version__, version)
        self.assertEqual(krd418.library_version(), version)


if __name__ == "__main__":
    unittest.main()

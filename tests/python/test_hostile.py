"""Every public call of the Python package driven with hostile values: each call returns or
raises an ordinary exception, and never crashes the interpreter. Run under the sanitizer
build's library (tests/CMakeLists.txt: python_hostile_asan, with libasan preloaded and the
scalar kernels), any read or write outside a buffer stops the run. Needs only the library."""

import array
import io
import math
import os
import pickle
import tempfile
import unittest

import krd418


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Hostile:
    """An object that fails at everything it is asked."""

    def __index__(self):
        raise OverflowError("hostile")

    def __fspath__(self):
        raise RuntimeError("hostile")

    def __len__(self):
        return -1

    def __iter__(self):
        raise RuntimeError("hostile")


NUMBERS = [0, 1, -1, 7, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**32 + 1, 2**63 - 1, 2**63,
           2**64 - 1, 2**64, 2**64 + 4, -(2**63), -(2**64), 10**30, Index(-1), Index(2**64),
           Index(3), True, False, 1.5, math.nan, math.inf, -math.inf, Hostile()]
TEXTS = ["", "\0", "S80\0", "S", "S-1", "S+", "S80" + "0" * 5000, "/" * 100000, "\udcff",
         "\u3042", b"\xff\xfe", bytearray(b"S8"), "/8-12\0/9-1", "/-2147483649-1",
         "/2147483648-2147483648", "/18446744073709551616-1", " /1-1"]
BUFFERS = [b"", bytearray(), bytes(1), bytearray(3), bytes(range(256)) * 5, bytearray(4096),
           memoryview(bytearray(64))[::2], memoryview(bytearray(64)).toreadonly(),
           memoryview(bytearray(64)).cast("d"), memoryview(bytearray(8)).cast("B", (2, 4)),
           array.array("H", bytes(80)), array.array("d", bytes(80)), array.array("b"),
           memoryview(b"\x00" * 81)[1:]]
OTHERS = [None, object(), [], [[]], [1, 2], (1, 2, 3), ((1, 2), (3, 4)), {}, "text", Hostile()]
VALUES = NUMBERS + TEXTS + BUFFERS + OTHERS


def attempt(call, *arguments, **keywords):
    """Calls; an ordinary exception is an answer too. Returns what it returned or None."""
    try:
        return call(*arguments, **keywords)
    except (Exception, krd418.Error):
        return None


class HostileValuesTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="krd418_hostile_")
        self.input = os.path.join(self.folder.name, "in")
        with open(self.input, "wb") as file:
            file.write(bytes(range(256)) * 40)
        self.output = os.path.join(self.folder.name, "out")

    def tearDown(self):
        self.folder.cleanup()

    def test_jobs_and_one_call_conversions(self):
        for value in VALUES:
            attempt(krd418.Job, value)
            attempt(krd418.Job, "S8", value)
            attempt(krd418.Job, 8, [value, "/1-2"])
            attempt(krd418.Job, 8, (value, 2))
            attempt(krd418.Job, 8, (1, value))
            attempt(krd418.Job, 8, *[value] * 11)
            attempt(krd418.convert, value, "S8", "/1-2")
            attempt(krd418.convert, b"\xf2\xf2\xc4" * 100, value, "/1-2")
            attempt(krd418.convert, b"\xf2\xf2\xc4" * 100, 3, value)
            attempt(krd418._job, (value,))
        for size in (1, 2, 3, 7, 8, 1023, 1024):
            for data in BUFFERS:
                attempt(krd418.convert, data, size, (1, 3), "/2-9999")

    def test_records_and_stretches_into_buffers_of_every_size(self):
        job = krd418.Job("S8", "/2-4")
        outputs = [bytearray(n) for n in (0, 1, 7, 8, 9, 16, 64)] + [
            memoryview(bytearray(64)).cast("I"), array.array("Q", bytes(64)), bytes(64),
            memoryview(bytearray(128))[::2], None]
        for data in BUFFERS + [None, "text"]:
            for output in outputs:
                attempt(job.convert_records, data, output)
                attempt(job.convert_stretch, data, output)
                for number in NUMBERS:
                    attempt(job.convert_records, data, output, True, number)
                    attempt(job.convert_records, data, output, False, None, number)
                    attempt(job.convert_records, data, output, number, 1, 1)
                    attempt(job.convert_stretch, data, output, number)
                for records, offset in ((1, 56), (1, 57), (2, 49), (8, 0), (8, 1), (9, 0),
                                        (0, 64), (0, 65)):
                    attempt(job.convert_records, data, output, False, records, offset)
        # Counts and sizes just past the data, with all the room they would need.
        for data in BUFFERS:
            length = attempt(lambda: memoryview(data).nbytes) or 0
            for extra in (1, 7, 8, 9, 16, 64, 2**20):
                output = bytearray(length + extra + 64)
                attempt(job.convert_stretch, data, output, length + extra)
                attempt(job.convert_records, data, output, False, (length + extra) // 8 + 1)
                attempt(job.convert_records, data, bytearray(length), False, None,
                        length - extra + 1)
        # The same buffer as input and output, whole and in overlapping views.
        for shift in range(-9, 10):
            buffer = bytearray(range(0xC0, 0x100)) + bytearray(64)
            view = memoryview(buffer)
            start = max(0, shift)
            attempt(job.convert_records, view[16:80], view[16 + shift:], False, 8)
            attempt(job.convert_stretch, view[16:80], view[16 + shift:])
            attempt(job.convert_records, view[start:], view, False, 8, start)
        job.convert(b"\xc1" * 64)

    def test_streams(self):
        for value in VALUES:
            stream = attempt(krd418.Converter, value) or krd418.Converter(3)
            attempt(stream.convert, value)
            attempt(stream.convert, value, final=True)
            attempt(stream.convert, b"\xc1", final=value)
            attempt(stream.setstate, value)
            attempt(stream.setstate, (value, 1))
            attempt(stream.setstate, (b"\xc1", value))
            stream.getstate()
            attempt(stream.close)
            stream.reset()
            attempt(stream.__exit__, None, None, None)
            size = stream.job.record_size
            self.assertEqual(stream.convert(b"\xc1" * size), b"A" * size, value)

    def test_files(self):
        # Every name is in the test's folder or cannot be created: nothing is left elsewhere.
        names = [self.input, self.output, self.folder.name, "", "\0", self.input + "\0",
                 os.path.join(self.folder.name, "missing", "x"), "x" * 5000,
                 self.input.encode(), os.fsencode(self.folder.name) + b"/" + b"\xff" * 10,
                 Hostile(), None, 5, ["a"]]
        for input in names:
            for output in names:
                attempt(krd418.convert_file, input, output, "S80", threads=1)
        for value in VALUES:
            attempt(krd418.convert_file, self.input, self.output, "S80", threads=value)
            attempt(krd418.convert_file, self.input, self.output, value, threads=2)
            attempt(krd418.convert_file, self.input, self.output, 8, value, threads=2)
            attempt(krd418.Job(8).convert_file, self.input, self.output, value)
        self.assertEqual(krd418.convert_file(self.input, self.output, 16, threads=3), 10240)

    def test_stream_conversions(self):
        # Hostile values as streams, sizes and arguments of open, copy_stream and
        # convert_file, and streams whose reads and writes misbehave.
        class Lying(io.RawIOBase):
            def __init__(self, answer):
                self.answer = answer

            def readable(self):
                return True

            def writable(self):
                return True

            def readinto(self, buffer):
                return self.answer

            def write(self, data):
                return self.answer

        liars = [Lying(answer) for answer in (None, -1, 2**70, 1.5, "3", Hostile())]
        # Names among the values are made in the test's folder.
        saved = os.getcwd()
        os.chdir(self.folder.name)
        self.addCleanup(os.chdir, saved)
        for value in VALUES + liars:
            attempt(krd418.open, value, "rb", 8)
            attempt(krd418.open, io.BytesIO(bytes(64)), value, 8)
            attempt(krd418.open, io.BytesIO(bytes(64)), "rb", value)
            attempt(krd418.open, io.BytesIO(bytes(64)), "rb", 8, read_size=value)
            attempt(krd418.open, io.BytesIO(bytes(64)), "rb", 8, buffer_size=value)
            reader = attempt(krd418.open, value, "rb", 8)
            if reader is not None:
                attempt(reader.read)
                attempt(reader.close)
            attempt(krd418.copy_stream, value, io.BytesIO(), 8)
            attempt(krd418.copy_stream, io.BytesIO(bytes(64)), value, 8)
            attempt(krd418.copy_stream, io.BytesIO(bytes(64)), io.BytesIO(), 8, read_size=value)
            attempt(krd418.convert_file, value, io.BytesIO(), 8)
            attempt(krd418.convert_file, io.BytesIO(bytes(64)), value, 8)
            attempt(krd418.convert_file, value, self.output, 8)
        with open(self.input, "rb") as file:
            self.assertEqual(file.read(), bytes(range(256)) * 40)
        out = io.BytesIO()
        self.assertEqual(krd418.copy_stream(io.BytesIO(b"\xc1" * 9), out, 8), (9, 8))

    def test_errors_and_pickles(self):
        for value in VALUES:
            attempt(krd418.FileError, value, "name", "step")
            attempt(krd418.FileError, 2, value, value, value, value)
            attempt(krd418.RefusalError, value)
            attempt(krd418.PartialRecordError, value, value, value)
            attempt(krd418._check, value)
            attempt(pickle.loads, pickle.dumps(krd418.Job(8)))
        for status in range(-5, 300):
            attempt(krd418._check, status)
            attempt(krd418._message, status, 0)
            attempt(krd418._message, status, 1)
            attempt(krd418._message, status, status)
        krd418.library_version()


if __name__ == "__main__":
    unittest.main()

"""krd418: fixed-length EBCDIC records to Shift_JIS, with exactly the bytes of the krd418
program, through its C library libkrd418 (loaded with ctypes: nothing to compile).

    import krd418
    sjis = krd418.convert(data, "S80", "/8-12")
    krd418.convert_file("in.ebc", "out.sjis", "S80", "/8-12", threads=8)

The arguments are the strings krd418 reads. Refused arguments raise RefusalError with
krd418's message; a file that cannot be opened, read or written raises FileError, an
OSError carrying the system's reason. The library is found as libkrd418.so.0, or at the
path in the environment variable KRD418_LIBRARY.
"""

import ctypes
import functools
import os

__all__ = [
    "Error",
    "RefusalError",
    "FileError",
    "Job",
    "Converter",
    "convert",
    "convert_file",
    "library_version",
]

_OK = 0
_REFUSALS = (1, 2, 3, 4)
_FILE_STEPS = {
    20: "open the input",
    21: "open the output",
    22: "read the input",
    23: "write the output",
    24: "cut or close the output",
    25: "have the memory or threads for",
}


class _Stretch(ctypes.Structure):
    _fields_ = [
        ("output_size", ctypes.c_size_t),
        ("exit_if_outside", ctypes.c_int),
        ("exit_if_inside", ctypes.c_int),
        ("head_records", ctypes.c_size_t),
        ("head_closed", ctypes.c_int),
    ]


class _FileResult(ctypes.Structure):
    _fields_ = [("system_error", ctypes.c_int), ("written", ctypes.c_uint64),
                ("reason", ctypes.c_char * 128)]


def _load():
    path = os.environ.get("KRD418_LIBRARY") or "libkrd418.so.0"
    library = ctypes.CDLL(path)
    size_p = ctypes.POINTER(ctypes.c_size_t)
    job_p = ctypes.c_void_p
    signatures = {
        "krd418_message": (ctypes.c_void_p, [ctypes.c_int, ctypes.c_int, size_p]),
        "krd418_version": (ctypes.c_char_p, []),
        "krd418_job_new": (
            ctypes.c_int,
            [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t,
             ctypes.POINTER(job_p)],
        ),
        "krd418_job_free": (None, [job_p]),
        "krd418_job_record_size": (ctypes.c_size_t, [job_p]),
        "krd418_convert_records": (
            ctypes.c_int,
            [job_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
             ctypes.POINTER(ctypes.c_int), size_p],
        ),
        "krd418_convert_stretch": (
            ctypes.c_int,
            [job_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
             ctypes.POINTER(_Stretch)],
        ),
        "krd418_convert_file": (
            ctypes.c_int,
            [job_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint,
             ctypes.POINTER(_FileResult)],
        ),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


_lib = _load()


def library_version():
    """The version of the loaded libkrd418, as "MAJOR.MINOR.PATCH"."""
    return _lib.krd418_version().decode("ascii")


def _message(status, text):
    size = ctypes.c_size_t()
    address = _lib.krd418_message(status, text, ctypes.byref(size))
    return ctypes.string_at(address, size.value)


class Error(Exception):
    """Anything krd418 refuses or fails at."""


class RefusalError(Error, ValueError):
    """Arguments krd418 refuses. `status` is the library's code (1-4), `message` krd418's
    message as text and `message_sjis` the Shift_JIS bytes krd418 prints."""

    def __init__(self, status):
        self.status = status
        self.message_sjis = _message(status, 0)
        self.message = _message(status, 1).decode("utf-8")
        super().__init__(self.message)


class FileError(Error, OSError):
    """A file that could not be opened, read or written: an OSError with the system's
    errno and reason, the file's name, and `step` (what was being done)."""

    def __init__(self, errno, filename, step, written=0, reason=None):
        super().__init__(errno, reason or (os.strerror(errno) if errno > 0 else "failed"),
                         filename)
        self.step = step
        self.written = written

    def __str__(self):
        return "cannot %s %r: %s" % (self.step, self.filename, self.strerror)


def _check(status):
    if status in _REFUSALS:
        raise RefusalError(status)
    if status != _OK:
        raise Error(_message(status, 1).decode("ascii"))


def _address(buffer, offset=0):
    """The address of a writable or read-only buffer's bytes, without copying them."""
    # ctypes reads a bytes object in place through c_char_p; other read-only buffers are
    # copied once.
    if not isinstance(buffer, bytes):
        view = memoryview(buffer).cast("B")
        if not view.readonly:
            if len(view) == 0:
                return None, view
            return ctypes.addressof(ctypes.c_char.from_buffer(view)) + offset, view
        buffer = bytes(view)
    return ctypes.cast(ctypes.c_char_p(buffer), ctypes.c_void_p).value + offset, buffer


class Job:
    """A conversion set up once from krd418's arguments ("S80", "/8-12", ...). A job is
    only read by the conversions, so one job may serve many threads."""

    def __init__(self, record_size, *fields):
        handle = ctypes.c_void_p()
        encoded = [f.encode() if isinstance(f, str) else bytes(f) for f in fields]
        array = (ctypes.c_char_p * max(1, len(encoded)))(*encoded)
        size = record_size.encode() if isinstance(record_size, str) else record_size
        _check(_lib.krd418_job_new(size, array, len(encoded), ctypes.byref(handle)))
        self._handle = handle
        self.arguments = (record_size,) + tuple(fields)
        self.record_size = _lib.krd418_job_record_size(handle)

    def __del__(self, free=_lib.krd418_job_free):
        # `free` is bound now: at the interpreter's exit the module's names may be gone.
        handle = getattr(self, "_handle", None)
        if handle:
            free(handle)
            self._handle = None

    def __reduce__(self):
        return (Job, self.arguments)

    def convert_records(self, data, output, raw_run=False, records=None, offset=0):
        """Converts the whole records of `data` (or the first `records`) into the writable
        buffer `output` from byte `offset`, entered inside a raw run when `raw_run`.
        Returns (bytes written, raw-run flag after the last record)."""
        if records is None:
            records = len(memoryview(data).cast("B")) // self.record_size
        source, keep = _address(data)
        target, keep_out = _address(output, offset)
        room = len(memoryview(output).cast("B")) - offset
        flag = ctypes.c_int(1 if raw_run else 0)
        written = ctypes.c_size_t()
        _check(_lib.krd418_convert_records(self._handle, source, records, target, room,
                                           ctypes.byref(flag), ctypes.byref(written)))
        del keep, keep_out
        return written.value, bool(flag.value)

    def convert_stretch(self, data, output, size=None):
        """Converts the whole records among the first `size` bytes of `data` as a stretch
        entered outside a raw run into `output`. Returns (bytes written, exit state if
        entered outside, exit state if entered inside)."""
        if size is None:
            size = len(memoryview(data).cast("B"))
        source, keep = _address(data)
        target, keep_out = _address(output)
        stretch = _Stretch()
        _check(_lib.krd418_convert_stretch(self._handle, source, size, target,
                                           len(memoryview(output).cast("B")),
                                           ctypes.byref(stretch)))
        del keep, keep_out
        return stretch.output_size, bool(stretch.exit_if_outside), bool(stretch.exit_if_inside)

    def convert(self, data):
        """Every whole record of `data` converted; the bytes after the last are ignored."""
        whole = len(memoryview(data).cast("B")) // self.record_size * self.record_size
        output = bytearray(whole)
        written, _ = self.convert_records(data, output)
        del output[written:]
        return bytes(output)

    def convert_file(self, input, output, threads=0):
        """Converts the input file into the output file with `threads` threads (0:
        krd418-parallel's default, as many as pay with the kernel set in use, never more than
        the cores this process may run on). Returns the output's length in bytes."""
        result = _FileResult()
        status = _lib.krd418_convert_file(self._handle, os.fsencode(input), os.fsencode(output),
                                          threads, ctypes.byref(result))
        if status in _FILE_STEPS:
            name = input if status in (20, 22, 25) else output
            raise FileError(result.system_error, os.fspath(name), _FILE_STEPS[status],
                            result.written, result.reason.decode(errors="replace"))
        _check(status)
        return result.written


@functools.lru_cache(maxsize=64)
def _job(arguments):
    return Job(*arguments)


def convert(data, record_size, *fields):
    """krd418's output for the records in `data` (bytes or any buffer), as bytes."""
    return _job((record_size,) + tuple(fields)).convert(data)


def convert_file(input, output, record_size, *fields, threads=0):
    """Converts a file as krd418 does, with `threads` threads; returns the output's length.
    Raises FileError with the system's reason when a file fails."""
    return _job((record_size,) + tuple(fields)).convert_file(input, output, threads)


class Converter:
    """Converts a stream of records given in pieces of any length: each call returns the
    output of the whole records so far, and keeps a partial record and the raw-run state
    for the next. `pending` is the number of bytes of a partial record kept; like krd418,
    nothing is made of them if the stream ends there."""

    def __init__(self, record_size, *fields):
        self.job = _job((record_size,) + tuple(fields))
        self._raw_run = False
        self._partial = bytearray()

    @property
    def pending(self):
        return len(self._partial)

    def convert(self, data):
        size = self.job.record_size
        if self._partial:
            self._partial += data
            data = self._partial
            self._partial = bytearray()
        view = memoryview(data).cast("B")
        records = len(view) // size
        output = bytearray(records * size)
        written, self._raw_run = self.job.convert_records(view, output, self._raw_run, records)
        self._partial = bytearray(view[records * size:])
        del output[written:]
        return bytes(output)

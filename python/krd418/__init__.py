"""krd418: fixed-length EBCDIC records to Shift_JIS, with exactly the bytes of the krd418
program, through its C library libkrd418 (loaded with ctypes: nothing to compile).

In memory, in pieces, and file to file:

    >>> import krd418
    >>> krd418.convert(bytes.fromhex("f2f2c430213022c1c1c1"), "S10", "/3-4")
    b'22D\\x88\\x9f\\x88\\xa0AAA'
    >>> with krd418.Converter(3) as stream:
    ...     stream.convert(b"\\xc1\\xc2") + stream.convert(b"\\xc3\\xf1\\xf2\\xf3")
    b'ABC123'
    >>> krd418.convert_file("in.ebc", "out.sjis", "S80", "/8-12", threads=8)  # doctest: +SKIP
    4000

Files are named by paths, path objects or file:// URLs, and either end may be a binary
stream instead (an open file, io.BytesIO, a socket's file, anything with read or readinto,
or write). krd418.open reads the converted bytes of a file or stream as a binary stream,
and copy_stream converts from one stream into another; both keep records and raw runs
exactly however the reads cut them, in constant memory:

    >>> import io
    >>> with krd418.open(io.BytesIO(b"\\xc1\\xc2\\xc3\\xc4"), "rb", "S2") as reader:
    ...     reader.read(3), reader.read()
    (b'ABC', b'D')
    >>> out = io.BytesIO()
    >>> krd418.copy_stream(io.BytesIO(b"\\xc1\\xc2\\xc3\\xc4"), out, "S2")
    (4, 4)
    >>> krd418.convert_file("file:///data/in.ebc", out, "S80")  # doctest: +SKIP
    4000

The arguments are the ones krd418 reads. The record size is "S80" or the number 80. The
double-byte fields are "/8-12" strings (start and length; positions in a record count from
0), given as separate
arguments, as one list or tuple of them, or as (start, length) pairs:

    >>> krd418.Job("S80", "/8-12", "/40-20").arguments
    ('S80', '/8-12', '/40-20')
    >>> krd418.Job(80, ["/8-12", (40, 20)]).arguments
    ('S80', '/8-12', '/40-20')

Errors: every exception's text is an English sentence. Arguments krd418 refuses raise
RefusalError (a ValueError) naming the argument and what is wrong with it; krd418's own
message is kept in its `message` (text) and `message_sjis` (the Shift_JIS bytes krd418
prints):

    >>> try:
    ...     krd418.convert(b"", "S2000")
    ... except krd418.RefusalError as error:
    ...     print(error)
    ...     print(error.message)
    the record size 'S2000' is invalid: it must be 1 to 1024 bytes (S1 to S1024)
    レコードサイズが不正です（KRD418）

A file that cannot be opened, read or written raises FileError, an OSError with the
system's reason that is also the matching built-in (FileNotFoundError, PermissionError,
IsADirectoryError, ...); a stream that ends inside a record raises PartialRecordError when
the converter is told it is the end. Values no call can use (a negative count, a read-only
output, a NUL in a file name, a thread count outside 0 to 256) raise TypeError or ValueError
before the library sees them.

Ctrl-C (SIGINT) stops convert_file within a chunk of work, or within a tenth of a second
when it waits on a slow input (a pipe fed a record at a time): the output then holds an
exact prefix of krd418's output (every whole record read) and KeyboardInterrupt is raised.

The library: the package loads the first of
  1. the file named by the environment variable KRD418_LIBRARY (and nothing else if set);
  2. libkrd418.so.0 inside the package (pip install, a wheel);
  3. the libkrd418.so.0 installed beside the package by `cmake --install` or the library
     packages (found by its path, not through the loader's search path);
  4. libkrd418.so.0 through the system's loader (ldconfig's cache, LD_LIBRARY_PATH).

__version__ is the loaded library's version.
"""

from __future__ import annotations

import array
import ctypes
import errno as _errno
import functools
import io
import mmap
import operator
import os
import stat as _stat
import threading
import urllib.parse
from typing import Any, Callable, List, Optional, Sequence, Tuple, Union

try:
    from typing import Protocol
except ImportError:  # Python 3.7
    Protocol = object  # type: ignore[assignment]

__all__ = [
    "Error",
    "RefusalError",
    "FileError",
    "PartialRecordError",
    "Job",
    "Converter",
    "convert",
    "convert_file",
    "open",
    "copy_stream",
    "library_version",
]

#: Any object with the buffer interface (bytes, bytearray, memoryview, array, mmap, ...);
#: lengths are counted in bytes whatever the item size.
Buffer = Union[bytes, bytearray, memoryview, array.array, mmap.mmap]
#: A writable buffer (bytearray, a writable memoryview, array, mmap, ...).
WritableBuffer = Union[bytearray, memoryview, array.array, mmap.mmap]
#: The record size: "S80" (as krd418 reads it) or 80.
RecordSize = Union[str, bytes, int]
#: One double-byte field: "/8-12" or the pair (8, 12).
Field = Union[str, bytes, Tuple[int, int]]
#: A field argument: one field, or a list or tuple of them.
FieldArgument = Union[Field, Sequence[Field]]
#: A file name: text, bytes or a path object; a text name may be a file:// URL.
FileName = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class ReadableStream(Protocol):
    """A binary stream to read from: anything with read(size) -> bytes (an open file, a
    socket's makefile("rb"), io.BytesIO, ...); its readinto, when it has one, is used."""

    def read(self, size: int = ..., /) -> Optional[bytes]: ...


class WritableStream(Protocol):
    """A binary stream to write to: anything with write(bytes)."""

    def write(self, data: bytes, /) -> Optional[int]: ...


#: An input: a file name (or file:// URL) or a binary stream.
Source = Union[FileName, ReadableStream]
#: An output: a file name (or file:// URL) or a binary stream.
Target = Union[FileName, WritableStream]

#: What a stream conversion reads at a time (whole records of it; at least one record, at
#: most _MAX_READ_SIZE).
DEFAULT_READ_SIZE = 256 << 10
_MAX_READ_SIZE = 16 << 20

_OK = 0
_REFUSALS = (1, 2, 3, 4)
_CANCELLED = 26
_FILE_STEPS = {
    20: "open the input",
    21: "open the output",
    22: "read the input",
    23: "write the output",
    24: "cut or close the output",
    25: "have the memory or threads for",
}
_INPUT_STEPS = (20, 22, 25)
_MAX_THREADS = 256
_SONAME = "libkrd418.so.0"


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


_CANCEL_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)


def _library_candidates() -> List[Tuple[str, bool]]:
    """The libraries to try, in order, each with whether it must be there."""
    named = os.environ.get("KRD418_LIBRARY")
    if named:
        return [(named, True)]
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = [(os.path.join(here, _SONAME), False)]
    try:
        from . import _installed  # type: ignore[attr-defined]  # by cmake --install
    except ImportError:
        pass
    else:
        candidates.append((os.path.normpath(os.path.join(here, _installed.LIBRARY)), False))
    candidates.append((_SONAME, True))
    return candidates


def _open_library() -> ctypes.CDLL:
    tried = []
    for path, required in _library_candidates():
        if required or os.path.exists(path):
            try:
                return ctypes.CDLL(path)
            except OSError as error:
                if os.environ.get("KRD418_LIBRARY"):
                    raise OSError("krd418: cannot load KRD418_LIBRARY=%s: %s" % (path, error)) \
                        from None
                tried.append(path)
                raise OSError("krd418: cannot load libkrd418: looked for %s; %s (install the "
                              "library, or name it in KRD418_LIBRARY)"
                              % (", ".join(tried), error)) from None
        tried.append(path)
    raise AssertionError("unreachable")  # the last candidate is always required


def _load() -> ctypes.CDLL:
    library = _open_library()
    size_p = ctypes.POINTER(ctypes.c_size_t)
    job_p = ctypes.c_void_p
    signatures = {
        "krd418_message": (ctypes.c_void_p, [ctypes.c_int, ctypes.c_int, size_p]),
        # Not in libraries before 0.1.0's English texts; _status_text then falls back.
        "krd418_status_text": (ctypes.c_char_p, [ctypes.c_int]),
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
        # Not in libraries before 0.1.0's cancellation; convert_file then cannot stop early.
        "krd418_convert_file_cancellable": (
            ctypes.c_int,
            [job_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint, _CANCEL_CALLBACK,
             ctypes.c_void_p, ctypes.POINTER(_FileResult)],
        ),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(library, name, None)
        if function is None and name in ("krd418_convert_file_cancellable",
                                         "krd418_status_text"):
            continue
        if function is None:
            raise ImportError("%s has no %s: not a libkrd418" % (library._name, name))
        function.restype = result
        function.argtypes = arguments
    return library


_lib = _load()


def library_version() -> str:
    """The version of the loaded libkrd418, as "MAJOR.MINOR.PATCH" (also __version__).

    >>> krd418.library_version() == krd418.__version__
    True
    """
    return str(_lib.krd418_version().decode("ascii"))


__version__: str = library_version()


def _message(status: int, text: int) -> bytes:
    size = ctypes.c_size_t()
    address = _lib.krd418_message(status, text, ctypes.byref(size))
    return ctypes.string_at(address, size.value)


def _status_text(status: int) -> str:
    """What a status means, in English (krd418's message for a refusal from an older
    library, which has no English text for them)."""
    if getattr(_lib, "krd418_status_text", None) is None:
        return _message(status, 1).decode("utf-8", errors="replace")
    return str(_lib.krd418_status_text(status).decode("ascii", errors="replace"))


# What is wrong with a refused argument, in English, by status.
_REFUSED = {
    2: "the record-size option %r is invalid: the record size is given as S<length>, such "
       "as S80",
    3: "the record size %r is invalid: it must be 1 to 1024 bytes (S1 to S1024)",
    4: "the field argument %r is invalid: a field is /<start>-<length>, the start counted "
       "from 0",
}
_ONE_FIELD_TOO_MANY = "the field argument %r is one too many: there are at most ten fields"


class Error(Exception):
    """Anything krd418 refuses or fails at. `status` is the library's code, when there is
    one.

    >>> try:
    ...     krd418.convert(b"", "80")
    ... except krd418.Error as error:
    ...     error.status
    2
    """

    status: Optional[int] = None


class RefusalError(Error, ValueError):
    """Arguments krd418 refuses. Its text says in English which argument (`argument`, as
    krd418 reads it, or None) and what is wrong; `status` is the library's code (1-4),
    `message` krd418's own message as text and `message_sjis` the Shift_JIS bytes krd418
    prints for it.

    >>> try:
    ...     krd418.Job("S80", "/8-12", "8-12")
    ... except krd418.RefusalError as error:
    ...     print(error)
    ...     error.status, error.argument, error.message
    the field argument '8-12' is invalid: a field is /<start>-<length>, the start counted from 0
    (4, '8-12', 'パラメータ指定が違います（KRD418）')
    """

    argument: Optional[str]
    message: str
    message_sjis: bytes

    def __init__(self, status: int, argument: Optional[str] = None,
                 too_many: bool = False) -> None:
        self.status = status
        self.argument = argument
        self._too_many = bool(too_many)
        self.message_sjis = _message(status, 0)
        self.message = _message(status, 1).decode("utf-8", errors="replace")
        if argument is not None and self._too_many:
            text = _ONE_FIELD_TOO_MANY % (argument,)
        elif argument is not None and status in _REFUSED:
            text = _REFUSED[status] % (argument,)
        else:
            text = _status_text(status)
        super().__init__(text)

    def __reduce__(self) -> Tuple[Any, ...]:
        return (RefusalError, (self.status, self.argument, self._too_many))


class FileError(Error, OSError):
    """A file that could not be opened, read or written: an OSError with the system's errno
    and reason, the file's name, `step` (what was being done) and `written` (the output's
    bytes then, an exact prefix of krd418's output). It is also the built-in error for its
    errno: a missing file is a FileNotFoundError, a refused one a PermissionError, a folder
    an IsADirectoryError.

    >>> try:
    ...     krd418.convert_file("no such file", "out.sjis", "S80")
    ... except FileNotFoundError as error:
    ...     isinstance(error, krd418.FileError), error.step, error.filename
    (True, 'open the input', 'no such file')
    """

    def __new__(cls, errno: int, filename: Any, step: str, written: int = 0,
                reason: Optional[str] = None) -> "FileError":
        if cls is FileError:
            cls = _FILE_ERRORS.get(errno, FileError)
        return super().__new__(cls, errno, reason or "failed", filename)  # type: ignore[call-arg]

    def __init__(self, errno: int, filename: Any, step: str, written: int = 0,
                 reason: Optional[str] = None) -> None:
        super().__init__(errno, reason or (os.strerror(errno) if errno > 0 else "failed"),
                         filename)
        self.step = step
        self.written = written

    def __str__(self) -> str:
        return "cannot %s %r: %s" % (self.step, self.filename, self.strerror)

    def __reduce__(self) -> Tuple[Any, ...]:
        return (FileError, (self.errno, self.filename, self.step, self.written,
                            self.strerror))


def _file_error_class(builtin: type) -> type:
    name = builtin.__name__
    return type(name, (FileError, builtin), {
        "__module__": __name__,
        "__qualname__": "FileError." + name,
        "__doc__": "A FileError that is also a %s." % name,
    })


_FILE_ERRORS = {}
for _builtin, _numbers in ((FileNotFoundError, (_errno.ENOENT,)),
                           (PermissionError, (_errno.EACCES, _errno.EPERM)),
                           (IsADirectoryError, (_errno.EISDIR,)),
                           (NotADirectoryError, (_errno.ENOTDIR,)),
                           (FileExistsError, (_errno.EEXIST,))):
    setattr(FileError, _builtin.__name__, _file_error_class(_builtin))
    for _number in _numbers:
        _FILE_ERRORS[_number] = getattr(FileError, _builtin.__name__)
del _builtin, _numbers, _number


class PartialRecordError(Error, ValueError):
    """A stream told it had ended (final=True) with the bytes of a partial record: `partial`
    holds them, `output` the output of the call's whole records (nothing of it is lost), and
    `record_size` the record size. krd418 makes nothing of a partial last record either.

    >>> stream = krd418.Converter("S2")
    >>> try:
    ...     stream.convert(b"\\xc1\\xc2\\xc3", final=True)
    ... except krd418.PartialRecordError as error:
    ...     error.output, error.partial
    (b'AB', b'\\xc3')
    """

    def __init__(self, partial: bytes, output: bytes, record_size: int) -> None:
        self.partial = partial
        self.output = output
        self.record_size = record_size
        super().__init__("the stream ended inside a record: %d bytes of a %d-byte record"
                         % (len(partial), record_size))

    def __reduce__(self) -> Tuple[Any, ...]:
        return (PartialRecordError, (self.partial, self.output, self.record_size))


def _check(status: int) -> None:
    """Raises the error for a status of the library; returns only for KRD418_OK."""
    if status == _OK:
        return
    if status in _REFUSALS:
        raise RefusalError(status)
    error = Error(_status_text(status))
    error.status = status
    raise error


# ---- Checking every value before the library sees it -------------------------------------

def _text_argument(value: Any, what: str) -> bytes:
    if isinstance(value, str):
        encoded = value.encode("utf-8", "surrogateescape")
    elif isinstance(value, (bytes, bytearray)):
        encoded = bytes(value)
    else:
        raise TypeError("%s must be a string, not %s" % (what, type(value).__name__))
    if b"\0" in encoded:
        raise ValueError("embedded null byte in %s" % what)
    return encoded


def _is_integer(value: Any) -> bool:
    return not isinstance(value, bool) and hasattr(type(value), "__index__")


def _record_size_argument(record_size: Any) -> bytes:
    if _is_integer(record_size):
        return b"S%d" % operator.index(record_size)
    if isinstance(record_size, bool) or not isinstance(record_size, (str, bytes, bytearray)):
        raise TypeError('the record size must be "S<length>" or a number of bytes, not %s'
                        % type(record_size).__name__)
    return _text_argument(record_size, "the record size")


def _is_pair(value: Any) -> bool:
    return (isinstance(value, (tuple, list)) and len(value) == 2
            and all(_is_integer(item) for item in value))


def _field_argument(field: Any) -> bytes:
    if _is_pair(field):
        start, length = (operator.index(item) for item in field)
        return b"/%d-%d" % (start, length)
    if isinstance(field, (str, bytes, bytearray)):
        return _text_argument(field, "a field")
    raise TypeError('a field must be "/<start>-<length>" or a (start, length) pair, not %r'
                    % (field,))


def _field_arguments(fields: Sequence[Any]) -> Tuple[bytes, ...]:
    encoded: List[bytes] = []
    for field in fields:
        if isinstance(field, (tuple, list)) and not _is_pair(field):
            encoded.extend(_field_argument(item) for item in field)
        else:
            encoded.append(_field_argument(field))
    return tuple(encoded)


def _arguments(record_size: Any, fields: Sequence[Any]) -> Tuple[str, ...]:
    """The job's arguments as krd418 reads them: ("S80", "/8-12", ...)."""
    encoded = (_record_size_argument(record_size),) + _field_arguments(fields)
    return tuple(value.decode("utf-8", "surrogateescape") for value in encoded)


def _count(value: Any, what: str) -> int:
    if not _is_integer(value):
        raise TypeError("%s must be an integer, not %s" % (what, type(value).__name__))
    number = operator.index(value)
    if number < 0:
        raise ValueError("%s must not be negative: %d" % (what, number))
    return number


def _threads(threads: Any) -> int:
    if not _is_integer(threads):
        raise TypeError("threads must be an integer, not %s" % type(threads).__name__)
    count = operator.index(threads)
    if not 0 <= count <= _MAX_THREADS:
        raise ValueError("threads must be 1 to %d (or 0 for the default count): %d"
                         % (_MAX_THREADS, count))
    return count


def _file_name(name: Any) -> bytes:
    """A file's name as the library takes it: a path, or the path of a file:// URL."""
    encoded = os.fsencode(name)  # TypeError for what is not a name
    if b"\0" in encoded:
        raise ValueError("embedded null byte in the file name %r" % (name,))
    if encoded[:7].lower() == b"file://":
        parts = urllib.parse.urlsplit(encoded)
        if parts.netloc not in (b"", b"localhost") or parts.query or parts.fragment:
            raise ValueError("%r: a file:// URL names a file on this machine, as "
                             "file:///path" % (name,))
        encoded = urllib.parse.unquote_to_bytes(parts.path)
        if not encoded or b"\0" in encoded:
            raise ValueError("%r: not a file's URL" % (name,))
    return encoded


def _is_name(value: Any) -> bool:
    return isinstance(value, (str, bytes, os.PathLike))


def _reader(stream: Any) -> Callable[[memoryview], Optional[int]]:
    """A function that reads from a binary stream into a buffer: its count, 0 at the end,
    None when a non-blocking stream has nothing now."""
    if isinstance(stream, io.TextIOBase):
        raise TypeError("the input must be a binary stream, not a text stream (open it with "
                        "\"rb\")")
    readinto: Any = getattr(stream, "readinto", None)
    if readinto is not None:
        def by_readinto(view: memoryview) -> Optional[int]:
            count = readinto(view)
            return None if count is None else _counted(count, len(view), "readinto")
        return by_readinto
    read: Any = getattr(stream, "read", None)
    if read is None:
        raise TypeError("the input must be a file name or a binary stream with read or "
                        "readinto, not %s" % type(stream).__name__)

    def by_read(view: memoryview) -> Optional[int]:
        data = read(len(view))
        if data is None:
            return None
        if isinstance(data, str):
            raise TypeError("the input must be a binary stream: its read gave str")
        count = len(data)
        if count > len(view):
            raise ValueError("the input's read gave %d bytes when asked for %d"
                             % (count, len(view)))
        view[:count] = data
        return count
    return by_read


def _counted(count: Any, most: int, call: str) -> int:
    """A stream's answer of how many bytes it moved, checked: 0 to `most`."""
    if not _is_integer(count):
        raise TypeError("the stream's %s answered %r, not a number of bytes" % (call, count))
    number = operator.index(count)
    if not 0 <= number <= most:
        raise ValueError("the stream's %s answered %d bytes when %d were at stake"
                         % (call, number, most))
    return number


def _writer(stream: Any) -> Callable[[bytes], None]:
    """A function that writes all of its bytes to a binary stream."""
    if isinstance(stream, io.TextIOBase):
        raise TypeError("the output must be a binary stream, not a text stream (open it with "
                        "\"wb\")")
    write: Any = getattr(stream, "write", None)
    if write is None:
        raise TypeError("the output must be a file name or a binary stream with write, not %s"
                        % type(stream).__name__)

    def write_all(data: bytes) -> None:
        view = memoryview(data)
        while view:
            count = write(view)
            if count is None:
                # A raw stream in non-blocking mode took nothing; any other write that
                # answers nothing took it all.
                if isinstance(stream, io.RawIOBase):
                    raise BlockingIOError(_errno.EAGAIN, "the output stream took nothing")
                return
            count = _counted(count, len(view), "write")
            if count == 0:
                raise OSError(_errno.EIO, "the output stream took nothing")
            view = view[count:]
    return write_all


def _view(buffer: Any, what: str) -> memoryview:
    """The bytes of a buffer, counted in bytes whatever its item size."""
    if isinstance(buffer, str):
        raise TypeError("%s must be bytes or a buffer, not str" % what)
    try:
        view = memoryview(buffer)
    except TypeError:
        raise TypeError("%s must be bytes or a buffer, not %s"
                        % (what, type(buffer).__name__)) from None
    if not view.c_contiguous:
        raise TypeError("%s must be one contiguous block of memory" % what)
    return view.cast("B") if view.format != "B" or view.ndim != 1 else view


class _Pinned:
    """The address of a buffer's bytes, held (not copied, unless it is a read-only buffer
    other than bytes) for as long as the object lives."""

    def __init__(self, view: memoryview, writable: bool, what: str) -> None:
        self.size = len(view)
        self.keep: Any = view
        if not view.readonly:
            if self.size == 0:
                self.address = 0
            else:
                # from_buffer holds an export: the buffer cannot be resized meanwhile.
                self.keep = ctypes.c_char.from_buffer(view)
                self.address = ctypes.addressof(self.keep)
            return
        if writable:
            raise TypeError("%s is read-only: it must be a writable buffer such as a "
                            "bytearray" % what)
        data = view.obj if isinstance(view.obj, bytes) and len(view.obj) == self.size \
            else view.tobytes()
        self.keep = data
        self.address = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value or 0

    def overlaps(self, other: "_Pinned", other_offset: int, other_size: int) -> bool:
        """Whether [other + offset, + size) overlaps these bytes other than exactly."""
        if self.size == 0 or other_size == 0:
            return False
        start = other.address + other_offset
        if start == self.address:
            return False
        return start < self.address + self.size and self.address < start + other_size


class Job:
    """A conversion set up once from krd418's arguments: the record size ("S80" or 80) and
    up to ten double-byte fields ("/8-12", a list of them, or (8, 12) pairs). A job is only
    read by the conversions, so one job may serve many threads. `record_size` is the record
    size in bytes and `arguments` the arguments as krd418 reads them.

    >>> job = krd418.Job("S3")
    >>> job.record_size
    3
    >>> job.convert(b"\\xc1\\xc2\\xc3\\x81")
    b'ABC'
    """

    record_size: int
    arguments: Tuple[str, ...]

    def __init__(self, record_size: RecordSize, *fields: FieldArgument) -> None:
        arguments = _arguments(record_size, fields)
        encoded = [value.encode("utf-8", "surrogateescape") for value in arguments]
        handle = ctypes.c_void_p()
        status = _new_job(encoded, handle)
        if status in _REFUSALS:
            raise _refusal(status, arguments, encoded)
        _check(status)
        self._handle: Optional[ctypes.c_void_p] = handle
        self.arguments = arguments
        self.record_size = _lib.krd418_job_record_size(handle)

    def __del__(self, free: Any = _lib.krd418_job_free) -> None:
        # `free` is bound now: at the interpreter's exit the module's names may be gone.
        handle = getattr(self, "_handle", None)
        if handle:
            free(handle)
            self._handle = None

    def __reduce__(self) -> Tuple[Any, ...]:
        return (Job, self.arguments)

    def __repr__(self) -> str:
        return "krd418.Job(%s)" % ", ".join(repr(value) for value in self.arguments)

    def convert_records(self, data: Buffer, output: WritableBuffer, raw_run: bool = False,
                        records: Optional[int] = None, offset: int = 0) -> Tuple[int, bool]:
        """Converts the whole records of `data` (or its first `records`) into the writable
        buffer `output` from byte `offset`, entered inside a raw run when `raw_run`.
        Returns (bytes written, whether a raw run is open after the last record). `output`
        needs room for the records' bytes after `offset`; it may be `data` itself (with
        offset 0) but may not overlap it otherwise. Sizes are in bytes whatever the
        buffers' item sizes.

        >>> out = bytearray(8)
        >>> krd418.Job("S2").convert_records(b"\\xc1\\xc2\\xc3\\xc4", out, offset=2)
        (4, False)
        >>> bytes(out)
        b'\\x00\\x00ABCD\\x00\\x00'
        """
        source_view = _view(data, "data")
        target_view = _view(output, "output")
        size = self.record_size
        if records is None:
            records = len(source_view) // size
        records = _count(records, "records")
        if records * size > len(source_view):
            raise ValueError("records: %d records of %d bytes need %d bytes of data, not %d"
                             % (records, size, records * size, len(source_view)))
        offset = _count(offset, "offset")
        if offset > len(target_view):
            raise ValueError("offset %d is beyond the output's %d bytes"
                             % (offset, len(target_view)))
        room = len(target_view) - offset
        if room < records * size:
            raise ValueError("output: %d records need %d bytes of room after the offset, "
                             "not %d" % (records, records * size, room))
        target = _Pinned(target_view, True, "output")
        source = _Pinned(source_view, False, "data")
        if source.overlaps(target, offset, records * size):
            raise ValueError("output overlaps data other than exactly")
        flag = ctypes.c_int(1 if raw_run else 0)
        written = ctypes.c_size_t()
        _check(_lib.krd418_convert_records(self._handle, source.address or None, records,
                                           (target.address + offset) or None, room,
                                           ctypes.byref(flag), ctypes.byref(written)))
        del source, target
        return written.value, bool(flag.value)

    def convert_stretch(self, data: Buffer, output: WritableBuffer,
                        size: Optional[int] = None) -> Tuple[int, bool, bool]:
        """Converts the whole records among the first `size` bytes of `data` (all of it by
        default) as a stretch entered outside a raw run into `output`, which needs room for
        those whole records (it may be `data` itself). Returns (bytes written, exit state if
        entered outside, exit state if entered inside).

        >>> out = bytearray(4)
        >>> krd418.Job("S2").convert_stretch(b"\\xc1\\x00\\xc3\\xc4\\xc5", out)
        (4, True, True)
        """
        source_view = _view(data, "data")
        target_view = _view(output, "output")
        if size is None:
            size = len(source_view)
        size = _count(size, "size")
        if size > len(source_view):
            raise ValueError("size %d is beyond the data's %d bytes" % (size, len(source_view)))
        whole = size // self.record_size * self.record_size
        if len(target_view) < whole:
            raise ValueError("output: the whole records need %d bytes of room, not %d"
                             % (whole, len(target_view)))
        target = _Pinned(target_view, True, "output")
        source = _Pinned(source_view, False, "data")
        if source.overlaps(target, 0, whole):
            raise ValueError("output overlaps data other than exactly")
        stretch = _Stretch()
        _check(_lib.krd418_convert_stretch(self._handle, source.address or None, size,
                                           target.address or None, len(target_view),
                                           ctypes.byref(stretch)))
        del source, target
        return stretch.output_size, bool(stretch.exit_if_outside), bool(stretch.exit_if_inside)

    def convert(self, data: Buffer) -> bytes:
        """Every whole record of `data` converted, as bytes; the bytes after the last whole
        record are ignored, as krd418 ignores them.

        >>> krd418.Job(2).convert(b"\\xc1\\xc2\\xc3")
        b'AB'
        """
        view = _view(data, "data")
        whole = len(view) // self.record_size * self.record_size
        output = bytearray(whole)
        written, _ = self.convert_records(view, output)
        del output[written:]
        return bytes(output)

    def convert_file(self, input: Source, output: Target, threads: int = 0) -> int:
        """Converts the input into the output as krd418 does. Each is a file's name (text,
        bytes, a path object, or a file:// URL) or a binary stream. Two files are converted
        with `threads` threads (1 to 256; 0, the default: krd418-parallel's default, as many
        as pay with the kernel set in use, never more than the cores this process may run
        on); a stream at either end is converted in this thread, as copy_stream does.
        Returns the output's length in bytes. Raises FileError when a file fails, and
        KeyboardInterrupt (the output an exact prefix) on Ctrl-C.

        >>> krd418.Job("S80", "/8-12").convert_file("in.ebc", "out.sjis")  # doctest: +SKIP
        4000
        >>> out = io.BytesIO()
        >>> krd418.Job("S2").convert_file(io.BytesIO(b"\\xc1\\xc2\\xc3"), out), out.getvalue()
        (2, b'AB')
        """
        if not (_is_name(input) and _is_name(output)):
            threads = _threads(threads)
            return self._convert_streams(input, output)
        input_name = _file_name(input)
        output_name = _file_name(output)
        threads = _threads(threads)
        result = _FileResult()
        status = _run_file(self._handle, input_name, output_name, threads, result)
        if status in _FILE_STEPS:
            name: Any = input if status in _INPUT_STEPS else output
            raise FileError(result.system_error, os.fspath(name), _FILE_STEPS[status],
                            result.written, result.reason.decode(errors="replace"))
        _check(status)
        return int(result.written)

    def _convert_streams(self, input: Source, output: Target) -> int:
        """convert_file with a stream at one end or both: a file's name is opened here,
        after the streams are checked."""
        if not _is_name(input):
            _reader(input)
        if not _is_name(output):
            _writer(output)
        with _Opened(input, "rb", "open the input") as source, \
                _Opened(output, "wb", "open the output", source) as target:
            return _copy(self, source, target, DEFAULT_READ_SIZE)[1]


def _run_file(handle: Any, input_name: bytes, output_name: bytes, threads: int,
              result: _FileResult) -> int:
    """The library's file conversion; in the main thread, run in a thread of its own so that
    a signal's exception (KeyboardInterrupt) stops it through the cancel callback."""
    cancellable = getattr(_lib, "krd418_convert_file_cancellable", None)
    if cancellable is None or threading.current_thread() is not threading.main_thread():
        return int(_lib.krd418_convert_file(handle, input_name, output_name, threads,
                                            ctypes.byref(result)))
    call: Any = cancellable
    stop = threading.Event()
    done = threading.Event()
    callback = _CANCEL_CALLBACK(lambda context: 1 if stop.is_set() else 0)
    statuses: List[int] = []

    def work() -> None:
        try:
            statuses.append(call(handle, input_name, output_name, threads, callback,
                                 None, ctypes.byref(result)))
        finally:
            done.set()

    # Waited for through an event of its own, not Thread.join: an exception raised in join
    # can leave the thread marked as ended while it still runs (Python 3.11).
    worker = threading.Thread(target=work, name="krd418.convert_file", daemon=True)
    worker.start()
    interrupted: Optional[BaseException] = None
    while not done.is_set():
        try:
            done.wait(0.05)
        except BaseException as error:  # KeyboardInterrupt, or a signal handler's own
            stop.set()
            if interrupted is None:
                interrupted = error
    if interrupted is not None:
        if hasattr(interrupted, "add_note"):
            interrupted.add_note("krd418.convert_file stopped: the output %r holds the first "
                                 "%d bytes of its output" % (os.fsdecode(output_name),
                                                             result.written))
        raise interrupted
    if not statuses:
        raise Error("the conversion's thread ended without a status")
    return statuses[0]


def _new_job(encoded: List[bytes], handle: Any) -> int:
    fields = (ctypes.c_char_p * max(1, len(encoded) - 1))(*encoded[1:])
    return int(_lib.krd418_job_new(encoded[0], fields, len(encoded) - 1, ctypes.byref(handle)))


def _refusal(status: int, arguments: Tuple[str, ...], encoded: List[bytes]) -> RefusalError:
    """The refusal naming the argument refused: the record size, or the first field whose
    addition the library refuses (one too many when it is accepted alone)."""
    if status != 4:
        return RefusalError(status, arguments[0] if status in (2, 3) else None)
    for count in range(1, len(encoded)):
        handle = ctypes.c_void_p()
        if _new_job(encoded[:count + 1], handle) == _OK:
            _lib.krd418_job_free(handle)
            continue
        alone = ctypes.c_void_p()
        accepted = _new_job([encoded[0], encoded[count]], alone) == _OK
        if accepted:
            _lib.krd418_job_free(alone)
        return RefusalError(status, arguments[count], too_many=accepted)
    return RefusalError(status)


@functools.lru_cache(maxsize=64)
def _cached_job(arguments: Tuple[str, ...]) -> Job:
    return Job(*arguments)


def _job(arguments: Sequence[Any]) -> Job:
    """The job for (record size, field, ...), each as Job takes them; shared while cached."""
    return _cached_job(_arguments(arguments[0], tuple(arguments[1:])))


def convert(data: Buffer, record_size: RecordSize, *fields: FieldArgument) -> bytes:
    """krd418's output for the records in `data` (bytes or any buffer), as bytes: every
    whole record converted, the bytes after the last ignored.

    >>> krd418.convert(b"\\xc1\\xc2\\xc3\\xc4", "S2")
    b'ABCD'
    >>> krd418.convert(bytes.fromhex("f2f2c430213022c1c1c1"), 10, (3, 4))
    b'22D\\x88\\x9f\\x88\\xa0AAA'
    """
    return _job((record_size,) + tuple(fields)).convert(data)


def convert_file(input: Source, output: Target, record_size: RecordSize,
                 *fields: FieldArgument, threads: int = 0) -> int:
    """Converts a file as krd418 does, with `threads` threads (1 to 256; 0: krd418-parallel's
    default); returns the output's length. Each end is a path, a path object, a file://
    URL or a binary stream (a stream is converted in this thread, as copy_stream does).
    Raises FileError (also FileNotFoundError, PermissionError, IsADirectoryError, ...) with
    the system's reason when a file fails; on Ctrl-C it stops within a chunk of work (within
    0.1 s while it waits on a slow input), leaves an exact prefix of the output and raises
    KeyboardInterrupt.

    >>> krd418.convert_file("in.ebc", "out.sjis", "S80", "/8-12", threads=4)  # doctest: +SKIP
    4000
    >>> out = io.BytesIO()
    >>> krd418.convert_file(io.BytesIO(b"\\xc1\\xc2\\xc3"), out, 3), out.getvalue()
    (3, b'ABC')
    """
    return _job((record_size,) + tuple(fields)).convert_file(input, output, threads)


class Converter:
    """Converts a stream of records given in pieces of any length, as codecs' incremental
    decoders do: each convert(data) returns the output of the whole records so far, and
    keeps a partial record and the raw-run state for the next call. convert(data,
    final=True) says the stream ends there: the bytes of a partial record then raise
    PartialRecordError (krd418 makes nothing of them; the error holds them and the call's
    output). reset() forgets the state; close(), or leaving a `with` block without an
    error, is convert(b"", final=True). `pending` is the number of bytes of a partial
    record kept.

    >>> with krd418.Converter("S2") as stream:
    ...     [stream.convert(piece) for piece in (b"\\xc1", b"\\xc2\\xc3", b"\\xc4")]
    [b'', b'AB', b'CD']
    """

    job: Job

    def __init__(self, record_size: RecordSize, *fields: FieldArgument) -> None:
        self.job = _job((record_size,) + tuple(fields))
        self._raw_run = False
        self._partial = b""

    @property
    def pending(self) -> int:
        """The number of bytes of a partial record kept for the next call."""
        return len(self._partial)

    def convert(self, data: Buffer = b"", final: bool = False) -> bytes:
        """The output of the whole records completed by `data`; with `final`, the stream
        ends there (PartialRecordError if a partial record is left) and the converter starts
        afresh.

        >>> stream = krd418.Converter(2)
        >>> stream.convert(b"\\xc1\\xc2\\xc3"), stream.pending
        (b'AB', 1)
        >>> stream.convert(b"\\xc4", final=True), stream.pending
        (b'CD', 0)
        """
        view = _view(data, "data")
        if self._partial:
            view = memoryview(self._partial + view.tobytes())
        size = self.job.record_size
        records = len(view) // size
        output = bytearray(records * size)
        written, raw_run = self.job.convert_records(view, output, self._raw_run, records)
        del output[written:]
        rest = view[records * size:].tobytes()
        if final:
            self.reset()
            if rest:
                raise PartialRecordError(rest, bytes(output), size)
        else:
            self._raw_run = raw_run
            self._partial = rest
        return bytes(output)

    def reset(self) -> None:
        """Forgets a partial record and the raw-run state: the next call starts a stream.

        >>> stream = krd418.Converter(2)
        >>> stream.convert(b"\\xc1"), stream.reset(), stream.pending
        (b'', None, 0)
        """
        self._raw_run = False
        self._partial = b""

    def getstate(self) -> Tuple[bytes, int]:
        """(the partial record's bytes, 1 inside a raw run else 0), as codecs' getstate.

        >>> stream = krd418.Converter(2)
        >>> stream.convert(b"\\x00\\x01\\x02"), stream.getstate()
        (b'\\x00\\x01', (b'\\x02', 1))
        """
        return self._partial, 1 if self._raw_run else 0

    def setstate(self, state: Tuple[bytes, int]) -> None:
        """Takes back a state from getstate().

        >>> stream = krd418.Converter(2)
        >>> stream.setstate((b"\\xc1", 0))
        >>> stream.convert(b"\\xc2")
        b'AB'
        """
        partial, raw_run = state
        partial = _view(partial, "the state's partial record").tobytes()
        if len(partial) >= self.job.record_size:
            raise ValueError("the state's partial record is not shorter than a record")
        self._partial = partial
        self._raw_run = bool(raw_run)

    def close(self) -> bytes:
        """Ends the stream: convert(b"", final=True).

        >>> stream = krd418.Converter(2)
        >>> stream.convert(b"\\xc1\\xc2"), stream.close()
        (b'AB', b'')
        """
        return self.convert(b"", final=True)

    def __enter__(self) -> "Converter":
        return self

    def __exit__(self, kind: Any, value: Any, traceback: Any) -> None:
        if kind is None:
            self.close()
        else:
            self.reset()


class _Opened:
    """A stream as given, or a file opened by its name (and closed on leaving), its failure
    to open a FileError naming the file. An output file is opened as the library opens
    one: created if missing, not emptied, refused when it is the input, and cut on leaving
    to the bytes written, so that nothing of an older file survives and a run that fails
    leaves an exact prefix."""

    def __init__(self, value: Any, mode: str, step: str, input: Any = None) -> None:
        self.value = value
        self.mode = mode
        self.step = step
        self.input = input
        self.file: Any = None

    def _fail(self, number: int, reason: Optional[str]) -> FileError:
        name = self.value if isinstance(self.value, str) else os.fsdecode(self.value)
        return FileError(number, name, self.step, 0, reason)

    def __enter__(self) -> Any:
        if not _is_name(self.value):
            return self.value
        name = _file_name(self.value)
        try:
            if self.mode == "rb":
                self.file = io.open(name, "rb", buffering=0)
                if os.path.isdir(name):
                    raise IsADirectoryError(_errno.EISDIR, os.strerror(_errno.EISDIR))
                return self.file
            descriptor = os.open(name, os.O_WRONLY | os.O_CREAT | getattr(os, "O_CLOEXEC", 0),
                                 0o666)
            self.file = io.FileIO(descriptor, "wb")
        except OSError as error:
            if self.file is not None:
                self.file.close()
                self.file = None
            raise self._fail(error.errno or 0, error.strerror) from None
        if self._is_the_input():
            self.file.close()
            self.file = None
            raise self._fail(-2, "it is the input file")
        return self.file

    def _is_the_input(self) -> bool:
        try:
            number = self.input.fileno()
            mine, theirs = os.fstat(self.file.fileno()), os.fstat(number)
        except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
            return False
        return (mine.st_dev, mine.st_ino) == (theirs.st_dev, theirs.st_ino)

    def __exit__(self, kind: Any, value: Any, traceback: Any) -> None:
        if self.file is None:
            return
        try:
            if self.mode != "rb" and _stat.S_ISREG(os.fstat(self.file.fileno()).st_mode):
                self.file.truncate(self.file.tell())
        except OSError as error:
            if kind is None:
                raise self._fail(error.errno or 0, error.strerror) from None
        finally:
            self.file.close()


class _Pump:
    """Reads a binary stream a piece at a time into one buffer and converts its whole
    records there, keeping the partial record and the raw-run state for the next piece:
    constant memory, krd418's bytes. A partial record at the end is ignored, as krd418
    ignores it."""

    def __init__(self, job: Job, source: Any, read_size: int) -> None:
        size = job.record_size
        read_size = min(_count(read_size, "read_size"), _MAX_READ_SIZE)
        self._job = job
        self._read = _reader(source)
        self._buffer = bytearray(max(1, read_size // size) * size + size)
        self._tail = b""  # a partial record, moved to the buffer's front at the next piece
        self._raw_run = False
        self.ended = False
        self.bytes_read = 0

    def next(self) -> Optional[memoryview]:
        """The next piece's output (empty at the end; None when a non-blocking stream has
        nothing now). The piece before must be used up: its bytes are overwritten."""
        size = self._job.record_size
        view = memoryview(self._buffer)
        kept = len(self._tail)
        view[:kept] = self._tail
        self._tail = b""
        while not self.ended:
            count = self._read(view[kept:])
            if count is None:
                self._tail = view[:kept].tobytes()
                return None
            if count == 0:
                self.ended = True
                break
            self.bytes_read += count
            kept += count
            records = kept // size
            if records == 0:
                continue
            self._tail = view[records * size:kept].tobytes()
            written, self._raw_run = self._job.convert_records(view, view, self._raw_run,
                                                               records)
            return view[:written]
        return view[:0]


def _copy(job: Job, source: Any, target: Any, read_size: int) -> Tuple[int, int]:
    pump = _Pump(job, source, read_size)
    write = _writer(target)
    written = 0
    while True:
        piece = pump.next()
        if piece is None:
            raise BlockingIOError(_errno.EAGAIN, "the input stream has nothing to read now")
        if not piece:
            return pump.bytes_read, written
        write(piece.tobytes())
        written += len(piece)


def copy_stream(source: ReadableStream, target: WritableStream, record_size: RecordSize,
                *fields: FieldArgument, read_size: int = DEFAULT_READ_SIZE) -> Tuple[int, int]:
    """Converts the records read from the binary stream `source` into the binary stream
    `target` as krd418 converts a file, `read_size` bytes at a time: constant memory, and
    the raw runs and records kept exactly across the reads however the stream cuts them.
    A partial record at the end is ignored, as krd418 ignores it. Returns (bytes read,
    bytes written). The streams are left open.

    >>> out = io.BytesIO()
    >>> krd418.copy_stream(io.BytesIO(b"\\xc1\\xc2\\x00\\x01\\xc3"), out, "S2")
    (5, 4)
    >>> out.getvalue()
    b'AB\\x00\\x01'
    """
    return _copy(_job((record_size,) + tuple(fields)), source, target, read_size)


class _ConvertingReader(io.RawIOBase):
    """The converted bytes of a binary stream, read as a raw binary stream."""

    def __init__(self, job: Job, source: Any, read_size: int, close_source: bool,
                 name: Any) -> None:
        super().__init__()
        self._source = source
        self._close_source = close_source
        self._pump = _Pump(job, source, read_size)
        self._pending = memoryview(b"")
        self.name = name

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> Optional[int]:
        if self.closed:
            raise ValueError("I/O operation on closed file")
        target = _view(buffer, "the buffer")
        while not self._pending:
            piece = self._pump.next()
            if piece is None:
                return None
            if not piece:
                return 0
            self._pending = piece
        count = min(len(target), len(self._pending))
        target[:count] = self._pending[:count]
        self._pending = self._pending[count:]
        return count

    def close(self) -> None:
        if not self.closed:
            self._pending = memoryview(b"")
            try:
                close = getattr(self._source, "close", None)
                if self._close_source and close is not None:
                    close()
            finally:
                super().close()


def open(source: Source, mode: str, record_size: RecordSize, *fields: FieldArgument,
         read_size: int = DEFAULT_READ_SIZE, buffer_size: int = io.DEFAULT_BUFFER_SIZE,
         closefd: bool = True) -> io.BufferedReader:
    """The converted bytes of `source` (a file's name, a file:// URL, or a binary stream),
    as a binary stream to read (an io.BufferedReader): read(n), readinto, iteration and
    `with` all give krd418's output, whatever sizes are read, in constant memory. `mode`
    is "rb". A file opened by name is closed with the reader; a stream given is closed too
    unless `closefd` is False. A partial record at the end is ignored, as krd418 ignores it.

    >>> with krd418.open(io.BytesIO(b"\\xc1\\xc2\\xc3\\xc4\\xc5"), "rb", "S2") as reader:
    ...     reader.read(1), reader.read()
    (b'A', b'BCD')
    """
    if mode != "rb":
        raise ValueError("mode must be \"rb\" (the converted bytes, read), not %r" % (mode,))
    job = _job((record_size,) + tuple(fields))
    read_size = _count(read_size, "read_size")
    # Kept within the same bound as the reads: a reader's memory stays constant whatever a
    # caller asks.
    buffer_size = min(_count(buffer_size, "buffer_size"), _MAX_READ_SIZE)
    if buffer_size == 0:
        raise ValueError("buffer_size must be positive")
    if not _is_name(source):
        _reader(source)
    opened = _Opened(source, "rb", "open the input")
    stream = opened.__enter__()
    try:
        raw = _ConvertingReader(job, stream, read_size, opened.file is not None or closefd,
                                source if _is_name(source) else getattr(stream, "name", None))
    except BaseException:
        opened.__exit__(None, None, None)
        raise
    return io.BufferedReader(raw, buffer_size)

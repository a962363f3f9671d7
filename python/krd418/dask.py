"""krd418 across a Dask cluster: one file split into record-aligned ranges that the workers
convert where they are, with exactly the bytes krd418 writes.

    from distributed import Client
    import krd418.dask
    client = Client("tls://scheduler:8786", security=...)   # or any default client
    krd418.dask.convert_file("/shared/in.ebc", "/shared/out.sjis", "S80", "/8-12")

With no client and no scheduler address (DASK_SCHEDULER_ADDRESS), the same calls convert
on this machine's threads with libkrd418's own engine, with the same checks and the same
all-or-nothing delivery.

Every worker reads the input and writes the output under the same names, so both must lie
on one POSIX file system every worker and the client see (a network or cluster file
system): paths or file:// URLs, no other protocol. The krd418 package with libkrd418 must
be installed on every worker, and the workers must run as the client's user (or root).

All or nothing: the output is written into a temporary file beside it (created by the
client with O_EXCL and O_NOFOLLOW, mode 0600, its inode checked by every task that opens
it) and renamed over the output when every range is written, so the output's inode is
replaced; it then gets the old output's permission bits without setuid, setgid and sticky
(a new output: 0666 less the umask). Any failure, in either round, at the rename, or an
interrupt or a signal that ends the client (SIGINT, SIGTERM, SIGHUP, ...) before the rename
removes the temporary file and delivers nothing for that file; one after it is told the
output was delivered. The input must stay the same file (inode, size, mtime, ctime) and give
the same bytes through the job, else the job fails naming the range. An input whose size is
not its length (a FIFO, a device, /proc, /sys) is read on the client, to its end.

A range's output offset depends on the output lengths of the ranges before it (fields
shrink), and the output of its first records on whether a raw run is open where it starts.
So a file of several ranges takes two rounds of tasks. The first converts each range as if
entered outside a run and keeps its converted bytes on the worker (in memory, or spilled
by Dask), returning to the plan only its length and its exit state for either entry state.
The entry states are chained and the offsets summed; the second round writes each range at
its offset, converting again only the head of a range entered inside a run (the chunks up
to where the two entry states agree), checked against the first round's bytes. A range's
write waits only for the summaries of the ranges before it, so the writes, which take turns
at the output's lock, overlap the converting of later ranges. Each input byte is read once.
When the files are larger than the cluster can hold (half of the workers' memory), the
first round keeps only lengths and states and the second reads and converts each range
again, checking it ends as measured: two reads. A file of one range is one task.
Scheduling, transport, security and the recovery of tasks lost with a worker are Dask's
own.

    python3 -m krd418.dask [--scheduler ADDRESS] INPUT OUTPUT S80 /8-12 ...
"""

import argparse
import asyncio
import atexit
import collections
import concurrent.futures
import errno
import fcntl
import ipaddress
import logging
import math
import mmap
import numbers
import os
import re
import signal
import socket
import stat
import struct
import sys
import threading
import time
import urllib.parse
import uuid

from typing import (Any, Callable, Dict, Iterable, List, Mapping, NoReturn, Optional,
                    Sequence, Set, TextIO, Tuple, TypeVar, overload)

try:
    from typing import Literal
except ImportError:  # Python 3.7
    Literal = None  # type: ignore[assignment]

import krd418

__all__ = [
    "ConversionError",
    "Delivered",
    "convert_file",
    "convert_files",
    "DEFAULT_RANGE_BYTES",
    "DEFAULT_CHUNK_BYTES",
    "DEFAULT_NO_WORKERS_SECONDS",
]

DEFAULT_RANGE_BYTES = 128 << 20
# What a task reads, converts and writes at a time: krd418's own batch, which stays in the
# processor's cache between the three (8 MiB chunks took twice as long to write).
DEFAULT_CHUNK_BYTES = 256 << 10
# How long a job waits on a cluster that has no worker left before it fails.
DEFAULT_NO_WORKERS_SECONDS = 60.0
# The share of the workers' memory the first round may fill with converted bytes.
MEMORY_SHARE = 0.5
_POLL_SECONDS = 0.1

#: What the tasks know of a file: its names, identity, ranges, mode, temporary file.
_File = Dict[str, Any]
#: A failed pair: (input, output, reason).
_Failure = Tuple[Any, Any, str]
#: Called on the client as progress(bytes done, bytes in all).
Progress = Callable[[int, int], object]
_C = TypeVar("_C")


class ConversionError(krd418.Error):
    """One or more files could not be converted; `failures` lists (input, output, reason),
    the reason naming the range that failed. Nothing is delivered for those files."""

    def __init__(self, failures: Iterable[_Failure]) -> None:
        self.failures = list(failures)
        super().__init__("; ".join("%s -> %s: %s" % (i, o, why) for i, o, why in self.failures))

    def __reduce__(self) -> Tuple[Any, ...]:
        return (ConversionError, (self.failures,))


class Delivered(int):
    """What convert_file and convert_files return for an output: its length in bytes (an
    int, for any arithmetic), with `reads`: 1 when each input byte was read once (the
    converted bytes kept on the workers between the rounds, or the file converted on this
    machine), 2 when the ranges were read again in the second round (files larger than the
    cluster holds). It pickles as itself.

    >>> length = krd418.dask.Delivered(4000, 1)
    >>> length, length.reads, length + 80, isinstance(length, int)
    (4000, 1, 4080, True)
    """

    reads: int

    def __new__(cls, length: int, reads: int) -> "Delivered":
        value = super().__new__(cls, length)
        value.reads = reads
        return value

    def __reduce__(self) -> Tuple[Any, ...]:
        return (Delivered, (int(self), self.reads))


class _Failed:
    """A task's failure, carried down the graph to the task that cleans up."""

    def __init__(self, reason: Optional[str]) -> None:
        self.reason = reason


class _Changed(OSError):
    pass


# ---- Names and values, checked on the client ----------------------------------------------

_URL = re.compile(r"^([A-Za-z][A-Za-z0-9+.-]*)://")


def _local_path(name: Any) -> str:
    """A path or a file:// URL as an absolute path; any other protocol refused."""
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    name = os.fspath(name)
    if "\0" in name:
        raise ValueError("embedded null byte in the name %s" % _shown(name))
    match = _URL.match(name)
    if match:
        scheme = match.group(1).lower()
        if scheme != "file":
            raise ValueError(
                "%s: %s:// is not supported: the workers read and write one shared POSIX file "
                "system, so give a path or a file:// URL" % (_shown(name), _shown(scheme)))
        parsed = urllib.parse.urlsplit(name)
        if parsed.netloc not in ("", "localhost"):
            raise ValueError("%s: a file:// URL names a file on this machine (file:///path), "
                             "not on %s" % (_shown(name), _shown(parsed.netloc)))
        name = urllib.parse.unquote(parsed.path)
        if "\0" in name or not name:
            raise ValueError("%s: not a file's name" % _shown(name))
    return str(os.path.abspath(name))


def _positive_size(value: Any, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a number of bytes, not %r" % (what, value))
    if not math.isfinite(value) or value < 1:
        raise ValueError("%s must be a positive, finite number of bytes, not %r" % (what, value))
    return int(value)


def _umask() -> int:
    try:
        with open("/proc/self/status") as file:
            for line in file:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def _is_loopback_host(host: str) -> bool:
    host = host.strip("[]")
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        pass
    try:
        found = {a[4][0] for a in socket.getaddrinfo(host, None)}
    except OSError:
        return False
    return bool(found) and all(ipaddress.ip_address(a.split("%")[0]).is_loopback
                               for a in found)


def plain_and_open(address: str) -> bool:
    """True for a scheduler address that speaks plain tcp:// to a host not on loopback:
    any client of such a scheduler runs code on the workers as their user."""
    address = str(address)
    if "://" not in address:
        address = "tcp://" + address
    scheme, rest = address.split("://", 1)
    if scheme != "tcp":
        return False
    host = rest.rsplit(":", 1)[0] if rest.count(":") == 1 or rest.startswith("[") else rest
    return not _is_loopback_host(host)


_warned = set()


def _shown(name: Any) -> str:
    """A name (or any text) as the messages show it, by krd418-parallel's rule: valid UTF-8 as
    it is, except control characters (C0, DEL, C1); those, and each byte of no valid UTF-8
    sequence, as \\xHH, and a backslash as \\\\, so that a name can neither start a line of
    its own nor send a terminal a command, and its bytes can be told back."""
    if isinstance(name, (bytes, bytearray)):
        data = bytes(name)
    else:
        name = str(name)
        try:
            data = name.encode("utf-8", "surrogateescape")
        except UnicodeEncodeError:
            data = name.encode("utf-8", "surrogatepass")
    shown, k = [], 0
    while k < len(data):
        lead = data[k]
        if lead == 0x5C:
            shown.append("\\\\")
            k += 1
            continue
        if lead < 0x80:
            shown.append("\\x%02X" % lead if lead < 0x20 or lead == 0x7F else chr(lead))
            k += 1
            continue
        # The length of a well-formed sequence that starts here, 0 if none does: no overlong
        # form, no surrogate, nothing beyond U+10FFFF.
        length, low, high = 0, 0x80, 0xBF
        if 0xC2 <= lead <= 0xDF:
            length = 2
        elif 0xE0 <= lead <= 0xEF:
            length, low, high = 3, 0xA0 if lead == 0xE0 else 0x80, 0x9F if lead == 0xED else 0xBF
        elif 0xF0 <= lead <= 0xF4:
            length, low, high = 4, 0x90 if lead == 0xF0 else 0x80, 0x8F if lead == 0xF4 else 0xBF
        for j in range(1, length):
            next_byte = data[k + j] if k + j < len(data) else -1
            if not (low if j == 1 else 0x80) <= next_byte <= (high if j == 1 else 0xBF):
                length = 0
                break
        if length == 0 or (lead == 0xC2 and data[k + 1] < 0xA0):  # C1 controls byte by byte
            shown.append("\\x%02X" % lead)
            k += 1
            continue
        shown.append(data[k:k + length].decode("utf-8"))
        k += length
    return "".join(shown)


_CONTROLS = re.compile("[\x00-\x1f\x7f-\x9f\ud800-\udfff]")


def _no_controls(text: str) -> str:
    """A line of a message with any control character or undecodable byte left in it shown
    as \\xHH: the last guard that no text forges a line or reaches a terminal as a command."""
    return _CONTROLS.sub(lambda match: _shown(match.group()), text)


def _warn_if_open(address: str) -> None:
    if plain_and_open(address) and address not in _warned:
        _warned.add(address)
        sys.stderr.write(
            "krd418.dask: warning: the scheduler %s speaks plain tcp:// off this machine: "
            "anyone who can reach it runs code on the workers as the workers' user, and the "
            "records cross the network unencrypted; use tls:// with certificates\n" % address)
        sys.stderr.flush()


# ---- The temporary file --------------------------------------------------------------------

# What the temporary name adds to the output's name: a dot, the token (32 hex digits, a dash
# and the pair's number) and ".krd418-part"; the output's name is cut to leave room for it.
_TOKEN_ROOM = 64
_PART = ".krd418-part"


def _short_name(name: str, folder: str) -> str:
    """The output's name as the temporary name carries it: cut, at a character's end, so
    that the temporary name fits the folder's longest name."""
    try:
        longest = os.pathconf(folder or ".", "PC_NAME_MAX")
    except (OSError, ValueError):
        longest = 255
    room = max(1, longest - _TOKEN_ROOM)
    encoded = os.fsencode(name)
    if len(encoded) <= room:
        return name
    cut = encoded[:room]
    try:
        encoded.decode("utf-8")
    except UnicodeDecodeError:
        return os.fsdecode(cut)
    return cut.decode("utf-8", "ignore")  # not inside a character of a UTF-8 name


def _temporary_name(output: str, token: str) -> str:
    folder, name = os.path.split(output)
    return os.path.join(folder, ".%s.%s%s" % (_short_name(name, folder), token, _PART))


# A job's temporary file is held by its client under a read lock on this byte (an open file
# description's lock, which no other descriptor's close lets go of): a later run finds a
# temporary file nobody holds to be left by a job that ended without removing it.
_LIVE_BYTE = 1 << 62


def _lock_record(kind: int) -> bytes:
    return struct.pack("@hhqqi4x", kind, os.SEEK_SET, _LIVE_BYTE, 1, 0)


def _hold(descriptor: int) -> None:
    fcntl.fcntl(descriptor, fcntl.F_OFD_SETLK, _lock_record(fcntl.F_RDLCK))


def _is_held(descriptor: int) -> bool:
    """True when a running job holds the temporary file (or when that cannot be told)."""
    try:
        found = fcntl.fcntl(descriptor, fcntl.F_OFD_GETLK, _lock_record(fcntl.F_WRLCK))
    except OSError:
        return True
    return bool(struct.unpack("@hhqqi4x", found)[0] != fcntl.F_UNLCK)


def _create_temporary(output: str, token: str, keep: bool = False) -> Any:
    """Creates the temporary file beside the output: never through a link, never an existing
    file, readable by its owner only until the job is done. Returns its name and identity
    (inode and owner), and with `keep` the descriptor that holds it for the job's life."""
    name = _temporary_name(output, token)
    descriptor = os.open(name, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW |
                         os.O_CLOEXEC, 0o600)
    try:
        os.fchmod(descriptor, 0o600)
        found = os.fstat(descriptor)
        if keep:
            try:
                _hold(descriptor)
            except OSError:
                pass  # a file system without locks: no later run can tell it stale
            return name, (found.st_ino, found.st_uid), descriptor
    except BaseException:
        os.close(descriptor)
        os.unlink(name)
        raise
    os.close(descriptor)
    return name, (found.st_ino, found.st_uid)


def _remove_stale(output: str, started: int, note: Callable[[str], None],
                  listed: Dict[str, Any]) -> None:
    """Removes this user's temporary files of `output` that no running job holds and that
    are older than this job: left by a client that ended without removing them (killed, or
    on a machine that went down). Each removed is told by `note`. `listed` keeps the names
    of temporary files in each folder seen, for the other pairs of the call."""
    folder, name = os.path.split(output)
    pattern = re.compile(r"\.%s\.[0-9a-f]{32}-[0-9]+%s\Z" % (
        re.escape(_short_name(name, folder)), re.escape(_PART)))
    if folder not in listed:
        try:
            listed[folder] = [e for e in os.listdir(folder) if e.endswith(_PART)]
        except OSError:
            listed[folder] = []
    for entry in listed[folder]:
        if not pattern.match(entry):
            continue
        path = os.path.join(folder, entry)
        try:
            descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK |
                                 os.O_CLOEXEC)
        except OSError:
            continue
        try:
            found = os.fstat(descriptor)
            if (not stat.S_ISREG(found.st_mode) or found.st_uid != os.geteuid() or
                    found.st_ctime_ns >= started or _is_held(descriptor)):
                continue
            again = os.lstat(path)
            if (again.st_dev, again.st_ino) != (found.st_dev, found.st_ino):
                continue
            os.unlink(path)
            note("removed %s, the temporary file of an earlier job on %s that did not end"
                 % (_shown(path), _shown(output)))
        except OSError:
            pass
        finally:
            os.close(descriptor)


def _open_temporary(name: str, inode: Sequence[int]) -> int:
    """Opens the job's temporary file for writing without following a link, and checks it
    is the file the job created: its inode and owner, on the device of its folder (an inode
    number freed and taken again by another user's file has another owner)."""
    descriptor = os.open(name, os.O_WRONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    try:
        found = os.fstat(descriptor)
        folder = os.stat(os.path.dirname(name))
        if (not stat.S_ISREG(found.st_mode) or (found.st_ino, found.st_uid) != tuple(inode) or
                found.st_dev != folder.st_dev):
            raise OSError(errno.EEXIST, "not the temporary file this job created", name)
    except BaseException:
        os.close(descriptor)
        raise
    return descriptor


def _delivered(file: _File) -> bool:
    """True when the output is already the job's temporary file renamed: a task run again
    after its worker was lost, once the file was delivered, then has nothing to do."""
    try:
        found = os.lstat(file["output"])
        folder = os.stat(os.path.dirname(file["output"]))
    except OSError:
        return False
    return (stat.S_ISREG(found.st_mode) and (found.st_ino, found.st_uid) == tuple(file["inode"])
            and found.st_dev == folder.st_dev)


def _is_job_file(found: os.stat_result, name: str, inode: Sequence[int]) -> bool:
    """True for a plain file with the job's inode and owner, on the device of the folder of
    `name` (a file mounted over the name lies on another device)."""
    if not stat.S_ISREG(found.st_mode) or (found.st_ino, found.st_uid) != tuple(inode):
        return False
    try:
        return os.stat(os.path.dirname(name)).st_dev == found.st_dev
    except OSError:
        return False


def _remove_temporary(name: str, inode: Sequence[int]) -> None:
    """Removes the temporary file if it is still the job's own."""
    try:
        found = os.lstat(name)
    except OSError:
        return
    if _is_job_file(found, name, inode):
        try:
            os.unlink(name)
        except OSError:
            pass


# ---- The tasks (run on the workers) ----------------------------------------------------------

def _chunk_size(job: krd418.Job, chunk_bytes: int) -> int:
    return max(1, chunk_bytes // job.record_size) * job.record_size


def _identity(found: os.stat_result) -> Tuple[int, ...]:
    """What tells a file the same one through the job: its inode, size, time of change and
    time of status change (which no writer can put back, as any can the time of change)."""
    return (found.st_ino, found.st_size, found.st_mtime_ns, found.st_ctime_ns)


def _open_input(input: str, identity: Sequence[int]) -> int:
    """Opens the input and checks it is the file the client measured (_identity)."""
    descriptor = os.open(input, os.O_RDONLY | os.O_CLOEXEC)
    found = os.fstat(descriptor)
    if _identity(found) != tuple(identity):
        os.close(descriptor)
        raise _Changed("the input %s changed during the job (it is not the same file, or its "
                       "size or time of change is not the same)" % _shown(input))
    return descriptor


def _read_at(descriptor: int, view: memoryview, at: int, input: str) -> None:
    done = 0
    while done < len(view):
        count = os.preadv(descriptor, [view[done:]], at + done)
        if not count:
            raise _Changed("the input %s ended at byte %d, before %d: it changed during the "
                           "job" % (_shown(input), at + done, at + len(view)))
        done += count


def _reason(error: BaseException) -> str:
    """An exception as a failure's reason: its type and text, with a file's name in it shown
    by the messages' rule."""
    if isinstance(error, OSError) and error.filename is not None:
        text = "%s: %s" % (error.strerror or "error %s" % error.errno, _shown(error.filename))
        if error.filename2 is not None:
            text += " -> %s" % _shown(error.filename2)
    else:
        text = str(error)
    return "%s: %s" % (type(error).__name__, text)


def _describe(file: _File, index: int, error: BaseException) -> str:
    start, end = file["ranges"][index]
    return "range %d of %d (input bytes %d-%d) failed: %s: %s" % (
        index + 1, len(file["ranges"]), start, end, *_reason(error).split(": ", 1))


def _measure(file: _File, index: int, job: krd418.Job, chunk_bytes: int, keep: bool) -> Any:
    """Round one: a range converted as if entered outside a run. Returns its summary
    (output length, exit state entered outside, exit state entered inside, the input end
    and output end of its head: the chunks read before the two entry states agree), and,
    when `keep`, (summary, converted bytes)."""
    try:
        start, end = file["ranges"][index]
        chunk = _chunk_size(job, chunk_bytes)
        descriptor = _open_input(file["input"], file["identity"])
        try:
            source = bytearray(min(chunk, end - start))
            kept: Any = _Kept.allocate(end - start) if keep else None
            data = kept.data if keep else bytearray(len(source))
            scratch = None
            length, outside, inside = 0, False, True
            head_end, head_output = start, 0
            at = start
            while at < end:
                size = min(chunk, end - at)
                view = memoryview(source)[:size]
                _read_at(descriptor, view, at, file["input"])
                records = size // job.record_size
                # The chunk entered in the state the range entered outside leaves; while
                # that differs from the state entered inside, the other way too.
                written, exit_outside = job.convert_records(view, data, outside, records,
                                                            length if keep else 0)
                if outside != inside:
                    if scratch is None:
                        scratch = bytearray(len(source))
                    _, inside = job.convert_records(view, scratch, inside, records)
                    head_end, head_output = at + size, length + written
                else:
                    inside = exit_outside
                outside = exit_outside
                length += written
                at += size
                del view
        finally:
            os.close(descriptor)
        summary = (length, outside, inside, head_end, head_output)
        if keep:
            kept.length = length
            return summary, kept
        return summary
    except Exception as error:
        return _Failed(_describe(file, index, error))


# Mappings a worker keeps for its next ranges once their bytes are written: memory a
# process touches for the first time costs a page fault a page (on the virtual machines
# measured, about 1.5 s for 128 MiB; reused, 0.01 s), as krd418 reuses its fixed buffers.
_POOL_LIMIT = 1 << 30
_pool: List[mmap.mmap] = []
_pool_lock = threading.Lock()


def _take_mapping(size: int) -> Any:
    with _pool_lock:
        fitting = [m for m in _pool if len(m) >= size]
        if fitting:
            found = min(fitting, key=len)
            _pool.remove(found)
            return found
    # Private, so that the kernel may back it with huge pages: on the virtual machines
    # measured, a first touch then cost a third to a half of what 4 KiB pages cost.
    mapping = mmap.mmap(-1, max(1, size), flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    if hasattr(mmap, "MADV_HUGEPAGE"):
        try:
            mapping.madvise(mmap.MADV_HUGEPAGE)
        except OSError:
            pass
    return mapping


def _give_back(mapping: mmap.mmap) -> None:
    try:
        mapping.resize(len(mapping))  # BufferError while anything still looks at it
    except (BufferError, OSError, SystemError, TypeError, ValueError):
        return
    with _pool_lock:
        if sum(len(m) for m in _pool) + len(mapping) <= _POOL_LIMIT:
            _pool.append(mapping)


class _Kept:
    """A range's converted bytes kept on its worker between the rounds, in an anonymous
    mapping taken back for later ranges when Dask lets go of them; pickled without a copy
    when Dask moves or spills them."""

    def __init__(self, data: Any, length: int) -> None:
        self.data = data
        self.length = length

    @classmethod
    def allocate(cls, size: int) -> "_Kept":
        return cls(_take_mapping(size), 0)

    def view(self, writable: bool = True) -> memoryview:
        """The bytes; writable if asked (copied once if they arrived read-only)."""
        view = memoryview(self.data)[:self.length]
        if writable and view.readonly:
            self.data = bytearray(view)
            view = memoryview(self.data)[:self.length]
        return view

    def __sizeof__(self) -> int:
        return self.length + 100

    def __reduce__(self) -> Tuple[Any, ...]:
        import pickle

        return (_Kept, (pickle.PickleBuffer(memoryview(self.data)[:self.length]),
                        self.length))

    def __del__(self) -> None:
        if isinstance(self.data, mmap.mmap):
            _give_back(self.data)


def _summary(kept: Any) -> Any:
    return kept if isinstance(kept, _Failed) else kept[0]


def _plan(summaries: Sequence[Any]) -> Any:
    """The sequential part: each range enters in the exit state of the one before it and
    starts where the outputs before it end. Returns ([(entry, offset, summary)], total)."""
    for summary in summaries:
        if isinstance(summary, _Failed):
            return summary
    places, raw_run, offset = [], False, 0
    for summary in summaries:
        places.append((raw_run, offset, summary))
        raw_run = summary[2] if raw_run else summary[1]
        offset += summary[0]
    return places, offset


def _compose(parts: Sequence[Any]) -> Any:
    """Summaries of consecutive ranges (or of blocks of them) as one: the length and the
    exit state for either entry state of the whole."""
    length, outside, inside = 0, False, True
    for part in parts:
        if isinstance(part, _Failed):
            return part
        length += part[0]
        outside = part[2] if outside else part[1]
        inside = part[2] if inside else part[1]
    return length, outside, inside


def _place(before: Sequence[Any]) -> Any:
    """Where a range starts, from the summaries of everything before it (ranges, or blocks
    of ranges composed): (entry state, output offset), or the first failure."""
    raw_run, offset = False, 0
    for part in before:
        if isinstance(part, _Failed):
            return part
        raw_run = part[2] if raw_run else part[1]
        offset += part[0]
    return raw_run, offset


def _write_all(descriptor: int, view: memoryview, place: int) -> None:
    while view:
        count = os.pwrite(descriptor, view, place)
        view = view[count:]
        place += count


_WRITE_BYTES = 256 << 10
# File systems whose writers share one machine's page cache and the file's lock: there a
# worker holds flock(2) on the output while it writes a range, so that the others wait
# asleep rather than spinning on the file's lock (on the virtual machines measured, a third
# of the workers' time went to that spinning when four wrote at once, more when the machine
# was busy). On a network file system the writers are on other machines and write at once.
_LOCAL_FILE_SYSTEMS = frozenset(("ext2", "ext3", "ext4", "xfs", "btrfs", "tmpfs", "f2fs"))
_file_system_types = {}


def _file_system_type(device: int) -> Optional[str]:
    """The type of the file system on a device (by /proc/self/mountinfo), None if unknown."""
    if device not in _file_system_types:
        wanted, found = "%d:%d" % (os.major(device), os.minor(device)), None
        try:
            with open("/proc/self/mountinfo") as mounts:
                for line in mounts:
                    fields = line.split()
                    if len(fields) > 7 and fields[2] == wanted and "-" in fields[6:]:
                        found = fields[fields.index("-", 6) + 1]
                        break
        except OSError:
            pass
        _file_system_types[device] = found
    return _file_system_types[device]


def _is_local(descriptor: int) -> bool:
    """True when an open file lies on a local file system."""
    return _file_system_type(os.fstat(descriptor).st_dev) in _LOCAL_FILE_SYSTEMS


# File systems each machine has its own of, whose files' sizes are not their lengths.
_KERNEL_FILE_SYSTEMS = frozenset((
    "proc", "sysfs", "debugfs", "tracefs", "securityfs", "configfs", "cgroup", "cgroup2",
    "pstore", "efivarfs", "bpf", "devpts", "mqueue", "binfmt_misc", "fusectl", "rpc_pipefs",
    "nsfs"))


def _read_here(found: os.stat_result) -> bool:
    """True for an input that is read on the client, to its end, as krd418 reads it, not in
    ranges on the workers: a FIFO or a device, whose size is not its length, or a file of a
    kernel file system (/proc, /sys), which every machine has its own of."""
    return (stat.S_ISFIFO(found.st_mode) or stat.S_ISCHR(found.st_mode) or
            stat.S_ISBLK(found.st_mode) or (stat.S_ISREG(found.st_mode) and
                                            _file_system_type(found.st_dev)
                                            in _KERNEL_FILE_SYSTEMS))


def _convert_here(file: _File, job: krd418.Job, target: int, chunk_bytes: int) -> int:
    """Converts an input read on the client (_read_here) into the temporary file through the
    client's own descriptor of it: read to its end, a partial record at the end ignored, as
    krd418 does; then renamed over the output. Returns the output's length."""
    size = job.record_size
    chunk = _chunk_size(job, chunk_bytes)
    source = bytearray(chunk + size)
    output = bytearray(chunk + size)
    kept, place, raw_run = 0, 0, False
    with open(file["input"], "rb", buffering=0) as stream:
        while True:
            count = stream.readinto(memoryview(source)[kept:])
            if not count:
                break
            whole = (kept + count) // size
            written, raw_run = job.convert_records(memoryview(source)[:whole * size], output,
                                                   raw_run, whole)
            _write_all(target, memoryview(output)[:written], place)
            place += written
            kept = kept + count - whole * size
            source[:kept] = source[whole * size:whole * size + kept]
    os.ftruncate(target, place)
    os.fchmod(target, file["mode"])
    os.rename(file["temporary"], file["output"])
    return place


class _Done:
    """A file converted on the client, standing in the blocking form for its future."""

    def __init__(self, value: Any = None, failure: Optional[_Failure] = None) -> None:
        self.value, self.failure = value, failure
        self.status = "error" if failure else "finished"

    def done(self) -> bool:
        return True

    def add_done_callback(self, callback: Callable[[Any], object]) -> None:
        callback(self)

    def result(self) -> Any:
        if self.failure:
            raise ConversionError([self.failure])
        return self.value


def _given(value: Any) -> Any:
    return value


def _deliver_kept(kept: Any, planned: Any, before: Sequence[Any], file: _File, index: int,
                  job: krd418.Job, chunk_bytes: int) -> Any:
    """Round two, one read: writes a range's kept bytes at its offset, known as soon as the
    ranges `before` it are measured (so that writes overlap the measuring of later ranges);
    a range entered inside a run has its head read and converted again, checked against
    round one. `planned` is the range's summary as the job's plan has it."""
    try:
        if isinstance(kept, _Failed):
            return kept
        where = _place(before)
        if isinstance(where, _Failed) or isinstance(planned, _Failed):
            return _Failed("")  # the failed range is named once, by the plan
        entry, offset = where
        # Only a head converted again writes into the kept bytes.
        summary, data = kept[0], kept[1].view(writable=entry)
        start, end = file["ranges"][index]
        if _delivered(file):
            return end - start
        if summary != planned:
            raise _Changed("the input %s changed during the job: the range converted again "
                           "differs" % _shown(file["input"]))
        descriptor = _open_input(file["input"], file["identity"])
        try:
            if entry:
                _fix_head(descriptor, data, summary, file, start, end, job, chunk_bytes)
        finally:
            os.close(descriptor)
        target = _open_temporary(file["temporary"], file["inode"])
        try:
            # A piece at a time, as krd418 writes: a buffered write holds the file's lock
            # through the call, the other workers' writes spinning on it. On the virtual
            # machines measured, a range of 128 MiB written in one call took up to 3 s (in
            # pieces of 1 MiB up to 1.7 s, of 256 KiB at most 0.14 s).
            if _is_local(target):
                fcntl.flock(target, fcntl.LOCK_EX)  # released when the file is closed
            for at in range(0, len(data), _WRITE_BYTES):
                _write_all(target, data[at:at + _WRITE_BYTES], offset + at)
        finally:
            os.close(target)
        return end - start
    except Exception as error:
        return _Failed(_describe(file, index, error))


def _fix_head(descriptor: int, data: Any, summary: Any, file: _File, start: int, end: int,
              job: krd418.Job, chunk_bytes: int) -> Any:
    """The head of a range entered inside a run read and converted again so entered; each
    chunk converted as round one did must give round one's bytes."""
    length, _, exit_inside, head_end, head_output = summary
    chunk = _chunk_size(job, chunk_bytes)
    source = bytearray(min(chunk, head_end - start))
    inside_output = bytearray(len(source))
    outside_output = bytearray(len(source))
    at, place, outside, inside = start, 0, False, True
    while at < head_end:
        size = min(chunk, head_end - at)
        view = memoryview(source)[:size]
        _read_at(descriptor, view, at, file["input"])
        records = size // job.record_size
        written, inside = job.convert_records(view, inside_output, inside, records)
        check, outside = job.convert_records(view, outside_output, outside, records)
        del view
        if check != written or data[place:place + written] != outside_output[:written]:
            raise _Changed("the input %s changed during the job: the head of the range read "
                           "again gives other bytes" % _shown(file["input"]))
        data[place:place + written] = inside_output[:written]
        place += written
        at += size
    # Where round one's two entry states met, this run's must meet too; a head that is the
    # whole range must end as round one measured it entered inside.
    if place != head_output or (inside != outside if head_end < end else
                                inside != exit_inside):
        raise _Changed("the input %s changed during the job: the head of the range read again "
                       "ends in another state" % _shown(file["input"]))


def _deliver_again(summary: Any, planned: Any, before: Sequence[Any], file: _File, index: int,
                   job: krd418.Job, chunk_bytes: int) -> Any:
    """Round two, two reads: converts the range again entered in its known state (from the
    ranges `before` it), writes it at its offset and checks it has the length and the exit
    state round one measured."""
    try:
        if isinstance(summary, _Failed):
            return summary
        where = _place(before)
        if isinstance(where, _Failed):
            return _Failed("")
        entry, offset = where
        start, end = file["ranges"][index]
        if _delivered(file):
            return end - start
        chunk = _chunk_size(job, chunk_bytes)
        buffer = bytearray(min(chunk, end - start))
        descriptor = _open_input(file["input"], file["identity"])
        try:
            target = _open_temporary(file["temporary"], file["inode"])
            try:
                at, place, raw_run = start, offset, entry
                while at < end:
                    size = min(chunk, end - at)
                    view = memoryview(buffer)[:size]
                    _read_at(descriptor, view, at, file["input"])
                    written, raw_run = job.convert_records(view, buffer, raw_run,
                                                           size // job.record_size)
                    del view
                    _write_all(target, memoryview(buffer)[:written], place)
                    place += written
                    at += size
            finally:
                os.close(target)
        finally:
            os.close(descriptor)
        exit_state = planned[2] if entry else planned[1]
        if place - offset != planned[0] or raw_run != exit_state:
            raise _Changed("the input %s changed during the job: the range read again gives "
                           "another length or exit state" % _shown(file["input"]))
        return end - start
    except Exception as error:
        return _Failed(_describe(file, index, error))


def _finish(file: _File, total: int, reads: int) -> "Delivered":
    """Checks the input is still the file measured, gives the temporary file its final
    length and mode and renames it over the output."""
    try:
        found = os.stat(file["input"])
        if _identity(found) != tuple(file["identity"]):
            raise _Changed("the input %s changed during the job" % _shown(file["input"]))
        descriptor = _open_temporary(file["temporary"], file["inode"])
        try:
            os.ftruncate(descriptor, total)
            os.fchmod(descriptor, file["mode"])
        finally:
            os.close(descriptor)
        os.rename(file["temporary"], file["output"])
    except Exception as error:
        _remove_temporary(file["temporary"], file["inode"])
        raise ConversionError([(file["input"], file["output"], "%s: %s" % (
            "at the rename" if isinstance(error, OSError) else "failed",
            _reason(error)))]) from None
    return Delivered(total, reads)


def _commit(results: Sequence[Any], plan: Any, file: _File, reads: int) -> "Delivered":
    """The last task of a file of several ranges: delivers it, or removes the temporary file
    and raises ConversionError naming the first range that failed."""
    if not isinstance(plan, _Failed) and _delivered(file):
        return Delivered(plan[1], reads)
    failures = [r.reason for r in results if isinstance(r, _Failed) and r.reason]
    if isinstance(plan, _Failed):
        failures.insert(0, str(plan.reason))
    if failures or any(isinstance(r, _Failed) for r in results):
        _remove_temporary(file["temporary"], file["inode"])
        raise ConversionError([(file["input"], file["output"], failures[0])])
    return _finish(file, plan[1], reads)


def _convert_whole(file: _File, job: krd418.Job, chunk_bytes: int) -> "Delivered":
    """A file of one range in one task: converted into the temporary file and renamed."""
    if _delivered(file):
        return Delivered(os.stat(file["output"]).st_size, 1)
    try:
        chunk = _chunk_size(job, chunk_bytes)
        buffer = bytearray(chunk)
        descriptor = _open_input(file["input"], file["identity"])
        try:
            target = _open_temporary(file["temporary"], file["inode"])
            try:
                end = file["ranges"][0][1]
                at, place, raw_run = 0, 0, False
                while at < end:
                    size = min(chunk, end - at)
                    view = memoryview(buffer)[:size]
                    _read_at(descriptor, view, at, file["input"])
                    written, raw_run = job.convert_records(view, buffer, raw_run,
                                                           size // job.record_size)
                    del view
                    _write_all(target, memoryview(buffer)[:written], place)
                    place += written
                    at += size
            finally:
                os.close(target)
        finally:
            os.close(descriptor)
    except Exception as error:
        _remove_temporary(file["temporary"], file["inode"])
        raise ConversionError([(file["input"], file["output"], _describe(file, 0, error))]) \
            from None
    return _finish(file, place, 1)


def _refuse(failure: _Failure) -> NoReturn:
    raise ConversionError([failure])


# ---- The client ------------------------------------------------------------------------------

def _ranges(size: int, record_size: int, range_bytes: int) -> List[Tuple[int, int]]:
    per_range = max(1, range_bytes // record_size) * record_size
    whole = size // record_size * record_size
    return [(start, min(start + per_range, whole)) for start in range(0, whole, per_range)] or [
        (0, 0)
    ]


def _check_pair(input: Any, output: Any, job: krd418.Job, range_bytes: int, umask: int,
                outputs: Set[str]) -> _File:
    """Everything refused before any task runs: names, an input that is not a plain file,
    an output that is not a plain file (or a link, or in a missing folder), an output that
    is the input. Returns the file's description for the tasks (no temporary yet)."""
    input, output = _local_path(input), _local_path(output)
    found = os.stat(input)
    here = _read_here(found)
    if not stat.S_ISREG(found.st_mode) and not here:
        raise OSError(errno.EINVAL, "the input is not a plain file", input)
    folder = os.path.dirname(output)
    if not os.path.isdir(folder):
        raise OSError(errno.ENOENT, "the output's folder does not exist", folder)
    mode = 0o666 & ~umask
    try:
        old = os.lstat(output)
    except FileNotFoundError:
        pass
    else:
        if stat.S_ISDIR(old.st_mode):
            raise IsADirectoryError(errno.EISDIR, "the output is a folder", output)
        if stat.S_ISLNK(old.st_mode):
            raise OSError(errno.ELOOP, "the output is a symbolic link (name the file itself)",
                          output)
        if not stat.S_ISREG(old.st_mode):
            raise OSError(errno.EINVAL, "the output exists and is not a plain file", output)
        if (old.st_dev, old.st_ino) == (found.st_dev, found.st_ino):
            raise OSError(errno.EINVAL, "the output is the input", output)
        mode = old.st_mode & 0o777
    if output in outputs:
        raise OSError(errno.EINVAL, "the output of another pair of this call", output)
    outputs.add(output)
    return {
        "input": input,
        "output": output,
        "identity": _identity(found),
        "ranges": [(0, 0)] if here else _ranges(found.st_size, job.record_size, range_bytes),
        "mode": mode,
        "here": here,
    }


def _capacity(client: Any) -> int:
    """Bytes of converted output the workers may keep between the rounds: a share of their
    memory limits (of the machine's memory for a worker without a limit)."""
    workers = client.scheduler_info().get("workers", {})
    physical = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    total = sum(w.get("memory_limit") or physical // max(1, len(workers))
                for w in workers.values())
    return int(total * MEMORY_SHARE)


_log = logging.getLogger("krd418.dask")
_told_local = threading.Event()


def _default_client(client: Any) -> Any:
    """The client to convert with: the one given, else Dask's default client, else one made
    for the scheduler address of Dask's configuration (DASK_SCHEDULER_ADDRESS), which then
    becomes the default; None when there is none of them: this machine converts."""
    if client is not None:
        _drop_orphaned_timeouts(client)
        return client
    try:
        from distributed import Client, get_client

        new_client: Any = Client
    except ImportError:
        if os.environ.get("DASK_SCHEDULER_ADDRESS"):
            raise ImportError("DASK_SCHEDULER_ADDRESS is set but Dask's distributed is not "
                              "installed (Debian: apt-get install python3-distributed)") \
                from None
        client = None
    else:
        try:
            return _drop_orphaned_timeouts(get_client())
        except ValueError:
            pass
        import dask.config

        address = dask.config.get("scheduler-address", None)
        if address:
            return _drop_orphaned_timeouts(new_client(address))
    if not _told_local.is_set():
        _told_local.set()
        _log.debug("no Dask client and no scheduler address: converting on this machine's "
                   "threads with libkrd418's engine")
    return None


# ---- How the client ends: interrupts, signals and exits -----------------------------------

# Signals whose default action ends the process. While a job of this process has its
# temporary file, each first removes it (or finds the output delivered), then ends the
# process by the same signal. SIGINT is Python's KeyboardInterrupt, handled where it lands.
_ENDING_SIGNALS = tuple(getattr(signal, name) for name in (
    "SIGHUP", "SIGQUIT", "SIGTERM", "SIGALRM", "SIGUSR1", "SIGUSR2", "SIGXCPU", "SIGVTALRM",
    "SIGPROF") if hasattr(signal, name))
# temporary name -> (file, descriptor holding it): jobs whose end is not known
_pending: Dict[str, Tuple[_File, int]] = {}
_pending_lock = threading.RLock()
# output -> the file of this process's last job on it
_recent: "collections.OrderedDict[str, _File]" = collections.OrderedDict()
_blocking = [0]  # blocking calls waiting in the main thread


class _Terminated(BaseException):
    """An ending signal while a blocking call waited: the call settles its files and the
    process then ends by the signal, as it would have."""

    def __init__(self, number: int) -> None:
        super().__init__(number)
        self.number = number


def _signal_name(number: int) -> str:
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number


def _note(text: str) -> None:
    try:
        sys.stderr.write("krd418.dask: %s\n" % _no_controls(text))
        sys.stderr.flush()
    except (OSError, ValueError):
        pass


def _withdraw(file: _File) -> bool:
    """A job's end decided on the client: its temporary file removed if it is still there and
    the job's own, so that the rename can no longer take place. Returns True when the rename
    took place first: the output is delivered whole. The same answer every time it is asked."""
    name, inode = file["temporary"], file["inode"]
    try:
        found = os.lstat(name)
        if _is_job_file(found, name, inode):
            os.unlink(name)
            return False
    except FileNotFoundError:
        pass  # renamed meanwhile, or removed by a task that failed
    return _delivered(file)


def _settle(file: _File) -> None:
    """The client knows the job's end: it lets go of the temporary file's hold."""
    with _pending_lock:
        entry = _pending.pop(str(file.get("temporary")), None)
    if entry is not None:
        try:
            os.close(entry[1])
        except OSError:
            pass


def _register(file: _File, holder: int) -> None:
    with _pending_lock:
        _pending[file["temporary"]] = (file, holder)
        _recent[file["output"]] = file
        _recent.move_to_end(file["output"])
        while len(_recent) > 64:
            _recent.popitem(last=False)


def _ended_delivered(output: str) -> bool:
    """For the command: whether this process's last job on `output` delivered it."""
    file = _recent.get(output)
    return file is not None and _withdraw(file)


def _end_pending(cause: str) -> None:
    """Every job of this process whose end is not known, ended now (at an exit or a signal
    with sync=False futures pending): each temporary file removed, or its output found
    delivered; one line each."""
    with _pending_lock:
        entries = list(_pending.values())
    for file, _ in entries:
        if _withdraw(file):
            _note("%s after %s was delivered" % (cause, _shown(file["output"])))
        else:
            _note("%s before the job on %s ended: nothing delivered, its temporary file removed"
                  % (cause, _shown(file["output"])))
        _settle(file)


atexit.register(_end_pending, "the program ended")


def _on_ending_signal(number: int, frame: Any) -> None:
    if _blocking[0]:
        raise _Terminated(number)
    _end_pending("ended by " + _signal_name(number))
    _die(number)


def _die(number: int) -> NoReturn:
    """Ends the process by the signal's default action."""
    signal.signal(number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [number])
    os.kill(os.getpid(), number)
    time.sleep(1)  # the signal ends the process meanwhile
    os._exit(128 + number)


def _guard_signals() -> bool:
    """From the main thread: each ending signal whose action is the default set to settle
    this process's jobs first. Returns False elsewhere (signals reach the main thread only)."""
    if threading.current_thread() is not threading.main_thread():
        return False
    for number in _ENDING_SIGNALS:
        if signal.getsignal(number) in (signal.SIG_DFL, _on_ending_signal):
            signal.signal(number, _on_ending_signal)
    return True


def _unguard_signals() -> None:
    if threading.current_thread() is not threading.main_thread():
        return
    with _pending_lock:
        if _pending or _blocking[0]:
            return
    for number in _ENDING_SIGNALS:
        if signal.getsignal(number) is _on_ending_signal:
            signal.signal(number, signal.SIG_DFL)


class _Blocking:
    """A blocking call in the main thread: an ending signal raises _Terminated in it, so that
    it settles its files; the outermost one then ends the process by the signal (unless the
    command does, after its message)."""

    def __init__(self, die: bool = True) -> None:
        self.die = die

    def __enter__(self) -> "_Blocking":
        self.main = _guard_signals()
        if self.main:
            _blocking[0] += 1
        return self

    def __exit__(self, kind: Any, value: Any, traceback: Any) -> None:
        if not self.main:
            return
        _blocking[0] -= 1
        if kind is _Terminated and self.die and not _blocking[0]:
            _die(value.number)
        _unguard_signals()


class _SignalsHeld:
    """SIGINT and the ending signals put off (in the main thread, where Python runs their
    handlers) while a temporary file is made and recorded, so that none is made and not
    known; one that came meanwhile is acted on at the end."""

    def __enter__(self) -> "_SignalsHeld":
        self.came: List[int] = []
        self.saved: Dict[int, Any] = {}
        if threading.current_thread() is threading.main_thread():
            for number in (signal.SIGINT,) + _ENDING_SIGNALS:
                if signal.getsignal(number) in (signal.default_int_handler, _on_ending_signal):
                    self.saved[number] = signal.signal(number, self._put_off)
        return self

    def _put_off(self, number: int, frame: Any) -> None:
        self.came.append(number)

    def __exit__(self, kind: Any, value: Any, traceback: Any) -> None:
        for number, handler in self.saved.items():
            signal.signal(number, handler)
        for number in self.came:
            self.saved[number](number, None)  # KeyboardInterrupt, or as _on_ending_signal


def _ending_text(cause: str, files: Sequence[_File]) -> str:
    """What an interrupt or a signal met: for each job, delivered or not (asked again of the
    files, so that the answer is true wherever the interrupt landed)."""
    delivered = [f["output"] for f in files if _withdraw(f)]
    if not delivered:
        return "%s: nothing delivered, no temporary file left" % cause
    others = [f["output"] for f in files if f["output"] not in delivered]
    return "%s after %s %s delivered whole%s" % (
        cause, ", ".join(_shown(o) for o in delivered), "was" if len(delivered) == 1 else "were",
        "; nothing delivered for %s" % ", ".join(_shown(o) for o in others) if others else "")


@overload
def convert_files(*arguments: Any, client: Any = None, range_bytes: float = ...,
                  chunk_bytes: float = ..., progress: Optional[Progress] = None,
                  sync: "Literal[True]" = True, reads: Optional[int] = None,
                  no_workers_timeout: Optional[float] = ...) -> List["Delivered"]: ...


@overload
def convert_files(*arguments: Any, client: Any = None, range_bytes: float = ...,
                  chunk_bytes: float = ..., progress: Optional[Progress] = None,
                  sync: "Literal[False]", reads: Optional[int] = None,
                  no_workers_timeout: Optional[float] = ...) -> List[Any]: ...


def convert_files(*arguments: Any, client: Any = None,
                  range_bytes: float = DEFAULT_RANGE_BYTES,
                  chunk_bytes: float = DEFAULT_CHUNK_BYTES, progress: Optional[Progress] = None,
                  sync: bool = True, reads: Optional[int] = None,
                  no_workers_timeout: Optional[float] = DEFAULT_NO_WORKERS_SECONDS) -> List[Any]:
    """Converts each (input, output) pair on the cluster, as krd418 would.

        convert_files([("in1", "out1"), ("in2", "out2")], "S80", "/8-12")
        convert_files(client, pairs, "S80", "/8-12")       # the older form

    `client` is the Dask client (default: distributed.get_client(), else one made for
    DASK_SCHEDULER_ADDRESS; with neither, the files are converted on this machine's threads,
    as said once at debug level on the krd418.dask logger). Paths may be file:// URLs. Each
    output appears complete or not at all; every pair that can be converted is, and a
    ConversionError at the end lists each pair that failed and why. Returns the output
    lengths (Delivered, with `reads`) in the order of the pairs.

    >>> with open("in.ebc", "wb") as file:
    ...     file.write(bytes.fromhex("c1c2c3c4") * 40)
    160
    >>> try:
    ...     krd418.dask.convert_files([("in.ebc", "a.sjis"), ("missing.ebc", "b.sjis")], 80)
    ... except krd418.dask.ConversionError as error:
    ...     [os.path.basename(output) for _, output, _ in error.failures]
    ['b.sjis']
    >>> os.path.getsize("a.sjis"), os.path.exists("b.sjis")
    (160, False)

    `sync=False` returns at once a list of distributed.Future, one a pair, whose result is
    the output's length (or which raise ConversionError): wait on them, combine them, or
    watch them with distributed.progress. `progress`, for the blocking form, is called on the
    client as progress(bytes done, bytes in all). `range_bytes` is the size of the ranges,
    `chunk_bytes` what a task reads and converts at a time. `reads` forces 1 (keep the
    converted bytes on the workers) or 2 (read again); by default 1 when the files fit in
    half of the workers' memory. A cluster with no worker for `no_workers_timeout` seconds
    fails the job."""
    if arguments and (arguments[0] is None or not isinstance(arguments[0], (str, bytes, list,
                                                                            tuple)) and
                      hasattr(arguments[0], "submit")):
        client, arguments = arguments[0] or client, arguments[1:]
    if len(arguments) < 2:
        raise TypeError("convert_files(pairs, record_size, *fields) needs the pairs and the "
                        "record size")
    pairs, record_size, fields = arguments[0], arguments[1], arguments[2:]
    range_bytes = _positive_size(range_bytes, "range_bytes")
    chunk_bytes = _positive_size(chunk_bytes, "chunk_bytes")
    if reads not in (None, 1, 2):
        raise ValueError("reads must be None, 1 or 2, not %r" % (reads,))
    if no_workers_timeout is not None and not no_workers_timeout > 0:
        raise ValueError("no_workers_timeout must be positive")
    job = krd418.Job(record_size, *fields)  # refuses bad arguments before anything is sent
    client = _default_client(client)
    if client is None:
        return _convert_locally(pairs, job, range_bytes, progress, sync)
    _warn_if_open(client.scheduler.address)
    pairs = [tuple(pair) for pair in pairs]
    for pair in pairs:
        if len(pair) != 2:
            raise ValueError("each pair is (input, output), not %r" % (pair,))

    umask = _umask()
    outputs: Set[str] = set()
    files: List[Optional[_File]] = []
    refused: Dict[int, _Failure] = {}
    for number, (input, output) in enumerate(pairs):
        try:
            files.append(_check_pair(input, output, job, range_bytes, umask, outputs))
        except (OSError, ValueError, TypeError) as error:
            refused[number] = (os.fspath(input) if not isinstance(input, bytes) else input,
                               os.fspath(output) if not isinstance(output, bytes) else output,
                               _reason(error))
            files.append(None)
    if reads is None:
        several = sum(f["ranges"][-1][1] for f in files if f and len(f["ranges"]) > 1)
        reads = 1 if several <= _capacity(client) else 2
    token = uuid.uuid4().hex
    started = time.time_ns()

    finals: List[Any] = []
    delivers: List[Tuple[_File, List[Tuple[Any, int]]]] = []
    created: List[_File] = []
    listed: Dict[str, Any] = {}
    with _Blocking():
        try:
            for number, file in enumerate(files):
                if file is None:
                    finals.append(_refusal(client, sync, refused[number], token, number))
                    continue
                _remove_stale(file["output"], started, _note, listed)
                try:
                    with _SignalsHeld():
                        file["temporary"], file["inode"], holder = _create_temporary(
                            file["output"], "%s-%d" % (token, number), keep=True)
                        _register(file, holder)
                        created.append(file)
                except OSError as error:
                    refused[number] = (file["input"], file["output"], "cannot create the "
                                       "temporary file: %s" % _reason(error))
                    finals.append(_refusal(client, sync, refused[number], token, number))
                    files[number] = None
                    continue
                if file["here"]:
                    try:
                        done = _Done(Delivered(_convert_here(file, job, holder, chunk_bytes),
                                               1))
                    except (OSError, krd418.Error) as error:
                        _withdraw(file)
                        done = _Done(failure=(file["input"], file["output"], _reason(error)))
                    _settle(file)
                    if not sync:  # a future like the others'
                        done = _refusal(client, sync, done.failure, token, number) if \
                            done.failure else client.submit(_given, done.value, pure=False,
                                                            key="krd418-here-%s-%d" % (token,
                                                                                       number))
                    finals.append(done)
                    continue
                file["reads"] = reads
                final, these = _submit(client, file, job, chunk_bytes, reads,
                                       "%s-%d" % (token, number))
                finals.append(final)
                delivers.append((file, these))
            if not sync:
                for file, future in zip(files, finals):
                    if file is not None:
                        future.add_done_callback(_cleanup_callback(file))
                # Until each future is done, an exit or an ending signal removes the
                # temporary file (or finds the output delivered).
                _guard_signals()
                return finals
            lengths = _wait(client, pairs, files, finals, delivers, refused, progress,
                            no_workers_timeout)
            for file in created:
                _settle(file)
            return lengths
        except BaseException as error:
            # The temporary files go first, so that no rename can follow: what was delivered
            # is then known for sure; the tasks are cancelled after.
            if isinstance(error, (KeyboardInterrupt, _Terminated)):
                cause = ("interrupted" if isinstance(error, KeyboardInterrupt) else
                         "ended by " + _signal_name(error.number))
                text = _ending_text(cause, created)
                error.add_note("krd418.dask: " + _no_controls(text))
                if isinstance(error, _Terminated) and not _blocking[0] > 1:
                    _note(text)
            else:
                for file in created:
                    _withdraw(file)
            if finals or delivers:
                try:
                    client.cancel([f for f in finals if f is not None and
                                   not isinstance(f, _Done)] +
                                  [f for _, these in delivers for f, _ in these])
                except Exception:
                    pass
            for file in created:
                _settle(file)
            raise


def _refusal(client: Any, sync: bool, failure: _Failure, token: str, number: int) -> Any:
    """A pair refused on the client: nothing for the blocking form (the failure is listed at
    the end); for sync=False a future that raises it, so that each pair has its future."""
    if sync:
        return None
    return client.submit(_refuse, failure, pure=False, key="krd418-refused-%s-%d" % (token,
                                                                                      number))


def _cleanup_callback(file: _File) -> Callable[[Any], None]:
    def cleanup(future: Any) -> None:
        if future.status != "finished":
            _withdraw(file)
        _settle(file)
    return cleanup


def _submit(client: Any, file: _File, job: krd418.Job, chunk_bytes: int, reads: int,
            key: str) -> Tuple[Any, List[Tuple[Any, int]]]:
    """Submits one file's tasks; returns its last future and its second round's futures
    with the input bytes each covers. Keys carry a random token, never a file's name."""
    ranges = file["ranges"]
    if len(ranges) == 1:
        final = client.submit(_convert_whole, file, job, chunk_bytes, pure=False,
                              key="krd418-whole-%s" % key)
        return final, [(final, ranges[0][1] - ranges[0][0])]
    # A range's write waits only for the summaries of the ranges before it, not for the
    # whole plan: the writes, which share the output's lock, overlap the measuring of later
    # ranges. Tasks run in the order submitted, so each write is submitted after its own
    # range's measure. Past `block` ranges, earlier summaries come composed a block at a
    # time, so that a write depends on fewer than 2 x `block` tasks.
    block = max(16, math.isqrt(len(ranges)))
    deliver = _deliver_kept if reads == 1 else _deliver_again
    summaries: List[Any] = []
    blocks: List[Any] = []
    writes: List[Any] = []
    for index in range(len(ranges)):
        measure = client.submit(_measure, file, index, job, chunk_bytes, reads == 1,
                                pure=False, key="krd418-measure-%s-%d" % (key, index))
        summary = client.submit(_summary, measure, pure=False, key="krd418-summary-%s-%d" % (
            key, index)) if reads == 1 else measure
        before = blocks + summaries[len(blocks) * block:]
        writes.append(client.submit(deliver, measure, summary, before, file, index, job,
                                    chunk_bytes, pure=False,
                                    key="krd418-write-%s-%d" % (key, index)))
        summaries.append(summary)
        if len(summaries) % block == 0 and len(summaries) < len(ranges):
            blocks.append(client.submit(_compose, summaries[-block:], pure=False,
                                        key="krd418-block-%s-%d" % (key, len(blocks))))
    plan = client.submit(_plan, summaries, pure=False, key="krd418-plan-%s" % key)
    final = client.submit(_commit, writes, plan, file, reads, pure=False,
                          key="krd418-commit-%s" % key)
    return final, [(w, end - start) for w, (start, end) in zip(writes, ranges)]


def _wait(client: Any, pairs: Sequence[Tuple[Any, Any]], files: Sequence[Optional[_File]],
          finals: Sequence[Any], delivers: Sequence[Tuple[_File, List[Tuple[Any, int]]]],
          refused: Dict[int, _Failure], progress: Optional[Progress],
          no_workers_timeout: Optional[float]) -> List[Optional["Delivered"]]:
    """Waits for every file, calls `progress`, fails a job whose cluster has had no
    worker for `no_workers_timeout` seconds; returns the lengths or raises one
    ConversionError listing every failed pair."""
    total = sum(size for _, these in delivers for _, size in these)
    shown = -1
    no_workers_since = None
    checked = 0.0
    waiting = [f for f in finals if f is not None]
    # A future's state is kept up to date by the client's own thread, which wakes this one
    # when the last file is done; this one waits in short steps, so that a signal reaches
    # it at once.
    ended = threading.Event()
    left = [len(waiting)]
    left_lock = threading.Lock()

    def one_done(future: Any) -> None:
        with left_lock:
            left[0] -= 1
            if left[0] <= 0:
                ended.set()

    for future in waiting:
        future.add_done_callback(one_done)
    while waiting:
        finished = all(f.done() for f in waiting)
        if not finished:
            ended.wait(_POLL_SECONDS)
            finished = all(f.done() for f in waiting)
        if progress is not None:
            done = sum(size for _, these in delivers for f, size in these
                       if f.status == "finished")
            if done != shown:
                shown = done
                progress(done, total)
        if finished:
            break
        now = time.monotonic()
        if no_workers_timeout is not None and now - checked > 1.0:
            checked = now
            workers = client.scheduler_info().get("workers", {})
            if workers:
                no_workers_since = None
            elif no_workers_since is None:
                no_workers_since = now
            elif now - no_workers_since > no_workers_timeout:
                raise ConversionError([
                    (f["input"], f["output"],
                     "the cluster has had no worker for %g s: nothing was delivered"
                     % no_workers_timeout) for f in files if f is not None])
    lengths: List[Optional[Delivered]] = []
    failures: List[_Failure] = []
    for number, (pair, file, final) in enumerate(zip(pairs, files, finals)):
        if final is None:
            failures.append(refused[number])
            lengths.append(None)
            continue
        try:
            lengths.append(final.result())
        except ConversionError as error:
            failures.extend(error.failures)
            lengths.append(None)
        except Exception as error:
            # The task's answer lost (the scheduler lost, the future cancelled): the files
            # tell whether the rename took place.
            if file is not None and "temporary" in file and _withdraw(file):
                lengths.append(Delivered(os.stat(file["output"]).st_size, file["reads"]))
                continue
            lost = client.status not in ("running", "newly-created")
            failures.append((file["input"] if file else pair[0],
                             file["output"] if file else pair[1],
                             "the connection to the scheduler was lost: nothing was delivered"
                             if lost else _reason(error)))
            lengths.append(None)
    if failures:
        raise ConversionError(failures)
    return lengths


def _drop_orphaned_timeouts(client: _C) -> _C:
    """Keeps a run that succeeded quiet. distributed's own waits with a timeout (tornado's
    with_timeout, under the client's batched sends) can be left with a TimeoutError that
    nothing retrieves when the client closes, and asyncio then prints "Future exception was
    never retrieved ... TimeoutError: Timeout" on standard error. That one report is dropped
    on the client's loop; every other goes to the loop's handler as before."""
    loop = getattr(getattr(client, "loop", None), "asyncio_loop", None)
    if loop is None or getattr(loop, "_krd418_quiet", False):
        return client
    previous = loop.get_exception_handler()

    def handler(loop: asyncio.AbstractEventLoop, context: Dict[str, Any]) -> None:
        error = context.get("exception")
        if (context.get("message") == "Future exception was never retrieved" and
                isinstance(error, asyncio.TimeoutError) and str(error) == "Timeout"):
            return
        if previous is not None:
            previous(loop, context)
        else:
            loop.default_exception_handler(context)

    loop.set_exception_handler(handler)
    loop._krd418_quiet = True
    return client


def _convert_locally(given: Iterable[Sequence[Any]], job: krd418.Job, range_bytes: int,
                     progress: Optional[Progress], sync: bool) -> List[Any]:
    """convert_files without a cluster: each pair converted in turn by libkrd418's threaded
    engine on this machine, with the same checks and the same all-or-nothing delivery
    through a temporary file. sync=False: concurrent.futures.Future objects, one a pair,
    the pairs converted in turn by one thread of their own."""
    pairs: List[Tuple[Any, ...]] = [tuple(pair) for pair in given]
    for pair in pairs:
        if len(pair) != 2:
            raise ValueError("each pair is (input, output), not %r" % (pair,))
    if not sync:
        executor = concurrent.futures.ThreadPoolExecutor(1, "krd418.dask")
        futures = [executor.submit(_convert_pair_locally, pair, job, range_bytes)
                   for pair in pairs]
        executor.shutdown(wait=False)
        return futures
    umask = _umask()
    outputs: Set[str] = set()
    token = uuid.uuid4().hex
    lengths: List[Optional[Delivered]] = []
    failures: List[_Failure] = []
    files: List[Optional[_File]] = []
    for input, output in pairs:
        try:
            files.append(_check_pair(input, output, job, range_bytes, umask, outputs))
        except (OSError, ValueError, TypeError) as error:
            files.append(None)
            failures.append((os.fspath(input) if not isinstance(input, bytes) else input,
                             os.fspath(output) if not isinstance(output, bytes) else output,
                             _reason(error)))
    total = sum(file["ranges"][-1][1] for file in files if file is not None)
    done = 0
    if progress is not None:
        progress(done, total)
    # As on a cluster, an interrupt or an ending signal (and an exit) removes the temporary
    # file of the pair being converted, or finds its output delivered.
    with _Blocking():
        for number, file in enumerate(files):
            if file is None:
                lengths.append(None)
                continue
            try:
                with _SignalsHeld():
                    file["temporary"], file["inode"], holder = _create_temporary(
                        file["output"], "%s-%d" % (token, number), keep=True)
                    _register(file, holder)
            except OSError as error:
                failures.append((file["input"], file["output"], "cannot create the temporary "
                                 "file: %s" % _reason(error)))
                lengths.append(None)
                continue
            try:
                # The engine writes the file this job created, by its descriptor's name:
                # never a file put in its place.
                target = _open_temporary(file["temporary"], file["inode"])
                try:
                    written = job.convert_file(file["input"], "/proc/self/fd/%d" % target
                                               if os.path.isdir("/proc/self/fd") else
                                               file["temporary"])
                finally:
                    os.close(target)
            except (OSError, krd418.Error) as error:
                _withdraw(file)
                _settle(file)
                failures.append((file["input"], file["output"], _reason(error)))
                lengths.append(None)
                continue
            except BaseException:
                _withdraw(file)
                _settle(file)
                raise
            try:
                lengths.append(_finish(file, written, 1))
            except ConversionError as error:
                failures.extend(error.failures)
                lengths.append(None)
                continue
            finally:
                _settle(file)
            done += file["ranges"][-1][1]
            if progress is not None:
                progress(done, total)
    if failures:
        raise ConversionError(failures)
    return lengths


def _convert_pair_locally(pair: Tuple[Any, ...], job: krd418.Job, range_bytes: int) -> Any:
    return _convert_locally([pair], job, range_bytes, None, True)[0]


@overload
def convert_file(*arguments: Any, client: Any = None, range_bytes: float = ...,
                 chunk_bytes: float = ..., progress: Optional[Progress] = None,
                 sync: "Literal[True]" = True, reads: Optional[int] = None,
                 no_workers_timeout: Optional[float] = ...) -> "Delivered": ...


@overload
def convert_file(*arguments: Any, client: Any = None, range_bytes: float = ...,
                 chunk_bytes: float = ..., progress: Optional[Progress] = None,
                 sync: "Literal[False]", reads: Optional[int] = None,
                 no_workers_timeout: Optional[float] = ...) -> Any: ...


def convert_file(*arguments: Any, client: Any = None, range_bytes: float = DEFAULT_RANGE_BYTES,
                 chunk_bytes: float = DEFAULT_CHUNK_BYTES, progress: Optional[Progress] = None,
                 sync: bool = True, reads: Optional[int] = None,
                 no_workers_timeout: Optional[float] = DEFAULT_NO_WORKERS_SECONDS) -> Any:
    """Converts one file on the cluster, split into ranges of about `range_bytes`, as
    krd418 would; returns the output's length (a Delivered), or with `sync=False` a
    distributed.Future of it. See convert_files.

        convert_file("/shared/in.ebc", "/shared/out.sjis", "S80", "/8-12")
        convert_file(client, "/shared/in.ebc", "file:///shared/out.sjis", "S80")

    With no client and no scheduler address, on this machine:

    >>> with open("in.ebc", "wb") as file:
    ...     file.write(bytes.fromhex("c1c2c3") * 80)
    240
    >>> length = krd418.dask.convert_file("in.ebc", "out.sjis", "S80")
    >>> length, length.reads, open("out.sjis", "rb").read(6)
    (240, 1, b'ABCABC')
    """
    if arguments and (arguments[0] is None or not isinstance(arguments[0], (str, bytes)) and
                      hasattr(arguments[0], "submit")):
        client, arguments = arguments[0] or client, arguments[1:]
    if len(arguments) < 3:
        raise TypeError("convert_file(input, output, record_size, *fields) needs an input, an "
                        "output and a record size")
    convert: Any = convert_files
    result = convert([(arguments[0], arguments[1])], *arguments[2:], client=client,
                     range_bytes=range_bytes, chunk_bytes=chunk_bytes, progress=progress,
                     sync=sync, reads=reads, no_workers_timeout=no_workers_timeout)
    return result[0]


# ---- The command -----------------------------------------------------------------------------

class _ProgressLine:
    """A line on a terminal a few times a second: MiB done, percent, speed, time left."""

    def __init__(self, stream: TextIO) -> None:
        self.stream = stream
        self.start = time.monotonic()
        self.shown = 0.0

    def __call__(self, done: int, total: int) -> None:
        now = time.monotonic()
        if now - self.shown < 0.25 and done < total:
            return
        self.shown = now
        seconds = max(now - self.start, 1e-9)
        speed = done / seconds
        left = (total - done) / speed if speed > 0 else 0
        self.stream.write("\r%d of %d MiB, %3d%%, %.1f MiB/s, %d s left " % (
            done >> 20, total >> 20, 100 * done // total if total else 100, speed / (1 << 20),
            left))
        self.stream.flush()

    def end(self) -> None:
        self.stream.write("\n")
        self.stream.flush()


def _range_mib(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("--range-mib takes a number of MiB, not %r" % text)
    if not math.isfinite(value) or value <= 0 or int(value * (1 << 20)) < 1:
        raise argparse.ArgumentTypeError(
            "--range-mib must be a positive, finite number of MiB, not %r" % text)
    return value


def _positive_seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = float("nan")
    if not math.isfinite(value) or value <= 0:
        raise argparse.ArgumentTypeError("a positive number of seconds, not %r" % text)
    return value


class _Misconfigured(Exception):
    pass


# The TLS alerts a scheduler answers a client's certificate with, as the message names them.
_ALERTS = {
    "UNKNOWN_CA": "unknown CA",
    "CERTIFICATE_EXPIRED": "certificate expired",
    "BAD_CERTIFICATE": "bad certificate",
    "CERTIFICATE_REVOKED": "certificate revoked",
    "CERTIFICATE_REQUIRED": "certificate required",
    "UNSUPPORTED_CERTIFICATE": "unsupported certificate",
    "CERTIFICATE_UNKNOWN": "certificate unknown",
    "ACCESS_DENIED": "access denied",
}


def _security(options: argparse.Namespace, address: str) -> Any:
    """The TLS settings from the options (or Dask's configuration), checked here so that
    a mistake gives one line at once rather than a traceback or a long wait."""
    import ssl

    import dask.config

    scheme = address.split("://", 1)[0] if "://" in address else "tcp"
    given = [options.tls_ca_file, options.tls_cert, options.tls_key]
    if scheme != "tls":
        if any(given):
            raise _Misconfigured("TLS options were given but the scheduler address %s is not "
                                 "tls://" % address)
        return None
    ca = options.tls_ca_file or dask.config.get("distributed.comm.tls.ca-file", None)
    cert = options.tls_cert or dask.config.get("distributed.comm.tls.client.cert", None)
    key = options.tls_key or dask.config.get("distributed.comm.tls.client.key", None)
    if not ca or not cert:
        raise _Misconfigured("a tls:// scheduler needs --tls-ca-file and --tls-cert (and "
                             "--tls-key unless the key is in the certificate's file), or "
                             "Dask's distributed.comm.tls configuration")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    try:
        context.load_verify_locations(cafile=ca)
    except (OSError, ssl.SSLError) as error:
        raise _Misconfigured("cannot use the CA file %s: %s" % (_shown(ca), error))
    try:
        context.load_cert_chain(cert, key)
    except (OSError, ssl.SSLError) as error:
        raise _Misconfigured("cannot use the certificate %s with the key %s: %s"
                             % (_shown(cert), _shown(key), error))
    host, _, port = address.split("://", 1)[1].rpartition(":")
    try:
        with socket.create_connection((host.strip("[]"), int(port)), timeout=5) as raw:
            with context.wrap_socket(raw) as tls:
                # The scheduler judges this client's certificate after the handshake (TLS
                # 1.3) and answers a refusal with an alert; a scheduler that accepts it
                # speaks first (Dask's own handshake). Either comes at once.
                tls.settimeout(10)
                try:
                    tls.recv(1)
                except TimeoutError:
                    pass
    except ssl.SSLCertVerificationError as error:
        raise _Misconfigured("the scheduler %s has a certificate the CA file %s does not "
                             "vouch for: %s" % (address, _shown(ca), error.verify_message))
    except ssl.SSLError as error:
        alert = re.match(r"(?:SSLV3|TLSV1|TLSV13)_ALERT_(\w+)", error.reason or "")
        if alert:
            raise _Misconfigured("the scheduler refused this client's certificate: %s" %
                                 _ALERTS.get(alert.group(1), alert.group(1).lower().replace(
                                     "_", " ")))
        raise _Misconfigured("cannot open TLS to the scheduler %s: %s" % (address, error))
    except (OSError, ValueError) as error:
        raise _Misconfigured("cannot open TLS to the scheduler %s: %s" % (address, error))
    from distributed import Security as _Security

    Security: Any = _Security

    return Security(tls_ca_file=ca, tls_client_cert=cert, tls_client_key=key,
                    require_encryption=True)


def _reads_japanese(environ: Optional[Mapping[str, str]] = None) -> bool:
    """Whether the locale of messages is Japanese: the first of LC_ALL, LC_MESSAGES and LANG
    that is set and not empty starts with "ja"."""
    environ = os.environ if environ is None else environ
    for name in ("LC_ALL", "LC_MESSAGES", "LANG"):
        value = environ.get(name)
        if value:
            return value == "ja" or value.startswith(("ja_", "ja.", "ja@"))
    return False


def _in_users_words(error: BaseException) -> str:
    """An error's text for the command's user: krd418's own message for a refusal under a
    Japanese locale, else the English sentence."""
    if isinstance(error, krd418.RefusalError) and _reads_japanese():
        return error.message
    return str(error)


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m krd418.dask",
        description="Converts one file as krd418 does, on the workers of a Dask cluster. "
        "Exit status 0 on success, 1 on failure, 130 when interrupted.")
    parser.add_argument("--scheduler",
                        help="the scheduler's address, e.g. tls://host:8786 (default: "
                        "DASK_SCHEDULER_ADDRESS, or scheduler-address in Dask's configuration)")
    parser.add_argument("--range-mib", type=_range_mib, default=DEFAULT_RANGE_BYTES / (1 << 20),
                        help="size of the ranges the file is split into (default %(default)g)")
    parser.add_argument("--reads", choices=("auto", "1", "2"), default="auto",
                        help="1: keep converted bytes on the workers between the rounds; 2: "
                        "read each range again; auto (default): 1 when the file fits")
    parser.add_argument("--no-workers-timeout", type=_positive_seconds,
                        default=DEFAULT_NO_WORKERS_SECONDS, metavar="SECONDS",
                        help="fail when the cluster has no worker this long (default %(default)g)")
    parser.add_argument("--tls-ca-file", help="CA certificates for TLS (PEM)")
    parser.add_argument("--tls-cert", help="this client's certificate for TLS (PEM)")
    parser.add_argument("--tls-key", help="this client's private key for TLS (PEM)")
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="say on stderr how many bytes were written and which path ran")
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("record_size", metavar="S<length>")
    parser.add_argument("fields", nargs="*", metavar="/<start>-<length>")
    options = parser.parse_args(argv)
    try:
        krd418.Job(options.record_size, *options.fields)  # refused before any connection
    except krd418.RefusalError as error:
        print("krd418.dask: %s" % _in_users_words(error), file=sys.stderr)
        return 1

    import logging

    import dask.config
    from distributed import Client as _Client

    Client: Any = _Client

    # The client's log (a reconnection that failed, a close cut short by an interrupt) is
    # not the command's: its own line says what happened.
    for name in list(logging.root.manager.loggerDict) + ["asyncio", "distributed", "tornado"]:
        if name.split(".")[0] in ("asyncio", "distributed", "tornado"):
            logging.getLogger(name).setLevel(logging.CRITICAL)
    address = options.scheduler or dask.config.get("scheduler-address", None)
    if not address:
        print("krd418.dask: no scheduler: give --scheduler ADDRESS or set "
              "DASK_SCHEDULER_ADDRESS", file=sys.stderr)
        return 1
    progress = _ProgressLine(sys.stderr) if sys.stderr.isatty() else None

    def fail(text: object, status: int = 1) -> int:
        if progress is not None and progress.shown:
            progress.end()
        print("krd418.dask: %s" % _no_controls(str(text)), file=sys.stderr)
        return status

    def ended(cause: str) -> str:
        # Asked of the files, not of where the interrupt landed: after the rename the
        # output is delivered whole, whatever the client was doing.
        try:
            output = _local_path(options.output)
        except (OSError, ValueError, TypeError):
            output = None
        if output is not None and _ended_delivered(output):
            return "%s after %s was delivered whole" % (cause, _shown(output))
        return "%s: nothing delivered, no temporary file left" % cause

    client = None
    try:
        with _Blocking(die=False):
            try:
                _warn_if_open(address)
                security = _security(options, address)
                client = _drop_orphaned_timeouts(Client(address, security=security,
                                                        timeout="10s", set_as_default=False))
            except _Misconfigured as error:
                return fail(error)
            except (OSError, ValueError, TypeError) as error:
                return fail("cannot reach the scheduler %s: %s" % (address, error))
            try:
                result = convert_file(
                    options.input, options.output, options.record_size, *options.fields,
                    client=client, range_bytes=int(options.range_mib * (1 << 20)),
                    progress=progress, reads=None if options.reads == "auto" else
                    int(options.reads), no_workers_timeout=options.no_workers_timeout)
            finally:
                client.close(timeout=2)
    except KeyboardInterrupt:
        return fail(ended("interrupted"), 130)
    except _Terminated as end:
        fail(ended("ended by " + _signal_name(end.number)))
        _die(end.number)
    except ConversionError as error:
        return fail("; ".join("%s -> %s: %s" % (_shown(i), _shown(o), why)
                              for i, o, why in error.failures))
    except OSError as error:
        return fail(_reason(error))
    except (krd418.Error, ValueError, TypeError) as error:
        return fail(_in_users_words(error))
    except Exception as error:  # from Dask: a scheduler lost while the tasks were sent, ...
        if client is not None and client.status not in ("running", "newly-created"):
            return fail(ended("lost the connection to the scheduler %s" % _shown(address)))
        return fail(ended("the job failed: %s" % _reason(error)))
    if progress is not None:
        progress.end()
    if options.verbose:
        print("krd418.dask: %d bytes written to %s, %s" % (
            result, _shown(options.output), "each input byte read once" if result.reads == 1 else
            "each range read twice (the file is larger than the workers can keep)"),
            file=sys.stderr)
    return 0


if __name__ == "__main__":
    # The tasks must be krd418.dask's functions, which the workers import, not this
    # __main__ module's copies, which would be pickled whole.
    from krd418.dask import main as _main

    sys.exit(_main())

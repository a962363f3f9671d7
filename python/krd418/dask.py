"""krd418 across a Dask cluster: one file split into record-aligned ranges that the workers
convert where they are, with exactly the bytes krd418 writes.

    from distributed import Client
    import krd418.dask
    client = Client("tls://scheduler:8786")
    krd418.dask.convert_file(client, "/shared/in.ebc", "/shared/out.sjis", "S80", "/8-12")

Every worker reads the input and writes the output under the same names, so both must lie
on storage every worker sees (a network or cluster file system), and the krd418 package
with libkrd418 must be installed on every worker.

The output appears complete or not at all: it is written under a temporary name beside it
and renamed when every range is written; a failed job removes the temporary file and
raises ConversionError naming the range that failed and why.

A range's output offset depends on the output lengths of the ranges before it (fields
shrink), and its first records' output on whether a raw run is open where it starts. So a
file of several ranges takes two rounds of tasks: the first converts each range into
memory and returns its output length and its exit state for either entry state; the client
chains the entry states and sums the offsets (one flag and one length a range); the second
converts each range with its known entry state and writes it at its offset. A file of one
range is one task. Scheduling, transport, security and the recovery of tasks lost with a
worker are Dask's own.

    python3 -m krd418.dask --scheduler ADDRESS INPUT OUTPUT S80 /8-12 ...
"""

import argparse
import os
import sys
import time
import uuid

import krd418

__all__ = ["ConversionError", "convert_file", "convert_files", "DEFAULT_RANGE_BYTES"]

DEFAULT_RANGE_BYTES = 128 << 20
# What a task reads, converts and writes at a time: krd418's own batch, which stays in the
# processor's cache between the three (8 MiB chunks took twice as long to write).
DEFAULT_CHUNK_BYTES = 256 << 10


class ConversionError(krd418.Error):
    """One or more files could not be converted; `failures` lists (input, output, reason),
    the reason naming the range that failed."""

    def __init__(self, failures):
        self.failures = failures
        super().__init__("; ".join("%s: %s" % (i, why) for i, _, why in failures))


def _chunk_size(job, chunk_bytes):
    return max(1, chunk_bytes // job.record_size) * job.record_size


def _read_into(file, buffer, size):
    """Reads exactly `size` bytes into `buffer` unless the file ends first."""
    view = memoryview(buffer)
    done = 0
    while done < size:
        count = file.readinto(view[done:size])
        if not count:
            break
        done += count
    return done


def _measure_range(input, start, end, arguments, chunk_bytes):
    """First round: the output length of a range and its exit state for each entry state."""
    job = krd418._job(arguments)
    chunk = _chunk_size(job, chunk_bytes)
    buffer = bytearray(min(chunk, end - start))
    length, if_outside, if_inside = 0, False, True
    with open(input, "rb", buffering=0) as file:
        file.seek(start)
        at = start
        while at < end:
            size = min(chunk, end - at)
            if _read_into(file, buffer, size) != size:
                raise OSError("the input %r ended at byte %d, before %d" % (input, at, end))
            written, exit_outside, exit_inside = job.convert_stretch(buffer, buffer, size)
            length += written
            if_outside = exit_inside if if_outside else exit_outside
            if_inside = exit_inside if if_inside else exit_outside
            at += size
    return length, if_outside, if_inside


def _write_range(input, temporary, start, end, arguments, chunk_bytes, raw_run, offset,
                 length):
    """Second round: converts a range entered in the known state and writes it at its
    offset in the temporary file."""
    job = krd418._job(arguments)
    chunk = _chunk_size(job, chunk_bytes)
    buffer = bytearray(min(chunk, end - start))
    descriptor = os.open(temporary, os.O_WRONLY)
    try:
        with open(input, "rb", buffering=0) as file:
            file.seek(start)
            at, place = start, offset
            while at < end:
                size = min(chunk, end - at)
                if _read_into(file, buffer, size) != size:
                    raise OSError("the input %r ended at byte %d, before %d" % (input, at, end))
                written, raw_run = job.convert_records(buffer, buffer, raw_run,
                                                       size // job.record_size)
                view = memoryview(buffer)[:written]
                while view:
                    count = os.pwrite(descriptor, view, place)
                    view = view[count:]
                    place += count
                at += size
        # The two rounds agree unless the input changed between them.
        if place - offset != length:
            raise OSError("the input %r changed during the job" % input)
    finally:
        os.close(descriptor)
    return length


def _temporary_name(output, token):
    folder, name = os.path.split(output)
    return os.path.join(folder, ".%s.%s.krd418-part" % (name, token))


def _create_temporary(temporary, output, length=None):
    """Creates the temporary file with the mode krd418 would give the output: that of an
    existing output, else 0666 less the umask."""
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
    try:
        try:
            os.fchmod(descriptor, os.stat(output).st_mode & 0o7777)
        except FileNotFoundError:
            pass
        if length is not None:
            os.ftruncate(descriptor, length)
    finally:
        os.close(descriptor)


def _convert_whole(input, output, temporary, arguments, chunk_bytes):
    """A file of one range in one task: converted into the temporary file, then renamed."""
    job = krd418._job(arguments)
    chunk = _chunk_size(job, chunk_bytes)
    _create_temporary(temporary, output)
    try:
        with open(input, "rb", buffering=0) as source, open(temporary, "r+b") as target:
            buffer = bytearray(chunk)
            raw_run = False
            while True:
                size = _read_into(source, buffer, chunk)
                written, raw_run = job.convert_records(buffer, buffer, raw_run,
                                                       size // job.record_size)
                target.write(memoryview(buffer)[:written])
                if size < chunk:
                    break
        os.rename(temporary, output)
    except BaseException:
        _remove(temporary)
        raise
    return os.stat(output).st_size


def _remove(name):
    try:
        os.unlink(name)
    except FileNotFoundError:
        pass


def _ranges(size, record_size, range_bytes):
    per_range = max(1, range_bytes // record_size) * record_size
    whole = size // record_size * record_size
    return [(start, min(start + per_range, whole)) for start in range(0, whole, per_range)] or [
        (0, 0)
    ]


def _describe(ranges, index, error):
    start, end = ranges[index]
    return "range %d of %d (input bytes %d-%d) failed: %s: %s" % (
        index + 1, len(ranges), start, end, type(error).__name__, error)


class _File:
    def __init__(self, input, output, job, range_bytes, token):
        self.input = os.path.abspath(input)
        self.output = os.path.abspath(output)
        if os.path.exists(self.output) and os.path.samefile(self.input, self.output):
            raise krd418.FileError(0, self.output, "open the output (it is the input)")
        self.size = os.stat(self.input).st_size
        self.ranges = _ranges(self.size, job.record_size, range_bytes)
        self.temporary = _temporary_name(self.output, token)
        self.failure = None
        self.measures = [None] * len(self.ranges)


def convert_files(client, pairs, record_size, *fields, range_bytes=DEFAULT_RANGE_BYTES,
                  chunk_bytes=DEFAULT_CHUNK_BYTES, progress=None):
    """Converts each (input, output) pair on the cluster behind `client`, as krd418 would.
    Each output appears complete or not at all; the files that failed are listed in the
    ConversionError raised at the end, the others are converted. `progress`, if given, is
    called on the client as progress(bytes done, bytes in all) as ranges are written.
    A task reads and converts `chunk_bytes` at a time, its memory.
    Returns the output lengths in the order of the pairs."""
    from distributed import as_completed

    arguments = (record_size,) + tuple(fields)
    job = krd418._job(arguments)  # refuses bad arguments before anything is sent
    token = uuid.uuid4().hex
    files = []
    for number, (input, output) in enumerate(pairs):
        try:
            files.append(_File(input, output, job, range_bytes, "%s-%d" % (token, number)))
        except OSError as error:
            raise ConversionError([(input, output, "%s: %s" % (type(error).__name__, error))])
    total = sum(f.ranges[-1][1] for f in files)
    done = 0
    lengths = [None] * len(files)

    def fail(file, index, error):
        if file.failure is None:
            file.failure = _describe(file.ranges, index, error)

    def wait(futures):
        """Waits for every future, noting failures against their file and range. Results
        are fetched a batch of finished futures at a time, not one by one."""
        nonlocal done
        by_future = {future: place for place, future in futures}
        completed = as_completed(list(by_future))
        for batch in completed.batches():
            for future in batch:
                if future.status == "error":
                    file, index, _ = by_future[future]
                    fail(file, index, future.exception())
                    for other, (f, _, _) in by_future.items():
                        if f is file and not other.done():
                            other.cancel()
            finished = [f for f in batch
                        if f.status == "finished" and by_future[f][0].failure is None]
            for future, result in zip(finished, client.gather(finished)):
                file, index, kind = by_future[future]
                if kind == "measure":
                    file.measures[index] = result
                    continue
                if kind == "whole":
                    lengths[files.index(file)] = result
                start, end = file.ranges[index]
                done += end - start
            if progress is not None and finished:
                progress(done, total)

    # Round one: whole small files, and the measures of the ranges of the others.
    futures = []
    for file in files:
        if len(file.ranges) == 1:
            futures.append(((file, 0, "whole"), client.submit(
                _convert_whole, file.input, file.output, file.temporary, arguments, chunk_bytes,
                key="krd418-whole-%s" % os.path.basename(file.temporary), pure=False)))
        else:
            for index, (start, end) in enumerate(file.ranges):
                futures.append(((file, index, "measure"), client.submit(
                    _measure_range, file.input, start, end, arguments, chunk_bytes,
                    key="krd418-measure-%s-%d" % (os.path.basename(file.temporary), index),
                    pure=False)))
    try:
        wait(futures)
        # The sequential part: each range enters in the exit state of the one before it,
        # and starts where the outputs before it end.
        futures = []
        for file in files:
            if len(file.ranges) == 1 or file.failure is not None:
                continue
            places, raw_run, offset = [], False, 0
            for length, if_outside, if_inside in file.measures:
                places.append((raw_run, offset, length))
                raw_run = if_inside if raw_run else if_outside
                offset += length
            try:
                _create_temporary(file.temporary, file.output, offset)
            except OSError as error:
                file.failure = "cannot create %r: %s" % (file.temporary, error)
                continue
            lengths[files.index(file)] = offset
            for index, ((start, end), (entry, place, length)) in enumerate(
                    zip(file.ranges, places)):
                futures.append(((file, index, "write"), client.submit(
                    _write_range, file.input, file.temporary, start, end, arguments,
                    chunk_bytes, entry, place, length,
                    key="krd418-write-%s-%d" % (os.path.basename(file.temporary), index),
                    pure=False)))
        wait(futures)
    except BaseException:
        for _, future in futures:
            future.cancel()
        for file in files:
            _remove(file.temporary)
        raise
    failures = []
    for file in files:
        if file.failure is not None:
            _remove(file.temporary)
            failures.append((file.input, file.output, file.failure))
        elif len(file.ranges) > 1:
            os.rename(file.temporary, file.output)
    if failures:
        raise ConversionError(failures)
    return lengths


def convert_file(client, input, output, record_size, *fields, range_bytes=DEFAULT_RANGE_BYTES,
                 chunk_bytes=DEFAULT_CHUNK_BYTES, progress=None):
    """Converts one file on the cluster behind `client`, split into ranges of about
    `range_bytes`; returns the output's length. See convert_files."""
    return convert_files(client, [(input, output)], record_size, *fields,
                         range_bytes=range_bytes, chunk_bytes=chunk_bytes,
                         progress=progress)[0]


class _ProgressLine:
    """A line on a terminal a few times a second: bytes done, percent, speed, time left."""

    def __init__(self, stream):
        self.stream = stream
        self.start = time.monotonic()
        self.shown = 0.0

    def __call__(self, done, total):
        now = time.monotonic()
        if now - self.shown < 0.25 and done < total:
            return
        self.shown = now
        seconds = max(now - self.start, 1e-9)
        speed = done / seconds
        left = (total - done) / speed if speed > 0 else 0
        self.stream.write("\r%d of %d MB, %3d%%, %.2f GB/s, %d s left " % (
            done >> 20, total >> 20, 100 * done // total if total else 100, speed / 1e9, left))
        self.stream.flush()

    def end(self):
        self.stream.write("\n")
        self.stream.flush()


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m krd418.dask",
        description="Converts one file as krd418 does, on the workers of a Dask cluster. "
        "Exit status 0 on success, 1 on failure.")
    parser.add_argument("--scheduler", required=True,
                        help="the scheduler's address, e.g. tls://host:8786")
    parser.add_argument("--range-mib", type=float, default=DEFAULT_RANGE_BYTES >> 20,
                        help="size of the ranges the file is split into (default %(default)s)")
    parser.add_argument("--tls-ca-file", help="CA certificates for TLS (PEM)")
    parser.add_argument("--tls-cert", help="this client's certificate for TLS (PEM)")
    parser.add_argument("--tls-key", help="this client's private key for TLS (PEM)")
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("record_size", metavar="S<length>")
    parser.add_argument("fields", nargs="*", metavar="/<start>-<length>")
    options = parser.parse_args(argv)

    from distributed import Client, Security

    security = None
    if options.tls_ca_file or options.tls_cert or options.tls_key:
        security = Security(tls_ca_file=options.tls_ca_file, tls_client_cert=options.tls_cert,
                            tls_client_key=options.tls_key, require_encryption=True)
    progress = _ProgressLine(sys.stderr) if sys.stderr.isatty() else None
    try:
        with Client(options.scheduler, security=security, timeout="30s") as client:
            convert_file(client, options.input, options.output, options.record_size,
                         *options.fields, range_bytes=int(options.range_mib * (1 << 20)),
                         progress=progress)
    except (krd418.Error, OSError) as error:
        if progress is not None:
            progress.end()
        print("krd418.dask: %s" % error, file=sys.stderr)
        return 1
    if progress is not None:
        progress.end()
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""krd418.dask on a real cluster: a scheduler and three workers started as processes on
127.0.0.1, converting files of many ranges with raw runs crossing the range and chunk ends,
compared with the krd418 program by cmp, on both paths (one read, two reads); inputs that
change during the job; outputs that are refused; the temporary file while the job runs and
what is left after a failure, an interrupt or a cluster that loses every worker; the modes
of the outputs; the command, over TLS and with bad TLS settings; futures and
distributed.progress off a terminal. The workers are held busy (cluster.Gate) where a test
needs a job to wait between its submission and its tasks."""

import os
import pty
import random
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import cluster
import hold_plugin
from cluster import Cluster, Gate, random_records, run_krd418

import krd418
import krd418.dask

# The workers may not write past this offset of any file (RLIMIT_FSIZE): the write-failure
# test converts a file whose output crosses it; every other file stays below it.
FILE_SIZE_LIMIT = 6 << 20
ARGUMENTS = ("S80", "/8-12", "/40-20")


def setUpModule():
    global CLUSTER, CLIENT
    CLUSTER = Cluster(workers=3, file_size_limit=FILE_SIZE_LIMIT)
    CLIENT = CLUSTER.client()


def tearDownModule():
    CLIENT.close()
    CLUSTER.stop()


def cmp(first, second):
    return subprocess.run(["cmp", first, second]).returncode == 0


def krd418_keys_seen():
    """How many transitions of tasks named krd418-... the scheduler has made so far."""
    def count(dask_scheduler):
        return sum(1 for t in dask_scheduler.transition_log if str(t[0]).startswith("krd418-"))
    return CLIENT.run_on_scheduler(count)


def quieten(data, start, end, opens):
    """Bytes from `start` to `end` that neither open nor end a run: run-ending bytes and
    0x00 become blanks; with `opens`, a 0x00 at byte 70 of the first record (no field
    there) opens a run that lasts through them."""
    data[start:end] = bytes(0x40 if b == 0 or (b & 0x0C) == 0x0C else b for b in data[start:end])
    if opens:
        data[start + 70] = 0x00


class Files(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="krd418_dask_")
        self.random = random.Random(418)

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def make_input(self, name, records, trailing=0, quiet=(), zeros=(), bytes_at=()):
        data = bytearray(random_records(self.random, 80, records) + b"\xC1" * trailing)
        for start, end, opens in quiet:
            quieten(data, start * 80, end * 80, opens)
        for at in zeros:
            data[at] = 0x00
        for at, value in bytes_at:
            data[at] = value
        with open(self.path(name), "wb") as file:
            file.write(data)
        run_krd418(self.path(name), self.path(name + ".expected"), *ARGUMENTS)
        return self.path(name)

    def leftovers(self):
        return sorted(n for n in os.listdir(self.folder.name) if n.endswith(".krd418-part"))


class DaskTest(Files):
    def test_the_cluster_listens_on_loopback_only(self):
        addresses = cluster.listening_addresses(CLUSTER.pids())
        self.assertGreaterEqual(len(addresses), 4)
        for address in addresses:
            self.assertTrue(cluster.is_loopback(address), address)

    def test_many_ranges_give_krd418s_bytes_on_both_paths(self):
        # Ranges of 1,000 records (37, the last shorter; 1-based below), read in chunks of
        # 200, with runs open across their ends: a run open through the whole of ranges 4
        # and 5 (from range 3 into range 6; their heads are the whole range); range 12
        # entered inside a run that ends in its first chunk, its last two chunks neither
        # opening nor ending one; range 22 entered inside a run that ends in its third
        # chunk; range 31 with a run opened in its second chunk and quiet after, so that its
        # exit is not its last chunk's; a 0x00 as the last byte of range 10; a partial
        # record at the end, ignored. The same file in other cuts: one chunk a range, ranges
        # of three chunks and a part, ranges of 15,000 records whose outputs are written in
        # several pieces; and ranges of 160 records (226 ranges), whose writes learn where
        # they start from the summaries of earlier ranges composed 16 ranges at a time: the
        # run opened at record 2,500 crosses the first block's end (2,560) and lasts through
        # the whole second block (to 5,120), entered inside and left inside (on the path
        # that reads each byte once).
        source = self.make_input("in", 36_123, trailing=33, quiet=(
            (2_500, 5_400, True), (10_999, 11_010, True), (11_600, 12_050, False),
            (21_000 - 30, 21_450, True), (30_200, 31_000, True)),
            zeros=(10_000 * 80 - 1,))
        for reads in (1, 2):
            cuts = [(80_000, 16_000), (80_000, 80_000), (256_000, 16_000), (1_200_000, 400_000)]
            if reads == 1:  # the fine cut on one path only: the paths share the graph
                cuts.append((12_800, 12_800))
            for range_bytes, chunk_bytes in cuts:
                with self.subTest(reads=reads, range_bytes=range_bytes):
                    written = krd418.dask.convert_file(
                        CLIENT, source, self.path("out"), *ARGUMENTS, range_bytes=range_bytes,
                        chunk_bytes=chunk_bytes, reads=reads)
                    self.assertTrue(cmp(self.path("out"), source + ".expected"))
                    self.assertEqual(written, os.path.getsize(source + ".expected"))
                    self.assertEqual(written.reads, reads)
                    self.assertEqual(self.leftovers(), [])

    def test_the_default_path_reads_once_and_the_client_is_optional(self):
        source = self.make_input("in", 5_000)
        with CLIENT.as_current():
            written = krd418.dask.convert_file("file://" + source, self.path("out"),
                                               *ARGUMENTS, range_bytes=80_000)
        self.assertEqual(written.reads, 1)
        self.assertTrue(cmp(self.path("out"), source + ".expected"))

    def test_inputs_smaller_than_a_range_and_many_files_at_once(self):
        pairs = []
        for number, (records, trailing) in enumerate(((0, 0), (0, 79), (1, 0), (500, 5),
                                                      (9_000, 1))):
            source = self.make_input("in%d" % number, records, trailing)
            pairs.append((source, self.path("out%d" % number)))
        # An existing output longer than the new one is replaced whole.
        with open(self.path("out4"), "wb") as file:
            file.write(b"old" * 500_000)
        krd418.dask.convert_files(CLIENT, pairs, *ARGUMENTS, range_bytes=160_000,
                                  chunk_bytes=8_000)
        for source, output in pairs:
            self.assertTrue(cmp(output, source + ".expected"), output)
        self.assertEqual(self.leftovers(), [])

    def test_a_range_whose_write_fails_leaves_no_output_and_names_the_range(self):
        # Nine ranges of about 1 MiB of input; those whose output lies past the limit (the
        # sixth on) fail with EFBIG, and the first to fail is named; the other pair of the
        # call is delivered.
        source = self.make_input("in", (FILE_SIZE_LIMIT + (2 << 20)) // 80)
        small = self.make_input("small", 3_000)
        for reads in (1, 2):
            with self.subTest(reads=reads):
                with open(self.path("out"), "wb") as file:
                    file.write(b"kept")
                with self.assertRaises(krd418.dask.ConversionError) as caught:
                    krd418.dask.convert_files(
                        CLIENT, [(source, self.path("out")), (small, self.path("out2"))],
                        *ARGUMENTS, range_bytes=1 << 20, chunk_bytes=100_000, reads=reads)
                failures = caught.exception.failures
                self.assertEqual(len(failures), 1)
                self.assertEqual(failures[0][:2], (source, self.path("out")))
                self.assertRegex(failures[0][2], r"^range [6-9] of 9 \(input bytes \d+-\d+\) "
                                 r"failed: .*File too large")
                with open(self.path("out"), "rb") as file:
                    self.assertEqual(file.read(), b"kept")
                self.assertTrue(cmp(self.path("out2"), small + ".expected"))
                self.assertEqual(self.leftovers(), [])
                os.unlink(self.path("out2"))

    def test_outputs_and_inputs_refused_before_any_task_the_others_delivered(self):
        source = self.make_input("in", 3_000)
        good = self.make_input("good", 2_000)
        os.mkdir(self.path("folder"))
        os.mkfifo(self.path("fifo"))
        with open(self.path("victim"), "wb") as file:
            file.write(b"victim")
        os.symlink(self.path("victim"), self.path("link-to-victim"))
        os.symlink(source, self.path("link-to-input"))
        os.link(source, self.path("hard-link-to-input"))
        with open(source, "rb") as file:
            original = file.read()
        cases = [
            (source, self.path("folder"), "is a folder"),
            (source, self.path("missing/out"), "folder does not exist"),
            (source, self.path("fifo"), "not a plain file"),
            (source, self.path("link-to-victim"), "symbolic link"),
            (source, self.path("link-to-input"), "symbolic link"),
            (source, self.path("hard-link-to-input"), "is the input"),
            (source, source, "is the input"),
            (self.path("hard-link-to-input"), source, "is the input"),
            (self.path("missing"), self.path("out"), "No such file"),
            (self.path("folder"), self.path("out"), "not a plain file"),
            (source + "\0x", self.path("out"), "null byte"),
            ("s3://bucket/in", self.path("out"), "one shared POSIX file system"),
            (source, "hdfs://name/out", "one shared POSIX file system"),
            (source, "file://otherhost" + self.path("out"), "file:///path"),
        ]
        before = krd418_keys_seen()
        with self.assertRaises(krd418.dask.ConversionError) as caught:
            krd418.dask.convert_files([(i, o) for i, o, _ in cases], *ARGUMENTS,
                                      client=CLIENT, range_bytes=80_000)
        self.assertEqual(krd418_keys_seen(), before)  # no task at all
        failures = caught.exception.failures
        self.assertEqual(len(failures), len(cases))
        for (input, output, why), failure in zip(cases, failures):
            self.assertIn(why, failure[2], (input, output))
        with self.assertRaises(krd418.dask.ConversionError) as caught:
            krd418.dask.convert_files([(i, o) for i, o, _ in cases[:3]] +
                                      [(good, self.path("good-out"))], *ARGUMENTS,
                                      client=CLIENT, range_bytes=80_000)
        self.assertEqual(len(caught.exception.failures), 3)
        self.assertTrue(cmp(self.path("good-out"), good + ".expected"))
        with open(source, "rb") as file:
            self.assertEqual(file.read(), original)
        with open(self.path("victim"), "rb") as file:
            self.assertEqual(file.read(), b"victim")
        self.assertTrue(os.path.islink(self.path("link-to-victim")))
        self.assertEqual(self.leftovers(), [])

    def test_inputs_whose_size_is_not_their_length_are_read_to_their_end(self):
        # /proc and /sys (each machine has its own), a FIFO and a character device: read on
        # the client to their end, as krd418 reads them; its bytes, in either form of call.
        kernel_files = ["/proc/version", "/proc/cpuinfo"] + [
            name for name in ("/sys/kernel/mm/transparent_hugepage/enabled",
                              "/sys/devices/system/cpu/online", "/sys/kernel/ns_last_pid")
            if os.path.exists(name)][:1]
        self.assertEqual(len(kernel_files), 3, "no /sys file to read")
        records = random_records(self.random, 80, 3_000) + b"\xC1" * 17  # a partial record
        with open(self.path("plain"), "wb") as file:
            file.write(records)
        run_krd418(self.path("plain"), self.path("plain.expected"), *ARGUMENTS)
        os.mkfifo(self.path("fifo"))

        def feed():
            with open(self.path("fifo"), "wb") as file:
                for at in range(0, len(records), 7_777):
                    file.write(records[at:at + 7_777])

        cases = [(name, ("S1",), None) for name in kernel_files] + [
            ("/dev/null", ARGUMENTS, None), (self.path("fifo"), ARGUMENTS, feed)]
        for sync in (True, False):
            for input, arguments, writer in cases:
                with self.subTest(input=input, sync=sync):
                    output = self.path("out")
                    with open(output, "wb") as file:
                        file.write(b"old")
                    if writer is None:
                        run_krd418(input, self.path("expected"), *arguments)
                        expected = self.path("expected")
                    else:
                        feeder = threading.Thread(target=writer)
                        feeder.start()
                        expected = self.path("plain.expected")
                    try:
                        result = krd418.dask.convert_files([(input, output)], *arguments,
                                                           client=CLIENT, range_bytes=80_000,
                                                           sync=sync)[0]
                        if not sync:
                            result = result.result(timeout=60)
                    finally:
                        if writer is not None:
                            # A feeder nobody read is let go by a reader that reads it out.
                            while feeder.is_alive():
                                try:
                                    with open(os.open(self.path("fifo"), os.O_RDONLY |
                                                      os.O_NONBLOCK), "rb") as drain:
                                        drain.read()
                                except OSError:
                                    pass
                                feeder.join(0.1)
                    self.assertTrue(cmp(output, expected), input)
                    self.assertEqual(result, os.path.getsize(expected))
                    if input not in ("/proc/cpuinfo", "/dev/null"):
                        self.assertGreater(result, 20)  # /proc/cpuinfo may differ between reads
                    self.assertEqual(self.leftovers(), [])
        # The command on /proc/version.
        run = subprocess.run(command("--scheduler", CLUSTER.address, "/proc/version",
                                     self.path("out"), "S1"), env=cluster.environment(),
                             capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        run_krd418("/proc/version", self.path("expected"), "S1")
        self.assertTrue(cmp(self.path("out"), self.path("expected")))
        # A socket has no bytes to read: refused with that reason.
        import socket

        server = socket.socket(socket.AF_UNIX)
        server.bind(self.path("socket"))
        try:
            with self.assertRaises(krd418.dask.ConversionError) as caught:
                krd418.dask.convert_file(CLIENT, self.path("socket"), self.path("out2"), "S1")
            self.assertIn("the input is not a plain file", str(caught.exception))
        finally:
            server.close()
        self.assertFalse(os.path.exists(self.path("out2")))

    def test_output_names_up_to_the_longest_a_folder_takes(self):
        # The temporary name carries the output's name cut (at a character's end) to leave
        # room for the token: names of 200 to 255 bytes, ASCII and UTF-8 of three-byte
        # characters, on the path of several ranges and of one task.
        source = self.make_input("in", 3_000)
        names = [b"n" * length for length in (200, 207, 208, 209, 254, 255)] + [
            "\u3042".encode() * 85, b"a" + "\u3042".encode() * 84 + b"bc",
            b"\xff" * 255]
        for name in names:
            for range_bytes in (80_000, 1 << 20):
                with self.subTest(length=len(name), name=name[:4], range_bytes=range_bytes):
                    output = os.path.join(os.fsencode(self.folder.name), name)
                    temporary = os.path.basename(os.fsencode(krd418.dask._temporary_name(
                        os.fsdecode(output), "%s-%d" % ("f" * 32, 99))))
                    self.assertLessEqual(len(temporary), 255)
                    self.assertTrue(name.startswith(temporary[1:len(temporary) - 48]))
                    if name[0] != 0xFF:
                        temporary.decode("utf-8")  # not cut inside a character
                    written = krd418.dask.convert_file(CLIENT, source, os.fsdecode(output),
                                                       *ARGUMENTS, range_bytes=range_bytes)
                    self.assertEqual(written, os.path.getsize(source + ".expected"))
                    self.assertTrue(cmp(output, source + ".expected"))
                    self.assertEqual(self.leftovers(), [])
                    os.unlink(output)

    def test_the_outputs_mode_and_inode(self):
        # An old output's permission bits without setuid, setgid and sticky; a new output
        # 0666 less the umask; the output's inode is replaced.
        source = self.make_input("in", 3_000)
        old_modes = (0o640, 0o600, 0o4755, 0o2770, 0o1777, 0o6444, 0o000)
        pairs = []
        for number, mode in enumerate(old_modes):
            output = self.path("old%d" % number)
            with open(output, "wb") as file:
                file.write(b"old")
            os.chmod(output, mode)
            pairs.append((source, output))
        for reads in (1, 2):
            # Each old output kept by a second link, so that its inode number is not free
            # for the new one.
            for _, output in pairs:
                os.link(output, output + ".old")
            krd418.dask.convert_files(CLIENT, pairs, *ARGUMENTS, range_bytes=80_000,
                                      reads=reads)
            for (_, output), mode in zip(pairs, old_modes):
                found = os.stat(output)
                self.assertEqual(stat.S_IMODE(found.st_mode), mode & 0o777, output)
                self.assertNotEqual(found.st_ino, os.stat(output + ".old").st_ino)
                self.assertTrue(cmp(output, source + ".expected"))
                os.unlink(output + ".old")
        for umask, mode in ((0o022, 0o644), (0o077, 0o600), (0o002, 0o664), (0o000, 0o666)):
            for range_bytes in (80_000, 1 << 20):  # several ranges, and one task
                output = self.path("new-%o-%d" % (umask, range_bytes))
                previous = os.umask(umask)
                try:
                    krd418.dask.convert_file(CLIENT, source, output, *ARGUMENTS,
                                             range_bytes=range_bytes)
                finally:
                    os.umask(previous)
                self.assertEqual(stat.S_IMODE(os.stat(output).st_mode), mode, output)
        self.assertEqual(self.leftovers(), [])

    def test_the_temporary_file_while_the_job_waits(self):
        # Held in the queue: the temporary file exists, is the client's, 0600, and no task
        # key carries the output's name.
        source = self.make_input("in", 5_000)
        output = self.path("secret-name")
        gate = Gate(CLIENT)
        try:
            future = krd418.dask.convert_file(source, output, *ARGUMENTS, client=CLIENT,
                                              range_bytes=80_000, sync=False)
            (temporary,) = self.leftovers()
            found = os.lstat(self.path(temporary))
            self.assertTrue(stat.S_ISREG(found.st_mode))
            self.assertEqual(stat.S_IMODE(found.st_mode), 0o600)
            self.assertEqual(found.st_uid, os.getuid())
            keys = CLIENT.run_on_scheduler(
                lambda dask_scheduler: [str(k) for k in dask_scheduler.tasks])
            self.assertTrue(any(k.startswith("krd418-") for k in keys))
            for key in keys:
                self.assertNotIn("secret", key)
                self.assertNotIn(os.path.basename(self.folder.name), key)
        finally:
            gate.open()
        self.assertEqual(future.result(timeout=60), os.path.getsize(source + ".expected"))
        self.assertTrue(cmp(output, source + ".expected"))
        self.assertEqual(self.leftovers(), [])

    def test_a_temporary_file_swapped_for_a_link_is_not_written_through(self):
        source = self.make_input("in", 5_000)
        with open(self.path("victim"), "wb") as file:
            file.write(b"root only")
        os.chmod(self.path("victim"), 0o600)
        # Another user's file needs root to make (os.chown).
        swaps = ("symlink", "file") if os.geteuid() == 0 else ("symlink",)
        for range_bytes in (80_000, 1 << 20):
            for swap in swaps:
                with self.subTest(range_bytes=range_bytes, swap=swap):
                    gate = Gate(CLIENT)
                    try:
                        future = krd418.dask.convert_file(
                            source, self.path("out"), *ARGUMENTS, client=CLIENT,
                            range_bytes=range_bytes, sync=False)
                        (temporary,) = self.leftovers()
                        os.unlink(self.path(temporary))
                        if swap == "symlink":
                            os.symlink(self.path("victim"), self.path(temporary))
                        else:
                            # Another user's file, perhaps with the freed inode number.
                            with open(self.path(temporary), "wb") as file:
                                file.write(b"planted")
                            os.chown(self.path(temporary), 65534, 65534)
                            os.chmod(self.path(temporary), 0o666)
                    finally:
                        gate.open()
                    with self.assertRaises(krd418.dask.ConversionError) as caught:
                        future.result(timeout=60)
                    self.assertIn("not the temporary file this job created" if swap == "file"
                                  else "Too many levels of symbolic links",
                                  str(caught.exception))
                    with open(self.path("victim"), "rb") as file:
                        self.assertEqual(file.read(), b"root only")
                    self.assertFalse(os.path.exists(self.path("out")))
                    if swap == "file":
                        with open(self.path(temporary), "rb") as file:
                            self.assertEqual(file.read(), b"planted")
                    os.unlink(self.path(temporary))  # the planted one, not the job's

    def test_an_input_changed_before_the_tasks_read_it_fails_the_job(self):
        # Changed after the client measured it: grown by a record, shrunk by a byte, one byte
        # written (size kept; and its time of change put back, as any writer can), replaced
        # by a copy (another inode). Every one fails the job
        # naming a range, keeps the old output and leaves no temporary file.
        def grow(name):
            with open(name, "ab") as file:
                file.write(b"\x40" * 80)

        def shrink(name):
            os.truncate(name, os.path.getsize(name) - 1)

        def poke(name):
            with open(name, "r+b") as file:
                file.seek(123_456)
                file.write(b"\x00")

        def poke_keeping_the_time(name):
            found = os.stat(name)
            poke(name)
            os.utime(name, ns=(found.st_atime_ns, found.st_mtime_ns))

        def replace(name):
            with open(name, "rb") as file:
                data = file.read()
            os.unlink(name)
            with open(name, "wb") as file:
                file.write(data)

        for change, reads, range_bytes in ((grow, 1, 80_000), (shrink, 1, 80_000),
                                           (poke, 1, 80_000), (replace, 1, 80_000),
                                           (poke, 2, 80_000), (shrink, 2, 80_000),
                                           (grow, 1, 1 << 20), (poke, 1, 1 << 20),
                                           (replace, 1, 1 << 20),
                                           (poke_keeping_the_time, 1, 80_000),
                                           (poke_keeping_the_time, 2, 80_000),
                                           (poke_keeping_the_time, 1, 1 << 20)):
            with self.subTest(change=change.__name__, reads=reads, range_bytes=range_bytes):
                source = self.make_input("in", 5_000)
                with open(self.path("out"), "wb") as file:
                    file.write(b"kept")
                gate = Gate(CLIENT)
                try:
                    future = krd418.dask.convert_file(
                        source, self.path("out"), *ARGUMENTS, client=CLIENT,
                        range_bytes=range_bytes, sync=False, reads=reads)
                    time.sleep(0.01)  # a later time of change than the client saw
                    change(source)
                finally:
                    gate.open()
                with self.assertRaises(krd418.dask.ConversionError) as caught:
                    future.result(timeout=60)
                self.assertRegex(str(caught.exception),
                                 r"range \d+ of \d+ \(input bytes \d+-\d+\) failed: .*"
                                 r"changed during the job")
                with open(self.path("out"), "rb") as file:
                    self.assertEqual(file.read(), b"kept")
                self.assertEqual(self.leftovers(), [])

    def test_zz_a_worker_killed_mid_job_is_survived(self):
        # Run last in this class: it leaves the cluster one worker short, then replaces it.
        # A worker is killed while it runs one of the job's tasks of the round named, with
        # the converted bytes of other ranges kept on it: Dask runs the lost tasks again.
        source = self.make_input("in", 70_000)
        for kind in ("measure", "write"):
            with self.subTest(kind=kind):
                victim = CLUSTER.workers[0]
                address = next(a for a, w in CLIENT.scheduler_info()["workers"].items()
                               if w["name"] == victim.name)
                killed = []

                def kill_when_busy():
                    deadline = time.monotonic() + 30
                    while time.monotonic() < deadline:
                        keys = CLIENT.processing(workers=[address]).get(address, [])
                        if any(str(k).startswith("krd418-" + kind) for k in keys):
                            os.kill(victim.pid, signal.SIGKILL)
                            killed.append(time.monotonic())
                            return
                        time.sleep(0.002)

                watcher = threading.Thread(target=kill_when_busy)
                watcher.start()
                # 70 ranges of 1,000 records read 10 records at a time.
                krd418.dask.convert_file(CLIENT, source, self.path("out"), *ARGUMENTS,
                                         range_bytes=80_000, chunk_bytes=800, reads=1)
                ended = time.monotonic()
                watcher.join()
                self.assertEqual(len(killed), 1, "the worker was never seen busy")
                self.assertLess(killed[0], ended)
                self.assertTrue(cmp(self.path("out"), source + ".expected"))
                self.assertEqual(self.leftovers(), [])
                self.assertIsNotNone(victim.wait(10))
                CLUSTER.workers.remove(victim)
                CLUSTER.add_worker("worker-%s" % kind)
                CLUSTER.wait_for_workers(3)


class RoundsTest(Files):
    """The tasks called in this process, to change the input exactly between the rounds,
    with its time of change put back so that only the bytes tell."""

    def file(self, source, range_bytes):
        found = os.stat(source)
        return {"input": source, "output": self.path("out"),
                "identity": krd418.dask._identity(found),
                "ranges": krd418.dask._ranges(found.st_size, 80, range_bytes), "mode": 0o644}

    def run_rounds(self, source, reads, between, range_bytes=80_000, chunk_bytes=16_000):
        tasks = krd418.dask
        job = krd418.Job(*ARGUMENTS)
        file = self.file(source, range_bytes)
        measured = [tasks._measure(file, i, job, chunk_bytes, reads == 1)
                    for i in range(len(file["ranges"]))]
        summaries = [tasks._summary(m) for m in measured] if reads == 1 else measured
        plan = tasks._plan(summaries)
        found = os.stat(source)
        between(source)
        os.utime(source, ns=(found.st_atime_ns, found.st_mtime_ns))
        # A change the file's identity does not show (the time of status change moved on
        # here; on a file system whose clock ticks coarsely a write can keep it): the tasks
        # must see it by the bytes.
        file["identity"] = krd418.dask._identity(os.stat(source))
        file["temporary"], file["inode"] = tasks._create_temporary(file["output"], "test")
        deliver = tasks._deliver_kept if reads == 1 else tasks._deliver_again
        results = [deliver(m, summaries[i], summaries[:i], file, i, job, chunk_bytes)
                   for i, m in enumerate(measured)]
        return tasks._commit(results, plan, file, reads)

    def test_a_change_between_the_rounds_fails_the_range_or_gives_an_inputs_bytes(self):
        # One 0x00 written between the rounds. The output is krd418's for the input as
        # round one read it ("old") or as it is now ("new"), or the job fails naming the
        # range ("fail N"). Ranges of 1,000 records in chunks of 200; records 2,700-3,199
        # quiet (neither opening nor ending a run).
        # A: a run-ending byte ends record 2,699, so range 3 ends outside a run; a 0x00 in
        #    its last record, the record before or its quiet stretch's first record opens
        #    a run open to its end: the same length, another exit state. Read again (two
        #    reads) that fails range 3; kept (one read), round one's bytes are delivered.
        # B: the quiet stretch opens a run at its first record, so range 4 is entered
        #    inside; a 0x00 in range 4's head changes its bytes as round one converted them
        #    (entered outside): the one-read path reads the head again, sees that and fails
        #    range 4; the two-read path converts range 4 again entered inside, where the
        #    0x00 only passes through the open run: krd418's bytes of the new input. A 0x00
        #    at the end of range 3, inside the run, changes no state: old or new bytes.
        def poke(at):
            at, value = at if isinstance(at, tuple) else (at, 0x00)

            def change(name):
                with open(name, "r+b") as file:
                    file.seek(at)
                    file.write(bytes([value]))
            return change

        # C: as B, with the run ended at record 3,050 by 0xFF (byte 75, in no field): range
        #    4's head is its first chunk. 0xFF turned into 0xDB, which converts to the same
        #    byte outside a run but ends none: the head read again gives round one's bytes
        #    chunk by chunk, and only its end state (the run still open) tells the change.
        setup_a = dict(quiet=((2_700, 3_200, False),), bytes_at=((2_700 * 80 - 1, 0x4C),))
        setup_b = dict(quiet=((2_700, 3_200, True),))
        setup_c = dict(quiet=((2_700, 3_400, True),), bytes_at=((3_050 * 80 + 75, 0xFF),))
        cases = (
            (setup_a, 3_000 * 80 - 1, {1: "old", 2: "fail 3"}),
            (setup_a, 2_999 * 80 - 1, {1: "old", 2: "fail 3"}),
            (setup_a, 2_700 * 80 + 70, {1: "old", 2: "fail 3"}),
            (setup_b, 3_100 * 80 + 70, {1: "fail 4", 2: "new"}),
            (setup_b, 3_000 * 80 + 79, {1: "fail 4", 2: "new"}),
            (setup_b, 3_000 * 80 - 1, {1: "old", 2: "new"}),
            (setup_c, (3_050 * 80 + 75, 0xDB), {1: "fail 4 ends in another state", 2: "new"}),
        )
        for setup, at, outcomes in cases:
            for reads, outcome in outcomes.items():
                with self.subTest(at=at, reads=reads):
                    source = self.make_input("in", 6_000, **setup)
                    if outcome.startswith("fail"):
                        with self.assertRaises(krd418.dask.ConversionError) as caught:
                            self.run_rounds(source, reads, poke(at))
                        self.assertRegex(str(caught.exception),
                                         r"range %s of 6 \(input bytes \d+-\d+\) failed: .*"
                                         r"changed during the job.*%s" % (outcome[5],
                                                                         outcome[7:]))
                        self.assertFalse(os.path.exists(self.path("out")))
                    else:
                        self.run_rounds(source, reads, poke(at))
                        if outcome == "new":
                            run_krd418(source, source + ".expected", *ARGUMENTS)
                        self.assertTrue(cmp(self.path("out"), source + ".expected"))
                    self.assertEqual(self.leftovers(), [])
                    os.unlink(self.path("out")) if os.path.exists(self.path("out")) else None

    def test_a_range_measured_again_after_a_change_fails_against_the_plan(self):
        # A worker lost after the plan was made: range 3 measured again, after a 0x00 in its
        # last record opened a run to its end (setup A above), so that its kept bytes' exit
        # state is not the planned one. Writing them would mix two inputs; the range fails.
        source = self.make_input("in", 6_000, quiet=((2_700, 3_200, False),),
                                 bytes_at=((2_700 * 80 - 1, 0x4C),))
        tasks = krd418.dask
        job = krd418.Job(*ARGUMENTS)
        file = self.file(source, 80_000)
        measured = [tasks._measure(file, i, job, 16_000, True) for i in range(6)]
        summaries = [tasks._summary(m) for m in measured]
        plan = tasks._plan(summaries)
        with open(source, "r+b") as changed:
            changed.seek(3_000 * 80 - 1)
            changed.write(b"\x00")
        file["identity"] = tasks._identity(os.stat(source))
        measured[2] = tasks._measure(file, 2, job, 16_000, True)
        self.assertNotEqual(tasks._summary(measured[2]), summaries[2])
        file["temporary"], file["inode"] = tasks._create_temporary(file["output"], "again")
        results = [tasks._deliver_kept(m, summaries[i], summaries[:i], file, i, job, 16_000)
                   for i, m in enumerate(measured)]
        with self.assertRaises(krd418.dask.ConversionError) as caught:
            tasks._commit(results, plan, file, 1)
        self.assertRegex(str(caught.exception), r"range 3 of 6 \(input bytes \d+-\d+\) "
                         r"failed: .*the range converted again differs")
        self.assertFalse(os.path.exists(self.path("out")))
        self.assertEqual(self.leftovers(), [])

    def test_a_file_mounted_over_the_temporary_name_is_not_written(self):
        # Two fresh tmpfs give their files the same inode numbers: a file of the other one,
        # with the temporary file's inode number and owner, mounted over its name. Only its
        # device tells it is not the job's; it is neither written nor removed.
        script = (
            "import os, subprocess, sys, krd418, krd418.dask as d\n"
            "a, b = sys.argv[1:3]\n"
            "for folder in (a, b):\n"
            "    subprocess.run(['mount', '-t', 'tmpfs', 'none', folder], check=True)\n"
            "for folder in (a, b):\n"
            "    with open(folder + '/in', 'wb') as file:\n"
            "        file.write(b'\\xc1' * 8000)\n"
            "name, inode = d._create_temporary(a + '/out', 'test-0')\n"
            "with open(b + '/planted', 'wb') as file:\n"
            "    file.write(b'planted')\n"
            "assert os.stat(b + '/planted').st_ino == inode[0], 'other inode numbers'\n"
            "subprocess.run(['mount', '--bind', b + '/planted', name], check=True)\n"
            "file = {'input': a + '/in', 'output': a + '/out', 'ranges': [(0, 8000)],\n"
            "        'identity': d._identity(os.stat(a + '/in')), 'mode': 0o644,\n"
            "        'temporary': name, 'inode': inode}\n"
            "try:\n"
            "    d._convert_whole(file, krd418.Job('S80'), 1 << 16)\n"
            "    print('delivered')\n"
            "except d.ConversionError as error:\n"
            "    print('failed:', error)\n"
            "print(open(b + '/planted', 'rb').read(), os.path.exists(a + '/out'))\n")
        for folder in ("a", "b"):
            os.mkdir(self.path(folder))
        try:
            run = subprocess.run(["unshare", "-m", sys.executable, "-c", script, self.path("a"),
                                  self.path("b")], env=cluster.environment(),
                                 capture_output=True, timeout=60)
        except FileNotFoundError:
            self.skipTest("needs unshare (util-linux)")
        if run.returncode != 0 and b"mount" in run.stderr:
            self.skipTest("needs the right to mount: %s" % run.stderr.decode()[-200:])
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.decode().splitlines()
        self.assertRegex(lines[0], "failed: .*not the temporary file this job created")
        self.assertEqual(lines[1], "b'planted' False")

    def test_a_task_run_again_after_delivery_changes_nothing(self):
        source = self.make_input("in", 3_000)
        tasks = krd418.dask
        job = krd418.Job(*ARGUMENTS)
        file = self.file(source, 80_000)
        file["temporary"], file["inode"] = tasks._create_temporary(file["output"], "again")
        measured = [tasks._measure(file, i, job, 16_000, True) for i in range(3)]
        summaries = [tasks._summary(m) for m in measured]
        plan = tasks._plan(summaries)
        results = [tasks._deliver_kept(m, summaries[i], summaries[:i], file, i, job, 16_000)
                   for i, m in enumerate(measured)]
        self.assertEqual(tasks._commit(results, plan, file, 1), plan[1])
        # A worker lost after the rename: its tasks run again and find the output delivered.
        again = [tasks._deliver_kept(m, summaries[i], summaries[:i], file, i, job, 16_000)
                 for i, m in enumerate(measured)]
        self.assertEqual(again, results)
        self.assertEqual(tasks._commit(again, plan, file, 1), plan[1])
        self.assertTrue(cmp(self.path("out"), source + ".expected"))

    def test_a_kept_mapping_is_reused_only_when_nothing_looks_at_it(self):
        tasks = krd418.dask
        tasks._pool.clear()
        kept = tasks._Kept.allocate(1 << 16)
        kept.length = 1 << 16
        mapping = kept.data
        view = kept.view()
        del kept  # Dask lets go while a view still looks at the bytes
        self.assertFalse(any(m is mapping for m in tasks._pool))
        view.release()
        again = tasks._Kept(mapping, 1 << 16)
        del again
        self.assertTrue(any(m is mapping for m in tasks._pool))
        first = tasks._Kept.allocate(1 << 15)
        second = tasks._Kept.allocate(1 << 15)  # while the first is kept: another mapping
        self.assertIs(first.data, mapping)
        self.assertIsNot(second.data, mapping)
        tasks._pool.clear()

    def test_the_temporary_file_is_never_made_through_a_link_nor_over_a_file(self):
        with open(self.path("victim"), "wb") as file:
            file.write(b"victim")
        name = krd418.dask._temporary_name(self.path("out"), "fixed")
        os.symlink(self.path("victim"), name)
        with self.assertRaises(FileExistsError):
            krd418.dask._create_temporary(self.path("out"), "fixed")
        os.unlink(name)
        os.symlink(self.path("nowhere"), name)
        with self.assertRaises(FileExistsError):
            krd418.dask._create_temporary(self.path("out"), "fixed")
        self.assertFalse(os.path.exists(self.path("nowhere")))
        with open(self.path("victim"), "rb") as file:
            self.assertEqual(file.read(), b"victim")


class NamesTest(unittest.TestCase):
    def test_paths_and_urls(self):
        cwd = os.getcwd()
        for name, expected in (("/a/b", "/a/b"), ("a/b", os.path.join(cwd, "a/b")),
                               ("file:///a/b%20c", "/a/b c"), ("file://localhost/a", "/a"),
                               ("FILE:///x", "/x"), (b"/a/\xff", "/a/\udcff")):
            self.assertEqual(krd418.dask._local_path(name), expected, name)
        for name, why in (("s3://bucket/key", "shared POSIX"), ("gs://b/k", "shared POSIX"),
                          ("http://host/x", "shared POSIX"), ("file://host/a", "file:///path"),
                          ("/a\0b", "null byte"), ("file:///a%00b", "not a file")):
            with self.assertRaisesRegex(ValueError, why):
                krd418.dask._local_path(name)

    def test_names_are_shown_as_krd418_parallel_shows_them(self):
        with tempfile.TemporaryDirectory(prefix="krd418_names_") as folder:
            for name, shown in HOSTILE_NAMES:
                with self.subTest(name=name):
                    self.assertEqual(parallel_shows(folder, name), shown)
                    self.assertEqual(krd418.dask._shown(os.fsdecode(name)), shown)
                    self.assertEqual(krd418.dask._shown(name), shown)
            for name in NEIGHBOUR_NAMES:
                with self.subTest(name=name):
                    self.assertEqual(krd418.dask._shown(os.fsdecode(name)),
                                     parallel_shows(folder, name))
        # A text that holds a control character anywhere: none is left in the line.
        self.assertEqual(krd418.dask._no_controls("a\nb\x1b[1m\x85\udcff\\"),
                         "a\\x0Ab\\x1B[1m\\xC2\\x85\\xFF\\")

    def test_open_plain_schedulers_are_told(self):
        for address, open_ in (("tcp://10.1.2.3:8786", True), ("10.1.2.3:8786", True),
                               ("tcp://0.0.0.0:8786", True), ("tcp://[2001:db8::1]:8786", True),
                               ("tcp://127.0.0.1:8786", False), ("tcp://127.9.9.9:1", False),
                               ("tcp://localhost:8786", False), ("tcp://[::1]:8786", False),
                               ("tls://10.1.2.3:8786", False), ("inproc://10.1.2.3/1/2", False)):
            self.assertEqual(krd418.dask.plain_and_open(address), open_, address)

    def test_the_warning_is_one_line_on_stderr_once_an_address(self):
        import contextlib
        import io

        captured = io.StringIO()
        with contextlib.redirect_stderr(captured):
            for address in ("tcp://192.0.2.7:8786", "tcp://192.0.2.7:8786",
                            "tcp://127.0.0.1:8786", "tls://192.0.2.7:8786"):
                krd418.dask._warn_if_open(address)
        lines = captured.getvalue().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("tcp://192.0.2.7:8786", lines[0])
        self.assertIn("runs code on the workers as the workers' user", lines[0])

    def test_range_and_chunk_sizes(self):
        for value, error in ((0, ValueError), (-5, ValueError), (float("nan"), ValueError),
                             (float("inf"), ValueError), (0.5, ValueError), ("8", TypeError),
                             (True, TypeError), (None, TypeError)):
            with self.subTest(value=value):
                with self.assertRaises(error):
                    krd418.dask.convert_file("/nonexistent", "/nonexistent.out", *ARGUMENTS,
                                             client=CLIENT, range_bytes=value)
                with self.assertRaises(error):
                    krd418.dask.convert_file("/nonexistent", "/nonexistent.out", *ARGUMENTS,
                                             client=CLIENT, chunk_bytes=value)


# The hostile names of krd418-parallel's test (tests/parallel_cli_test.cpp,
# ShowNamesWithControlsAndBadBytesEscaped) and how its messages show them.
HOSTILE_NAMES = (
    (b"a\nkrd418-parallel: forged", "a\\x0Akrd418-parallel: forged"),
    (b"a\rb", "a\\x0Db"),
    (b"a\tb", "a\\x09b"),
    (b"\x1B[2Jred", "\\x1B[2Jred"),
    (b"del\x7F", "del\\x7F"),
    (b"back\\x41", "back\\\\x41"),
    (b"\xFF\xFE", "\\xFF\\xFE"),
    (b"\xE6\x97\xA5\xE6\x9C\xAC", "\u65e5\u672c"),
    (b"\xF0\x9F\x98\x80", "\U0001F600"),
    (b"\xF4\x8F\xBF\xBF", "\U0010FFFF"),
    (b"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"),
    (b"a\xC2\x9B31m", "a\\xC2\\x9B31m"),
    (b"\xC2\xA0", "\u00a0"),
    (b"\xC0\xAF", "\\xC0\\xAF"),
    (b"\xE0\x9F\xBF", "\\xE0\\x9F\\xBF"),
    (b"\xED\xA0\x80", "\\xED\\xA0\\x80"),
    (b"\xE3\x81", "\\xE3\\x81"),
    (b"a\x80z", "a\\x80z"),
)
# Their neighbours, shown as krd418-parallel shows them (asked of the program itself).
NEIGHBOUR_NAMES = (
    b"\x01", b"\x1F", b" ", b"~", b"\x7E\x7F\x80", b"\xC2\x80", b"\xC2\x9F", b"\xC1\xBF",
    b"\xC2", b"\xDF\xBF", b"\xE0\xA0\x80", b"\xED\x9F\xBF", b"\xEE\x80\x80",
    b"\xEF\xBF\xBF", b"\xF0\x8F\xBF\xBF", b"\xF0\x90\x80\x80", b"\xF5\x80\x80\x80",
    b"\xE6\x97", b"\xE6\x97\xA5\xE6", b"\\\\", b"x\\", b"\x1B]0;title\x07", b"%s%n",
)


def parallel_shows(folder, name):
    """How krd418-parallel shows a name: the name of a missing input in its message."""
    run = subprocess.run([os.environ["KRD418_PARALLEL"], name, "out", "S10"], cwd=folder,
                         capture_output=True)
    prefix, suffix = b"krd418-parallel: cannot open ", b": No such file or directory\n"
    assert run.stderr.startswith(prefix) and run.stderr.endswith(suffix), run.stderr
    return run.stderr[len(prefix):-len(suffix)].decode("utf-8")


def command(*arguments):
    return [sys.executable, "-m", "krd418.dask"] + list(arguments)


class CommandTest(Files):
    """python3 -m krd418.dask: over TLS with certificates made for the test, bad TLS
    settings, bad range sizes, the scheduler from the environment, signals, the progress
    line on a terminal, and futures watched by distributed.progress off a terminal."""

    def run_command(self, arguments, env=None, timeout=60):
        return subprocess.run(command(*arguments), env=env or cluster.environment(),
                              capture_output=True, timeout=timeout)

    def assert_one_line(self, run, pattern, status=1):
        text = run.stderr.decode()
        self.assertEqual(run.returncode, status, text)
        self.assertNotIn("Traceback", text)
        self.assertEqual(len(text.splitlines()), 1, text)
        self.assertRegex(text, pattern)

    def test_the_command_converts_over_tls_and_each_tls_mistake_is_one_line(self):
        folder = self.folder.name
        certificates = cluster.make_certificates(folder)
        os.mkdir(os.path.join(folder, "other"))
        others = cluster.make_certificates(os.path.join(folder, "other"))
        expired = cluster.make_expired_certificate(folder)
        tls_cluster = Cluster(workers=1, tls=certificates)
        try:
            self.assertTrue(tls_cluster.address.startswith("tls://127.0.0.1:"))
            source = self.make_input("in", 5_000)
            output = self.path("out")
            tls = ["--tls-ca-file", certificates["ca"], "--tls-cert", certificates["cert"],
                   "--tls-key", certificates["key"]]
            base = ["--scheduler", tls_cluster.address]
            run = self.run_command(base + tls + ["--range-mib", "0.1", source, output] +
                                   list(ARGUMENTS))
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout, b"")
            self.assertEqual(run.stderr, b"")  # no progress line off a terminal
            self.assertTrue(cmp(output, source + ".expected"))

            # The same certificates from Dask's configuration (here its environment
            # variables) instead of the command line; -v says which path ran.
            os.unlink(output)
            configured = dict(cluster.environment(),
                              DASK_DISTRIBUTED__COMM__TLS__CA_FILE=certificates["ca"],
                              DASK_DISTRIBUTED__COMM__TLS__CLIENT__CERT=certificates["cert"],
                              DASK_DISTRIBUTED__COMM__TLS__CLIENT__KEY=certificates["key"])
            run = self.run_command(base + ["-v", source, output] + list(ARGUMENTS),
                                   env=configured)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn(b"each input byte read once", run.stderr)
            self.assertTrue(cmp(output, source + ".expected"))
            os.unlink(output)

            # Each mistake: one line, status 1, well before Dask's 30 s, nothing written.
            wrong = ["--tls-ca-file", others["ca"], "--tls-cert", others["cert"],
                     "--tls-key", others["key"]]
            mistakes = (
                ([], "needs --tls-ca-file and --tls-cert"),
                (["--tls-ca-file", certificates["ca"]], "needs --tls-ca-file and --tls-cert"),
                (["--tls-cert", certificates["cert"], "--tls-key", certificates["key"]],
                 "needs --tls-ca-file"),
                (wrong, "certificate the CA file .* does not vouch for"),
                (["--tls-ca-file", certificates["ca"], "--tls-cert", certificates["cert"],
                  "--tls-key", others["key"]], "cannot use the certificate"),
                (["--tls-ca-file", self.path("missing.pem"), "--tls-cert",
                  certificates["cert"]], "cannot use the CA file"),
                # Certificates the scheduler refuses: its alert named.
                (["--tls-ca-file", certificates["ca"], "--tls-cert", others["cert"],
                  "--tls-key", others["key"]],
                 "^krd418.dask: the scheduler refused this client's certificate: unknown CA\n$"),
                (["--tls-ca-file", certificates["ca"], "--tls-cert", expired["cert"],
                  "--tls-key", expired["key"]], "^krd418.dask: the scheduler refused this "
                 "client's certificate: certificate expired\n$"),
            )
            for options, pattern in mistakes:
                with self.subTest(options=options):
                    start = time.monotonic()
                    run = self.run_command(base + options + [source, output] + list(ARGUMENTS),
                                           timeout=25)
                    self.assertLess(time.monotonic() - start, 15)
                    self.assert_one_line(run, pattern)
                    self.assertFalse(os.path.exists(output))
            # TLS options for a plain scheduler.
            run = self.run_command(["--scheduler", CLUSTER.address] + tls +
                                   [source, output] + list(ARGUMENTS))
            self.assert_one_line(run, "not tls://")

            # A refusal is an English sentence (krd418's message under a Japanese locale,
            # tested with the package) and status 1.
            env = dict(cluster.environment(), LANG="C.UTF-8", LC_ALL="", LC_MESSAGES="")
            run = self.run_command(base + tls + [source, output, "S0"], env=env)
            self.assertEqual(run.returncode, 1)
            self.assertIn("the record size 'S0' is invalid", run.stderr.decode())
        finally:
            tls_cluster.stop()

    def test_hostile_names_reach_the_commands_output_shown(self):
        # Each of krd418-parallel's hostile names as the input (missing) and in the output's
        # name: one line, each name shown as krd418-parallel shows it. Two through a
        # program's own arguments, all through the command's main() in one process.
        def expected(shown):
            return ("krd418.dask: %s -> none/%s: FileNotFoundError: No such file or "
                    "directory: %s/%s\n" % (shown, shown, self.folder.name, shown))

        for name, shown in HOSTILE_NAMES[:2]:
            with self.subTest(name=name):
                run = subprocess.run(command("--scheduler", CLUSTER.address, name,
                                             b"none/" + name, "S80"),
                                     env=cluster.environment(), cwd=self.folder.name,
                                     capture_output=True, timeout=60)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertEqual(run.stderr.decode(), expected(shown))
        script = ("import contextlib, io, json, os, sys, krd418.dask\n"
                  "for name in json.loads(sys.argv[2]):\n"
                  "    name = os.fsdecode(bytes.fromhex(name))\n"
                  "    text = io.StringIO()\n"
                  "    with contextlib.redirect_stderr(text):\n"
                  "        status = krd418.dask.main(['--scheduler', sys.argv[1], name,\n"
                  "                                   'none/' + name, 'S80'])\n"
                  "    print(json.dumps([status, text.getvalue()]))\n")
        import json

        run = subprocess.run([sys.executable, "-c", script, CLUSTER.address,
                              json.dumps([n.hex() for n, _ in HOSTILE_NAMES])],
                             env=cluster.environment(), cwd=self.folder.name,
                             capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        answers = [json.loads(line) for line in run.stdout.decode().splitlines()]
        self.assertEqual(len(answers), len(HOSTILE_NAMES))
        for (name, shown), (status, text) in zip(HOSTILE_NAMES, answers):
            with self.subTest(name=name):
                self.assertEqual(status, 1)
                self.assertEqual(text, expected(shown))

    def test_bad_range_sizes_are_refused_with_a_message(self):
        for value in ("0", "-5", "nan", "inf", "-inf", "abc", "1e-9", ""):
            with self.subTest(value=value):
                run = self.run_command(["--scheduler", CLUSTER.address, "--range-mib=" + value,
                                        "in", "out", "S80"])
                text = run.stderr.decode()
                self.assertEqual(run.returncode, 2, text)
                self.assertNotIn("Traceback", text)
                self.assertRegex(text.splitlines()[-1], r"--range-mib .*(positive|number)")

    def test_the_scheduler_from_the_environment_or_dasks_configuration(self):
        source = self.make_input("in", 3_000)
        output = self.path("out")
        env = dict(cluster.environment(), DASK_SCHEDULER_ADDRESS=CLUSTER.address)
        run = self.run_command([source, output] + list(ARGUMENTS), env=env)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(cmp(output, source + ".expected"))
        os.unlink(output)
        with open(self.path("dask.yaml"), "w") as file:
            file.write("scheduler-address: %s\n" % CLUSTER.address)
        env = dict(cluster.environment(), DASK_CONFIG=self.folder.name)
        env.pop("DASK_SCHEDULER_ADDRESS", None)
        run = self.run_command([source, output] + list(ARGUMENTS), env=env)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(cmp(output, source + ".expected"))
        env = cluster.environment()
        env.pop("DASK_SCHEDULER_ADDRESS", None)
        run = self.run_command([source, output] + list(ARGUMENTS), env=env)
        self.assert_one_line(run, "no scheduler: give --scheduler")

    def test_sigint_and_sigterm_stop_the_client_leaving_nothing(self):
        source = self.make_input("in", 20_000)
        for signal_number, status in ((signal.SIGINT, 130), (signal.SIGTERM, -signal.SIGTERM)):
            for range_mib in ("0.1", "10"):
                with self.subTest(signal=signal_number, range_mib=range_mib):
                    with open(self.path("out"), "wb") as file:
                        file.write(b"kept")
                    gate = Gate(CLIENT)
                    try:
                        process = subprocess.Popen(
                            command("--scheduler", CLUSTER.address, "--range-mib", range_mib,
                                    source, self.path("out"), *ARGUMENTS),
                            env=cluster.environment(), stderr=subprocess.PIPE)
                        deadline = time.monotonic() + 30
                        while not self.leftovers() and time.monotonic() < deadline:
                            time.sleep(0.02)
                        self.assertTrue(self.leftovers())
                        time.sleep(0.3)  # the client is waiting on its tasks
                        sent = time.monotonic()
                        process.send_signal(signal_number)
                        stderr = process.communicate(timeout=10)[1]
                        self.assertLess(time.monotonic() - sent, 3.0)  # on a busy machine
                        self.assertEqual(process.returncode, status, stderr)
                        self.assertEqual(self.leftovers(), [])
                    finally:
                        gate.open()
                    if signal_number == signal.SIGINT:
                        self.assertIn(b"interrupted", stderr)
                        self.assertNotIn(b"Traceback", stderr)
                    time.sleep(0.5)  # any task let go of by the scheduler
                    with open(self.path("out"), "rb") as file:
                        self.assertEqual(file.read(), b"kept")
                    self.assertEqual(self.leftovers(), [])

    def wait_for(self, condition, what, process=None):
        """Waits, bounded only against a test that would hang, until `condition` holds."""
        deadline = time.monotonic() + 60
        while not condition():
            if process is not None and process.poll() is not None:
                self.fail("the client ended before %s: %s" % (what, process.stderr.read()))
            self.assertLess(time.monotonic(), deadline, "never " + what)
            time.sleep(0.01)

    def test_a_signal_at_each_step_of_the_job_says_whether_the_output_was_delivered(self):
        # The scheduler stopped (hold_plugin) at each step of a job of several ranges and of
        # a job of one task; the client signalled there. Up to the commit's (or the whole
        # task's) end on the worker, the rename has not taken place: nothing is delivered
        # and the old output is kept. From then on the output is delivered whole, and the
        # client says so, even though the client has not heard of it yet.
        hold_plugin.install(CLIENT)
        source = self.make_input("in", 5_000)
        with open(source + ".expected", "rb") as file:
            expected = file.read()
        output = self.path("out")
        steps = (
            ("0.1", "measure", "processing", False), ("0.1", "measure", "memory", False),
            ("0.1", "write", "processing", False), ("0.1", "write", "memory", False),
            ("0.1", "plan", "memory", False), ("0.1", "commit", "processing", False),
            ("0.1", "commit", "memory", True),
            ("10", "whole", "processing", False), ("10", "whole", "memory", True),
        )
        signals = ((signal.SIGINT, 130, "interrupted"),
                   (signal.SIGTERM, -signal.SIGTERM, "ended by SIGTERM"))
        for range_mib, kind, state, delivered in steps:
            for number, status, cause in signals:
                if number == signal.SIGTERM and kind not in ("commit", "whole"):
                    continue
                with self.subTest(kind=kind, state=state, signal=number):
                    with open(output, "wb") as file:
                        file.write(b"kept")
                    folder = self.path("hold")
                    os.makedirs(folder, exist_ok=True)
                    # The job's tasks queued behind the gate until the hold is set for
                    # its own keys (by the token in its temporary file's name), so that no
                    # other job's task can be the one held.
                    gate = Gate(CLIENT)
                    process = subprocess.Popen(
                        command("--scheduler", CLUSTER.address, "--range-mib", range_mib,
                                source, output, *ARGUMENTS),
                        env=cluster.environment(), stderr=subprocess.PIPE)
                    try:
                        try:
                            self.wait_for(lambda: self.leftovers(), "a temporary file", process)
                            token = self.leftovers()[0].split(".")[2].rsplit("-", 1)[0]
                            hold_plugin.hold(CLIENT, "krd418-%s-%s" % (kind, token), state,
                                             folder)
                        finally:
                            gate.open()
                        self.wait_for(lambda: os.path.exists(os.path.join(folder, "held")),
                                      "held at the step", process)
                        process.send_signal(number)
                        if not delivered:  # the client withdraws before the job goes on
                            self.wait_for(lambda: not self.leftovers(), "withdrawn", process)
                    finally:
                        with open(os.path.join(folder, "release"), "w"):
                            pass
                        hold_plugin.clear(CLIENT)
                        if process.poll() is None and sys.exc_info()[0] is not None:
                            process.kill()  # a failed case leaves no client to act later
                    stderr = process.communicate(timeout=60)[1].decode()
                    self.assertEqual(process.returncode, status, stderr)
                    if delivered:
                        self.assertEqual(stderr, "krd418.dask: %s after %s was delivered "
                                         "whole\n" % (cause, output))
                    else:
                        self.assertEqual(stderr, "krd418.dask: %s: nothing delivered, no "
                                         "temporary file left\n" % cause)
                    with open(output, "rb") as file:
                        self.assertEqual(file.read(), expected if delivered else b"kept")
                    self.assertEqual(self.leftovers(), [])

    def test_a_signal_after_the_job_returned_says_the_output_was_delivered(self):
        # The last step, where no task is left: the call has returned in the command and
        # the interrupt (or SIGTERM) lands before the command ends.
        source = self.make_input("in", 3_000)
        output = self.path("out")
        script = ("import krd418.dask as d, os, signal, sys\n"
                  "convert = d.convert_file\n"
                  "def late(*arguments, **keywords):\n"
                  "    result = convert(*arguments, **keywords)\n"
                  "    if sys.argv[1] == 'INT':\n"
                  "        raise KeyboardInterrupt\n"
                  "    os.kill(os.getpid(), signal.SIGTERM)\n"
                  "    return result\n"
                  "d.convert_file = late\n"
                  "sys.exit(d.main(sys.argv[2:]))\n")
        for name, status, cause in (("INT", 130, "interrupted"),
                                    ("TERM", -signal.SIGTERM, "ended by SIGTERM")):
            for range_mib in ("0.1", "10"):
                with self.subTest(signal=name, range_mib=range_mib):
                    run = subprocess.run(
                        [sys.executable, "-c", script, name, "--scheduler", CLUSTER.address,
                         "--range-mib", range_mib, source, output] + list(ARGUMENTS),
                        env=cluster.environment(), capture_output=True, timeout=60)
                    self.assertEqual(run.returncode, status, run.stderr)
                    self.assertEqual(run.stderr.decode(), "krd418.dask: %s after %s was "
                                     "delivered whole\n" % (cause, output))
                    self.assertTrue(cmp(output, source + ".expected"))
                    self.assertEqual(self.leftovers(), [])
                    os.unlink(output)

    def start_held(self, arguments, gate):
        """A child process started while the gate holds the workers; returns once its job's
        temporary file exists. No core file is written (SIGQUIT)."""
        def prepare():
            import resource
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        before = self.leftovers()
        process = subprocess.Popen(arguments, env=cluster.environment(), cwd=self.folder.name,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=prepare)
        self.wait_for(lambda: set(self.leftovers()) - set(before), "a temporary file", process)
        return process

    def test_every_ending_signal_to_the_command_removes_its_temporary_file(self):
        source = self.make_input("in", 5_000)
        output = self.path("out")
        cases = ((signal.SIGHUP, "0.1"), (signal.SIGQUIT, "10"), (signal.SIGTERM, "0.1"),
                 (signal.SIGINT, "10"), (signal.SIGALRM, "0.1"), (signal.SIGUSR1, "10"),
                 (signal.SIGUSR2, "0.1"))
        for number, range_mib in cases:
            with self.subTest(signal=number.name):
                with open(output, "wb") as file:
                    file.write(b"kept")
                gate = Gate(CLIENT)
                try:
                    process = self.start_held(
                        command("--scheduler", CLUSTER.address, "--range-mib", range_mib,
                                source, output, *ARGUMENTS), gate)
                    time.sleep(0.3)  # the client is waiting on its tasks (or not yet: either)
                    process.send_signal(number)
                    stderr = process.communicate(timeout=60)[1].decode()
                finally:
                    gate.open()
                interrupted = number == signal.SIGINT
                self.assertEqual(process.returncode, 130 if interrupted else -number, stderr)
                self.assertEqual(stderr, "krd418.dask: %s: nothing delivered, no temporary "
                                 "file left\n" % ("interrupted" if interrupted else
                                                  "ended by " + number.name))
                self.assertEqual(self.leftovers(), [])
                with open(output, "rb") as file:
                    self.assertEqual(file.read(), b"kept")

    def test_a_program_with_futures_pending_removes_their_temporary_files_as_it_ends(self):
        # sync=False: the call has returned; the program then exits, or a signal ends it.
        source = self.make_input("in", 5_000)
        output = self.path("out")
        script = ("import distributed, krd418.dask, os, sys, time\n"
                  "client = distributed.Client(sys.argv[1])\n"
                  "future = krd418.dask.convert_file(sys.argv[2], sys.argv[3], 'S80',\n"
                  "                                  range_bytes=int(sys.argv[4]), sync=False)\n"
                  "if sys.argv[5] == 'exit':\n"
                  "    sys.exit(0)\n"
                  "time.sleep(120)\n")
        cases = (("exit", 0, "the program ended", "80000"),
                 ("exit", 0, "the program ended", "10000000"),
                 (signal.SIGHUP, -signal.SIGHUP, "ended by SIGHUP", "80000"),
                 (signal.SIGQUIT, -signal.SIGQUIT, "ended by SIGQUIT", "10000000"),
                 (signal.SIGTERM, -signal.SIGTERM, "ended by SIGTERM", "80000"),
                 (signal.SIGALRM, -signal.SIGALRM, "ended by SIGALRM", "10000000"),
                 (signal.SIGUSR1, -signal.SIGUSR1, "ended by SIGUSR1", "80000"),
                 (signal.SIGUSR2, -signal.SIGUSR2, "ended by SIGUSR2", "10000000"),
                 (signal.SIGINT, None, "the program ended", "80000"))
        for end, status, cause, range_bytes in cases:
            with self.subTest(end=end, range_bytes=range_bytes):
                gate = Gate(CLIENT)
                try:
                    process = self.start_held(
                        [sys.executable, "-c", script, CLUSTER.address, source, output,
                         range_bytes, "exit" if end == "exit" else "wait"], gate)
                    if end != "exit":
                        time.sleep(0.3)  # in its sleep
                        process.send_signal(end)
                    stderr = process.communicate(timeout=60)[1].decode()
                finally:
                    gate.open()
                if status is not None:
                    self.assertEqual(process.returncode, status, stderr)
                else:
                    self.assertNotEqual(process.returncode, 0, stderr)  # KeyboardInterrupt
                self.assertIn("krd418.dask: %s before the job on %s ended: nothing delivered, "
                              "its temporary file removed\n" % (cause, output), stderr)
                self.assertEqual(self.leftovers(), [])
                time.sleep(0.5)  # any task let go of by the scheduler
                self.assertFalse(os.path.exists(output))

    def test_a_temporary_file_left_by_a_killed_client_is_removed_by_the_next_run(self):
        source = self.make_input("in", 5_000)
        output = self.path("out")
        gate = Gate(CLIENT)
        try:
            process = self.start_held(command("--scheduler", CLUSTER.address, "--range-mib",
                                              "0.1", source, output, *ARGUMENTS), gate)
            process.kill()
            process.communicate(timeout=60)
        finally:
            gate.open()
        (left,) = self.leftovers()
        # Beside it: a temporary file a running job holds (made here, held by this process),
        # and one left by another user: neither is touched.
        held_name, _, holder = krd418.dask._create_temporary(output, "%s-0" % ("a" * 32),
                                                             keep=True)
        others = krd418.dask._temporary_name(output, "%s-0" % ("b" * 32))
        with open(others, "wb") as file:
            file.write(b"another user's")
        os.chown(others, 65534, 65534)
        try:
            time.sleep(0.05)  # the job starts later than the files were made
            run = self.run_command(["--scheduler", CLUSTER.address, "--range-mib", "0.1",
                                    source, output] + list(ARGUMENTS))
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stderr.decode(), "krd418.dask: removed %s, the temporary file "
                             "of an earlier job on %s that did not end\n"
                             % (self.path(left), output))
            self.assertTrue(cmp(output, source + ".expected"))
            self.assertEqual(self.leftovers(), sorted([os.path.basename(held_name),
                                                       os.path.basename(others)]))
        finally:
            os.close(holder)
            os.unlink(held_name)
            os.unlink(others)

    def test_a_signal_just_as_the_temporary_file_is_made_leaves_none(self):
        # The signal comes the moment the file exists, before the call has noted it.
        source = self.make_input("in", 3_000)
        script = ("import distributed, os, signal, sys, krd418.dask as d\n"
                  "create = d._create_temporary\n"
                  "def racing(*arguments, **keywords):\n"
                  "    made = create(*arguments, **keywords)\n"
                  "    os.kill(os.getpid(), getattr(signal, sys.argv[4]))\n"
                  "    sum(range(10000))  # a handler not put off runs here\n"
                  "    return made\n"
                  "d._create_temporary = racing\n"
                  "client = distributed.Client(sys.argv[1])\n"
                  "try:\n"
                  "    d.convert_file(sys.argv[2], sys.argv[3], 'S80', range_bytes=80_000)\n"
                  "except KeyboardInterrupt:\n"
                  "    print('KeyboardInterrupt', flush=True)\n")
        for name, status in (("SIGINT", 0), ("SIGTERM", -signal.SIGTERM),
                             ("SIGHUP", -signal.SIGHUP)):
            with self.subTest(signal=name):
                run = subprocess.run([sys.executable, "-c", script, CLUSTER.address, source,
                                      self.path("out"), name], env=cluster.environment(),
                                     capture_output=True, timeout=60)
                self.assertEqual(run.returncode, status, run.stderr)
                if name == "SIGINT":
                    self.assertEqual(run.stdout, b"KeyboardInterrupt\n")
                self.assertEqual(self.leftovers(), [])
                self.assertFalse(os.path.exists(self.path("out")))

    def test_keyboard_interrupt_reaches_the_caller(self):
        source = self.make_input("in", 5_000)
        script = ("import krd418.dask, distributed, sys\n"
                  "client = distributed.Client(sys.argv[1])\n"
                  "try:\n"
                  "    krd418.dask.convert_file(sys.argv[2], sys.argv[3], 'S80')\n"
                  "except KeyboardInterrupt:\n"
                  "    print('KeyboardInterrupt', flush=True)\n")
        gate = Gate(CLIENT)
        try:
            process = subprocess.Popen(
                [sys.executable, "-c", script, CLUSTER.address, source, self.path("out")],
                env=cluster.environment(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 30
            while not self.leftovers() and time.monotonic() < deadline:
                time.sleep(0.02)
            time.sleep(0.3)
            sent = time.monotonic()
            process.send_signal(signal.SIGINT)
            stdout, stderr = process.communicate(timeout=10)
            self.assertLess(time.monotonic() - sent, 3.0)  # about a second, on a busy machine
        finally:
            gate.open()
        self.assertEqual(stdout, b"KeyboardInterrupt\n", stderr)
        self.assertEqual(self.leftovers(), [])
        self.assertFalse(os.path.exists(self.path("out")))

    def test_the_progress_line_on_a_terminal_is_in_mib(self):
        source = self.make_input("in", 40_000)
        leader, follower = pty.openpty()
        try:
            run = subprocess.run(command("--scheduler", CLUSTER.address, "--range-mib", "0.5",
                                         source, self.path("out"), *ARGUMENTS),
                                 env=cluster.environment(), stderr=follower, timeout=60)
            os.close(follower)
            follower = None
            text = b""
            while True:
                try:
                    piece = os.read(leader, 4096)
                except OSError:
                    break
                if not piece:
                    break
                text += piece
        finally:
            os.close(leader)
            if follower is not None:
                os.close(follower)
        self.assertEqual(run.returncode, 0, text)
        self.assertRegex(text.decode(), r"\r3 of 3 MiB, 100%, [\d.]+ MiB/s, 0 s left")
        self.assertNotIn(b" MB", text)
        self.assertTrue(cmp(self.path("out"), source + ".expected"))

    def test_futures_watched_by_distributed_progress_off_a_terminal(self):
        # As a notebook would: futures returned at once, watched, combined, then read.
        pairs = []
        for number in range(3):
            source = self.make_input("in%d" % number, 4_000 + number)
            pairs.append((source, self.path("out%d" % number)))
        pairs.append((self.path("missing"), self.path("out-missing")))
        script = (
            "import distributed, krd418.dask, sys, json\n"
            "client = distributed.Client(sys.argv[1])\n"
            "pairs = json.loads(sys.argv[2])\n"
            "futures = krd418.dask.convert_files(pairs, 'S80', '/8-12', '/40-20',\n"
            "                                    range_bytes=80_000, sync=False)\n"
            "assert all(isinstance(f, distributed.Future) for f in futures)\n"
            "distributed.progress(futures[:3])\n"
            "distributed.wait(futures)\n"
            "print()\n"
            "for future in futures:\n"
            "    print(future.status, future.result() if future.status == 'finished' else\n"
            "          type(future.exception()).__name__)\n")
        import json

        run = subprocess.run([sys.executable, "-c", script, CLUSTER.address, json.dumps(pairs)],
                             env=cluster.environment(), capture_output=True, timeout=60,
                             stdin=subprocess.DEVNULL)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.decode().splitlines()
        self.assertRegex(run.stdout.decode(), r"100% Completed")
        self.assertEqual(lines[-4:], ["finished %d" % os.path.getsize(s + ".expected")
                                      for s, _ in pairs[:3]] + ["error ConversionError"])
        for source, output in pairs[:3]:
            self.assertTrue(cmp(output, source + ".expected"))
        self.assertEqual(self.leftovers(), [])


class QuietTest(Files):
    """Runs that succeed print nothing on standard error: a user's script whose client comes
    from DASK_SCHEDULER_ADDRESS, one with a client of its own, and the command, each run
    many times at once (a client closing under load is where a stray report came from)."""

    SCRIPTS = (
        "import sys, krd418.dask\n"
        "print(int(krd418.dask.convert_file(sys.argv[1], sys.argv[2], 'S80', '/8-12',"
        " range_bytes=1 << 19)))\n",
        "import sys, krd418.dask\nfrom distributed import Client\n"
        "with Client() as client:\n"
        "    print(int(krd418.dask.convert_file(sys.argv[1], sys.argv[2], 'S80', '/8-12',"
        " client=client, range_bytes=1 << 19)))\n",
    )

    def test_successful_runs_leave_standard_error_empty(self):
        source = os.path.join(self.folder.name, "in.ebc")
        with open(source, "wb") as file:
            file.write(random_records(self.random, 80, 30000))
        run_krd418(source, source + ".sjis", "S80", "/8-12")
        with open(source + ".sjis", "rb") as file:
            expected = file.read()
        env = dict(cluster.environment(), DASK_SCHEDULER_ADDRESS=CLUSTER.address,
                   LANG="C.UTF-8")
        runs = []
        for number in range(16):
            output = os.path.join(self.folder.name, "out%d" % number)
            kind = number % 3
            arguments = (command("--range-mib", "0.5", source, output, "S80", "/8-12")
                         if kind == 2 else [sys.executable, "-c", self.SCRIPTS[kind], source,
                                            output])
            runs.append((kind, output, subprocess.Popen(
                arguments, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                text=True)))
        for kind, output, run in runs:
            out, err = run.communicate(timeout=240)
            self.assertEqual((run.returncode, err), (0, ""), kind)
            self.assertEqual(out, "" if kind == 2 else "%d\n" % len(expected), kind)
            with open(output, "rb") as file:
                self.assertEqual(file.read(), expected, kind)


class LostClusterTest(Files):
    def test_a_scheduler_lost_mid_job_is_one_line(self):
        # Killed while the client sends a job of 200 ranges, and while it waits on them.
        source = self.make_input("in", 40_000)
        output = self.path("out")
        for when in ("sending", "waiting"):
            with self.subTest(when=when):
                with open(output, "wb") as file:
                    file.write(b"kept")
                lone = Cluster(workers=1)
                try:
                    client = lone.client()
                    gate = Gate(client)
                    process = subprocess.Popen(
                        command("--scheduler", lone.address, "--range-mib", "0.0153",
                                source, output, *ARGUMENTS),
                        env=cluster.environment(), stderr=subprocess.PIPE)
                    deadline = time.monotonic() + 60
                    while not self.leftovers() and time.monotonic() < deadline:
                        time.sleep(0.005)
                    if when == "waiting":
                        seen = lambda: sum(1 for k in client.run_on_scheduler(
                            lambda dask_scheduler: list(dask_scheduler.tasks))
                            if str(k).startswith("krd418-commit-"))
                        while not seen() and time.monotonic() < deadline:
                            time.sleep(0.05)
                    os.killpg(lone.scheduler.pid, signal.SIGKILL)
                    stderr = process.communicate(timeout=120)[1].decode()
                    del gate
                    client.close()
                finally:
                    lone.stop()
                self.assertEqual(process.returncode, 1, stderr)
                self.assertNotIn("Traceback", stderr)
                self.assertEqual(len(stderr.splitlines()), 1, stderr)
                self.assertRegex(stderr, r"^krd418.dask: (%s -> %s: the connection to the "
                                 r"scheduler was lost: nothing was delivered|lost the "
                                 r"connection to the scheduler %s: nothing delivered, no "
                                 r"temporary file left)\n$" % (source, output, lone.address))
                with open(output, "rb") as file:
                    self.assertEqual(file.read(), b"kept")
                self.assertEqual(self.leftovers(), [])

    def test_a_cluster_that_loses_every_worker_fails_the_job_in_bounded_time(self):
        lone = Cluster(workers=1)
        try:
            client = lone.client()
            source = self.make_input("in", 5_000)
            for range_bytes in (80_000, 1 << 20):
                with self.subTest(range_bytes=range_bytes):
                    if not lone.workers:
                        lone.add_worker("again")
                        lone.wait_for_workers(1)
                    gate = Gate(client)
                    outcome = []

                    def job():
                        try:
                            krd418.dask.convert_file(client, source, self.path("out"),
                                                     *ARGUMENTS, range_bytes=range_bytes,
                                                     no_workers_timeout=1.0)
                        except BaseException as error:
                            outcome.append(error)

                    thread = threading.Thread(target=job)
                    thread.start()
                    deadline = time.monotonic() + 30
                    while not self.leftovers() and time.monotonic() < deadline:
                        time.sleep(0.02)
                    os.kill(lone.workers[-1].pid, signal.SIGKILL)
                    lone.workers.pop().wait(10)
                    killed = time.monotonic()
                    thread.join(30)
                    self.assertFalse(thread.is_alive())
                    self.assertLess(time.monotonic() - killed, 8)
                    self.assertEqual(len(outcome), 1)
                    self.assertIsInstance(outcome[0], krd418.dask.ConversionError)
                    self.assertIn("no worker for 1 s", str(outcome[0]))
                    self.assertEqual(self.leftovers(), [])
                    self.assertFalse(os.path.exists(self.path("out")))
                    del gate
            client.close()
        finally:
            lone.stop()


if __name__ == "__main__":
    unittest.main()

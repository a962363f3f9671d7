"""krd418.dask on a real cluster: a scheduler and three workers started as processes on
127.0.0.1, converting files of many ranges with raw runs crossing the range ends, compared
with the krd418 program by cmp; a worker killed mid-job; a range whose write fails; an input
that is not a whole number of records; many files at once; the command over TLS."""

import os
import random
import signal
import subprocess
import sys
import tempfile
import unittest

import cluster
from cluster import Cluster, random_records, run_krd418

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


class DaskTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="krd418_dask_")
        self.random = random.Random(418)

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def make_input(self, name, records, trailing=0, record_size=80, quiet=()):
        data = bytearray(random_records(self.random, record_size, records) + b"\xC1" * trailing)
        for start, end, opens in quiet:
            # Bytes from `start` to `end` that neither open nor end a run: run-ending bytes
            # and 0x00 become blanks; with `opens`, a 0x00 at byte 70 of the first record
            # (no field there) opens a run that lasts through them.
            data[start:end] = bytes(0x40 if b == 0 or (b & 0x0C) == 0x0C else b
                                    for b in data[start:end])
            if opens:
                data[start + 70] = 0x00
        with open(self.path(name), "wb") as file:
            file.write(data)
        run_krd418(self.path(name), self.path(name + ".expected"),
                   "S%d" % record_size, *ARGUMENTS[1:])
        return self.path(name)

    def leftovers(self):
        return sorted(n for n in os.listdir(self.folder.name) if n.endswith(".krd418-part"))

    def test_the_cluster_listens_on_loopback_only(self):
        addresses = cluster.listening_addresses(CLUSTER.pids())
        self.assertGreaterEqual(len(addresses), 4)
        for address in addresses:
            self.assertTrue(cluster.is_loopback(address), address)

    def test_many_ranges_give_krd418s_bytes(self):
        # 37 ranges of 1,000 records (the last shorter), each read in chunks of 200, with
        # runs open across their ends; a run open through the whole of ranges 4 and 5
        # (from range 3 into range 6); range 12 entered inside a run that ends in its first
        # chunk, and neither opening nor ending one in its last two, so that only its exit
        # when entered outside is its last chunks' exit; a 0x00 as the last byte of range
        # 10; and a partial record at the end, ignored.
        source = self.make_input("in", 36_123, trailing=33, quiet=(
            (2_500 * 80, 5_400 * 80, True),
            (10_999 * 80, 11_010 * 80, True),
            (11_600 * 80, 12_050 * 80, False)))
        with open(source, "r+b") as file:
            file.seek(10_000 * 80 - 1)
            file.write(b"\x00")
        run_krd418(source, source + ".expected", *ARGUMENTS)
        written = krd418.dask.convert_file(CLIENT, source, self.path("out"), *ARGUMENTS,
                                           range_bytes=80_000, chunk_bytes=16_000)
        self.assertTrue(cmp(self.path("out"), source + ".expected"))
        self.assertEqual(written, os.path.getsize(source + ".expected"))
        self.assertEqual(self.leftovers(), [])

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
        # sixth on) fail with EFBIG, and the first to fail is named.
        source = self.make_input("in", (FILE_SIZE_LIMIT + (2 << 20)) // 80)
        with open(self.path("out"), "wb") as file:
            file.write(b"kept")
        with self.assertRaises(krd418.dask.ConversionError) as caught:
            krd418.dask.convert_file(CLIENT, source, self.path("out"), *ARGUMENTS,
                                     range_bytes=1 << 20)
        message = str(caught.exception)
        self.assertRegex(message, r"range [6-9] of 9 \(input bytes \d+-\d+\) failed")
        self.assertIn("File too large", message)
        with open(self.path("out"), "rb") as file:
            self.assertEqual(file.read(), b"kept")
        self.assertEqual(self.leftovers(), [])

    def test_a_missing_input_and_refused_arguments_fail_before_any_task(self):
        with self.assertRaises(krd418.dask.ConversionError) as caught:
            krd418.dask.convert_file(CLIENT, self.path("missing"), self.path("out"), *ARGUMENTS)
        self.assertIn("No such file or directory", str(caught.exception))
        with self.assertRaises(krd418.RefusalError):
            krd418.dask.convert_file(CLIENT, self.path("missing"), self.path("out"), "S0")
        self.assertFalse(os.path.exists(self.path("out")))

    def test_zz_a_worker_killed_mid_job_is_survived(self):
        # Run last in this class: it leaves the cluster one worker short, then replaces it.
        source = self.make_input("in", 60_000)
        killed = []

        def kill_one(done, total):
            if not killed and done >= total // 4:
                victim = CLUSTER.workers[0]
                os.kill(victim.pid, signal.SIGKILL)
                killed.append((done, total))

        krd418.dask.convert_file(CLIENT, source, self.path("out"), *ARGUMENTS,
                                 range_bytes=64_000, progress=kill_one)
        self.assertEqual(len(killed), 1)
        self.assertLess(killed[0][0], killed[0][1], "the job had ended before the kill")
        self.assertTrue(cmp(self.path("out"), source + ".expected"))
        self.assertEqual(self.leftovers(), [])
        self.assertIsNotNone(CLUSTER.workers[0].wait(10))
        CLUSTER.workers.pop(0)
        CLUSTER.add_worker("worker3")
        CLUSTER.wait_for_workers(3)


class CommandTest(unittest.TestCase):
    """python3 -m krd418.dask, over TLS with certificates made for the test."""

    def test_the_command_converts_over_tls_and_fails_without_certificates(self):
        with tempfile.TemporaryDirectory(prefix="krd418_tls_") as folder:
            certificates = cluster.make_certificates(folder)
            tls_cluster = Cluster(workers=1, tls=certificates)
            try:
                self.assertTrue(tls_cluster.address.startswith("tls://127.0.0.1:"))
                source = os.path.join(folder, "in")
                with open(source, "wb") as file:
                    file.write(random_records(random.Random(7), 80, 5000))
                run_krd418(source, source + ".expected", *ARGUMENTS)
                output = os.path.join(folder, "out")
                tls = ["--tls-ca-file", certificates["ca"], "--tls-cert", certificates["cert"],
                       "--tls-key", certificates["key"]]
                command = [sys.executable, "-m", "krd418.dask", "--scheduler",
                           tls_cluster.address]
                run = subprocess.run(command + tls + ["--range-mib", "0.1", source, output] +
                                     list(ARGUMENTS), env=cluster.environment(),
                                     capture_output=True, timeout=60)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.stderr, b"")  # no progress line off a terminal
                self.assertTrue(cmp(output, source + ".expected"))

                # The same certificates from Dask's configuration (here its environment
                # variables) instead of the command line.
                os.unlink(output)
                configured = dict(cluster.environment(),
                                  DASK_DISTRIBUTED__COMM__TLS__CA_FILE=certificates["ca"],
                                  DASK_DISTRIBUTED__COMM__TLS__CLIENT__CERT=certificates["cert"],
                                  DASK_DISTRIBUTED__COMM__TLS__CLIENT__KEY=certificates["key"])
                run = subprocess.run(command + [source, output] + list(ARGUMENTS),
                                     env=configured, capture_output=True, timeout=60)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertTrue(cmp(output, source + ".expected"))

                # Without the certificates the client cannot speak to the scheduler.
                os.unlink(output)
                run = subprocess.run(command + [source, output] + list(ARGUMENTS),
                                     env=cluster.environment(), capture_output=True, timeout=60)
                self.assertEqual(run.returncode, 1)
                self.assertFalse(os.path.exists(output))

                # A refusal is krd418's message and status 1.
                run = subprocess.run(command + tls + [source, output, "S0"],
                                     env=cluster.environment(), capture_output=True, timeout=60)
                self.assertEqual(run.returncode, 1)
                self.assertIn("レコードサイズが不正です（KRD418）", run.stderr.decode())
            finally:
                tls_cluster.stop()


if __name__ == "__main__":
    unittest.main()

"""Ctrl-C during krd418.convert_file: a real SIGINT to a child Python process converting a
long input (a FIFO the test keeps feeding, so that the conversion would run on for seconds)
stops it with KeyboardInterrupt before the input ends, and the output is an exact prefix of
krd418's output for the input. Nothing is timed: the feeding waits after a few blocks until
the signal is sent, and then slows to a block every half second, so that the child, however
slowly a loaded machine runs it, can neither finish before the signal nor long after. A FIFO that
delivers a few records and then nothing (held open, so that no end comes) is stopped too,
with every whole record it delivered written."""

import array
import fcntl
import os
import termios
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import krd418
from cluster import random_records, run_krd418

BLOCKS = 48  # 1 MB each
FEED_SECONDS = 8.0  # how long feeding every block takes: the run's length if not stopped
SLOW_SECONDS = 0.5  # a block's pause once the signal is sent
BEFORE_SIGNAL = 4  # blocks fed before the signal is sent (more than the 2 MB waited for)

CHILD = r"""
import sys, krd418
try:
    krd418.convert_file(sys.argv[1], sys.argv[2], "S80", "/8-12", "/40-20",
                        threads=int(sys.argv[3]))
except KeyboardInterrupt as interrupt:
    print("KeyboardInterrupt", *getattr(interrupt, "__notes__", []), flush=True)
    sys.exit(3)
print("finished", flush=True)
"""


class InterruptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="krd418_interrupt_")
        cls.block = random_records(random.Random(31), 80, 12500)
        whole = os.path.join(cls.folder.name, "whole.ebc")
        with open(whole, "wb") as file:
            for _ in range(BLOCKS):
                file.write(cls.block)
        cls.expected_path = os.path.join(cls.folder.name, "whole.sjis")
        run_krd418(whole, cls.expected_path, "S80", "/8-12", "/40-20")
        os.unlink(whole)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def feed(self, fifo, stop, sent):
        """Writes the blocks into the FIFO over FEED_SECONDS, waiting after BEFORE_SIGNAL of
        them for the signal and slower after it, until told to stop."""
        try:
            with open(fifo, "wb") as file:
                for block in range(BLOCKS):
                    while block == BEFORE_SIGNAL and not (sent.is_set() or stop.is_set()):
                        sent.wait(0.05)
                    if stop.is_set():
                        return
                    file.write(self.block)
                    file.flush()
                    stop.wait(SLOW_SECONDS if sent.is_set() else FEED_SECONDS / BLOCKS)
        except BrokenPipeError:
            pass

    def interrupt(self, threads):
        fifo = os.path.join(self.folder.name, "in-%d.fifo" % threads)
        output = os.path.join(self.folder.name, "out-%d.sjis" % threads)
        os.mkfifo(fifo)
        stop = threading.Event()
        sent = threading.Event()
        feeder = threading.Thread(target=self.feed, args=(fifo, stop, sent))
        child = subprocess.Popen([sys.executable, "-c", CHILD, fifo, output, str(threads)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        feeder.start()
        try:
            while not (os.path.exists(output) and os.path.getsize(output) > 2_000_000):
                self.assertIsNone(child.poll(), child.stderr.read() if child.poll() else "")
                time.sleep(0.02)
            sent.set()
            child.send_signal(signal.SIGINT)
            out, err = child.communicate()
        finally:
            stop.set()
            if child.poll() is None:
                child.kill()
                child.wait()
            # A feeder still opening the FIFO is let go by opening its other end.
            if feeder.is_alive():
                try:
                    os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
                except OSError:
                    pass
            feeder.join()
        return child.returncode, out, err, output

    def test_sigint_stops_the_conversion_and_leaves_an_exact_prefix(self):
        with open(self.expected_path, "rb") as file:
            expected = file.read()
        for threads in (1, 4):
            status, out, err, output = self.interrupt(threads)
            self.assertEqual(status, 3, (threads, out, err))
            self.assertTrue(out.startswith("KeyboardInterrupt"), (out, err))
            with open(output, "rb") as file:
                written = file.read()
            self.assertGreater(len(written), 2_000_000)
            self.assertLess(len(written), len(expected))
            self.assertEqual(written, expected[:len(written)], threads)
            self.assertIn("holds the first %d bytes" % len(written), out)

    def test_sigint_stops_a_slow_fifo_that_gives_nothing_more(self):
        """The child reads what the FIFO delivered and then waits for more that never
        comes: only the cancel asked while it waits can stop it. Its output must be every
        whole record delivered, converted, and nothing else."""
        # Records that open and close raw runs, so that a prefix cut in the wrong place or
        # converted without its entry state shows.
        records = random_records(random.Random(47), 80, 40)
        expected_path = os.path.join(self.folder.name, "slow.sjis")
        whole = os.path.join(self.folder.name, "slow.ebc")
        for threads, delivered, partial in ((1, 3, 0), (1, 4, 17), (4, 1, 0), (4, 6, 79),
                                            (2, 0, 0)):
            with self.subTest(threads=threads, delivered=delivered, partial=partial):
                with open(whole, "wb") as file:
                    file.write(records[:delivered * 80])
                run_krd418(whole, expected_path, "S80", "/8-12", "/40-20")
                with open(expected_path, "rb") as file:
                    expected = file.read()
                fifo = os.path.join(self.folder.name, "slow-%d-%d.fifo" % (threads, delivered))
                output = os.path.join(self.folder.name, "slow-%d-%d.sjis" % (threads, delivered))
                os.mkfifo(fifo)
                child = subprocess.Popen([sys.executable, "-c", CHILD, fifo, output,
                                          str(threads)], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True)
                writer = None
                try:
                    writer = os.open(fifo, os.O_WRONLY)  # waits for the child to open it
                    # A record at a time, each taken by the child before the next is given.
                    pieces = [records[k * 80:(k + 1) * 80] for k in range(delivered)]
                    if partial:
                        pieces.append(records[delivered * 80:delivered * 80 + partial])
                    for piece in pieces:
                        os.write(writer, piece)
                        self.wait_until_taken(writer, child)
                    # Given time to sit in its read: not needed for the test to pass, only
                    # for it to show the wait (a signal before the read is stopped as well).
                    time.sleep(0.3)
                    child.send_signal(signal.SIGINT)
                    sent = time.monotonic()
                    # Nothing more is written and the FIFO stays open: a run that does not
                    # stop waits here until this bound, far beyond any machine's delay.
                    try:
                        out, err = child.communicate(timeout=60)
                    except subprocess.TimeoutExpired:
                        self.fail("the run did not stop on SIGINT while its input was silent")
                    took = time.monotonic() - sent
                finally:
                    if child.poll() is None:
                        child.kill()
                        child.communicate()
                    if writer is not None:
                        os.close(writer)
                self.assertEqual(child.returncode, 3, (out, err))
                self.assertTrue(out.startswith("KeyboardInterrupt"), (out, err))
                with open(output, "rb") as file:
                    self.assertEqual(file.read(), expected)
                self.assertIn("holds the first %d bytes" % len(expected), out)
                self.assertEqual(err, "")
                print("\n  threads %d: stopped %.2f s after SIGINT" % (threads, took),
                      file=sys.stderr)

    @staticmethod
    def wait_until_taken(writer, child):
        """Waits until the FIFO holds nothing: the child has read what was written."""
        left = array.array("i", [0])
        while True:
            fcntl.ioctl(writer, termios.FIONREAD, left)
            if left[0] == 0:
                return
            if child.poll() is not None:
                raise AssertionError("the child ended early: %s" % (child.communicate(),))
            time.sleep(0.01)


class SizeIsNotLengthTest(unittest.TestCase):
    """Inputs whose size is not their length (/proc, /sys, a device, a FIFO) read by
    krd418.convert_file to their end, as krd418 reads them, at one thread and at several."""

    def test_the_bytes_are_krd418s(self):
        with tempfile.TemporaryDirectory(prefix="krd418_lengths_") as folder:
            records = random_records(random.Random(5), 80, 3_000) + b"\xC1" * 17
            plain = os.path.join(folder, "plain")
            with open(plain, "wb") as file:
                file.write(records)
            fifo = os.path.join(folder, "fifo")
            os.mkfifo(fifo)
            kernel = [name for name in ("/sys/kernel/mm/transparent_hugepage/enabled",
                                        "/sys/devices/system/cpu/online") if os.path.exists(name)]
            cases = [("/proc/version", ("S1",)), ("/dev/null", ("S80",)),
                     (fifo, ("S80", "/8-12", "/40-20"))] + [(kernel[0], ("S1",))] * bool(kernel)
            for input, arguments in cases:
                for threads in (1, 4):
                    with self.subTest(input=input, threads=threads):
                        expected = os.path.join(folder, "expected")
                        run_krd418(plain if input == fifo else input, expected, *arguments)
                        output = os.path.join(folder, "out")
                        feeder = None
                        if input == fifo:
                            def feed():
                                with open(fifo, "wb") as file:
                                    for at in range(0, len(records), 7_777):
                                        file.write(records[at:at + 7_777])
                            feeder = threading.Thread(target=feed)
                            feeder.start()
                        try:
                            written = krd418.convert_file(input, output, *arguments,
                                                          threads=threads)
                        finally:
                            # A feeder nobody read is let go by a reader that reads it out.
                            while feeder is not None and feeder.is_alive():
                                try:
                                    with open(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK),
                                              "rb") as drain:
                                        drain.read()
                                except OSError:
                                    pass
                                feeder.join(0.1)
                        with open(output, "rb") as got, open(expected, "rb") as wanted:
                            self.assertEqual(got.read(), wanted.read())
                        self.assertEqual(written, os.path.getsize(expected))


if __name__ == "__main__":
    unittest.main()

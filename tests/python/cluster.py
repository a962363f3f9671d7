"""A Dask scheduler and workers started as processes for a test, on 127.0.0.1 only, and
stopped within bounded time; and the test's paths (the built library and program)."""

import json
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(TESTS_DIR))
PYTHON_DIR = os.path.join(SOURCE_DIR, "python")
PROGRAM = os.environ.get("KRD418_BIN", "")
START_SECONDS = 30
STOP_SECONDS = 10


def environment():
    """The environment the cluster's processes run in: the package from the source tree
    (and this folder, for hold()), the library from the build tree, and Dask kept quiet and
    off the network."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([PYTHON_DIR, TESTS_DIR, env.get("PYTHONPATH", "")])
    env["DASK_DISTRIBUTED__WORKER__DAEMON"] = "False"
    env["DASK_LOGGING__DISTRIBUTED"] = "error"
    return env


def listening_addresses(pids):
    """The local addresses of the TCP sockets the processes listen on, as text."""
    inodes = set()
    for pid in pids:
        folder = "/proc/%d/fd" % pid
        for fd in os.listdir(folder):
            try:
                target = os.readlink(os.path.join(folder, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as lines:
            next(lines)
            for line in lines:
                parts = line.split()
                if parts[3] == "0A" and parts[9] in inodes:  # 0A: listening
                    found.append(parts[1])
    return found


def is_loopback(address):
    host = address.split(":")[0]
    return host in ("0100007F", "00000000000000000000000001000000")


class Cluster:
    """dask-scheduler and `workers` dask-worker processes, each with one thread and no
    nanny (so that killing one kills the worker), bound to 127.0.0.1. `file_size_limit`,
    if given, is the workers' RLIMIT_FSIZE: a write past it fails with EFBIG."""

    def __init__(self, workers=3, tls=None, file_size_limit=None):
        self.folder = tempfile.mkdtemp(prefix="krd418_cluster_")
        self.tls = tls
        self.file_size_limit = file_size_limit
        self.scheduler = None
        self.workers = []
        self.logs = []
        try:
            self._start(workers)
        except BaseException:
            self.stop()
            raise

    def _tls_options(self):
        if self.tls is None:
            return []
        return ["--tls-ca-file", self.tls["ca"], "--tls-cert", self.tls["cert"],
                "--tls-key", self.tls["key"]]

    def _spawn(self, arguments, name, limit=None):
        log = open(os.path.join(self.folder, name + ".log"), "wb")
        self.logs.append(log)

        def prepare():
            os.setsid()
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        return subprocess.Popen(arguments, stdout=log, stderr=subprocess.STDOUT,
                                env=environment(), cwd=self.folder, preexec_fn=prepare)

    def _start(self, workers):
        scheduler_file = os.path.join(self.folder, "scheduler.json")
        protocol = "tls" if self.tls else "tcp"
        # --no-dashboard still leaves the dashboard on 0.0.0.0:8787 in Debian 12's
        # distributed, so each dashboard is put on a free port of 127.0.0.1 instead.
        self.scheduler = self._spawn(
            ["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--protocol", protocol,
             "--dashboard-address", "127.0.0.1:0", "--scheduler-file", scheduler_file] +
            self._tls_options(), "scheduler")
        deadline = time.monotonic() + START_SECONDS
        while not os.path.exists(scheduler_file):
            self._check_alive(deadline)
        time.sleep(0.1)  # the file is written whole, but give the writer its close
        with open(scheduler_file) as file:
            self.address = json.load(file)["address"]
        for number in range(workers):
            self.add_worker("worker%d" % number)
        self.wait_for_workers(workers, deadline)

    def add_worker(self, name):
        worker = self._spawn(
            ["dask-worker", self.address, "--host", "127.0.0.1", "--no-nanny", "--nthreads", "1",
             "--name", name, "--dashboard-address", "127.0.0.1:0", "--memory-limit", "0",
             "--local-directory", self.folder, "--death-timeout", str(START_SECONDS)] +
            self._tls_options(), name, self.file_size_limit)
        worker.name = name
        self.workers.append(worker)
        return worker

    def _check_alive(self, deadline):
        for process in [self.scheduler] + self.workers:
            if process.poll() is not None:
                raise RuntimeError("a cluster process ended: %s" % self.log_text())
        if time.monotonic() > deadline:
            raise RuntimeError("the cluster did not start in %d s: %s"
                               % (START_SECONDS, self.log_text()))
        time.sleep(0.1)

    def wait_for_workers(self, count, deadline=None):
        from distributed import Client

        deadline = deadline or time.monotonic() + START_SECONDS
        with Client(self.address, security=self.security(), timeout="%ds" % START_SECONDS) as c:
            while len(c.scheduler_info()["workers"]) < count:
                self._check_alive(deadline)

    def security(self):
        if self.tls is None:
            return None
        from distributed import Security

        return Security(tls_ca_file=self.tls["ca"], tls_client_cert=self.tls["cert"],
                        tls_client_key=self.tls["key"], require_encryption=True)

    def client(self):
        from distributed import Client

        return Client(self.address, security=self.security(), timeout="%ds" % START_SECONDS)

    def pids(self):
        return [p.pid for p in [self.scheduler] + self.workers if p.poll() is None]

    def log_text(self):
        text = []
        for log in self.logs:
            log.flush()
            with open(log.name, "rb") as file:
                text.append("%s:\n%s" % (os.path.basename(log.name),
                                          file.read()[-2000:].decode(errors="replace")))
        return "\n".join(text)

    def stop(self):
        processes = [p for p in self.workers + [self.scheduler] if p is not None]
        for process in processes:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        deadline = time.monotonic() + STOP_SECONDS
        for process in processes:
            try:
                process.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        for log in self.logs:
            log.close()
        subprocess.run(["rm", "-rf", self.folder], check=False)


def hold(name, seconds=60):
    """A task that keeps its worker busy until the distributed.Event `name` is set."""
    from distributed import Event

    Event(name).wait(seconds)


class Gate:
    """Every worker of the cluster kept busy by a hold() task until the gate is opened, so
    that a job's tasks wait in the scheduler's queue meanwhile."""

    def __init__(self, client):
        from distributed import Event

        self.client = client
        self.name = "krd418-test-gate-%d" % id(self)
        self.event = Event(self.name, client=client)
        self.event.clear()
        workers = list(client.scheduler_info()["workers"])
        self.futures = [client.submit(hold, self.name, workers=[w], allow_other_workers=False,
                                      pure=False) for w in workers]
        deadline = time.monotonic() + START_SECONDS
        while sum(len(v) for v in client.processing().values()) < len(workers):
            if time.monotonic() > deadline:
                raise RuntimeError("the gate's tasks did not start")
            time.sleep(0.05)
        time.sleep(0.2)  # each hold() is inside its wait

    def open(self):
        self.event.set()
        for future in self.futures:
            future.result(timeout=START_SECONDS)


def make_certificates(folder):
    """A certificate authority and one certificate for 127.0.0.1 signed by it, made with
    openssl; the cluster's processes and the client all use that certificate."""
    def openssl(*arguments):
        subprocess.run(["openssl"] + list(arguments), check=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=krd418 test CA", "-keyout", "ca.key", "-out", "ca.pem")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
            "node.key", "-out", "node.csr")
    with open(os.path.join(folder, "node.ext"), "w") as file:
        file.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "node.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "node.ext", "-out", "node.pem")
    return {key: os.path.join(folder, file) for key, file in
            (("ca", "ca.pem"), ("cert", "node.pem"), ("key", "node.key"))}


def make_expired_certificate(folder):
    """A certificate for a client signed by the CA of make_certificates(folder), valid only
    on the first day of 2020."""
    def openssl(*arguments):
        subprocess.run(["openssl"] + list(arguments), check=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    with open(os.path.join(folder, "ca.conf"), "w") as file:
        file.write("[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\nnew_certs_dir = .\n"
                   "serial = serial\ndefault_md = sha256\npolicy = any\n[any]\n"
                   "commonName = supplied\n")
    with open(os.path.join(folder, "index.txt"), "w"):
        pass
    with open(os.path.join(folder, "serial"), "w") as file:
        file.write("1000\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=expired client", "-keyout",
            "expired.key", "-out", "expired.csr")
    openssl("ca", "-batch", "-config", "ca.conf", "-cert", "ca.pem", "-keyfile", "ca.key",
            "-in", "expired.csr", "-out", "expired.pem", "-notext", "-startdate",
            "20200101000000Z", "-enddate", "20200102000000Z")
    return {"cert": os.path.join(folder, "expired.pem"),
            "key": os.path.join(folder, "expired.key")}


def run_krd418(input, output, *arguments):
    """Runs the krd418 program; its status 1 is success."""
    status = subprocess.run([PROGRAM, input, output] + list(arguments)).returncode
    if status != 1:
        raise RuntimeError("krd418 failed with status %d" % status)


def random_records(random, record_size, records, field_at=None):
    """Records where raw runs are common and cross many records: mostly bytes that end no
    run, a few 0x00 that open one and a few run-ending bytes, and some double-byte records
    (22D) whose fields hold both."""
    no_run_end = bytes([0x40, 0xC1, 0xC2, 0xC9, 0xD1, 0xE2, 0xF0, 0xF5, 0xF9, 0x81, 0x4B,
                        0x30, 0x21, 0x22])
    table = bytes(no_run_end[b % len(no_run_end)] for b in range(256))
    data = bytearray(random.randbytes(record_size * records).translate(table))
    for _ in range(records * record_size // 400):
        data[random.randrange(len(data))] = 0x00
    for _ in range(records * record_size // 300):
        data[random.randrange(len(data))] = 0x0C | (random.randrange(256) & 0xF3)
    for record in range(0, records, 3):
        data[record * record_size:record * record_size + 3] = b"\xF2\xF2\xC4"
    return bytes(data)


if __name__ == "__main__":
    sys.exit("a helper for the tests, not a program")

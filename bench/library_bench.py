#!/usr/bin/python3
"""Times the library and the Dask path beside the programs, all in one run, and writes the
tables to stdout and to LIBRARY_RESULTS.md in the output folder (build/bench unless --out
says otherwise). See bench/README.md.

  1. One file (mixed records, --size MiB, page cache warm, fresh output each run, written
     back before the next):
     krd418, krd418-parallel -j 4, and krd418.dask on clusters of 1, 2 and 4 workers (one
     thread each, on this machine), round-robin, median of --runs; the Dask time is the
     client's call (scheduler and task overhead included, cluster start-up not). The Dask
     rows run its default path (each input byte read once, the converted bytes kept on
     the workers between the rounds), and on 4 workers also the path that reads each range
     twice; the bytes the workers read (rchar of /proc/PID/io, every read and pread of
     theirs, page cache hits included) are shown per input byte. Beside the medians, each
     run over the krd418-parallel -j 4 run of its own round (the median of those): on a
     shared machine the load drifts between rounds. The load average is printed at the
     start and at the end.
  2. --files files of 1 MiB: xargs -P 4 with krd418 against krd418.dask.convert_files on
     4 workers.
  3. The task overhead and the rounds' fixed latency of the Dask path: a small file cut
     into many tiny ranges, and into two.
  4. The C API's one-call conversion (krd418_library_speed) against the record loop's
     in-memory speed (krd418_kernel_speed), alternating, median of --runs.

Run it with Debian's python3 and python3-distributed, after building the release preset.
"""

import argparse
import os
import platform
import shlex
import statistics
import subprocess
import sys
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
sys.path.insert(0, os.path.join(ROOT, "python"))

MIXED = ("S256", "/16-40", "/100-40")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--size", type=int, default=2048, help="MiB of the one file")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--range-mib", type=int, default=128)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--parallel", help="krd418-parallel to time (default: the build's)")
    parser.add_argument("--data", default=os.path.join(ROOT, "build", "bench", "data"))
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "bench"))
    options = parser.parse_args()
    command = "bench/library_bench.py " + " ".join(shlex.quote(a) for a in sys.argv[1:])

    build = os.path.abspath(options.build)
    os.environ["KRD418_LIBRARY"] = os.path.join(build, "library", "libkrd418.so.0")
    os.environ["KRD418_BIN"] = os.path.join(build, "krd418")
    import cluster
    import krd418.dask

    krd = os.path.join(build, "krd418")
    parallel = options.parallel or os.path.join(build, "krd418-parallel")
    os.makedirs(options.data, exist_ok=True)
    big = os.path.join(options.data, "mixed-%d.dat" % options.size)
    if not os.path.exists(big):
        subprocess.run([os.path.join(build, "bench", "krd418_bench_gen"), "mixed",
                        str(options.size), "2", big], check=True)
    out = os.path.join(options.data, "library-out.dat")
    lines = []

    def emit(text=""):
        print(text, flush=True)
        lines.append(text)

    emit("## The library and the Dask path")
    emit()
    emit("`%s`, %s, %d cores, load average %.1f at the start, Debian python3 %s, "
         "distributed %s." % (command, cpu_name(), os.cpu_count(), os.getloadavg()[0],
                              platform.python_version(), __import__("distributed").__version__))
    emit()
    emit("krd418-parallel timed: `%s`." % os.path.relpath(parallel, ROOT))
    emit()

    def timed(run):
        if os.path.exists(out):
            os.unlink(out)
        # Each run starts with no other run's output waiting to be written back.
        os.sync()
        start = time.perf_counter()
        run()
        return time.perf_counter() - start

    def program(*words):
        def run():
            status = subprocess.run(list(words)).returncode
            if status != 1:
                raise SystemExit("%s failed: %d" % (words[0], status))
        return run

    clusters = {}
    try:
        for workers in (1, 2, 4):
            clusters[workers] = cluster.Cluster(workers=workers)
        clients = {w: c.client() for w, c in clusters.items()}
        range_bytes = options.range_mib << 20

        # 1. One file.
        methods = [("krd418", program(krd, big, out, *MIXED)),
                   ("krd418-parallel -j 4", program(parallel, "-j", "4", big, out, *MIXED))]
        reads = {}

        def dask_run(workers, path):
            def run():
                before = read_bytes(clusters[workers])
                result = krd418.dask.convert_file(clients[workers], big, out, *MIXED,
                                                  range_bytes=range_bytes, reads=path)
                if result.reads != path:
                    raise SystemExit("krd418.dask ran the %d-read path" % result.reads)
                name = dask_name(workers, path)
                reads.setdefault(name, []).append(read_bytes(clusters[workers]) - before)
            return run

        def dask_name(workers, path):
            return "krd418.dask, %d worker%s%s" % (workers, "s" * (workers > 1),
                                                  ", two reads" if path == 2 else "")

        for workers, path in ((1, 1), (2, 1), (4, 1), (4, 2)):
            methods.append((dask_name(workers, path), dask_run(workers, path)))
        subprocess.run(["cat", big], stdout=subprocess.DEVNULL, check=True)  # warm the cache
        times = {name: [] for name, _ in methods}
        round_loads = []
        for round in range(options.runs):
            # Round-robin, each round starting one method later, so that no method always
            # follows the same one.
            for name, run in methods[round % len(methods):] + methods[:round % len(methods)]:
                times[name].append(timed(run))
            round_loads.append(os.getloadavg()[0])
        loads = os.getloadavg()[0], max(round_loads)
        reference = statistics.median(times["krd418"])
        emit("### One file of %d MiB (mixed records, %s; ranges of %d MiB)" % (
            options.size, " ".join(MIXED), options.range_mib))
        emit()
        emit("| | median s | fastest–slowest s | GB/s | ÷ krd418 | ÷ krd418-parallel -j 4 "
             "| ÷ -j 4 of its round | bytes read ÷ input |")
        emit("|---|---|---|---|---|---|---|---|")
        size = os.path.getsize(big)
        best_parallel = statistics.median(times["krd418-parallel -j 4"])
        for name, _ in methods:
            t = statistics.median(times[name])
            read = ("%.2f" % (statistics.median(reads[name]) / size)) if name in reads else ""
            # On a shared machine the load drifts between rounds: each run over the -j 4 run
            # of its own round, the median of those.
            paired = statistics.median(a / b for a, b in zip(times[name],
                                                              times["krd418-parallel -j 4"]))
            emit("| %s | %.3f | %.3f–%.3f | %.2f | %.2f | %.2f | %.2f | %s |" % (
                name, t, min(times[name]), max(times[name]), size / t / 1e9, t / reference,
                t / best_parallel, paired, read))
        emit()
        emit("Load average (1 minute) at the end of these runs %.1f, at most %.1f after a round: "
             "the machine's other work shares its cores." % loads)
        emit()

        # 2. Many small files.
        small = os.path.join(options.data, "small")
        os.makedirs(small, exist_ok=True)
        names = [os.path.join(small, "in%04d" % k) for k in range(options.files)]
        if not all(os.path.exists(n) for n in names):
            with open(big, "rb") as source:
                for name in names:
                    with open(name, "wb") as file:
                        file.write(source.read(1 << 20))
        pairs = [(n, n + ".out") for n in names]
        listing = "".join(n + "\n" for n in names).encode()

        def xargs():
            subprocess.run(["xargs", "-P", "4", "-I", "{}", krd, "{}", "{}.out"] + list(MIXED),
                           input=listing)

        def dask_files():
            krd418.dask.convert_files(clients[4], pairs, *MIXED)

        def fresh(run):
            for _, output in pairs:
                if os.path.exists(output):
                    os.unlink(output)
            return timed(run)

        small_times = {"xargs -P 4 krd418": [], "krd418.dask.convert_files, 4 workers": []}
        for _ in range(options.runs):
            small_times["xargs -P 4 krd418"].append(fresh(xargs))
            small_times["krd418.dask.convert_files, 4 workers"].append(fresh(dask_files))
        emit("### %d files of 1 MiB" % options.files)
        emit()
        emit("| | median s | fastest–slowest s | ÷ xargs |")
        emit("|---|---|---|---|")
        base = statistics.median(small_times["xargs -P 4 krd418"])
        for name, values in small_times.items():
            emit("| %s | %.3f | %.3f–%.3f | %.2f |" % (
                name, statistics.median(values), min(values), max(values),
                statistics.median(values) / base))
        emit()

        # 3. The Dask path's fixed costs, on 4 workers: a 4 MiB file in 512 ranges of
        # 8 KiB and in 2 ranges, the tasks counted from Dask's task stream.
        tiny = os.path.join(options.data, "tiny.dat")
        with open(big, "rb") as source, open(tiny, "wb") as file:
            file.write(source.read(4 << 20))
        from distributed import get_task_stream

        def tasks_of(range_bytes):
            times, counts = [], []
            for _ in range(options.runs):
                with get_task_stream(clients[4]) as stream:
                    times.append(timed(lambda: krd418.dask.convert_file(
                        clients[4], tiny, out, *MIXED, range_bytes=range_bytes)))
                counts.append(len(stream.data))
            return statistics.median(times), max(counts)

        many, many_tasks = tasks_of(8192)
        two, two_tasks = tasks_of(2 << 20)
        emit("### Fixed costs of the Dask path (4 workers, a 4 MiB file)")
        emit()
        emit("| | median s | per task |")
        emit("|---|---|---|")
        emit("| 512 ranges of 8 KiB (%s tasks) | %.3f | %.2f ms of a worker's time |" % (
            format(many_tasks, ","), many, many / many_tasks * 4 * 1e3))
        emit("| 2 ranges (%d tasks) | %.3f | |" % (two_tasks, two))
        emit()
    finally:
        for client in locals().get("clients", {}).values():
            client.close()
        for c in clusters.values():
            c.stop()
        for name in [out]:
            if os.path.exists(name):
                os.unlink(name)

    # 4. The C API's one call against the record loop, in memory.
    kernel, library, whole = [], [], []
    sample = os.path.join(options.data, "mixed-256.dat")
    if not os.path.exists(sample):
        subprocess.run([os.path.join(build, "bench", "krd418_bench_gen"), "mixed", "256", "2",
                        sample], check=True)
    for _ in range(max(5, options.runs)):
        first = subprocess.run([os.path.join(build, "bench", "krd418_kernel_speed"), sample] +
                               list(MIXED), capture_output=True, text=True, check=True)
        kernel.append(float(first.stdout.split()[1]))
        kernel_set = first.stdout.split()[0]
        second = subprocess.run([os.path.join(build, "bench", "krd418_library_speed"), sample] +
                                list(MIXED), capture_output=True, text=True, check=True,
                                env=dict(os.environ, KRD418_KERNELS=kernel_set))
        values = dict((l.split()[0], float(l.split()[1])) for l in second.stdout.splitlines())
        library.append(values["batches"])
        whole.append(values["whole"])
    emit("### The C API in memory (256 MiB of mixed records, kernel set %s)" % kernel_set)
    emit()
    emit("| | median GB/s | ÷ record loop |")
    emit("|---|---|---|")
    k = statistics.median(kernel)
    emit("| record loop (krd418_kernel_speed) | %.2f | 1.00 |" % k)
    emit("| krd418_convert_records, the same 256 KiB batches | %.2f | %.2f |" % (
        statistics.median(library), statistics.median(library) / k))
    emit("| krd418_convert, one call over 256 MiB into another buffer | %.2f | %.2f |" % (
        statistics.median(whole), statistics.median(whole) / k))
    os.makedirs(options.out, exist_ok=True)
    with open(os.path.join(options.out, "LIBRARY_RESULTS.md"), "w") as file:
        file.write("\n".join(lines) + "\n")


def read_bytes(running):
    """What the cluster's workers have read so far: rchar of their /proc/PID/io."""
    total = 0
    for worker in running.workers:
        with open("/proc/%d/io" % worker.pid) as file:
            for line in file:
                if line.startswith("rchar:"):
                    total += int(line.split()[1])
    return total


def cpu_name():
    try:
        with open("/proc/cpuinfo") as file:
            for line in file:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.machine()


if __name__ == "__main__":
    main()

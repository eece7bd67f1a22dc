"""compile_composable over many small files from 1, 2, 4 and 8 threads.

The workload is a tool that parses a whole code base from a thread pool:
the standard library's .py files (found through sysconfig), split
round-robin over N Python threads, each thread calling
compile_composable(source) once per file and dropping the result. As an
anchor, zlib.compress(data, 1) runs on the same files' bytes with the same
threads: it also releases the GIL for work of a similar size per call, so
its scaling shows what this machine, at this moment, lets such a workload
reach. Both run in the same process and are interleaved round by round, so
that a change of the machine's load hits both alike.

Targets (printed as PASS or FAIL; the exit status is 0 whatever the
figures): 8 threads at least 4 times one thread, and at least the scaling
that zlib reaches in the same run.

    PYTHONPATH=build/python python3.12 bench/bench_files_threads.py [--rounds R]
"""

import argparse
import os
import statistics
import threading
import time
import zlib

import _tesvaro_native_engine as engine
from bench_parse import stdlib_files

SPEEDUP_TARGET = 4.0  # 8 threads / 1 thread, at least
THREAD_COUNTS = (1, 2, 4, 8)


def corpus():
    """(texts, datas): the files that are UTF-8 text and that the engine
    parses, as str for the engine and as bytes for zlib."""
    texts, datas = [], []
    for path in stdlib_files():
        try:
            with open(path, "rb") as handle:
                data = handle.read()
            text = data.decode("utf-8")
            engine.compile_composable(text)
        except (OSError, UnicodeDecodeError, SyntaxError):
            continue
        texts.append(text)
        datas.append(data)
    return texts, datas


def timed_pass(threads, items, call):
    """Seconds for `threads` threads to call `call` once on every item, the
    items dealt round-robin."""
    shares = [items[i::threads] for i in range(threads)]
    barrier = threading.Barrier(threads + 1)
    done = threading.Barrier(threads + 1)

    def worker(share):
        barrier.wait()
        for item in share:
            call(item)
        done.wait()

    pool = [threading.Thread(target=worker, args=(share,)) for share in shares]
    for thread in pool:
        thread.start()
    barrier.wait()
    start = time.perf_counter()
    done.wait()
    elapsed = time.perf_counter() - start
    for thread in pool:
        thread.join()
    return elapsed


def compress(data):
    zlib.compress(data, 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5,
                        help="timed passes per workload and thread count (best is kept)")
    options = parser.parse_args()
    texts, datas = corpus()
    size = sum(len(d) for d in datas)
    print(f"files: {len(texts)}, {size / 1e6:.1f} MB, mean {size / len(texts) / 1e3:.1f} kB; "
          f"parser {engine.parser_backend()}")
    print(f"cores: {os.cpu_count()}")
    if hasattr(os, "getloadavg"):
        print(f"load average: {os.getloadavg()[0]:.1f}")

    # One warm-up pass each, then rounds interleaved over thread counts and
    # workloads.
    timed_pass(8, texts, engine.compile_composable)
    timed_pass(8, datas, compress)
    times = {(name, n): [] for name in ("parse", "zlib") for n in THREAD_COUNTS}
    for _ in range(options.rounds):
        for n in THREAD_COUNTS:
            times[("parse", n)].append(timed_pass(n, texts, engine.compile_composable))
            times[("zlib", n)].append(timed_pass(n, datas, compress))

    def best(name, n):
        return min(times[(name, n)])

    print()
    print("threads | compile_composable        | zlib.compress(data, 1)")
    print("        | seconds   MB/s  speed-up  | seconds   MB/s  speed-up")
    for n in THREAD_COUNTS:
        row = [f"{n:7d}"]
        for name in ("parse", "zlib"):
            seconds = best(name, n)
            speedup = best(name, 1) / seconds
            spread = max(times[(name, 1)]) / min(times[(name, n)]), \
                min(times[(name, 1)]) / max(times[(name, n)])
            row.append(f"{seconds:7.3f} {size / seconds / 1e6:6.1f}  {speedup:5.2f}x "
                       f"({spread[1]:.2f}-{spread[0]:.2f})")
        print(" | ".join(row))
    parse_speedup = best("parse", 1) / best("parse", 8)
    zlib_speedup = best("zlib", 1) / best("zlib", 8)
    median_one = statistics.median(times[("parse", 1)])
    print(f"one thread: {best('parse', 1) * 1e6 / len(texts):.1f} us per file "
          f"(median pass {median_one:.3f} s)")
    verdict = "PASS" if parse_speedup >= SPEEDUP_TARGET else "FAIL"
    print(f"{verdict}: 8 threads >= {SPEEDUP_TARGET:g}x one thread (got {parse_speedup:.2f}x)")
    verdict = "PASS" if parse_speedup >= zlib_speedup else "FAIL"
    print(f"{verdict}: 8-thread speed-up at least zlib's "
          f"(got {parse_speedup:.2f}x, zlib {zlib_speedup:.2f}x)")


if __name__ == "__main__":
    main()

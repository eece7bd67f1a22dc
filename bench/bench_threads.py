"""Parse throughput of compile_composable on 1, 2, 4 and 8 threads.

The parse runs with the GIL released, so throughput should grow with the
number of threads (target: 8 threads at least 6 times one thread). The rest
of each call (argument conversion, node counting, freeing the previous
result) holds the GIL and so bounds the speed-up whatever the number of
cores; the parse and node-count times of one call are printed beside the
machine's load average, which matters as much on a busy machine.

    PYTHONPATH=build/python python3.12 bench/bench_threads.py [--seconds S]
"""

import argparse
import os
import sysconfig
import threading
import time

import _tesvaro_native_engine as engine

SPEEDUP_TARGET = 6.0  # 8 threads / 1 thread, at least

STDLIB_FILES = ["typing.py", "argparse.py", "dataclasses.py", "inspect.py", "ast.py",
                "pathlib.py", "subprocess.py", "tarfile.py"]


def corpus():
    """A large source made of stdlib modules that the parser accepts."""
    stdlib = sysconfig.get_paths()["stdlib"]
    parts = []
    for name in STDLIB_FILES:
        path = os.path.join(stdlib, name)
        try:
            with open(path, encoding="utf-8") as handle:
                text = handle.read()
            engine.compile_composable(text)
        except (OSError, SyntaxError):
            continue
        parts.append(text)
    return "\n".join(parts)


def phase_times(source):
    """Best seconds of one parse (GIL released) and of one node count (GIL
    held), measured on a worker thread like the calls of `run` (the main
    thread's allocator behaves differently)."""
    result = []

    def measure():
        figures = [engine.bench_parse_convert(source, 1, location_policy="fix_missing")
                   for _ in range(10)]
        result.append((min(f["native_parse_seconds"] for f in figures),
                       min(f["native_ast_or_ir_count_seconds"] for f in figures)))

    worker = threading.Thread(target=measure)
    worker.start()
    worker.join()
    return result[0]


def run(threads, source, seconds):
    """Bytes parsed per second by `threads` threads for about `seconds`."""
    barrier = threading.Barrier(threads + 1)
    stop = threading.Event()
    counts = [0] * threads

    def worker(index):
        barrier.wait()
        while not stop.is_set():
            engine.compile_composable(source)
            counts[index] += 1

    pool = [threading.Thread(target=worker, args=(i,)) for i in range(threads)]
    for thread in pool:
        thread.start()
    barrier.wait()
    start = time.perf_counter()
    time.sleep(seconds)
    stop.set()
    for thread in pool:
        thread.join()
    elapsed = time.perf_counter() - start
    return sum(counts) * len(source.encode()) / elapsed, sum(counts)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=3.0)
    options = parser.parse_args()
    source = corpus()
    size = len(source.encode())
    nodes = sum(engine.compile_composable(source).node_counts().values())
    print(f"source: {size / 1e6:.2f} MB, {nodes} nodes; parser {engine.parser_backend()}")
    print(f"cores: {os.cpu_count()}")
    if hasattr(os, "getloadavg"):
        print(f"load average: {os.getloadavg()[0]:.1f}")
    parse_seconds, count_seconds = phase_times(source)
    print(f"one parse (GIL released): {parse_seconds * 1e3:.2f} ms; "
          f"its node count (GIL held): {count_seconds * 1e3:.2f} ms")
    base = None
    speedup = 0.0
    for threads in (1, 2, 4, 8):
        rate, calls = run(threads, source, options.seconds)
        base = base or rate
        speedup = rate / base
        print(f"{threads} thread(s): {rate / 1e6:8.1f} MB/s  {calls:5d} parses  "
              f"speed-up {speedup:4.2f}x")
    verdict = "PASS" if speedup >= SPEEDUP_TARGET else "FAIL"
    print(f"{verdict}: 8 threads >= {SPEEDUP_TARGET:g}x one thread (got {speedup:.2f}x)")


if __name__ == "__main__":
    main()

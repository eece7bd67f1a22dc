"""Parse benchmark over the standard library of the running interpreter.

Times, over the same files and in one run:
  * CPython's ast.parse (the baseline),
  * the native parser alone (the bench_parse_only binary, --native-bench),
  * parse_module (native parse plus building the ast objects),
and prints them side by side with the targets: parse-only at least 20 times
the throughput of ast.parse, parse_module at most the time of ast.parse.
The exit status is 0 whatever the figures; each target prints PASS or FAIL.

  python3.12 bench/bench_parse.py --native-bench build/bench_parse_only
"""

import argparse
import gc
import io
import os
import re
import subprocess
import sys
import sysconfig
import tempfile
import time
import tokenize
import warnings

PARSE_ONLY_TARGET = 20.0  # parse-only throughput / ast.parse throughput, at least
PARSE_MODULE_TARGET = 1.0  # parse_module time / ast.parse time, at most


def stdlib_files():
    paths = sysconfig.get_paths()
    root = os.path.realpath(paths["stdlib"])
    excluded = {os.path.realpath(paths[k]) for k in ("purelib", "platlib") if k in paths}
    found = []
    for directory, subdirs, names in os.walk(root):
        subdirs[:] = sorted(
            d for d in subdirs
            if d != "site-packages" and os.path.realpath(os.path.join(directory, d)) not in excluded
        )
        found.extend(os.path.join(directory, n) for n in sorted(names) if n.endswith(".py"))
    return found


def benchmark_sources():
    """(path, text) of every stdlib file that both parsers can be given as is.

    The native benchmark reads the files' bytes, so only files whose bytes are
    their UTF-8 text (no other encoding, no byte-order mark) and that
    ast.parse accepts take part; the same set is used for every timing.
    """
    chosen = []
    for path in stdlib_files():
        with open(path, "rb") as handle:
            data = handle.read()
        if data.startswith(b"\xef\xbb\xbf"):
            continue
        try:
            encoding, _ = tokenize.detect_encoding(io.BytesIO(data).readline)
            text = data.decode("utf-8")
        except (SyntaxError, UnicodeDecodeError, LookupError):
            continue
        if encoding not in ("utf-8", "utf-8-sig"):
            continue
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                ast_parse(text)
        except (SyntaxError, ValueError, RecursionError, MemoryError):
            continue
        chosen.append((path, text))
    return chosen


def ast_parse(text):
    import ast

    return ast.parse(text)


def best_time(function, texts, min_seconds, min_passes=2):
    """Best wall time of one pass of `function` over all texts."""
    best = float("inf")
    spent = 0.0
    passes = 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        while passes < min_passes or spent < min_seconds:
            gc.collect()
            start = time.perf_counter()
            for text in texts:
                function(text)
            elapsed = time.perf_counter() - start
            best = min(best, elapsed)
            spent += elapsed
            passes += 1
    return best


def run_native_bench(binary, paths, min_seconds):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as listing:
        listing.write("\n".join(paths) + "\n")
        list_path = listing.name
    try:
        proc = subprocess.run(
            [binary, "--min-seconds", str(min_seconds), "--list", list_path],
            capture_output=True, text=True,
        )
    finally:
        os.unlink(list_path)
    if proc.returncode != 0:
        return None, f"exit status {proc.returncode}: {proc.stderr.strip()[-500:]}"
    match = re.search(r"files=(\d+) bytes=(\d+) failures=(\d+) best_seconds=([\d.]+) mb_per_s=([\d.]+)",
                      proc.stdout)
    if not match:
        return None, f"unexpected output: {proc.stdout[-500:]}"
    return {
        "files": int(match[1]), "bytes": int(match[2]), "failures": int(match[3]),
        "seconds": float(match[4]), "mb_per_s": float(match[5]), "stderr": proc.stderr.strip(),
    }, None


def verdict(ok):
    return "PASS" if ok else "FAIL"


def main():
    parser = argparse.ArgumentParser(description="parse benchmark over the standard library")
    parser.add_argument("--native-bench", required=True, help="path of the bench_parse_only binary")
    parser.add_argument("--min-seconds", type=float, default=3.0, help="minimum time per measurement")
    parser.add_argument("--limit", type=int, default=0, help="use only the first N files (0: all)")
    args = parser.parse_args()

    sources = benchmark_sources()
    if args.limit:
        sources = sources[: args.limit]
    paths = [p for p, _ in sources]
    texts = [t for _, t in sources]
    total_mb = sum(len(t.encode("utf-8")) for t in texts) / 1e6
    print(f"Python {sys.version.split()[0]}; corpus: {len(texts)} stdlib files, {total_mb:.2f} MB")

    ast_seconds = best_time(ast_parse, texts, args.min_seconds)
    ast_rate = total_mb / ast_seconds

    native, native_problem = run_native_bench(args.native_bench, paths, args.min_seconds)

    module_seconds = None
    module_problem = None
    try:
        import _tesvaro_native_engine as engine

        def parse_module(text):
            try:
                engine.parse_module(text)
            except SyntaxError:
                pass  # counted by the corpus test; the time still counts here

        module_seconds = best_time(parse_module, texts, args.min_seconds)
    except Exception as error:  # noqa: BLE001 - reported, the benchmark goes on
        module_problem = f"{type(error).__name__}: {error}"

    print()
    print(f"{'measurement':<34}{'seconds':>10}{'MB/s':>10}{'vs ast.parse':>16}")
    print(f"{'ast.parse':<34}{ast_seconds:>10.3f}{ast_rate:>10.2f}{'1.00x':>16}")
    results = []
    if native is not None:
        ratio = native["mb_per_s"] / ast_rate
        print(f"{'native parse only':<34}{native['seconds']:>10.3f}{native['mb_per_s']:>10.2f}"
              f"{ratio:>15.2f}x")
        if native["failures"]:
            print(f"  note: the native parser rejected {native['failures']} of these files")
        results.append((f"parse-only throughput >= {PARSE_ONLY_TARGET:g}x ast.parse "
                        f"(got {ratio:.2f}x)", ratio >= PARSE_ONLY_TARGET))
    else:
        print(f"{'native parse only':<34}  not measured: {native_problem}")
        results.append((f"parse-only throughput >= {PARSE_ONLY_TARGET:g}x ast.parse (not measured)", False))
    if module_seconds is not None:
        time_ratio = module_seconds / ast_seconds
        print(f"{'parse_module (parse + ast build)':<34}{module_seconds:>10.3f}"
              f"{total_mb / module_seconds:>10.2f}{time_ratio:>11.2f}x time")
        results.append((f"parse_module time <= {PARSE_MODULE_TARGET:g}x ast.parse "
                        f"(got {time_ratio:.2f}x)", time_ratio <= PARSE_MODULE_TARGET))
    else:
        print(f"{'parse_module (parse + ast build)':<34}  not measured: {module_problem}")
        results.append((f"parse_module time <= {PARSE_MODULE_TARGET:g}x ast.parse (not measured)", False))
    print()
    for text, ok in results:
        print(f"{verdict(ok)}: {text}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

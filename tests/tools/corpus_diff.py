"""Where parse_module and ast.parse disagree over the standard library.

Not a test: a diagnostic for the parser developer. Runs the comparison of
tests/python/test_parse_corpus.py and prints the differences grouped by
kind: for dump differences the innermost node class and field at the first
differing position, for rejections the error description without its
offset. Each group lists a few files with the differing dump fragments.

Run with CPython 3.12 and the built module on PYTHONPATH:
  PYTHONPATH=build/python python3.12 tests/tools/corpus_diff.py [--examples N] [FILE...]
"""

import argparse
import collections
import concurrent.futures
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

import parse_compare as pc  # noqa: E402


def innermost_location(dump, pos):
    """(class, field) of the node whose text contains offset `pos` of a dump."""
    stack = []  # open node classes
    field = ""
    i, n = 0, min(pos, len(dump))
    word = re.compile(r"[A-Za-z_]\w*")
    while i < n:
        c = dump[i]
        if c in "'\"":
            quote = c
            i += 1
            while i < n and dump[i] != quote:
                i += 2 if dump[i] == "\\" else 1
            i += 1
            continue
        if c.isalpha() or c == "_":
            m = word.match(dump, i)
            end = m.end()
            if end < len(dump) and dump[end] == "(":
                stack.append(m.group())
                i = end + 1
                continue
            if end < len(dump) and dump[end] == "=":
                field = m.group()
            i = end
            continue
        if c == ")":
            if stack:
                stack.pop()
        i += 1
    return (stack[-1] if stack else "Module"), field


def strip_error(message):
    message = re.sub(r" at byte offset \d+ in .*$", "", message or "", flags=re.S)
    message = re.sub(r" \(.*, line \d+\)$", "", message)
    message = re.sub(r"line \d+", "line N", message)
    message = re.sub(r"'[^']*'", "'…'", message)
    return message[:120]


def category(result):
    status = result["status"]
    if status == pc.DIFFERING:
        if "pos" not in result:
            return "differing: type_ignores"
        node, field = result["where"]
        return f"differing: {node}.{field}" if field else f"differing: {node}"
    if status in (pc.NATIVE_REJECTS, pc.NATIVE_ACCEPTS, pc.NATIVE_ERROR, pc.BOTH_REJECTED):
        return f"{status}: {strip_error(result.get('detail'))}"
    return status


def compare_with_location(path):
    """compare_file, plus the (class, field) at the first dump difference."""
    result = pc.compare_file(path)
    if result.get("pos") is not None:
        dump = pc.body_dump(pc.cpython_parse(pc.read_source(path)))
        result["where"] = innermost_location(dump, result["pos"])
    return result


def run_one_in_subprocess(path):
    """Compares one file in a fresh interpreter; finds inputs that crash it."""
    code = (
        "import sys; sys.path.insert(0, %r); import parse_compare as pc; "
        "r = pc.compare_file(%r); print(r['status'])"
        % (os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"), path)
    )
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    if proc.returncode != 0:
        return {"path": path, "status": "crash", "size": 0,
                "detail": f"exit status {proc.returncode}: {proc.stderr.strip()[-300:]}"}
    return None


def shown(path):
    import sysconfig

    root = sysconfig.get_paths()["stdlib"]
    return os.path.relpath(path, root) if path.startswith(root + os.sep) else path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="*",
                        help="files or directories to compare (default: the whole stdlib)")
    parser.add_argument("--examples", type=int, default=3, help="files shown per group")
    parser.add_argument("--processes", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--list", action="store_true", help="also list every differing file")
    args = parser.parse_args()

    paths = []
    for name in args.files:
        if os.path.isdir(name):
            paths.extend(sorted(os.path.join(d, f) for d, _, fs in os.walk(name) for f in fs))
        else:
            paths.append(name)
    paths = paths or pc.stdlib_files()
    try:
        with concurrent.futures.ProcessPoolExecutor(args.processes) as pool:
            results = list(pool.map(compare_with_location, paths, chunksize=4))
    except concurrent.futures.process.BrokenProcessPool:
        print("a worker process died; looking for the file that crashes it ...", flush=True)
        with concurrent.futures.ThreadPoolExecutor(args.processes) as pool:
            crashes = [r for r in pool.map(run_one_in_subprocess, paths) if r is not None]
        for r in crashes:
            print(f"CRASH {r['path']}\n  {r['detail']}")
        return 1

    counts = collections.Counter(r["status"] for r in results)
    total_bytes = sum(r["size"] for r in results)
    print(f"files: {len(results)} ({total_bytes / 1e6:.1f} MB)  " +
          "  ".join(f"{k}={v}" for k, v in sorted(counts.items())))

    groups = collections.defaultdict(list)
    for r in results:
        if r["status"] not in (pc.IDENTICAL, pc.UNDECODABLE, pc.BOTH_REJECTED, pc.LONE_CR,
                               pc.CPYTHON_FAILED, pc.TOO_DEEP_TO_DUMP):
            groups[category(r)].append(r)
    for name, members in sorted(groups.items(), key=lambda item: (-len(item[1]), item[0])):
        print(f"\n[{len(members)}] {name}")
        for r in members[: args.examples]:
            where = f" (near line {r['line']})" if r.get("line") else ""
            print(f"  {shown(r['path'])}{where}")
            if "cpython" in r:
                print(f"    cpython: ...{r['cpython'][40:160]}...")
                print(f"    native:  ...{r['native'][40:160]}...")
            elif r.get("detail"):
                print(f"    {r['detail'][:200]}")
    if args.list:
        print("\nall files that differ:")
        for r in results:
            if r["status"] not in (pc.IDENTICAL, pc.UNDECODABLE, pc.BOTH_REJECTED):
                print(f"  {r['status']}: {r['path']}")
    bad = sum(counts[s] for s in (pc.DIFFERING,) + pc.DISAGREEMENTS)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

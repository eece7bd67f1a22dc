"""parse_module over the whole standard library of the running interpreter.

Every file that ast.parse accepts must give an identical dump (with
locations) and node counts equal to an ast.walk tally of the tree; every
file it rejects must be rejected. tests/tools/corpus_diff.py
prints the differences grouped by kind.

TESVARO_CORPUS_STRIDE=N compares every N-th file only (the sanitizer build
sets it: the whole library takes minutes there); the checks are the same.
"""

import collections
import os
import unittest

import parse_compare as pc

SHOW = 20


def summary(results):
    counts = collections.Counter(r["status"] for r in results)
    decodable = len(results) - counts[pc.UNDECODABLE]
    disagreements = sum(counts[s] for s in pc.DISAGREEMENTS)
    return (
        f"files={decodable} identical={counts[pc.IDENTICAL]} differing={counts[pc.DIFFERING]} "
        f"both-rejected={counts[pc.BOTH_REJECTED]} disagreements={disagreements} "
        f"(native-rejects={counts[pc.NATIVE_REJECTS]} native-accepts={counts[pc.NATIVE_ACCEPTS]} "
        f"native-error={counts[pc.NATIVE_ERROR]}) undecodable={counts[pc.UNDECODABLE]}"
        + "".join(f" {s}={counts[s]}" for s in (pc.LONE_CR, pc.CPYTHON_FAILED, pc.TOO_DEEP_TO_DUMP) if counts[s])
    )


def describe(result):
    lines = [f"{result['status']}: {result['path']}"]
    if "pos" in result:
        lines.append(f"  dump offset {result['pos']}, near line {result['line']}")
        lines.append(f"  cpython: ...{result['cpython']}...")
        lines.append(f"  native:  ...{result['native']}...")
    elif result.get("detail"):
        lines.append(f"  {result['detail'][:300]}")
    return "\n".join(lines)


class StandardLibraryCorpus(unittest.TestCase):
    def test_stdlib_parses_like_cpython(self):
        paths = pc.stdlib_files()
        self.assertGreater(len(paths), 500, "the standard library was not found")
        stride = int(os.environ.get("TESVARO_CORPUS_STRIDE", "1"))
        self.assertGreaterEqual(stride, 1)
        results = pc.compare_files(paths[::stride])
        print("\nstdlib corpus: " + summary(results), flush=True)
        bad = [r for r in results if r["status"] == pc.DIFFERING or r["status"] in pc.DISAGREEMENTS]
        if bad:
            report = "\n".join(describe(r) for r in bad[:SHOW])
            more = f"\n... and {len(bad) - SHOW} more" if len(bad) > SHOW else ""
            self.fail(f"{len(bad)} files differ from ast.parse\n{report}{more}")


if __name__ == "__main__":
    unittest.main()

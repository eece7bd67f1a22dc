"""Deep nesting is refused where CPython 3.12 refuses it, and never crashes."""

import ast
import json
import subprocess
import sys
import unittest

import _tesvaro_native_engine as engine

# Shapes whose nesting grows by one level per repetition. CPython builds the
# `ast` objects of the longest chain given here and refuses one more level.
SHAPES = [
    ("binary operators", lambda n: "1" + "+1" * n),
    ("unary minus", lambda n: "-" * n + "1"),
    ("attributes", lambda n: "x" + ".a" * n),
    ("not", lambda n: "not " * n + "x"),
    ("calls", lambda n: "f" + "()" * n),
    ("subscripts", lambda n: "x" + "[0]" * n),
    ("conditional expressions", lambda n: "a if b else " * n + "c"),
    ("subscript targets", lambda n: "x" + "[0]" * n + " = 1"),
]
LONGEST = 2993


# CPython's own bound shrinks as its C stack grows, so its answers are taken
# from a fresh interpreter parsing at the top level (after one small parse:
# the very first build of a process has one level less to spare).
CPYTHON_PROBE = """
import ast, json, sys
ast.parse("x")
answers = []
for source in json.load(sys.stdin):
    try:
        ast.parse(source)
        answers.append(True)
    except (RecursionError, MemoryError, SyntaxError):
        answers.append(False)
print(json.dumps(answers))
"""


def cpython_accepts(sources):
    done = subprocess.run([sys.executable, "-c", CPYTHON_PROBE], input=json.dumps(sources),
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


class NestingLimitTest(unittest.TestCase):
    def test_boundary_matches_cpython(self):
        sources = []
        for _, make in SHAPES:
            sources += [make(LONGEST), make(LONGEST + 1)]
        answers = cpython_accepts(sources)
        for index, (name, make) in enumerate(SHAPES):
            with self.subTest(shape=name):
                self.assertEqual(answers[2 * index:2 * index + 2], [True, False])
                self.assertIsInstance(engine.parse_module(make(LONGEST)), ast.Module)
                too_deep = make(LONGEST + 1)
                with self.assertRaisesRegex(
                        SyntaxError,
                        r"^too complex: expression nesting exceeds 2993 levels"
                        r" at byte offset \d+ in <tesvaro-native>$"):
                    engine.parse_module(too_deep)


if __name__ == "__main__":
    unittest.main()

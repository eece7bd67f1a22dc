"""Trees at the parser's depth bound build in threads with small stacks.

Each shape runs in a child interpreter, so a build that overflows the C
stack shows here as a failed test rather than a crashed runner.
"""

import ast
import json
import os
import subprocess
import sys
import unittest

import _tesvaro_native_engine

MODULE_DIR = os.path.dirname(_tesvaro_native_engine.__file__)

# name, source at the depth bound, outcomes allowed in a thread with a
# 512 KiB stack. "built": the same tree as a build on the main thread;
# "RecursionError": the build needs more stack than the thread has and says
# so (the parameter-list path still takes more than 512 KiB at the bound).
BUILT = {"built"}
BUILT_OR_REFUSED = {"built", "RecursionError"}
SHAPES = [
    ("binary operators", "1" + "+1" * 2993, BUILT),
    ("unary minus", "-" * 2993 + "1", BUILT),
    ("not", "not " * 2993 + "x", BUILT),
    ("attributes", "x" + ".a" * 2993, BUILT),
    ("calls", "f" + "()" * 2993, BUILT),
    ("subscripts", "x" + "[0]" * 2993, BUILT),
    ("subscript targets", "x" + "[0]" * 2993 + " = 1", BUILT),
    ("lambdas", "lambda: " * 2992 + "x", BUILT),
    ("powers", "2" + "**2" * 2993, BUILT),
    ("conditional expressions", "a if b else " * 2993 + "c", BUILT),
    ("lambda defaults", "lambda a=" * 1496 + "0" + ": 0" * 1496, BUILT_OR_REFUSED),
    ("elif chain", "if a:\n pass\n" + "elif a:\n pass\n" * 2992, BUILT),
]

CHILD = r"""
import ast, json, sys, threading
sys.path.insert(0, sys.argv[1])
import _tesvaro_native_engine as engine
shapes = json.load(sys.stdin)

def flat(tree):
    # Preorder node kinds, scalar fields and locations, walked without
    # recursion (ast.dump recurses past the interpreter's limit here).
    out, todo = [], [tree]
    while todo:
        node = todo.pop()
        if isinstance(node, list):
            out.append(len(node))
            todo.extend(reversed(node))
        elif isinstance(node, ast.AST):
            out.append(type(node).__name__)
            out.extend(getattr(node, name, None) for name in node._attributes)
            todo.extend(reversed([getattr(node, name) for name in node._fields]))
        else:
            out.append(repr(node))
    return out
expected = [flat(engine.parse_module(source)) for _, source in shapes]
modules = [engine.compile_composable(source) for _, source in shapes]
threading.stack_size(int(sys.argv[2]) * 1024)
answers = []
def run(source, reference, module):
    try:
        if sys.argv[3] == "parse_module":
            tree = engine.parse_module(source)
        else:
            tree = module.copy_to_python_ast("native")
    except RecursionError:
        answers.append("RecursionError")
        return
    except BaseException as error:
        answers.append(type(error).__name__)
        return
    same = flat(tree) == reference
    answers.append("built" if same else "different tree")
for (_, source), reference, module in zip(shapes, expected, modules):
    thread = threading.Thread(target=run, args=(source, reference, module))
    thread.start()
    thread.join()
print(json.dumps(answers))
"""


def outcomes(stack_kib, operation):
    shapes = [(name, source) for name, source, _ in SHAPES]
    done = subprocess.run([sys.executable, "-c", CHILD, MODULE_DIR, str(stack_kib), operation],
                          input=json.dumps(shapes), capture_output=True, text=True)
    return done.returncode, done.stderr, done.stdout


# Under AddressSanitizer every frame is several times larger and a stack's
# budget means nothing: the sanitized build checks these trees for memory
# faults elsewhere, the stack sizes are checked by the release build.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


@unittest.skipIf(SANITIZED, "stack budgets do not hold under AddressSanitizer")
class ThreadStackTest(unittest.TestCase):
    def test_deep_shapes_in_512_kib_thread(self):
        for operation in ("parse_module", "copy_to_python_ast"):
            with self.subTest(operation=operation):
                code, stderr, stdout = outcomes(512, operation)
                self.assertEqual(code, 0, stderr[-2000:])
                for (name, _, allowed), answer in zip(SHAPES, json.loads(stdout)):
                    with self.subTest(shape=name):
                        self.assertIn(answer, allowed)

    def test_too_small_stack_raises_recursion_error(self):
        # The trees come from the main thread, so only the ast build runs on
        # the small stack: a shape is refused or built (elif chains are
        # converted without recursion), never crashes or comes out different.
        code, stderr, stdout = outcomes(160, "copy_to_python_ast")
        self.assertEqual(code, 0, stderr[-2000:])
        answers = json.loads(stdout)
        for (name, _, _), answer in zip(SHAPES, answers):
            with self.subTest(shape=name):
                self.assertIn(answer, BUILT_OR_REFUSED)
        self.assertEqual(answers[0], "RecursionError")  # binary operators


class ElifChainTest(unittest.TestCase):
    # Elif chains are built in a loop, not by recursion; the trees and their
    # locations must still be CPython's.
    CASES = [
        ("no else", "if a:\n x = 1\n" + "".join(f"elif b{i}:\n y{i}()\n" for i in range(40))),
        ("else", "if a:\n pass\n" + "elif b:\n pass\n" * 30 + "else:\n z = 2\n"),
        ("else holding one if", "if a:\n pass\nelif b:\n pass\nelse:\n if c:\n  d\n elif e:\n  f\n"),
        ("else holding two statements", "if a:\n pass\nelif b:\n pass\nelse:\n if c:\n  d\n g\n"),
        ("elif chain in a body", "while q:\n if a:\n  pass\n elif b:\n  if c:\n   pass\n  elif d:\n   e\n"),
        ("while with else if", "while a:\n pass\nelse:\n if b:\n  pass\n elif c:\n  pass\n"),
    ]

    def test_matches_cpython(self):
        for name, source in self.CASES:
            with self.subTest(case=name):
                expected = ast.parse(source)
                self.assertEqual(
                    ast.dump(_tesvaro_native_engine.parse_module(source), include_attributes=True),
                    ast.dump(expected, include_attributes=True))
                self.assertEqual(
                    ast.dump(_tesvaro_native_engine.parse_module(source, "<x>", "fix_missing")),
                    ast.dump(expected))

    def test_error_inside_chain_propagates(self):
        # A body deep in the chain that fails to build (here: its ast class
        # is missing) fails the whole build with that error.
        source = "if a:\n pass\n" + "elif b:\n pass\n" * 20 + "elif c:\n global g\n"
        saved = ast.Global
        del ast.Global
        try:
            with self.assertRaises(AttributeError):
                _tesvaro_native_engine.parse_module(source)
        finally:
            ast.Global = saved
        self.assertIsInstance(_tesvaro_native_engine.parse_module(source), ast.Module)


if __name__ == "__main__":
    unittest.main()

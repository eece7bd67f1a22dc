"""Trees at the parser's depth bound build in threads with small stacks.

Each shape runs in a child interpreter, so a build that overflows the C
stack shows here as a failed test rather than a crashed runner.
"""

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
# so (the statement and parameter-list paths still take more than 512 KiB
# at the bound).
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
    ("elif chain", "if a:\n pass\n" + "elif a:\n pass\n" * 2992, BUILT_OR_REFUSED),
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
        # the small stack: every shape must be refused, none may crash.
        code, stderr, stdout = outcomes(160, "copy_to_python_ast")
        self.assertEqual(code, 0, stderr[-2000:])
        for (name, _, _), answer in zip(SHAPES, json.loads(stdout)):
            with self.subTest(shape=name):
                self.assertEqual(answer, "RecursionError")


if __name__ == "__main__":
    unittest.main()

"""Node counts of NativeModule objects and bench_parse_convert."""

import ast
import collections
import unittest

import _tesvaro_native_engine as engine

NOT_COUNTED = (ast.operator, ast.boolop, ast.unaryop, ast.cmpop, ast.expr_context)

# Sources covering every node kind the counts walk.
SOURCES = [
    "",
    "x = 1\n",
    "a + b * c\n",
    "def f(a, /, b=1, *c, d, **e): pass\n",
    "{**m, 'k': v}\n",
    "(1, 2)\n",
    "x = 1  # type: ignore\ny = 2  # type: ignore[x]\n",
    "@dec\nasync def f[T: int, *Ts, **P](x: T = 0, *, y: int = 1) -> T:\n"
    "    async with a as b, c:\n        await x\n"
    "    async for i in y:\n        yield i\n    else:\n        yield from z\n"
    "    return [i async for i in x if i if not i]\n",
    "class C[T](B, metaclass=M, **kw):\n    x: int = 1\n    y: str\n"
    "    def g(self): return lambda a, *b, c=1, **d: (a, b, c, d)\n",
    "try:\n    pass\nexcept (A, B) as e:\n    raise X from e\nexcept:\n    pass\n"
    "else:\n    pass\nfinally:\n    del a, b[0], c.d\n",
    "try:\n    pass\nexcept* E:\n    pass\n",
    "while a and b or c:\n    if x is not None:\n        break\n    elif y:\n"
    "        continue\n    else:\n        pass\n",
    "import a.b as c, d\nfrom . import (e, f as g)\nfrom .h import *\n",
    "global q\ndef n():\n    nonlocal r\n    assert x, 'm'\n",
    "x += 1\nx[1:2:3] = y[::]\n*a, b = c\n(x := 5)\n",
    "f(*args, k=v, **kw)\nf'{x!r:>{w}} {y}'\nb'bytes' + 'str'\n",
    "{x: y for x, y in z}\n{x for x in y}\n(x for x in y)\n[x for x in y]\n",
    "a if b else c\n-x\n~y\n+z\n1 < 2 <= 3 != 4 in y not in z\n",
    "type Alias[T] = list[T]\n",
    "match p:\n"
    "    case 1 | 2:\n        pass\n"
    "    case [a, *rest]:\n        pass\n"
    "    case {'k': v, **rest}:\n        pass\n"
    "    case Point(x, y=0):\n        pass\n"
    "    case None | True:\n        pass\n"
    "    case (x as y) if y:\n        pass\n"
    "    case _:\n        pass\n",
    "with (open(a) as f, open(b) as g):\n    pass\n",
    "for x in y:\n    pass\nelse:\n    pass\n",
    "lambda: (yield)\nx = ...\ny = 1j + 1.5\n",
    # Names, constants and attribute chains in every position the walk
    # counts them without descending: targets, calls, subscripts, defaults.
    "a.b.c(d.e, k=f.g).h[i.j].k = l.m.n\ndef f(x=a.b, *, y=c.d.e): return g.h\n"
    "del a.b, c\nu = (1).real.imag\n",
    "x = " + "a" + ".b" * 2900 + "\n",
]


def walk_tally(tree):
    return collections.Counter(
        type(node).__name__ for node in ast.walk(tree) if not isinstance(node, NOT_COUNTED))


class NodeCountsTest(unittest.TestCase):
    def test_counts_equal_ast_walk_tally(self):
        for source in SOURCES:
            with self.subTest(source=source):
                counts = engine.compile_composable(source).node_counts()
                self.assertEqual(counts, dict(walk_tally(engine.parse_module(source))))
                self.assertEqual(counts, dict(walk_tally(ast.parse(source, type_comments=True))))

    def test_counts_are_in_byte_order(self):
        for source in SOURCES:
            with self.subTest(source=source):
                names = list(engine.compile_composable(source).node_counts())
                self.assertEqual(names, sorted(names, key=lambda n: n.encode()))

    def test_examples(self):
        cases = [
            ("", {"Module": 1}),
            ("x = 1\n", {"Assign": 1, "Constant": 1, "Module": 1, "Name": 1}),
            ("a + b * c\n", {"BinOp": 2, "Expr": 1, "Module": 1, "Name": 3}),
            ("def f(a, /, b=1, *c, d, **e): pass\n",
             {"Constant": 1, "FunctionDef": 1, "Module": 1, "Pass": 1, "arg": 5, "arguments": 1}),
            ("{**m, 'k': v}\n", {"Constant": 1, "Dict": 1, "Expr": 1, "Module": 1, "Name": 2}),
            ("x = 1  # type: ignore\n",
             {"Assign": 1, "Constant": 1, "Module": 1, "Name": 1, "TypeIgnore": 1}),
        ]
        for source, expected in cases:
            with self.subTest(source=source):
                counts = engine.compile_composable(source).node_counts()
                self.assertEqual(list(counts.items()), list(expected.items()))

    def test_capitalised_names_come_first(self):
        counts = engine.compile_composable(SOURCES[8]).node_counts()
        names = list(counts)
        lowercase = [i for i, name in enumerate(names) if name[0].islower()]
        self.assertTrue(lowercase)
        self.assertEqual(lowercase, list(range(lowercase[0], len(names))))
        for name, count in counts.items():
            self.assertIs(type(name), str)
            self.assertIs(type(count), int)
            self.assertGreaterEqual(count, 1)

    def test_node_counts_returns_a_new_dict(self):
        composable = engine.compile_composable("x = 1\n")
        first = composable.node_counts()
        first["Module"] = 99
        self.assertEqual(composable.node_counts()["Module"], 1)
        self.assertIsNot(composable.node_counts(), composable.node_counts())

    def test_bench_counts_equal_native_module_counts(self):
        for source in SOURCES:
            with self.subTest(source=source):
                self.assertEqual(engine.bench_parse_convert(source, 2)["node_counts"],
                                 engine.compile_composable(source).node_counts())


if __name__ == "__main__":
    unittest.main()

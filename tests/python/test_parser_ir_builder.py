"""The ast builder: node construction, locations, build figures, conversion rules."""

import ast
import builtins
import gc
import sys
import threading
import types
import unittest
from unittest import mock

import _tesvaro_native_engine as engine

POLICY_ERROR = "unknown location_policy {}; expected 'native' or 'fix_missing'"

# (given policy, its quoted form in the message)
BAD_POLICIES = [
    ("Native", '"Native"'),
    ("", '""'),
    (" native", '" native"'),
    ("native ", '"native "'),
    ("fix-missing", '"fix-missing"'),
    ("FIX_MISSING", '"FIX_MISSING"'),
    ('say "hi"', '"say \\"hi\\""'),
    ("back\\slash", '"back\\\\slash"'),
    ("tab\tcr\rlf\nnul\0", '"tab\\tcr\\rlf\\nnul\\0"'),
    ("bell\x07", '"bell\\u{7}"'),
    ("zero\u200bwidth", '"zero\\u{200b}width"'),
    ("caf\u00e9", '"caf\u00e9"'),
]


def emit_stats(source, policy="native"):
    return engine.bench_parse_convert(source, 1, location_policy=policy)["emit_stats"]


def located_nodes(tree):
    return [n for n in ast.walk(tree) if "lineno" in n._attributes]


def location(node):
    return (node.lineno, node.col_offset, node.end_lineno, node.end_col_offset)


def strip_locations(tree):
    for node in ast.walk(tree):
        for name in node._attributes:
            node.__dict__.pop(name, None)
    return tree


class LocationPolicyTest(unittest.TestCase):
    def test_unknown_policy_messages(self):
        calls = [
            ("parse_module", lambda p: engine.parse_module("x\n", location_policy=p)),
            ("copy_to_python_ast", lambda p: engine.copy_to_python_ast(
                engine.compile_composable("x\n"), p)),
            ("to_source", lambda p: engine.to_source(engine.compile_composable("x\n"), p)),
            ("method copy_to_python_ast",
             lambda p: engine.compile_composable("x\n").copy_to_python_ast(p)),
            ("method to_source", lambda p: engine.compile_composable("x\n").to_source(p)),
            ("bench_parse_convert", lambda p: engine.bench_parse_convert("x\n", 1, None, p)),
        ]
        for policy, quoted in BAD_POLICIES:
            for name, call in calls:
                with self.subTest(policy=policy, function=name):
                    with self.assertRaises(ValueError) as caught:
                        call(policy)
                    self.assertEqual(str(caught.exception), POLICY_ERROR.format(quoted))
                    self.assertEqual(type(caught.exception), ValueError)

    def test_policy_is_checked_before_ast_is_imported(self):
        saved = sys.modules["ast"]
        sys.modules["ast"] = None  # makes `import ast` fail
        try:
            with self.assertRaises(ValueError) as caught:
                engine.parse_module("x\n", location_policy="Native")
            self.assertIn("unknown location_policy", str(caught.exception))
            with self.assertRaises(ImportError):
                engine.parse_module("x\n")
        finally:
            sys.modules["ast"] = saved

    def test_native_matches_cpython_locations(self):
        sources = [
            "x = 1\ny = 2\n",
            "\u00e9 = 1\n",
            "def f(a, *b, c=1, **d):\n    return [i for i in a if i]\n",
            "try:\n    pass\nexcept E as e:\n    pass\n",
            "import a.b as c\nfrom . import (d,\n   e)\n",
            "f(x, *y, k=1, **z)\n",
            "class C[T: int, *Ts, **P](B, metaclass=M): pass\n",
            "match p:\n    case {'k': [1, *r]} | C(a=b) if g:\n        pass\n",
            "x = '''a\nb''' + f'{y!r:>{w}}'\n",
            "\u4e2d = '\u6587'  # wide\n",
        ]
        for source in sources:
            with self.subTest(source=source):
                ours = engine.parse_module(source)
                self.assertEqual(ast.dump(ours, include_attributes=True),
                                 ast.dump(ast.parse(source), include_attributes=True))

    def test_line_table_cases(self):
        # (source, path to the node, expected location)
        cases = [
            # two lines of five bytes each: the second statement fills line 2
            ("x = 1\ny = 2\n", lambda m: m.body[1], (2, 0, 2, 5)),
            # columns count UTF-8 bytes: the constant after "é = " is at byte 5
            ("\u00e9 = 1\n", lambda m: m.body[0].value, (1, 5, 1, 6)),
            # a three-byte character
            ("\u4e2d = 1\n", lambda m: m.body[0].value, (1, 6, 1, 7)),
            # carriage returns alone do not end lines
            ("a = 1\rb = 2\r", lambda m: m.body[1], (1, 6, 1, 11)),
            ("a = 1\rb = 2\r", lambda m: m.body[1].value, (1, 10, 1, 11)),
            # with CRLF the lines are those of the line feeds
            ("a = 1\r\nb = 2\r\n", lambda m: m.body[1], (2, 0, 2, 5)),
            ("a = 1\r\nb = 2\r\n", lambda m: m.body[0], (1, 0, 1, 5)),
            ("x = (1,\r\n 2)\r\n", lambda m: m.body[0].value, (1, 4, 2, 3)),
        ]
        for source, pick, expected in cases:
            with self.subTest(source=source, expected=expected):
                self.assertEqual(location(pick(engine.parse_module(source))), expected)

    def test_fix_missing_is_cpython_fix_missing_locations(self):
        sources = ["", "x = 1\ny = [a, b]\n", "def f(x=1):\n    return x\n",
                   "with a as b:\n    c\n"]
        for source in sources:
            with self.subTest(source=source):
                ours = engine.parse_module(source, location_policy="fix_missing")
                expected = ast.fix_missing_locations(strip_locations(ast.parse(source)))
                self.assertEqual(ast.dump(ours, include_attributes=True),
                                 ast.dump(expected, include_attributes=True))

    def test_fix_missing_returns_what_fix_missing_locations_returns(self):
        sentinel = object()
        seen = []

        def fake(module):
            seen.append(module)
            return sentinel

        with mock.patch.object(ast, "fix_missing_locations", fake):
            self.assertIs(engine.parse_module("x\n", location_policy="fix_missing"), sentinel)
            self.assertIsInstance(engine.parse_module("x\n"), ast.Module)
        self.assertEqual(len(seen), 1)
        self.assertIsInstance(seen[0], ast.Module)
        self.assertNotIn("lineno", vars(seen[0].body[0]))

    def test_fix_missing_locations_failures(self):
        class Refused(Exception):
            pass

        def refuse(module):
            raise Refused("refused")

        calls = [
            ("parse_module", lambda: engine.parse_module("x\n", location_policy="fix_missing")),
            ("copy_to_python_ast",
             lambda: engine.compile_composable("x\n").copy_to_python_ast("fix_missing")),
            ("bench_parse_convert",
             lambda: engine.bench_parse_convert("x\n", 3, location_policy="fix_missing")),
        ]
        for name, call in calls:
            with self.subTest(function=name, failure="missing"):
                with mock.patch.dict(ast.__dict__):
                    del ast.__dict__["fix_missing_locations"]
                    with self.assertRaises(AttributeError) as caught:
                        call()
                self.assertIn("fix_missing_locations", str(caught.exception))
            with self.subTest(function=name, failure="raises"):
                with mock.patch.object(ast, "fix_missing_locations", refuse):
                    with self.assertRaises(Refused):
                        call()
                    # "native" never looks the function up
                    self.assertIsInstance(engine.parse_module("x\n"), ast.Module)
        # every conversion of a run applies it once
        seen = []
        with mock.patch.object(ast, "fix_missing_locations", lambda m: seen.append(m) or m):
            engine.bench_parse_convert("x\n", 4, location_policy="fix_missing")
        self.assertEqual(len(seen), 4)
        self.assertEqual(len({id(m) for m in seen}), 4)

    def test_fields_then_locations_in_order(self):
        # fields are passed positionally in field order; the four location
        # attributes are set after construction, lineno first
        source = ("@d\nclass C(B, k=1):\n    def f(self, a: int = 0, *r, **kw) -> T:\n"
                  "        return {a: [b async for b in c if b], **kw}\n"
                  "try:\n    import a.b as c\nexcept* E as e:\n    raise\n"
                  "match s:\n    case {'k': [1, *_]} | P(x=y) if z:\n        pass\n"
                  "x: int = f'{a!r:>{w}}'\ntype T[U: int, *V, **W] = U\n")
        for policy in ("native", "fix_missing"):
            for node in ast.walk(engine.parse_module(source, location_policy=policy)):
                with self.subTest(policy=policy, node=type(node).__name__):
                    expected = list(node._fields)
                    if policy == "native" and "col_offset" in vars(node):
                        expected += ["lineno", "col_offset", "end_lineno", "end_col_offset"]
                    self.assertEqual(list(vars(node))[:len(expected)], expected)

    def test_only_located_kinds_get_location_attributes(self):
        source = (
            "def f(a, *, b=1):\n"
            "    with x as y:\n"
            "        z = [i async for i in w if -i < 0 and i]\n"
            "    match a:\n"
            "        case [1]:\n"
            "            pass\n"
        )
        for policy in ("native", "fix_missing"):
            tree = engine.parse_module(source, location_policy=policy)
            for node in ast.walk(tree):
                with self.subTest(policy=policy, node=type(node).__name__):
                    expected = set(node._fields)
                    if "lineno" in node._attributes:
                        expected |= set(node._attributes)
                    self.assertEqual(set(vars(node)), expected)


class BuildFiguresTest(unittest.TestCase):
    def test_figures(self):
        # (source, nodes_constructed, required_default_fields, location_fields)
        cases = [
            ("", 1, 2, 0),
            ("0\n", 3, 2, 8),
            # a lambda without parameters: arguments with five empty lists
            ("lambda: 0\n", 5, 7, 12),
            # Assign, Name + Store, Constant; targets list
            ("x = 1\n", 5, 3, 12),
            # two Lt and three Load instances; ops and comparators lists
            ("a < b < c\n", 11, 4, 20),
            # BinOp with its operator, UnaryOp with its operator
            ("-a + b\n", 10, 2, 20),
            # each TypeIgnore is one construction, without location
            ("x = 1  # type: ignore[a]\ny = 2  # type: ignore\n", 11, 4, 24),
            # def: arguments (5 lists), body, decorator_list, type_params; arg located
            ("def f(a): pass\n", 5, 10, 12),
            # the keys list of a Dict and its values list
            ("{**m, 'k': v}\n", 8, 4, 20),
        ]
        for source, nodes, lists, locations in cases:
            with self.subTest(source=source):
                stats = emit_stats(source)
                self.assertEqual(
                    (stats["nodes_constructed"], stats["required_default_fields"],
                     stats["location_fields"]),
                    (nodes, lists, locations))
                fixed = emit_stats(source, "fix_missing")
                self.assertEqual(fixed["nodes_constructed"], nodes)
                self.assertEqual(fixed["required_default_fields"], lists)
                self.assertEqual(fixed["location_fields"], 0)
                self.assertEqual(fixed["location_population_seconds"], 0.0)

    def test_figures_match_the_built_tree(self):
        # every ast object is one construction (operators and contexts
        # included), every list-valued field one list, every located node
        # four attributes
        sources = [
            "", "x = 1  # type: ignore\n", "a < b < c and not d or -e\n",
            "def f(a, /, b=1, *c, d, e=2, **g):\n    return lambda: (yield)\n",
            "{**m, 'k': v, None: [*a]}\nf(*a, k=1, **kw)\n",
            "class C[T](B, metaclass=M):\n    x: int = 1\n    global g, h\n",
            "try:\n    pass\nexcept (A, B) as e:\n    del a[1:2], b.c\nelse:\n    pass\n"
            "finally:\n    pass\n",
            "with a as (b, c), d:\n    async def g():\n        await x\n"
            "        async for i in y:\n            [j async for j in i if j]\n",
            "match p:\n    case [1, *r] | {'k': _, **kw} | C(1, a=b) | None as n if n:\n"
            "        pass\n",
            "x += f'{y!r:{w}}' + b'z'\nimport a.b as c, d\nfrom ..e import (f, g as h)\n",
        ]
        for source in sources:
            tree = engine.parse_module(source)
            nodes = list(ast.walk(tree))
            lists = sum(1 for node in nodes for name in node._fields
                        if isinstance(getattr(node, name), list))
            located = sum(1 for node in nodes if "col_offset" in vars(node))
            for policy in ("native", "fix_missing"):
                with self.subTest(source=source, policy=policy):
                    stats = emit_stats(source, policy)
                    self.assertEqual(
                        (stats["nodes_constructed"], stats["required_default_fields"],
                         stats["location_fields"]),
                        (len(nodes), lists, 4 * located if policy == "native" else 0))

    def test_stats_dict_keys(self):
        stats = emit_stats("x = [1, 2]\n")
        self.assertEqual(list(stats), [
            "nodes_constructed", "required_default_fields", "location_fields",
            "constructor_seconds", "required_default_field_population_seconds",
            "location_population_seconds"])
        for key in list(stats)[:3]:
            self.assertIs(type(stats[key]), int)
        for key in list(stats)[3:]:
            self.assertIs(type(stats[key]), float)
            self.assertGreaterEqual(stats[key], 0.0)


class NewObjectsTest(unittest.TestCase):
    def test_each_occurrence_is_a_new_instance(self):
        tree = engine.parse_module("a < b < c\n")
        compare = tree.body[0].value
        self.assertIsInstance(compare.ops[0], ast.Lt)
        self.assertIsNot(compare.ops[0], compare.ops[1])
        self.assertIsNot(compare.left.ctx, compare.comparators[0].ctx)
        tree = engine.parse_module("x = a + b + c\n")
        self.assertIsNot(tree.body[0].value.op, tree.body[0].value.left.op)

    def test_no_object_is_shared_within_a_tree(self):
        # a shared operator or context instance would be walked twice
        source = ("a = b + c - d * e\nf(g, h)[i].j = not k and l or m\ndel n, o[p]\n"
                  "q < r <= s == t != u is v is not w in x not in y\n~z; +z; -z\n"
                  "[*a, *b] = c\n(a, b), [c] = d\n")
        for policy in ("native", "fix_missing"):
            with self.subTest(policy=policy):
                nodes = list(ast.walk(engine.parse_module(source, location_policy=policy)))
                self.assertEqual(len({id(node) for node in nodes}), len(nodes))
                self.assertGreater(sum(isinstance(node, ast.expr_context) for node in nodes), 30)

    def test_builds_return_distinct_equal_modules(self):
        composable = engine.compile_composable("def f(x):\n    return x + 1\n")
        first = composable.copy_to_python_ast()
        second = composable.copy_to_python_ast()
        self.assertIsNot(first, second)
        self.assertIsNot(first.body[0], second.body[0])
        self.assertEqual(ast.dump(first, include_attributes=True),
                         ast.dump(second, include_attributes=True))

    def test_class_is_looked_up_on_every_node(self):
        made = []

        class CountingName(ast.Name):
            def __init__(self, *args):
                made.append(args)
                super().__init__(*args)

        with mock.patch.object(ast, "Name", CountingName):
            tree = engine.parse_module("a + b\n")
        self.assertEqual([args[0] for args in made], ["a", "b"])
        self.assertIsInstance(made[0][1], ast.Load)  # positional: id, ctx
        self.assertIsInstance(tree.body[0].value.left, CountingName)

    def test_raising_class_ends_the_build(self):
        class Refused(Exception):
            pass

        def refuse(*args):
            raise Refused("no constants")

        for policy in ("native", "fix_missing"):
            with self.subTest(policy=policy):
                with mock.patch.object(ast, "Constant", refuse):
                    with self.assertRaises(Refused) as caught:
                        engine.parse_module("x = [1]\n", location_policy=policy)
                self.assertEqual(str(caught.exception), "no constants")

    def test_missing_class_ends_the_build(self):
        with mock.patch.dict(ast.__dict__):
            del ast.__dict__["Pass"]
            with self.assertRaises(AttributeError) as caught:
                engine.parse_module("if x:\n    pass\n")
        self.assertIn("Pass", str(caught.exception))
        self.assertIsInstance(engine.parse_module("pass\n").body[0], ast.Pass)

    def test_class_is_what_attribute_lookup_gives(self):
        class Marked(ast.Pass):
            pass

        def module_getattr(name):
            if name == "Pass":
                return Marked
            raise AttributeError(name)

        class PropertyModule(type(ast)):
            Pass = property(lambda self: Marked)

        def with_module_getattr():
            return mock.patch.dict(ast.__dict__, {"__getattr__": module_getattr})

        def module_subclass():
            module = PropertyModule("ast")
            module.__dict__.update(ast.__dict__)
            return mock.patch.dict(sys.modules, {"ast": module})

        def plain_object():
            names = {k: v for k, v in vars(ast).items() if k != "Pass"}
            return mock.patch.dict(sys.modules, {"ast": types.SimpleNamespace(Pass=Marked, **names)})

        cases = [("module __getattr__ for a name missing from the dict", with_module_getattr, True),
                 ("property of a module subclass", module_subclass, False),
                 ("imported object that is not a module", plain_object, False)]
        for name, patch, delete_from_dict in cases:
            with self.subTest(name):
                with patch(), mock.patch.dict(ast.__dict__):
                    if delete_from_dict:
                        del ast.__dict__["Pass"]
                    tree = engine.parse_module("pass\n")
                self.assertIs(type(tree.body[0]), Marked)
        self.assertIs(type(engine.parse_module("pass\n").body[0]), ast.Pass)

    def test_failing_location_ends_the_build(self):
        class NoAttributes:
            __slots__ = ()

            def __init__(self, *args):
                pass

        with mock.patch.object(ast, "Pass", NoAttributes):
            with self.assertRaises(AttributeError):
                engine.parse_module("pass\n")
            self.assertIsInstance(
                engine.parse_module("pass\n", location_policy="fix_missing").body[0],
                NoAttributes)


class ReleaseTest(unittest.TestCase):
    """Objects made before a failure, and every intermediate object, are released."""

    SOURCE = ("def f(a=1, *, b=2):\n    x = [a, {b: (c, d)}]\n    if x:\n        return f'{x!r}'\n"
              "    return -a\n")

    def live_nodes(self):
        gc.collect()
        return sum(1 for o in gc.get_objects() if isinstance(o, ast.AST))

    def test_failed_builds_release_partial_trees(self):
        class Refused(Exception):
            pass

        def refuse(*args):
            raise Refused

        for name in ("Return", "FormattedValue", "arguments", "Module", "UnaryOp", "USub"):
            with self.subTest(failing=name):
                before = self.live_nodes()
                with mock.patch.object(ast, name, refuse):
                    for _ in range(50):
                        with self.assertRaises(Refused):
                            engine.parse_module(self.SOURCE)
                self.assertEqual(self.live_nodes(), before)

    def test_successful_builds_keep_nothing(self):
        composable = engine.compile_composable(self.SOURCE)
        engine.parse_module(self.SOURCE)
        before = self.live_nodes()
        for _ in range(50):
            engine.parse_module(self.SOURCE)
            engine.parse_module(self.SOURCE, location_policy="fix_missing")
            composable.to_source()
            engine.bench_parse_convert(self.SOURCE, 3)
        self.assertEqual(self.live_nodes(), before)


class ConversionRulesTest(unittest.TestCase):
    def parse(self, source):
        return engine.parse_module(source)

    def test_parameter_defaults(self):
        args = self.parse("def f(a, b=1, *, c, d=2): pass\n").body[0].args
        self.assertEqual([a.arg for a in args.args], ["a", "b"])
        self.assertEqual([d.value for d in args.defaults], [1])
        self.assertEqual([a.arg for a in args.kwonlyargs], ["c", "d"])
        self.assertIsNone(args.kw_defaults[0])
        self.assertEqual(args.kw_defaults[1].value, 2)

        args = self.parse("def f(p=1, /, q=2): pass\n").body[0].args
        self.assertEqual([d.value for d in args.defaults], [1, 2])

        args = self.parse("lambda: 0\n").body[0].value.args
        for name in ("posonlyargs", "args", "kwonlyargs", "kw_defaults", "defaults"):
            self.assertEqual(getattr(args, name), [])
        self.assertIsNone(args.vararg)
        self.assertIsNone(args.kwarg)

    def test_field_values(self):
        cases = [
            ("{**m, 'k': v}\n", lambda m: [k if k is None else k.value
                                           for k in m.body[0].value.keys], [None, "k"]),
            ("f(**k)\n", lambda m: m.body[0].value.keywords[0].arg, None),
            ("f'{x!r}'\n", lambda m: m.body[0].value.values[0].conversion, 114),
            ("f'{x!s}{y!a}'\n", lambda m: [v.conversion for v in m.body[0].value.values],
             [115, 97]),
            ("f'{x}'\n", lambda m: m.body[0].value.values[0].conversion, -1),
            ("from . import x\n", lambda m: (m.body[0].module, m.body[0].level), (None, 1)),
            ("from a import x\n", lambda m: (m.body[0].module, m.body[0].level), ("a", 0)),
            ("from ..a import x\n", lambda m: (m.body[0].module, m.body[0].level), ("a", 2)),
            ("global a, b\n", lambda m: m.body[0].names, ["a", "b"]),
            ("x: int\n", lambda m: m.body[0].simple, 1),
            ("(x): int\n", lambda m: m.body[0].simple, 0),
            ("async def f():\n    [x async for x in y]\n",
             lambda m: m.body[0].body[0].value.generators[0].is_async, 1),
            ("[x for x in y]\n", lambda m: m.body[0].value.generators[0].is_async, 0),
            ("import a as b\n", lambda m: (m.body[0].names[0].name, m.body[0].names[0].asname),
             ("a", "b")),
            ("u'x'\n", lambda m: m.body[0].value.kind, "u"),
            ("'x'\n", lambda m: m.body[0].value.kind, None),
        ]
        for source, pick, expected in cases:
            with self.subTest(source=source):
                self.assertEqual(pick(self.parse(source)), expected)

    def test_bare_except_handler(self):
        handler = self.parse("try:\n    pass\nexcept:\n    pass\n").body[0].handlers[0]
        self.assertIsNone(handler.type)
        self.assertIsNone(handler.name)
        self.assertEqual(location(handler), (3, 0, 4, 8))

    def test_constant_values(self):
        cases = [
            ("True", True), ("False", False), ("None", None), ("...", Ellipsis),
            ("1.5", 1.5), ("1e400", float("inf")), ("2j", 2j), ("b'\\xff\\x00'", b"\xff\x00"),
            ("'\\ud800'", "\ud800"), ("'\\U0001f600'", "\U0001f600"),
            # an escaped surrogate pair stays two lone surrogates
            ("'\\ud83d\\ude00'", "\ud83d\ude00"), ("'\\udfff' 'a'", "\udfffa"),
            ("0", 0), ("0xff", 255), ("0o17", 15), ("0b101", 5), ("1_000", 1000),
            ("18446744073709551615", 2**64 - 1), ("18446744073709551616", 2**64),
            ("0x10000000000000000", 2**64),
        ]
        for source, expected in cases:
            with self.subTest(source=source):
                node = self.parse(source + "\n").body[0].value
                self.assertIsInstance(node, ast.Constant)
                self.assertIs(type(node.value), type(expected))
                self.assertEqual(node.value, expected)
                if expected in (True, False, None, Ellipsis) and type(expected) is not int:
                    self.assertIs(node.value, expected)
                self.assertIsNone(node.kind)

    def test_match_singletons(self):
        source = "match x:\n    case None: pass\n    case True: pass\n    case False: pass\n"
        cases = self.parse(source).body[0].cases
        self.assertEqual([c.pattern.value for c in cases], [None, True, False])
        self.assertIs(cases[1].pattern.value, True)

    def test_big_integers_are_exact_under_any_digit_limit(self):
        decimal_4300 = 10**4299  # 4300 decimal digits, CPython's default limit
        hex_5000 = 16**5000 - 1
        sources = [
            ("1" + "0" * 4299, decimal_4300),
            ("1" + "0" * 640, 10**640),  # 641 digits
            ("9" * 640, 10**640 - 1),
            ("0x" + "f" * 5000, hex_5000),
            ("0b1" + "0" * 3000, 2**3000),
        ]
        old = sys.get_int_max_str_digits()
        try:
            for limit in (old, 640):
                sys.set_int_max_str_digits(limit)
                for source, expected in sources:
                    with self.subTest(limit=limit, digits=len(source)):
                        value = self.parse(source + "\n").body[0].value.value
                        self.assertIs(type(value), int)
                        self.assertTrue(value == expected)
        finally:
            sys.set_int_max_str_digits(old)

    def test_constants_go_through_builtins(self):
        cases = [("int", "12\n", 12), ("bool", "True\n", True), ("complex", "3j\n", 3j)]
        for name, source, value in cases:
            with self.subTest(builtin=name):
                original = getattr(builtins, name)
                calls = []

                def recording(*args, _original=original):
                    calls.append(args)
                    return _original(*args)

                with mock.patch.object(builtins, name, recording):
                    tree = engine.parse_module(source)
                self.assertEqual(tree.body[0].value.value, value)
                self.assertEqual(len(calls), 1)
        # the int call receives the decimal digits as text
        calls = []
        original_int = builtins.int
        with mock.patch.object(builtins, "int",
                               lambda *a: calls.append(a) or original_int(*a)):
            engine.parse_module("0x1f\n")
        self.assertEqual(calls, [("31",)])

    def test_builtins_calls_and_arguments(self):
        # (source, builtin, the argument tuples of its calls)
        cases = [
            ("True\nFalse\n", "bool", [(True,), (False,)]),
            ("match x:\n    case True: pass\n", "bool", [(True,)]),
            ("None\n...\n", "bool", []),
            ("3j\n", "complex", [(0.0, 3.0)]),
            ("1e400j\n", "complex", [(0.0, float("inf"))]),
            ("12\n-5\n", "int", [("12",), ("5",)]),
            ("0xffffffffffffffff\n", "int", [("18446744073709551615",)]),
            ("1.5\n'12'\n", "int", []),
        ]
        for source, name, expected in cases:
            with self.subTest(source=source, builtin=name):
                original = getattr(builtins, name)
                calls = []

                def recording(*args, _original=original, **kwargs):
                    calls.append((args, kwargs))
                    return _original(*args, **kwargs)

                with mock.patch.object(builtins, name, recording):
                    engine.parse_module(source)
                self.assertEqual(calls, [(args, {}) for args in expected])
                for (args, _), want in zip(calls, expected):
                    for got, value in zip(args, want):
                        self.assertIs(type(got), type(value))

    def test_builtins_is_imported_for_each_constant(self):
        fake = types.SimpleNamespace(int=lambda text: ("int", text),
                                     bool=lambda value: ("bool", value),
                                     complex=lambda real, imag: ("complex", real, imag))
        with mock.patch.dict(sys.modules, {"builtins": fake}):
            tree = engine.parse_module("7\nTrue\n2j\n")
        self.assertEqual([statement.value.value for statement in tree.body],
                         [("int", "7"), ("bool", True), ("complex", 0.0, 2.0)])

    def test_big_integers_within_the_digit_limit_pass_decimal_text(self):
        cases = [("0x10000000000000000", str(2**64)), ("0b1" + "0" * 70, str(2**70)),
                 ("0o7" + "7" * 40, str(8**41 - 1)), ("0x" + "f" * 500, str(16**500 - 1))]
        original = builtins.int
        for source, text in cases:
            with self.subTest(source=source[:24]):
                calls = []
                with mock.patch.object(builtins, "int",
                                       lambda *a: calls.append(a) or original(*a)):
                    engine.parse_module(source + "\n")
                self.assertEqual(calls, [(text,)])


class DeepTreesTest(unittest.TestCase):
    """The deepest trees the parser allows; building and counting must cope on threads."""

    SOURCES = [
        "+".join(["a"] * 2994),
        "-" * 2993 + "x",
        "a" + ".b" * 2993,
        "a" + "[0]" * 2993,
        "f" + "(x)" * 2993,
        "not " * 2993 + "x",
    ]

    def depth(self, tree):
        best = 0
        stack = [(tree, 0)]
        while stack:
            node, level = stack.pop()
            best = max(best, level)
            stack.extend((child, level + 1) for child in ast.iter_child_nodes(node))
        return best

    def test_deep_trees_on_a_thread(self):
        results = []

        def work():
            for source in self.SOURCES:
                tree = engine.parse_module(source)
                composable = engine.compile_composable(source)
                copy = composable.copy_to_python_ast()
                results.append((self.depth(tree), sum(composable.node_counts().values()),
                                self.depth(copy)))

        thread = threading.Thread(target=work)
        thread.start()
        thread.join()
        self.assertEqual(len(results), len(self.SOURCES))
        for source, (depth, nodes, copy_depth) in zip(self.SOURCES, results):
            with self.subTest(source=source[:10]):
                self.assertGreaterEqual(depth, 2993)
                self.assertEqual(copy_depth, depth)
                self.assertGreater(nodes, 2993)


if __name__ == "__main__":
    unittest.main()

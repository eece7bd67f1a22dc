"""Parse entry points, NativeModule and bench_parse_convert."""

import _thread
import ast
import functools
import inspect
import re
import signal
import sys
import threading
import time
import unittest
import weakref
from unittest import mock

import _tesvaro_native_engine as engine

DEFAULT_FILENAME = "<tesvaro-native>"
SYNTAX_MESSAGE = re.compile(r"^.+ at byte offset \d+ in (.*)$", re.S)
BENCH_KEYS = [
    "parser_backend", "iterations", "native_parse_seconds", "native_ast_or_ir_count_seconds",
    "artifact_copy_seconds", "cpython_ast_construction_seconds", "emit_stats", "node_counts",
    "source_bytes", "gil_notes",
]


def composable(source="x = 1\n", filename=None):
    return engine.compile_composable(source, filename)


class ArgumentErrorsTest(unittest.TestCase):
    def assert_argument_error(self, call, error, message, note):
        with self.assertRaises(error) as caught:
            call()
        self.assertEqual(str(caught.exception), message)
        self.assertEqual(getattr(caught.exception, "__notes__", []),
                         [f"while processing '{note}'"] if note else [])

    def test_wrong_types(self):
        module = composable()
        not_str = "'int' object is not an instance of 'str'"
        none_str = "'None' is not an instance of 'str'"
        cases = [
            ("parse_module source int", lambda: engine.parse_module(1), TypeError, not_str,
             "source"),
            ("parse_module source None", lambda: engine.parse_module(None), TypeError, none_str,
             "source"),
            ("parse_module source bytes", lambda: engine.parse_module(b"x"), TypeError,
             "'bytes' object is not an instance of 'str'", "source"),
            ("parse_module filename", lambda: engine.parse_module("x", 1), TypeError, not_str,
             "filename"),
            ("parse_module policy None", lambda: engine.parse_module("x", None, None), TypeError,
             none_str, "location_policy"),
            ("parse_module policy int", lambda: engine.parse_module("x", location_policy=1),
             TypeError, not_str, "location_policy"),
            ("parse_module source before filename", lambda: engine.parse_module(1, 2), TypeError,
             not_str, "source"),
            ("parse_module surrogate source", lambda: engine.parse_module("\ud800"),
             UnicodeEncodeError, None, "source"),
            ("compile_composable source", lambda: engine.compile_composable(1.5), TypeError,
             "'float' object is not an instance of 'str'", "source"),
            ("compile_composable filename", lambda: engine.compile_composable("x", b"f"),
             TypeError, "'bytes' object is not an instance of 'str'", "filename"),
            ("copy_to_python_ast composable", lambda: engine.copy_to_python_ast("x"), TypeError,
             "'str' object is not an instance of 'NativeModule'", "composable"),
            ("copy_to_python_ast None", lambda: engine.copy_to_python_ast(None), TypeError,
             "'None' is not an instance of 'NativeModule'", "composable"),
            ("copy_to_python_ast policy", lambda: engine.copy_to_python_ast(module, None),
             TypeError, none_str, "location_policy"),
            ("copy_to_python_ast composable first", lambda: engine.copy_to_python_ast(1, 1),
             TypeError, "'int' object is not an instance of 'NativeModule'", "composable"),
            ("to_source composable", lambda: engine.to_source(ast.Module([], [])), TypeError,
             "'Module' object is not an instance of 'NativeModule'", "composable"),
            ("to_source policy", lambda: engine.to_source(module, location_policy=3), TypeError,
             not_str, "location_policy"),
            ("method copy_to_python_ast None", lambda: module.copy_to_python_ast(None), TypeError,
             none_str, "location_policy"),
            ("method to_source None", lambda: module.to_source(location_policy=None), TypeError,
             none_str, "location_policy"),
            ("method to_source int", lambda: module.to_source(7), TypeError, not_str,
             "location_policy"),
            ("bench source", lambda: engine.bench_parse_convert(None, 1), TypeError, none_str,
             "source"),
            ("bench source before iterations", lambda: engine.bench_parse_convert(1, 0),
             TypeError, not_str, "source"),
            ("bench iterations str", lambda: engine.bench_parse_convert("x", "1"), TypeError,
             "'str' object cannot be interpreted as an integer", "iterations"),
            ("bench iterations negative", lambda: engine.bench_parse_convert("x", -1),
             OverflowError, "can't convert negative int to unsigned", "iterations"),
            ("bench iterations too big", lambda: engine.bench_parse_convert("x", 2**64),
             OverflowError, "int too big to convert", "iterations"),
            ("bench filename before zero check", lambda: engine.bench_parse_convert("x", 0, 1),
             TypeError, not_str, "filename"),
            ("bench policy before zero check",
             lambda: engine.bench_parse_convert("x", 0, None, None), TypeError, none_str,
             "location_policy"),
        ]
        for name, call, error, message, note in cases:
            with self.subTest(name):
                if message is None:
                    with self.assertRaises(error) as caught:
                        call()
                    self.assertEqual(caught.exception.__notes__, [f"while processing '{note}'"])
                else:
                    self.assert_argument_error(call, error, message, note)

    def test_argument_matching(self):
        module = composable()
        cases = [
            (lambda: engine.parse_module(), "parse_module() missing required argument 'source' (pos 1)"),
            (lambda: engine.parse_module("x", None, "native", 1),
             "parse_module() takes at most 3 arguments (4 given)"),
            (lambda: engine.parse_module("x", policy="native"),
             "'policy' is an invalid keyword argument for parse_module()"),
            (lambda: engine.parse_module("x", source="y"),
             "argument for parse_module() given by name ('source') and position (1)"),
            (lambda: engine.bench_parse_convert("x"),
             "bench_parse_convert() missing required argument 'iterations' (pos 2)"),
            (lambda: module.to_source("native", "x"),
             "to_source() takes at most 1 argument (2 given)"),
            (lambda: module.copy_to_python_ast(policy="native"),
             "'policy' is an invalid keyword argument for copy_to_python_ast()"),
        ]
        for call, message in cases:
            with self.subTest(message):
                with self.assertRaises(TypeError) as caught:
                    call()
                self.assertEqual(str(caught.exception), message)
        with self.assertRaises(TypeError):
            module.node_counts(1)

    def test_keyword_arguments(self):
        tree = engine.parse_module(source="x\n", filename="f.py", location_policy="fix_missing")
        self.assertIsInstance(tree, ast.Module)
        module = engine.compile_composable(filename="g.py", source="y\n")
        self.assertEqual(module.filename, "g.py")
        self.assertEqual(engine.to_source(location_policy="native", composable=module), "y")
        self.assertEqual(module.to_source(location_policy="fix_missing"), "y")
        result = engine.bench_parse_convert(iterations=1, source="z\n", location_policy="native")
        self.assertEqual(result["iterations"], 1)

    def test_str_subclasses_are_taken_as_given(self):
        class Text(str):
            pass

        tree = engine.parse_module(Text("x\n"), Text("f.py"), Text("fix_missing"))
        self.assertEqual(tree.body[0].lineno, 1)
        module = engine.compile_composable(Text("y\n"), Text("g.py"))
        self.assertIs(type(module.filename), str)
        self.assertEqual(module.filename, "g.py")
        self.assertEqual(module.to_source(Text("fix_missing")), "y")
        tree = engine.copy_to_python_ast(module, Text("native"))
        self.assertEqual(tree.body[0].end_col_offset, 1)
        with self.assertRaises(ValueError) as caught:
            module.to_source(Text("Native"))
        self.assertEqual(str(caught.exception),
                         "unknown location_policy \"Native\"; expected 'native' or 'fix_missing'")


class SyntaxErrorsTest(unittest.TestCase):
    def test_messages(self):
        calls = [
            ("parse_module", lambda s, f: engine.parse_module(s, f)),
            ("parse_module omitted", lambda s, f: engine.parse_module(s) if f is None else
             engine.parse_module(s, filename=f)),
            ("compile_composable", lambda s, f: engine.compile_composable(s, f)),
            ("bench_parse_convert", lambda s, f: engine.bench_parse_convert(s, 3, f)),
        ]
        for filename, shown in [(None, DEFAULT_FILENAME), ("", ""), ("my file.py", "my file.py"),
                                ('q"uote', 'q"uote')]:
            for name, call in calls:
                with self.subTest(function=name, filename=filename):
                    with self.assertRaises(SyntaxError) as caught:
                        call("x = (\n", filename)
                    error = caught.exception
                    self.assertIs(type(error), SyntaxError)
                    message = str(error)
                    match = SYNTAX_MESSAGE.match(message)
                    self.assertIsNotNone(match, message)
                    self.assertEqual(match.group(1), shown)
                    self.assertTrue(message.endswith(" in " + shown))
                    self.assertEqual(error.args, (message,))
                    self.assertIsNone(error.filename)
                    self.assertIsNone(error.lineno)

    def test_check_order(self):
        # the parse comes before the location policy
        with self.assertRaises(SyntaxError):
            engine.parse_module("x = (\n", location_policy="bad")
        with self.assertRaises(SyntaxError):
            engine.bench_parse_convert("x = (\n", 2, location_policy="bad")
        # argument conversion comes before the parse
        for call, note in [
            (lambda: engine.parse_module("x = (\n", None, 5), "location_policy"),
            (lambda: engine.parse_module("x = (\n", 5), "filename"),
            (lambda: engine.compile_composable("x = (\n", 5), "filename"),
            (lambda: engine.bench_parse_convert("x = (\n", 1, None, 5), "location_policy"),
        ]:
            with self.subTest(note=note):
                with self.assertRaises(TypeError) as caught:
                    call()
                self.assertEqual(caught.exception.__notes__, [f"while processing '{note}'"])
        # the zero check comes before any parse
        with self.assertRaises(ValueError) as caught:
            engine.bench_parse_convert("x = (\n", 0)
        self.assertEqual(str(caught.exception), "iterations must be greater than zero")
        with self.assertRaises(ValueError) as caught:
            engine.bench_parse_convert("x\n", 0, location_policy="bad")
        self.assertEqual(str(caught.exception), "iterations must be greater than zero")
        # a bad policy only once all parsing is done
        with self.assertRaises(ValueError) as caught:
            engine.bench_parse_convert("x\n", 2, location_policy="bad")
        self.assertIn("unknown location_policy", str(caught.exception))

    def test_largest_iteration_count_is_accepted(self):
        # the first failing parse ends the loop
        with self.assertRaises(SyntaxError):
            engine.bench_parse_convert("x = (\n", 2**64 - 1)


class NativeModuleTest(unittest.TestCase):
    def test_cannot_be_instantiated(self):
        module_type = type(composable())
        self.assertIs(module_type, engine.NativeModule)
        self.assertEqual(module_type.__module__, "_tesvaro_native_engine")
        for args in [(), ("x",), ("x", "y")]:
            with self.subTest(args=args):
                with self.assertRaises(TypeError) as caught:
                    engine.NativeModule(*args)
                self.assertEqual(str(caught.exception),
                                 "cannot create '_tesvaro_native_engine.NativeModule' instances")

    def test_immutable(self):
        module = composable()
        attempts = [
            lambda: setattr(module, "filename", "x"),
            lambda: setattr(module, "parser_backend", "x"),
            lambda: delattr(module, "filename"),
            lambda: setattr(module, "extra", 1),
        ]
        for attempt in attempts:
            with self.subTest(attempt=attempt):
                with self.assertRaises(AttributeError):
                    attempt()
        self.assertFalse(hasattr(module, "__dict__"))
        with self.assertRaises(TypeError):
            weakref.ref(module)
        for name in ("filename", "parser_backend"):
            self.assertIsNone(getattr(engine.NativeModule, name).__doc__)
        self.assertEqual(module.filename, DEFAULT_FILENAME)

    def test_filename(self):
        cases = [((), DEFAULT_FILENAME), ((None,), DEFAULT_FILENAME), (("",), ""),
                 (("pkg/mod.py",), "pkg/mod.py"), (("\u00e9t\u00e9.py",), "\u00e9t\u00e9.py")]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(engine.compile_composable("x\n", *args).filename, expected)

    def test_backend_label_is_the_same_everywhere(self):
        label = engine.parser_backend()
        self.assertIsInstance(label, str)
        self.assertTrue(label)
        module = composable()
        self.assertEqual(module.parser_backend, label)
        self.assertEqual(engine.bench_parse_convert("x\n", 1)["parser_backend"], label)
        self.assertIn('backend="' + label + '"', repr(module))
        self.assertEqual(engine.capabilities()["parser_backend"], label)

    def test_repr(self):
        label = engine.parser_backend()
        cases = [
            (None, '"<tesvaro-native>"'),
            ('a"b', '"a\\"b"'),
            ("back\\slash\ttab\nnl", '"back\\\\slash\\ttab\\nnl"'),
            ("\x1b", '"\\u{1b}"'),
            ("\x7f\x85", '"\\u{7f}\\u{85}"'),
            ("a\0b", '"a\\0b"'),
            ("\u00e9t\u00e9.py", '"\u00e9t\u00e9.py"'),
            ("", '""'),
        ]
        for filename, quoted in cases:
            with self.subTest(filename=filename):
                module = engine.compile_composable("def f(a):\n    return a + 1\n", filename)
                nodes = sum(module.node_counts().values())
                self.assertEqual(repr(module),
                                 f'NativeModule(filename={quoted}, backend="{label}", '
                                 f'nodes={nodes})')
        self.assertEqual(repr(engine.compile_composable("")),
                         f'NativeModule(filename="<tesvaro-native>", backend="{label}", nodes=1)')

    def test_empty_source(self):
        tree = engine.parse_module("")
        self.assertIsInstance(tree, ast.Module)
        self.assertEqual(tree.body, [])
        self.assertEqual(tree.type_ignores, [])
        module = engine.compile_composable("")
        self.assertEqual(module.node_counts(), {"Module": 1})
        self.assertEqual(module.to_source(), "")

    def test_to_source(self):
        source = "x=1;y  =  (2)\nif   x:\n  pass\n"
        module = composable(source)
        expected = ast.unparse(ast.parse(source))
        self.assertEqual(expected, "x = 1\ny = 2\nif x:\n    pass")
        self.assertEqual(module.to_source(), expected)
        self.assertEqual(module.to_source("fix_missing"), expected)
        self.assertEqual(engine.to_source(module), expected)
        self.assertEqual(engine.to_source(module, "fix_missing"), expected)

    def test_to_source_uses_ast_unparse_each_call(self):
        module = composable()
        with mock.patch.object(ast, "unparse", lambda tree: "unparsed " + type(tree).__name__):
            self.assertEqual(module.to_source(), "unparsed Module")
            self.assertEqual(engine.to_source(module), "unparsed Module")
        class Text(str):
            pass

        with mock.patch.object(ast, "unparse", lambda tree: Text("sub")):
            for call in (module.to_source, lambda: engine.to_source(module)):
                result = call()
                self.assertIs(type(result), str)
                self.assertEqual(result, "sub")
        with mock.patch.object(ast, "unparse", lambda tree: 42):
            for call in (module.to_source, lambda: engine.to_source(module)):
                with self.assertRaises(TypeError) as caught:
                    call()
                self.assertEqual(str(caught.exception),
                                 "'int' object is not an instance of 'str'")

        class Boom(Exception):
            pass

        def boom(tree):
            raise Boom("unparse failed")

        with mock.patch.object(ast, "unparse", boom):
            with self.assertRaises(Boom):
                module.to_source()

    def test_copy_to_python_ast(self):
        source = "def f(a):\n    return a\n"
        module = composable(source)
        counts = module.node_counts()
        first = module.copy_to_python_ast()
        second = engine.copy_to_python_ast(module)
        self.assertIsNot(first, second)
        expected = ast.dump(ast.parse(source), include_attributes=True)
        self.assertEqual(ast.dump(first, include_attributes=True), expected)
        self.assertEqual(ast.dump(second, include_attributes=True), expected)
        self.assertEqual(module.node_counts(), counts)
        fixed = module.copy_to_python_ast("fix_missing")
        self.assertEqual((fixed.body[0].lineno, fixed.body[0].end_col_offset), (1, 0))
        self.assertEqual(module.to_source(), "def f(a):\n    return a")

    def test_method_signatures(self):
        module = composable()
        cases = [
            ("node_counts", "($self)", "()"),
            ("copy_to_python_ast", '($self, location_policy="native")',
             "(location_policy='native')"),
            ("to_source", '($self, location_policy="native")', "(location_policy='native')"),
        ]
        for name, text_signature, bound in cases:
            with self.subTest(name=name):
                method = getattr(engine.NativeModule, name)
                self.assertEqual(method.__text_signature__, text_signature)
                self.assertEqual(str(inspect.signature(getattr(module, name))), bound)

    def test_members_can_run_while_the_module_is_in_use(self):
        # Python code that a build runs may use the same NativeModule again:
        # every member borrows it shared.
        module = composable("x = a\n")
        seen = []
        original = ast.Name

        entered = []

        def reentrant(*args):
            if not entered:
                entered.append(True)
                seen.append((module.filename, repr(module), module.node_counts(),
                             module.to_source()))
            return original(*args)

        with mock.patch.object(ast, "Name", reentrant):
            tree = module.copy_to_python_ast()
        self.assertEqual(len(seen), 1)
        self.assertEqual(seen[0][3], "x = a")
        self.assertIsInstance(tree.body[0].targets[0], ast.Name)


class BenchParseConvertTest(unittest.TestCase):
    def test_result_dict(self):
        source = "def f(x):\n    return [y for y in x]\n"
        result = engine.bench_parse_convert(source, 3, "b.py")
        self.assertEqual(list(result), BENCH_KEYS)
        self.assertEqual(result["iterations"], 3)
        self.assertEqual(result["artifact_copy_seconds"],
                         result["cpython_ast_construction_seconds"])
        for key in ("native_parse_seconds", "native_ast_or_ir_count_seconds",
                    "artifact_copy_seconds"):
            self.assertIs(type(result[key]), float)
            self.assertGreaterEqual(result[key], 0.0)
        self.assertEqual(result["node_counts"], engine.compile_composable(source).node_counts())
        self.assertEqual(result["emit_stats"],
                         {**result["emit_stats"], "nodes_constructed": 13,
                          "required_default_fields": 12, "location_fields": 28})
        clauses = result["gil_notes"].split("; ")
        self.assertEqual(len(clauses), 2)
        self.assertEqual(clauses[1], "CPython AST construction holds the GIL")
        self.assertTrue(clauses[0])

    def test_source_bytes_counts_utf8_bytes(self):
        cases = [("", 0), ("\u00e9", 2), ("x = '\u4e2d'\n", 10), ("\U0001f600 = 1\n", None)]
        for source, expected in cases:
            with self.subTest(source=source):
                try:
                    result = engine.bench_parse_convert(source, 1)
                except SyntaxError:
                    continue
                self.assertEqual(result["source_bytes"], len(source.encode()))
                if expected is not None:
                    self.assertEqual(result["source_bytes"], expected)

    def test_location_policy_changes_only_locations(self):
        native = engine.bench_parse_convert("a = b\n", 2)["emit_stats"]
        fixed = engine.bench_parse_convert("a = b\n", 2, location_policy="fix_missing")
        self.assertEqual(fixed["emit_stats"]["location_fields"], 0)
        self.assertEqual(native["location_fields"], 12)
        self.assertEqual(fixed["emit_stats"]["nodes_constructed"], native["nodes_constructed"])

    def test_builds_run_once_per_iteration(self):
        made = []
        original = ast.Module

        def counting(*args):
            made.append(1)
            return original(*args)

        with mock.patch.object(ast, "Module", counting):
            engine.bench_parse_convert("x\n", 7)
        self.assertEqual(len(made), 7)

    def test_first_failing_build_ends_the_run(self):
        class Refused(Exception):
            pass

        made = []
        original = ast.Module

        def third_fails(*args):
            made.append(1)
            if len(made) == 3:
                raise Refused
            return original(*args)

        with mock.patch.object(ast, "Module", third_fails):
            with self.assertRaises(Refused):
                engine.bench_parse_convert("x\n", 10)
        self.assertEqual(len(made), 3)


class InterruptTest(unittest.TestCase):
    """Pending signals are handled between the conversion builds.

    `ast.Load` is replaced by a C-level callable that only marks SIGINT as
    pending (no Python code runs, so nothing else handles the signal): the
    handler can then only run where the builds check for signals.
    """

    def setUp(self):
        self.saved_handler = signal.getsignal(signal.SIGINT)

    def tearDown(self):
        signal.signal(signal.SIGINT, self.saved_handler)

    def mark_interrupt(self):
        return mock.patch.object(ast, "Load", functools.partial(_thread.interrupt_main))

    def test_signal_handled_after_each_build(self):
        handled = []
        signal.signal(signal.SIGINT, lambda signum, frame: handled.append(signum))
        with self.mark_interrupt():
            engine.bench_parse_convert("x\n", 5)
        self.assertEqual(len(handled), 5)

    def test_handler_exception_stops_the_run(self):
        handled = []

        def handler(signum, frame):
            handled.append(signum)
            if len(handled) == 3:
                raise KeyboardInterrupt

        signal.signal(signal.SIGINT, handler)
        with self.mark_interrupt():
            with self.assertRaises(KeyboardInterrupt):
                engine.bench_parse_convert("x\n", 1000)
        self.assertEqual(len(handled), 3)

    def test_default_handler_raises_keyboard_interrupt(self):
        signal.signal(signal.SIGINT, signal.default_int_handler)
        with self.mark_interrupt():
            with self.assertRaises(KeyboardInterrupt):
                engine.bench_parse_convert("x\n", 10000)


class GilTest(unittest.TestCase):
    """The GIL is released for the parse only.

    With forced switches pushed far out, a second thread can run only while
    this one releases the GIL: its tick count moves during the parse and
    stands still while `ast` objects are built.
    """

    SOURCE = "x = [a + b for a in c if a]\n" * 8000

    def setUp(self):
        self.saved_interval = sys.getswitchinterval()
        sys.setswitchinterval(60.0)
        self.ticks = 0
        self.stop = threading.Event()
        started = threading.Event()

        def ticker():
            started.set()
            while not self.stop.is_set():
                self.ticks += 1
                time.sleep(0.0002)  # releases the GIL

        self.thread = threading.Thread(target=ticker)
        self.thread.start()
        started.wait()

    def tearDown(self):
        self.stop.set()
        self.thread.join()
        sys.setswitchinterval(self.saved_interval)

    def seen_during_builds(self, call):
        seen = []
        original = ast.Name

        def recording(*args):
            seen.append(self.ticks)
            return original(*args)

        before = self.ticks
        with mock.patch.object(ast, "Name", recording):
            call()
        return before, seen

    def test_parse_runs_without_the_gil_and_builds_hold_it(self):
        calls = [
            ("parse_module", lambda: engine.parse_module(self.SOURCE)),
            ("bench_parse_convert", lambda: engine.bench_parse_convert(self.SOURCE, 2)),
        ]
        for name, call in calls:
            with self.subTest(function=name):
                before, seen = self.seen_during_builds(call)
                self.assertGreater(seen[0], before)  # the other thread ran in the parse
                self.assertEqual(set(seen), {seen[0]})  # and never during a build
        before = self.ticks
        module = engine.compile_composable(self.SOURCE)
        self.assertGreater(self.ticks, before)
        before, seen = self.seen_during_builds(module.copy_to_python_ast)
        self.assertEqual(set(seen), {before})


if __name__ == "__main__":
    unittest.main()

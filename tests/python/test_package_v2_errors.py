"""Errors of the four package-v2 functions: messages, classes, notes and
which of several faults is reported first. A failing call stores nothing."""

import unittest

import _tesvaro_native_engine as m
from package_v2_fixtures import SCHEMA_ERROR, STALE, engine_with_bundle
from template_extract_fixtures import snapshot_dict

REGISTER = m.register_template_package_v2_source
EXTRACT = m.extract_template_package_v2_snapshot
SNAPSHOT = m.template_package_v2_snapshot
HAND_OFF = m.lower_template_package_v2_from_registered_template

CLOSED = STALE + "engine handle is already closed"
FOREIGN = STALE + "handle belongs to another native engine"
NO_PACKAGE = SCHEMA_ERROR + "native template does not carry package-v2 rows"
NO_BUNDLE = SCHEMA_ERROR + "surface bundle has not been registered"


def closed_engine(with_bundle=True):
    engine = engine_with_bundle() if with_bundle else m.engine_create()
    m.engine_close(engine)
    return engine


def next_index(engine):
    """The index the next registration gets (registers a template to see it)."""
    return REGISTER(engine, "x = 1\n").index


class SourceFunctions(unittest.TestCase):
    def test_argument_errors_carry_the_parameter_note(self):
        for function in (REGISTER, EXTRACT):
            engine = engine_with_bundle()
            cases = [
                (lambda: function(None, ""), TypeError, "engine"),
                (lambda: function({}, ""), TypeError, "engine"),
                (lambda: function(engine, b"x = 1"), TypeError, "source"),
                (lambda: function(engine, "a = '\udc80'"), UnicodeEncodeError, "source"),
                (lambda: function(engine, "", 1), TypeError, "filename"),
                (lambda: function(engine, "", "\ud800"), UnicodeEncodeError, "filename"),
                (lambda: function(engine, "", None, -1), OverflowError, "line_number"),
                (lambda: function(engine, "", None, 2**32), OverflowError, "line_number"),
                (lambda: function(engine, "", line_number=None), TypeError, "line_number"),
                (lambda: function(engine, "", line_number="1"), TypeError, "line_number"),
                # in parameter order, and before the closed check
                (lambda: function(engine, 1, 1, -1), TypeError, "source"),
                (lambda: function(engine, "", 1, -1), TypeError, "filename"),
                (lambda: function(closed_engine(), "", None, -1), OverflowError, "line_number"),
            ]
            for i, (call, error, parameter) in enumerate(cases):
                with self.subTest(function=function.__name__, case=i):
                    with self.assertRaises(error) as caught:
                        call()
                    self.assertEqual(caught.exception.__notes__,
                                     [f"while processing '{parameter}'"])
            self.assertEqual(next_index(engine), 0)
            for call in (lambda: function(engine), lambda: function(engine, "", None, 1, 2),
                         lambda: function(engine, "", lineno=1)):
                with self.assertRaises(TypeError):
                    call()

    def test_content_errors_in_check_order(self):
        for function in (REGISTER, EXTRACT):
            cases = [
                ("closed before the bundle check", closed_engine(False), "(", RuntimeError,
                 CLOSED),
                ("closed before parsing", closed_engine(), "(", RuntimeError, CLOSED),
                ("bundle before parsing", m.engine_create(), "(", ValueError, NO_BUNDLE),
                ("bundle without error", m.engine_create(), "x = 1\n", ValueError, NO_BUNDLE),
                ("boundary keyword", engine_with_bundle(), "tesvaro_pass(x, bound=1)\n",
                 ValueError,
                 SCHEMA_ERROR + "boundary keyword `bound` must be a literal True/False"),
                ("bound before outer_bind", engine_with_bundle(),
                 "tesvaro_import(x, outer_bind=1, bound=y)\n", ValueError,
                 SCHEMA_ERROR + "boundary keyword `bound` must be a literal True/False"),
                ("outer_bind", engine_with_bundle(), "tesvaro_pass(x, outer_bind=None)\n",
                 ValueError,
                 SCHEMA_ERROR + "boundary keyword `outer_bind` must be a literal True/False"),
                ("whole-statement ref", engine_with_bundle(), "tesvaro_ref('a')\n", ValueError,
                 SCHEMA_ERROR + "unsupported tesvaro_ref statement context"),
                ("whole-statement sentinel ref", engine_with_bundle(),
                 "def f():\n    tesvaro_ref('a').tesvaro_v\n", ValueError,
                 SCHEMA_ERROR + "unsupported tesvaro_ref statement context"),
                ("extraction error first", engine_with_bundle(),
                 "tesvaro_hole()\ntesvaro_ref('a')\n", ValueError, None),
            ]
            for case, engine, source, error, message in cases:
                with self.subTest(function=function.__name__, case=case):
                    with self.assertRaises(error) as caught:
                        function(engine, source)
                    if message is not None:
                        self.assertEqual(str(caught.exception), message)
                    else:
                        self.assertNotIn("tesvaro_ref statement", str(caught.exception))
                    state = m.engine_snapshot(engine) if error is ValueError else None
                    if state is not None and state["surface_bundle_registered"]:
                        self.assertEqual(next_index(engine), 0)

    def test_syntax_errors_name_the_filename(self):
        for function in (REGISTER, EXTRACT):
            for filename, ending in ((None, " in <tesvaro-native>"), ("t.py", " in t.py")):
                with self.subTest(function=function.__name__, filename=filename):
                    engine = engine_with_bundle()
                    with self.assertRaises(SyntaxError) as caught:
                        function(engine, "def f(:\n", filename)
                    self.assertRegex(str(caught.exception), r" at byte offset \d+" + ending + "$")
                    self.assertEqual(next_index(engine), 0)

    def test_extract_leaves_the_engine_unchanged(self):
        engine = engine_with_bundle()
        EXTRACT(engine, "tesvaro_hole(x)\n")
        EXTRACT(engine, source="tesvaro_hole(x)\n", filename="f.py", line_number=3)
        self.assertEqual(next_index(engine), 0)

    def test_sources_at_the_parser_limits(self):
        engine = engine_with_bundle()
        deep = "x = " + "-" * 2900 + "tesvaro_ref('a')\n"
        wide = "".join(f"v{i} = tesvaro_ref('a.b{i % 7}')\n" for i in range(3000))
        nested = "".join("    " * i + f"def f{i}():\n" for i in range(99)) + "    " * 99 + "pass\n"
        for source in (deep, wide, nested):
            with self.subTest(length=len(source)):
                package = EXTRACT(engine, source)
                self.assertTrue(package["scopes"])
                handle = REGISTER(engine, source)
                self.assertEqual(SNAPSHOT(engine, handle), package)
        self.assertEqual(len(EXTRACT(engine, nested)["scopes"]), 100)


class TemplateFunctions(unittest.TestCase):
    def test_check_order(self):
        engine = engine_with_bundle()
        good = REGISTER(engine, "tesvaro_hole(x)\n")
        from_snapshot = m.register_template_snapshot(engine, snapshot_dict())
        other = engine_with_bundle()
        for source in ("x = 1\n", "x = 2\n"):
            REGISTER(other, source)
        # Index 2 is out of range in `engine`, which holds two templates.
        foreign_out_of_range = REGISTER(other, "x = 3\n")
        closed = engine_with_bundle()
        closed_handle = REGISTER(closed, "x = 1\n")
        m.engine_close(closed)
        for function in (SNAPSHOT, HAND_OFF):
            cases = [
                ("wrong class", lambda: function(engine, engine), TypeError, None),
                ("None template", lambda: function(engine, None), TypeError, None),
                ("closed before foreign", lambda: function(closed, foreign_out_of_range),
                 RuntimeError, CLOSED),
                ("closed with its own handle", lambda: function(closed, closed_handle),
                 RuntimeError, CLOSED),
                ("foreign before out of range", lambda: function(engine, foreign_out_of_range),
                 RuntimeError, FOREIGN),
                ("registered from a snapshot", lambda: function(engine, from_snapshot),
                 ValueError, NO_PACKAGE),
            ]
            for case, call, error, message in cases:
                with self.subTest(function=function.__name__, case=case):
                    with self.assertRaises(error) as caught:
                        call()
                    if message is not None:
                        self.assertEqual(str(caught.exception), message)
                    else:
                        self.assertEqual(caught.exception.__notes__,
                                         ["while processing 'template'"])
        self.assertIsInstance(SNAPSHOT(engine, good), dict)

    def test_no_package_comes_before_the_import(self):
        # No receiving package is importable here: the package check answers first.
        engine = engine_with_bundle()
        handle = m.register_template_snapshot(engine, snapshot_dict())
        with self.assertRaises(ValueError) as caught:
            HAND_OFF(engine, handle)
        self.assertEqual(str(caught.exception), NO_PACKAGE)
        with self.assertRaises(ModuleNotFoundError):
            HAND_OFF(engine, REGISTER(engine, "x = 1\n"))


if __name__ == "__main__":
    unittest.main()

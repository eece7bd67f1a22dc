"""extract_template_snapshot: the one-template structural-inventory dict, its arguments and
check order, the template key, and the road back through register_template_snapshot."""

import hashlib
import unittest

import _tesvaro_native_engine as m
from template_extract_fixtures import (
    BUNDLE, INVENTORY_SCHEMA, SCHEMA_ERROR, STALE, engine_with_bundle)

TOP_LEVEL_KEYS = ["schema", "surface_bundle", "templates", "locators", "occurrences", "records",
                  "edges", "overlays", "materialization", "diagnostics"]
MATERIALIZATION_KEYS = ["artifact_requests", "debug_views", "hygiene_stream", "operation_stream",
                        "root_occurrence_id"]


def key_of(source):
    return "template:" + hashlib.sha256(source.encode()).hexdigest()[:16]


def rows(records):
    """The locator and record rows of a list of
    (ast_path, name, line, kind, anchor, surface, owner) tuples."""
    locators, out = [], []
    for i, (path, name, line, kind, anchor, surface, owner) in enumerate(records):
        locators.append({"ast_path": path, "authored_summary": f"{name} at line {line}",
                         "locator_id": i, "materialization_anchor": anchor,
                         "parent_locator_id": None, "role_key": kind, "template_id": 0})
        owner_text = "/".join(owner) if owner else "."
        out.append({"code_owner": list(owner), "inventory_kind": kind, "locator_id": i,
                    "occurrence_id": 0, "record_id": [0, i], "resource_name": name,
                    "semantic_summary": f"{kind} name={name} owner={owner_text} build_path=.",
                    "state": {"satisfied": False, "visible": True}, "surface_key": surface,
                    "template_record_id": i})
    return locators, out


def expected_snapshot(source, line_number, records):
    locators, record_rows = rows(records)
    return {
        "schema": INVENTORY_SCHEMA,
        "surface_bundle": m.surface_bundle_snapshot(engine_with_bundle()),
        "templates": [{"record_count": len(records),
                       "source_summary": f"compile line={line_number} records={len(records)}",
                       "template_id": 0, "template_key": key_of(source)}],
        "locators": locators,
        "occurrences": [{"build_path": ["Template"], "occurrence_id": 0,
                         "parent_occurrence_id": None, "template_id": 0}],
        "records": record_rows,
        "edges": [],
        "overlays": [],
        "materialization": {"artifact_requests": [], "debug_views": {}, "hygiene_stream": [],
                            "operation_stream": [], "root_occurrence_id": None},
        "diagnostics": [],
    }


BLOCK = ("production.block", "copy-block", "tesvaro.surface.block.production")
EXPR = ("production.expression", "copy-expression", "tesvaro.surface.expression.production")
HOLE_EXPR = ("hole.expr", "replace-expression", "tesvaro.surface.expression.hole")

# (case, source, line_number, records as (path, name, line, kind, anchor, surface, owner)).
WHOLE_SNAPSHOTS = [
    ("empty template", "", 1, [(".", "__block__", 1) + BLOCK + ((),)]),
    ("empty template at line 9", "", 9, [(".", "__block__", 9) + BLOCK + ((),)]),
    ("one expression with a hole argument", "f(tesvaro_hole(x))\n", 7, [
        ("body[0]/value/args[0]", "x", 1) + HOLE_EXPR + ((),),
        ("body[0]/value", "__expr__", 1) + EXPR + ((),),
        (".", "__block__", 7) + BLOCK + ((),)]),
    ("hole inside a method", "# c\nclass Outer:\n    def run(self):\n        y = tesvaro_hole(body)\n",
     3, [("body[0]/body[0]/body[0]/value", "body", 4) + HOLE_EXPR + (("Outer", "run"),),
         (".", "__block__", 2) + BLOCK + ((),)]),
]


def key_order_problems(value, path="snapshot"):
    """Every dict below the top level lists its keys in alphabetical order."""
    problems = []
    if isinstance(value, dict):
        if path != "snapshot" and list(value) != sorted(value):
            problems.append(path)
        for key, item in value.items():
            problems += key_order_problems(item, f"{path}[{key!r}]")
    elif isinstance(value, list):
        for i, item in enumerate(value):
            problems += key_order_problems(item, f"{path}[{i}]")
    return problems


def containers(value):
    found = []
    if isinstance(value, (dict, list)):
        found.append(value)
        for item in (value.values() if isinstance(value, dict) else value):
            found += containers(item)
    return found


class SnapshotTest(unittest.TestCase):
    def test_whole_snapshots(self):
        for case, source, line_number, records in WHOLE_SNAPSHOTS:
            with self.subTest(case):
                snapshot = m.extract_template_snapshot(engine_with_bundle(), source,
                                                       line_number=line_number)
                self.assertEqual(snapshot, expected_snapshot(source, line_number, records))
                self.assertEqual(list(snapshot), TOP_LEVEL_KEYS)
                self.assertEqual(list(snapshot["materialization"]), MATERIALIZATION_KEYS)
                self.assertEqual(key_order_problems(snapshot), [])
                for row in snapshot["records"]:
                    self.assertIs(row["state"]["satisfied"], False)
                    self.assertIs(row["state"]["visible"], True)

    def test_surface_bundle_section(self):
        engine = engine_with_bundle()
        snapshot = m.extract_template_snapshot(engine, "x = 1\n")
        self.assertEqual(snapshot["surface_bundle"], m.surface_bundle_snapshot(engine))
        self.assertEqual(snapshot["surface_bundle"]["bundle_key"], BUNDLE["bundle_key"])

    def test_fresh_objects(self):
        engine = engine_with_bundle()
        source = "f(tesvaro_hole(x))\n"
        first = m.extract_template_snapshot(engine, source)
        second = m.extract_template_snapshot(engine, source)
        self.assertEqual(first, second)
        first_ids = {id(c) for c in containers(first)}
        second_ids = {id(c) for c in containers(second)}
        self.assertEqual(len(first_ids), len(containers(first)))  # nothing shared inside one
        self.assertFalse(first_ids & second_ids)

    def test_template_key(self):
        cases = [("", "template:e3b0c44298fc1c14"), ("abc", "template:ba7816bf8f01cfea"),
                 ("abc\n", key_of("abc\n")), ("x = 'é'\r\n", key_of("x = 'é'\r\n")),
                 ("f(tesvaro_hole(x))", key_of("f(tesvaro_hole(x))"))]
        engine = engine_with_bundle()
        for source, key in cases:
            with self.subTest(source=source):
                for line_number in (1, 7):
                    snapshot = m.extract_template_snapshot(engine, source, None, line_number)
                    self.assertEqual(snapshot["templates"][0]["template_key"], key)
                    self.assertEqual(len(key), 25)

    def test_line_number_range(self):
        engine = engine_with_bundle()
        for line_number in (0, 1, 7, 2**31, 2**32 - 1, True):
            with self.subTest(line_number=line_number):
                snapshot = m.extract_template_snapshot(engine, "", line_number=line_number)
                self.assertEqual(snapshot["templates"][0]["source_summary"],
                                 f"compile line={int(line_number)} records=1")
                self.assertEqual(snapshot["locators"][0]["authored_summary"],
                                 f"__block__ at line {int(line_number)}")

    def test_argument_errors(self):
        engine = engine_with_bundle()
        x = m.extract_template_snapshot
        cases = [
            ("engine None", lambda: x(None, ""), TypeError, "engine"),
            ("engine a dict", lambda: x({}, ""), TypeError, "engine"),
            ("source bytes", lambda: x(engine, b""), TypeError, "source"),
            ("source None", lambda: x(engine, None), TypeError, "source"),
            ("source with a lone surrogate", lambda: x(engine, "a = '\udc80'"),
             UnicodeEncodeError, "source"),
            ("filename an int", lambda: x(engine, "", 1), TypeError, "filename"),
            ("filename with a lone surrogate", lambda: x(engine, "", "\ud800"),
             UnicodeEncodeError, "filename"),
            ("line_number negative", lambda: x(engine, "", None, -1), OverflowError,
             "line_number"),
            ("line_number 2**32", lambda: x(engine, "", None, 2**32), OverflowError,
             "line_number"),
            ("line_number 2**64", lambda: x(engine, "", line_number=2**64), OverflowError,
             "line_number"),
            ("line_number None", lambda: x(engine, "", line_number=None), TypeError,
             "line_number"),
            ("line_number a str", lambda: x(engine, "", line_number="1"), TypeError,
             "line_number"),
            ("line_number a float", lambda: x(engine, "", line_number=1.0), TypeError,
             "line_number"),
            # Parameters are converted in order: source before filename before line_number.
            ("source before filename", lambda: x(engine, 1, 1, -1), TypeError, "source"),
            ("filename before line_number", lambda: x(engine, "", 1, -1), TypeError, "filename"),
        ]
        for case, call, error, parameter in cases:
            with self.subTest(case):
                with self.assertRaises(error) as caught:
                    call()
                self.assertEqual(caught.exception.__notes__, [f"while processing '{parameter}'"])
        for call in (lambda: x(engine), lambda: x(engine, "", None, 1, 2),
                     lambda: x(engine, "", lineno=1), lambda: x(source="")):
            with self.assertRaises(TypeError):
                call()

    def test_check_order(self):
        closed_without_bundle = m.engine_create()
        m.engine_close(closed_without_bundle)
        cases = [
            ("argument error before a closed engine",
             lambda: m.extract_template_snapshot(closed_without_bundle, "", line_number=-1),
             OverflowError, None),
            ("closed engine before a missing bundle",
             lambda: m.extract_template_snapshot(closed_without_bundle, "("),
             RuntimeError, STALE + "engine handle is already closed"),
            ("missing bundle before a parse error",
             lambda: m.extract_template_snapshot(m.engine_create(), "("),
             ValueError, SCHEMA_ERROR + "surface bundle has not been registered"),
        ]
        for case, call, error, message in cases:
            with self.subTest(case):
                with self.assertRaises(error) as caught:
                    call()
                if message is not None:
                    self.assertEqual(str(caught.exception), message)

    def test_syntax_errors_name_the_filename(self):
        engine = engine_with_bundle()
        cases = [("default filename", "(", None, " in <tesvaro-native>"),
                 ("given filename", "def f(:\n", "t.py", " in t.py"),
                 ("NUL byte", "x = 1\0\n", "<nul>", " in <nul>")]
        for case, source, filename, ending in cases:
            with self.subTest(case):
                with self.assertRaises(SyntaxError) as caught:
                    m.extract_template_snapshot(engine, source, filename)
                message = str(caught.exception)
                self.assertTrue(message.endswith(ending), message)
                self.assertRegex(message, r" at byte offset \d+ in ")

    def test_registering_the_snapshot(self):
        engine = engine_with_bundle()
        handles = []
        for _case, source, line_number, _records in WHOLE_SNAPSHOTS:
            snapshot = m.extract_template_snapshot(engine, source, line_number=line_number)
            handles.append(m.register_template_snapshot(engine, snapshot))
        self.assertEqual([h.index for h in handles], list(range(len(WHOLE_SNAPSHOTS))))


if __name__ == "__main__":
    unittest.main()

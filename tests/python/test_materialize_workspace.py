"""Materialization workspaces: creation, snapshot, resolvers and the two read-back functions."""

import ast
import unittest

from materialize_fixtures import (SCHEMA, STALE, Assembly, canonical, m, snapshot_template)
from assembly_fixtures import engine

SOURCE = ("from os import path\n"
          "def f(a):\n"
          "    tesvaro_hole(body)\n"
          "    return tesvaro_ref('a.b')\n"
          "print(tesvaro_hole(value))\n")


def fresh():
    e = engine()
    t = m.register_template_package_v2_source(e, SOURCE)
    return e, t, m.materialization_workspace_create(e, t)


class CreateAndSnapshotTest(unittest.TestCase):
    def test_snapshot_of_a_fresh_workspace(self):
        e, t, w = fresh()
        self.assertEqual(w.kind, "materialization-workspace")
        snapshot = m.materialization_workspace_snapshot(e, w)
        self.assertEqual(list(snapshot), ["body_len", "body_kinds", "kind", "locator_count",
                                          "template_id"])
        locators = len(m.extract_template_snapshot(e, SOURCE)["locators"])
        self.assertEqual(snapshot, {"body_len": 3,
                                    "body_kinds": ["ImportFrom", "FunctionDef", "Expr"],
                                    "kind": "materialization-workspace",
                                    "locator_count": locators, "template_id": t.index})

    def test_to_source_keeps_every_marker(self):
        e, _, w = fresh()
        self.assertEqual(m.materialization_workspace_to_source(e, w), canonical(SOURCE))

    def test_workspaces_are_independent_copies(self):
        e, t, w0 = fresh()
        w1 = m.materialization_workspace_create(e, t)
        m.materialization_workspace_replace_statement_with_pass(e, w0, 0)
        self.assertEqual(m.materialization_workspace_to_source(e, w0),
                         canonical(SOURCE.replace("tesvaro_hole(body)", "pass")))
        self.assertEqual(m.materialization_workspace_to_source(e, w1), canonical(SOURCE))
        # The registered template is untouched: a new workspace is a fresh copy.
        w2 = m.materialization_workspace_create(e, t)
        self.assertEqual(m.materialization_workspace_to_source(e, w2), canonical(SOURCE))

    def test_create_from_a_snapshot_template_appends_nothing(self):
        e = engine()
        bodiless = snapshot_template(e)
        with self.assertRaises(ValueError) as caught:
            m.materialization_workspace_create(e, bodiless)
        self.assertEqual(str(caught.exception),
                         SCHEMA + "native template does not carry native parser IR")
        t = m.register_template_package_v2_source(e, SOURCE)
        w = m.materialization_workspace_create(e, t)
        self.assertEqual(m.materialization_workspace_to_source(e, w), canonical(SOURCE))

    def test_type_ignores_come_from_the_template(self):
        e = engine()
        t = m.register_template_package_v2_source(e, "x = 1  # type: ignore[x]\n")
        w = m.materialization_workspace_create(e, t)
        module = m.materialization_workspace_copy_to_python_ast(e, w)
        self.assertEqual([(i.lineno, i.tag) for i in module.type_ignores], [(1, "[x]")])


class ResolveTest(unittest.TestCase):
    def test_resolve_locator_and_path(self):
        e, t, w = fresh()
        snapshot = m.extract_template_snapshot(e, SOURCE)
        for locator in snapshot["locators"]:
            with self.subTest(locator=locator["ast_path"]):
                got = m.materialization_workspace_resolve_locator(e, w, locator["locator_id"])
                self.assertEqual(list(got), ["ast_path", "locator_id", "resolved_kind",
                                             "template_id"])
                self.assertEqual(got["ast_path"], locator["ast_path"])
                self.assertEqual(got["template_id"], t.index)
        rows = [("", "Module"), (".", "Module"), ("body[1]", "FunctionDef"),
                ("body[1]/body", "StmtList"), ("body[2]/value/args[0]", "Call"),
                ("body[0]", "ImportFrom")]
        for path, kind in rows:
            with self.subTest(path=path):
                self.assertEqual(m.materialization_workspace_resolve_ast_path(e, w, path),
                                 {"ast_path": path, "resolved_kind": kind,
                                  "template_id": t.index})

    def test_locator_kind_follows_the_current_body(self):
        # Locator 0 is the block hole at body[1]/body[0]/value. After its
        # statement became `pass`, the unchanged path resolves against the
        # new body.
        e, _, w = fresh()
        before = m.materialization_workspace_resolve_locator(e, w, 0)
        self.assertEqual(before["resolved_kind"], "Call")
        m.materialization_workspace_replace_statement_with_pass(e, w, 0)
        self.assertEqual(
            m.materialization_workspace_resolve_ast_path(e, w, "body[1]/body[0]")["resolved_kind"],
            "Pass")
        with self.assertRaises(ValueError) as caught:
            m.materialization_workspace_resolve_locator(e, w, 0)
        self.assertEqual(str(caught.exception),
                         SCHEMA + "native locator cannot resolve statement field `value` on Pass")

    def test_copy_to_python_ast_locations(self):
        e, _, w = fresh()
        native = m.materialization_workspace_copy_to_python_ast(e, w, "native")
        lines = {(n.lineno, n.end_lineno) for n in ast.walk(native) if hasattr(n, "lineno")}
        self.assertEqual(lines, {(1, 1)})
        function = native.body[1]
        self.assertEqual((function.col_offset, function.end_col_offset),
                         (SOURCE.index("def"), SOURCE.index("print") - 1))
        fixed = m.materialization_workspace_copy_to_python_ast(e, w)
        self.assertEqual(ast.dump(fixed), ast.dump(native))
        self.assertEqual(fixed.body[1].lineno, 1)  # from fix_missing_locations


def unchanged(test, e, w):
    test.assertEqual(m.materialization_workspace_to_source(e, w), canonical(SOURCE))


class CheckOrderTest(unittest.TestCase):
    """Each function's failures in order: conversions, closed engine, owner, index, content."""

    def test_reader_checks_in_order(self):
        e, t, w = fresh()
        other, other_t, other_w = fresh()
        count = m.materialization_workspace_snapshot(e, w)["locator_count"]
        closed, _, closed_w = fresh()
        m.engine_close(closed)
        readers = [
            ("snapshot", m.materialization_workspace_snapshot, ()),
            ("resolve_locator", m.materialization_workspace_resolve_locator, (0,)),
            ("resolve_ast_path", m.materialization_workspace_resolve_ast_path, ("",)),
            ("copy", m.materialization_workspace_copy_to_python_ast, ("native",)),
            ("to_source", m.materialization_workspace_to_source, ("native",)),
        ]
        for name, function, extra in readers:
            rows = [
                ("engine not an engine", (w, w) + extra, TypeError, None, "engine"),
                ("workspace not a workspace", (e, t) + extra, TypeError, None, "workspace"),
                ("closed before foreign", (closed, other_w) + extra, RuntimeError,
                 STALE + "engine handle is already closed", None),
                ("foreign workspace", (e, other_w) + extra, RuntimeError,
                 STALE + "handle belongs to another native engine", None),
            ]
            for label, arguments, kind, message, note in rows:
                with self.subTest(function=name, row=label):
                    with self.assertRaises(kind) as caught:
                        function(*arguments)
                    if message is not None:
                        self.assertEqual(str(caught.exception), message)
                    if note is not None:
                        self.assertIn("while processing '%s'" % note,
                                      getattr(caught.exception, "__notes__", []))
                    unchanged(self, e, w)
        rows = [
            ("locator past the end", m.materialization_workspace_resolve_locator, (e, w, count),
             RuntimeError, STALE + "unknown native locator"),
            ("negative locator", m.materialization_workspace_resolve_locator, (e, w, -1),
             OverflowError, None),
            ("closed engine, bad locator", m.materialization_workspace_resolve_locator,
             (closed, closed_w, count), RuntimeError, STALE + "engine handle is already closed"),
            ("path malformed", m.materialization_workspace_resolve_ast_path, (e, w, "body[0"),
             ValueError, SCHEMA + "invalid native AST path segment `body[0`"),
            ("path out of range", m.materialization_workspace_resolve_ast_path, (e, w, "body[9]"),
             ValueError, SCHEMA + "native locator body index is out of range"),
            ("trailing slash", m.materialization_workspace_resolve_ast_path,
             (e, w, "body[2]/"), ValueError,
             SCHEMA + "native locator cannot resolve statement field `` on Expr"),
            ("bad policy after handles", m.materialization_workspace_copy_to_python_ast,
             (e, w, "fast"), ValueError,
             "unknown location_policy \"fast\"; expected 'native' or 'fix_missing'"),
            ("bad policy to_source", m.materialization_workspace_to_source, (e, w, "fast"),
             ValueError, "unknown location_policy \"fast\"; expected 'native' or 'fix_missing'"),
            ("closed engine beats bad policy", m.materialization_workspace_to_source,
             (closed, closed_w, "fast"), RuntimeError, STALE + "engine handle is already closed"),
            ("foreign beats bad policy", m.materialization_workspace_copy_to_python_ast,
             (e, other_w, "fast"), RuntimeError,
             STALE + "handle belongs to another native engine"),
            ("None is no policy", m.materialization_workspace_to_source, (e, w, None), TypeError,
             None),
            ("path not a str", m.materialization_workspace_resolve_ast_path, (e, w, 0), TypeError,
             None),
        ]
        for label, function, arguments, kind, message in rows:
            with self.subTest(row=label):
                with self.assertRaises(kind) as caught:
                    function(*arguments)
                self.assertIs(type(caught.exception), kind)
                if message is not None:
                    self.assertEqual(str(caught.exception), message)
                unchanged(self, e, w)

    def test_create_checks_in_order(self):
        e = engine()
        other = engine()
        other_t = m.register_template_package_v2_source(other, SOURCE)
        closed = engine()
        closed_t = m.register_template_package_v2_source(closed, SOURCE)
        m.engine_close(closed)
        rows = [
            ("template not a template", (e, e), TypeError, None),
            ("closed", (closed, closed_t), RuntimeError, STALE + "engine handle is already closed"),
            ("closed before foreign", (closed, other_t), RuntimeError,
             STALE + "engine handle is already closed"),
            ("foreign", (e, other_t), RuntimeError,
             STALE + "handle belongs to another native engine"),
        ]
        for label, arguments, kind, message in rows:
            with self.subTest(row=label):
                with self.assertRaises(kind) as caught:
                    m.materialization_workspace_create(*arguments)
                if message is not None:
                    self.assertEqual(str(caught.exception), message)

    def test_ast_constructors_cannot_take_the_engine(self):
        # While the module is built both borrows are held shared; an exclusive
        # call from Python code run inside the build gets "Already borrowed".
        e, t, w = fresh()
        seen = []
        original = ast.Module

        class Module(original):
            def __init__(self, *args, **kwargs):
                try:
                    m.materialization_workspace_create(e, t)
                except RuntimeError as error:
                    seen.append(str(error))
                super().__init__(*args, **kwargs)

        ast.Module = Module
        try:
            m.materialization_workspace_copy_to_python_ast(e, w)
        finally:
            ast.Module = original
        self.assertEqual(seen, ["Already borrowed"])
        # to_source holds no borrow while ast.unparse runs, and its result
        # must be a str.
        expected = canonical(SOURCE)
        unparse = ast.unparse
        made = []
        ast.unparse = lambda module: made.append(m.materialization_workspace_create(e, t)) or \
            unparse(module)
        try:
            self.assertEqual(m.materialization_workspace_to_source(e, w), expected)
            self.assertEqual(len(made), 1)
            ast.unparse = lambda module: b"x = 1"
            with self.assertRaises(TypeError):
                m.materialization_workspace_to_source(e, w)
        finally:
            ast.unparse = unparse


if __name__ == "__main__":
    unittest.main()

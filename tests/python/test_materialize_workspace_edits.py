"""Workspace edits: the four edge appliers, the two overlay appliers, pass and literal refs."""

import unittest

from assembly_fixtures import engine
from materialize_fixtures import (ARGS_HOLE, BLOCK, BLOCK_HOLE, CALL_ARGS, DEMAND, EXPR_HOLE,
                                  EXTERNAL, PARAM_HOLE, PARAMS, REPLACE, SCHEMA, STALE, Assembly,
                                  canonical, m, snapshot_template)
from leak_check import heap_in_use

TARGET = ("def f(a, x__tesvaro_param_hole__):\n"
          "    tesvaro_hole(body)\n"
          "    y = tesvaro_hole(v)\n"
          "    return g(1, *tesvaro_hole(args))\n"
          "print(tesvaro_pass(name), tesvaro_pass(name__tesvaro_arg__), tesvaro_ref('p.q'))\n")

APPLIERS = {
    "block": m.materialization_workspace_apply_block_edge,
    "expression": m.materialization_workspace_apply_expression_edge,
    "parameter": m.materialization_workspace_apply_parameter_edge,
    "call-argument": m.materialization_workspace_apply_call_argument_edge,
}
KEYS = {"block": BLOCK, "expression": REPLACE, "parameter": PARAMS, "call-argument": CALL_ARGS}


class Fixture:
    """A workspace of TARGET and one state holding an edge of every kind."""

    def __init__(self):
        self.a = Assembly()
        a = self.a
        self.template = a.template(TARGET)
        self.root = a.occurrence(self.template)
        self.edges = {
            "block": a.edge(self.root, BLOCK_HOLE, "body",
                            a.occurrence(a.template("z = 1\ntesvaro_hole(inner)\n"), self.root),
                            BLOCK),
            "expression": a.edge(self.root, EXPR_HOLE, "v",
                                 a.occurrence(a.template("41 + 1\n"), self.root), REPLACE),
            "parameter": a.edge(self.root, PARAM_HOLE, "x", a.occurrence(
                a.template("def tesvaro_params(b, c=2):\n    pass\n"), self.root), PARAMS),
            "call-argument": a.edge(self.root, ARGS_HOLE, "args", a.occurrence(
                a.template("tesvaro_funcargs(2, 3)\n"), self.root), CALL_ARGS),
        }
        self.w = m.materialization_workspace_create(a.e, self.template)

    def source(self):
        return m.materialization_workspace_to_source(self.a.e, self.w)


class EdgeApplierTest(unittest.TestCase):
    def test_each_applier_edits_its_hole(self):
        expected = {
            "block": TARGET.replace("    tesvaro_hole(body)\n",
                                    "    z = 1\n    tesvaro_hole(inner)\n"),
            "expression": TARGET.replace("tesvaro_hole(v)", "41 + 1"),
            "parameter": TARGET.replace("x__tesvaro_param_hole__", "b, c=2"),
            "call-argument": TARGET.replace("*tesvaro_hole(args)", "2, 3"),
        }
        for kind, applier in APPLIERS.items():
            with self.subTest(kind=kind):
                f = Fixture()
                self.assertIsNone(applier(f.a.e, f.w, f.a.state, f.edges[kind]))
                self.assertEqual(f.source(), canonical(expected[kind]))

    def test_checks_in_order(self):
        f = Fixture()
        a = f.a
        other = Fixture()  # another engine
        second_state = m.assembly_state_create(a.e)
        second_root = m.assembly_state_append_occurrence(a.e, second_state, f.template, ["s"])
        same_source = a.template(TARGET)  # an equal template with another index
        foreign_target = a.occurrence(same_source)
        bodiless = snapshot_template(a.e)
        unknown = a.occurrence(a.template("u = tesvaro_hole(h)\n"))
        edges = {
            "other state": m.assembly_state_append_edge(
                a.e, second_state,
                m.assembly_state_record_handle(a.e, second_state, second_root, 2),
                second_root, REPLACE, 0),
            "unknown key": a.edge(f.root, EXPR_HOLE, "v", unknown, "tesvaro.operation.other"),
        }
        for kind in APPLIERS:
            source = a.occurrence(bodiless, f.root)
            edges["no source body " + kind] = m.assembly_state_append_edge(
                a.e, a.state, a.record(f.root, *{
                    "block": (BLOCK_HOLE, "body"), "expression": (EXPR_HOLE, "v"),
                    "parameter": (PARAM_HOLE, "x"), "call-argument": (ARGS_HOLE, "args")}[kind]),
                source, KEYS[kind], 0)
            holes = {"block": (BLOCK_HOLE, "body"), "expression": (EXPR_HOLE, "v"),
                     "parameter": (PARAM_HOLE, "x"), "call-argument": (ARGS_HOLE, "args")}
            edges["foreign target " + kind] = a.edge(foreign_target, *holes[kind], unknown,
                                                     KEYS[kind])
        closed = Fixture()
        m.engine_close(closed.a.e)
        for kind, applier in APPLIERS.items():
            wrong = "expression" if kind == "block" else "block"
            rows = [
                ("engine not an engine", (f.w, f.w, a.state, f.edges[kind]), TypeError, None),
                ("edge not an edge", (a.e, f.w, a.state, a.state), TypeError, None),
                ("closed before foreign", (closed.a.e, other.w, a.state, f.edges[kind]),
                 RuntimeError, STALE + "engine handle is already closed"),
                ("foreign workspace", (a.e, other.w, a.state, f.edges[kind]), RuntimeError,
                 STALE + "handle belongs to another native engine"),
                ("foreign state", (a.e, f.w, other.a.state, f.edges[kind]), RuntimeError,
                 STALE + "handle belongs to another native engine"),
                ("foreign edge", (a.e, f.w, a.state, other.edges[kind]), RuntimeError,
                 STALE + "handle belongs to another native engine"),
                ("edge of another state", (a.e, f.w, a.state, edges["other state"]),
                 RuntimeError, STALE + "edge belongs to another native assembly state"),
                ("operation of another applier", (a.e, f.w, a.state, f.edges[wrong]),
                 ValueError, SCHEMA + "native %s materializer cannot apply `%s`"
                 % (kind, KEYS[wrong])),
                ("operation outside the four", (a.e, f.w, a.state, edges["unknown key"]),
                 ValueError, SCHEMA + "native %s materializer cannot apply "
                 "`tesvaro.operation.other`" % kind),
                # Compared by template index: an equal source is another template.
                ("target of another template",
                 (a.e, f.w, a.state, edges["foreign target " + kind]), ValueError,
                 SCHEMA + "workspace template does not match %s edge target occurrence" % kind),
                ("source registered from a snapshot",
                 (a.e, f.w, a.state, edges["no source body " + kind]), ValueError,
                 SCHEMA + "native source template does not carry native parser IR"),
            ]
            for label, arguments, error, message in rows:
                with self.subTest(kind=kind, row=label):
                    with self.assertRaises(error) as caught:
                        applier(*arguments)
                    self.assertIs(type(caught.exception), error)
                    if message is not None:
                        self.assertEqual(str(caught.exception), message)
                    self.assertEqual(f.source(), canonical(TARGET))

    def test_payload_errors(self):
        rows = [
            # No fallback to the expression production, unlike recursive
            # materialization.
            ("call-argument", ARGS_HOLE, "args", "f(1) + 2\n",
             "native template has no `tesvaro.surface.funcargs.production` record"),
            ("expression", EXPR_HOLE, "v", "def g():\n    pass\n",
             "native template has no `tesvaro.surface.expression.production` record"),
            ("parameter", PARAM_HOLE, "x", "q = 1\n",
             "native template has no `tesvaro.surface.parameter.production` record"),
        ]
        for kind, surface, hole, source, message in rows:
            with self.subTest(kind=kind):
                f = Fixture()
                edge = f.a.edge(f.root, surface, hole,
                                f.a.occurrence(f.a.template(source), f.root), KEYS[kind])
                with self.assertRaises(ValueError) as caught:
                    APPLIERS[kind](f.a.e, f.w, f.a.state, edge)
                self.assertEqual(str(caught.exception), SCHEMA + message)
                self.assertEqual(f.source(), canonical(TARGET))

    def test_locators_are_not_adjusted(self):
        # The block splice of two statements at body[0]/body[0] moves the
        # expression hole from body[0]/body[1] to body[0]/body[2]; its
        # locator still names body[0]/body[1], which now holds a splice.
        f = Fixture()
        a = f.a
        snapshot = m.extract_template_snapshot(a.e, TARGET)
        locator = next(l["locator_id"] for l in snapshot["locators"]
                       if l["ast_path"] == "body[0]/body[1]/value")
        m.materialization_workspace_apply_block_edge(a.e, f.w, a.state, f.edges["block"])
        resolved = m.materialization_workspace_resolve_locator(a.e, f.w, locator)
        self.assertEqual(resolved["ast_path"], "body[0]/body[1]/value")
        self.assertEqual(resolved["resolved_kind"], "Call")  # the spliced tesvaro_hole(inner)
        # The caller orders its edits: applied now, the expression edge
        # replaces the value of the spliced marker, not the hole.
        m.materialization_workspace_apply_expression_edge(a.e, f.w, a.state,
                                                          f.edges["expression"])
        self.assertEqual(f.source(), canonical(
            TARGET.replace("    tesvaro_hole(body)\n", "    z = 1\n    41 + 1\n")))

    def test_edits_apply_again_and_in_any_order(self):
        f = Fixture()
        a = f.a
        # From the last position to the first, the expression edge twice.
        for kind in ("call-argument", "parameter", "expression", "expression", "block"):
            APPLIERS[kind](a.e, f.w, a.state, f.edges[kind])
        self.assertEqual(f.source(), canonical(
            TARGET.replace("    tesvaro_hole(body)\n", "    z = 1\n    tesvaro_hole(inner)\n")
            .replace("tesvaro_hole(v)", "41 + 1").replace("x__tesvaro_param_hole__", "b, c=2")
            .replace("*tesvaro_hole(args)", "2, 3")))


class OverlayTest(unittest.TestCase):
    def test_identifier_overlays(self):
        rows = [
            # The name and the name with the demand suffix are both renamed;
            # renamed markers are marked bound.
            ("identifier", "name", "value", 2,
             "print(tesvaro_pass(value, bound=True), tesvaro_pass(value, bound=True), "),
            # The old name is the resource name with the demand suffix.
            ("identifier_suffix", "name", "value", 1,
             "print(tesvaro_pass(name), tesvaro_pass(value, bound=True), "),
        ]
        for kind, name, label, count, fragment in rows:
            with self.subTest(kind=kind):
                f = Fixture()
                overlay = f.a.overlay(f.root, DEMAND, name, kind, label)
                self.assertEqual(m.materialization_workspace_apply_identifier_overlay(
                    f.a.e, f.w, f.a.state, overlay), count)
                self.assertIn(fragment, f.source())

    def test_identifier_overlay_without_match_counts_zero(self):
        f = Fixture()
        overlay = f.a.overlay(f.root, DEMAND, "name", "identifier", "value")
        m.materialization_workspace_apply_identifier_overlay(f.a.e, f.w, f.a.state, overlay)
        before = f.source()
        self.assertEqual(m.materialization_workspace_apply_identifier_overlay(
            f.a.e, f.w, f.a.state, overlay), 0)
        self.assertEqual(f.source(), before)

    def test_external_overlay_of_another_template(self):
        f = Fixture()
        other = f.a.occurrence(f.a.template("w = tesvaro_bind_external(a)\n"))
        overlay = f.a.overlay(other, EXTERNAL, "a", "external", "a")
        # The source label is replaced in the workspace (the parameter `a`
        # binds it inside f, so only the module level would change).
        count = m.materialization_workspace_apply_external_overlay_literal(
            f.a.e, f.w, f.a.state, overlay, "[1]")
        self.assertEqual(count, 0)
        g = Fixture()
        other = g.a.occurrence(g.a.template("w = tesvaro_bind_external(print)\n"))
        overlay = g.a.overlay(other, EXTERNAL, "print", "external", "print")
        self.assertEqual(m.materialization_workspace_apply_external_overlay_literal(
            g.a.e, g.w, g.a.state, overlay, "log"), 1)
        self.assertIn("\nlog(tesvaro_pass(name)", g.source())

    def test_overlay_checks_in_order(self):
        f = Fixture()
        a = f.a
        other = Fixture()
        second_state = m.assembly_state_create(a.e)
        second_root = m.assembly_state_append_occurrence(a.e, second_state, f.template, ["s"])
        foreign_overlay = m.assembly_state_append_overlay(
            a.e, second_state, m.assembly_state_record_handle(a.e, second_state, second_root, 0),
            "identifier", "q")
        identifier = a.overlay(f.root, DEMAND, "name", "identifier", "value")
        external = a.overlay(f.root, DEMAND, "name", "external", "name")
        odd = a.overlay(f.root, DEMAND, "name", "label", "x")
        mismatch = a.overlay(a.occurrence(a.template(TARGET)), DEMAND, "name", "identifier", "v")
        closed = Fixture()
        m.engine_close(closed.a.e)
        closed_overlay = closed.a.state  # any handle: the closed check comes first
        ident = m.materialization_workspace_apply_identifier_overlay
        ext = m.materialization_workspace_apply_external_overlay_literal
        rows = [
            (ident, (closed.a.e, other.w, a.state, identifier), RuntimeError,
             STALE + "engine handle is already closed"),
            (ident, (a.e, other.w, a.state, identifier), RuntimeError,
             STALE + "handle belongs to another native engine"),
            (ident, (a.e, f.w, a.state, foreign_overlay), RuntimeError,
             STALE + "overlay belongs to another native assembly state"),
            (ident, (a.e, f.w, a.state, external), ValueError,
             SCHEMA + "native identifier materializer cannot apply `external` overlay"),
            (ident, (a.e, f.w, a.state, mismatch), ValueError,
             SCHEMA + "workspace template does not match identifier overlay target occurrence"),
            (ident, (a.e, f.w, a.state, closed_overlay), TypeError, None),
            (ext, (closed.a.e, other.w, a.state, external, "1"), RuntimeError,
             STALE + "engine handle is already closed"),
            (ext, (a.e, f.w, a.state, foreign_overlay, "1"), RuntimeError,
             STALE + "overlay belongs to another native assembly state"),
            (ext, (a.e, f.w, a.state, identifier, "1"), ValueError,
             SCHEMA + "native external materializer cannot apply `identifier` overlay"),
            (ext, (a.e, f.w, a.state, odd, "1"), ValueError,
             SCHEMA + "native external materializer cannot apply `label` overlay"),
            (ext, (a.e, f.w, a.state, external, "1 +"), SyntaxError, None),
            (ext, (a.e, f.w, a.state, external, "x = 1"), ValueError,
             SCHEMA + "external literal source must be an expression"),
            (ext, (a.e, f.w, a.state, external, 1), TypeError, None),
        ]
        for function, arguments, error, message in rows:
            with self.subTest(function=function.__name__, message=message):
                with self.assertRaises(error) as caught:
                    function(*arguments)
                self.assertIs(type(caught.exception), error)
                if message is not None:
                    self.assertEqual(str(caught.exception), message)
                self.assertEqual(f.source(), canonical(TARGET))
        with self.assertRaises(SyntaxError) as caught:
            ext(a.e, f.w, a.state, external, "1 +")
        self.assertTrue(str(caught.exception).endswith(" in <tesvaro-external>"))


class PassAndLiteralRefTest(unittest.TestCase):
    def test_replace_statement_with_pass(self):
        f = Fixture()
        count = m.materialization_workspace_snapshot(f.a.e, f.w)["locator_count"]
        with self.assertRaises(RuntimeError) as caught:
            m.materialization_workspace_replace_statement_with_pass(f.a.e, f.w, count)
        self.assertEqual(str(caught.exception), STALE + "unknown native locator")
        with self.assertRaises(OverflowError):
            m.materialization_workspace_replace_statement_with_pass(f.a.e, f.w, -1)
        self.assertEqual(f.source(), canonical(TARGET))
        snapshot = m.extract_template_snapshot(f.a.e, TARGET)
        block = next(l["locator_id"] for l in snapshot["locators"]
                     if l["ast_path"] == "body[0]/body[0]/value")
        expected = canonical(TARGET.replace("tesvaro_hole(body)", "pass"))
        for _ in range(2):  # a pass replaced by another pass
            self.assertIsNone(
                m.materialization_workspace_replace_statement_with_pass(f.a.e, f.w, block))
            self.assertEqual(f.source(), expected)

    def test_engine_held_while_arguments_are_converted(self):
        # The engine is taken exclusively before `locator_id` is converted:
        # Python code run by its __index__ can neither read nor change it.
        f = Fixture()
        seen = []
        locators = m.extract_template_snapshot(f.a.e, TARGET)["locators"]
        block = next(l["locator_id"] for l in locators if l["ast_path"] == "body[0]/body[0]/value")

        class Locator:
            def __index__(self):
                for call in (lambda: m.materialization_workspace_snapshot(f.a.e, f.w),
                             lambda: m.materialization_workspace_lower_literal_refs(f.a.e, f.w)):
                    try:
                        call()
                    except RuntimeError as error:
                        seen.append(str(error))
                return block

        m.materialization_workspace_replace_statement_with_pass(f.a.e, f.w, Locator())
        self.assertEqual(seen, ["Already mutably borrowed", "Already borrowed"])
        self.assertEqual(f.source(), canonical(TARGET.replace("tesvaro_hole(body)", "pass")))

    def test_lower_literal_refs_counts(self):
        f = Fixture()
        # The ref and the two identifier markers inside the call.
        self.assertEqual(m.materialization_workspace_lower_literal_refs(f.a.e, f.w), 3)
        self.assertIn("\nprint(name, name__tesvaro_arg__, p.q)", f.source())
        self.assertEqual(m.materialization_workspace_lower_literal_refs(f.a.e, f.w), 0)


class NestingTest(unittest.TestCase):
    # An edit whose result would nest deeper than the parser's 2993
    # levels fails before it changes anything.
    def test_too_deep_an_edit_fails_unchanged(self):
        a = Assembly()
        target = "y = tesvaro_hole(e)" + ".a" * 1500 + "\n"
        root = a.occurrence(a.template(target))
        edge = a.edge(root, EXPR_HOLE, "e", a.occurrence(a.template("x" + ".b" * 1600 + "\n"),
                                                         root), REPLACE)
        w = m.materialization_workspace_create(a.e, a.occurrences[0][1])
        hole = "body[0]/value" + "/value" * 1500  # too deep for ast.unparse: resolved instead
        with self.assertRaises(ValueError) as caught:
            m.materialization_workspace_apply_expression_edge(a.e, w, a.state, edge)
        self.assertEqual(str(caught.exception),
                         SCHEMA + "native materialized body nesting exceeds 2993 levels")
        self.assertEqual(m.materialization_workspace_resolve_ast_path(a.e, w, hole)["resolved_kind"],
                         "Call")
        with self.assertRaises(ValueError) as caught:
            a.materialize()
        self.assertEqual(str(caught.exception),
                         SCHEMA + "native materialized body nesting exceeds 2993 levels")


    def test_too_deep_a_literal_ref_fails_unchanged(self):
        # The first ref lowers fine; the second would become an attribute
        # chain deeper than the bound, so the call fails and the first ref
        # is still in place.
        a = Assembly()
        source = ("a = tesvaro_ref('p.q')\n"
                  "b = tesvaro_ref('" + ".".join(["x"] * 3000) + "')\n")
        w = m.materialization_workspace_create(a.e, a.template(source))
        with self.assertRaises(ValueError) as caught:
            m.materialization_workspace_lower_literal_refs(a.e, w)
        self.assertEqual(str(caught.exception),
                         SCHEMA + "native materialized body nesting exceeds 2993 levels")
        for path, kind in (("body[0]/value", "Call"), ("body[1]/value", "Call")):
            with self.subTest(path=path):
                self.assertEqual(m.materialization_workspace_resolve_ast_path(
                    a.e, w, path)["resolved_kind"], kind)

    def test_literal_ref_error_keeps_the_refs_lowered_before_it(self):
        # Any other failure of the walker keeps its rewrites, as an editor
        # failing part-way does.
        a = Assembly()
        w = m.materialization_workspace_create(
            a.e, a.template("a = tesvaro_ref('p.q')\nb = tesvaro_ref('1x')\n"))
        with self.assertRaises(ValueError) as caught:
            m.materialization_workspace_lower_literal_refs(a.e, w)
        self.assertEqual(str(caught.exception), SCHEMA + "native literal tesvaro_ref path is "
                         "not a valid dotted reference")
        self.assertEqual(m.materialization_workspace_resolve_ast_path(
            a.e, w, "body[0]/value")["resolved_kind"], "Attribute")


class ArenaTest(unittest.TestCase):
    # Replaced nodes stay in the workspace's arena until it is
    # copied into a fresh one, which happens when they outweigh the live
    # ones; without it 100,000 identical edits grow the heap by megabytes.
    def test_repeated_edits_keep_memory_flat(self):
        if heap_in_use(include_mmapped=True) is None:
            self.skipTest("no mallinfo2")
        f = Fixture()
        a = f.a
        edge = f.edges["expression"]
        for _ in range(2000):
            m.materialization_workspace_apply_expression_edge(a.e, f.w, a.state, edge)
        before = heap_in_use(include_mmapped=True)
        for _ in range(100000):
            m.materialization_workspace_apply_expression_edge(a.e, f.w, a.state, edge)
        growth = heap_in_use(include_mmapped=True) - before
        self.assertLess(growth, 256 * 1024, growth)
        self.assertEqual(f.source(), canonical(TARGET.replace("tesvaro_hole(v)", "41 + 1")))

    def test_repeated_renames_keep_memory_flat(self):
        # Two identifier overlays renaming a marked name back and forth: each
        # rename of a marker gives it a fresh `bound=True`, dropping the old.
        if heap_in_use(include_mmapped=True) is None:
            self.skipTest("no mallinfo2")
        a = Assembly()
        template = a.template("print(tesvaro_pass(n), tesvaro_pass(k))\n")
        root = a.occurrence(template)
        there = a.overlay(root, DEMAND, "n", "identifier", "k")
        back = a.overlay(root, DEMAND, "k", "identifier", "n")
        w = m.materialization_workspace_create(a.e, template)
        rename = m.materialization_workspace_apply_identifier_overlay
        for _ in range(1000):
            rename(a.e, w, a.state, there)
            rename(a.e, w, a.state, back)
        before = heap_in_use(include_mmapped=True)
        for _ in range(50000):
            rename(a.e, w, a.state, there)
            rename(a.e, w, a.state, back)
        growth = heap_in_use(include_mmapped=True) - before
        self.assertLess(growth, 256 * 1024, growth)
        self.assertEqual(m.materialization_workspace_to_source(a.e, w), canonical(
            "print(tesvaro_pass(n, bound=True), tesvaro_pass(n, bound=True))\n"))


if __name__ == "__main__":
    unittest.main()

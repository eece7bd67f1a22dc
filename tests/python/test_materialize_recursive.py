"""assembly_state_materialize_to_python_ast: checks, external literals, edges and overlays."""

import ast
import unittest

from assembly_fixtures import engine
from materialize_fixtures import (ARGS_HOLE, BLOCK, BLOCK_HOLE, CALL_ARGS, CLAUSE, DEMAND,
                                  ELIF_TARGET, EXPR_HOLE, EXTERNAL, PARAM_HOLE, PARAMS, REPLACE,
                                  SCHEMA, STALE, Assembly, canonical, m, snapshot_template)

materialize = m.assembly_state_materialize_to_python_ast


def simple():
    """A root with one block child and one external overlay (id 0)."""
    a = Assembly()
    root = a.occurrence(a.template("x = tesvaro_bind_external(v)\ntesvaro_hole(body)\n"))
    a.child(root, BLOCK_HOLE, "body", "y = x\n", BLOCK)
    a.overlay(root, EXTERNAL, "v", "external", "v")
    return a, root


class Key:
    """A dict key whose __index__ runs Python code."""

    def __init__(self, value, action=None):
        self.value = value
        self.action = action

    def __hash__(self):
        return hash(self.value)

    def __eq__(self, other):
        return self is other

    def __index__(self):
        if self.action is not None:
            self.action()
        return self.value


def raise_lookup():
    raise LookupError("from __index__")


class CheckOrderTest(unittest.TestCase):
    def test_checks_in_order(self):
        a, root = simple()
        other, _ = simple()
        closed, _ = simple()
        m.engine_close(closed.e)
        rows = [
            ("engine not an engine", (a.state, a.state, {}), {}, TypeError, None, "engine"),
            ("state not a state", (a.e, a.e, {}), {}, TypeError, None, "state"),
            ("literals not a dict", (a.e, a.state, [(0, "1")]), {}, TypeError, None,
             "external_literals"),
            ("negative root", (a.e, a.state, {}, -1), {}, OverflowError, None,
             "root_occurrence_index"),
            ("float root", (a.e, a.state, {}, 1.0), {}, TypeError, None,
             "root_occurrence_index"),
            ("None policy", (a.e, a.state, {}, None, None), {}, TypeError, None,
             "location_policy"),
            ("closed first", (closed.e, other.state, {"k": 1}, 99, "x"), {}, RuntimeError,
             STALE + "engine handle is already closed", None),
            ("foreign state", (a.e, other.state, {"k": 1}, 99), {}, RuntimeError,
             STALE + "handle belongs to another native engine", None),
            ("root past the end before the dict", (a.e, a.state, {"k": 1}, 2), {},
             RuntimeError, STALE + "unknown native occurrence handle", None),
            ("string key", (a.e, a.state, {"0": "1"}), {}, ValueError,
             SCHEMA + "external literal keys must be integers", None),
            ("negative key", (a.e, a.state, {-1: "1"}), {}, ValueError,
             SCHEMA + "external literal keys must be integers", None),
            ("key of 2**64", (a.e, a.state, {2 ** 64: "1"}), {}, ValueError,
             SCHEMA + "external literal keys must be integers", None),
            ("key whose __index__ raises", (a.e, a.state, {Key(0, raise_lookup): "1"}), {},
             ValueError, SCHEMA + "external literal keys must be integers", None),
            ("bytes value", (a.e, a.state, {0: b"1"}), {}, ValueError,
             SCHEMA + "external literal values must be expression source strings", None),
            ("int value", (a.e, a.state, {0: 1}), {}, ValueError,
             SCHEMA + "external literal values must be expression source strings", None),
            # The whole dict is read before anything is materialized: the bad
            # second entry wins over the literal that does not parse.
            ("dict read first", (a.e, a.state, {0: "1 +", 5: 5}), {}, ValueError,
             SCHEMA + "external literal values must be expression source strings", None),
            ("missing literal", (a.e, a.state, {1: "2"}), {}, ValueError,
             SCHEMA + "native materializer is missing external literal", None),
            ("literal that does not parse", (a.e, a.state, {0: "1 +"}), {}, SyntaxError, None,
             None),
            ("materialization error beats bad policy", (a.e, a.state, {}, None, "fast"), {},
             ValueError, SCHEMA + "native materializer is missing external literal", None),
            ("bad policy last", (a.e, a.state, {0: "1"}, None, "fast"), {}, ValueError,
             "unknown location_policy \"fast\"; expected 'native' or 'fix_missing'", None),
        ]
        for label, arguments, keywords, error, message, note in rows:
            with self.subTest(row=label):
                with self.assertRaises(error) as caught:
                    materialize(*arguments, **keywords)
                self.assertIs(type(caught.exception), error)
                if message is not None:
                    self.assertEqual(str(caught.exception), message)
                if note is not None:
                    self.assertIn("while processing '%s'" % note,
                                  getattr(caught.exception, "__notes__", []))
        # Nothing changed: the state still materializes the same way.
        self.assertEqual(a.source({0: "1"}), canonical("x = 1\ny = x\n"))

    def test_dict_changed_while_read(self):
        a, _ = simple()
        literals = {}
        literals[Key(0, lambda: literals.__setitem__(7, "x"))] = "1"
        with self.assertRaises(RuntimeError) as caught:
            materialize(a.e, a.state, literals)
        self.assertIn("dictionary changed size during iteration", str(caught.exception))

    def test_key_code_cannot_take_the_engine(self):
        a, _ = simple()
        seen = []

        def reenter():
            try:
                m.assembly_state_create(a.e)
            except RuntimeError as error:
                seen.append(str(error))

        self.assertEqual(ast.unparse(materialize(a.e, a.state, {Key(0, reenter): "3"})),
                         canonical("x = 3\ny = x\n"))
        self.assertEqual(seen, ["Already borrowed"])

    def test_ast_constructors_cannot_take_the_engine(self):
        a, _ = simple()
        seen = []
        original = ast.Module

        class Module(original):
            def __init__(self, *args, **kwargs):
                try:
                    m.assembly_state_create(a.e)
                except RuntimeError as error:
                    seen.append(str(error))
                super().__init__(*args, **kwargs)

        ast.Module = Module
        try:
            materialize(a.e, a.state, {0: "1"})
        finally:
            ast.Module = original
        self.assertEqual(seen, ["Already borrowed"])

    def test_literal_map_edge_cases(self):
        a, _ = simple()
        # A later equal key replaces the value; unused keys are never read;
        # a bool key is the integer it is.
        self.assertEqual(a.source({0: "1", 9: "1 +"}), canonical("x = 1\ny = x\n"))
        self.assertEqual(a.source({True: "2", 1: "3", False: "4"}),
                         canonical("x = 4\ny = x\n"))
        # A dict subclass is walked as a dict: its own items() and iteration
        # are not called.

        class Literals(dict):
            def items(self):
                raise AssertionError("items() called")

            def __iter__(self):
                raise AssertionError("iteration called")

        self.assertEqual(a.source(Literals({0: "5"})), canonical("x = 5\ny = x\n"))
        empty = Assembly()
        empty.occurrence(empty.template("z = 1\n"))
        self.assertEqual(empty.source({}), canonical("z = 1\n"))


class RootTest(unittest.TestCase):
    def test_root_choice(self):
        a = Assembly()
        t = a.template("tesvaro_hole(body)\nz = 0\n")
        parent = a.occurrence(t)
        child = a.occurrence(a.template("c = 1\n"), parent)
        a.edge(parent, BLOCK_HOLE, "body", child, BLOCK)
        self.assertEqual(a.source(), canonical("c = 1\nz = 0\n"))
        # An explicit root with a parent is accepted.
        self.assertEqual(a.source(root=1), canonical("c = 1\n"))
        with self.assertRaises(RuntimeError) as caught:
            a.materialize(root=2)
        self.assertEqual(str(caught.exception), STALE + "unknown native occurrence handle")

    def test_state_without_occurrences(self):
        a = Assembly()
        rows = [(None, ValueError, SCHEMA + "native assembly state has no root occurrence"),
                (0, RuntimeError, STALE + "unknown native occurrence handle")]
        for root, error, message in rows:
            with self.subTest(root=root):
                with self.assertRaises(error) as caught:
                    a.materialize(root=root)
                self.assertEqual(str(caught.exception), message)

    def test_native_locations(self):
        a = Assembly()
        a.occurrence(a.template("x = 1\n"))
        module = a.materialize(policy="native")
        self.assertEqual([(n.lineno, n.col_offset, n.end_col_offset) for n in
                          ast.walk(module) if isinstance(n, ast.Constant)], [(1, 4, 5)])
        self.assertEqual(ast.dump(module), ast.dump(a.materialize()))


class EdgeAndOverlayTest(unittest.TestCase):
    def test_parent_overlay_renames_spliced_children(self):
        a = Assembly()
        root = a.occurrence(a.template("tesvaro_hole(body)\nprint(tesvaro_pass(n))\n"))
        a.child(root, BLOCK_HOLE, "body", "total = tesvaro_pass(n) + 1\n", BLOCK)
        a.overlay(root, DEMAND, "n", "identifier", "count")
        self.assertEqual(a.source(), canonical("total = count + 1\nprint(count)\n"))

    def test_shared_child_built_once(self):
        a = Assembly()
        root = a.occurrence(a.template("tesvaro_hole(one)\ntesvaro_hole(two)\n"))
        child = a.occurrence(a.template("print(tesvaro_pass(v))\n"), root)
        a.edge(root, BLOCK_HOLE, "one", child, BLOCK)
        a.edge(root, BLOCK_HOLE, "two", child, BLOCK)
        a.overlay(child, DEMAND, "v", "identifier", "value")
        self.assertEqual(a.source(), canonical("print(value)\nprint(value)\n"))

    def test_elif_clauses(self):
        a = Assembly()
        root = a.occurrence(a.template(
            "if x:\n    pass\nelif tesvaro_elif(more):\n    pass\nelse:\n    z()\n"))
        a.child(root, ELIF_TARGET, "more", "def tesvaro_elif():\n    tesvaro_keep(y)\n"
                "    if y:\n        one()\n", CLAUSE, 0)
        a.child(root, ELIF_TARGET, "more", "def tesvaro_elif():\n    if w:\n        two()\n",
                CLAUSE, 1)
        self.assertEqual(a.source(), canonical(
            "if x:\n    pass\nelif y:\n    one()\nelif w:\n    two()\nelse:\n    z()\n"))

    def test_edge_failures(self):
        rows = [
            ("two expression children", lambda a, r: [
                a.child(r, EXPR_HOLE, "v", "1\n", REPLACE), a.child(r, EXPR_HOLE, "v", "2\n",
                                                                    REPLACE)],
             "native recursive materializer expected one "
             "`tesvaro.operation.replace_expression` edge"),
            ("two varargs", lambda a, r: [
                a.child(r, PARAM_HOLE, "p", "def tesvaro_params(*a, **k):\n    pass\n", PARAMS),
                a.child(r, PARAM_HOLE, "p", "def tesvaro_params(*b, **j):\n    pass\n", PARAMS)],
             "native recursive parameter materializer would create multiple varargs"),
            ("async elif production", lambda a, r: a.child(
                r, ELIF_TARGET, "e", "async def tesvaro_elif():\n    if y:\n        pass\n",
                CLAUSE), "native elif production expected tesvaro_elif function"),
            ("elif production with two branches", lambda a, r: a.child(
                r, ELIF_TARGET, "e", "def tesvaro_elif():\n    if y:\n        pass\n"
                "    if z:\n        pass\n", CLAUSE),
             "native elif production must contain exactly one branch"),
            ("unknown operation", lambda a, r: a.child(r, EXPR_HOLE, "v", "1\n", "op.x"),
             "native recursive materializer cannot apply `op.x`"),
            # An unknown operation has no statement path: it comes after the
            # expression-level and statement entries, wherever its target
            # stands, so the failing expression entry before it is reported.
            ("unknown operation after the expression entries", lambda a, r: [
                a.child(r, ARGS_HOLE, "a", "1\n", "op.x"),
                a.child(r, EXPR_HOLE, "v", "1\n", REPLACE),
                a.child(r, EXPR_HOLE, "v", "2\n", REPLACE)],
             "native recursive materializer expected one "
             "`tesvaro.operation.replace_expression` edge"),
            ("unknown operation after the statement entries", lambda a, r: [
                a.child(r, EXPR_HOLE, "v", "1\n", "op.x"),
                a.child(r, ELIF_TARGET, "e", "def tesvaro_elif():\n    if y:\n        pass\n"
                        "    if z:\n        pass\n", CLAUSE)],
             "native elif production must contain exactly one branch"),
        ]
        target = ("def f(p__tesvaro_param_hole__):\n    pass\n"
                  "if q:\n    pass\nelif tesvaro_elif(e):\n    pass\n"
                  "y = tesvaro_hole(v)\ng(*tesvaro_hole(a))\n")
        for label, build, message in rows:
            with self.subTest(row=label):
                a = Assembly()
                root = a.occurrence(a.template(target))
                build(a, root)
                with self.assertRaises(ValueError) as caught:
                    a.materialize()
                self.assertEqual(str(caught.exception), SCHEMA + message)

    def test_cycles_and_bodiless_templates(self):
        a = Assembly()
        t = a.template("tesvaro_hole(body)\n")
        root = a.occurrence(t)
        a.edge(root, BLOCK_HOLE, "body", root, BLOCK)
        with self.assertRaises(ValueError) as caught:
            a.materialize()
        self.assertEqual(str(caught.exception),
                         SCHEMA + "cycle detected while materializing native occurrence graph")
        # A loop through the root, entered from the root and from inside.
        loop = Assembly()
        t = loop.template("tesvaro_hole(body)\n")
        root = loop.occurrence(t)
        inner = loop.occurrence(t, root)
        loop.edge(root, BLOCK_HOLE, "body", inner, BLOCK)
        loop.edge(inner, BLOCK_HOLE, "body", root, BLOCK)
        for start in (None, 1):
            with self.subTest(root=start):
                with self.assertRaises(ValueError) as caught:
                    loop.materialize(root=start)
                self.assertEqual(
                    str(caught.exception),
                    SCHEMA + "cycle detected while materializing native occurrence graph")
        b = Assembly()
        root = b.occurrence(b.template("tesvaro_hole(body)\n"))
        bodiless = snapshot_template(b.e, "tesvaro.surface.block.production")
        child = m.assembly_state_append_occurrence(b.e, b.state, bodiless, ["c"], root)
        b.edge(root, BLOCK_HOLE, "body", child, BLOCK)
        with self.assertRaises(ValueError) as caught:
            b.materialize()
        self.assertEqual(str(caught.exception),
                         SCHEMA + "native template does not carry native parser IR")

    def test_unreached_overlays_are_ignored(self):
        a = Assembly()
        a.occurrence(a.template("z = 1\n"))
        lone = a.occurrence(a.template("w = tesvaro_bind_external(v)\n"))
        a.overlay(lone, EXTERNAL, "v", "external", "v")
        a.overlay(lone, EXTERNAL, "v", "whatever", "v")
        self.assertEqual(a.source(), canonical("z = 1\n"))

    def test_unknown_overlay_kind_on_a_reached_occurrence(self):
        a = Assembly()
        root = a.occurrence(a.template("w = tesvaro_bind_external(v)\n"))
        a.overlay(root, EXTERNAL, "v", "whatever", "v")
        with self.assertRaises(ValueError) as caught:
            a.materialize()
        self.assertEqual(str(caught.exception),
                         SCHEMA + "native recursive materializer cannot apply `whatever` overlay")


class CompositionTest(unittest.TestCase):
    """Whole programs composed from small templates, as a tool would build them."""

    def test_function_with_every_kind_of_hole(self):
        a = Assembly()
        root = a.occurrence(a.template(
            "tesvaro_pyimport(module=os.path, names=(join,))\n"
            "base = tesvaro_bind_external(base)\n"
            "def run(items, extra__tesvaro_param_hole__):\n"
            "    tesvaro_hole(steps)\n"
            "    total = tesvaro_hole(total)\n"
            "    return show(tesvaro_pass(label), join(base, str(total)),"
            " *tesvaro_hole(more), **tesvaro_hole(opts))\n"))
        # Two children of one block hole, in edge order.
        a.child(root, BLOCK_HOLE, "steps", "items = sorted(items)\n", BLOCK, 1)
        a.child(root, BLOCK_HOLE, "steps",
                "tesvaro_pyimport(module=json)\nprint(json.dumps(items))\n", BLOCK, 0)
        # An expression child with a hole of its own and an overlay of its own.
        total = a.child(root, EXPR_HOLE, "total", "sum(tesvaro_hole(values))\n", REPLACE)
        values = a.child(total, EXPR_HOLE, "values",
                         "[x * tesvaro_pass(weight) for x in items]\n", REPLACE)
        a.overlay(values, DEMAND, "weight", "identifier", "scale")
        a.child(root, PARAM_HOLE, "extra",
                "def tesvaro_params(scale=1, *rest, **kw):\n    pass\n", PARAMS)
        a.child(root, ARGS_HOLE, "more", "tesvaro_funcargs(1, len(items))\n", CALL_ARGS)
        # An expression production at a `**` hole becomes keywords.
        a.child(root, ARGS_HOLE, "opts", "{'sep': ', ', 'end': '.'}\n", CALL_ARGS)
        a.overlay(root, DEMAND, "label", "identifier", "title")
        external = a.overlay(root, EXTERNAL, "base", "external", "base")
        expected = canonical(
            "from os.path import join\n"
            "base = '/tmp'\n"
            "def run(items, scale=1, *rest, **kw):\n"
            "    import json\n"
            "    print(json.dumps(items))\n"
            "    items = sorted(items)\n"
            "    total = sum([x * scale for x in items])\n"
            "    return show(title, join('/tmp', str(total)), 1, len(items), sep=', ',"
            " end='.')\n")
        for policy in ("fix_missing", "native"):
            with self.subTest(policy=policy):
                module = a.materialize({external.index: "'/tmp'"}, policy=policy)
                self.assertEqual(ast.unparse(module), expected)
                compile(module, "<composed>", "exec")

    def test_import_hygiene_over_spliced_children(self):
        # The parent's import marker and a child's binding meet in one list:
        # the binding and every other use of the name in that list take the
        # fresh name, the import keeps it.
        a = Assembly()
        root = a.occurrence(a.template("tesvaro_pyimport(module=json)\ntesvaro_hole(setup)\n"
                                       "def dump(v):\n    return json.dumps(v)\n"))
        a.child(root, BLOCK_HOLE, "setup", "json = {'a': 1}\nprint(json)\n", BLOCK)
        module = a.materialize()
        self.assertEqual(ast.unparse(module), canonical(
            "import json\njson__tesvaro_scoped_1 = {'a': 1}\nprint(json__tesvaro_scoped_1)\n"
            "def dump(v):\n    return json__tesvaro_scoped_1.dumps(v)\n"))
        compile(module, "<composed>", "exec")


class EditOrderAndBoundsTest(unittest.TestCase):
    def test_edits_land_on_the_nodes_their_locators_name(self):
        # Statement splices first, as the plan's order has them, would move
        # `y = tesvaro_hole(e)` off body[1] (the expression would replace the
        # value of `b = 2`), and a's splice would shift b's argument index.
        a = Assembly()
        root = a.occurrence(a.template("tesvaro_hole(body)\ny = tesvaro_hole(e)\n"
                                       "f(*tesvaro_hole(p), *tesvaro_hole(q))\n"))
        a.child(root, BLOCK_HOLE, "body", "a = 1\nb = 2\nc = 3\n", BLOCK)
        a.child(root, EXPR_HOLE, "e", "40 + 2\n", REPLACE)
        a.child(root, ARGS_HOLE, "p", "tesvaro_funcargs(1, 2, 3)\n", CALL_ARGS)
        a.child(root, ARGS_HOLE, "q", "tesvaro_funcargs(4)\n", CALL_ARGS)
        self.assertEqual(a.source(), canonical("a = 1\nb = 2\nc = 3\ny = 40 + 2\n"
                                               "f(1, 2, 3, 4)\n"))

    def test_production_read_before_marker_lowering(self):
        # Read at body[1]/value of the lowered body (as written), the parent
        # would receive tesvaro_keep(b)'s leftover instead of g(a).
        a = Assembly()
        root = a.occurrence(a.template("x = tesvaro_hole(e)\n"))
        a.child(root, EXPR_HOLE, "e", "tesvaro_import(a)\ng(a)\ntesvaro_keep(b)\n", REPLACE)
        self.assertEqual(a.source(), canonical("x = g(a)\n"))

    def test_long_chain_and_deep_nesting(self):
        a = Assembly()
        link = a.template("tesvaro_hole(body)\n")
        previous = a.occurrence(link)
        for _ in range(20000):
            previous = self._link(a, previous, link)
        leaf = a.occurrence(a.template("done = True\n"), previous)
        a.edge(previous, BLOCK_HOLE, "body", leaf, BLOCK)
        self.assertEqual(a.source(), canonical("done = True\n"))
        b = Assembly()
        link = b.template("tesvaro_hole(e).a.b.c.d.e.f.g.h.i.j\n")
        previous = b.occurrence(link)
        for _ in range(320):
            child = b.occurrence(link, previous)
            b.edge(previous, EXPR_HOLE, "e", child, REPLACE)
            previous = child
        with self.assertRaises(ValueError) as caught:
            b.materialize()
        self.assertEqual(str(caught.exception),
                         SCHEMA + "native materialized body nesting exceeds 2993 levels")

    @staticmethod
    def _link(a, previous, link):
        child = a.occurrence(link, previous)
        a.edge(previous, BLOCK_HOLE, "body", child, BLOCK)
        return child

    def test_two_calls_agree(self):
        a, _ = simple()
        first = ast.dump(a.materialize({0: "[1]"}))
        self.assertEqual(ast.dump(a.materialize({0: "[1]"})), first)


if __name__ == "__main__":
    unittest.main()

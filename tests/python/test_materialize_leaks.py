"""Repeated materialization and workspace edits keep no objects or native memory alive."""

import unittest

from materialize_fixtures import (ARGS_HOLE, BLOCK, BLOCK_HOLE, CALL_ARGS, EXPR_HOLE, EXTERNAL,
                                  REPLACE, Assembly, m)
from leak_check import heap_growth, live_growth

ROOT = ("def f(a):\n    tesvaro_hole(body)\n    return g(*tesvaro_hole(args))\n"
        "x = tesvaro_bind_external(v)\ny = tesvaro_hole(e)\n")


def build():
    a = Assembly()
    root = a.occurrence(a.template(ROOT))
    edges = [a.edge(root, BLOCK_HOLE, "body", a.occurrence(a.template("z = 1\n"), root), BLOCK),
             a.edge(root, ARGS_HOLE, "args",
                    a.occurrence(a.template("tesvaro_funcargs(1, 2)\n"), root), CALL_ARGS),
             a.edge(root, EXPR_HOLE, "e", a.occurrence(a.template("tesvaro_ref('p.q') + 1\n"), root),
                    REPLACE)]
    overlay = a.overlay(root, EXTERNAL, "v", "external", "v")
    return a, root, edges, overlay


def attempt(call, *errors):
    try:
        call()
    except errors:
        pass


def one_round(fixture):
    a, root, edges, overlay = fixture
    e = a.e
    m.assembly_state_materialize_to_python_ast(e, a.state, {0: "[1, 2]"})
    attempt(lambda: m.assembly_state_materialize_to_python_ast(e, a.state, {}), ValueError)
    attempt(lambda: m.assembly_state_materialize_to_python_ast(e, a.state, {0: "1 +"}),
            SyntaxError)
    attempt(lambda: m.assembly_state_materialize_to_python_ast(e, a.state, {"k": "1"}),
            ValueError)
    attempt(lambda: m.assembly_state_materialize_to_python_ast(e, a.state, {0: "1"}, None, "x"),
            ValueError)
    w = m.materialization_workspace_create(e, a.occurrences[0][1])
    m.materialization_workspace_apply_expression_edge(e, w, a.state, edges[2])
    m.materialization_workspace_apply_call_argument_edge(e, w, a.state, edges[1])
    m.materialization_workspace_apply_block_edge(e, w, a.state, edges[0])
    attempt(lambda: m.materialization_workspace_apply_block_edge(e, w, a.state, edges[1]),
            ValueError)
    m.materialization_workspace_apply_external_overlay_literal(e, w, a.state, overlay, "(3)")
    attempt(lambda: m.materialization_workspace_apply_external_overlay_literal(
        e, w, a.state, overlay, "("), SyntaxError)
    m.materialization_workspace_lower_literal_refs(e, w)
    m.materialization_workspace_snapshot(e, w)
    m.materialization_workspace_resolve_locator(e, w, 0)
    attempt(lambda: m.materialization_workspace_resolve_ast_path(e, w, "body[x]"), ValueError)
    m.materialization_workspace_to_source(e, w, "native")
    attempt(lambda: m.materialization_workspace_copy_to_python_ast(e, w, "bad"), ValueError)


class LeakTest(unittest.TestCase):
    def test_no_growth_of_the_native_heap(self):
        # Each round adds one workspace to the engine: measure over fresh
        # engines, released between rounds.
        growth = heap_growth(lambda: one_round(build()), warmup=100, rounds=400,
                             include_mmapped=True)
        if growth is None:
            self.skipTest("no mallinfo2")
        # One leaked body or arena (at least 16 kB each) per round would be
        # over 6 MB; allocator noise stays far below 2 MB.
        self.assertLess(growth, 2 * 1024 * 1024, growth)

    def test_no_growth_of_live_objects(self):
        fixture = build()
        rounds = 1000
        blocks, objects = live_growth(lambda: one_round(fixture), warmup=1000, rounds=rounds)
        # One leaked object per round would be 1000.
        self.assertLess(blocks, rounds // 5)
        self.assertLess(objects, rounds // 10)


if __name__ == "__main__":
    unittest.main()

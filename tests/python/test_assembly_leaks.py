"""Repeated assembly calls keep no objects alive: results, errors, iterators and engines are
released, on success and on every failure path."""

import unittest

import _tesvaro_native_engine as m
from assembly_fixtures import (
    BLOCK_HOLE, BLOCK_PRODUCTION, EXPR_HOLE, EXPR_PRODUCTION, engine, failing_iter, rec, register,
    request)
from leak_check import heap_growth, live_growth


def selection(name=None, build=None, allow=False):
    return {"name": name, "build_match": build, "owner_match": None,
            "allow_equivalent_demand_sites": allow}


def one_round():
    e = engine()
    root = register(e, [rec("hole.expr", "v", EXPR_HOLE), rec("hole.block", "b", BLOCK_HOLE),
                        rec("identifier.demand", "x", "", ["f", "x"]), rec("external.bind", "x")])
    expr = register(e, [rec("production.expr", "", EXPR_PRODUCTION)])
    block = register(e, [rec("production.block", "", BLOCK_PRODUCTION)])
    s = m.assembly_state_create(e)
    o = m.assembly_state_append_occurrence(e, s, root, (p for p in ["Root"]))
    m.assembly_state_apply_request_batch(e, s, [
        dict(resource_kind="composable", source_template=expr, source_instance_name="e",
             operation_order=1, **selection(name="v")),
        dict(resource_kind="composable", source_template=block, source_instance_name="b",
             operation_order=2, **selection()),
        dict(resource_kind="identifier", identifier="y", **selection(name="x")),
        dict(resource_kind="external", value_token=3, **selection(name="y"))])
    r = m.assembly_state_record_handle(e, s, o, 1)
    m.assembly_state_append_edge(e, s, r, o, "tesvaro.operation.splice_body_at_marker", 0)
    m.assembly_state_append_overlay(e, s, r, "identifier_suffix", "s")
    m.assembly_state_mark_satisfied(e, s, r)
    m.assembly_state_snapshot(e, s)
    m.assembly_state_index_snapshot(e, s)
    m.assembly_state_query_demand_candidates(e, s, request(["hole.block"], owner=["*"],
                                                           bindings=[(0, "f", "g")]))
    m.assembly_state_query_composable_candidates(e, s, block, request(["hole.block"]))
    # Templates from source: the plan reads their package rows.
    from_source = m.register_template_package_v2_source(
        e, "tesvaro_pyimport(module=os.path, names=[join])\njoin = 1\ndef run():\n"
           "    y = 2\n    tesvaro_hole(body)\ntesvaro_keep(helper)\n")
    child = m.register_template_package_v2_source(e, "y = 3\n")
    s2 = m.assembly_state_create(e)
    m.assembly_state_append_occurrence(e, s2, from_source, ["Root"])
    m.assembly_state_apply_request_batch(e, s2, [dict(
        resource_kind="composable", source_template=child, source_instance_name="c",
        operation_order=0, **selection(name="body"))])
    m.assembly_state_materialization_plan_snapshot(e, s2, None)
    other = engine()
    for call in (
            lambda: m.assembly_state_append_occurrence(e, s, root, ["a", 1]),
            lambda: m.assembly_state_append_occurrence(e, s, root, failing_iter(["a"],
                                                                                KeyError("k"))),
            lambda: m.assembly_state_append_occurrence(other, s, root, []),
            lambda: m.assembly_state_query_demand_candidates(e, s, request(["hole.block"],
                                                                           build=["a/b"])),
            lambda: m.assembly_state_query_demand_candidates(e, s, dict(request([]),
                                                                        identifier_bindings=[
                                                                            (0, "a")])),
            lambda: m.assembly_state_apply_request_batch(e, s, [dict(
                resource_kind="identifier", identifier="q", **selection(name="nobody"))]),
            lambda: m.assembly_state_apply_request_batch(e, s, [{"resource_kind": "x"}]),
            lambda: m.assembly_state_apply_request_batch(e, s, failing_iter([{}], KeyError("k"))),
            lambda: m.assembly_state_materialization_plan_snapshot(e, s, 99),
            lambda: m.assembly_state_materialization_plan_snapshot(e, s, None),
            lambda: m.assembly_state_record_handle(e, s, o, 99)):
        try:
            call()
        except (TypeError, ValueError, RuntimeError, KeyError, OverflowError):
            pass
    m.engine_close(e)
    try:
        m.assembly_state_snapshot(e, s)
    except RuntimeError:
        pass


class LeakTest(unittest.TestCase):
    def test_no_growth_of_live_objects(self):
        blocks, objects = live_growth(one_round, warmup=200, rounds=1000)
        self.assertLess(objects, 100)
        self.assertLess(blocks, 1000)

    def test_no_growth_of_the_native_heap(self):
        growth = heap_growth(one_round, warmup=200, rounds=1000)
        if growth is None:
            self.skipTest("no mallinfo2")
        # One leaked engine or state per round would be hundreds of kilobytes.
        self.assertLess(growth, 64 * 1024)


if __name__ == "__main__":
    unittest.main()

"""The materialization plan dict: its check order, the operation-key check, the root, the
operation stream and the gate, over templates registered from snapshots and from source."""

import unittest

import _tesvaro_native_engine as m
from assembly_fixtures import (
    BLOCK_PRODUCTION, EDGE_KEYS, EXPR_HOLE, FIXED_KEYS, OVERLAY_KEYS, SCHEMA, STALE, engine, rec,
    register)

PLAN = m.assembly_state_materialization_plan_snapshot


def gate(live=0, root=None, satisfied=0, capable=0, unresolved=0):
    return {"captures": {"live_record_count": live, "root_occurrence_id": root,
                         "satisfied_record_count": satisfied,
                         "unresolved_capable_record_count": capable,
                         "unresolved_live_record_count": unresolved},
            "operation_key": "tesvaro.operation.gate_no_unresolved", "record_id": None,
            "target_scope_id": 0}


class PlanTest(unittest.TestCase):
    def test_empty_state(self):
        e = engine(operations=FIXED_KEYS)
        s = m.assembly_state_create(e)
        plan = PLAN(e, s, None)
        self.assertEqual(plan, {"artifact_requests": ["python_ast"],
                                "debug_views": {"edge_count": 0, "overlay_count": 0},
                                "hygiene_stream": [gate()], "operation_stream": [],
                                "root_occurrence_id": None})
        self.assertEqual(list(plan), ["artifact_requests", "debug_views", "hygiene_stream",
                                      "operation_stream", "root_occurrence_id"])

    def test_whole_plan(self):
        e = engine()
        t = register(e, [rec("hole.expr", "v", EXPR_HOLE), rec("identifier.demand", "x"),
                         rec("external.bind", "y"), rec("production.expr"), rec("other.demand")])
        s = m.assembly_state_create(e)
        # Two occurrences without parent: the root is the first of them.
        root = m.assembly_state_append_occurrence(e, s, t, ["Root"])
        child = m.assembly_state_append_occurrence(e, s, t, ["Root", "c"], root)
        m.assembly_state_append_occurrence(e, s, t, ["Other"])
        result = m.assembly_state_apply_request_batch(e, s, [
            {"resource_kind": "identifier", "identifier": "z", "name": "x",
             "build_match": ["Root"], "owner_match": None,
             "allow_equivalent_demand_sites": False}])
        overlay_id = result["events"][0]["overlay_id"]
        target = m.assembly_state_record_handle(e, s, root, 0)
        m.assembly_state_append_edge(e, s, target, child, EDGE_KEYS[1], -7)
        m.assembly_state_mark_satisfied(e, s, target)
        m.assembly_state_append_overlay(e, s, m.assembly_state_record_handle(e, s, child, 2),
                                        "external", "label")
        plan = PLAN(e, s, None)
        self.assertEqual(plan["root_occurrence_id"], 0)
        self.assertEqual(plan["debug_views"], {"edge_count": 1, "overlay_count": 2})
        self.assertEqual(plan["operation_stream"], [
            {"captures": {"edge_id": 0, "target_state": "satisfied"},
             "operation_key": EDGE_KEYS[1], "order": -7, "overlay_id": None,
             "source_occurrence_id": 1, "target_record_id": [0, 0]},
            {"captures": {"overlay_id": overlay_id, "overlay_kind": "identifier",
                          "source_label": "z", "target_state": "satisfied"},
             "operation_key": "tesvaro.operation.rewrite_identifier", "order": 0,
             "overlay_id": overlay_id, "source_occurrence_id": None, "target_record_id": [0, 1]},
            {"captures": {"overlay_id": 1, "overlay_kind": "external", "source_label": "label",
                          "target_state": "live"},
             "operation_key": "tesvaro.operation.lower_external_ref", "order": 0,
             "overlay_id": 1, "source_occurrence_id": None, "target_record_id": [1, 2]}])
        # 15 records, 2 satisfied; 4 unresolved-capable per occurrence.
        self.assertEqual(plan["hygiene_stream"], [gate(13, 0, 2, 12, 10)])
        self.assertEqual(list(plan["operation_stream"][1]["captures"]),
                         ["overlay_id", "overlay_kind", "source_label", "target_state"])
        # A given root is taken as it is, a child included.
        self.assertEqual(PLAN(e, s, 1)["root_occurrence_id"], 1)
        self.assertEqual(PLAN(e, s, True)["hygiene_stream"][-1]["captures"]["root_occurrence_id"],
                         1)

    def test_operation_key_check(self):
        cases = [
            ("keep_name missing", [k for k in FIXED_KEYS if k != "tesvaro.operation.keep_name"],
             [], ["tesvaro.operation.keep_name"]),
            ("edge keys and an overlay key", FIXED_KEYS, [("edge", "b"), ("edge", "a"),
                                                          ("edge", "b"),
                                                          ("overlay", "identifier")],
             ["a", "b", "tesvaro.operation.rewrite_identifier"]),
            ("identifier_suffix", FIXED_KEYS + OVERLAY_KEYS, [("overlay", "identifier_suffix")],
             ["tesvaro.operation.overlay.identifier_suffix"]),
            ("quoted keys", FIXED_KEYS, [("edge", 'q"\\\t\u200b')], [r'q\"\\\t\u{200b}']),
        ]
        for name, operations, additions, missing in cases:
            with self.subTest(name):
                e = engine(operations=operations)
                s = m.assembly_state_create(e)
                o = m.assembly_state_append_occurrence(e, s, register(e, [rec("k", "n")]), [])
                r = m.assembly_state_record_handle(e, s, o, 0)
                for kind, key in additions:
                    if kind == "edge":
                        m.assembly_state_append_edge(e, s, r, o, key, 0)
                    else:
                        m.assembly_state_append_overlay(e, s, r, key, "l")
                with self.assertRaises(ValueError) as caught:
                    PLAN(e, s, None)
                listed = ", ".join(f'"{k}"' for k in missing)
                self.assertEqual(str(caught.exception), SCHEMA +
                                 f"unregistered materialization operation keys: [{listed}]")

    def test_check_order(self):
        plain = engine(with_bundle=False)
        ps = m.assembly_state_create(plain)
        e = engine()
        s = m.assembly_state_create(e)
        m.assembly_state_append_occurrence(e, s, register(e, []), [])
        other = engine()
        os_ = m.assembly_state_create(other)
        closed = engine()
        cs = m.assembly_state_create(closed)
        m.engine_close(closed)
        cases = [
            ("negative root before closed", lambda: PLAN(closed, cs, -1), OverflowError,
             "can't convert negative int to unsigned"),
            ("root a string", lambda: PLAN(e, s, "0"), TypeError,
             "'str' object cannot be interpreted as an integer"),
            ("closed", lambda: PLAN(closed, cs, None), RuntimeError,
             STALE + "engine handle is already closed"),
            ("foreign state", lambda: PLAN(e, os_, None), RuntimeError,
             STALE + "handle belongs to another native engine"),
            ("root equal to the occurrence count", lambda: PLAN(e, s, 1), RuntimeError,
             STALE + "unknown native occurrence handle"),
            ("root before the bundle", lambda: PLAN(plain, ps, 0), RuntimeError,
             STALE + "unknown native occurrence handle"),
            ("no bundle", lambda: PLAN(plain, ps, None), ValueError,
             SCHEMA + "surface bundle has not been registered"),
        ]
        for name, call, error, message in cases:
            with self.subTest(name):
                with self.assertRaises(error) as caught:
                    call()
                self.assertEqual(str(caught.exception), message)
        with self.assertRaises(TypeError) as caught:
            PLAN(e, s)
        self.assertIn("root_occurrence_index", str(caught.exception))
        with self.assertRaises(OverflowError) as caught:
            PLAN(e, s, -1)
        self.assertIn("while processing 'root_occurrence_index'", caught.exception.__notes__)


ROOT_SOURCE = ("tesvaro_pyimport(module=os.path, names=[join])\n"
               "tesvaro_pyimport(module=json)\n"
               "tesvaro_pyimport(names=x, as_=y)\n"
               "join = 1\n"
               "def run():\n"
               "    y = 2\n"
               "    tesvaro_hole(body)\n"
               "tesvaro_keep(helper)\n"
               "tesvaro_pass(q)\n")
CHILD_SOURCE = "y = 3\nprint(y)\n"


class PlanFromSourceTest(unittest.TestCase):
    """Templates registered from source carry package rows: root imports, block-edge renames
    and boundary markers appear."""

    def setUp(self):
        self.e = engine()
        self.root_t = m.register_template_package_v2_source(self.e, ROOT_SOURCE)
        self.child_t = m.register_template_package_v2_source(self.e, CHILD_SOURCE)
        self.snap_t = register(self.e, [rec("production.block", "", BLOCK_PRODUCTION)])
        self.s = m.assembly_state_create(self.e)
        self.root = m.assembly_state_append_occurrence(self.e, self.s, self.root_t, ["Root"])

    def compose(self, source, instance):
        return m.assembly_state_apply_request_batch(self.e, self.s, [
            {"resource_kind": "composable", "source_template": source,
             "source_instance_name": instance, "operation_order": 0, "name": "body",
             "build_match": None, "owner_match": None, "allow_equivalent_demand_sites": False}])

    def test_whole_plan(self):
        self.compose(self.child_t, "c")
        # A block edge whose source has no package rows adds no rename and no error.
        self.compose(self.snap_t, "s")
        entry = lambda key, captures, record=None, scope=0: {
            "captures": captures, "operation_key": key, "record_id": record,
            "target_scope_id": scope}
        rename = "tesvaro.operation.rename_if_collides"
        request = "tesvaro.operation.managed_import_request"
        self.assertEqual(PLAN(self.e, self.s, None), {
            "artifact_requests": ["python_ast"],
            "debug_views": {"edge_count": 2, "overlay_count": 0, "boundary_marker_count": 3,
                            "managed_import_request_count": 2},
            "hygiene_stream": [
                # The root imports join and json (the import without a module path gives no
                # request); join is also bound at module level.
                entry(rename, {"colliding_names": ["join"], "root_occurrence_id": 0}),
                entry(request, {"final_local_name": "join", "module_path": "os.path",
                                "original_symbol": "join", "root_occurrence_id": 0}),
                entry(request, {"final_local_name": "json", "module_path": "json",
                                "original_symbol": None, "root_occurrence_id": 0}),
                # The child binds y at module level; the hole sits in run, which binds y.
                entry(rename, {"colliding_names": ["y"], "source_occurrence_id": 1}, [0, 0], 1),
                entry("tesvaro.operation.keep_name",
                      {"marker": "tesvaro_keep", "name": "helper", "occurrence_id": 0}),
                entry("tesvaro.operation.strip_marker",
                      {"marker": "tesvaro_pass", "name": "q", "occurrence_id": 0}),
                gate(5, 0, 0, 2, 2)],
            "operation_stream": [
                {"captures": {"edge_id": 0, "target_state": "live"},
                 "operation_key": "tesvaro.operation.splice_body_at_marker", "order": 0,
                 "overlay_id": None, "source_occurrence_id": 1, "target_record_id": [0, 0]},
                {"captures": {"edge_id": 1, "target_state": "live"},
                 "operation_key": "tesvaro.operation.splice_body_at_marker", "order": 0,
                 "overlay_id": None, "source_occurrence_id": 2, "target_record_id": [0, 0]}],
            "root_occurrence_id": 0})

    def test_child_as_root_has_no_imports(self):
        self.compose(self.child_t, "c")
        plan = PLAN(self.e, self.s, 1)
        self.assertNotIn("managed_import_request_count", plan["debug_views"])
        self.assertEqual([h["operation_key"] for h in plan["hygiene_stream"]], [
            "tesvaro.operation.rename_if_collides", "tesvaro.operation.keep_name",
            "tesvaro.operation.strip_marker", "tesvaro.operation.gate_no_unresolved"])
        self.assertEqual(plan["hygiene_stream"][-1]["captures"]["root_occurrence_id"], 1)

    def test_without_collisions_or_markers(self):
        e = engine()
        t = m.register_template_package_v2_source(e, "def f():\n    tesvaro_hole(body)\n")
        s = m.assembly_state_create(e)
        m.assembly_state_append_occurrence(e, s, t, ["Root"])
        self.assertEqual(PLAN(e, s, None)["debug_views"], {"edge_count": 0, "overlay_count": 0})


if __name__ == "__main__":
    unittest.main()

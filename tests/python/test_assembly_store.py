"""Assembly state store: the six step functions' check orders and messages, filing of records
into the six indexes, key order, and both snapshots of a state."""

import unittest

import _tesvaro_native_engine as m
from assembly_fixtures import (
    EXPR_HOLE, INVENTORY_SCHEMA, SCHEMA, STALE, engine, loc, rec, register)


class World:
    """Two engines, two states in the first, a template with two records in each engine."""

    def __init__(self):
        self.e = engine()
        self.t = register(self.e, [rec("hole.expr", "x", EXPR_HOLE), rec("identifier.demand", "y")])
        self.s0 = m.assembly_state_create(self.e)
        self.s1 = m.assembly_state_create(self.e)
        self.o0 = m.assembly_state_append_occurrence(self.e, self.s0, self.t, ["Root"])
        self.o1 = m.assembly_state_append_occurrence(self.e, self.s1, self.t, ["Other"])
        self.r0 = m.assembly_state_record_handle(self.e, self.s0, self.o0, 0)
        self.r1 = m.assembly_state_record_handle(self.e, self.s1, self.o1, 0)
        self.f = engine()
        self.ft = register(self.f, [rec("hole.expr", "x", EXPR_HOLE)])
        self.fs = m.assembly_state_create(self.f)
        self.fo = m.assembly_state_append_occurrence(self.f, self.fs, self.ft, ["Root"])
        self.fr = m.assembly_state_record_handle(self.f, self.fs, self.fo, 0)
        self.closed = engine()
        m.engine_close(self.closed)

    def counts(self):
        snap = m.assembly_state_snapshot(self.e, self.s0)
        return (len(snap["occurrences"]), len(snap["edges"]), len(snap["overlays"]),
                sum(1 for r in snap["records"] if r["state"]["satisfied"]))


class CheckOrderTest(unittest.TestCase):
    def run_table(self, world, cases):
        for name, call, error, message in cases:
            with self.subTest(name):
                before = world.counts()
                with self.assertRaises(error) as caught:
                    call()
                self.assertEqual(str(caught.exception), message)
                self.assertEqual(world.counts(), before)

    def assert_note(self, call, parameter):
        with self.assertRaises(Exception) as caught:
            call()
        self.assertIn(f"while processing '{parameter}'", getattr(caught.exception, "__notes__", []))

    def test_create(self):
        w = World()
        self.run_table(w, [
            ("not an engine", lambda: m.assembly_state_create(w.s0), TypeError,
             "'NativeAssemblyStateHandle' object is not an instance of 'EngineHandle'"),
            ("closed", lambda: m.assembly_state_create(w.closed), RuntimeError,
             STALE + "engine handle is already closed"),
        ])
        self.assertEqual(m.assembly_state_create(w.e).index, 2)

    def test_append_occurrence(self):
        w = World()
        e, s0, t = w.e, w.s0, w.t
        cases = [
            ("engine wrong class", lambda: m.assembly_state_append_occurrence(t, s0, t, []),
             TypeError, "'NativeTemplateHandle' object is not an instance of 'EngineHandle'"),
            ("state wrong class", lambda: m.assembly_state_append_occurrence(e, t, t, []),
             TypeError,
             "'NativeTemplateHandle' object is not an instance of 'NativeAssemblyStateHandle'"),
            ("template wrong class", lambda: m.assembly_state_append_occurrence(e, s0, s0, []),
             TypeError,
             "'NativeAssemblyStateHandle' object is not an instance of 'NativeTemplateHandle'"),
            ("parent wrong class",
             lambda: m.assembly_state_append_occurrence(w.closed, s0, t, [1], w.r0),
             TypeError,
             "'NativeRecordHandle' object is not an instance of 'NativeOccurrenceHandle'"),
            ("closed before build_path", lambda: m.assembly_state_append_occurrence(
                w.closed, s0, t, [1]), RuntimeError, STALE + "engine handle is already closed"),
            ("foreign state before build_path", lambda: m.assembly_state_append_occurrence(
                e, w.fs, t, [1]), RuntimeError, STALE + "handle belongs to another native engine"),
            ("foreign template before build_path", lambda: m.assembly_state_append_occurrence(
                e, s0, w.ft, [1]), RuntimeError,
             STALE + "handle belongs to another native engine"),
            ("build_path holding an int", lambda: m.assembly_state_append_occurrence(
                e, s0, t, ["a", 1]), ValueError, SCHEMA + "build_path entries must be strings"),
            ("build_path not iterable", lambda: m.assembly_state_append_occurrence(
                e, s0, t, 5), TypeError, "'int' object is not iterable"),
            ("build_path before a foreign parent", lambda: m.assembly_state_append_occurrence(
                e, s0, t, [1], w.fo), ValueError, SCHEMA + "build_path entries must be strings"),
            ("foreign parent", lambda: m.assembly_state_append_occurrence(e, s0, t, [], w.fo),
             RuntimeError, STALE + "handle belongs to another native engine"),
            ("parent of another state", lambda: m.assembly_state_append_occurrence(
                e, s0, t, [], w.o1), RuntimeError,
             STALE + "parent occurrence belongs to another native assembly state"),
        ]
        self.run_table(w, cases)
        for parameter, call in [
                ("engine", lambda: m.assembly_state_append_occurrence(t, s0, t, [])),
                ("state", lambda: m.assembly_state_append_occurrence(e, t, t, [])),
                ("template", lambda: m.assembly_state_append_occurrence(e, s0, s0, [])),
                ("parent_occurrence", lambda: m.assembly_state_append_occurrence(
                    e, s0, t, [], parent_occurrence=1))]:
            with self.subTest(parameter=parameter):
                self.assert_note(call, parameter)
        child = m.assembly_state_append_occurrence(e, s0, t, ["Root", "c"], parent_occurrence=w.o0)
        self.assertEqual(child.snapshot(), {"owner_id": m.engine_snapshot(e)["owner_id"], "kind": "occurrence",
                                            "state_index": 0, "index": 1, "generation": 0})
        explicit_none = m.assembly_state_append_occurrence(e, s0, t, [], None)
        self.assertEqual(explicit_none.index, 2)
        rows = m.assembly_state_snapshot(e, s0)["occurrences"]
        self.assertEqual([r["parent_occurrence_id"] for r in rows], [None, 0, None])

    def test_build_path_forms(self):
        w = World()
        cases = [("str", "ab", ["a", "b"]), ("generator", (s for s in ["x", "y"]), ["x", "y"]),
                 ("tuple", ("p",), ["p"]), ("empty", [], []),
                 ("str subclass items", [type("S", (str,), {})("q")], ["q"])]
        for name, value, expected in cases:
            with self.subTest(name):
                o = m.assembly_state_append_occurrence(w.e, w.s0, w.t, value)
                row = m.assembly_state_snapshot(w.e, w.s0)["occurrences"][o.index]
                self.assertEqual(row["build_path"], expected)

    def test_build_path_iterator_error_passes_unchanged(self):
        w = World()

        def broken():
            yield "a"
            raise KeyError("stop")
        before = w.counts()
        with self.assertRaises(KeyError):
            m.assembly_state_append_occurrence(w.e, w.s0, w.t, broken())
        self.assertEqual(w.counts(), before)

    def test_build_path_iterator_reentering_gets_borrow_error(self):
        w = World()
        seen = []

        def reentering():
            for call in (lambda: m.assembly_state_snapshot(w.e, w.s0),
                         lambda: m.assembly_state_create(w.e)):
                try:
                    call()
                except RuntimeError as error:
                    seen.append(str(error))
            yield "a"
        m.assembly_state_append_occurrence(w.e, w.s0, w.t, reentering())
        self.assertEqual(seen, ["Already mutably borrowed", "Already borrowed"])

    def test_index_conversions_run_under_the_engine_borrow(self):
        # Integer arguments are converted after the engine is borrowed, so
        # an __index__ that calls back into the module meets the borrow.
        w = World()

        class Reentering:
            def __init__(self, call):
                self.call = call
                self.seen = None

            def __index__(self):
                try:
                    self.call()
                except RuntimeError as error:
                    self.seen = str(error)
                return 0
        cases = [
            ("record index under a shared borrow", lambda: m.assembly_state_create(w.e),
             lambda i: m.assembly_state_record_handle(w.e, w.s0, w.o0, i), "Already borrowed"),
            ("edge order under an exclusive borrow",
             lambda: m.assembly_state_index_snapshot(w.e, w.s0),
             lambda i: m.assembly_state_append_edge(w.e, w.s0, w.r0, w.o0, "k", i),
             "Already mutably borrowed"),
            ("plan root under a shared borrow", lambda: m.assembly_state_create(w.e),
             lambda i: m.assembly_state_materialization_plan_snapshot(w.e, w.s0, i),
             "Already borrowed"),
        ]
        for name, inner, outer, message in cases:
            with self.subTest(name):
                index = Reentering(inner)
                try:
                    outer(index)
                except ValueError:
                    pass  # the plan's key check; the conversion has already run
                self.assertEqual(index.seen, message)

    def test_record_handle(self):
        w = World()
        e, s0, o0 = w.e, w.s0, w.o0
        self.run_table(w, [
            ("negative index before closed", lambda: m.assembly_state_record_handle(
                w.closed, s0, o0, -1), OverflowError,
             "can't convert negative int to unsigned"),
            ("occurrence wrong class", lambda: m.assembly_state_record_handle(
                w.closed, s0, w.r0, 0), TypeError,
             "'NativeRecordHandle' object is not an instance of 'NativeOccurrenceHandle'"),
            ("closed", lambda: m.assembly_state_record_handle(w.closed, s0, o0, 0),
             RuntimeError, STALE + "engine handle is already closed"),
            ("foreign state", lambda: m.assembly_state_record_handle(e, w.fs, o0, 0),
             RuntimeError, STALE + "handle belongs to another native engine"),
            ("foreign occurrence", lambda: m.assembly_state_record_handle(e, s0, w.fo, 0),
             RuntimeError, STALE + "handle belongs to another native engine"),
            ("occurrence of another state", lambda: m.assembly_state_record_handle(
                e, s0, w.o1, 0), RuntimeError,
             STALE + "occurrence belongs to another native assembly state"),
            ("index equal to the record count", lambda: m.assembly_state_record_handle(
                e, s0, o0, 2), RuntimeError, STALE + "unknown native template record handle"),
        ])
        self.assert_note(lambda: m.assembly_state_record_handle(e, s0, o0, -1),
                         "template_record_index")
        self.assert_note(lambda: m.assembly_state_record_handle(e, s0, 0, 0), "occurrence")
        r = m.assembly_state_record_handle(e, s0, o0, True)
        self.assertEqual(r.snapshot(), {"owner_id": m.engine_snapshot(e)["owner_id"], "kind": "record", "state_index": 0,
                                        "occurrence_index": 0, "template_record_index": 1,
                                        "generation": 0})

    def test_append_edge(self):
        w = World()
        e, s0, r0, o0 = w.e, w.s0, w.r0, w.o0
        key = "tesvaro.operation.replace_expression"
        self.run_table(w, [
            ("integer key before closed", lambda: m.assembly_state_append_edge(
                w.closed, s0, r0, o0, 5, 0), TypeError,
             "'int' object is not an instance of 'str'"),
            ("order out of range before closed", lambda: m.assembly_state_append_edge(
                w.closed, s0, r0, o0, key, 2 ** 63), OverflowError,
             "int too big to convert"),
            ("closed", lambda: m.assembly_state_append_edge(w.closed, s0, r0, o0, key, 0),
             RuntimeError, STALE + "engine handle is already closed"),
            ("foreign state first", lambda: m.assembly_state_append_edge(
                e, w.fs, w.fr, w.fo, key, 0), RuntimeError,
             STALE + "handle belongs to another native engine"),
            ("foreign target", lambda: m.assembly_state_append_edge(e, s0, w.fr, o0, key, 0),
             RuntimeError, STALE + "handle belongs to another native engine"),
            ("foreign source", lambda: m.assembly_state_append_edge(e, s0, r0, w.fo, key, 0),
             RuntimeError, STALE + "handle belongs to another native engine"),
            ("target of another state", lambda: m.assembly_state_append_edge(
                e, s0, w.r1, o0, key, 0), ValueError,
             SCHEMA + "edge handles must belong to the target assembly state"),
            ("source of another state", lambda: m.assembly_state_append_edge(
                e, s0, r0, w.o1, key, 0), ValueError,
             SCHEMA + "edge handles must belong to the target assembly state"),
        ])
        self.assert_note(lambda: m.assembly_state_append_edge(e, s0, o0, o0, key, 0), "target")
        self.assert_note(lambda: m.assembly_state_append_edge(e, s0, r0, r0, key, 0), "source")
        self.assert_note(lambda: m.assembly_state_append_edge(e, s0, r0, o0, 5, 0),
                         "operation_key")
        self.assert_note(lambda: m.assembly_state_append_edge(e, s0, r0, o0, key, "1"), "order")
        # The source may be the target's own occurrence; keys are not checked here.
        edge = m.assembly_state_append_edge(e, s0, r0, o0, "not.registered", -5)
        again = m.assembly_state_append_edge(e, s0, r0, o0, key, 2 ** 63 - 1)
        self.assertEqual((edge.index, again.index, edge.state_index), (0, 1, 0))
        rows = m.assembly_state_snapshot(e, s0)["edges"]
        self.assertEqual(rows[0], {"edge_id": 0, "operation_key": "not.registered", "order": -5,
                                   "source_occurrence_id": 0, "target_record_id": [0, 0]})
        self.assertEqual(rows[1]["order"], 2 ** 63 - 1)
        # An edge does not mark its target.
        self.assertEqual(w.counts()[3], 0)

    def test_append_overlay(self):
        w = World()
        e, s0, r0 = w.e, w.s0, w.r0
        self.run_table(w, [
            ("integer label before closed", lambda: m.assembly_state_append_overlay(
                w.closed, s0, r0, "identifier", 1), TypeError,
             "'int' object is not an instance of 'str'"),
            ("closed", lambda: m.assembly_state_append_overlay(w.closed, s0, r0, "k", "l"),
             RuntimeError, STALE + "engine handle is already closed"),
            ("foreign state", lambda: m.assembly_state_append_overlay(e, w.fs, w.fr, "k", "l"),
             RuntimeError, STALE + "handle belongs to another native engine"),
            ("foreign target", lambda: m.assembly_state_append_overlay(e, s0, w.fr, "k", "l"),
             RuntimeError, STALE + "handle belongs to another native engine"),
            ("target of state 1 with state 0", lambda: m.assembly_state_append_overlay(
                e, s0, w.r1, "k", "l"), ValueError,
             SCHEMA + "overlay target belongs to another native assembly state"),
        ])
        self.assert_note(lambda: m.assembly_state_append_overlay(e, s0, r0, "k", None),
                         "source_label")
        first = m.assembly_state_append_overlay(e, s0, r0, "identifier", "a")
        second = m.assembly_state_append_overlay(e, s0, r0, "whatever kind", "")
        self.assertEqual((first.index, second.index), (0, 1))
        self.assertEqual(m.assembly_state_snapshot(e, s0)["overlays"], [
            {"kind": "identifier", "overlay_id": 0, "source_label": "a",
             "target_record_id": [0, 0]},
            {"kind": "whatever kind", "overlay_id": 1, "source_label": "",
             "target_record_id": [0, 0]}])
        self.assertEqual(w.counts()[3], 0)

    def test_mark_satisfied(self):
        w = World()
        e, s0, r0 = w.e, w.s0, w.r0
        self.run_table(w, [
            ("record wrong class before closed", lambda: m.assembly_state_mark_satisfied(
                w.closed, s0, w.o0), TypeError,
             "'NativeOccurrenceHandle' object is not an instance of 'NativeRecordHandle'"),
            ("closed", lambda: m.assembly_state_mark_satisfied(w.closed, s0, r0), RuntimeError,
             STALE + "engine handle is already closed"),
            ("foreign state", lambda: m.assembly_state_mark_satisfied(e, w.fs, r0),
             RuntimeError, STALE + "handle belongs to another native engine"),
            ("foreign record", lambda: m.assembly_state_mark_satisfied(e, s0, w.fr),
             RuntimeError, STALE + "handle belongs to another native engine"),
            ("record of another state", lambda: m.assembly_state_mark_satisfied(e, s0, w.r1),
             ValueError, SCHEMA + "record belongs to another native assembly state"),
        ])
        self.assert_note(lambda: m.assembly_state_mark_satisfied(e, s0, w.o0), "record")
        self.assertIsNone(m.assembly_state_mark_satisfied(e, s0, r0))
        self.assertIsNone(m.assembly_state_mark_satisfied(e, s0, r0))
        states = [r["state"] for r in m.assembly_state_snapshot(e, s0)["records"]]
        self.assertEqual(states, [{"satisfied": True, "visible": False},
                                  {"satisfied": False, "visible": True}])


def index_of(e, state):
    return m.assembly_state_index_snapshot(e, state)


class FilingTest(unittest.TestCase):
    def test_new_state_has_empty_indexes(self):
        e = engine(with_bundle=False)
        s = m.assembly_state_create(e)
        self.assertEqual(index_of(e, s), {
            "by_build_path": [], "by_surface": [], "by_resource_name": [],
            "by_inventory_kind": [], "by_owner": [], "by_name_and_kind": []})

    def test_filing_per_record_kind(self):
        # (record, the maps it is filed in)
        cases = [
            ("name and kind", rec("identifier.demand", "x", "s", ["f"]),
             {"by_build_path": ["Root"], "by_surface": "s", "by_resource_name": "x",
              "by_inventory_kind": "identifier.demand", "by_owner": ["f"],
              "by_name_and_kind": ["x", "identifier.demand"]}),
            ("kind without name", rec("hole.expr", "", "s", ["f"]),
             {"by_build_path": ["Root"], "by_surface": "s", "by_inventory_kind": "hole.expr",
              "by_owner": ["f"]}),
            ("neither", rec("", "", "s", ["f"]),
             {"by_build_path": ["Root"], "by_surface": "s", "by_owner": ["f"]}),
            ("name without kind", rec("", "x", "s", ["f"]),
             {"by_build_path": ["Root"], "by_surface": "s", "by_resource_name": "x",
              "by_owner": ["f"]}),
            ("empty surface and owner", rec("k", "", "", []),
             {"by_build_path": ["Root"], "by_surface": "", "by_inventory_kind": "k",
              "by_owner": []}),
        ]
        for name, record, filed in cases:
            with self.subTest(name):
                e = engine()
                s = m.assembly_state_create(e)
                m.assembly_state_append_occurrence(e, s, register(e, [record]), ["Root"])
                expected = {key: ([{"key": filed[key], "records": [[0, 0]]}] if key in filed
                                  else []) for key in index_of(e, s)}
                self.assertEqual(index_of(e, s), expected)

    def test_template_without_records_files_nothing(self):
        e = engine()
        s = m.assembly_state_create(e)
        o = m.assembly_state_append_occurrence(e, s, register(e, []), ["Root"])
        self.assertEqual(o.index, 0)
        self.assertTrue(all(v == [] for v in index_of(e, s).values()))

    def test_equal_build_paths_share_a_key_in_append_order(self):
        e = engine()
        s = m.assembly_state_create(e)
        t = register(e, [rec("a"), rec("b")])
        for path in (["P"], ["Q"], ["P"]):
            m.assembly_state_append_occurrence(e, s, t, path)
        self.assertEqual(index_of(e, s)["by_build_path"], [
            {"key": ["P"], "records": [[0, 0], [0, 1], [2, 0], [2, 1]]},
            {"key": ["Q"], "records": [[1, 0], [1, 1]]}])

    def test_key_order_is_unsigned_byte_order(self):
        e = engine()
        s = m.assembly_state_create(e)
        names = ["é", "b", "ab", "a/b", "z", "a", "\x7f", "ä"]
        records = [rec("k", n, n, [n]) for n in names]
        records += [rec("k", "", "", ["a", "b"]), rec("k", "", "", ["a", "b", "c"]),
                    rec("k", "", "", ["b"])]
        m.assembly_state_append_occurrence(e, s, register(e, records), [])
        order = sorted(names, key=lambda n: n.encode())
        self.assertEqual(order, ["a", "a/b", "ab", "b", "z", "\x7f", "ä", "é"])
        snapshot = index_of(e, s)
        self.assertEqual([x["key"] for x in snapshot["by_resource_name"]], order)
        self.assertEqual([x["key"] for x in snapshot["by_surface"]], [""] + order)
        self.assertEqual([x["key"] for x in snapshot["by_owner"]],
                         [["a"], ["a", "b"], ["a", "b", "c"], ["a/b"], ["ab"], ["b"], ["z"],
                          ["\x7f"], ["ä"], ["é"]])
        self.assertEqual([x["key"] for x in snapshot["by_name_and_kind"]],
                         [[n, "k"] for n in order])

    def test_pair_keys_order_by_name_then_kind(self):
        e = engine()
        s = m.assembly_state_create(e)
        t = register(e, [rec("kb", "x"), rec("ka", "y"), rec("ka", "x"), rec("kä", "x")])
        m.assembly_state_append_occurrence(e, s, t, [])
        self.assertEqual(index_of(e, s)["by_name_and_kind"], [
            {"key": ["x", "ka"], "records": [[0, 2]]}, {"key": ["x", "kb"], "records": [[0, 0]]},
            {"key": ["x", "kä"], "records": [[0, 3]]}, {"key": ["y", "ka"], "records": [[0, 1]]}])


class SnapshotTest(unittest.TestCase):
    def test_whole_state_snapshot(self):
        e = engine()
        t0 = register(e, [rec("hole.expr", "x", EXPR_HOLE, ["f"], 2, "sum0")],
                      [loc("body[0]"), loc("body[1]", 0), loc("body[2]", 1, "a", "r")],
                      key="template:a", summary="first")
        t1 = register(e, [rec("identifier.demand", "y", "s", [], 1)],
                      [loc("body[0]"), loc("body[0]/value", 0)], key="template:b",
                      summary="second")
        s = m.assembly_state_create(e)
        root = m.assembly_state_append_occurrence(e, s, t1, ["Root"])
        child = m.assembly_state_append_occurrence(e, s, t0, ["Root", "c"], root)
        m.assembly_state_append_occurrence(e, s, t0, ["Other"])
        r = m.assembly_state_record_handle(e, s, root, 0)
        m.assembly_state_append_edge(e, s, r, child, "op", -5)
        m.assembly_state_append_overlay(e, s, r, "identifier", "z")
        m.assembly_state_mark_satisfied(e, s, r)
        snap = m.assembly_state_snapshot(e, s)
        self.assertEqual(list(snap), ["schema", "surface_bundle", "templates", "locators",
                                      "occurrences", "records", "edges", "overlays",
                                      "materialization", "diagnostics"])
        self.assertEqual(snap["schema"], INVENTORY_SCHEMA)
        self.assertEqual(snap["surface_bundle"], m.surface_bundle_snapshot(e))
        self.assertEqual(snap["templates"], [
            {"record_count": 1, "source_summary": "first", "template_id": 0,
             "template_key": "template:a"},
            {"record_count": 1, "source_summary": "second", "template_id": 1,
             "template_key": "template:b"}])
        self.assertEqual([(x["locator_id"], x["parent_locator_id"], x["template_id"], x["ast_path"])
                          for x in snap["locators"]],
                         [(0, None, 0, "body[0]"), (1, 0, 0, "body[1]"), (2, 1, 0, "body[2]"),
                          (3, None, 1, "body[0]"), (4, 3, 1, "body[0]/value")])
        self.assertEqual(snap["locators"][2], {
            "ast_path": "body[2]", "authored_summary": "locator 2", "locator_id": 2,
            "materialization_anchor": "a", "parent_locator_id": 1, "role_key": "r",
            "template_id": 0})
        self.assertEqual(snap["occurrences"], [
            {"build_path": ["Root"], "occurrence_id": 0, "parent_occurrence_id": None,
             "template_id": 1},
            {"build_path": ["Root", "c"], "occurrence_id": 1, "parent_occurrence_id": 0,
             "template_id": 0},
            {"build_path": ["Other"], "occurrence_id": 2, "parent_occurrence_id": None,
             "template_id": 0}])
        self.assertEqual(snap["records"][0], {
            "code_owner": [], "inventory_kind": "identifier.demand", "locator_id": 4,
            "occurrence_id": 0, "record_id": [0, 0], "resource_name": "y",
            "semantic_summary": "", "state": {"satisfied": True, "visible": False},
            "surface_key": "s", "template_record_id": 0})
        for row, occurrence in zip(snap["records"][1:], (1, 2)):
            self.assertEqual(row, {
                "code_owner": ["f"], "inventory_kind": "hole.expr", "locator_id": 2,
                "occurrence_id": occurrence, "record_id": [occurrence, 0], "resource_name": "x",
                "semantic_summary": "sum0", "state": {"satisfied": False, "visible": True},
                "surface_key": EXPR_HOLE, "template_record_id": 0})
        self.assertEqual(snap["edges"], [{"edge_id": 0, "operation_key": "op", "order": -5,
                                          "source_occurrence_id": 1,
                                          "target_record_id": [0, 0]}])
        self.assertEqual(snap["overlays"], [{"kind": "identifier", "overlay_id": 0,
                                             "source_label": "z", "target_record_id": [0, 0]}])
        self.assertEqual(snap["materialization"], {
            "artifact_requests": [], "debug_views": {}, "hygiene_stream": [],
            "operation_stream": [], "root_occurrence_id": None})
        self.assertEqual(list(snap["materialization"]), ["artifact_requests", "debug_views",
                                                         "hygiene_stream", "operation_stream",
                                                         "root_occurrence_id"])
        self.assertEqual(snap["diagnostics"], [])
        self.assertIsNot(m.assembly_state_snapshot(e, s)["records"], snap["records"])

    def test_empty_state_lists_every_template_and_locator(self):
        e = engine()
        register(e, [rec("a")], [loc(), loc()])
        s = m.assembly_state_create(e)
        snap = m.assembly_state_snapshot(e, s)
        self.assertEqual((len(snap["templates"]), len(snap["locators"])), (1, 2))
        for key in ("occurrences", "records", "edges", "overlays"):
            self.assertEqual(snap[key], [])

    def test_global_ids_beyond_two_to_the_64(self):
        e = engine()
        register(e, [rec("a")], [loc()])
        top = 2 ** 64 - 1
        t = register(e, [rec("a", locator=top)], [loc(), loc(parent=top)])
        s = m.assembly_state_create(e)
        m.assembly_state_append_occurrence(e, s, t, [])
        snap = m.assembly_state_snapshot(e, s)
        self.assertEqual(snap["locators"][2]["parent_locator_id"], top + 1)
        self.assertEqual(snap["records"][0]["locator_id"], top + 1)
        self.assertEqual(snap["locators"][1]["locator_id"], 1)

    def test_check_order(self):
        plain = engine(with_bundle=False)
        ps = m.assembly_state_create(plain)
        other = engine()
        os_ = m.assembly_state_create(other)
        closed = engine()
        cs = m.assembly_state_create(closed)
        m.engine_close(closed)
        for function in (m.assembly_state_snapshot, m.assembly_state_index_snapshot):
            with self.subTest(function.__name__):
                for call, error, message in [
                        (lambda: function(closed, ps), RuntimeError,
                         STALE + "engine handle is already closed"),
                        (lambda: function(closed, cs), RuntimeError,
                         STALE + "engine handle is already closed"),
                        (lambda: function(plain, os_), RuntimeError,
                         STALE + "handle belongs to another native engine"),
                        (lambda: function(plain, plain), TypeError,
                         "'EngineHandle' object is not an instance of "
                         "'NativeAssemblyStateHandle'")]:
                    with self.assertRaises(error) as caught:
                        call()
                    self.assertEqual(str(caught.exception), message)
        with self.assertRaises(ValueError) as caught:
            m.assembly_state_snapshot(plain, ps)
        self.assertEqual(str(caught.exception), SCHEMA + "surface bundle has not been registered")
        self.assertEqual(m.assembly_state_index_snapshot(plain, ps)["by_surface"], [])


if __name__ == "__main__":
    unittest.main()

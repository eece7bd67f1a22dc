"""Request batches: reading every entry first, applying each to the state the earlier ones left,
event dicts and counts, failures while reading and while applying."""

import unittest

import _tesvaro_native_engine as m
from assembly_fixtures import (
    BLOCK_HOLE, BLOCK_PRODUCTION, EXPR_HOLE, EXPR_PRODUCTION, SCHEMA, STALE, engine, failing_iter,
    rec, register)


def composable(source, instance, order=0, **options):
    return dict(resource_kind="composable", source_template=source, source_instance_name=instance,
                operation_order=order, **selection(**options))


def identifier(name_to_bind, **options):
    return dict(resource_kind="identifier", identifier=name_to_bind, **selection(**options))


def external(token, **options):
    return dict(resource_kind="external", value_token=token, **selection(**options))


def selection(name=None, build=None, owner=None, allow=False):
    return {"name": name, "build_match": build, "owner_match": owner,
            "allow_equivalent_demand_sites": allow}


class Fixture:
    def __init__(self):
        self.e = engine()
        self.root_t = register(self.e, [
            rec("hole.expr", "value", EXPR_HOLE), rec("hole.block", "body", BLOCK_HOLE),
            rec("identifier.demand", "x"), rec("external.bind", "x"),
            rec("identifier.demand", "")], key="template:root")
        self.expr_t = register(self.e, [rec("production.expr", "", EXPR_PRODUCTION),
                                        rec("identifier.demand", "x")], key="template:expr")
        self.block_t = register(self.e, [rec("production.block", "", BLOCK_PRODUCTION)],
                                key="template:block")
        self.s = m.assembly_state_create(self.e)
        self.root = m.assembly_state_append_occurrence(self.e, self.s, self.root_t, ["Root"])

    def apply(self, requests):
        return m.assembly_state_apply_request_batch(self.e, self.s, requests)

    def snapshot(self):
        return m.assembly_state_snapshot(self.e, self.s)


class ReadingTest(unittest.TestCase):
    def test_failures_while_reading_apply_nothing(self):
        f = Fixture()
        other = engine()
        foreign = register(other, [])
        good = composable(f.expr_t, "e")

        class BadIndex:
            def __index__(self):
                raise KeyError("index")
        cases = [
            ("not iterable", 5, TypeError, "'int' object is not iterable"),
            ("entry not a dict", [good, []], ValueError,
             SCHEMA + "batch request entries must be dicts"),
            ("kind missing", [{}], ValueError, SCHEMA + "missing field: resource_kind"),
            ("kind not a string", [{"resource_kind": 1}], ValueError,
             SCHEMA + "resource_kind must be a string"),
            ("kind in other case, last", [good, dict(good, resource_kind="Composable")],
             ValueError, SCHEMA + "unsupported batch resource kind: Composable"),
            ("token missing", [{"resource_kind": "external"}], ValueError,
             SCHEMA + "missing field: value_token"),
            ("token negative", [external(-1)], ValueError,
             SCHEMA + "value_token must be an unsigned integer"),
            ("source_template missing", [{"resource_kind": "composable"}], ValueError,
             SCHEMA + "missing field: source_template"),
            ("source_template not a handle", [composable(f.s, "e")], ValueError,
             SCHEMA + "source_template must be a native template handle"),
            ("foreign source_template", [composable(foreign, "e")], RuntimeError,
             STALE + "handle belongs to another native engine"),
            ("instance name not a string", [composable(f.expr_t, 3)], ValueError,
             SCHEMA + "source_instance_name must be a string"),
            ("order too large", [composable(f.expr_t, "e", 2 ** 63)], ValueError,
             SCHEMA + "operation_order must be an integer"),
            ("order a float", [composable(f.expr_t, "e", 1.0)], ValueError,
             SCHEMA + "operation_order must be an integer"),
            ("order __index__ raising", [composable(f.expr_t, "e", BadIndex())], ValueError,
             SCHEMA + "operation_order must be an integer"),
            ("identifier missing", [{"resource_kind": "identifier"}], ValueError,
             SCHEMA + "missing field: identifier"),
            ("name an int", [identifier("q", name=3)], ValueError,
             SCHEMA + "name must be a string or None"),
            ("build_match item", [identifier("q", build=["a", 1])], ValueError,
             SCHEMA + "build_match entries must be strings"),
            ("owner_match missing", [{k: v for k, v in identifier("q").items()
                                      if k != "owner_match"}], ValueError,
             SCHEMA + "missing field: owner_match"),
            ("allow given as 1", [identifier("q", allow=1)], ValueError,
             SCHEMA + "allow_equivalent_demand_sites must be a bool"),
            ("iterator error after a good entry", failing_iter([good], KeyError("stop")),
             KeyError, "'stop'"),
        ]
        before = f.snapshot()
        for name, requests, error, message in cases:
            with self.subTest(name):
                with self.assertRaises(error) as caught:
                    f.apply(requests)
                self.assertEqual(str(caught.exception), message)
                self.assertEqual(f.snapshot(), before)

    def test_checks_before_reading(self):
        f = Fixture()
        other = engine()
        os_ = m.assembly_state_create(other)
        with self.assertRaises(RuntimeError) as caught:
            m.assembly_state_apply_request_batch(f.e, os_, [[]])
        self.assertEqual(str(caught.exception), STALE + "handle belongs to another native engine")
        m.engine_close(other)
        with self.assertRaises(RuntimeError) as caught:
            m.assembly_state_apply_request_batch(other, os_, 5)
        self.assertEqual(str(caught.exception), STALE + "engine handle is already closed")
        with self.assertRaises(TypeError):
            m.assembly_state_apply_request_batch(f.e, f.root, [])

    def test_accepted_forms(self):
        class FakeNumpyBool:
            def __bool__(self):
                return True
        FakeNumpyBool.__module__ = "numpy"
        FakeNumpyBool.__name__ = "bool_"
        f = Fixture()
        result = f.apply(iter([composable(f.expr_t, "e", True, name="value"),
                               identifier("q", name="x", allow=FakeNumpyBool(), build=["Root"])]))
        self.assertEqual([e["kind"] for e in result["events"]], ["composable", "identifier"])
        self.assertEqual(result["events"][0]["order"], 1)
        self.assertEqual(f.apply(()), {"events": [],
                                       "diagnostic_summary": {"candidate_count": 0,
                                                              "request_count": 0}})

    def test_reentrant_calls_get_borrow_errors(self):
        f = Fixture()
        seen = []

        def requests():
            for call in (lambda: m.assembly_state_snapshot(f.e, f.s),
                         lambda: m.assembly_state_create(f.e)):
                try:
                    call()
                except RuntimeError as error:
                    seen.append(str(error))
            yield identifier("q", name="x", build=["Root"])
        f.apply(requests())
        self.assertEqual(seen, ["Already mutably borrowed", "Already borrowed"])


class ApplyTest(unittest.TestCase):
    def test_events_and_counts(self):
        f = Fixture()
        result = f.apply([composable(f.expr_t, "e", -3, name="value"),
                          identifier("bound", name="x", build=["Root"]),
                          external(2 ** 64 - 1, name="bound")])
        events = result["events"]
        handle = events[0].pop("source_occurrence_handle")
        self.assertEqual(handle.snapshot(), {
            "owner_id": m.engine_snapshot(f.e)["owner_id"], "kind": "occurrence",
            "state_index": 0, "index": 1, "generation": 0})
        self.assertEqual(events[0], {
            "kind": "composable", "request_index": 0, "target_record": [0, 0],
            "production_records": [0], "source_build_path": ["Root", "e"],
            "source_occurrence_id": 1, "edge_id": 0,
            "operation_key": "tesvaro.operation.replace_expression", "order": -3,
            "mark_satisfied": True})
        self.assertEqual(list(events[1]), ["kind", "request_index", "target_record", "overlay_id",
                                           "source_label"])
        self.assertEqual(events[1], {"kind": "identifier", "request_index": 1,
                                     "target_record": [0, 2], "overlay_id": 0,
                                     "source_label": "bound"})
        # The external record's x reads "bound" through the identifier overlay just appended:
        # it is found by that name and labelled with it.
        self.assertEqual(list(events[2]), ["kind", "request_index", "target_record", "overlay_id",
                                           "source_label", "value_token"])
        self.assertEqual(events[2], {"kind": "external", "request_index": 2,
                                     "target_record": [0, 3], "overlay_id": 1,
                                     "source_label": "bound", "value_token": 2 ** 64 - 1})
        self.assertEqual(result["diagnostic_summary"], {"candidate_count": 3, "request_count": 3})
        satisfied = [r["record_id"] for r in f.snapshot()["records"] if r["state"]["satisfied"]]
        self.assertEqual(satisfied, [[0, 0], [0, 2], [0, 3]])

    def test_external_label_without_binding(self):
        f = Fixture()
        event = f.apply([external(7, name="x")])["events"][0]
        self.assertEqual(event["source_label"], "x")

    def test_block_hole_receives_two_edges(self):
        f = Fixture()
        result = f.apply([composable(f.block_t, "first", 1), composable(f.block_t, "second", 2)])
        self.assertEqual([(e["operation_key"], e["mark_satisfied"], e["source_build_path"])
                          for e in result["events"]],
                         [("tesvaro.operation.splice_body_at_marker", False, ["Root", "first"]),
                          ("tesvaro.operation.splice_body_at_marker", False, ["Root", "second"])])
        edges = f.snapshot()["edges"]
        self.assertEqual([(e["target_record_id"], e["source_occurrence_id"], e["order"])
                          for e in edges], [([0, 1], 1, 1), ([0, 1], 2, 2)])

    def test_children_are_searchable_at_once(self):
        f = Fixture()
        result = f.apply([composable(f.expr_t, "e", name="value"),
                          identifier("y", name="x", build=["Root", "e"])])
        self.assertEqual(result["events"][1]["target_record"], [1, 1])

    def test_failure_while_applying_keeps_earlier_requests(self):
        cases = [
            ("same expr hole twice", lambda f: [composable(f.expr_t, "a", name="value"),
                                                composable(f.expr_t, "b", name="value")],
             SCHEMA + "expected exactly one candidate, found 0"),
            ("no fitting production", lambda f: [identifier("q", name="x"),
                                                 composable(f.block_t, "a", name="value")],
             SCHEMA + "expected exactly one candidate, found 0"),
            ("two sites not allowed", lambda f: [composable(f.expr_t, "a", name="value"),
                                                 identifier("q", name="x")],
             SCHEMA + "expected exactly one candidate, found 2"),
            ("selector error", lambda f: [identifier("q", name="x"),
                                          external(1, build=["a/b"])],
             SCHEMA + 'invalid path selector: reserved path selector character in "a/b"'),
            ("nameless identifier target", lambda f: [identifier("q", name="x"),
                                                      identifier("r", build=["Root"])],
             SCHEMA + "identifier overlay target record is missing a resource name"),
        ]
        for name, requests, message in cases:
            with self.subTest(name):
                f = Fixture()
                batch = requests(f)
                with self.assertRaises(ValueError) as caught:
                    f.apply(batch)
                self.assertEqual(str(caught.exception), message)
                expected = Fixture()
                expected.apply(requests(expected)[:1])
                self.assertEqual(f.snapshot(), expected.snapshot())

    def test_nameless_identifier_target_keeps_later_searches_working(self):
        f = Fixture()
        with self.assertRaises(ValueError):
            f.apply([identifier("r", build=["Root"], owner=[])])
        # Had the overlay been appended, every later search would fail.
        self.assertEqual(f.apply([identifier("q", name="x")])["events"][0]["target_record"],
                         [0, 2])
        # The step function keeps accepting such an overlay.
        r = m.assembly_state_record_handle(f.e, f.s, f.root, 4)
        m.assembly_state_append_overlay(f.e, f.s, r, "identifier", "r")
        with self.assertRaises(ValueError):
            f.apply([external(1, name="x")])

    def test_equivalent_sites(self):
        f = Fixture()
        twin = m.assembly_state_append_occurrence(f.e, f.s, f.root_t, ["Root"])
        self.assertEqual(twin.index, 1)
        result = f.apply([identifier("q", name="x", allow=True)])
        self.assertEqual(result["events"][0]["target_record"], [0, 2])
        self.assertEqual(result["diagnostic_summary"]["candidate_count"], 2)
        # Sites in occurrences of different build paths are not equivalent.
        g = Fixture()
        m.assembly_state_append_occurrence(g.e, g.s, g.root_t, ["Other"])
        with self.assertRaises(ValueError) as caught:
            g.apply([identifier("q", name="x", allow=True)])
        self.assertEqual(str(caught.exception), SCHEMA + "expected exactly one candidate, found 2")


class StepByStepTest(unittest.TestCase):
    def test_batch_equals_steps(self):
        batch = Fixture()
        batch.apply([composable(batch.expr_t, "e", 5, name="value"),
                     composable(batch.block_t, "b", -1),
                     identifier("renamed", name="x", build=["Root"]),
                     external(9, name="renamed", build=["Root"])])

        steps = Fixture()
        e, s = steps.e, steps.s
        occurrences = [steps.root]

        def only(kinds, **options):
            req = {"name": None, "build_match": None, "owner_match": None,
                   "target_inventory_kinds": kinds, "identifier_bindings": None}
            req.update(options)
            found = m.assembly_state_query_demand_candidates(e, s, req)["candidates"]
            self.assertEqual(len(found), 1)
            occurrence, record = found[0]["target_record"]
            return m.assembly_state_record_handle(e, s, occurrences[occurrence], record)

        def child(template, target, name, key, order):
            path = ["Root", name]
            occurrence = m.assembly_state_append_occurrence(e, s, template, path, steps.root)
            occurrences.append(occurrence)
            m.assembly_state_append_edge(e, s, target, occurrence, key, order)

        target = only(["hole.expr"], name="value")
        child(steps.expr_t, target, "e", "tesvaro.operation.replace_expression", 5)
        m.assembly_state_mark_satisfied(e, s, target)
        child(steps.block_t, only(["hole.block"]), "b", "tesvaro.operation.splice_body_at_marker",
              -1)
        target = only(["identifier.demand"], name="x", build_match=["Root"])
        m.assembly_state_append_overlay(e, s, target, "identifier", "renamed")
        m.assembly_state_mark_satisfied(e, s, target)
        target = only(["external.bind"], name="renamed", build_match=["Root"])
        m.assembly_state_append_overlay(e, s, target, "external", "renamed")
        m.assembly_state_mark_satisfied(e, s, target)
        self.assertEqual(steps.snapshot(), batch.snapshot())
        self.assertEqual(m.assembly_state_index_snapshot(e, s),
                         m.assembly_state_index_snapshot(batch.e, batch.s))


if __name__ == "__main__":
    unittest.main()

"""Candidate queries: request reading and its messages, the two search routes, production fits,
and the check orders of both query functions."""

import unittest

import _tesvaro_native_engine as m
from assembly_fixtures import (
    BLOCK_HOLE, BLOCK_PRODUCTION, EXPR_HOLE, EXPR_PRODUCTION, FUNCARGS_HOLE, SCHEMA, STALE, bundle,
    demand, engine, failing_iter, rec, register, request, rule)


def query(e, s, req):
    return m.assembly_state_query_demand_candidates(e, s, req)


class RequestReadingTest(unittest.TestCase):
    def setUp(self):
        self.e = engine()
        self.s = m.assembly_state_create(self.e)
        m.assembly_state_append_occurrence(self.e, self.s, register(self.e, [rec("k", "x")]), [])

    def test_messages_in_reading_order(self):
        base = request(["k"])
        cases = [
            ("name missing", {k: v for k, v in base.items() if k != "name"}, ValueError,
             SCHEMA + "missing field: name"),
            ("name an int before a bad selector", dict(base, name=1, build_match=[1]), ValueError,
             SCHEMA + "name must be a string or None"),
            ("build_match missing", {k: v for k, v in base.items() if k != "build_match"},
             ValueError, SCHEMA + "missing field: build_match"),
            ("build_match item", dict(base, build_match=["a", 1]), ValueError,
             SCHEMA + "build_match entries must be strings"),
            ("build_match not iterable", dict(base, build_match=3), TypeError,
             "'int' object is not iterable"),
            ("owner_match item", dict(base, owner_match=[None]), ValueError,
             SCHEMA + "owner_match entries must be strings"),
            ("owner_match before kinds", dict(base, owner_match=[1], target_inventory_kinds=5),
             ValueError, SCHEMA + "owner_match entries must be strings"),
            ("kinds missing", {k: v for k, v in base.items() if k != "target_inventory_kinds"},
             ValueError, SCHEMA + "missing field: target_inventory_kinds"),
            ("kinds None", dict(base, target_inventory_kinds=None), TypeError,
             "'NoneType' object is not iterable"),
            ("kinds item", dict(base, target_inventory_kinds=["k", b"k"]), ValueError,
             SCHEMA + "target_inventory_kinds entries must be strings"),
            ("bindings missing", {k: v for k, v in base.items() if k != "identifier_bindings"},
             ValueError, SCHEMA + "missing field: identifier_bindings"),
            ("binding pair", dict(base, identifier_bindings=[(0, "a")]), ValueError,
             SCHEMA + "identifier_bindings entries must be triples"),
            ("binding quadruple", dict(base, identifier_bindings=[(0, "a", "b", "c")]),
             ValueError, SCHEMA + "identifier_bindings entries must be triples"),
            ("binding entry not iterable", dict(base, identifier_bindings=[5]), TypeError,
             "'int' object is not iterable"),
            ("negative occurrence", dict(base, identifier_bindings=[(-1, "a", "b")]), ValueError,
             SCHEMA + "identifier_bindings occurrence indexes must be unsigned integers"),
            ("string occurrence", dict(base, identifier_bindings=[("0", "a", "b")]), ValueError,
             SCHEMA + "identifier_bindings occurrence indexes must be unsigned integers"),
            ("occurrence too large", dict(base, identifier_bindings=[(2 ** 64, "a", "b")]),
             ValueError,
             SCHEMA + "identifier_bindings occurrence indexes must be unsigned integers"),
            ("source name", dict(base, identifier_bindings=[(0, 1, "b")]), ValueError,
             SCHEMA + "identifier_bindings source names must be strings"),
            ("target name", dict(base, identifier_bindings=[(0, "a", None)]), ValueError,
             SCHEMA + "identifier_bindings target names must be strings"),
            ("second entry bad after a good one",
             dict(base, identifier_bindings=[(0, "a", "b"), (0, "a")]), ValueError,
             SCHEMA + "identifier_bindings entries must be triples"),
            ("iterator error", dict(base, identifier_bindings=failing_iter([], KeyError("k"))),
             KeyError, "'k'"),
            ("entry iterator error", dict(base, identifier_bindings=[
                failing_iter([0], KeyError("e"))]), KeyError, "'e'"),
        ]
        for name, req, error, message in cases:
            with self.subTest(name):
                with self.assertRaises(error) as caught:
                    query(self.e, self.s, req)
                self.assertEqual(str(caught.exception), message)
                self.assertIsNone(caught.exception.__cause__)

    def test_request_iterators_run_under_a_shared_borrow(self):
        # Caller code met while the request is read may call reading functions of the same
        # engine, but not changing ones.
        t = register(self.e, [])
        queries = [
            ("demand", lambda req: query(self.e, self.s, req)),
            ("composable",
             lambda req: m.assembly_state_query_composable_candidates(self.e, self.s, t, req)),
        ]
        for name, run in queries:
            with self.subTest(name):
                seen = []

                def selector():
                    for call in (lambda: m.assembly_state_create(self.e),
                                 lambda: m.assembly_state_index_snapshot(self.e, self.s)):
                        try:
                            call()
                            seen.append("ok")
                        except RuntimeError as error:
                            seen.append(str(error))
                    yield from []
                run(dict(request(["k"]), build_match=selector()))
                self.assertEqual(seen, ["Already borrowed", "ok"])

    def test_accepted_forms(self):
        class Index:
            def __index__(self):
                return 0
        cases = [
            ("str selector", dict(request(["k"]), build_match=""), [[0, 0]]),
            ("selector characters", dict(request(["k"]), owner_match="ab"), []),
            ("generator kinds", dict(request([]), target_inventory_kinds=(k for k in ["k"])),
             [[0, 0]]),
            ("True as occurrence", dict(request(["k"], name="y"),
                                        identifier_bindings=[(True, "x", "y")]), []),
            ("__index__ occurrence", dict(request(["k"], name="y"),
                                          identifier_bindings=[[Index(), "x", "y"]]), [[0, 0]]),
            ("later triple wins", dict(request(["k"], name="z"), identifier_bindings=[
                (0, "x", "y"), (0, "x", "z")]), [[0, 0]]),
            ("other keys ignored", dict(request(["k"]), extra=object()), [[0, 0]]),
        ]
        for name, req, expected in cases:
            with self.subTest(name):
                got = [c["target_record"] for c in query(self.e, self.s, req)["candidates"]]
                self.assertEqual(got, expected)


class SearchTest(unittest.TestCase):
    def setUp(self):
        self.e = engine()
        self.t = register(self.e, [rec("hole.block", "x"), rec("hole.expr", "x"),
                                   rec("hole.expr", "y"), rec("other", "x")])
        self.s = m.assembly_state_create(self.e)
        for path in (["A"], ["B"]):
            m.assembly_state_append_occurrence(self.e, self.s, self.t, path)

    def find(self, kinds, **options):
        return demand(self.e, self.s, kinds, **options)

    def test_routes_and_order(self):
        cases = [
            ("no kinds", [], {}, []),
            ("no kinds with a name", [], {"name": "x"}, []),
            ("kinds in request order", ["hole.expr", "hole.block"], {},
             [[0, 1], [0, 2], [1, 1], [1, 2], [0, 0], [1, 0]]),
            ("kind requested twice", ["hole.expr", "hole.expr"], {},
             [[0, 1], [0, 2], [1, 1], [1, 2]]),
            ("name route follows filing order", ["hole.expr", "hole.block"], {"name": "x"},
             [[0, 0], [0, 1], [1, 0], [1, 1]]),
            ("name route still filters kinds", ["hole.expr"], {"name": "x"}, [[0, 1], [1, 1]]),
            ("unfiled name", ["hole.expr"], {"name": "q"}, []),
            ("empty name while no bindings", ["hole.expr"], {"name": ""}, []),
            ("kind route with request bindings", ["hole.expr", "hole.block"],
             {"name": "x", "bindings": [(1, "y", "x")]},
             [[0, 1], [1, 1], [1, 2], [0, 0], [1, 0]]),
            ("binding hides the old name", ["hole.expr"], {"name": "x",
                                                         "bindings": [(0, "x", "w")]},
             [[1, 1]]),
            ("build path literal", ["hole.expr"], {"build": ["B"]}, [[1, 1], [1, 2]]),
        ]
        for name, kinds, options, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.find(kinds, **options), expected)

    def test_satisfied_records_are_never_candidates(self):
        o = m.assembly_state_append_occurrence(self.e, self.s, self.t, ["C"])
        m.assembly_state_mark_satisfied(self.e, self.s,
                                        m.assembly_state_record_handle(self.e, self.s, o, 1))
        self.assertEqual(self.find(["hole.expr"], build=["C"]), [[2, 2]])
        self.assertEqual(self.find(["hole.expr"], name="x"), [[0, 1], [1, 1]])

    def test_invalid_selector_fails_only_when_reached(self):
        self.assertEqual(self.find(["hole.expr"], name="nobody", build=["a/b"]), [])
        self.assertEqual(self.find(["missing.kind"], build=[""]), [])
        with self.assertRaises(ValueError) as caught:
            self.find(["hole.expr"], build=["a/b"])
        self.assertEqual(str(caught.exception),
                         SCHEMA + 'invalid path selector: reserved path selector character in "a/b"')
        # The build selector runs before the owner selector.
        with self.assertRaises(ValueError) as caught:
            self.find(["hole.expr"], build=["?", "A", ""], owner=["a/b"])
        self.assertEqual(str(caught.exception),
                         SCHEMA + "invalid path selector: empty path selector part")

    def test_identifier_overlay_switches_to_the_kind_route(self):
        other = m.assembly_state_append_occurrence(self.e, self.s, self.t, ["C"])
        m.assembly_state_append_overlay(
            self.e, self.s, m.assembly_state_record_handle(self.e, self.s, other, 2),
            "identifier", "x")
        # In occurrence 2, y reads x; records carrying x there still read x.
        self.assertEqual(self.find(["hole.expr"], name="x"), [[0, 1], [1, 1], [2, 1], [2, 2]])
        self.assertEqual(self.find(["hole.expr"], name="y"), [[0, 2], [1, 2]])


class ComposableTest(unittest.TestCase):
    def composable(self, e, s, source, kinds=("hole.expr", "hole.block", "hole.positional_variadic",
                                                "hole.named_variadic")):
        return m.assembly_state_query_composable_candidates(e, s, source, request(list(kinds)))

    def test_fits_and_counts(self):
        e = engine()
        target = register(e, [rec("hole.expr", "a", EXPR_HOLE), rec("hole.block", "b", BLOCK_HOLE),
                              rec("hole.positional_variadic", "c", FUNCARGS_HOLE),
                              rec("hole.named_variadic", "d", FUNCARGS_HOLE),
                              rec("hole.expr", "e", FUNCARGS_HOLE)])
        source = register(e, [rec("production.expr", "", EXPR_PRODUCTION),
                              rec("hole.expr", "", EXPR_PRODUCTION),
                              rec("production.block", "", BLOCK_PRODUCTION),
                              rec("productionx", "", EXPR_PRODUCTION),
                              rec("production.expr", "", EXPR_PRODUCTION)])
        s = m.assembly_state_create(e)
        m.assembly_state_append_occurrence(e, s, target, [])
        result = self.composable(e, s, source)
        self.assertEqual(result, {"candidates": [
            {"target_record": [0, 0], "production_records": [0, 4]},
            {"target_record": [0, 1], "production_records": [2]},
            {"target_record": [0, 2], "production_records": [0, 4]},
            {"target_record": [0, 3], "production_records": [0, 4]}],
            "diagnostic_summary": {"candidate_count": 4}})
        self.assertEqual(list(result["candidates"][0]), ["target_record", "production_records"])
        # A template of the state itself may be the source.
        self.assertEqual(self.composable(e, s, target)["candidates"], [])

    def test_rule_expectations(self):
        cases = [
            ("no expectations", [rule("s", "t")], True),
            ("live expectations", [rule("s", "t", [("state", "live")], [("state", "live")])],
             True),
            ("satisfied expectation", [rule("s", "t", [("state", "satisfied")])], False),
            ("other field", [rule("s", "t", [], [("kind", "live")])], False),
            ("first applying rule", [rule("s", "t", [("x", "y")]), rule("s", "t")], True),
            ("other production surface", [rule("s", "s")], False),
            ("no rules", [], False),
        ]
        for name, rules, fits in cases:
            with self.subTest(name):
                e = engine(rules=rules)
                s = m.assembly_state_create(e)
                m.assembly_state_append_occurrence(e, s, register(e, [rec("hole.expr", "", "s")]),
                                                   [])
                source = register(e, [rec("production.x", "", "t")])
                count = self.composable(e, s, source)["diagnostic_summary"]["candidate_count"]
                self.assertEqual(count, 1 if fits else 0)

    def test_check_order(self):
        plain = engine(with_bundle=False)
        ps = m.assembly_state_create(plain)
        e = engine()
        s = m.assembly_state_create(e)
        t = register(e, [])
        other = engine()
        os_ = m.assembly_state_create(other)
        ot = register(other, [])
        closed = engine()
        cs = m.assembly_state_create(closed)
        ct = register(closed, [])
        m.engine_close(closed)
        good = request(["k"])
        cases = [
            ("request not a dict before closed",
             lambda: m.assembly_state_query_composable_candidates(closed, cs, ct, []), TypeError,
             "'list' object is not an instance of 'dict'"),
            ("template wrong class",
             lambda: m.assembly_state_query_composable_candidates(closed, cs, cs, good),
             TypeError,
             "'NativeAssemblyStateHandle' object is not an instance of 'NativeTemplateHandle'"),
            ("closed", lambda: m.assembly_state_query_composable_candidates(closed, cs, ct, good),
             RuntimeError, STALE + "engine handle is already closed"),
            ("foreign state", lambda: m.assembly_state_query_composable_candidates(
                e, os_, ot, good), RuntimeError, STALE + "handle belongs to another native engine"),
            ("foreign template", lambda: m.assembly_state_query_composable_candidates(
                e, s, ot, good), RuntimeError, STALE + "handle belongs to another native engine"),
            ("foreign template before the bundle",
             lambda: m.assembly_state_query_composable_candidates(plain, ps, ot, good),
             RuntimeError, STALE + "handle belongs to another native engine"),
            ("request read last", lambda: m.assembly_state_query_composable_candidates(
                e, s, t, {}), ValueError, SCHEMA + "missing field: name"),
            ("demand: request not a dict before closed",
             lambda: m.assembly_state_query_demand_candidates(closed, cs, None), TypeError,
             "'None' is not an instance of 'dict'"),
            ("demand: closed", lambda: m.assembly_state_query_demand_candidates(closed, cs, {}),
             RuntimeError, STALE + "engine handle is already closed"),
            ("demand: foreign state before the request",
             lambda: m.assembly_state_query_demand_candidates(e, os_, {}), RuntimeError,
             STALE + "handle belongs to another native engine"),
            ("demand: no bundle needed", lambda: m.assembly_state_query_demand_candidates(
                plain, ps, {}), ValueError, SCHEMA + "missing field: name"),
        ]
        for name, call, error, message in cases:
            with self.subTest(name):
                with self.assertRaises(error) as caught:
                    call()
                self.assertEqual(str(caught.exception), message)


if __name__ == "__main__":
    unittest.main()

"""Surface bundle registry and the typed dict readers behind it."""

import copy
import unittest

import _tesvaro_native_engine as m

SCHEMA = "native schema error: "


def make_bundle():
    return {
        "schema_version": 1,
        "surfaces": [
            {"surface_key": "tesvaro.surface.expression.hole", "version": 1, "summary": "hole"},
            {"surface_key": "tesvaro.surface.expression.production", "version": 2,
             "summary": "production"},
        ],
        "operations": [
            {"operation_key": "tesvaro.operation.replace_expression", "version": 1,
             "summary": "replace"},
            {"operation_key": "tesvaro.operation.splice_block", "version": 3, "summary": ""},
        ],
        "patterns": [
            {"template_key": "template:0123456789abcdef", "pattern_key": "p.expr",
             "version": 1, "surface_key": "tesvaro.surface.expression.hole",
             "operation_key": "tesvaro.operation.replace_expression", "summary": "first",
             "enabled": True, "diagnostic_only": False},
            {"template_key": "template:fedcba9876543210", "pattern_key": "p.block",
             "version": 4, "surface_key": "tesvaro.surface.expression.production",
             "operation_key": "tesvaro.operation.splice_block", "summary": "second",
             "enabled": False, "diagnostic_only": True},
        ],
        "compatibility_rules": [
            {"predicate": {
                "target_expectations": [{"field_name": "kind", "expected_value": "expr"}],
                "production_expectations": [
                    {"field_name": "a", "expected_value": "1"},
                    {"field_name": "b", "expected_value": ""}]},
             "result_policy": {"policy_key": "accept", "summary": "ok"},
             "target_surface_key": "tesvaro.surface.expression.hole",
             "production_surface_key": "tesvaro.surface.expression.production"},
        ],
        "bundle_key": "bundle.main",
        "bundle_signature": "sig-1",
    }


EXPECTED_SNAPSHOT = {
    "bundle_key": "bundle.main",
    "bundle_signature": "sig-1",
    "compatibility_rules": [
        {"predicate": {
            "production_expectations": [
                {"expected_value": "1", "field_name": "a"},
                {"expected_value": "", "field_name": "b"}],
            "target_expectations": [{"expected_value": "expr", "field_name": "kind"}]},
         "production_surface_key": "tesvaro.surface.expression.production",
         "result_policy": {"policy_key": "accept", "summary": "ok"},
         "target_surface_key": "tesvaro.surface.expression.hole"},
    ],
    "operations": [
        {"operation_key": "tesvaro.operation.replace_expression", "summary": "replace",
         "version": 1},
        {"operation_key": "tesvaro.operation.splice_block", "summary": "", "version": 3},
    ],
    "patterns": [
        {"diagnostic_only": False, "enabled": True,
         "operation_key": "tesvaro.operation.replace_expression", "pattern_key": "p.expr",
         "summary": "first", "surface_key": "tesvaro.surface.expression.hole",
         "template_key": "template:0123456789abcdef", "version": 1},
        {"diagnostic_only": True, "enabled": False,
         "operation_key": "tesvaro.operation.splice_block", "pattern_key": "p.block",
         "summary": "second", "surface_key": "tesvaro.surface.expression.production",
         "template_key": "template:fedcba9876543210", "version": 4},
    ],
    "schema_version": 1,
    "surfaces": [
        {"summary": "hole", "surface_key": "tesvaro.surface.expression.hole", "version": 1},
        {"summary": "production", "surface_key": "tesvaro.surface.expression.production",
         "version": 2},
    ],
}


def assert_sorted_keys(test, value, path="snapshot"):
    if isinstance(value, dict):
        test.assertEqual(list(value), sorted(value), path)
        for key, item in value.items():
            assert_sorted_keys(test, item, f"{path}.{key}")
    elif isinstance(value, list):
        for i, item in enumerate(value):
            assert_sorted_keys(test, item, f"{path}[{i}]")


class FakeNumpyBool:
    """Stands in for NumPy's boolean scalar: its type is numpy.bool_."""

    def __init__(self, value, result=None):
        self.value = value
        self.result = result

    def __bool__(self):
        return self.value if self.result is None else self.result


FakeNumpyBool.__module__ = "numpy"
FakeNumpyBool.__name__ = "bool_"


class FakeNumpyBool2(FakeNumpyBool):
    """NumPy 2 names its boolean scalar type numpy.bool."""


FakeNumpyBool2.__module__ = "numpy"
FakeNumpyBool2.__name__ = "bool"


class NotNumpyBool(FakeNumpyBool):
    pass


NotNumpyBool.__module__ = "numpy.core"
NotNumpyBool.__name__ = "bool_"


class RaisingNumpyBool:
    def __bool__(self):
        raise RuntimeError("no truth value")


RaisingNumpyBool.__module__ = "numpy"
RaisingNumpyBool.__name__ = "bool_"


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def mutated(change):
    bundle = make_bundle()
    change(bundle)
    return bundle


def set_in(path, value):
    """A change that sets bundle[path...] = value."""
    def change(bundle):
        target = bundle
        for key in path[:-1]:
            target = target[key]
        target[path[-1]] = value
    return change


def delete_in(path):
    def change(bundle):
        target = bundle
        for key in path[:-1]:
            target = target[key]
        del target[path[-1]]
    return change


def surface(key):
    return {"surface_key": key, "version": 1, "summary": ""}


def pattern(key, surface_key="tesvaro.surface.expression.hole",
            operation_key="tesvaro.operation.replace_expression"):
    return {"template_key": "template:1", "pattern_key": key, "version": 1,
            "surface_key": surface_key, "operation_key": operation_key, "summary": "",
            "enabled": True, "diagnostic_only": False}


def rule(target, production):
    return {"predicate": {"target_expectations": [], "production_expectations": []},
            "result_policy": {"policy_key": "", "summary": ""},
            "target_surface_key": target, "production_surface_key": production}


class RegisterSurfaceBundleTest(unittest.TestCase):
    def test_register_returns_the_snapshot(self):
        e = m.engine_create()
        snapshot = m.register_surface_bundle(e, make_bundle())
        self.assertEqual(snapshot, EXPECTED_SNAPSHOT)
        assert_sorted_keys(self, snapshot)
        self.assertEqual(m.surface_bundle_snapshot(e), snapshot)
        self.assertEqual(m.surface_bundle_snapshot(engine=e), snapshot)
        self.assertIsNot(m.surface_bundle_snapshot(e), snapshot)
        engine_snap = m.engine_snapshot(e)
        self.assertIs(engine_snap["surface_bundle_registered"], True)
        self.assertEqual((engine_snap["surface_count"], engine_snap["operation_count"],
                          engine_snap["pattern_count"]), (2, 2, 2))

    def test_snapshot_is_a_valid_bundle(self):
        snapshot = m.register_surface_bundle(m.engine_create(), make_bundle())
        again = m.register_surface_bundle(m.engine_create(), copy.deepcopy(snapshot))
        self.assertEqual(again, snapshot)

    def test_snapshot_objects_are_rebuilt(self):
        bundle = make_bundle()
        e = m.engine_create()
        snapshot = m.register_surface_bundle(e, bundle)
        rule_in = bundle["compatibility_rules"][0]
        self.assertIsNot(snapshot["compatibility_rules"][0]["predicate"], rule_in["predicate"])
        snapshot["surfaces"].clear()
        bundle["surfaces"].clear()
        self.assertEqual(m.surface_bundle_snapshot(e), EXPECTED_SNAPSHOT)

    def test_extra_keys_are_ignored(self):
        def add_extras(bundle):
            bundle["extra"] = object()
            bundle["surfaces"][0]["extra"] = 1
            bundle["patterns"][0]["notes"] = []
            bundle["compatibility_rules"][0]["predicate"]["other"] = None
            bundle["compatibility_rules"][0]["result_policy"]["x"] = 1
            bundle["compatibility_rules"][0]["predicate"]["target_expectations"][0]["y"] = 2
        snapshot = m.register_surface_bundle(m.engine_create(), mutated(add_extras))
        self.assertEqual(snapshot, EXPECTED_SNAPSHOT)

    def test_accepted_input_forms(self):
        class DictSub(dict):
            pass

        class StrSub(str):
            pass

        def generator(items):
            yield from items

        cases = [
            ("tuple of surfaces", set_in(["surfaces"], tuple(make_bundle()["surfaces"]))),
            ("generator of operations",
             set_in(["operations"], generator(make_bundle()["operations"]))),
            ("dict subclass entries",
             set_in(["surfaces"], [DictSub(s) for s in make_bundle()["surfaces"]])),
            ("str subclass", set_in(["bundle_key"], StrSub("bundle.main"))),
            ("bool schema version", set_in(["schema_version"], True)),
            ("__index__ version", set_in(["surfaces", 0, "version"], Index(1))),
            ("fake numpy bool", set_in(["patterns", 0, "enabled"], FakeNumpyBool(True))),
            ("fake numpy bool false", set_in(["patterns", 1, "enabled"], FakeNumpyBool(False))),
        ]
        for label, change in cases:
            with self.subTest(case=label):
                snapshot = m.register_surface_bundle(m.engine_create(), mutated(change))
                self.assertEqual(snapshot, EXPECTED_SNAPSHOT)
                self.assertIs(type(snapshot["bundle_key"]), str)

    def test_values_read(self):
        class IntSub(int):
            pass

        # field path, given value, value in the snapshot (same path)
        cases = [
            (["surfaces", 0, "version"], True, 1),
            (["surfaces", 0, "version"], False, 0),
            (["surfaces", 0, "version"], Index(7), 7),
            (["surfaces", 0, "version"], IntSub(9), 9),
            (["surfaces", 0, "version"], 2 ** 32 - 1, 2 ** 32 - 1),
            (["operations", 1, "version"], 0, 0),
            (["patterns", 0, "enabled"], FakeNumpyBool(False), False),
            (["patterns", 1, "diagnostic_only"], FakeNumpyBool(True, result=False), False),
            (["patterns", 1, "enabled"], FakeNumpyBool2(True), True),
        ]
        for path, value, expected in cases:
            with self.subTest(path=path, value=value):
                snapshot = m.register_surface_bundle(m.engine_create(),
                                                     mutated(set_in(path, value)))
                target = snapshot
                for key in path:
                    target = target[key]
                self.assertEqual(target, expected)
                self.assertIs(type(target), type(expected))

    def test_edge_values_and_empty_lists(self):
        def change(bundle):
            bundle["surfaces"] = [{"surface_key": "", "version": 4294967295, "summary": ""}]
            bundle["operations"] = ()
            bundle["patterns"] = ""  # a str is iterable: no entries
            bundle["compatibility_rules"] = iter([])
            bundle["bundle_key"] = ""
            bundle["bundle_signature"] = "\u00e9\U0001f600"
        snapshot = m.register_surface_bundle(m.engine_create(), mutated(change))
        self.assertEqual(snapshot["surfaces"], [{"summary": "", "surface_key": "",
                                                 "version": 4294967295}])
        self.assertEqual(snapshot["operations"], [])
        self.assertEqual(snapshot["patterns"], [])
        self.assertEqual(snapshot["compatibility_rules"], [])
        self.assertEqual(snapshot["bundle_signature"], "\u00e9\U0001f600")

    def test_dict_subclass_bundle_and_missing_hook(self):
        class Missing(dict):
            def __missing__(self, key):
                return 1

            def __getitem__(self, key):
                return 1

        self.assertEqual(m.register_surface_bundle(m.engine_create(), Missing(make_bundle())),
                         EXPECTED_SNAPSHOT)
        bundle = Missing(make_bundle())
        del bundle["schema_version"]
        with self.assertRaises(ValueError) as caught:
            m.register_surface_bundle(m.engine_create(), bundle)
        self.assertEqual(str(caught.exception), SCHEMA + "missing field: schema_version")

    def test_schema_errors(self):
        cases = [
            ("schema 2", set_in(["schema_version"], 2), "unsupported surface bundle schema"),
            ("schema 0", set_in(["schema_version"], 0), "unsupported surface bundle schema"),
            ("schema missing", delete_in(["schema_version"]), "missing field: schema_version"),
            ("schema str", set_in(["schema_version"], "1"),
             "schema_version must be an unsigned integer"),
            ("schema float", set_in(["schema_version"], 1.0),
             "schema_version must be an unsigned integer"),
            ("schema above u32", set_in(["schema_version"], 2 ** 32 + 1),
             "schema_version must be an unsigned integer"),
            ("schema above i64", set_in(["schema_version"], 2 ** 64),
             "schema_version must be an unsigned integer"),
            ("surfaces missing", delete_in(["surfaces"]), "missing field: surfaces"),
            ("surfaces of lists", set_in(["surfaces"], [["surface_key"]]),
             "surfaces entries must be dicts"),
            ("surfaces str", set_in(["surfaces"], "abc"), "surfaces entries must be dicts"),
            ("surface key missing", delete_in(["surfaces", 1, "surface_key"]),
             "missing field: surface_key"),
            ("surface key int", set_in(["surfaces", 0, "surface_key"], 5),
             "surface_key must be a string"),
            ("surface key None", set_in(["surfaces", 0, "surface_key"], None),
             "surface_key must be a string"),
            ("surface key surrogate", set_in(["surfaces", 0, "surface_key"], "a\ud800"),
             "surface_key must be a string"),
            ("surface version 2**32", set_in(["surfaces", 0, "version"], 2 ** 32),
             "version must be an unsigned integer"),
            ("surface version -1", set_in(["surfaces", 0, "version"], -1),
             "version must be an unsigned integer"),
            ("surface version float", set_in(["surfaces", 0, "version"], 1.0),
             "version must be an unsigned integer"),
            ("surface summary missing", delete_in(["surfaces", 0, "summary"]),
             "missing field: summary"),
            ("operations missing", delete_in(["operations"]), "missing field: operations"),
            ("operations entry", set_in(["operations", 1], None),
             "operations entries must be dicts"),
            ("operation key", set_in(["operations", 0, "operation_key"], b"x"),
             "operation_key must be a string"),
            ("operation version", set_in(["operations", 0, "version"], "1"),
             "version must be an unsigned integer"),
            ("patterns missing", delete_in(["patterns"]), "missing field: patterns"),
            ("patterns entry", set_in(["patterns", 0], 1), "patterns entries must be dicts"),
            ("pattern enabled int", set_in(["patterns", 0, "enabled"], 1),
             "enabled must be a bool"),
            ("pattern enabled None", set_in(["patterns", 0, "enabled"], None),
             "enabled must be a bool"),
            ("pattern diagnostic_only 0", set_in(["patterns", 1, "diagnostic_only"], 0),
             "diagnostic_only must be a bool"),
            ("fake numpy bool returning int",
             set_in(["patterns", 0, "enabled"], FakeNumpyBool(True, result=1)),
             "enabled must be a bool"),
            ("bool of another module", set_in(["patterns", 0, "enabled"], NotNumpyBool(True)),
             "enabled must be a bool"),
            ("numpy bool whose __bool__ raises",
             set_in(["patterns", 0, "enabled"], RaisingNumpyBool()), "enabled must be a bool"),
            ("pattern version 2**32", set_in(["patterns", 0, "version"], 2 ** 32),
             "version must be an unsigned integer"),
            ("pattern template key empty", set_in(["patterns", 1, "template_key"], ""),
             "pattern template_key must not be empty"),
            ("pattern fields read before the empty check",
             lambda b: (b["patterns"][0].update(template_key=""),
                        b["patterns"][0].pop("diagnostic_only")),
             "missing field: diagnostic_only"),
            ("rules missing", delete_in(["compatibility_rules"]),
             "missing field: compatibility_rules"),
            ("rules entry", set_in(["compatibility_rules", 0], "rule"),
             "compatibility_rules entries must be dicts"),
            ("predicate list", set_in(["compatibility_rules", 0, "predicate"], []),
             "predicate must be a dict"),
            ("result_policy missing", delete_in(["compatibility_rules", 0, "result_policy"]),
             "missing field: result_policy"),
            ("result_policy before keys",
             lambda b: (b["compatibility_rules"][0].pop("target_surface_key"),
                        b["compatibility_rules"][0].update(result_policy=None)),
             "result_policy must be a dict"),
            ("target key before expectations",
             lambda b: (b["compatibility_rules"][0].pop("production_surface_key"),
                        b["compatibility_rules"][0]["predicate"].pop("target_expectations")),
             "missing field: production_surface_key"),
            ("target expectations entries",
             set_in(["compatibility_rules", 0, "predicate", "target_expectations"], [[]]),
             "target_expectations entries must be dicts"),
            ("production expectations missing",
             delete_in(["compatibility_rules", 0, "predicate", "production_expectations"]),
             "missing field: production_expectations"),
            ("target expectations before production",
             lambda b: (b["compatibility_rules"][0]["predicate"].pop("production_expectations"),
                        b["compatibility_rules"][0]["predicate"]["target_expectations"][0]
                        .pop("expected_value")),
             "missing field: expected_value"),
            ("field name first",
             lambda b: b["compatibility_rules"][0]["predicate"]["production_expectations"][1]
             .update(field_name=1, expected_value=2),
             "field_name must be a string"),
            ("expectations before policy",
             lambda b: (b["compatibility_rules"][0]["result_policy"].pop("policy_key"),
                        b["compatibility_rules"][0]["predicate"]
                        ["production_expectations"].append(5)),
             "production_expectations entries must be dicts"),
            ("policy key", set_in(["compatibility_rules", 0, "result_policy", "policy_key"], 1),
             "policy_key must be a string"),
            ("policy summary", delete_in(["compatibility_rules", 0, "result_policy", "summary"]),
             "missing field: summary"),
            ("bundle key missing", delete_in(["bundle_key"]), "missing field: bundle_key"),
            ("bundle signature None", set_in(["bundle_signature"], None),
             "bundle_signature must be a string"),
        ]
        for label, change, message in cases:
            with self.subTest(case=label):
                e = m.engine_create()
                with self.assertRaises(ValueError) as caught:
                    m.register_surface_bundle(e, mutated(change))
                self.assertEqual(str(caught.exception), SCHEMA + message)
                self.assertIs(type(caught.exception), ValueError)
                self.assertIsNone(caught.exception.__cause__)
                self.assertIsNone(caught.exception.__context__)
                self.assertEqual(getattr(caught.exception, "__notes__", []), [])
                self.assertIs(m.engine_snapshot(e)["surface_bundle_registered"], False)

    def test_duplicate_and_reference_errors(self):
        hole = "tesvaro.surface.expression.hole"
        prod = "tesvaro.surface.expression.production"
        op = "tesvaro.operation.replace_expression"
        cases = [
            ("surfaces a b a b a",
             set_in(["surfaces"], [surface(k) for k in ("a", "b", "a", "b", "a")]),
             'duplicate surface keys: ["a", "b"]'),
            ("surfaces reported before patterns",
             lambda b: (b["surfaces"].append(surface(hole)),
                        b["patterns"].append(pattern("p.expr"))),
             f'duplicate surface keys: ["{hole}"]'),
            ("operations",
             lambda b: b["operations"].append({"operation_key": op, "version": 1, "summary": ""}),
             f'duplicate operation keys: ["{op}"]'),
            ("patterns", lambda b: b["patterns"].extend([pattern("p.block"), pattern("p.expr")]),
             'duplicate pattern keys: ["p.block", "p.expr"]'),
            ("quoted form",
             set_in(["surfaces"], [surface(k) for k in ('q"\\\t\r\n\0\x01\u200b\u00a0 \u00e9',) * 2]),
             'duplicate surface keys: ["q\\"\\\\\\t\\r\\n\\0\\u{1}\\u{200b}\\u{a0} \u00e9"]'),
            ("unassigned and separators",
             set_in(["surfaces"], [surface(k) for k in ("\u0378\u2028\u2029\ue000",) * 2]),
             'duplicate surface keys: ["\\u{378}\\u{2028}\\u{2029}\\u{e000}"]'),
            ("duplicate before unknown reference",
             lambda b: (b["patterns"].append(pattern("p.expr", surface_key="nowhere"))),
             'duplicate pattern keys: ["p.expr"]'),
            ("pattern unknown surface first",
             lambda b: b["patterns"].append(pattern("p3", surface_key="zs", operation_key="zo")),
             "pattern references unknown surface: zs"),
            ("pattern unknown operation",
             lambda b: b["patterns"].append(pattern("p3", operation_key="zo")),
             "pattern references unknown operation: zo"),
            ("patterns before rules",
             lambda b: (b["compatibility_rules"].insert(0, rule("x", "y")),
                        b["patterns"].append(pattern("p3", operation_key="zo"))),
             "pattern references unknown operation: zo"),
            ("rule unknown target first",
             lambda b: b["compatibility_rules"].append(rule("tx", "ty")),
             "rule references unknown target surface: tx"),
            ("rule unknown production",
             lambda b: b["compatibility_rules"].append(rule(hole, "t\"y")),
             'rule references unknown production surface: t"y'),
            ("a surface key is not an operation key",
             lambda b: b["patterns"].append(pattern("p3", operation_key=prod)),
             f"pattern references unknown operation: {prod}"),
            ("duplicates before bundle_key",
             lambda b: (b.pop("bundle_key"), b["operations"].append(b["operations"][0])),
             f'duplicate operation keys: ["{op}"]'),
            ("references before bundle_key",
             lambda b: (b.pop("bundle_key"), b["compatibility_rules"].append(rule("x", hole))),
             "rule references unknown target surface: x"),
        ]
        for label, change, message in cases:
            with self.subTest(case=label):
                with self.assertRaises(ValueError) as caught:
                    m.register_surface_bundle(m.engine_create(), mutated(change))
                self.assertEqual(str(caught.exception), SCHEMA + message)

    def test_quoted_form_agrees_with_isprintable(self):
        def quoted(text):
            escapes = {'"': '\\"', "\\": "\\\\", "\t": "\\t", "\r": "\\r",
                       "\n": "\\n", "\0": "\\0"}
            out = []
            for char in text:
                if char in escapes:
                    out.append(escapes[char])
                elif char.isprintable():
                    out.append(char)
                else:
                    out.append("\\u{%x}" % ord(char))
            return '"' + "".join(out) + '"'

        chars = [chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF]
        for start in range(0, len(chars), 20000):
            chunk = chars[start:start + 20000]
            with self.subTest(first=hex(ord(chunk[0]))):
                keys = [surface(c) for c in chunk] * 2
                with self.assertRaises(ValueError) as caught:
                    m.register_surface_bundle(m.engine_create(),
                                              mutated(set_in(["surfaces"], keys)))
                expected = "[" + ", ".join(quoted(c) for c in chunk) + "]"
                self.assertEqual(str(caught.exception),
                                 SCHEMA + "duplicate surface keys: " + expected)

    def test_python_errors_pass_unchanged(self):
        class Boom(Exception):
            pass

        def failing():
            yield surface("a")
            raise Boom("inside")

        class BadIndex:
            def __index__(self):
                raise Boom("index")

        class KeyLike(str):
            """Equal in hash to a field name; comparing it raises."""

            def __hash__(self):
                return hash("bundle_key")

            def __eq__(self, other):
                raise Boom("compared")

        def colliding_key(bundle):
            del bundle["bundle_key"]
            bundle[KeyLike("other")] = 1

        cases = [
            ("not iterable", set_in(["surfaces"], 5), TypeError, "'int' object is not iterable"),
            ("key comparison", colliding_key, Boom, "compared"),
            ("not iterable expectations",
             set_in(["compatibility_rules", 0, "predicate", "target_expectations"], None),
             TypeError, "'NoneType' object is not iterable"),
            ("iterator error", set_in(["surfaces"], failing()), Boom, "inside"),
        ]
        for label, change, exc_type, message in cases:
            with self.subTest(case=label):
                with self.assertRaises(exc_type) as caught:
                    m.register_surface_bundle(m.engine_create(), mutated(change))
                self.assertEqual(str(caught.exception), message)
                self.assertEqual(getattr(caught.exception, "__notes__", []), [])
        # A failing __index__ is a conversion failure: the reader's schema error.
        with self.assertRaises(ValueError) as caught:
            m.register_surface_bundle(m.engine_create(),
                                      mutated(set_in(["surfaces", 0, "version"], BadIndex())))
        self.assertEqual(str(caught.exception), SCHEMA + "version must be an unsigned integer")
        self.assertIsNone(caught.exception.__context__)

    def test_entries_are_read_one_at_a_time(self):
        taken = []

        def entries():
            for item in ({"version": 1, "summary": ""}, "not a dict", surface("c")):
                taken.append(item)
                yield item

        with self.assertRaises(ValueError) as caught:
            m.register_surface_bundle(m.engine_create(), mutated(set_in(["surfaces"], entries())))
        self.assertEqual(str(caught.exception), SCHEMA + "missing field: surface_key")
        self.assertEqual(len(taken), 1)

        taken.clear()

        def bad_second():
            for item in (surface("a"), None, surface("c")):
                taken.append(item)
                yield item

        with self.assertRaises(ValueError) as caught:
            m.register_surface_bundle(m.engine_create(),
                                      mutated(set_in(["surfaces"], bad_second())))
        self.assertEqual(str(caught.exception), SCHEMA + "surfaces entries must be dicts")
        self.assertEqual(len(taken), 2)

    def test_second_registration(self):
        e = m.engine_create()
        first = m.register_surface_bundle(e, make_bundle())
        other = mutated(set_in(["bundle_key"], "other"))
        with self.assertRaises(ValueError) as caught:
            m.register_surface_bundle(e, other)
        self.assertEqual(str(caught.exception), SCHEMA + "surface bundle is already registered")
        # A faulty second bundle reports its own fault first.
        with self.assertRaises(ValueError) as caught:
            m.register_surface_bundle(e, mutated(set_in(["schema_version"], 2)))
        self.assertEqual(str(caught.exception), SCHEMA + "unsupported surface bundle schema")
        self.assertEqual(m.surface_bundle_snapshot(e), first)

    def test_snapshot_without_bundle(self):
        e = m.engine_create()
        with self.assertRaises(ValueError) as caught:
            m.surface_bundle_snapshot(e)
        self.assertEqual(str(caught.exception), SCHEMA + "surface bundle has not been registered")
        m.engine_close(e)
        with self.assertRaises(RuntimeError) as caught:
            m.surface_bundle_snapshot(e)
        self.assertEqual(str(caught.exception),
                         "native stale handle: engine handle is already closed")
        f = m.engine_create()
        m.register_surface_bundle(f, make_bundle())
        m.engine_close(f)
        with self.assertRaisesRegex(RuntimeError, "already closed$"):
            m.surface_bundle_snapshot(f)

    def test_bundle_argument_must_be_a_dict(self):
        for value, message in ((None, "'None' is not an instance of 'dict'"),
                               ([], "'list' object is not an instance of 'dict'"),
                               ("{}", "'str' object is not an instance of 'dict'")):
            with self.subTest(value=value):
                with self.assertRaises(TypeError) as caught:
                    m.register_surface_bundle(m.engine_create(), value)
                self.assertEqual(str(caught.exception), message)
                self.assertEqual(caught.exception.__notes__, ["while processing 'bundle'"])


if __name__ == "__main__":
    unittest.main()

"""register_template_snapshot: what a snapshot dict must hold, in which order it is checked,
what is accepted as given, and that refused calls leave the engine as it was."""

import unittest

import _tesvaro_native_engine as m
from template_extract_fixtures import (
    INVENTORY_SCHEMA, SCHEMA_ERROR, STALE, engine_with_bundle, locator_row, record_row,
    snapshot_dict)


def setting(path, value):
    def change(snapshot):
        target = snapshot
        for step in path[:-1]:
            target = target[step]
        target[path[-1]] = value
    return change


def deleting(path):
    def change(snapshot):
        target = snapshot
        for step in path[:-1]:
            target = target[step]
        del target[path[-1]]
    return change


def both(*changes):
    def change(snapshot):
        for each in changes:
            each(snapshot)
    return change


def mutated(change, count=2):
    snapshot = snapshot_dict(count)
    change(snapshot)
    return snapshot


def raising_after(items, error):
    yield from items
    raise error


# (case, change, schema error message), in the order the rows are read.
SCHEMA_CASES = [
    ("schema missing", deleting(("schema",)), "missing field: schema"),
    ("schema not a string", setting(("schema",), 1), "schema must be a string"),
    ("schema other version", setting(("schema",), "tesvaro.structural-inventory.v2"),
     "unsupported template snapshot schema"),
    ("schema with trailing space", setting(("schema",), INVENTORY_SCHEMA + " "),
     "unsupported template snapshot schema"),
    ("templates missing", deleting(("templates",)), "missing field: templates"),
    ("templates entry not a dict", setting(("templates",), [[]]), "templates entries must be dicts"),
    ("no template", setting(("templates",), []),
     "template snapshot must contain exactly one template"),
    ("two templates", lambda s: s["templates"].append(dict(s["templates"][0])),
     "template snapshot must contain exactly one template"),
    ("two templates before a bad locator",
     both(lambda s: s["templates"].append({}), setting(("locators",), 5)),
     "template snapshot must contain exactly one template"),
    ("locators missing", deleting(("locators",)), "missing field: locators"),
    ("locator entry not a dict", setting(("locators", 1), "x"), "locators entries must be dicts"),
    ("locator_id missing", deleting(("locators", 0, "locator_id")), "missing field: locator_id"),
    ("locator_id a string", setting(("locators", 0, "locator_id"), "0"),
     "locator_id must be an unsigned integer"),
    ("locator_id negative", setting(("locators", 0, "locator_id"), -1),
     "locator_id must be an unsigned integer"),
    ("locator ids 0, 2", setting(("locators", 1, "locator_id"), 2),
     "template locators must be ordered by local locator_id"),
    ("locator ids 1, 0", both(setting(("locators", 0, "locator_id"), 1),
                              setting(("locators", 1, "locator_id"), 0)),
     "template locators must be ordered by local locator_id"),
    ("locator id checked before its strings",
     both(setting(("locators", 1, "locator_id"), 5), deleting(("locators", 1, "ast_path"))),
     "template locators must be ordered by local locator_id"),
    ("ast_path missing", deleting(("locators", 1, "ast_path")), "missing field: ast_path"),
    ("ast_path not a string", setting(("locators", 0, "ast_path"), b"body[0]"),
     "ast_path must be a string"),
    ("ast_path with a lone surrogate", setting(("locators", 0, "ast_path"), "\udc80"),
     "ast_path must be a string"),
    ("authored_summary missing", deleting(("locators", 0, "authored_summary")),
     "missing field: authored_summary"),
    ("materialization_anchor not a string",
     setting(("locators", 0, "materialization_anchor"), None),
     "materialization_anchor must be a string"),
    ("parent_locator_id missing", deleting(("locators", 0, "parent_locator_id")),
     "missing field: parent_locator_id"),
    ("parent_locator_id a string", setting(("locators", 0, "parent_locator_id"), "1"),
     "parent_locator_id must be an unsigned integer or None"),
    ("parent_locator_id negative", setting(("locators", 0, "parent_locator_id"), -1),
     "parent_locator_id must be an unsigned integer or None"),
    ("role_key missing", deleting(("locators", 0, "role_key")), "missing field: role_key"),
    ("ast_path read before role_key",
     both(deleting(("locators", 0, "role_key")), setting(("locators", 0, "ast_path"), 1)),
     "ast_path must be a string"),
    ("records missing", deleting(("records",)), "missing field: records"),
    ("record entry not a dict", setting(("records", 0), None), "records entries must be dicts"),
    ("locators read before records",
     both(setting(("records", 0), None), deleting(("locators", 1, "role_key"))),
     "missing field: role_key"),
    ("record_id missing", deleting(("records", 0, "record_id")), "missing field: record_id"),
    ("record_id [1, 1]", setting(("records", 1, "record_id"), [1, 1]),
     "template records must use local record ids [0, template_record_id]"),
    ("record_id [0]", setting(("records", 1, "record_id"), [0]),
     "template records must use local record ids [0, template_record_id]"),
    ("record_id [0, 1, 2]", setting(("records", 1, "record_id"), [0, 1, 2]),
     "template records must use local record ids [0, template_record_id]"),
    ("record_id [0, 0] at position 1", setting(("records", 1, "record_id"), [0, 0]),
     "template records must use local record ids [0, template_record_id]"),
    ("record_id empty", setting(("records", 0, "record_id"), []),
     "template records must use local record ids [0, template_record_id]"),
    ("record_id item a string", setting(("records", 0, "record_id"), ["0", 0]),
     "record_id entries must be unsigned integers"),
    ("record_id item negative", setting(("records", 1, "record_id"), [0, -1]),
     "record_id entries must be unsigned integers"),
    ("record_id item None", setting(("records", 1, "record_id"), [0, None]),
     "record_id entries must be unsigned integers"),
    ("record_id a str", setting(("records", 0, "record_id"), "01"),
     "record_id entries must be unsigned integers"),
    ("template_record_id missing", deleting(("records", 0, "template_record_id")),
     "missing field: template_record_id"),
    ("template_record_id out of order", setting(("records", 1, "template_record_id"), 0),
     "template records must be ordered by template_record_id"),
    ("template_record_id not an integer", setting(("records", 0, "template_record_id"), 0.0),
     "template_record_id must be an unsigned integer"),
    ("record_id checked before template_record_id",
     both(setting(("records", 1, "record_id"), [0, 0]),
          setting(("records", 1, "template_record_id"), 7)),
     "template records must use local record ids [0, template_record_id]"),
    ("code_owner missing", deleting(("records", 0, "code_owner")), "missing field: code_owner"),
    ("code_owner item not a string", setting(("records", 0, "code_owner"), ["a", 1]),
     "code_owner entries must be strings"),
    ("template_record_id checked before code_owner",
     both(setting(("records", 1, "template_record_id"), 2),
          setting(("records", 1, "code_owner"), [1])),
     "template records must be ordered by template_record_id"),
    ("inventory_kind missing", deleting(("records", 0, "inventory_kind")),
     "missing field: inventory_kind"),
    ("locator_id of a record negative", setting(("records", 0, "locator_id"), -5),
     "locator_id must be an unsigned integer"),
    ("locator_id of a record missing", deleting(("records", 0, "locator_id")),
     "missing field: locator_id"),
    ("resource_name None", setting(("records", 0, "resource_name"), None),
     "resource_name must be a string"),
    ("semantic_summary missing", deleting(("records", 0, "semantic_summary")),
     "missing field: semantic_summary"),
    ("surface_key not a string", setting(("records", 0, "surface_key"), ["s"]),
     "surface_key must be a string"),
    ("code_owner read before surface_key",
     both(setting(("records", 0, "code_owner"), [None]), deleting(("records", 0, "surface_key"))),
     "code_owner entries must be strings"),
    ("record_count missing", deleting(("templates", 0, "record_count")),
     "missing field: record_count"),
    ("record_count too high", setting(("templates", 0, "record_count"), 3),
     "template record_count does not match records length"),
    ("record_count too low", setting(("templates", 0, "record_count"), 0),
     "template record_count does not match records length"),
    ("record_count a string", setting(("templates", 0, "record_count"), "2"),
     "record_count must be an unsigned integer"),
    ("records read before record_count",
     both(setting(("templates", 0, "record_count"), 9), deleting(("records", 1, "surface_key"))),
     "missing field: surface_key"),
    ("template_key missing", deleting(("templates", 0, "template_key")),
     "missing field: template_key"),
    ("record_count checked before template_key",
     both(setting(("templates", 0, "record_count"), 9), deleting(("templates", 0, "template_key"))),
     "template record_count does not match records length"),
    ("template_key not a string", setting(("templates", 0, "template_key"), 1),
     "template_key must be a string"),
    ("source_summary missing", deleting(("templates", 0, "source_summary")),
     "missing field: source_summary"),
    ("template_key read before source_summary",
     both(deleting(("templates", 0, "source_summary")), setting(("templates", 0, "template_key"), 0)),
     "template_key must be a string"),
]

# Snapshots that are accepted although odd: what is stored unchecked or never read.
ACCEPTED_CASES = [
    ("as written", lambda s: None),
    ("only the read keys", lambda s: [s.pop(k) for k in (
        "surface_bundle", "occurrences", "edges", "overlays", "materialization",
        "diagnostics")]),
    ("unread keys hold anything", lambda s: s.update(
        surface_bundle=1, occurrences=None, edges="x", overlays=object(), materialization=[],
        diagnostics=5)),
    ("template_id, occurrence_id and state absent", lambda s: (
        s["templates"][0].pop("template_id"),
        [row.pop("template_id") for row in s["locators"]],
        [(row.pop("occurrence_id"), row.pop("state")) for row in s["records"]])),
    ("template_id and state hold anything", lambda s: (
        s["templates"][0].update(template_id="zero"),
        s["records"][0].update(state=None, occurrence_id=-1))),
    ("record_id as a tuple", setting(("records", 1, "record_id"), (0, 1))),
    ("record_id as a generator", setting(("records", 1, "record_id"), (i for i in (0, 1)))),
    ("record_id items with __index__ and bool", setting(("records", 1, "record_id"), [False, True])),
    ("record locator_id beyond the locators", setting(("records", 0, "locator_id"), 99)),
    ("record locator_id at the u64 limit", setting(("records", 0, "locator_id"), 2**64 - 1)),
    ("parent_locator_id beyond the locators", setting(("locators", 0, "parent_locator_id"), 99)),
    ("parent_locator_id pointing at itself", setting(("locators", 1, "parent_locator_id"), 1)),
    ("code_owner a str read as its characters", setting(("records", 0, "code_owner"), "ab")),
    ("code_owner a tuple", setting(("records", 0, "code_owner"), ("Outer", "run"))),
    ("empty strings everywhere", lambda s: (
        s["templates"][0].update(template_key="", source_summary=""),
        [row.update(ast_path="", authored_summary="", materialization_anchor="", role_key="")
         for row in s["locators"]],
        [row.update(inventory_kind="", resource_name="", semantic_summary="", surface_key="")
         for row in s["records"]])),
    ("key and kinds not from this engine", lambda s: (
        s["templates"][0].update(template_key="anything"),
        s["records"][0].update(inventory_kind="no.such", surface_key="none"))),
    ("lists as generators", lambda s: s.update(
        templates=iter(s["templates"]), locators=(row for row in s["locators"]),
        records=tuple(s["records"]))),
    ("more locators than records", lambda s: s["locators"].append(locator_row(2))),
    ("fewer locators than records", lambda s: s.update(locators=[])),
]


class RegisterTest(unittest.TestCase):
    def test_schema_errors(self):
        for case, change, message in SCHEMA_CASES:
            with self.subTest(case):
                engine = engine_with_bundle()
                with self.assertRaises(ValueError) as caught:
                    m.register_template_snapshot(engine, mutated(change))
                self.assertEqual(str(caught.exception), SCHEMA_ERROR + message)
                # Nothing was appended: the next template takes index 0.
                self.assertEqual(m.register_template_snapshot(engine, snapshot_dict()).index, 0)

    def test_accepted_snapshots(self):
        for case, change in ACCEPTED_CASES:
            with self.subTest(case):
                engine = engine_with_bundle()
                handle = m.register_template_snapshot(engine, mutated(change))
                self.assertIsInstance(handle, m.NativeTemplateHandle)
                self.assertEqual(handle.index, 0)

    def test_empty_template(self):
        engine = engine_with_bundle()
        snapshot = {"schema": INVENTORY_SCHEMA,
                    "templates": [{"record_count": 0, "template_key": "k", "source_summary": ""}],
                    "locators": [], "records": []}
        self.assertEqual(m.register_template_snapshot(engine, snapshot).index, 0)

    def test_handle(self):
        engine = engine_with_bundle()
        owner = m.engine_snapshot(engine)["owner_id"]
        indexes = [m.register_template_snapshot(engine, snapshot_dict(n)).index for n in (0, 3, 1)]
        self.assertEqual(indexes, [0, 1, 2])
        handle = m.register_template_snapshot(engine, snapshot=snapshot_dict())
        self.assertEqual(handle.snapshot(),
                         {"owner_id": owner, "kind": "template", "index": 3, "generation": 0})

    def test_template_index_across_refused_calls(self):
        engine = engine_with_bundle()
        self.assertEqual(m.register_template_snapshot(engine, snapshot_dict()).index, 0)
        refused = [
            lambda: m.register_template_snapshot(engine, mutated(setting(("schema",), "v0"))),
            # Fails on the last read, after every locator and record was read.
            lambda: m.register_template_snapshot(
                engine, mutated(deleting(("templates", 0, "source_summary")))),
            lambda: m.register_template_snapshot(engine, []),
            lambda: m.register_template_snapshot(
                engine, mutated(setting(("locators",), raising_after([], KeyError("x"))))),
        ]
        for call in refused:
            with self.assertRaises((ValueError, TypeError, KeyError)):
                call()
        self.assertEqual(m.register_template_snapshot(engine, snapshot_dict()).index, 1)

    def test_argument_errors(self):
        engine = engine_with_bundle()
        cases = [
            ("snapshot a list", lambda: m.register_template_snapshot(engine, []),
             "'list' object is not an instance of 'dict'", "snapshot"),
            ("snapshot None", lambda: m.register_template_snapshot(engine, None),
             "'None' is not an instance of 'dict'", "snapshot"),
            ("engine not an engine", lambda: m.register_template_snapshot(1, snapshot_dict()),
             "'int' object is not an instance of 'EngineHandle'", "engine"),
        ]
        for case, call, message, parameter in cases:
            with self.subTest(case):
                with self.assertRaises(TypeError) as caught:
                    call()
                self.assertEqual(str(caught.exception), message)
                self.assertEqual(caught.exception.__notes__,
                                 [f"while processing '{parameter}'"])
        for call in (lambda: m.register_template_snapshot(engine),
                     lambda: m.register_template_snapshot(engine, snapshot_dict(), 1),
                     lambda: m.register_template_snapshot(engine, snapshot_dict(), x=1)):
            with self.assertRaises(TypeError):
                call()

    def test_dict_subclass(self):
        class Snapshot(dict):
            def __getitem__(self, key):
                raise AssertionError("read through __getitem__")

        engine = engine_with_bundle()
        self.assertEqual(m.register_template_snapshot(engine, Snapshot(snapshot_dict())).index, 0)

    def test_check_order(self):
        bad = mutated(setting(("schema",), "nope"))
        closed = engine_with_bundle()
        m.engine_close(closed)
        closed_without_bundle = m.engine_create()
        m.engine_close(closed_without_bundle)
        cases = [
            ("wrong snapshot type before a closed engine",
             lambda: m.register_template_snapshot(closed, 5), TypeError,
             "'int' object is not an instance of 'dict'"),
            ("closed engine before a missing bundle",
             lambda: m.register_template_snapshot(closed_without_bundle, bad), RuntimeError,
             STALE + "engine handle is already closed"),
            ("missing bundle before a wrong schema",
             lambda: m.register_template_snapshot(m.engine_create(), bad), ValueError,
             SCHEMA_ERROR + "surface bundle has not been registered"),
        ]
        for case, call, error, message in cases:
            with self.subTest(case):
                with self.assertRaises(error) as caught:
                    call()
                self.assertEqual(str(caught.exception), message)

    def test_errors_of_iterators_pass_unchanged(self):
        cases = [
            ("templates", setting(("templates",),
                                  raising_after([snapshot_dict()["templates"][0]], KeyError("t")))),
            ("locators", setting(("locators",), raising_after([locator_row(0)], KeyError("l")))),
            ("records", setting(("records",), raising_after([record_row(0)], KeyError("r")))),
            ("record_id", setting(("records", 1, "record_id"), raising_after([0], KeyError("i")))),
            ("code_owner", setting(("records", 0, "code_owner"),
                                   raising_after(["a"], KeyError("o")))),
        ]
        for case, change in cases:
            with self.subTest(case):
                engine = engine_with_bundle()
                with self.assertRaises(KeyError):
                    m.register_template_snapshot(engine, mutated(change))
                self.assertEqual(m.register_template_snapshot(engine, snapshot_dict()).index, 0)

    def test_values_that_are_not_iterable(self):
        # Python's own TypeError, without the schema prefix.
        cases = [("locators", setting(("locators",), 5)),
                 ("record_id", setting(("records", 0, "record_id"), 0)),
                 ("code_owner", setting(("records", 0, "code_owner"), None))]
        for case, change in cases:
            with self.subTest(case):
                with self.assertRaises(TypeError) as caught:
                    m.register_template_snapshot(engine_with_bundle(), mutated(change))
                self.assertIn("not iterable", str(caught.exception))

    def test_reentrant_calls_from_an_iterator(self):
        engine = engine_with_bundle()
        seen = []

        def reentering():
            for call in (lambda: m.register_template_snapshot(engine, snapshot_dict()),
                         lambda: m.engine_snapshot(engine),
                         lambda: m.engine_close(engine)):
                try:
                    call()
                except RuntimeError as error:
                    seen.append(str(error))
            yield from snapshot_dict()["locators"]

        handle = m.register_template_snapshot(
            engine, mutated(setting(("locators",), reentering())))
        self.assertEqual(seen, ["Already borrowed", "Already mutably borrowed",
                                "Already borrowed"])
        self.assertEqual(handle.index, 0)
        self.assertFalse(engine.closed)
        self.assertEqual(m.register_template_snapshot(engine, snapshot_dict()).index, 1)

    def test_engines_keep_their_own_templates(self):
        first, second = engine_with_bundle(), engine_with_bundle()
        m.register_template_snapshot(first, snapshot_dict())
        handle = m.register_template_snapshot(second, snapshot_dict())
        self.assertEqual(handle.index, 0)
        self.assertEqual(handle.snapshot()["owner_id"], m.engine_snapshot(second)["owner_id"])


if __name__ == "__main__":
    unittest.main()

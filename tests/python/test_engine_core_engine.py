"""Engines: create, close, snapshot, owner checks, borrows, and the nine classes."""

import ctypes
import struct
import types
import unittest

import _tesvaro_native_engine as m

CLASSES = [
    "EngineHandle", "NativeMaterializationWorkspaceHandle", "NativeTemplateHandle",
    "NativeAssemblyStateHandle", "NativeOccurrenceHandle", "NativeRecordHandle",
    "NativeEdgeHandle", "NativeOverlayHandle", "NativeModule",
]

# class -> (getters, methods) of the handle classes, in order.
MEMBERS = {
    "EngineHandle": (["engine_epoch", "kind", "generation", "closed"], ["snapshot"]),
    "NativeMaterializationWorkspaceHandle": (["kind", "generation"], []),
    "NativeTemplateHandle": (["kind", "index"], ["snapshot"]),
    "NativeAssemblyStateHandle": (["kind", "index"], ["snapshot"]),
    "NativeOccurrenceHandle": (["kind", "index", "state_index"], ["snapshot"]),
    "NativeRecordHandle": (["kind", "occurrence_index", "template_record_index"], ["snapshot"]),
    "NativeEdgeHandle": (["kind", "index", "state_index"], ["snapshot"]),
    "NativeOverlayHandle": (["kind", "index", "state_index"], ["snapshot"]),
}

SNAPSHOT_KEYS = ["engine_epoch", "owner_id", "kind", "index", "generation", "closed",
                 "surface_bundle_registered", "surface_count", "operation_count",
                 "pattern_count"]

SMALL_BUNDLE = {
    "schema_version": 1,
    "surfaces": [{"surface_key": "s", "version": 1, "summary": ""},
                 {"surface_key": "t", "version": 1, "summary": ""}],
    "operations": [{"operation_key": "o", "version": 1, "summary": ""}],
    "patterns": [{"template_key": "template:x", "pattern_key": "p", "version": 1,
                  "surface_key": "s", "operation_key": "o", "summary": "",
                  "enabled": True, "diagnostic_only": False}],
    "compatibility_rules": [],
    "bundle_key": "k",
    "bundle_signature": "sig",
}


def notes(exc):
    return getattr(exc, "__notes__", [])


_generic_alloc = ctypes.pythonapi.PyType_GenericAlloc
_generic_alloc.restype = ctypes.c_void_p
_generic_alloc.argtypes = [ctypes.py_object, ctypes.c_ssize_t]


def make_handle(cls, *fields):
    """A handle object holding `fields` (unsigned 64-bit each, in payload order).

    The functions that make these handles belong to other groups; here the
    object is allocated by its type's allocator, as the engine does, and its
    payload is written after the object header, followed by a free borrow flag.
    """
    header = object.__basicsize__
    if cls.__basicsize__ != header + 8 * len(fields) + 8:
        raise AssertionError(f"unexpected layout of {cls.__name__}")
    address = _generic_alloc(cls, 0)
    ctypes.memmove(address + header, struct.pack(f"{len(fields)}Q", *fields), 8 * len(fields))
    handle = ctypes.cast(address, ctypes.py_object).value
    ctypes.pythonapi.Py_DecRef(ctypes.py_object(handle))  # the allocation's reference
    return handle


class EngineLifecycleTest(unittest.TestCase):
    def test_create_gives_consecutive_owner_ids_and_a_fresh_state(self):
        first = m.engine_snapshot(m.engine_create())
        second = m.engine_snapshot(m.engine_create())
        self.assertEqual(second["owner_id"], first["owner_id"] + 1)
        for snap in (first, second):
            self.assertEqual(list(snap), SNAPSHOT_KEYS)
            self.assertEqual(snap["engine_epoch"], 1)
            self.assertEqual(snap["kind"], "engine")
            self.assertEqual(snap["index"], 0)
            self.assertEqual(snap["generation"], 0)
            self.assertIs(snap["closed"], False)
            self.assertIs(snap["surface_bundle_registered"], False)
            for key in ("surface_count", "operation_count", "pattern_count"):
                self.assertEqual(type(snap[key]), int)
                self.assertEqual(snap[key], 0)

    def test_create_request_forms(self):
        class DictSub(dict):
            pass

        for request in ({}, {"anything": [1, 2]}, DictSub(a=1), None):
            with self.subTest(request=request):
                self.assertIsInstance(m.engine_create(request), m.EngineHandle)
        self.assertIsInstance(m.engine_create(request=None), m.EngineHandle)
        for request in ([], 0, "x", (), {1}.__class__()):
            with self.subTest(request=request):
                with self.assertRaises(ValueError) as caught:
                    m.engine_create(request)
                self.assertEqual(str(caught.exception),
                                 "native schema error: engine_create request must be a dict or None")
                self.assertEqual(notes(caught.exception), [])

    def test_refused_request_takes_no_owner_id(self):
        before = m.engine_snapshot(m.engine_create())["owner_id"]
        with self.assertRaises(ValueError):
            m.engine_create([])
        after = m.engine_snapshot(m.engine_create())["owner_id"]
        self.assertEqual(after, before + 1)

    def test_close(self):
        e = m.engine_create()
        self.assertIsNone(m.engine_close(e))
        closed = "native stale handle: engine handle is already closed"
        for call in (lambda: m.engine_close(e), lambda: m.engine_snapshot(e),
                     lambda: m.surface_bundle_snapshot(e),
                     lambda: m.register_surface_bundle(e, SMALL_BUNDLE)):
            with self.assertRaises(RuntimeError) as caught:
                call()
            self.assertEqual(str(caught.exception), closed)
        snap = e.snapshot()
        self.assertEqual(list(snap), SNAPSHOT_KEYS)
        self.assertIs(snap["closed"], True)
        self.assertEqual(snap["generation"], 1)
        self.assertIs(e.closed, True)
        self.assertEqual(e.generation, 1)
        self.assertEqual(e.engine_epoch, 1)
        self.assertEqual(e.kind, m.HANDLE_KIND_ENGINE)

    def test_close_keeps_the_bundle(self):
        e = m.engine_create()
        m.register_surface_bundle(e, SMALL_BUNDLE)
        m.engine_close(e)
        snap = e.snapshot()
        self.assertIs(snap["surface_bundle_registered"], True)
        self.assertEqual((snap["surface_count"], snap["operation_count"], snap["pattern_count"]),
                         (2, 1, 1))

    def test_assert_same_owner(self):
        a, b = m.engine_create(), m.engine_create()
        self.assertIs(m.engine_assert_same_owner(a, a), True)
        with self.assertRaises(RuntimeError) as caught:
            m.engine_assert_same_owner(a, b)
        self.assertEqual(str(caught.exception),
                         "native stale handle: handle belongs to another native engine")
        m.engine_close(b)
        # The closed check of both engines comes before the owner comparison.
        for left, right in ((a, b), (b, a), (b, b)):
            with self.assertRaisesRegex(RuntimeError, "engine handle is already closed$"):
                m.engine_assert_same_owner(left, right)

    def test_engine_argument_check_order(self):
        e = m.engine_create()
        m.engine_close(e)
        cases = [
            ("engine_close", lambda x: m.engine_close(x), "handle"),
            ("engine_snapshot", lambda x: m.engine_snapshot(x), "handle"),
            ("assert_left", lambda x: m.engine_assert_same_owner(x, e), "left"),
            ("assert_right", lambda x: m.engine_assert_same_owner(m.engine_create(), x), "right"),
            ("register_surface_bundle", lambda x: m.register_surface_bundle(x, 5), "engine"),
            ("surface_bundle_snapshot", lambda x: m.surface_bundle_snapshot(x), "engine"),
        ]
        wrong = [(1, "'int' object is not an instance of 'EngineHandle'"),
                 (None, "'None' is not an instance of 'EngineHandle'"),
                 (m.EngineHandle, "'type' object is not an instance of 'EngineHandle'"),
                 ("engine", "'str' object is not an instance of 'EngineHandle'")]
        for label, call, parameter in cases:
            for value, message in wrong:
                with self.subTest(function=label, value=value):
                    with self.assertRaises(TypeError) as caught:
                        call(value)
                    self.assertEqual(str(caught.exception), message)
                    self.assertEqual(notes(caught.exception),
                                     [f"while processing '{parameter}'"])
                    self.assertIsNone(caught.exception.__cause__)

    def test_wrong_class_before_closed_and_bad_bundle(self):
        # Engine type check, then the bundle type check, then the closed flag.
        e = m.engine_create()
        m.engine_close(e)
        with self.assertRaises(TypeError) as caught:
            m.register_surface_bundle(e, [])
        self.assertEqual(str(caught.exception), "'list' object is not an instance of 'dict'")
        self.assertEqual(notes(caught.exception), ["while processing 'bundle'"])
        with self.assertRaisesRegex(RuntimeError, "already closed"):
            m.register_surface_bundle(e, {})


class BorrowTest(unittest.TestCase):
    """Re-entrance from Python code run inside an engine-changing function."""

    def reenter(self, engine, action):
        """Runs `action` from the surfaces iterator of register_surface_bundle."""
        seen = []

        def surfaces():
            try:
                seen.append(("ok", action()))
            except BaseException as exc:  # noqa: B902 - record whatever it raised
                seen.append(("error", exc))
            yield from ()

        bundle = dict(SMALL_BUNDLE, surfaces=surfaces(), patterns=[])
        m.register_surface_bundle(engine, bundle)
        self.assertEqual(len(seen), 1)
        return seen[0]

    def test_conflicts_inside_an_exclusive_borrow(self):
        cases = [
            ("engine_snapshot", lambda e: m.engine_snapshot(e), RuntimeError,
             "Already mutably borrowed", ["while processing 'handle'"]),
            ("engine_snapshot kw", lambda e: m.engine_snapshot(handle=e), RuntimeError,
             "Already mutably borrowed", ["while processing 'handle'"]),
            ("engine_close", lambda e: m.engine_close(e), RuntimeError, "Already borrowed",
             ["while processing 'handle'"]),
            ("assert right", lambda e: m.engine_assert_same_owner(m.engine_create(), e),
             RuntimeError, "Already mutably borrowed", ["while processing 'right'"]),
            ("register again", lambda e: m.register_surface_bundle(e, SMALL_BUNDLE),
             RuntimeError, "Already borrowed", ["while processing 'engine'"]),
            ("surface_bundle_snapshot", lambda e: m.surface_bundle_snapshot(e), RuntimeError,
             "Already mutably borrowed", ["while processing 'engine'"]),
            ("getter closed", lambda e: e.closed, RuntimeError, "Already mutably borrowed", []),
            ("getter kind", lambda e: e.kind, RuntimeError, "Already mutably borrowed", []),
            ("snapshot method", lambda e: e.snapshot(), RuntimeError,
             "Already mutably borrowed", []),
        ]
        for label, action, exc_type, message, expected_notes in cases:
            with self.subTest(case=label):
                engine = m.engine_create()
                kind, value = self.reenter(engine, lambda: action(engine))
                self.assertEqual(kind, "error", value)
                self.assertIs(type(value), exc_type)
                self.assertEqual(str(value), message)
                self.assertEqual(notes(value), expected_notes)
                # The borrow is released after the call: the engine works again.
                self.assertIs(m.engine_snapshot(engine)["surface_bundle_registered"], True)
                self.assertIs(engine.closed, False)

    def test_other_engines_are_not_affected(self):
        e = m.engine_create()
        other = m.engine_create()
        kind, value = self.reenter(e, lambda: m.engine_snapshot(other)["owner_id"])
        self.assertEqual((kind, value), ("ok", m.engine_snapshot(other)["owner_id"]))

    def test_iterator_error_passes_unchanged_and_releases_the_borrow(self):
        e = m.engine_create()

        class Boom(Exception):
            pass

        def surfaces():
            raise Boom("from the iterator")
            yield  # pragma: no cover

        with self.assertRaises(Boom) as caught:
            m.register_surface_bundle(e, dict(SMALL_BUNDLE, surfaces=surfaces()))
        self.assertEqual(str(caught.exception), "from the iterator")
        self.assertEqual(notes(caught.exception), [])
        self.assertIs(m.engine_snapshot(e)["surface_bundle_registered"], False)
        m.register_surface_bundle(e, SMALL_BUNDLE)


class ClassesTest(unittest.TestCase):
    def test_no_class_can_be_instantiated(self):
        for name in CLASSES:
            cls = getattr(m, name)
            for args, kwargs in (((), {}), ((1, 2), {"x": 3})):
                with self.subTest(name=name, args=args):
                    with self.assertRaises(TypeError) as caught:
                        cls(*args, **kwargs)
                    self.assertEqual(str(caught.exception),
                                     f"cannot create '_tesvaro_native_engine.{name}' instances")
            with self.subTest(name=name, via="object.__new__"):
                with self.assertRaises(TypeError):
                    object.__new__(cls)

    def test_classes_cannot_be_subclassed(self):
        for name in CLASSES:
            with self.subTest(name=name):
                with self.assertRaises(TypeError):
                    types.new_class("Sub", (getattr(m, name),))

    def test_members(self):
        for name, (getters, methods) in MEMBERS.items():
            with self.subTest(name=name):
                cls = getattr(m, name)
                own = {k: v for k, v in vars(cls).items() if not k.startswith("__")}
                found_getters = [k for k, v in own.items()
                                 if type(v).__name__ == "getset_descriptor"]
                found_methods = [k for k, v in own.items()
                                 if type(v).__name__ == "method_descriptor"]
                self.assertEqual(found_getters, getters)
                self.assertEqual(found_methods, methods)
                self.assertFalse(hasattr(cls, "owner_id"))
                for getter in getters:
                    self.assertIsNone(vars(cls)[getter].__doc__)
                for method in methods:
                    self.assertEqual(vars(cls)[method].__text_signature__, "($self)")
                self.assertNotIn("__dict__", vars(cls))
                self.assertNotIn("__weakref__", vars(cls))
        self.assertFalse(hasattr(m.NativeRecordHandle, "state_index"))
        self.assertFalse(hasattr(m.NativeMaterializationWorkspaceHandle, "index"))

    def test_engine_handle_attributes_are_read_only(self):
        e = m.engine_create()
        for attribute in ("closed", "kind", "generation", "engine_epoch"):
            with self.subTest(attribute=attribute):
                with self.assertRaises(AttributeError):
                    setattr(e, attribute, 1)
                with self.assertRaises(AttributeError):
                    delattr(e, attribute)
        with self.assertRaises(AttributeError):
            e.extra = 1

    def test_identity_semantics(self):
        a, b = m.engine_create(), m.engine_create()
        self.assertNotEqual(a, b)
        self.assertEqual(a, a)
        self.assertNotEqual(hash(a), hash(b))
        self.assertTrue(repr(a).startswith("<_tesvaro_native_engine.EngineHandle object at "))

    def test_handle_getters_and_snapshots(self):
        big = 2 ** 64 - 1
        # class, payload fields, getter values, snapshot dict (in key order)
        cases = [
            ("NativeTemplateHandle", (big, 3, 5), {"kind": "template", "index": 3},
             {"owner_id": big, "kind": "template", "index": 3, "generation": 5}),
            ("NativeAssemblyStateHandle", (7, 4, 6), {"kind": "assembly-state", "index": 4},
             {"owner_id": 7, "kind": "assembly-state", "index": 4, "generation": 6}),
            ("NativeMaterializationWorkspaceHandle", (7, 4, 6),
             {"kind": m.HANDLE_KIND_MATERIALIZATION_WORKSPACE, "generation": 6}, None),
            ("NativeOccurrenceHandle", (7, 2, 9, 1),
             {"kind": "occurrence", "index": 9, "state_index": 2},
             {"owner_id": 7, "kind": "occurrence", "state_index": 2, "index": 9,
              "generation": 1}),
            ("NativeEdgeHandle", (8, 2, 9, 1), {"kind": "edge", "index": 9, "state_index": 2},
             {"owner_id": 8, "kind": "edge", "state_index": 2, "index": 9, "generation": 1}),
            ("NativeOverlayHandle", (8, 3, big, 0),
             {"kind": "overlay", "index": big, "state_index": 3},
             {"owner_id": 8, "kind": "overlay", "state_index": 3, "index": big,
              "generation": 0}),
            ("NativeRecordHandle", (7, 1, 2, 3, 4),
             {"kind": "record", "occurrence_index": 2, "template_record_index": 3},
             {"owner_id": 7, "kind": "record", "state_index": 1, "occurrence_index": 2,
              "template_record_index": 3, "generation": 4}),
        ]
        for name, fields, getters, snapshot in cases:
            with self.subTest(name=name):
                handle = make_handle(getattr(m, name), *fields)
                for getter, value in getters.items():
                    self.assertEqual(getattr(handle, getter), value, getter)
                    self.assertIs(type(getattr(handle, getter)), type(value))
                    with self.assertRaises(AttributeError):
                        setattr(handle, getter, value)
                if snapshot is None:
                    self.assertFalse(hasattr(handle, "snapshot"))
                else:
                    self.assertEqual(list(handle.snapshot().items()), list(snapshot.items()))
                    self.assertIsNot(handle.snapshot(), handle.snapshot())
                self.assertFalse(hasattr(handle, "owner_id"))
                with self.assertRaises(AttributeError):
                    handle.extra = 1
        record = make_handle(m.NativeRecordHandle, 7, 1, 2, 3, 0)
        with self.assertRaises(AttributeError):
            record.state_index

    def test_handles_compare_by_identity(self):
        a = make_handle(m.NativeTemplateHandle, 1, 2, 0)
        b = make_handle(m.NativeTemplateHandle, 1, 2, 0)
        self.assertEqual(a.snapshot(), b.snapshot())
        self.assertNotEqual(a, b)
        self.assertEqual(a, a)
        self.assertNotEqual(hash(a), hash(b))
        self.assertEqual(len({a, b}), 2)

    def test_a_handle_is_not_an_engine(self):
        handles = [("NativeTemplateHandle", make_handle(m.NativeTemplateHandle, 1, 0, 0)),
                   ("NativeRecordHandle", make_handle(m.NativeRecordHandle, 1, 0, 0, 0, 0))]
        e = m.engine_create()
        for name, handle in handles:
            for label, call, parameter in (
                    ("engine_close", lambda: m.engine_close(handle), "handle"),
                    ("engine_snapshot", lambda: m.engine_snapshot(handle), "handle"),
                    ("assert right", lambda: m.engine_assert_same_owner(e, handle), "right"),
                    ("register", lambda: m.register_surface_bundle(handle, {}), "engine")):
                with self.subTest(name=name, function=label):
                    with self.assertRaises(TypeError) as caught:
                        call()
                    self.assertEqual(str(caught.exception),
                                     f"'{name}' object is not an instance of 'EngineHandle'")
                    self.assertEqual(notes(caught.exception), [f"while processing '{parameter}'"])
        self.assertIs(e.closed, False)

    def test_snapshot_method_returns_fresh_dicts(self):
        e = m.engine_create()
        first = e.snapshot()
        first["owner_id"] = -1
        self.assertEqual(e.snapshot(), m.engine_snapshot(e))
        self.assertIsNot(e.snapshot(), e.snapshot())
        with self.assertRaises(TypeError):
            e.snapshot(1)


if __name__ == "__main__":
    unittest.main()

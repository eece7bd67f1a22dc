"""The hand-off of a registered package to LowerTemplatePackageV2, against a
small receiving package of our own that records every call."""

import ast
import copy
import gc
import hashlib
import sys
import unittest

import _tesvaro_native_engine as m
from package_v2_fixtures import (BUNDLE, RECEIVER_SOURCE, ReceiverPackage, engine_with_bundle,
                                 expected_calls)
from test_package_v2_snapshot import FULL_SOURCE

HAND_OFF = m.lower_template_package_v2_from_registered_template

SOURCES = [
    FULL_SOURCE,
    # sentinel refs (None vs ""), a pyimport without module path, nested scopes
    "tesvaro_pyimport(names=x, as_=y)\n"
    "def f(a, b=tesvaro_ref('x.y')):\n"
    "    tesvaro_ref('a').tesvaro_v = 1\n"
    "    del tesvaro_ref(q)._\n"
    "    for i in tesvaro_for([1, 2]):\n"
    "        pass\n"
    "    else:\n"
    "        pass\n",
    "x = 1\n",
]


class HandOffTest(unittest.TestCase):
    def setUp(self):
        self.receiver = ReceiverPackage()
        self.module = self.receiver.module
        self.engine = engine_with_bundle()

    def tearDown(self):
        self.receiver.remove()
        self.assertNotIn(self.receiver.root, sys.path)
        self.assertNotIn("tesvaro.lower_engine.package_v2", sys.modules)

    def reset(self, raise_on=None, hook=None):
        self.module.CALLS.clear()
        self.module.RAISE_ON = raise_on
        self.module.HOOK = hook

    def test_calls_follow_the_snapshot(self):
        for source in SOURCES:
            with self.subTest(source=source):
                self.reset()
                handle = m.register_template_package_v2_source(self.engine, source)
                package = m.template_package_v2_snapshot(self.engine, handle)
                instance = HAND_OFF(self.engine, handle)
                self.assertIsInstance(instance, self.module.LowerTemplatePackageV2)
                self.assertEqual(self.module.CALLS, expected_calls(package))
                # Types as well as values: tuples, None and "" where the rows say so.
                for name, keywords in self.module.CALLS:
                    for key, value in keywords:
                        if key in ("owner_path", "local_bindings", "arguments", "names",
                                   "flags", "target_bindings"):
                            self.assertIs(type(value), tuple, (name, key))

    def test_conversions_of_absent_values(self):
        handle = m.register_template_package_v2_source(self.engine, SOURCES[1])
        self.reset()
        HAND_OFF(engine=self.engine, template=handle)
        calls = self.module.CALLS
        refs = [dict(k) for name, k in calls if name == "add_ref_marker"]
        self.assertEqual([(r["sentinel_attr"], r["literal_path"]) for r in refs],
                         [(None, ("x", "y")), ("tesvaro_v", ("a",)), ("_", None)])
        [pyimport] = [dict(k) for name, k in calls if name == "add_pyimport_marker"]
        self.assertEqual((pyimport["module_path"], pyimport["names"], pyimport["as_name"]),
                         (None, ("x",), "y"))
        scopes = [dict(k) for name, k in calls if name == "add_scope"]
        self.assertEqual([s["parent_scope_id"] for s in scopes], [None, 0])
        [unroll] = [dict(k) for name, k in calls if name == "add_unroll_marker"]
        self.assertEqual(unroll["orelse_path"], "body[1]/body[2]/orelse")
        records = [dict(k) for name, k in calls if name == "add_record"]
        self.assertTrue(records)
        markers = [dict(k) for name, k in calls if name == "add_marker"]
        self.assertTrue(all(isinstance(k["statement_path"], str) for k in markers))

    def test_template_without_markers(self):
        cases = [("x = 1\n", 1), ("f(x)\n", 2)]  # __block__; __expr__ and __block__
        for source, records in cases:
            with self.subTest(source=source):
                handle = m.register_template_package_v2_source(self.engine, source)
                self.reset()
                HAND_OFF(self.engine, handle)
                names = [name for name, _ in self.module.CALLS]
                self.assertEqual(names, ["LowerTemplatePackageV2"] + ["add_locator"] * records
                                 + ["add_record"] * records + ["add_scope"])

    def test_raise_on_the_third_call_stops_the_replay(self):
        handle = m.register_template_package_v2_source(self.engine, FULL_SOURCE)
        self.reset(raise_on=3)
        with self.assertRaises(self.module.ReceiverError) as caught:
            HAND_OFF(self.engine, handle)
        self.assertEqual(str(caught.exception), "receiver failed on call 3")
        self.assertEqual(len(self.module.CALLS), 3)
        del caught
        gc.collect()
        self.assertTrue(self.module.INSTANCES)
        self.assertIsNone(self.module.INSTANCES[-1]())  # the instance was released
        # The engine stays usable, for reading and for changing.
        self.reset()
        HAND_OFF(self.engine, handle)
        self.assertEqual(len(self.module.CALLS), len(expected_calls(
            m.template_package_v2_snapshot(self.engine, handle))))
        self.assertEqual(m.register_template_package_v2_source(self.engine, "y = 1\n").index, 1)

    def test_constructor_failure(self):
        handle = m.register_template_package_v2_source(self.engine, "x = 1\n")
        self.reset(raise_on=1)
        with self.assertRaises(self.module.ReceiverError):
            HAND_OFF(self.engine, handle)
        self.assertEqual([name for name, _ in self.module.CALLS], ["LowerTemplatePackageV2"])

    def test_reentrant_reads_work_and_changes_are_refused(self):
        handle = m.register_template_package_v2_source(self.engine, FULL_SOURCE)
        seen = []

        def hook(name):
            if name != "add_marker" or seen:
                return
            seen.append(m.template_package_v2_snapshot(self.engine, handle)["template_key"])
            seen.append(m.extract_template_package_v2_snapshot(self.engine, "x = 1\n")["schema"])
            with self.assertRaises(RuntimeError) as caught:
                m.register_template_package_v2_source(self.engine, "x = 1\n")
            seen.append(str(caught.exception))

        self.reset(hook=hook)
        HAND_OFF(self.engine, handle)
        key = "template:" + hashlib.sha256(FULL_SOURCE.encode()).hexdigest()[:16]
        self.assertEqual(seen, [key, "tesvaro.lower-template-package.v2", "Already borrowed"])
        self.assertEqual(m.register_template_package_v2_source(self.engine, "x = 1\n").index, 1)

    def test_fresh_import_and_instance_per_call(self):
        handle = m.register_template_package_v2_source(self.engine, "x = 1\n")
        first = HAND_OFF(self.engine, handle)
        second = HAND_OFF(self.engine, handle)
        self.assertIsNot(first, second)
        # The import is made on every call: a replaced module entry is used.
        replacement = type(sys)("tesvaro.lower_engine.package_v2")
        replacement.LowerTemplatePackageV2 = lambda **keywords: ("replacement", keywords)
        sys.modules["tesvaro.lower_engine.package_v2"] = replacement
        try:
            with self.assertRaises(AttributeError):  # the tuple has no add_locator
                HAND_OFF(self.engine, handle)
        finally:
            sys.modules["tesvaro.lower_engine.package_v2"] = self.module

    def test_head_strings_and_lone_surrogates_reach_the_receiver(self):
        source = "tesvaro_comment('\\udc80')\n"
        key = "template:" + hashlib.sha256(source.encode()).hexdigest()[:16]
        bundle = copy.deepcopy(BUNDLE)
        bundle["bundle_signature"] = key
        engine = m.engine_create()
        m.register_surface_bundle(engine, bundle)
        handle = m.register_template_package_v2_source(engine, source)
        self.reset()
        HAND_OFF(engine, handle)
        self.assertRegex(self.module.CALLS[0][1][1][1], r"^compile line=1 records=\d+$")
        self.assertEqual(self.module.CALLS[0], ("LowerTemplatePackageV2", [
            ("template_key", key),
            ("source_summary", m.template_package_v2_snapshot(engine, handle)["string_table"][2]),
            ("surface_bundle_signature", key)]))
        [comment] = [dict(k) for name, k in self.module.CALLS if name == "add_comment_marker"]
        self.assertEqual(comment["payload"], ast.parse(source).body[0].value.args[0].value)


class MissingReceiver(unittest.TestCase):
    def test_missing_class_and_missing_module(self):
        engine = engine_with_bundle()
        handle = m.register_template_package_v2_source(engine, "x = 1\n")
        receiver = ReceiverPackage(RECEIVER_SOURCE.replace("class LowerTemplatePackageV2",
                                                           "class SomethingElse"))
        try:
            with self.assertRaises(AttributeError) as caught:
                HAND_OFF(engine, handle)
            self.assertIn("LowerTemplatePackageV2", str(caught.exception))
        finally:
            receiver.remove()
        with self.assertRaises(ModuleNotFoundError) as caught:
            HAND_OFF(engine, handle)
        self.assertIn("tesvaro", str(caught.exception))


if __name__ == "__main__":
    unittest.main()

"""Repeated calls keep no objects alive: results, errors and engines are released."""

import gc
import sys
import unittest

import _tesvaro_native_engine as m

BUNDLE = {
    "schema_version": 1,
    "surfaces": [{"surface_key": "s", "version": 1, "summary": "x"},
                 {"surface_key": "t", "version": 1, "summary": "y"}],
    "operations": [{"operation_key": "o", "version": 1, "summary": ""}],
    "patterns": [{"template_key": "template:x", "pattern_key": "p", "version": 1,
                  "surface_key": "s", "operation_key": "o", "summary": "",
                  "enabled": True, "diagnostic_only": False}],
    "compatibility_rules": [
        {"predicate": {"target_expectations": [{"field_name": "f", "expected_value": "v"}],
                       "production_expectations": []},
         "result_policy": {"policy_key": "k", "summary": ""},
         "target_surface_key": "s", "production_surface_key": "t"}],
    "bundle_key": "k",
    "bundle_signature": "sig",
}


def one_round():
    engine = m.engine_create({"a": 1})
    m.engine_snapshot(engine)
    m.register_surface_bundle(engine, BUNDLE)
    m.surface_bundle_snapshot(engine)
    engine.snapshot()
    _ = (engine.kind, engine.closed, engine.generation, engine.engine_epoch)
    m.engine_assert_same_owner(engine, engine)
    other = m.engine_create()
    for call in (lambda: m.engine_assert_same_owner(engine, other),
                 lambda: m.register_surface_bundle(engine, BUNDLE),
                 lambda: m.register_surface_bundle(other, dict(BUNDLE, surfaces=[[]])),
                 lambda: m.register_surface_bundle(other, dict(BUNDLE, patterns=5)),
                 lambda: m.engine_close(1),
                 lambda: m.engine_close(),
                 lambda: m.engine_create([]),
                 lambda: m.EngineHandle(),
                 lambda: m.assembly_state_create(engine)):
        try:
            call()
        except (TypeError, ValueError, RuntimeError, NotImplementedError):
            pass
    m.engine_close(engine)
    try:
        m.engine_snapshot(engine)
    except RuntimeError:
        pass
    m.capabilities()
    m.version()
    m.self_test()


class LeakTest(unittest.TestCase):
    def test_no_growth_of_live_objects(self):
        for _ in range(1000):
            one_round()
        gc.collect()
        blocks_before = sys.getallocatedblocks()
        objects_before = len(gc.get_objects())
        rounds = 3000
        for _ in range(rounds):
            one_round()
        gc.collect()
        blocks_growth = sys.getallocatedblocks() - blocks_before
        objects_growth = len(gc.get_objects()) - objects_before
        # One leaked object per round would give thousands of blocks.
        self.assertLess(blocks_growth, rounds // 10, blocks_growth)
        self.assertLess(objects_growth, rounds // 30, objects_growth)


if __name__ == "__main__":
    unittest.main()

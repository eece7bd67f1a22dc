"""Repeated calls keep no objects alive: results, errors and engines are released."""

import unittest

import _tesvaro_native_engine as m
from leak_check import heap_growth, live_growth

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


class FakeNumpyBool:
    def __bool__(self):
        return True


FakeNumpyBool.__module__ = "numpy"
FakeNumpyBool.__name__ = "bool_"


def reentering(engine):
    """A surfaces value whose iteration re-enters the module with `engine`."""
    for call in (lambda: m.engine_snapshot(engine), lambda: m.engine_close(engine),
                 lambda: engine.closed):
        try:
            call()
        except RuntimeError:
            pass
    yield from BUNDLE["surfaces"]


def failing():
    yield BUNDLE["surfaces"][0]
    raise KeyError("stop")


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
                 lambda: m.register_surface_bundle(other, dict(BUNDLE, surfaces=failing())),
                 lambda: m.register_surface_bundle(
                     other, dict(BUNDLE, surfaces=BUNDLE["surfaces"] * 2)),
                 lambda: m.engine_close(1),
                 lambda: m.engine_close(),
                 lambda: m.engine_close(engine, handle=engine),
                 lambda: m.engine_create(**{"\udc80": 1}),
                 lambda: m.parse_module(1),
                 lambda: m.engine_create([]),
                 lambda: m.EngineHandle(),
                 lambda: m.assembly_state_create(engine)):
        try:
            call()
        except (TypeError, ValueError, RuntimeError, NotImplementedError, KeyError):
            pass
    third = m.engine_create()
    bundle = dict(BUNDLE, surfaces=reentering(third))
    bundle["patterns"] = [dict(BUNDLE["patterns"][0], enabled=FakeNumpyBool())]
    m.register_surface_bundle(third, bundle)
    m.engine_close(engine)
    try:
        m.engine_snapshot(engine)
    except RuntimeError:
        pass
    m.capabilities()
    m.version()
    m.self_test()


class LeakTest(unittest.TestCase):
    def test_no_growth_of_the_native_heap(self):
        growth = heap_growth(one_round, warmup=1000, rounds=3000)
        if growth is None:
            self.skipTest("no mallinfo2")
        # One leaked bundle per round would be megabytes.
        self.assertLess(growth, 64 * 1024, growth)

    def test_no_growth_of_live_objects(self):
        rounds = 3000
        blocks, objects = live_growth(one_round, warmup=1000, rounds=rounds)
        # One leaked object per round would give thousands of blocks.
        self.assertLess(blocks, rounds // 10, blocks)
        self.assertLess(objects, rounds // 30, objects)


if __name__ == "__main__":
    unittest.main()

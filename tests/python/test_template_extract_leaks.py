"""Repeated template extraction, validation and registration keep no objects alive."""

import unittest

import _tesvaro_native_engine as m
from template_extract_fixtures import engine_with_bundle, snapshot_dict
from leak_check import heap_growth, live_growth

SOURCES = [
    "",
    "f(tesvaro_hole(x))\n",
    "class Outer:\n    def run(self):\n        y = tesvaro_hole(body)\n",
    "(",  # syntax error
    "tesvaro_hole()\n",  # marker error
    "tesvaro_pyimport(a)\nx = 1\ntesvaro_pyimport(b)\n",  # validation error
    "tesvaro_insert(a, b)\n",
]


def failing(items):
    yield from items
    raise KeyError("stop")


def one_round():
    engine = engine_with_bundle()
    snapshots = []
    for source in SOURCES:
        for call in (lambda: m.extract_template_snapshot(engine, source, "t.py", 3),
                     lambda: m.compile_validate_source(source)):
            try:
                result = call()
                if isinstance(result, dict):
                    snapshots.append(result)
            except (SyntaxError, ValueError, NotImplementedError):
                pass
    for snapshot in snapshots + [snapshot_dict(3)]:
        m.register_template_snapshot(engine, snapshot)
    bad = [dict(snapshot_dict(), schema="x"), dict(snapshot_dict(), records=failing([])),
           dict(snapshot_dict(), templates=[]), 5]
    for snapshot in bad:
        try:
            m.register_template_snapshot(engine, snapshot)
        except (ValueError, TypeError, KeyError):
            pass
    for call in (lambda: m.extract_template_snapshot(engine, "\udc80"),
                 lambda: m.extract_template_snapshot(engine, "", line_number=-1),
                 lambda: m.extract_template_snapshot(m.engine_create(), ""),
                 lambda: m.compile_validate_source(1)):
        try:
            call()
        except (TypeError, ValueError, OverflowError, UnicodeEncodeError, NotImplementedError):
            pass
    m.engine_close(engine)
    for call in (lambda: m.extract_template_snapshot(engine, ""),
                 lambda: m.register_template_snapshot(engine, snapshot_dict())):
        try:
            call()
        except RuntimeError:
            pass


class LeakTest(unittest.TestCase):
    def test_no_growth_of_the_native_heap(self):
        # Registered templates live on the C heap, which the interpreter's block count does
        # not see.
        growth = heap_growth(one_round, warmup=1000, rounds=3000)
        if growth is None:
            self.skipTest("no mallinfo2")
        # One leaked template or record list per round would be hundreds of kilobytes.
        self.assertLess(growth, 64 * 1024, growth)

    def test_no_growth_of_live_objects(self):
        rounds = 3000
        blocks, objects = live_growth(one_round, warmup=1000, rounds=rounds)
        self.assertLess(blocks, rounds // 10, blocks)
        self.assertLess(objects, rounds // 30, objects)


if __name__ == "__main__":
    unittest.main()

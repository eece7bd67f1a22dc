"""Repeated template extraction, validation and registration keep no objects alive."""

import gc
import sys
import unittest

import _tesvaro_native_engine as m
from template_extract_fixtures import engine_with_bundle, snapshot_dict
from test_engine_core_leaks import malloc_in_use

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
        if malloc_in_use() is None:
            self.skipTest("no mallinfo2")
        for _ in range(1000):
            one_round()
        gc.collect()
        before = malloc_in_use()
        for _ in range(3000):
            one_round()
        gc.collect()
        growth = malloc_in_use() - before
        # One leaked template or record list per round would be hundreds of kilobytes.
        self.assertLess(growth, 64 * 1024, growth)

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
        self.assertLess(blocks_growth, rounds // 10, blocks_growth)
        self.assertLess(objects_growth, rounds // 30, objects_growth)


if __name__ == "__main__":
    unittest.main()

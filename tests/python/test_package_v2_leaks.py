"""Repeated package-v2 registration, snapshots and hand-offs, failing ones
included, keep no objects and no native memory alive."""

import unittest

import _tesvaro_native_engine as m
from package_v2_fixtures import ReceiverPackage, engine_with_bundle
from template_extract_fixtures import snapshot_dict
from leak_check import heap_growth, live_growth

SOURCES = [
    "x = 1\n",
    "tesvaro_pyimport(module=os.path, names=(join,))\n"
    "def f(a__tesvaro_param_hole__):\n"
    "    tesvaro_comment('\\udc80')\n"
    "    for i in tesvaro_for(xs):\n"
    "        y = tesvaro_ref('a.b')\n"
    "    tesvaro_hole(body)\n",
    "(",  # syntax error
    "tesvaro_pass(x, bound=1)\n",  # boundary keyword error after some rows
    "tesvaro_hole(a)\ntesvaro_ref('a')\n",  # ref walk error after every other table
]


def ignore(call, *errors):
    try:
        return call()
    except errors:
        return None


def one_round(module):
    engine = engine_with_bundle()
    handles = []
    for source in SOURCES:
        ignore(lambda: m.extract_template_package_v2_snapshot(engine, source, "t.py", 2),
               SyntaxError, ValueError)
        handle = ignore(lambda: m.register_template_package_v2_source(engine, source),
                        SyntaxError, ValueError)
        if handle is not None:
            handles.append(handle)
    plain = m.register_template_snapshot(engine, snapshot_dict())
    for handle in handles + [plain]:
        ignore(lambda: m.template_package_v2_snapshot(engine, handle), ValueError)
        ignore(lambda: m.lower_template_package_v2_from_registered_template(engine, handle),
               ValueError)
    module.RAISE_ON = 3
    module.CALLS.clear()
    ignore(lambda: m.lower_template_package_v2_from_registered_template(engine, handles[1]),
           module.ReceiverError)
    module.RAISE_ON = None
    module.CALLS.clear()
    module.INSTANCES.clear()  # the receiver's own record of instances
    for call in (lambda: m.register_template_package_v2_source(engine, "\udc80"),
                 lambda: m.extract_template_package_v2_snapshot(engine, "", None, -1),
                 lambda: m.extract_template_package_v2_snapshot(m.engine_create(), "")):
        ignore(call, UnicodeEncodeError, OverflowError, ValueError)
    m.engine_close(engine)
    ignore(lambda: m.template_package_v2_snapshot(engine, handles[0]), RuntimeError)


class LeakTest(unittest.TestCase):
    def setUp(self):
        self.receiver = ReceiverPackage()
        self.module = self.receiver.module

    def tearDown(self):
        self.receiver.remove()

    def test_no_growth_of_the_native_heap(self):
        growth = heap_growth(lambda: one_round(self.module), warmup=300, rounds=1000)
        if growth is None:
            self.skipTest("no mallinfo2")
        # One leaked package or parsed body per round would be far more than this.
        self.assertLess(growth, 64 * 1024, growth)

    def test_no_growth_of_live_objects(self):
        rounds = 2000
        blocks, objects = live_growth(lambda: one_round(self.module), warmup=300, rounds=rounds)
        # Interpreter caches settle within a few hundred blocks (a little over
        # 400 seen once); one object kept per round would be thousands.
        self.assertLess(blocks, rounds // 2)
        self.assertLess(objects, rounds // 30)


if __name__ == "__main__":
    unittest.main()

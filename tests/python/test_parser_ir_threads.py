"""Parsing from several threads: the parse runs without the GIL."""

import ast
import threading
import unittest

import _tesvaro_native_engine as engine

UNIT = (
    "class Item{n}(Base):\n"
    "    def method(self, a, b=2, *args, **kw):\n"
    "        total = sum(x * {n} for x in range(a) if x % 3)\n"
    "        return {{'k{n}': total, 'v': [b, *args]}} | kw\n"
    "\n"
)
LARGE_SOURCE = "".join(UNIT.format(n=n) for n in range(3000))


class ThreadsTest(unittest.TestCase):
    def test_concurrent_parses_are_correct(self):
        expected_counts = engine.compile_composable(LARGE_SOURCE).node_counts()
        expected_dump = ast.dump(ast.parse(UNIT.format(n=7) * 3), include_attributes=True)
        results = {}
        errors = []
        done = threading.Event()
        ticks = [0]

        def parser(index):
            try:
                for _ in range(3):
                    module = engine.compile_composable(LARGE_SOURCE, f"t{index}.py")
                    results.setdefault(index, []).append(
                        (module.filename, module.node_counts()))
                small = UNIT.format(n=7) * 3
                results[index].append(ast.dump(engine.parse_module(small),
                                               include_attributes=True))
            except BaseException as error:  # reported below
                errors.append(error)

        def python_work():
            while not done.is_set():
                ticks[0] = sum(range(100)) and ticks[0] + 1

        worker = threading.Thread(target=python_work)
        worker.start()
        threads = [threading.Thread(target=parser, args=(i,)) for i in range(6)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        done.set()
        worker.join()

        self.assertEqual(errors, [])
        self.assertGreater(ticks[0], 0)
        self.assertEqual(sorted(results), list(range(6)))
        for index, entries in results.items():
            with self.subTest(thread=index):
                for filename, counts in entries[:3]:
                    self.assertEqual(filename, f"t{index}.py")
                    self.assertEqual(counts, expected_counts)
                self.assertEqual(entries[3], expected_dump)

    def test_concurrent_syntax_errors(self):
        messages = []

        def parser(index):
            try:
                engine.compile_composable(LARGE_SOURCE + "x = (\n", f"bad{index}.py")
            except SyntaxError as error:
                messages.append((index, str(error)))

        threads = [threading.Thread(target=parser, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(sorted(i for i, _ in messages), [0, 1, 2, 3])
        offsets = {message.rsplit(" in ", 1)[0] for _, message in messages}
        self.assertEqual(len(offsets), 1)
        for index, message in messages:
            self.assertTrue(message.endswith(f" in bad{index}.py"))


if __name__ == "__main__":
    unittest.main()

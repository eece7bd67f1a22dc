"""compile_validate_source: template parsing, the validation passes and the
refusal of authored tesvaro_insert(...) calls."""

import ast
import unittest

import _tesvaro_native_engine as m

SCHEMA = "native schema error: "


def pyimport_error(line):
    return (f"tesvaro_pyimport(...) at line {line} must appear in the contiguous "
            "top-of-Tesvaro-scope prefix")


def elif_error(line):
    return f"tesvaro_elif(...) at line {line} is valid only in real elif position"


def elif_body_error(line):
    return f"tesvaro_elif marker body at line {line} must be empty-equivalent"


def insert_error(line):
    return ("tesvaro_insert(...) is internal emitted-source metadata and cannot be authored "
            f"directly at line {line}")


# source -> None (accepted) or the schema message.
CASES = [
    ("", None),
    ("x = 1\n", None),
    ('"doc"\nfrom __future__ import annotations\ntesvaro_comment("c")\ntesvaro_keep(a)\n'
     "tesvaro_export(b)\ntesvaro_import(c)\ntesvaro_bind_external(d)\n"
     "tesvaro_pyimport(os)\ntesvaro_pyimport(sys)\nx = 1\n", None),
    ("x = 1\ntesvaro_pyimport(os)\n", pyimport_error(2)),
    ("x = 1\r\ny = 2\r\ntesvaro_pyimport(os)\r\n", pyimport_error(3)),
    ("x = 1\rtesvaro_pyimport(os)\n", pyimport_error(1)),
    ("'''a\nb'''\nimport os\n\ntesvaro_pyimport(os)\n", pyimport_error(5)),
    ("x = 1\ndef f():\n    tesvaro_pyimport(os)\n", None),
    ("def f():\n    x = 1\n    tesvaro_pyimport(os)\n", pyimport_error(3)),
    ("class C:\n    '''doc'''\n    tesvaro_pyimport(os)\n    x = 1\n", None),
    ("with a:\n    x = 1\n    tesvaro_pyimport(os)\n", pyimport_error(3)),
    ("if a:\n    pass\nelse:\n    x = 1\n    tesvaro_pyimport(os)\n", pyimport_error(5)),
    ("try:\n    pass\nexcept E:\n    x = 1\n    tesvaro_pyimport(os)\n", pyimport_error(5)),
    ("for a in b:\n    x = 1\n    tesvaro_pyimport(os)\n", None),
    ("while a:\n    x = 1\n    tesvaro_pyimport(os)\n", None),
    ("match a:\n    case 1:\n        x = 1\n        tesvaro_pyimport(os)\n", None),
    ("async def f():\n    async with a:\n        x = 1\n        tesvaro_pyimport(os)\n", None),
    ("async def f():\n    x = 1\n    tesvaro_pyimport(os)\n", pyimport_error(3)),
    ("if tesvaro_elif(x):\n    pass\n", elif_error(1)),
    ("if a:\n    pass\nelif tesvaro_elif(x):\n    pass\n", None),
    ("if a:\n    pass\nelif tesvaro_elif(x):\n    pass\n    tesvaro_comment('c')\n", None),
    ("if a:\n    pass\nelse:\n    if tesvaro_elif(x):\n        pass\n", None),
    ("if a:\n    pass\nelse:\n    pass\n    if tesvaro_elif(x):\n        pass\n", elif_error(5)),
    ("if a:\n    pass\nelif tesvaro_elif(x):\n    'doc'\n", elif_body_error(4)),
    ("if a:\n    pass\nelif tesvaro_elif(x):\n    ...\n", elif_body_error(4)),
    ("if a:\n    pass\nelif tesvaro_elif(x):\n    while 1:\n        pass\n", elif_body_error(1)),
    ("class C:\n    if tesvaro_elif(x):\n        pass\n", elif_error(2)),
    ("for a in b:\n    if tesvaro_elif(x):\n        pass\n", None),
    ("if m.tesvaro_elif(x):\n    pass\n", None),
    ("@tesvaro_insert(x)\ndef f():\n    pass\n", insert_error(1)),
    ("y = 1\n\nz = f(k=tesvaro_insert(a, b))\n", insert_error(3)),
    ("o.tesvaro_insert(x, 1)\n", None),
    ("tesvaro_insert\n", None),
    ("x = tesvaro_insert\n", None),
    ("def f(a=1, *, b=tesvaro_insert(x, y)): pass\n", insert_error(1)),
    ("def f() -> tesvaro_insert(x, y): pass\n", insert_error(1)),
    ("match a:\n    case C(tesvaro_insert.x):\n        pass\n", None),
    ("match a:\n    case 1 if tesvaro_insert(a, b):\n        pass\n", insert_error(2)),
    ("with x as y:\n    pass\n\n\n[lambda: tesvaro_insert(a, b)]\n", insert_error(5)),
    # A def's body comes before its decorators in Python's field order.
    ("@tesvaro_insert(x)\ndef f():\n    tesvaro_insert(a, b)\n", insert_error(3)),
    # The parser normalises identifiers (NFKC): a fullwidth letter spells the
    # same Name without the ASCII substring.
    ("\uff54esvaro_insert(x, 1)\n", insert_error(1)),
    ("x = '\u00e9'\n\n\uff54\uff45svaro_insert(a, b)\n", insert_error(3)),
    ("x = '\u00e9'\ntesvaro_hole(h)\n", None),
    # Validation errors come before the insert refusal.
    ("x = 1\ntesvaro_pyimport(a)\ntesvaro_insert(a, 1)\n", pyimport_error(2)),
    ("tesvaro_insert(a, 1)\nif tesvaro_elif(x):\n    pass\n", elif_error(2)),
    # Only the three checks run: marker errors of extraction pass here.
    ("tesvaro_hole()\ntesvaro_nope(1)\n", None),
]


class CompileValidateSource(unittest.TestCase):
    def test_cases(self):
        for source, message in CASES:
            with self.subTest(source=source):
                if message is None:
                    self.assertIsNone(m.compile_validate_source(source))
                else:
                    with self.assertRaises(ValueError) as caught:
                        m.compile_validate_source(source)
                    self.assertEqual(str(caught.exception), SCHEMA + message)
                    self.assertEqual(type(caught.exception), ValueError)

    def test_syntax_errors_name_the_filename(self):
        cases = [
            ("x = (", None, "'(' was never closed at byte offset 4 in <tesvaro>"),
            ("x = (", "t.py", "'(' was never closed at byte offset 4 in t.py"),
            ("a\0b", None, "source code cannot contain null bytes at byte offset 1 in <tesvaro>"),
            ("def", "", None),
        ]
        for source, filename, message in cases:
            with self.subTest(source=source, filename=filename):
                with self.assertRaises(SyntaxError) as caught:
                    if filename is None:
                        m.compile_validate_source(source)
                    else:
                        m.compile_validate_source(source, filename)
                text = str(caught.exception)
                if message is not None:
                    self.assertEqual(text, message)
                self.assertTrue(text.endswith(" in " + (filename if filename is not None
                                                        else "<tesvaro>")), text)
        with self.assertRaises(SyntaxError) as caught:
            m.compile_validate_source(filename=None, source="f(")
        self.assertTrue(str(caught.exception).endswith(" in <tesvaro>"))

    def test_schema_errors_do_not_use_the_filename(self):
        with self.assertRaises(ValueError) as caught:
            m.compile_validate_source("x = 1\ntesvaro_pyimport(a)\n", "named.py")
        self.assertEqual(str(caught.exception), SCHEMA + pyimport_error(2))

    def test_argument_errors(self):
        cases = [
            (lambda: m.compile_validate_source(b"x"), TypeError, "source"),
            (lambda: m.compile_validate_source(None), TypeError, "source"),
            (lambda: m.compile_validate_source("x", b"f"), TypeError, "filename"),
            (lambda: m.compile_validate_source("x", 1), TypeError, "filename"),
            (lambda: m.compile_validate_source("\udc80"), UnicodeEncodeError, "source"),
            (lambda: m.compile_validate_source("x", "\udc80"), UnicodeEncodeError, "filename"),
        ]
        for call, error, name in cases:
            with self.subTest(parameter=name, error=error.__name__):
                with self.assertRaises(error) as caught:
                    call()
                self.assertEqual(caught.exception.__notes__, [f"while processing '{name}'"])
        # The source is converted before the filename.
        with self.assertRaises(TypeError) as caught:
            m.compile_validate_source(1, 2)
        self.assertEqual(caught.exception.__notes__, ["while processing 'source'"])

    def test_str_subclasses_are_read_as_text(self):
        class Text(str):
            pass
        self.assertIsNone(m.compile_validate_source(Text("x = 1\n"), Text("f.py")))
        with self.assertRaises(SyntaxError) as caught:
            m.compile_validate_source(Text("x = ("), Text("f.py"))
        self.assertTrue(str(caught.exception).endswith(" in f.py"))

    def test_syntax_errors_agree_with_the_interpreter(self):
        sources = ["x = 1", "x = (", "def f(:\n", "a\0b", "\uff54esvaro_insert(x, 1)",
                   "f(**a, *b)", "if x:\npass", "x = 1\n  y = 2", "lambda: (yield)",
                   "class C(x for x in y): pass", "f(a for a in b, c)", "nonlocal x",
                   "return", "break"]
        for source in sources:
            with self.subTest(source=source):
                try:
                    ast.parse(source)
                    expected = None
                except SyntaxError:
                    expected = SyntaxError
                try:
                    m.compile_validate_source(source)
                    got = None
                except SyntaxError:
                    got = SyntaxError
                except ValueError:
                    got = None
                self.assertEqual(got, expected)


if __name__ == "__main__":
    unittest.main()

"""Sources that parse_module must reject, and some it must accept.

A rejected source raises SyntaxError with one argument, the parser's text
"{description} at byte offset {n}" followed by " in {filename}". Every
source rejected here is also rejected by CPython 3.12's ast.parse; every
source accepted here is accepted by ast.parse (the compiler would refuse
them, the parser does not).
"""

import re
import subprocess
import sys
import unittest

import _tesvaro_native_engine as engine
from parse_compare import compare_source, cpython_parse

DEFAULT_FILENAME = "<tesvaro-native>"

# Run by a child interpreter: parses stdin and prints the outcome.
CHILD_PARSE = """
import sys
import _tesvaro_native_engine as engine
source = sys.stdin.buffer.read().decode("utf-8")
try:
    engine.parse_module(source)
except SyntaxError as error:
    print("SyntaxError: " + error.args[0])
else:
    print("accepted")
"""
MESSAGE = re.compile(r"^(?P<description>.+) at byte offset (?P<offset>\d+) in (?P<filename>.*)$", re.S)


def nested_ifs(levels):
    return "".join(" " * i + "if x:\n" for i in range(levels)) + " " * levels + "pass\n"


INVALID = [
    # Invalid targets.
    ("assign to call", "f() = 1\n"),
    ("assign to literal", "1 = x\n"),
    ("assign to None", "None = 1\n"),
    ("assign to expression", "x + 1 = 2\n"),
    ("assign to comprehension", "[x for x in y] = 1\n"),
    ("assign to conditional", "0 if 1 else 2 = 3\n"),
    ("assign to yield", "yield = 1\n"),
    ("assign to not", "not a = 1\n"),
    ("assign to nested call", "f(a)(b) = 1\n"),
    ("del call", "del f()\n"),
    ("del expression", "del (a + b)\n"),
    ("del starred", "del *a\n"),
    ("augassign tuple", "(a, b) += 1\n"),
    ("augassign call", "a() += 1\n"),
    ("for target literal", "for 1 in x: pass\n"),
    ("with target literal", "with a as 1: pass\n"),
    ("walrus at statement level", "a := 1\n"),
    ("walrus tuple target", "(a, b) := 1\n"),
    # Calls and parameters.
    ("iterable unpacking after keyword unpacking", "f(**a, *b)\n"),
    ("positional after keyword", "f(a=1, b)\n"),
    ("positional after keyword unpacking", "f(**a, b)\n"),
    ("unparenthesised generator argument", "f(x for x in y, 1)\n"),
    ("class generator base", "class A(x for x in y): pass\n"),
    ("non-default after default", "def f(a=1, b): pass\n"),
    ("bare star then kwargs", "def f(*, **k): pass\n"),
    ("bare star alone", "def f(*): pass\n"),
    ("two star parameters", "def f(*a, *b): pass\n"),
    ("parameter after kwargs", "def f(**a, b): pass\n"),
    ("empty type params", "def f[](): pass\n"),
    ("type param default", "class A[T = int]: pass\n"),
    ("type alias yield", "type X = yield\n"),
    # Literals.
    ("bytes then str", "b'a' 'b'\n"),
    ("str then bytes", "'a' b'b'\n"),
    ("fstring then bytes", "f'a' b'b'\n"),
    ("non-ascii in bytes", "b'\u00e9'\n"),
    ("unknown character name", "'\\N{NOT A NAME}'\n"),
    ("named sequence is no character", "'\\N{LATIN CAPITAL LETTER A WITH MACRON AND GRAVE}'\n"),
    ("malformed named escape", "'\\N'\n"),
    ("unclosed named escape", "'\\N{'\n"),
    ("truncated hex escape", "'\\x4'\n"),
    ("truncated unicode escape", "'\\u12'\n"),
    ("code point out of range", "'\\U00110000'\n"),
    ("leading zeros", "0777\n"),
    ("leading zero underscore", "x = 0_7\n"),
    ("trailing underscore", "1_\n"),
    ("double underscore", "1__0\n"),
    ("underscore before exponent", "x = 1_e5\n"),
    ("float trailing underscore", "x = 1.0_\n"),
    ("empty hex", "0x\n"),
    ("binary digit", "0b2\n"),
    ("octal digit", "0o8\n"),
    ("empty exponent", "1e\n"),
    ("decimal over digit limit", "x = " + "1" * 5000 + "\n"),
    # F-strings.
    ("fstring empty field", "f'{}'\n"),
    ("fstring bad conversion", "f'{a!x}'\n"),
    ("fstring missing conversion", "f'{a!}'\n"),
    ("fstring unclosed field", "f'{'\n"),
    ("fstring single close brace", "f'}'\n"),
    ("fstring missing comma", "f'{a b}'\n"),
    ("fstring comment", "f'{a#}'\n"),
    ("fstring bare lambda", "f'{lambda x: 1}'\n"),
    ("fstring conversion without expression", "f'{!r}'\n"),
    ("fstring nested too deeply", "f'{a:{b:{c:{d}}}}'\n"),
    ("too many nested fstrings", "f'{" * 150 + "a" + "}'" * 150 + "\n"),
    ("fstring debug after conversion", "f'{a!r=}'\n"),
    # Indentation.
    ("unexpected indent", "  x = 1\n"),
    ("expected indented block", "if a:\npass\n"),
    ("unindent mismatch", "if a:\n    b\n  c\n"),
    ("unindent mismatch before else", "if a:\n    pass\n  else:\n    pass\n"),
    ("inconsistent tabs", "if a:\n        b\n\tc\n"),
    ("inconsistent tabs nested", "def f():\n\tif a:\n        pass\n"),
    ("too many levels of indentation", nested_ifs(100)),
    # Unterminated and unclosed.
    ("unterminated string", "'abc\n"),
    ("unterminated string at eof", "'abc"),
    ("unterminated triple-quoted string", "'''abc\n"),
    ("unterminated bytes", "b'abc\n"),
    ("unterminated fstring", "f'abc\n"),
    ("unterminated fstring field", "f'{a\n"),
    ("unclosed paren", "(a\n"),
    ("unclosed bracket", "[1, 2\n"),
    ("unclosed brace", "{\n"),
    ("unclosed call", "f(a\n"),
    ("unmatched close", ")\n"),
    ("mismatched close", "(]\n"),
    ("too many nested parentheses", "(" * 201 + ")" * 201 + "\n"),
    ("too many nested mixed brackets", "[{(" * 67 + ")}]" * 67 + "\n"),
    # Characters and other syntax.
    ("dollar", "a = 1 $ 2\n"),
    ("question mark", "a ? b\n"),
    ("backtick", "x = `a`\n"),
    ("euro sign", "x = \u20ac\n"),
    ("non-breaking space", "x = \u00a0 1\n"),
    ("character that normalises to no identifier", "\u309b= 1\n"),
    ("identifier continued by invalid character", "x\u309b = 1\n"),
    # Keywords and soft keywords are recognised only in their ASCII spelling.
    ("match spelled with a fullwidth letter", "\uff4datch x:\n    case 1: pass\n"),
    ("case spelled with a fullwidth letter", "match x:\n    \uff43ase 1: pass\n"),
    ("type spelled with a fullwidth letter", "\uff54ype X = int\n"),
    ("not spelled with a fullwidth letter", "x = \uff4eot y\n"),
    ("async spelled with a fullwidth letter", "\uff41sync def f(): pass\n"),
    ("nul byte", "x = 1\x00\n"),
    # A str source has no byte-order mark: U+FEFF is a character like any other.
    ("byte-order mark at the start", "\ufeffx = 1\n"),
    ("byte-order mark alone", "\ufeff"),
    ("print statement", "print 'x'\n"),
    ("incomplete binop", "x = 1 +\n"),
    ("missing colon", "if x\n    pass\n"),
    ("bad def", "def f(:\n"),
    ("bad class", "class A(: pass\n"),
    ("return return", "return return\n"),
    ("two names", "a b\n"),
    ("missing comma", "x = (1 2)\n"),
    ("continuation at eof", "x = 1 \\"),
    ("character after continuation", "x = \\ 1\n"),
    ("else without if", "else: pass\n"),
    ("decorator without def", "@a\nx = 1\n"),
    ("conditional without else", "x = 1 if 2\n"),
    ("import as nothing", "import a.b as\n"),
    ("star import with names", "from a import *, b\n"),
    ("try without handler", "try:\n    pass\n"),
    ("except star without type", "try:\n    a\nexcept* :\n    b\n"),
    ("except mixed with except star", "try:\n    a\nexcept E:\n    b\nexcept* F:\n    c\n"),
    ("pattern needs imaginary", "match x:\n    case 1 + 1:\n        pass\n"),
    ("mapping rest not last", "match x:\n    case {**a, 'b': 1}:\n        pass\n"),
    ("lone starred match subject", "match *a:\n    case _:\n        pass\n"),
    ("star pattern in a group", "match x:\n    case (*a):\n        pass\n"),
    # `_` after a positional pattern is taken as a wildcard, so `=` cannot follow.
    ("underscore keyword after positional pattern", "match x:\n    case A(c, _=1):\n        pass\n"),
    # An annotated target must not start with a parenthesised name, attribute
    # or subscript that has further trailers.
    ("annotation target parenthesised name then attribute", "(x).y: int = 1\n"),
    ("annotation target doubly parenthesised", "((x)).y: int\n"),
    ("annotation target parenthesised attribute", "(a.b).c: int\n"),
    ("annotation target parenthesised name then slice", "(x)[1:2]: int\n"),
    ("annotation target parenthesised name then call", "(x)(y).z: int\n"),
    ("nested starred target", "for * *a, b in c:\n    pass\n"),
    ("nested starred comprehension target", "f(x for * *x in y)\n"),
]

# Nesting beyond any stack: the parser must refuse these as SyntaxError
# (CPython gives up with RecursionError or MemoryError instead).
TOO_DEEP = [
    ("100000 plus terms", "x = " + "+".join(["a"] * 100000) + "\n"),
    ("100000 unary minus", "x = " + "-" * 100000 + "a\n"),
    ("100000 not", "not " * 100000 + "a\n"),
    ("100000 power", "**".join(["a"] * 100000) + "\n"),
    ("100000 attributes", "a" + ".b" * 100000 + "\n"),
    ("100000 calls", "f" + "()" * 100000 + "\n"),
    ("100000 subscripts", "a" + "[0]" * 100000 + "\n"),
    ("100000 lambdas", "lambda: " * 100000 + "a\n"),
    ("10000 conditionals", "a if b else " * 10000 + "c\n"),
    ("100000 awaits", "async def f():\n    " + "await " * 100000 + "a\n"),
    ("100000 string concatenations in a sum", "x = " + " + ".join(["'a'"] * 100000) + "\n"),
    # Each elif nests one If deeper, without brackets or indentation.
    ("10000 elif branches", "if a: pass\n" + "elif a: pass\n" * 10000),
    ("100000 elif branches", "if a: pass\n" + "elif a: pass\n" * 100000),
    ("10000 elif blocks", "if a:\n    pass\n" + "elif a:\n    pass\n" * 10000 + "else:\n    pass\n"),
]

# The parser accepts these; only the compiler refuses them.
ACCEPTED = [
    ("return at module level", "return 1\n"),
    ("nonlocal at module level", "nonlocal x\n"),
    ("nonlocal in class", "class A:\n    nonlocal x\n"),
    ("duplicate argument names", "def f(a, a): pass\n"),
    ("duplicate keyword-only name", "def f(a, *, a): pass\n"),
    ("duplicate lambda arguments", "lambda a, a: 0\n"),
    ("duplicate keyword arguments", "f(a=1, a=2)\n"),
    ("break outside loop", "break\n"),
    ("continue outside loop", "continue\n"),
    ("yield at module level", "yield x\n"),
    ("await at module level", "await x\n"),
    ("async with at module level", "async with a: pass\n"),
    ("async for at module level", "async for a in b: pass\n"),
    ("async comprehension at module level", "[x async for x in y]\n"),
    ("await in plain function", "def f():\n    await x\n"),
    ("yield from in async function", "async def f():\n    yield from x\n"),
    ("return value in generator", "def f():\n    yield\n    return 1\n"),
    ("yield in comprehension", "x = [(yield) for y in z]\n"),
    ("future braces", "from __future__ import braces\n"),
    ("late future import", "a = 1\nfrom __future__ import annotations\n"),
    ("parameter declared global", "def f(x):\n    global x\n"),
    ("global after assignment", "def f():\n    x = 1\n    global x\n"),
    ("duplicate global", "global a, a\n"),
    ("starred alone as target", "*a = 1\n"),
    ("two starred targets", "a, *b, *c = d\n"),
    ("starred expression statement", "*a\n"),
    ("irrefutable pattern first", "match x:\n    case a | b:\n        pass\n"),
    ("assign to __debug__", "__debug__ = 1\n"),
    ("parameter named __debug__", "def f(__debug__): pass\n"),
]


class RejectedSources(unittest.TestCase):
    def assert_rejected(self, source, filename_args=(), filename=DEFAULT_FILENAME):
        with self.assertRaises(SyntaxError) as caught:
            engine.parse_module(source, *filename_args)
        error = caught.exception
        self.assertIs(type(error), SyntaxError)
        self.assertEqual(len(error.args), 1, error.args)
        message = error.args[0]
        match = MESSAGE.match(message)
        self.assertIsNotNone(match, message)
        self.assertEqual(match["filename"], filename, message)
        self.assertLessEqual(int(match["offset"]), len(source.encode("utf-8", "surrogatepass")), message)
        return match

    def test_invalid_sources(self):
        for name, source in INVALID:
            with self.subTest(name=name, source=source[:80]):
                with self.assertRaises(SyntaxError, msg="CPython accepts it"):
                    cpython_parse(source)
                self.assert_rejected(source)

    def test_too_deep(self):
        # Each source is parsed in a child interpreter, so that a stack
        # overflow shows as the failure of its own case.
        for name, source in TOO_DEEP:
            with self.subTest(name=name):
                with self.assertRaises((SyntaxError, RecursionError, MemoryError)):
                    cpython_parse(source)
                child = subprocess.run(
                    [sys.executable, "-c", CHILD_PARSE],
                    input=source.encode("utf-8"),
                    capture_output=True,
                    timeout=120,
                )
                self.assertEqual(child.returncode, 0, f"parse_module crashed: {child.stderr[-500:]!r}")
                outcome = child.stdout.decode("utf-8")
                self.assertTrue(outcome.startswith("SyntaxError: "), outcome[:300])
                message = outcome[len("SyntaxError: "):].rstrip("\n")
                match = MESSAGE.match(message)
                self.assertIsNotNone(match, message)
                self.assertEqual(match["filename"], DEFAULT_FILENAME)

    def test_nesting_limit_descriptions(self):
        cases = [
            ("(" * 201 + ")" * 201 + "\n", "too many nested parentheses"),
            (nested_ifs(100), "too many levels of indentation"),
        ]
        for source, description in cases:
            with self.subTest(description=description):
                self.assertEqual(self.assert_rejected(source)["description"], description)

    def test_filenames(self):
        source = "x = (\n"
        cases = [
            ((), DEFAULT_FILENAME),
            ((None,), DEFAULT_FILENAME),
            (("",), ""),
            (("pkg/mod.py",), "pkg/mod.py"),
            (("dir with space/\u00fc.py",), "dir with space/\u00fc.py"),
            (("a in b",), "a in b"),
        ]
        for args, filename in cases:
            with self.subTest(args=args):
                self.assert_rejected(source, args, filename)

    def test_filename_keyword(self):
        with self.assertRaises(SyntaxError) as caught:
            engine.parse_module("x = (\n", filename="k.py")
        self.assertTrue(caught.exception.args[0].endswith(" in k.py"), caught.exception.args[0])

    def test_syntax_error_before_location_policy(self):
        with self.assertRaises(SyntaxError):
            engine.parse_module("(", None, "bogus")


class AcceptedSources(unittest.TestCase):
    def test_parser_accepts_what_only_the_compiler_refuses(self):
        for name, source in ACCEPTED:
            with self.subTest(name=name, source=source):
                cpython_parse(source)  # must not raise
                problem = compare_source(source)
                if problem is not None:
                    self.fail(problem)

    def test_filename_does_not_change_the_tree(self):
        source = "def f(a, b=1):\n    return a + b\n"
        for filename in ("", "x.py", "<tesvaro-native>"):
            with self.subTest(filename=filename):
                self.assertIsNone(compare_source(source, filename))


if __name__ == "__main__":
    unittest.main()

"""parse_module against CPython 3.12's ast.parse, construct by construct.

Each source must give the same ast.dump(..., include_attributes=True) as
ast.parse, and the same type ignores as ast.parse(..., type_comments=True).
"""

import ast
import concurrent.futures
import unittest

import _tesvaro_native_engine as engine
from parse_compare import body_dump, compare_source, cpython_parse

STATEMENTS = [
    ("expr", "x\n"),
    ("empty", ""),
    ("blank lines and comment only", "\n\n# just a comment\n\n"),
    ("no final newline", "x = 1"),
    ("semicolons", "a = 1; b = 2;\n"),
    ("assign chain", "a = b = c = 1\n"),
    ("assign tuple", "a, b = b, a\n"),
    ("assign list target", "[a, b] = c\n"),
    ("assign attribute subscript", "a.b = c[d] = e[1:2] = 3\n"),
    ("assign yield", "def f():\n    x = yield\n    y = yield from z\n"),
    ("augassign all", "".join(f"a {op}= 1\n" for op in "+ - * / // % ** << >> & | ^ @".split())),
    ("augassign attribute", "a.b += 1\nc[0] -= 2\n"),
    ("annassign simple", "x: int\n"),
    ("annassign value", "x: int = 1\n"),
    ("annassign paren name", "(x): int = 1\n"),
    ("annassign attribute", "a.b: int\nc[0]: str = ''\n"),
    ("annassign tuple value", "x: tuple = 1, 2\n"),
    ("annassign targets after other atoms", "(1).real: int\n(x, y)[0]: int\n[x][0]: int\n(yield).a: int\n"
     "f(x).y: int\n(x.y): int\n"),
    ("del", "del a, b.c, d[0], (e, f), [g]\n"),
    ("pass break continue", "while 1:\n    pass\n    break\n    continue\n"),
    ("return", "def f():\n    return\ndef g():\n    return 1, 2\n"),
    ("return star", "def f():\n    return *a, b\n"),
    ("raise", "raise\nraise E\nraise E from None\n"),
    ("global nonlocal", "def f():\n    global a, b\n    def g():\n        nonlocal c\n"),
    ("assert", "assert x\nassert x, 'msg'\n"),
    ("import", "import a\nimport a.b.c\nimport a as b, c.d as e\n"),
    ("from import", "from a import b\nfrom a.b import c as d, e\nfrom . import x\n"),
    ("from import relative", "from .. import x\nfrom ...a import y\nfrom .... import z\n"),
    ("from import parens", "from a import (b,\n    c as d,\n)\n"),
    ("from import star", "from a import *\n"),
    ("if elif else", "if a:\n    pass\nelif b:\n    pass\nelif c:\n    x\nelse:\n    y\n"),
    ("if one line", "if a: b; c\n"),
    ("while else", "while a:\n    b\nelse:\n    c\n"),
    ("for else", "for a, b in c:\n    d\nelse:\n    e\n"),
    ("for star target", "for *a, b in c:\n    pass\n"),
    ("for star iter", "for x in *a, *b:\n    pass\n"),
    ("with", "with a:\n    pass\nwith a as b, c as (d, e):\n    pass\n"),
    ("with parenthesised items", "with (a as b, c as d,):\n    pass\n"),
    ("with parenthesised multiline", "with (\n    open(x) as f,\n    open(y) as g\n):\n    pass\n"),
    ("with parenthesised expr", "with (a, b):\n    pass\nwith (a):\n    pass\n"),
    ("with target attribute", "with a as b.c, d as e[0]:\n    pass\n"),
    (
        "try all clauses",
        "try:\n    a\nexcept E as e:\n    b\nexcept (F, G):\n    c\nexcept:\n    d\n"
        "else:\n    e\nfinally:\n    f\n",
    ),
    ("try finally", "try:\n    a\nfinally:\n    b\n"),
    ("try star", "try:\n    a\nexcept* E as e:\n    b\nexcept* (F, G):\n    c\nelse:\n    d\n"),
    ("try star finally", "try:\n    a\nexcept *E:\n    b\nfinally:\n    c\n"),
    ("class", "class A:\n    pass\n"),
    ("class bases keywords", "class A(B, C, metaclass=M, **kw):\n    x = 1\n"),
    ("class star bases", "class A(*bases):\n    pass\n"),
    ("class empty parens", "class A():\n    pass\n"),
    ("decorators", "@a\n@b.c\n@d(e)\n@f[g]\n@(h := i)\ndef f():\n    pass\n"),
    ("class decorator", "@dataclass(frozen=True)\nclass A:\n    x: int\n"),
    ("decorator any expression", "@x or y\n@lambda f: f\ndef f(): pass\n"),
    ("function returns", "def f() -> int:\n    pass\n"),
    ("function one line", "def f(): return 1\n"),
    ("docstrings", 'def f():\n    """doc"""\nclass A:\n    "doc"\n'),
    ("async def", "async def f():\n    await x\n"),
    ("async for with", "async def f():\n    async for a in b:\n        pass\n    else:\n        c\n"
     "    async with a as b, c:\n        pass\n"),
    ("async comprehension", "async def f():\n    return [x async for x in y if await x]\n"),
    ("await expressions", "async def f():\n    a = await b\n    await c.d()\n    return await e ** 2\n"),
    ("async decorated", "@d\nasync def f(): pass\n"),
    ("type alias", "type X = int\n"),
    ("type alias params", "type X[T] = list[T]\ntype Y[*Ts, **P] = tuple\n"),
    ("type alias bound", "type X[T: int, U: (int, str)] = dict[T, U]\n"),
    ("type as name", "type = 1\ntype.x = 2\nprint(type)\n"),
    ("generic function", "def f[T, *Ts, **P](x: T) -> T:\n    pass\n"),
    ("generic class", "class A[T: int](Base[T]):\n    pass\n"),
    ("generic async def", "async def f[T](): pass\n"),
    ("match soft keyword as name", "match = 1\nmatch.x = 2\ncase = 3\nmatch(x)\n"),
    ("nested blocks", "if a:\n    if b:\n        for c in d:\n            while e:\n                f\n    g\nh\n"),
    ("deep indentation 99", "".join("    " * i + "if x:\n" for i in range(99)) + "    " * 99 + "pass\n"),
]

EXPRESSIONS = [
    ("names and attributes", "a.b.c\n"),
    ("boolop", "a and b and c\na or b\na and b or c and d\n"),
    ("not", "not a\nnot not a\n"),
    ("binops", "a + b - c * d / e // f % g ** h @ i\na << b >> c & d | e ^ f\n"),
    ("power right assoc", "a ** b ** c\n-a ** -b\n"),
    ("unary", "-a\n+a\n~a\n- - a\n"),
    ("compare chain", "a < b <= c > d >= e == f != g\n"),
    ("compare keywords", "a in b\na not in b\na is b\na is not b\n"),
    ("ternary", "a if b else c\na if b else c if d else e\n"),
    ("lambda", "lambda: 0\nlambda x: x\nlambda x, y=1, *a, z, w=2, **k: 0\n"),
    ("lambda posonly", "lambda a, /, b: 0\nlambda a=1, /, *, b: 0\n"),
    ("lambda star only", "lambda *a: 0\nlambda **k: 0\nlambda *, a: 0\n"),
    ("call", "f()\nf(a)\nf(a, b=1)\nf(*a, **b)\nf(a, *b, c=1, *d, **e)\n"),
    ("call generator arg", "f(x for x in y)\n"),
    ("call trailing comma", "f(a,)\nf(a, b=1,)\n"),
    ("subscript", "a[b]\na[b, c]\na[b:c]\na[::]\na[b:c:d]\na[:, 1]\na[*b]\n"),
    ("subscript tuple star", "a[1:2, *b]\na[b, *c] = d\n"),
    ("starred", "*a, b = c\na, *b = c\n[*a] = b\nf(*a)\n{*a, *b}\n[*a, *b]\n"),
    ("tuple", "()\n(a,)\na,\n(a, b)\na, b\n"),
    ("list set dict", "[]\n[a, b]\n{a}\n{a, b}\n{}\n{a: b}\n{a: b, **c, d: e}\n"),
    ("dict unpack only", "{**a, **b}\n"),
    ("parenthesised", "(a)\n((a))\n(a + b) * c\n(yield)\n"),
    ("walrus", "(a := 1)\nif (b := f()) is not None: pass\n[y := 1, y ** 2]\n"),
    ("walrus in comprehension", "[z for x in y if (z := x)]\nf(a := 1)\n"),
    ("walrus in subscript", "a[b := 1]\n"),
    ("slice in subscript with walrus", "a[(b := 1):2]\n"),
    ("list comprehension", "[x for x in y]\n[x for x in y if x if z for w in x]\n"),
    ("set comprehension", "{x for x in y}\n"),
    ("dict comprehension", "{k: v for k, v in items}\n"),
    ("generator", "(x for x in y)\n"),
    ("comprehension tuple target", "[a for a, in b]\n[a for (a, b) in c]\n"),
    ("comprehension ternary", "[a if b else c for d in e]\n"),
    ("async comprehensions", "async def f():\n    [x async for x in y]\n    {x async for x in y}\n"
     "    {k: v async for k, v in y}\n    (x async for x in y)\n"),
    ("yield forms", "def f():\n    yield\n    yield a\n    yield a, b\n    yield from c\n"
     "    x = yield a\n    f((yield))\n"),
    ("await in various", "async def f():\n    [await x for x in y]\n    await (await x)\n"),
    ("ellipsis", "...\na[...]\nx = ...\n"),
    ("constants", "None\nTrue\nFalse\n"),
    ("attribute of literal", "1 .real\n1.0.real\n'a'.join\n"),
    ("conditional lambda", "lambda: a if b else c\n"),
    ("nested calls", "a(b(c(d(e))))\n"),
    ("chained methods", "a.b().c[d].e()\n"),
    ("star expressions in return and assign", "x = *a, *b\n"),
    ("ternary in call", "f(a if b else c, key=d or e)\n"),
    ("deep parentheses 199", "(" * 199 + "a" + ")" * 199 + "\n"),
]

PARAMETERS = [
    ("plain", "def f(a, b): pass\n"),
    ("defaults", "def f(a, b=1, c=2): pass\n"),
    ("annotations", "def f(a: int, b: str = '') -> None: pass\n"),
    ("star args", "def f(*args, **kwargs): pass\n"),
    ("annotated star", "def f(*args: int, **kwargs: str): pass\n"),
    ("starred annotation", "def f(*args: *Ts): pass\n"),
    ("keyword only", "def f(a, *, b, c=1, d): pass\n"),
    ("keyword only after star", "def f(*a, b=1, c): pass\n"),
    ("positional only", "def f(a, /): pass\ndef g(a, b=1, /, c=2): pass\n"),
    ("positional only all", "def f(a, b=1, /, c=2, *d, e, f=3, **g): pass\n"),
    ("trailing commas", "def f(a,): pass\ndef g(*, a,): pass\ndef h(**k,): pass\n"),
    ("multiline", "def f(\n    a,\n    b: int = 1,\n    *c,\n    **d,\n):\n    pass\n"),
    ("default expressions", "def f(a=lambda: 0, b=[x for x in y], c=(1, 2)): pass\n"),
]

PATTERNS = [
    ("value", "match x:\n    case 1:\n        pass\n    case -1:\n        pass\n    case a.b:\n        pass\n"),
    ("complex value", "match x:\n    case 1 + 2j:\n        pass\n    case -1.5 - 2j:\n        pass\n"),
    ("strings", "match x:\n    case 'a' 'b':\n        pass\n    case b'x':\n        pass\n"),
    ("singletons", "match x:\n    case None:\n        pass\n    case True:\n        pass\n"
     "    case False:\n        pass\n"),
    ("capture wildcard", "match x:\n    case a:\n        pass\n    case _:\n        pass\n"),
    ("sequence", "match x:\n    case [a, b]:\n        pass\n    case (a, b):\n        pass\n"
     "    case a, b:\n        pass\n    case []:\n        pass\n    case ():\n        pass\n"),
    ("star", "match x:\n    case [a, *rest]:\n        pass\n    case [*_, b]:\n        pass\n"),
    ("mapping", "match x:\n    case {}:\n        pass\n    case {'a': 1, b.c: d}:\n        pass\n"
     "    case {'a': 1, **rest}:\n        pass\n"),
    ("class", "match x:\n    case A():\n        pass\n    case A(a, b):\n        pass\n"
     "    case A.B(a, c=d):\n        pass\n    case A(c=1, d=[e]):\n        pass\n"),
    ("class underscore keyword", "match x:\n    case A(_=1):\n        pass\n    case A(a=1, _=2):\n"
     "        pass\n    case A(c, d=[e], _=1):\n        pass\n"),
    ("as", "match x:\n    case [a] as b:\n        pass\n    case (1 | 2) as c:\n        pass\n"),
    ("or", "match x:\n    case 1 | 2 | 3:\n        pass\n    case [a] | (a, _):\n        pass\n"),
    ("group", "match x:\n    case (a):\n        pass\n    case ((1)):\n        pass\n"),
    ("guard", "match x:\n    case a if a > 0:\n        pass\n    case _ if (b := 1):\n        pass\n"),
    ("subject tuple", "match a, b:\n    case 1, 2:\n        pass\n"),
    ("subject star", "match *a, b:\n    case _:\n        pass\n"),
    ("subject call", "match f(x):\n    case {**rest}:\n        pass\n"),
    ("nested", "match x:\n    case [A(b={'c': [d, *e]}), (f | g) as h]:\n        pass\n"),
    ("trailing commas", "match x:\n    case [a, b,]:\n        pass\n    case A(a,):\n        pass\n"
     "    case {1: a,}:\n        pass\n"),
]

FSTRINGS = [
    ("plain", "f'abc'\n"),
    ("empty", "f''\nf'{x}'\n"),
    ("fields", "f'a{b}c{d}e'\n"),
    ("conversions", "f'{a!r}{b!s}{c!a}'\n"),
    ("format spec", "f'{a:>10}{b:.2f}{c:x}'\n"),
    ("format spec with fields", "f'{a:{b}.{c}f}'\nf'{a:>{w}}'\n"),
    ("conversion and spec", "f'{a!r:^20}'\n"),
    ("debug", "f'{a=}'\nf'{a = }'\nf'{a=!s}'\nf'{a=:>10}'\nf'{a + b = }'\n"),
    ("doubled braces", "f'{{}}'\nf'{{{a}}}'\nf'a{{b'\n"),
    ("nested quotes", "f\"{'a'}\"\nf'{\"b\"}'\nf'''{'c' + \"d\"}'''\n"),
    ("same quotes nested", "f'{'a'}'\nf\"{\"b\" + f\"{c}\"}\"\n"),
    ("nested fstrings", "f'{f'{f'{x}'}'}'\nf'{f\"{a!r}\":>10}'\n"),
    ("triple quoted multiline", "f'''a\n{b\n + c}\nd'''\n"),
    ("raw", "rf'\\d{a}\\n'\nfr'{a}\\\\'\nRf'\\N{x}'\n"),
    # CPython 3.12 decodes escapes in the format spec even of a raw f-string.
    ("raw format spec", "rf'{a!r:\\n}'\nfr'{a:\\x41\\d}'\nrf'{a:{b}\\t}'\nrf'{a:\\\\}'\n"),
    ("trailing empty spec piece", "f'{a:{b}}'\nf'{a:x{b}}'\nf'{a:{b:x}}'\nf'{a=:{b!r}}'\n"),
    ("escapes", "f'\\n\\t{a}\\x41\\u00e9\\N{BULLET}'\n"),
    ("escaped brace names", "f'\\N{LEFT CURLY BRACKET}{a}'\n"),
    ("implicit concatenation", "'a' f'b{c}' 'd'\nf'{a}' f'{b}'\n"),
    ("concatenation with empty", "'' f''\nf'' 'x'\n"),
    ("u kind with fstring", "u'a' f'{b}'\n"),
    ("lambda in parens", "f'{(lambda: 1)()}'\n"),
    ("walrus in parens", "f'{(x := 1)}'\n"),
    ("dict in field", "f'{ {a: b}[a] }'\n"),
    ("colon in spec", "f'{a:%H:%M}'\n"),
    ("bang not equal", "f'{a != b}'\n"),
    ("comment-free nested spec", "f'{a:{b:{c}}}'\n"),
    ("tuple in field", "f'{a, b}'\n"),
    ("starred in field", "f'{*a,}'\n"),
    ("yield in field", "def g():\n    f'{yield}'\n"),
    ("await in field", "async def g():\n    f'{await a}'\n"),
    ("multiline field expression", "f'{\n    a\n    + b\n}'\n"),
    ("non-ascii", "f'é{ä}ü'\n"),
    ("spec with escape", "f'{a:\\n}'\n"),
    ("field whitespace", "f'{ a }'\nf'{ a !r}'\n"),
    ("comment in multiline field", "f\'\'\'{a # comment\n}\'\'\'\n"),
    ("debug spanning lines", "f\'\'\'{\na\n=\n}\'\'\'\n"),
    ("spec starting with equals", "f'{a:=^10}'\nf'{a:{b}=}'\n"),
    ("concatenation with specs", "f'{a}' 'b' f'{c!s:{d}}'\n"),
    ("non-ascii in spec and field", "x = f'{\"\u00e9\"}{a:\u00e9}'\n"),
    ("triple-quoted string in field", "f\"{\'\'\'x\'\'\'}\"\n"),
    ("set display in spec field", "f'{x:{ {1} }}'\n"),
    # A backslash-newline inside a replacement field is no part of the debug text.
    ("debug text with line continuation", "f'{a=\\\n}'\nf'{a \\\n = }'\nf'{a=\\\n!r}'\n"),
    # The literal piece ends where its last non-empty part ends: a continuation
    # after a doubled brace or a named escape adds nothing to it.
    ("continuation after doubled brace", "f'a{{\\\n'\nf'}}\\\n'\n"),
    ("continuation after named escape", "f'\\N{BULLET}\\\n\\\n'\nf'{a}\\N{BULLET}\\\n'\n"),
]

STRINGS = [
    ("quotes", "'a'\n\"b\"\n'''c'''\n\"\"\"d\"\"\"\n"),
    ("prefixes", "r'\\n'\nR'x'\nb'x'\nB'x'\nbr'\\n'\nRb'x'\nu'x'\nU'x'\n"),
    ("u kind", "u'a'\nx = U'b'\n"),
    ("implicit concatenation", "'a' 'b'\n'a' \"b\" '''c'''\n"),
    ("u concatenation first", "u'a' 'b'\n"),
    ("u concatenation second", "'a' u'b'\n"),
    ("bytes concatenation", "b'a' b'b'\nb'a' rb'\\x'\n"),
    ("multiline concatenation", "x = ('a'\n     'b'\n     'c')\n"),
    ("escapes", "'\\a\\b\\f\\n\\r\\t\\v\\\\\\'\\\"'\n"),
    ("octal hex escapes", "'\\0\\7\\77\\777\\x00\\xff'\n"),
    ("unicode escapes", "'\\u0041\\U0001F600\\u00e9'\n"),
    ("named escapes", "'\\N{LATIN SMALL LETTER A}\\N{BULLET}\\N{GREEK SMALL LETTER ALPHA}'\n"),
    ("named escape lowercase", "'\\N{latin small letter a}'\n"),
    ("named escape aliases", "'\\N{NBSP}\\N{LINE FEED}\\N{BYTE ORDER MARK}\\N{ZWJ}'\n"),
    ("named escape hangul cjk", "'\\N{HANGUL SYLLABLE GA}\\N{CJK UNIFIED IDEOGRAPH-4E00}'\n"),
    ("named escape astral", "'\\N{GRINNING FACE}'\n"),
    ("lone surrogates", "'\\ud800'\n'\\udfff\\ud83d'\n'\\U0000dc00'\n"),
    ("surrogate pair escapes stay separate", "'\\ud83d\\ude00'\n"),
    ("invalid escapes kept", "'\\d\\w\\ '\nb'\\d'\n"),
    ("bytes escapes", "b'\\x00\\xff\\n\\101\\\\'\n"),
    ("bytes unicode escape kept", "b'\\u0041\\N{BULLET}'\n"),
    ("raw keeps backslash quote", "r'\\''\nr\"\\\"\"\n"),
    ("line continuation in string", "'a\\\nb'\n"),
    ("triple quoted newlines", "'''a\nb\n\nc'''\n"),
    ("crlf in triple quoted", "x = '''a\r\nb\r\n'''\ny = 1\r\n"),
    ("crlf line continuation in string", "x = 'a\\\r\nb'\r\n"),
    ("crlf in bytes", "x = b'''a\r\nb'''\n"),
    ("crlf in fstring", "x = f'''{a}\r\n{b}'''\n"),
    ("crlf source", "if x:\r\n    y = 1\r\n    z = 2\r\n"),
    ("non-ascii text", "'héllo wörld'\nx = 'ñ' + 'ß'\n"),
    ("astral text", "'😀 x'\nx = '😀'; y = 1\n"),
    ("nul escape", "'\\x00'\n"),
    ("docstring form feed", "'\\f'\n"),
    ("empty strings", "''\nb''\n''''''\n"),
]

NUMBERS = [
    ("ints", "0\n1\n123\n00\n0_0\n"),
    ("underscores", "1_000_000\n0x_ff\n0b_1010\n0o_777\n1_0.0_1e1_0\n"),
    ("bases", "0x1F\n0XaB\n0o17\n0O17\n0b101\n0B1\n"),
    ("big ints", "12345678901234567890123456789012345678901234567890\n-2**63\n2**64\n"),
    ("int boundaries", "9223372036854775807\n9223372036854775808\n18446744073709551616\n"),
    ("huge hex 5000 digits", "x = 0x" + "f" * 5000 + "\n"),
    ("huge binary", "x = 0b" + "1" * 3000 + "\n"),
    ("decimal at digit limit", "x = " + "9" * 4300 + "\n"),
    ("floats", "1.0\n1.\n.5\n1e10\n1E-10\n1.5e+3\n0e0\n"),
    ("float overflow", "1e400\n-1e400\n1e-400\n"),
    ("float precision", "0.1\n2.2250738585072014e-308\n4.9e-324\n1.7976931348623157e308\n"),
    ("float long mantissa", "3.14159265358979323846264338327950288419716939937510\n"),
    ("imaginary", "1j\n1.5j\n1e3J\n0j\n1_0j\n"),
    ("complex expression", "1 + 2j\n-3j\n"),
    ("leading zeros float", "00.5\n007e1\n09.9\n"),
    ("attribute on int needs space", "1 .bit_length()\n0x1.real\n"),
]

LEXICAL = [
    ("nfkc identifiers", "ﬁ = 1\nℌ = 2\nx = ﬁ + ℌ\n"),
    ("nfkc attribute and def", "a.ﬁ\ndef ℌ(ℍ): pass\n"),
    ("non-ascii identifiers", "é = 1\nπ = 3.14\n变量 = 'x'\nα.β = γ\n"),
    ("identifier with combining mark", "e\u0301 = 1\n"),
    # Keywords are recognised before normalisation: these are plain names.
    ("nfkc names that look like keywords", "\uff49\uff46 = 1\n\u2115one = 1\nx = \uff34rue\n\uff4eot = 2\n"),
    ("nfkc keyword spellings in def", "def \uff44ef(\uff43lass): return \uff43lass.\uff49mport\n"),
    ("nfkc in every name position", "import \ufb01.\u210c as \u210d\nfrom \ufb01 import \u210c\n"
     "class \u210c: pass\nf(\ufb01=1)\nglobal \ufb01\nlambda \ufb01: \ufb01\ntype \u210c[\ufb01] = 1\n"
     "x = f'{\ufb01}'\nmatch x:\n case \u210c(\ufb01=1): pass\n"),
    ("nfkc math letters", "\U0001d431 = 1\n\u00aa\u00ba = 2\n"),
    ("other identifier characters", "a\u00b7b = 1\n\u2118 = 2\n\u212e = 3\n"),
    ("keyword like names", "print = 1\nexec = 2\nnonlocal_ = 3\n"),
    ("soft keywords as names", "_ = 1\ncase = 2\nmatch = 3\ntype = 4\n"),
    ("line continuation", "x = 1 + \\\n    2\n"),
    ("line continuation statement start", "if a and \\\n   b:\n    pass\n"),
    ("continuation crlf", "x = 1 + \\\r\n    2\r\n"),
    ("tabs", "if a:\n\tb = 1\n\tif c:\n\t\td\n"),
    ("tab and spaces consistent", "if a:\n\tif b:\n\t    c\n"),
    ("tab inside line", "x\t=\t1\n"),
    ("form feed", "\x0cx = 1\nif a:\n\x0c    b\n    \x0c    c\n"),
    ("comments", "# c1\nx = 1  # c2\nif a:  # c3\n    # c4\n    b\n# c5\n"),
    ("comment dedent", "if a:\n    b\n  # odd comment\nc\n"),
    ("blank lines in block", "def f():\n\n    a\n\n\n    b\n"),
    ("whitespace only lines", "if a:\n    b\n        \n    c\n"),
    ("brackets span lines", "x = [\n    1,\n\n  2,\n        3]\n"),
    ("comment in brackets", "x = (1,  # one\n     2)  # two\n"),
    ("trailing whitespace at eof", "x = 1\n   "),
    ("no newline after block", "if a:\n    b"),
    ("no newline after comment", "x = 1\n# end"),
    ("non-ascii columns", "é = 'ü' + ä\n"),
    ("bom-free utf8 columns", "x = ('日本', 語)\n"),
    ("dedent to zero many", "if a:\n    if b:\n        if c:\n            d\ne\n"),
]

TYPE_IGNORES = [
    ("plain", "x = 1  # type: ignore\n"),
    ("tag", "x = 1  # type: ignore[misc]\n"),
    ("no spaces", "x = 1  #type:ignore\n"),
    ("tag with text", "import a  # type: ignore  # noqa\n"),
    ("several", "a = 1  # type: ignore\nb = 2\nc = 3  # type: ignore[x, y]\n"),
    ("module start", "# type: ignore\nx = 1\n"),
    ("inside function", "def f():\n    return g()  # type: ignore\n"),
    ("plain comment mentions ignore", "x = 1  # please ignore this\n"),
]


class CompareWithCPython(unittest.TestCase):
    maxDiff = None

    def run_table(self, table):
        for name, source in table:
            with self.subTest(name=name, source=source[:120]):
                problem = compare_source(source)
                if problem is not None:
                    self.fail(problem)

    def test_statements(self):
        self.run_table(STATEMENTS)

    def test_expressions(self):
        self.run_table(EXPRESSIONS)

    def test_parameters(self):
        self.run_table(PARAMETERS)

    def test_patterns(self):
        self.run_table(PATTERNS)

    def test_fstrings(self):
        self.run_table(FSTRINGS)

    def test_strings(self):
        self.run_table(STRINGS)

    def test_numbers(self):
        self.run_table(NUMBERS)

    def test_lexical(self):
        self.run_table(LEXICAL)

    def test_type_ignores(self):
        self.run_table(TYPE_IGNORES)


class ValuesAndIdentity(unittest.TestCase):
    def test_huge_hex_value_is_exact(self):
        # Parsed under the interpreter's default digit limit: the value must
        # still arrive exact although its decimal form has ~6000 digits.
        source = "x = 0x" + "f" * 5000 + "\n"
        value = engine.parse_module(source).body[0].value.value
        self.assertIsInstance(value, int)
        self.assertEqual(value, 16**5000 - 1)

    def test_constant_value_types(self):
        cases = [
            ("1", int, 1),
            ("1.5", float, 1.5),
            ("1e400", float, float("inf")),
            ("2j", complex, 2j),
            ("'\\ud800'", str, "\ud800"),
            ("b'\\xff'", bytes, b"\xff"),
            ("True", bool, True),
            ("None", type(None), None),
            ("...", type(Ellipsis), Ellipsis),
        ]
        for source, kind, value in cases:
            with self.subTest(source=source):
                constant = engine.parse_module(source).body[0].value
                self.assertIs(type(constant.value), kind)
                self.assertEqual(constant.value, value)

    def test_parallel_parses_agree(self):
        # The parse runs without the GIL: threads parsing at the same time
        # must each get the tree a lone parse gives.
        sources = [src for table in (STATEMENTS, FSTRINGS, STRINGS, LEXICAL) for _, src in table]
        expected = [body_dump(engine.parse_module(src)) for src in sources]

        def parse_all(_):
            return [body_dump(engine.parse_module(src)) for src in sources]

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            for result in pool.map(parse_all, range(16)):
                self.assertEqual(result, expected)

    def test_trees_compile(self):
        # The native tree must be usable by the compiler like CPython's own.
        source = "async def f(a, *b, c=1, **d):\n    return [x async for x in a] if c else f'{a!r:>{c}}'\n"
        tree = engine.parse_module(source)
        self.assertEqual(ast.unparse(tree), ast.unparse(cpython_parse(source)))
        compile(tree, "<test>", "exec")


if __name__ == "__main__":
    unittest.main()

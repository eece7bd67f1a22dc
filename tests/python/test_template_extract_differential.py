"""Template extraction against CPython's own parser.

Over a seeded generator of templates (every marker form in every walked
field, LF and CR LF line ends) and over a deterministic sample of the
standard library: every locator's AST path, followed in ast.parse(source)
by attribute and list index, reaches a node of a class its record kind
allows; outside the productions that node's lineno is the record's line and
its source segment holds the resource name; the template key is "template:"
and the first 16 hex digits of the source's SHA-256; compile_validate_source
raises SyntaxError exactly when ast.parse does.

Set TESVARO_FULL_STDLIB=1 to take every standard-library file."""

import ast
import glob
import hashlib
import os
import random
import re
import sysconfig
import tokenize
import unittest
import warnings

import _tesvaro_native_engine as m
from template_extract_fixtures import engine_with_bundle

ENGINE = engine_with_bundle()

CALL = (ast.Call,)
DEFS = (ast.FunctionDef, ast.AsyncFunctionDef)
ALLOWED = {
    "hole.block": (ast.Call, ast.With),
    "hole.expr": CALL,
    "hole.positional_variadic": CALL,
    "hole.named_variadic": CALL,
    "hole.params": (ast.arg, ast.Call),
    "hole.elif": CALL,
    "identifier.demand": (ast.Name, ast.keyword, ast.arg, ast.alias, ast.ImportFrom,
                          ast.ClassDef, ast.Call) + DEFS,
    "identifier.supply": CALL,
    "external.bind": CALL,
    "production.supply": CALL + DEFS,
    "production.elif": DEFS,
    "production.funcargs": (ast.expr,),
    "production.expression": (ast.expr,),
    "production.block": (ast.Module,),
}
PRODUCTIONS = {"__block__", "__expr__", "__funcargs__"}
SEGMENT = re.compile(r"^([a-z_]+)(?:\[(\d+)\])?$")


def resolve(tree, path):
    """The node an AST path names, with its parent."""
    node, parent = tree, None
    if path in ("", "."):
        return node, parent
    for segment in path.split("/"):
        field, index = SEGMENT.match(segment).groups()
        parent = node
        node = getattr(node, field)
        if index is not None:
            node = node[int(index)]
    return node, parent


# --- the template generator -------------------------------------------------

# Marker expressions; {n} is a fresh name.
MARKERS = [
    "tesvaro_hole({n})",
    "tesvaro_insert({n}, v + 1)",
    "tesvaro_pass({n}__tesvaro_arg__)",
    "tesvaro_import(__tesvaro_assign__{n})",
    "tesvaro_export({n})",
    "tesvaro_bind_external({n})",
    "obj.tesvaro_ref(a, external={n})",
    "tesvaro_ref(a, b, external={n})",
    "{n}__tesvaro_arg__",
    "tesvaro_keep({n})",
    "tesvaro_funcargs(a, __tesvaro_ph_0__=tesvaro_import({n}))",
    "tesvaro_for({n})",
    "tesvaro_comment('{n}')",
    "(\n    tesvaro_hole({n})\n)",
]

# Expression places; each {m} is a marker expression.
EXPRESSION_SLOTS = [
    "{m}", "x = {m}", "x = y = {m}", "f({m})", "f(k={m})", "f(*{m})", "f(**{m})",
    "f(\n    a,\n    {m},\n)", "[*{m}]", "{{**{m}}}", "{{{m}: {m}}}", "({m}, 1)", "{{{m}}}",
    "{m} + {m}", "-{m}", "a and {m}", "(q := {m})", "lambda q={m}: {m}",
    "{m} if {m} else {m}", "[v for v in {m} if {m}]", "{{k: {m} for k in {m}}}",
    "({m} for v in w)", "{m} < {m}", "f'{{{m}!r:{{{m}}}}}'", "{m}.attr", "{m}[{m}]",
    "x[{m}:{m}:{m}]", "del x[{m}]", "assert {m}, {m}", "raise {m} from {m}", "x += {m}",
    "x: {m} = {m}", "for v in {m}:\n    pass\nelse:\n    {m}", "while {m}:\n    {m}",
    "if {m}:\n    {m}\nelse:\n    {m}", "def f(a: {m} = {m}, /, b={m}, *c: {m}, d={m}, **e: {m}):\n"
    "    {m}", "def f() -> {m}:\n    pass", "class C({m}, k={m}, **{m}):\n    {m}",
    "@{m}\ndef f():\n    pass", "try:\n    {m}\nexcept {m}:\n    {m}\nelse:\n    {m}\n"
    "finally:\n    {m}", "with open(p), {m} as w:\n    {m}", "match {m}:\n    case {{1: v}} if {m}:\n"
    "        {m}", "async def g():\n    await {m}\n    async for v in {m}:\n        {m}\n"
    "    async with {m}:\n        {m}", "def g():\n    yield {m}\n    yield from {m}\n"
    "    return {m}", "type T = {m}", "global z\n{m}",
]

# Statement forms of the marker language; {n} a fresh name, {h} an earlier
# hole name (or a fresh one).
STATEMENT_FORMS = [
    "with tesvaro_hole({n}) as tesvaro_fallback:\n    pass",
    "if a:\n    pass\nelif tesvaro_elif({n}):\n    pass\n    tesvaro_comment('c')",
    "@tesvaro_insert({h})\ndef g_{n}():\n    pass",
    "@tesvaro_insert({h}, kind='block', order=2, ref=r)\nclass K_{n}:\n    pass",
    "def tesvaro_elif(a__tesvaro_arg__):\n    pass",
    "def tesvaro_params({n}__tesvaro_param_hole__, b__tesvaro_arg__=1):\n    pass",
    "def {n}__tesvaro_arg__(p__tesvaro_param_hole__, *, q__tesvaro_arg__):\n    pass",
    "class {n}__tesvaro_keep__(B__tesvaro_arg__, m__tesvaro_arg__=1):\n    pass",
    "from m_{n}__tesvaro_arg__ import a__tesvaro_arg__ as b__tesvaro_arg__",
    "import {n}__tesvaro_arg__, x.y__tesvaro_arg__ as z",
    "tesvaro_keep(__tesvaro_assign__{n})",
    "def __tesvaro_root__{n}():\n    tesvaro_keep(k)\n    x = 1",
]

# Bodies a form can be nested in; {b} is the indented body.
WRAPPERS = [
    "{b}", "def outer_{n}(self):\n{b}", "class Outer_{n}:\n{b}", "if a:\n{b}",
    "with c:\n{b}", "try:\n{b}\nexcept E:\n{b}", "for i in r:\n{b}",
    "async def co_{n}():\n{b}",
]


class Generator:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.count = 0
        self.holes = []

    def name(self):
        self.count += 1
        return f"n{self.count}"

    def marker(self, template=None):
        template = template or self.rng.choice(MARKERS)
        name = self.name()
        if template.startswith("tesvaro_hole"):
            self.holes.append(name)
        return template.replace("{n}", name)

    def fill(self, slot, first_marker=None):
        out = slot
        while "{m}" in out:
            marker = self.marker(first_marker)
            first_marker = None
            out = out.replace("{m}", marker, 1)
        return out.replace("{{", "{").replace("}}", "}")

    def statement_form(self, form):
        hole = self.rng.choice(self.holes) if self.holes and self.rng.random() < 0.8 else "h0"
        return form.replace("{h}", hole).replace("{n}", self.name())

    def wrap(self, text):
        wrapper = self.rng.choice(WRAPPERS)
        if wrapper == "{b}":
            return text
        body = "\n".join("    " + line for line in text.split("\n"))
        return wrapper.replace("{n}", self.name()).replace("{b}", body)

    def unit(self, slot=None, marker=None, form=None):
        if form is not None:
            text = self.statement_form(form)
        else:
            slot = slot or self.rng.choice(EXPRESSION_SLOTS)
            # An expression-form insert is never a decorator.
            if slot.startswith("@") and marker and marker.startswith("tesvaro_insert"):
                marker = None
            text = self.fill(slot, marker)
            if slot.startswith("@"):
                text = text.replace("@tesvaro_insert(", "@deco(")
        return self.wrap(text)

    def template(self, units):
        head = []
        if self.rng.random() < 0.5:
            head.append("'''Docstring.'''")
        if self.rng.random() < 0.5:
            head.append("tesvaro_pyimport(os)")
        return "\n".join(head + units) + ("\n" if self.rng.random() < 0.8 else "")

    def corpus(self):
        """Templates holding every (slot, marker) pair and every statement
        form at least once, then random ones."""
        units = [(slot, marker, None) for slot in EXPRESSION_SLOTS for marker in MARKERS]
        units += [(None, None, form) for form in STATEMENT_FORMS] * 3
        self.rng.shuffle(units)
        templates = []
        while units:
            size = self.rng.randint(1, 6)
            chosen, units = units[:size], units[size:]
            templates.append(self.template([self.unit(*u) for u in chosen]))
        for _ in range(150):
            templates.append(self.template([self.unit() for _ in range(self.rng.randint(1, 5))]))
        # Single-statement templates take the expression productions.
        for marker in MARKERS:
            templates.append(self.fill("f({m})", marker))
            templates.append(self.marker(marker))
        return templates


def stdlib_sources():
    files = sorted(glob.glob(os.path.join(sysconfig.get_paths()["stdlib"], "**", "*.py"),
                             recursive=True))
    if not os.environ.get("TESVARO_FULL_STDLIB"):
        files = files[::4]
    for path in files:
        try:
            with tokenize.open(path) as handle:
                yield path, handle.read()
        except (OSError, SyntaxError, UnicodeDecodeError):
            continue


class Differential(unittest.TestCase):
    def check_template(self, source, kinds_seen=None, markers_may_fail=False):
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                tree = ast.parse(source)
        except (SyntaxError, ValueError):
            tree = None
        try:
            m.compile_validate_source(source)
            refused = False
        except SyntaxError:
            refused = True
        except ValueError:
            refused = False
        self.assertEqual(refused, tree is None, "compile_validate_source and ast.parse")
        if tree is None:
            with self.assertRaises(SyntaxError):
                m.extract_template_snapshot(ENGINE, source)
            return
        try:
            snapshot = m.extract_template_snapshot(ENGINE, source)
        except ValueError:
            if markers_may_fail:
                return
            raise
        self.assertEqual(snapshot["templates"][0]["template_key"],
                         "template:" + hashlib.sha256(source.encode()).hexdigest()[:16])
        for locator, record in zip(snapshot["locators"], snapshot["records"], strict=True):
            kind, name = record["inventory_kind"], record["resource_name"]
            path = locator["ast_path"]
            line = int(locator["authored_summary"].rpartition(" at line ")[2])
            with self.subTest(path=path, kind=kind, name=name):
                node, parent = resolve(tree, path)
                if kinds_seen is not None:
                    kinds_seen.add(kind)
                if kind == "external.bind" and path.endswith("/args[0]") and not (
                        isinstance(node, ast.Call) and isinstance(node.func, ast.Name)
                        and node.func.id == "tesvaro_bind_external"):
                    # A tesvaro_ref bind is located at the call's first
                    # argument; the call holds the name.
                    self.assertIsInstance(node, ast.expr)
                    node = resolve(tree, path[: -len("/args[0]")])[0]
                    self.assertIsInstance(node, ast.Call)
                    self.assertIn(name, [k.value.id for k in node.keywords
                                         if k.arg == "external"])
                self.assertIsInstance(node, ALLOWED[kind])
                if name in PRODUCTIONS:
                    continue
                self.assertEqual(node.lineno, line)
                segment = ast.get_source_segment(source, node)
                self.assertIsNotNone(segment)
                self.assertIn(name, segment)

    def test_generated_templates(self):
        kinds_seen = set()
        templates = Generator(20261219).corpus()
        for index, source in enumerate(templates):
            for variant in (source, source.replace("\n", "\r\n")):
                with self.subTest(index=index, crlf=variant is not source):
                    self.check_template(variant, kinds_seen)
        self.assertEqual(kinds_seen, set(ALLOWED))

    def test_truncated_templates(self):
        # Cutting a template anywhere gives sources that parse or not; both
        # parsers must agree on which.
        rng = random.Random(7)
        templates = Generator(99).corpus()
        for index, source in enumerate(templates[:200]):
            cut = source[: rng.randint(0, len(source))]
            with self.subTest(index=index, cut=cut):
                self.check_template(cut, markers_may_fail=True)

    def test_standard_library(self):
        checked = 0
        for path, source in stdlib_sources():
            with self.subTest(path=path):
                self.check_template(source)
                checked += 1
        self.assertGreater(checked, 100)


if __name__ == "__main__":
    unittest.main()

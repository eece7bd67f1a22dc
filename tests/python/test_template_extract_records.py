"""Template records as extract_template_snapshot reports them: one row per
record kind, per MarkerContext, per walked field and per place not walked,
the owner-path and order cases, the productions and every marker message."""

import unittest

import _tesvaro_native_engine as m
from template_extract_fixtures import SCHEMA_ERROR, engine_with_bundle

ENGINE = engine_with_bundle()


def records_of(source, line_number=1):
    """(ast_path, inventory_kind, resource_name, line, code_owner) per record."""
    snapshot = m.extract_template_snapshot(ENGINE, source, None, line_number)
    out = []
    for locator, record in zip(snapshot["locators"], snapshot["records"], strict=True):
        summary = locator["authored_summary"]
        name, _, line = summary.rpartition(" at line ")
        assert name == record["resource_name"], summary
        out.append((locator["ast_path"], record["inventory_kind"], record["resource_name"],
                    int(line), tuple(record["code_owner"])))
    return out


def walk_records(source):
    """The records of the walk, without the template's own productions."""
    return [r for r in records_of(source)
            if r[2] not in ("__block__", "__expr__", "__funcargs__")]


class RecordTables(unittest.TestCase):
    def check(self, cases):
        for source, expected in cases:
            with self.subTest(source=source):
                self.assertEqual(walk_records(source), expected)

    def test_record_kinds(self):
        self.check([
            ("tesvaro_hole(x)", [("body[0]/value", "hole.block", "x", 1, ())]),
            ("y = tesvaro_hole(x)", [("body[0]/value", "hole.expr", "x", 1, ())]),
            ("f(*tesvaro_hole(x))",
             [("body[0]/value/args[0]/value", "hole.positional_variadic", "x", 1, ())]),
            ("f(**tesvaro_hole(x))",
             [("body[0]/value/keywords[0]/value", "hole.named_variadic", "x", 1, ())]),
            ("def f(p__tesvaro_param_hole__): pass",
             [("body[0]/args/args[0]", "hole.params", "p", 1, ("f",))]),
            ("if a:\n    pass\nelif tesvaro_elif(e):\n    pass",
             [("body[0]/orelse[0]/test", "hole.elif", "e", 3, ())]),
            ("x__tesvaro_arg__", [("body[0]/value", "identifier.demand", "x", 1, ())]),
            ("tesvaro_export(x)", [("body[0]/value", "identifier.supply", "x", 1, ())]),
            ("tesvaro_bind_external(x)", [("body[0]/value", "external.bind", "x", 1, ())]),
            ("y = tesvaro_insert(x, 1)", [("body[0]/value", "production.supply", "x", 1, ())]),
            ("def tesvaro_params(): pass",
             [("body[0]", "production.supply", "tesvaro_params", 1, ())]),
            ("def tesvaro_elif(): pass",
             [("body[0]", "production.elif", "tesvaro_elif", 1, ())]),
            ("with tesvaro_hole(b) as tesvaro_fallback:\n    pass",
             [("body[0]", "hole.block", "b", 1, ())]),
        ])

    def test_anchors_and_surfaces(self):
        cases = [
            ("tesvaro_hole(x)", "splice-body-at-marker", "tesvaro.surface.block.hole"),
            ("y = tesvaro_hole(x)", "replace-expression", "tesvaro.surface.expression.hole"),
            ("f(*tesvaro_hole(x))", "splice-call-arguments", "tesvaro.surface.funcargs.hole"),
            ("def f(p__tesvaro_param_hole__): pass", "splice-parameters",
             "tesvaro.surface.parameter.hole"),
            ("if a:\n    pass\nelif tesvaro_elif(e):\n    pass", "append-clause",
             "tesvaro.surface.elif.target"),
            ("x__tesvaro_arg__", "rewrite-identifier", "tesvaro.surface.identifier.demand"),
            ("tesvaro_export(x)", "rewrite-identifier", "tesvaro.surface.identifier.supply"),
            ("tesvaro_bind_external(x)", "bind-external", "tesvaro.surface.external.demand"),
            ("y = tesvaro_insert(x, 1)", "copy-expression",
             "tesvaro.surface.expression.production"),
            ("def tesvaro_params(): pass", "copy-parameters",
             "tesvaro.surface.parameter.production"),
            ("def tesvaro_elif(): pass", "copy-clause", "tesvaro.surface.elif.production"),
            ("tesvaro_funcargs(a)", "copy-call-arguments", "tesvaro.surface.funcargs.production"),
            ("f()", "copy-expression", "tesvaro.surface.expression.production"),
            ("x = 1", "copy-block", "tesvaro.surface.block.production"),
        ]
        for source, anchor, surface in cases:
            with self.subTest(source=source):
                snapshot = m.extract_template_snapshot(ENGINE, source)
                locator, record = snapshot["locators"][0], snapshot["records"][0]
                self.assertEqual(locator["materialization_anchor"], anchor)
                self.assertEqual(record["surface_key"], surface)
                self.assertEqual(locator["role_key"], record["inventory_kind"])

    def test_marker_contexts(self):
        self.check([
            # 0: statement
            ("tesvaro_hole(x)", [("body[0]/value", "hole.block", "x", 1, ())]),
            # 1: expression
            ("y = [tesvaro_hole(x)]", [("body[0]/value/elts[0]", "hole.expr", "x", 1, ())]),
            ("class C(**tesvaro_hole(h)): pass",
             [("body[0]/keywords[0]/value", "hole.expr", "h", 1, ("C",))]),
            # 2: argument and keyword value
            ("f(tesvaro_hole(x))", [("body[0]/value/args[0]", "hole.expr", "x", 1, ())]),
            ("f(k=tesvaro_hole(x))",
             [("body[0]/value/keywords[0]/value", "hole.expr", "x", 1, ())]),
            ("f(tesvaro_insert(x, e))",
             [("body[0]/value/args[0]", "hole.expr", "x", 1, ()),
              ("body[0]/value/args[0]", "production.supply", "x", 1, ())]),
            # 3: starred
            ("[*tesvaro_hole(x)]",
             [("body[0]/value/elts[0]/value", "hole.positional_variadic", "x", 1, ())]),
            ("f(*tesvaro_insert(x, e))",
             [("body[0]/value/args[0]/value", "hole.positional_variadic", "x", 1, ()),
              ("body[0]/value/args[0]/value", "production.supply", "x", 1, ())]),
            # 4: double star
            ("{**tesvaro_hole(x)}",
             [("body[0]/value/values[0]", "hole.named_variadic", "x", 1, ())]),
            ("f(**tesvaro_insert(x, e))",
             [("body[0]/value/keywords[0]/value", "hole.named_variadic", "x", 1, ()),
              ("body[0]/value/keywords[0]/value", "production.supply", "x", 1, ())]),
            # tesvaro_keep makes records only as a statement.
            ("tesvaro_export(k)\nf(tesvaro_keep(k))",
             [("body[0]/value", "identifier.supply", "k", 1, ())]),
            ("tesvaro_export(k)\ntesvaro_keep(k)",
             [("body[0]/value", "identifier.supply", "k", 1, ()),
              ("body[1]/value", "identifier.supply", "k", 2, ())]),
        ])

    def test_walked_fields(self):
        self.check([
            ("def f(a__tesvaro_arg__, b__tesvaro_arg__=1, *args__tesvaro_arg__, "
             "c__tesvaro_arg__, d__tesvaro_arg__=tesvaro_hole(h), **kw__tesvaro_arg__): pass",
             [("body[0]/args/args[0]", "identifier.demand", "a", 1, ("f",)),
              ("body[0]/args/args[1]", "identifier.demand", "b", 1, ("f",)),
              ("body[0]/args/kwonlyargs[0]", "identifier.demand", "c", 1, ("f",)),
              ("body[0]/args/kwonlyargs[1]", "identifier.demand", "d", 1, ("f",)),
              ("body[0]/args/kw_defaults[1]", "hole.expr", "h", 1, ("f",)),
              ("body[0]/args/vararg", "identifier.demand", "args", 1, ("f",)),
              ("body[0]/args/kwarg", "identifier.demand", "kw", 1, ("f",))]),
            ("def f(a, /, b=tesvaro_hole(g), c=tesvaro_hole(h)): pass",
             [("body[0]/args/defaults[0]", "hole.expr", "g", 1, ("f",)),
              ("body[0]/args/defaults[1]", "hole.expr", "h", 1, ("f",))]),
            ("def f(a: tesvaro_hole(h)): pass",
             [("body[0]/args/args[0]/annotation", "hole.expr", "h", 1, ("f",))]),
            ("try:\n    pass\nexcept tesvaro_hole(t):\n    pass\n    tesvaro_hole(h)\n"
             "else:\n    tesvaro_hole(e)\nfinally:\n    tesvaro_hole(f)\n",
             [("body[0]/handlers[0]/type", "hole.expr", "t", 3, ()),
              ("body[0]/handlers[0]/body[1]/value", "hole.block", "h", 5, ()),
              ("body[0]/orelse[0]/value", "hole.block", "e", 7, ()),
              ("body[0]/finalbody[0]/value", "hole.block", "f", 9, ())]),
            ("match s:\n    case 1:\n        pass\n    case 2:\n        tesvaro_hole(h)\n",
             [("body[0]/cases[1]/body[0]/value", "hole.block", "h", 5, ())]),
            ("for t__tesvaro_arg__ in tesvaro_hole(i):\n    pass\nelse:\n    tesvaro_hole(e)\n",
             [("body[0]/target", "identifier.demand", "t", 1, ()),
              ("body[0]/iter", "hole.expr", "i", 1, ()),
              ("body[0]/orelse[0]/value", "hole.block", "e", 4, ())]),
            ("while tesvaro_hole(t):\n    tesvaro_hole(b)\n",
             [("body[0]/test", "hole.expr", "t", 1, ()),
              ("body[0]/body[0]/value", "hole.block", "b", 2, ())]),
            ("x: tesvaro_hole(a) = tesvaro_hole(v)\ny += tesvaro_hole(w)\n"
             "del z__tesvaro_arg__\n",
             [("body[0]/annotation", "hole.expr", "a", 1, ()),
              ("body[0]/value", "hole.expr", "v", 1, ()),
              ("body[1]/value", "hole.expr", "w", 2, ()),
              ("body[2]/targets[0]", "identifier.demand", "z", 3, ())]),
            ("raise tesvaro_hole(e) from tesvaro_hole(c)\nassert tesvaro_hole(t), tesvaro_hole(m)",
             [("body[0]/exc", "hole.expr", "e", 1, ()), ("body[0]/cause", "hole.expr", "c", 1, ()),
              ("body[1]/test", "hole.expr", "t", 2, ()), ("body[1]/msg", "hole.expr", "m", 2, ())]),
            ("import a__tesvaro_arg__ as b__tesvaro_arg__\nfrom m__tesvaro_arg__ import y",
             [("body[0]/names[0]", "identifier.demand", "a", 1, ()),
              ("body[0]/names[0]", "identifier.demand", "b", 1, ()),
              ("body[1]", "identifier.demand", "m", 2, ())]),
            ("[v for v in tesvaro_hole(h) if tesvaro_hole(g)]",
             [("body[0]/value/generators[0]/iter", "hole.expr", "h", 1, ()),
              ("body[0]/value/generators[0]/ifs[0]", "hole.expr", "g", 1, ())]),
            ("{tesvaro_hole(k): tesvaro_hole(v) for q in r}",
             [("body[0]/value/key", "hole.expr", "k", 1, ()),
              ("body[0]/value/value", "hole.expr", "v", 1, ())]),
            ("f'{tesvaro_hole(h):{tesvaro_hole(s)}}'",
             [("body[0]/value/values[0]/value", "hole.expr", "h", 1, ()),
              ("body[0]/value/values[0]/format_spec/values[0]/value", "hole.expr", "s", 1, ())]),
            ("x[tesvaro_hole(a):tesvaro_hole(b)]",
             [("body[0]/value/slice/lower", "hole.expr", "a", 1, ()),
              ("body[0]/value/slice/upper", "hole.expr", "b", 1, ())]),
            ("tesvaro_hole(a) if tesvaro_hole(t) else lambda: tesvaro_hole(b)",
             [("body[0]/value/test", "hole.expr", "t", 1, ()),
              ("body[0]/value/body", "hole.expr", "a", 1, ()),
              ("body[0]/value/orelse/body", "hole.expr", "b", 1, ())]),
            ("f(k__tesvaro_arg__=1)",
             [("body[0]/value/keywords[0]", "identifier.demand", "k", 1, ())]),
            ("obj__tesvaro_arg__.tesvaro_ref(a, external=b)",
             [("body[0]/value/func/value", "identifier.demand", "obj", 1, ()),
              ("body[0]/value/args[0]", "external.bind", "b", 1, ())]),
            ("f(\n    a,\n    tesvaro_hole(h),\n)",
             [("body[0]/value/args[1]", "hole.expr", "h", 3, ())]),
            ("a = 1\r\nb = tesvaro_hole(x)\r\n", [("body[1]/value", "hole.expr", "x", 2, ())]),
        ])

    def test_places_not_walked(self):
        self.check([
            ("def f() -> tesvaro_hole(r): pass", []),
            ("def f[T: tesvaro_hole(t)](): pass", []),
            ("class C[T: tesvaro_hole(t)]: pass", []),
            ("with open(p__tesvaro_arg__) as f:\n    pass", []),
            ("async def g():\n    async with tesvaro_hole(a) as b:\n        pass", []),
            ("match tesvaro_hole(s):\n    case C(x=tesvaro_hole(p)) if tesvaro_hole(g):\n"
             "        pass", []),
            ("try:\n    pass\nexcept E as e__tesvaro_arg__:\n    pass", []),
            ("if a:\n    pass\nelif tesvaro_elif(e, x__tesvaro_arg__):\n    pass",
             [("body[0]/orelse[0]/test", "hole.elif", "e", 3, ())]),
            ("@deco(a__tesvaro_arg__)\ndef tesvaro_params():\n    tesvaro_hole(h)",
             [("body[0]", "production.supply", "tesvaro_params", 2, ())]),
            ("@tesvaro_insert(x, ref=a__tesvaro_arg__)\ndef f(): pass", []),
            ("o.attr__tesvaro_arg__", []),
            ("'tesvaro_hole(x)'", []),
            ("global a__tesvaro_arg__\ntype T = tesvaro_hole(h)", []),
            ("obj.tesvaro_hole(x)", []),
            ("tesvaro_ref(a)", []),
        ])

    def test_owner_paths_and_order(self):
        self.check([
            ("class C:\n    def run__tesvaro_arg__(self):\n        tesvaro_hole(h)\n",
             [("body[0]/body[0]", "identifier.demand", "run", 2, ("C",)),
              ("body[0]/body[0]/body[0]/value", "hole.block", "h", 3, ("C", "run"))]),
            ("def __tesvaro_arg__():\n    tesvaro_hole(h)\n",
             [("body[0]", "identifier.demand", "", 1, ()),
              ("body[0]/body[0]/value", "hole.block", "h", 2, ("",))]),
            ("class K__tesvaro_keep__:\n    def p__tesvaro_param_hole__(self):\n"
             "        x = lambda: tesvaro_hole(h)\n",
             [("body[0]/body[0]/body[0]/value/body", "hole.expr", "h", 3, ("K", "p"))]),
            # Body before decorators; decorators carry the extended owner.
            ("@d(tesvaro_hole(h))\nclass C:\n    x = tesvaro_hole(i)\n",
             [("body[0]/body[0]/value", "hole.expr", "i", 3, ("C",)),
              ("body[0]/decorator_list[0]/args[0]", "hole.expr", "h", 1, ("C",))]),
            # Insert decorators come before parameters and body, and only see
            # earlier holes.
            ("with tesvaro_hole(x) as tesvaro_fallback:\n    pass\n@tesvaro_insert(x)\n"
             "def f(p__tesvaro_param_hole__):\n    pass\n",
             [("body[0]", "hole.block", "x", 1, ()),
              ("body[1]/decorator_list[0]", "hole.block", "x", 3, ("f",)),
              ("body[1]/args/args[0]", "hole.params", "p", 4, ("f",))]),
            ("@tesvaro_insert(x)\ndef f():\n    tesvaro_hole(x)\n",
             [("body[0]/body[0]/value", "hole.block", "x", 3, ("f",))]),
            ("def tesvaro_elif(a__tesvaro_arg__):\n    pass",
             [("body[0]", "production.elif", "tesvaro_elif", 1, ()),
              ("body[0]/args/args[0]", "identifier.demand", "a", 1, ("tesvaro_elif",))]),
            # Rule A and the walk of the argument.
            ("tesvaro_pass(x__tesvaro_arg__)",
             [("body[0]/value", "identifier.demand", "x", 1, ()),
              ("body[0]/value/args[0]", "identifier.demand", "x", 1, ())]),
            ("tesvaro_export(__tesvaro_assign__x)\ntesvaro_pass(__tesvaro_assign__x)",
             [("body[0]/value", "identifier.demand", "__tesvaro_assign__x", 1, ()),
              ("body[0]/value", "identifier.supply", "__tesvaro_assign__x", 1, ()),
              ("body[1]/value", "identifier.demand", "__tesvaro_assign__x", 2, ()),
              ("body[1]/value", "identifier.supply", "__tesvaro_assign__x", 2, ())]),
            ("tesvaro_pass(__tesvaro_assign__x)",
             [("body[0]/value", "identifier.demand", "__tesvaro_assign__x", 1, ())]),
            ("tesvaro_import(__tesvaro_assign__x)",
             [("body[0]/value", "identifier.demand", "__tesvaro_assign__x", 1, ()),
              ("body[0]/value", "identifier.supply", "__tesvaro_assign__x", 1, ())]),
            # The export set is filled before the walk, from if bodies but not
            # from for bodies.
            ("tesvaro_keep(x)\nif a:\n    tesvaro_export(x)\n",
             [("body[0]/value", "identifier.supply", "x", 1, ()),
              ("body[1]/body[0]/value", "identifier.supply", "x", 3, ())]),
            ("tesvaro_keep(x)\nfor a in b:\n    tesvaro_export(x)\n",
             [("body[1]/body[0]/value", "identifier.supply", "x", 3, ())]),
            ("tesvaro_import(y)\ntesvaro_keep(y)",
             [("body[0]/value", "identifier.demand", "y", 1, ()),
              ("body[1]/value", "identifier.demand", "y", 2, ())]),
        ])

    def test_productions(self):
        cases = [
            ("tesvaro_funcargs(a)", 1,
             [("body[0]/value", "production.funcargs", "__funcargs__", 1, ())]),
            ("f()", 7, [("body[0]/value", "production.expression", "__expr__", 1, ()),
                        (".", "production.block", "__block__", 7, ())]),
            ("tesvaro_pyimport(os)\ntesvaro_keep(k)\nf()", 7,
             [("body[2]/value", "production.expression", "__expr__", 3, ()),
              (".", "production.block", "__block__", 3, ())]),
            ("'''doc'''\nf()", 7, [(".", "production.block", "__block__", 7, ())]),
            ("tesvaro_comment('c')\nf()", 7, [(".", "production.block", "__block__", 7, ())]),
            ("tesvaro_insert(x, e)", 7,
             [("body[0]/value", "production.supply", "x", 1, ()),
              (".", "production.block", "__block__", 7, ())]),
            ("def tesvaro_params(p): pass", 7,
             [("body[0]", "production.supply", "tesvaro_params", 1, ())]),
            ("def tesvaro_elif(): pass", 7,
             [("body[0]", "production.elif", "tesvaro_elif", 1, ()),
              (".", "production.block", "__block__", 7, ())]),
        ]
        for source, line_number, expected in cases:
            with self.subTest(source=source, line_number=line_number):
                self.assertEqual(records_of(source, line_number), expected)

    def test_block_line(self):
        # source -> the __block__ line with line_number 1 and with 7.
        cases = [
            ("", 1, 7),
            ("x = 1", 1, 7),
            ("\n\n\nx = 1\n", 4, 4),
            ("\n\n\nfor x in y:\n    pass\n", 1, 7),
            ("\n\n\nwhile x:\n    pass\n", 1, 7),
            ("def __tesvaro_root__main():\n    tesvaro_keep(a)\n\n\n\n    x = 1\n", 6, 6),
            ("def __tesvaro_root__main():\n    tesvaro_keep(a)\n", 2, 2),
            ("\ndef __tesvaro_root__a():\n    x = 1\ndef __tesvaro_root__b():\n    y = 2\n",
             2, 2),
            ("\nasync def __tesvaro_root__a():\n\n    x = 1\n", 2, 2),
            ("tesvaro_pyimport(os)\n\ny = 2\n", 3, 3),
            ("tesvaro_pyimport(os)\ntesvaro_keep(x)\n", 1, 7),
            ("\ntesvaro_pyimport(os)\n", 2, 2),
        ]
        for source, line_1, line_7 in cases:
            with self.subTest(source=source):
                for line_number, line in ((1, line_1), (7, line_7)):
                    block = records_of(source, line_number)[-1]
                    self.assertEqual(block, (".", "production.block", "__block__", line, ()))

    def test_marker_messages(self):
        expects = ("tesvaro_insert expects 1 positional argument (decorator) or 2 positional "
                   "arguments (expression)")
        m1 = ("tesvaro_import(...) / tesvaro_export(...) are only valid as direct "
              "__tesvaro_ph_{N}__= carriers inside tesvaro_funcargs(...)")
        cases = [
            ("tesvaro_hole()", "tesvaro_hole requires a name argument"),
            ("tesvaro_hole('x')", "tesvaro_hole name argument must be a bare identifier"),
            ("f(tesvaro_keep())", "tesvaro_keep requires a name argument"),
            ("tesvaro_elif(x)", "unsupported native direct call marker: tesvaro_elif"),
            ("tesvaro_params(x)", "unsupported native direct call marker: tesvaro_params"),
            ("tesvaro_(x)", "unsupported native direct call marker: tesvaro_"),
            ("tesvaro_ref(a, external='b')",
             "tesvaro_ref external argument must be a bare identifier"),
            ("with tesvaro_hole(x):\n    pass",
             "defaulted block holes require `as tesvaro_fallback`"),
            ("with tesvaro_hole(x) as other:\n    pass",
             "defaulted block holes require `as tesvaro_fallback`"),
            ("tesvaro_insert(x)", expects),
            ("@tesvaro_insert(x, e)\ndef f(): pass", expects),
            ("tesvaro_insert(x, e, **k)", "tesvaro_insert does not accept **kwargs"),
            ("tesvaro_insert(x, e, ref=r)",
             "tesvaro_insert ref= is only valid on decorator-form shells"),
            ("tesvaro_insert(x, e, kind='block')",
             "tesvaro_insert kind= is only valid on decorator-form shells"),
            ("@tesvaro_insert(x, kind=k)\ndef f(): pass",
             "tesvaro_insert kind= must be a string constant"),
            ("@tesvaro_insert(x, kind='expr')\ndef f(): pass",
             "tesvaro_insert kind= must be the literal string 'block', 'elif', or 'params'"),
            ("tesvaro_insert(x, e, order=True)", "tesvaro_insert order must be an integer constant"),
            ("tesvaro_insert(x, e, order=-1)", "tesvaro_insert order must be an integer constant"),
            ("@tesvaro_insert(x, pyimport=())\ndef f(): pass",
             "tesvaro_insert pyimport= is only valid on expression-form inserts"),
            ("tesvaro_insert(x, e, pyimport=[])", "tesvaro_insert pyimport= must be a tuple"),
            ("tesvaro_insert(x, e, pyimport=(g(),))",
             "tesvaro_insert pyimport= entries must be tesvaro_pyimport(...) calls"),
            ("tesvaro_insert(x, e, other=1)", "tesvaro_insert does not accept keyword `other`"),
            ("tesvaro_funcargs(g(tesvaro_export(c)))", m1),
            ("tesvaro_funcargs(_=1)",
             "keyword `_` is reserved inside tesvaro_funcargs(...); use "
             "__tesvaro_ph_{N}__=tesvaro_import/export(...) for payload-local directives"),
            ("tesvaro_funcargs(__tesvaro_ph_01__=tesvaro_import(b))",
             "tesvaro_funcargs directive placeholder names must match __tesvaro_ph_{N}__"),
            ("tesvaro_funcargs(__tesvaro_ph___=tesvaro_import(b))",
             "tesvaro_funcargs directive placeholder names must match __tesvaro_ph_{N}__"),
            ("tesvaro_funcargs(__tesvaro_ph_0__=g())",
             "tesvaro_funcargs directive placeholders may only carry direct "
             "tesvaro_import(...) or tesvaro_export(...) calls"),
            ("tesvaro_funcargs(__tesvaro_ph_1__=tesvaro_import(b))",
             "tesvaro_funcargs directive placeholders must be contiguous and ordered from "
             "__tesvaro_ph_0__"),
            # The first failure in walk order is the one reported.
            ("tesvaro_hole(a)\ntesvaro_nope(b)\ntesvaro_hole()",
             "unsupported native direct call marker: tesvaro_nope"),
        ]
        for source, message in cases:
            with self.subTest(source=source):
                with self.assertRaises(ValueError) as caught:
                    m.extract_template_snapshot(ENGINE, source)
                self.assertEqual(str(caught.exception), SCHEMA_ERROR + message)
        self.assertEqual(len(walk_records(
            "tesvaro_funcargs(a, __tesvaro_ph_0__=tesvaro_import(b), "
            "__tesvaro_ph_1__=tesvaro_export(c))")), 2)


if __name__ == "__main__":
    unittest.main()

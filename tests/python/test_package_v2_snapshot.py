"""Package-v2 tables as the snapshot dict shows them."""

import copy
import hashlib
import unittest

import _tesvaro_native_engine as m
from package_v2_fixtures import (BUNDLE, PACKAGE_SCHEMA, ROW_TABLES, TOP_LEVEL_KEYS, markers,
                                 snapshot)

# One template touching every table.
FULL_SOURCE = (
    "tesvaro_pyimport(module=os.path, names=(join,))\n"
    "tesvaro_pyimport(module=json)\n"
    "class Box:\n"
    "    def build(self, items, n__tesvaro_param_hole__):\n"
    "        tesvaro_comment(\"note \\udc80\")\n"
    "        for item in tesvaro_for(items):\n"
    "            out = tesvaro_ref(\"pkg.value\")\n"
    "        tesvaro_hole(body)\n"
)
FULL_KEY = "template:" + hashlib.sha256(FULL_SOURCE.encode()).hexdigest()[:16]


def marker_row(marker_id, kind, name, ast_path, statement_path, flags, owner=(), scope=0,
               resource=""):
    return {"ast_path": ast_path, "flags": list(flags), "marker_id": marker_id,
            "marker_kind": kind, "operation_key": name, "owner_path": list(owner),
            "resource_name": resource, "scope_id": scope, "source_name": name,
            "source_order": marker_id, "statement_path": statement_path}


def full_expected():
    f = "body[2]/body[0]"
    owner = ["Box", "build"]
    return {
        "schema": PACKAGE_SCHEMA,
        "surface_bundle_signature": "sig-1",
        "template_key": FULL_KEY,
        "source_summary": "compile line=5 records=3",
        "string_table": [
            "sig-1", FULL_KEY, "compile line=5 records=3",
            # locator and record rows
            "hole.params", "n at line 4", "splice-parameters", "tesvaro.surface.parameter.hole",
            "n", "Box", "build", "hole.params name=n owner=Box/build build_path=.",
            "hole.block", "body at line 8", "splice-body-at-marker", "tesvaro.surface.block.hole",
            "body", "hole.block name=body owner=Box/build build_path=.",
            "production.block", "__block__ at line 3", "copy-block",
            "tesvaro.surface.block.production", "__block__",
            "production.block name=__block__ owner=. build_path=.",
            # scope rows
            "module", "class", "function", "item", "items", "n__tesvaro_param_hole__", "out",
            "self",
            # marker rows, in walk order
            "pyimport", "tesvaro_pyimport", "param_hole_identifier",
            "tesvaro_param_hole_identifier", "comment", "tesvaro_comment", "unroll",
            "tesvaro_for", "ref", "tesvaro_ref", "hole", "tesvaro_hole",
            # pyimport and managed-import rows, then the comment
            "os", "path", "join", "json", "note \udc80",
            # unroll and ref rows
            "name", "value", "load", "pkg",
        ],
        "path_table": [owner, [], ["Box"], ["os", "path"], ["json"], ["pkg", "value"]],
        "ast_path_table": [
            f + "/args/args[2]", f + "/body[2]/value", ".", "", "body[2]", f,
            "body[0]/value", "body[0]", "body[1]/value", "body[1]",
            f + "/body[0]/value", f + "/body[0]", f + "/body[1]/iter", f + "/body[1]",
            f + "/body[1]/body[0]/value", f + "/body[1]/body[0]", f + "/body[2]",
            f + "/body[1]/target", f + "/body[1]/iter/args[0]", f + "/body[1]/body",
        ],
        "binding_sets": [
            {"binding_set_id": 0, "names": ["Box"]},
            {"binding_set_id": 1, "names": []},
            {"binding_set_id": 2, "names": ["build"]},
            {"binding_set_id": 3, "names": ["item", "items", "n__tesvaro_param_hole__", "out",
                                            "self"]},
            {"binding_set_id": 4, "names": ["items", "n__tesvaro_param_hole__", "self"]},
            {"binding_set_id": 5, "names": ["item"]},
        ],
        "locators": [
            {"ast_path": f + "/args/args[2]", "authored_summary": "n at line 4", "locator_id": 0,
             "materialization_anchor": "splice-parameters", "parent_locator_id": None,
             "role_key": "hole.params"},
            {"ast_path": f + "/body[2]/value", "authored_summary": "body at line 8",
             "locator_id": 1, "materialization_anchor": "splice-body-at-marker",
             "parent_locator_id": None, "role_key": "hole.block"},
            {"ast_path": ".", "authored_summary": "__block__ at line 3", "locator_id": 2,
             "materialization_anchor": "copy-block", "parent_locator_id": None,
             "role_key": "production.block"},
        ],
        "records": [
            {"flags": [], "inventory_kind": "hole.params", "locator_id": 0, "operation_key": "",
             "owner_path": owner, "resource_name": "n",
             "semantic_summary": "hole.params name=n owner=Box/build build_path=.",
             "surface_key": "tesvaro.surface.parameter.hole", "template_record_id": 0},
            {"flags": [], "inventory_kind": "hole.block", "locator_id": 1, "operation_key": "",
             "owner_path": owner, "resource_name": "body",
             "semantic_summary": "hole.block name=body owner=Box/build build_path=.",
             "surface_key": "tesvaro.surface.block.hole", "template_record_id": 1},
            {"flags": [], "inventory_kind": "production.block", "locator_id": 2,
             "operation_key": "", "owner_path": [], "resource_name": "__block__",
             "semantic_summary": "production.block name=__block__ owner=. build_path=.",
             "surface_key": "tesvaro.surface.block.production", "template_record_id": 2},
        ],
        "scopes": [
            {"arguments": [], "ast_path": "", "local_bindings": ["Box"], "owner_path": [],
             "parent_scope_id": None, "scope_id": 0, "scope_kind": "module", "start_line": 5},
            {"arguments": [], "ast_path": "body[2]", "local_bindings": ["build"],
             "owner_path": ["Box"], "parent_scope_id": 0, "scope_id": 1, "scope_kind": "class",
             "start_line": 3},
            {"arguments": ["items", "n__tesvaro_param_hole__", "self"], "ast_path": f,
             "local_bindings": ["item", "items", "n__tesvaro_param_hole__", "out", "self"],
             "owner_path": owner, "parent_scope_id": 1, "scope_id": 2,
             "scope_kind": "function", "start_line": 4},
        ],
        "markers": [
            marker_row(0, "pyimport", "tesvaro_pyimport", "body[0]/value", "body[0]",
                       ["call_context"]),
            marker_row(1, "pyimport", "tesvaro_pyimport", "body[1]/value", "body[1]",
                       ["call_context"]),
            marker_row(2, "param_hole_identifier", "tesvaro_param_hole_identifier",
                       f + "/args/args[2]", f, ["identifier_context"], owner, 2, "n"),
            marker_row(3, "comment", "tesvaro_comment", f + "/body[0]/value", f + "/body[0]",
                       ["call_context"], owner, 2),
            marker_row(4, "unroll", "tesvaro_for", f + "/body[1]/iter", f + "/body[1]",
                       ["call_context"], owner, 2),
            marker_row(5, "ref", "tesvaro_ref", f + "/body[1]/body[0]/value",
                       f + "/body[1]/body[0]", ["call_context"], owner, 2),
            marker_row(6, "hole", "tesvaro_hole", f + "/body[2]/value", f + "/body[2]",
                       ["call_context"], owner, 2, "body"),
        ],
        "pyimport_markers": [
            {"as_name": "", "flags": ["from_import"], "marker_id": 0,
             "module_path": ["os", "path"], "names": ["join"], "pyimport_marker_id": 0},
            {"as_name": "", "flags": ["plain_import"], "marker_id": 1, "module_path": ["json"],
             "names": [], "pyimport_marker_id": 1},
        ],
        "managed_imports": [
            {"final_local_name": "join", "flags": ["from_import"], "managed_import_id": 0,
             "marker_id": 0, "module_path": ["os", "path"], "original_symbol": "join",
             "scope_id": 0, "source_order": 0},
            {"final_local_name": "json", "flags": ["plain_import"], "managed_import_id": 1,
             "marker_id": 1, "module_path": ["json"], "original_symbol": None, "scope_id": 0,
             "source_order": 1},
        ],
        "comment_markers": [
            {"comment_marker_id": 0,
             "flags": ["strip_for_executable", "preserve_for_commented_source"],
             "marker_id": 3, "payload": "note \udc80"},
        ],
        "ref_markers": [
            {"context": "load", "flags": ["value_form"], "literal_path": ["pkg", "value"],
             "marker_id": 5, "ref_kind": "value", "ref_marker_id": 0, "sentinel_attr": ""},
        ],
        "unroll_markers": [
            {"body_path": f + "/body[1]/body", "domain_ast_path": f + "/body[1]/iter/args[0]",
             "domain_shape": "name",
             "flags": ["statement_context", "for_statement", "simple_target",
                       "external_domain_candidate"],
             "iter_ast_path": f + "/body[1]/iter", "marker_id": 4, "orelse_path": None,
             "statement_path": f + "/body[1]", "target_ast_path": f + "/body[1]/target",
             "target_bindings": ["item"], "unroll_marker_id": 0},
        ],
    }


class FullTemplate(unittest.TestCase):
    def test_every_table_against_its_expected_dict(self):
        got = snapshot(FULL_SOURCE, line_number=5)
        expected = full_expected()
        for key in TOP_LEVEL_KEYS:
            with self.subTest(key=key):
                self.assertEqual(got[key], expected[key])
        self.assertEqual(got, expected)

    def test_key_orders(self):
        got = snapshot(FULL_SOURCE, line_number=5)
        self.assertEqual(list(got), TOP_LEVEL_KEYS)
        for table in ROW_TABLES:
            with self.subTest(table=table):
                self.assertTrue(got[table])
                for row in got[table]:
                    self.assertEqual(list(row), sorted(row))

    def test_registered_snapshot_equals_the_extracted_one(self):
        engine = m.engine_create()
        m.register_surface_bundle(engine, BUNDLE)
        handle = m.register_template_package_v2_source(engine, FULL_SOURCE, "t.py", 5)
        self.assertEqual(m.template_package_v2_snapshot(engine, handle), full_expected())
        # Each call builds fresh objects.
        first = m.template_package_v2_snapshot(engine, template=handle)
        first["markers"][0]["flags"].append("x")
        first["path_table"][0].append("y")
        self.assertEqual(m.template_package_v2_snapshot(engine, handle), full_expected())

    def test_rows_and_heads_of_an_unmarked_source(self):
        got = snapshot("x = 1\n")
        self.assertEqual(got["scopes"], [
            {"arguments": [], "ast_path": "", "local_bindings": ["x"], "owner_path": [],
             "parent_scope_id": None, "scope_id": 0, "scope_kind": "module", "start_line": 1}])
        for table in ("markers", "pyimport_markers", "managed_imports", "comment_markers",
                      "ref_markers", "unroll_markers"):
            self.assertEqual(got[table], [], table)
        self.assertEqual(len(got["locators"]), len(got["records"]))
        self.assertEqual(got["string_table"][:3], [got["surface_bundle_signature"],
                                                   got["template_key"], got["source_summary"]])


class Scopes(unittest.TestCase):
    def test_scope_rows(self):
        cases = [
            # (source, line_number, [(ast_path, kind, owner, arguments, locals, parent, line)])
            ("x = 1\nfor y in z:\n    pass\n", 10,
             [("", "module", [], [], ["x", "y"], None, 10)]),
            ("\n\ndef f(a, /, b, *c, d, **e):\n    a = 1\n", 10,
             [("", "module", [], [], ["f"], None, 10),
              ("body[0]", "function", ["f"], ["a", "b", "c", "d", "e"],
               ["a", "b", "c", "d", "e"], 0, 3)]),
            ("@dec\n\ndef g():\n    pass\n", 1,
             [("", "module", [], [], ["g"], None, 1),
              ("body[0]", "function", ["g"], [], [], 0, 3)]),
            ("class C:\n    x = 1\n    def m(self):\n        y = 2\n", 1,
             [("", "module", [], [], ["C"], None, 1),
              ("body[0]", "class", ["C"], [], ["m", "x"], 0, 1),
              ("body[0]/body[1]", "function", ["C", "m"], ["self"], ["self", "y"], 1, 3)]),
            ("async def h():\n    pass\n", 1,
             [("", "module", [], [], ["h"], None, 1),
              ("body[0]", "async_function", ["h"], [], [], 0, 1)]),
            # Lines are counted at line feeds only: CR LF ends a line, a lone CR does not.
            ("x = 1\r\ndef f(): pass\rdef g(): pass\n", 1,
             [("", "module", [], [], ["f", "g", "x"], None, 1),
              ("body[1]", "function", ["f"], [], [], 0, 2),
              ("body[2]", "function", ["g"], [], [], 0, 2)]),
            ("if a:\n    def f(): pass\nelse:\n    def g(): pass\n"
             "while b:\n    pass\nelse:\n    class K: pass\n"
             "with c:\n    def w(): pass\n"
             "try:\n    def t(): pass\nexcept E:\n    def u(): pass\n"
             "else:\n    def v(): pass\nfinally:\n    def z(): pass\n", 1,
             [("", "module", [], [], ["K", "f", "g", "t", "u", "v", "w", "z"], None, 1),
              ("body[0]/body[0]", "function", ["f"], [], [], 0, 2),
              ("body[0]/orelse[0]", "function", ["g"], [], [], 0, 4),
              ("body[1]/orelse[0]", "class", ["K"], [], [], 0, 8),
              ("body[2]/body[0]", "function", ["w"], [], [], 0, 10),
              ("body[3]/body[0]", "function", ["t"], [], [], 0, 12),
              ("body[3]/handlers[0]/body[0]", "function", ["u"], [], [], 0, 14),
              ("body[3]/orelse[0]", "function", ["v"], [], [], 0, 16),
              ("body[3]/finalbody[0]", "function", ["z"], [], [], 0, 18)]),
            ("async def f():\n    async for i in x:\n        def a(): pass\n"
             "    async with y:\n        def b(): pass\n"
             "match q:\n    case 1:\n        def c(): pass\n"
             "try:\n    pass\nexcept* E:\n    def d(): pass\n", 1,
             [("", "module", [], [], ["f"], None, 1),
              ("body[0]", "async_function", ["f"], [], [], 0, 1)]),
        ]
        for source, line_number, expected in cases:
            with self.subTest(source=source):
                rows = snapshot(source, line_number=line_number)["scopes"]
                got = [(r["ast_path"], r["scope_kind"], r["owner_path"], r["arguments"],
                        r["local_bindings"], r["parent_scope_id"], r["start_line"]) for r in rows]
                self.assertEqual(got, expected)
                self.assertEqual([r["scope_id"] for r in rows], list(range(len(rows))))

    def test_module_bindings(self):
        cases = [
            ("import a.b.c\nimport a.b as d\nfrom a.b import c\nfrom m import *\n",
             ["*", "a", "c", "d"]),
            ("del x\ntry:\n    pass\nexcept E as e:\n    pass\n", ["x"]),
            ("global g\n", []),
            ("[y for y in xs]\n(z := 1)\n", ["y", "z"]),
            ("lambda p: p\n", []),
            ("lambda: (w := 1)\n", ["w"]),
            ("a.b = 1\na[0] = 1\n(a, [b, *c]) = v\n", ["a", "b", "c"]),
        ]
        for source, names in cases:
            with self.subTest(source=source):
                self.assertEqual(snapshot(source)["scopes"][0]["local_bindings"], names)


def summary(rows):
    return [(r["marker_kind"], r["ast_path"], r["statement_path"], r["flags"], r["resource_name"])
            for r in rows]


class Markers(unittest.TestCase):
    def test_marker_rows(self):
        cases = [
            ("tesvaro_hole(x)\n",
             [("hole", "body[0]/value", "body[0]", ["call_context"], "x")]),
            ("tesvaro_pass(x, bound=True, outer_bind=True)\n",
             [("pass", "body[0]/value", "body[0]",
               ["call_context", "explicit_bind_enabled", "outer_bind_enabled"], "x")]),
            ("tesvaro_pass(x, bound=False)\n",
             [("pass", "body[0]/value", "body[0]", ["call_context"], "x")]),
            ("tesvaro_keep(x)\n",
             [("keep", "body[0]/value", "body[0]", ["call_context", "is_metadata_marker"], "x")]),
            ("with tesvaro_hole(h) as tesvaro_fallback:\n    pass\n",
             [("hole", "body[0]", "body[0]", ["call_context", "is_statement_marker"], "h")]),
            ("v = tesvaro_ref(external=e)\n",
             [("ref", "body[0]/value", "body[0]", ["call_context"], ""),
              ("bind_external", "body[0]/value/args[0]", "body[0]", ["call_context"], "e")]),
            ("v = m.tesvaro_ref(external=e)\n",
             [("bind_external", "body[0]/value/args[0]", "body[0]", ["call_context"], "e")]),
            ("import a__tesvaro_arg__ as b__tesvaro_keep__\n",
             [("arg_identifier", "body[0]/names[0]", "body[0]",
               ["identifier_context", "is_metadata_marker"], "a"),
              ("keep_identifier", "body[0]/names[0]", "body[0]",
               ["identifier_context", "is_metadata_marker"], "b")]),
            ("from a__tesvaro_arg__.c__tesvaro_arg__ import d\n",
             [("arg_identifier", "body[0]", "body[0]",
               ["identifier_context", "is_statement_marker", "is_metadata_marker"], "a")]),
            ("def f(a__tesvaro_param_hole__, *, b__tesvaro_arg__=x__tesvaro_keep__):\n"
             "    pass\n",
             [("param_hole_identifier", "body[0]/args/args[0]", "body[0]",
               ["identifier_context"], "a"),
              ("arg_identifier", "body[0]/args/kwonlyargs[0]", "body[0]",
               ["identifier_context", "is_metadata_marker"], "b"),
              ("keep_identifier", "body[0]/args/kw_defaults[0]", "body[0]",
               ["identifier_context", "is_metadata_marker"], "x")]),
            ("class K__tesvaro_arg__(B, m__tesvaro_keep__=1):\n    pass\n",
             [("arg_identifier", "body[0]", "body[0]",
               ["definitional_context", "is_statement_marker", "is_metadata_marker"], "K"),
              ("keep_identifier", "body[0]/keywords[0]", "body[0]",
               ["identifier_context", "is_metadata_marker"], "m")]),
            ("f(k__tesvaro_arg__=1)\nobj.x__tesvaro_arg__\nx__tesvaro_param_hole__\n",
             [("arg_identifier", "body[0]/value/keywords[0]", "body[0]",
               ["identifier_context", "is_metadata_marker"], "k")]),
            ("__tesvaro_arg__\n_1x__tesvaro_arg__\nxé__tesvaro_arg__\n",
             [("arg_identifier", "body[1]/value", "body[1]",
               ["identifier_context", "is_metadata_marker"], "_1x")]),
            ("a__tesvaro_keep____tesvaro_arg__\n",
             [("arg_identifier", "body[0]/value", "body[0]",
               ["identifier_context", "is_metadata_marker"], "a__tesvaro_keep__")]),
            ("def g(a, b=tesvaro_hole(p), *, c=tesvaro_hole(q)):\n    pass\n",
             [("hole", "body[0]/args/defaults[0]", "body[0]", ["call_context"], "p"),
              ("hole", "body[0]/args/kw_defaults[0]", "body[0]", ["call_context"], "q")]),
            ("match v:\n    case 1:\n        tesvaro_hole(x)\n"
             "async def f():\n    async with y:\n        tesvaro_hole(x)\n", []),
        ]
        for source, expected in cases:
            with self.subTest(source=source):
                rows = markers(source)
                self.assertEqual(summary(rows), expected)
                self.assertEqual([r["source_order"] for r in rows], list(range(len(rows))))
                for row in rows:
                    self.assertEqual(row["operation_key"], row["source_name"])

    def test_scope_and_owner_of_markers(self):
        source = ("@tesvaro_insert(n)\n"
                  "def tesvaro_elif(x=tesvaro_hole(d)):\n"
                  "    tesvaro_hole(inner)\n"
                  "class C:\n"
                  "    def m(self):\n"
                  "        tesvaro_hole(deep)\n"
                  "tesvaro_hole(top)\n")
        rows = markers(source)
        got = [(r["marker_kind"], r["ast_path"], r["scope_id"], r["owner_path"], r["flags"],
                r["resource_name"]) for r in rows]
        self.assertEqual(got, [
            ("elif", "body[0]", 1, ["tesvaro_elif"],
             ["definitional_context", "is_statement_marker"], "tesvaro_elif"),
            ("insert", "body[0]/decorator_list[0]", 1, ["tesvaro_elif"], ["decorator_context"],
             "n"),
            ("hole", "body[0]/args/defaults[0]", 1, ["tesvaro_elif"], ["call_context"], "d"),
            ("hole", "body[0]/body[0]/value", 1, ["tesvaro_elif"], ["call_context"], "inner"),
            ("hole", "body[1]/body[0]/body[0]/value", 3, ["C", "m"], ["call_context"], "deep"),
            ("hole", "body[2]/value", 0, [], ["call_context"], "top"),
        ])


class RefsAndUnrolls(unittest.TestCase):
    def test_ref_rows(self):
        cases = [
            ("x = tesvaro_ref('a.b')\n",
             [("body[0]/value", "value", "load", "", ["a", "b"], ["value_form"])]),
            ("tesvaro_ref('a').tesvaro_v = 1\n",
             [("body[0]/targets[0]/value", "sentinel_attribute", "store", "tesvaro_v", ["a"],
               ["sentinel_attribute"])]),
            ("del tesvaro_ref('a')._\n",
             [("body[0]/targets[0]/value", "sentinel_attribute", "delete", "_", ["a"],
               ["sentinel_attribute"])]),
            ("tesvaro_ref('a').other\n",
             [("body[0]/value/value", "value", "load", "", ["a"], ["value_form"])]),
            ("y = tesvaro_ref('a', tesvaro_ref('b'))\n",
             [("body[0]/value", "value", "load", "", None, ["value_form"]),
              ("body[0]/value/args[1]", "value", "load", "", ["b"], ["value_form"])]),
            ("y = tesvaro_ref(tesvaro_ref('b'))._\n",
             [("body[0]/value/value", "sentinel_attribute", "load", "_", None,
               ["sentinel_attribute"])]),
            ("y = tesvaro_ref(name)\ny = tesvaro_ref('a..b')\ny = tesvaro_ref('a', external=x)\n",
             [("body[0]/value", "value", "load", "", None, ["value_form"]),
              ("body[1]/value", "value", "load", "", None, ["value_form"]),
              ("body[2]/value", "value", "load", "", None, ["value_form"])]),
            ("def f(a, b=tesvaro_ref('x'), *, c=tesvaro_ref('y')):\n    pass\n",
             [("body[0]/args/defaults[0]", "value", "load", "", ["x"], ["value_form"]),
              ("body[0]/args/kw_defaults[0]", "value", "load", "", ["y"], ["value_form"])]),
            ("async def f():\n    async for i in y:\n        z = tesvaro_ref('a')\n", []),
        ]
        for source, expected in cases:
            with self.subTest(source=source):
                got = snapshot(source)
                rows = got["ref_markers"]
                resolved = [(got["markers"][r["marker_id"]]["ast_path"], r["ref_kind"],
                             r["context"], r["sentinel_attr"], r["literal_path"], r["flags"])
                            for r in rows]
                self.assertEqual(resolved, expected)
                self.assertEqual([r["ref_marker_id"] for r in rows], list(range(len(rows))))
                for r in rows:
                    self.assertEqual(got["markers"][r["marker_id"]]["source_name"], "tesvaro_ref")

    def test_unroll_rows(self):
        base = ["statement_context", "for_statement"]
        cases = [
            ("for i in tesvaro_for([1, 2]):\n    pass\n", "body[0]/iter/args[0]", "list", ["i"],
             None, base + ["simple_target", "literal_domain"]),
            ("for a.b in tesvaro_for(xs):\n    pass\nelse:\n    pass\n", "body[0]/iter/args[0]",
             "name", [], "body[0]/orelse",
             base + ["has_else", "unsupported_target", "external_domain_candidate"]),
            ("for i in tesvaro_for():\n    pass\n", "", "", ["i"], None,
             base + ["invalid_signature", "simple_target"]),
            ("for i in tesvaro_for(xs, step=2):\n    pass\n", "body[0]/iter/args[0]", "name",
             ["i"], None, base + ["invalid_signature", "simple_target",
                                  "external_domain_candidate"]),
            ("for i in tesvaro_for(range(3)):\n    pass\n", "body[0]/iter/args[0]", "range",
             ["i"], None, base + ["simple_target", "literal_domain"]),
            ("for i in tesvaro_for(builtins.range(3)):\n    pass\n", "body[0]/iter/args[0]",
             "range", ["i"], None, base + ["simple_target", "literal_domain"]),
            ("for i in tesvaro_for(len(xs)):\n    pass\n", "body[0]/iter/args[0]", "call",
             ["i"], None, base + ["simple_target"]),
            ("for i in tesvaro_for(*xs):\n    pass\n", "body[0]/iter/args[0]", "Starred",
             ["i"], None, base + ["simple_target"]),
            ("for (a, *b) in tesvaro_for(xs.y):\n    pass\n", "body[0]/iter/args[0]",
             "Attribute", ["a", "b"], None, base + ["simple_target"]),
        ]
        for source, domain_path, shape, bindings, orelse, flags in cases:
            with self.subTest(source=source):
                got = snapshot(source)
                [row] = got["unroll_markers"]
                self.assertEqual(row["statement_path"], "body[0]")
                self.assertEqual(row["target_ast_path"], "body[0]/target")
                self.assertEqual(row["iter_ast_path"], "body[0]/iter")
                self.assertEqual(row["body_path"], "body[0]/body")
                self.assertEqual(row["domain_ast_path"], domain_path)
                self.assertEqual(row["domain_shape"], shape)
                self.assertEqual(row["target_bindings"], bindings)
                self.assertEqual(row["orelse_path"], orelse)
                self.assertEqual(row["flags"], flags)
                marker = got["markers"][row["marker_id"]]
                self.assertEqual((marker["source_name"], marker["ast_path"]),
                                 ("tesvaro_for", "body[0]/iter"))

    def test_nested_loop_paths_and_plain_calls(self):
        got = snapshot("def f():\n    for i in tesvaro_for(xs):\n        pass\n"
                       "x = tesvaro_for(xs)\n")
        [row] = got["unroll_markers"]
        self.assertEqual((row["statement_path"], row["iter_ast_path"], row["domain_ast_path"]),
                         ("body[0]/body[0]", "body[0]/body[0]/iter",
                          "body[0]/body[0]/iter/args[0]"))
        self.assertEqual([r["ast_path"] for r in got["markers"]],
                         ["body[0]/body[0]/iter", "body[1]/value"])


class ImportsAndComments(unittest.TestCase):
    def test_pyimport_and_managed_import_rows(self):
        cases = [
            ("tesvaro_pyimport(module=a.b, names=(c, d.e, f))\n",
             {"module_path": ["a", "b"], "names": ["c", "f"], "as_name": "",
              "flags": ["from_import"]},
             [("c", "c"), ("f", "f")]),
            ("tesvaro_pyimport(module=a.b)\n",
             {"module_path": ["a", "b"], "names": [], "as_name": "", "flags": ["plain_import"]},
             []),
            ("tesvaro_pyimport(module=x)\n",
             {"module_path": ["x"], "names": [], "as_name": "", "flags": ["plain_import"]},
             [(None, "x")]),
            ("tesvaro_pyimport(module=x.y, as_=z)\n",
             {"module_path": ["x", "y"], "names": [], "as_name": "z", "flags": ["plain_import"]},
             [(None, "z")]),
            ("tesvaro_pyimport(module='a.b')\n",
             {"module_path": None, "names": [], "as_name": "",
              "flags": ["plain_import", "dynamic_module"]},
             []),
            ("tesvaro_pyimport(names=x, as_=y)\n",
             {"module_path": None, "names": ["x"], "as_name": "y",
              "flags": ["from_import", "dynamic_module"]},
             [("x", "x")]),
        ]
        for source, pyimport, managed in cases:
            with self.subTest(source=source):
                got = snapshot(source)
                [row] = got["pyimport_markers"]
                self.assertEqual({k: row[k] for k in pyimport}, pyimport)
                self.assertEqual((row["marker_id"], row["pyimport_marker_id"]), (0, 0))
                rows = got["managed_imports"]
                self.assertEqual([(r["original_symbol"], r["final_local_name"]) for r in rows],
                                 managed)
                for i, r in enumerate(rows):
                    self.assertEqual((r["managed_import_id"], r["marker_id"], r["source_order"],
                                      r["scope_id"], r["module_path"], r["flags"]),
                                     (i, 0, 0, 0, pyimport["module_path"], pyimport["flags"]))

    def test_comment_rows(self):
        got = snapshot("tesvaro_comment('note')\ntesvaro_comment(x)\ntesvaro_comment(b'raw')\n"
                       "def f():\n    tesvaro_comment('inner')\n")
        self.assertEqual(got["comment_markers"], [
            {"comment_marker_id": 0, "flags": ["strip_for_executable",
                                               "preserve_for_commented_source"],
             "marker_id": 0, "payload": "note"},
            {"comment_marker_id": 1, "flags": ["strip_for_executable",
                                               "preserve_for_commented_source"],
             "marker_id": 3, "payload": "inner"},
        ])
        self.assertEqual(len(got["markers"]), 4)


class MendedFaults(unittest.TestCase):
    """Head strings kept at their positions, the hole form of with lowered
    with its body, lone surrogates kept in table strings."""

    def test_head_strings_stay_at_their_positions(self):
        source = "tesvaro_hole(x)\n"
        key = "template:" + hashlib.sha256(source.encode()).hexdigest()[:16]
        summary = "compile line=1 records=3"
        for signature in (key, summary):
            with self.subTest(signature=signature):
                bundle = copy.deepcopy(BUNDLE)
                bundle["bundle_signature"] = signature
                engine = m.engine_create()
                m.register_surface_bundle(engine, bundle)
                got = m.extract_template_package_v2_snapshot(engine, source)
                self.assertEqual(
                    (got["surface_bundle_signature"], got["template_key"], got["source_summary"]),
                    (signature, key, summary))
                self.assertEqual(got["string_table"][:3], [signature, key, summary])
                handle = m.register_template_package_v2_source(engine, source)
                registered = m.template_package_v2_snapshot(engine, handle)
                self.assertEqual(registered["string_table"][:3], [signature, key, summary])
                plain = m.extract_template_snapshot(engine, source)
                self.assertEqual(plain["templates"][0]["template_key"], key)
                self.assertEqual(plain["templates"][0]["source_summary"], summary)

    def test_hole_form_with_lowers_its_body_only(self):
        source = ("with tesvaro_hole(h, tesvaro_ref('i')) as tesvaro_fallback, "
                  "tesvaro_hole(other):\n"
                  "    x = tesvaro_ref('a')\n"
                  "    for i in tesvaro_for(xs):\n"
                  "        tesvaro_keep(k)\n")
        got = snapshot(source)
        self.assertEqual(summary(got["markers"]), [
            ("hole", "body[0]", "body[0]", ["call_context", "is_statement_marker"], "h"),
            ("ref", "body[0]/body[0]/value", "body[0]/body[0]", ["call_context"], ""),
            ("unroll", "body[0]/body[1]/iter", "body[0]/body[1]", ["call_context"], ""),
            ("keep", "body[0]/body[1]/body[0]/value", "body[0]/body[1]/body[0]",
             ["call_context", "is_metadata_marker"], "k"),
        ])
        self.assertEqual([r["marker_id"] for r in got["ref_markers"]], [1])
        self.assertEqual([r["marker_id"] for r in got["unroll_markers"]], [2])

    def test_lone_surrogate_payload(self):
        import ast
        source = "tesvaro_comment('\\udc80 and \\ud800')\n"
        expected = ast.parse(source).body[0].value.args[0].value
        engine = m.engine_create()
        m.register_surface_bundle(engine, BUNDLE)
        handle = m.register_template_package_v2_source(engine, source)
        for got in (m.extract_template_package_v2_snapshot(engine, source),
                    m.template_package_v2_snapshot(engine, handle)):
            self.assertEqual(got["comment_markers"][0]["payload"], expected)
            self.assertIn(expected, got["string_table"])


class RegistrationRows(unittest.TestCase):
    def test_locators_and_records_match_the_structural_snapshot(self):
        sources = [
            FULL_SOURCE,
            "x = tesvaro_hole(y)\n",
            "def f(a__tesvaro_param_hole__):\n    return a__tesvaro_arg__\n",
            "tesvaro_hole(x)\n",
        ]
        for source in sources:
            with self.subTest(source=source):
                engine = m.engine_create()
                m.register_surface_bundle(engine, BUNDLE)
                package = m.extract_template_package_v2_snapshot(engine, source, "t.py", 4)
                plain = m.extract_template_snapshot(engine, source, "t.py", 4)
                self.assertEqual(package["template_key"], plain["templates"][0]["template_key"])
                self.assertEqual(package["source_summary"],
                                 plain["templates"][0]["source_summary"])
                self.assertEqual(
                    [{k: r[k] for k in ("ast_path", "authored_summary", "locator_id",
                                        "materialization_anchor", "parent_locator_id",
                                        "role_key")} for r in plain["locators"]],
                    package["locators"])
                self.assertEqual(
                    [(r["code_owner"], r["inventory_kind"], r["locator_id"], r["resource_name"],
                      r["semantic_summary"], r["surface_key"], r["template_record_id"])
                     for r in plain["records"]],
                    [(r["owner_path"], r["inventory_kind"], r["locator_id"], r["resource_name"],
                      r["semantic_summary"], r["surface_key"], r["template_record_id"])
                     for r in package["records"]])

    def test_two_registrations_share_rows_and_count_locators(self):
        engine = m.engine_create()
        m.register_surface_bundle(engine, BUNDLE)
        first = m.register_template_package_v2_source(engine, FULL_SOURCE)
        second = m.register_template_package_v2_source(engine, FULL_SOURCE)
        self.assertEqual((first.index, second.index), (0, 1))
        self.assertEqual(m.template_package_v2_snapshot(engine, first),
                         m.template_package_v2_snapshot(engine, second))
        road = m.register_template_snapshot(engine, m.extract_template_snapshot(engine,
                                                                                FULL_SOURCE))
        self.assertEqual(road.index, 2)


if __name__ == "__main__":
    unittest.main()

"""Package rows against CPython's own `ast`: every AST path in a row names a
node of the row's kind in ast.parse(source), start lines are linenos,
payloads are the parsed constants, and standard-library files lower with
scopes equal to a small reference of the scope rules written here."""

import ast
import os
import re
import sys
import sysconfig
import unittest
import warnings

import _tesvaro_native_engine as m
from package_v2_fixtures import engine_with_bundle
from test_package_v2_handoff import SOURCES as HAND_OFF_SOURCES

TEMPLATES = HAND_OFF_SOURCES + [
    "@tesvaro_insert(n)\n"
    "def tesvaro_elif(x=tesvaro_hole(d), *a__tesvaro_arg__, k: tesvaro_hole(t) = 1):\n"
    "    return [tesvaro_ref('a.b') for q in tesvaro_hole(xs) if tesvaro_hole(c)]\n",
    "class K(B__tesvaro_keep__, metaclass=tesvaro_hole(meta), m__tesvaro_arg__=1):\n"
    "    def run(self, p__tesvaro_param_hole__):\n"
    "        with open(tesvaro_hole(path)) as fh:\n"
    "            tesvaro_keep(fh)\n"
    "        try:\n"
    "            y = {tesvaro_hole(key): tesvaro_ref('v'), **tesvaro_hole(rest)}\n"
    "        except tesvaro_hole(exc):\n"
    "            raise tesvaro_hole(err) from tesvaro_hole(cause)\n"
    "        finally:\n"
    "            del tesvaro_ref('a')._\n",
    "import a__tesvaro_arg__ as b__tesvaro_keep__\n"
    "from x__tesvaro_arg__.y import z__tesvaro_keep__\n"
    "v = tesvaro_ref(external=e)\n"
    "w = f'{tesvaro_hole(a)!r:{tesvaro_hole(b)}}'\n"
    "s = data[tesvaro_hole(lo):tesvaro_hole(hi):2]\n"
    "l = lambda u=tesvaro_hole(dflt): u + tesvaro_ref('q.r')\n"
    "assert tesvaro_hole(cond), tesvaro_hole(msg)\n"
    "while tesvaro_hole(w1):\n    pass\nelse:\n    z = not tesvaro_hole(n1)\n",
    "with tesvaro_hole(h) as tesvaro_fallback:\n"
    "    x = tesvaro_ref('a')\n"
    "    for i in tesvaro_for(range(3)):\n"
    "        tesvaro_comment('in loop \\u00e9')\n",
    "tesvaro_pyimport(module=os.path, names=[join, exists], as_=p)\n"
    "tesvaro_pass(a, bound=True)\n"
    "tesvaro_import(b, outer_bind=True)\n"
    "tesvaro_export(c)\n",
]


def resolve(tree, path):
    """The node at an AST path, or raise LookupError."""
    node = tree
    if path in ("", "."):
        return node
    for segment in path.split("/"):
        match = re.fullmatch(r"([a-z_]+)(?:\[(\d+)\])?", segment)
        if match is None:
            raise LookupError(segment)
        node = getattr(node, match.group(1))
        if match.group(2) is not None:
            node = node[int(match.group(2))]
        if node is None:
            raise LookupError(path)
    return node


def identifier_of(node):
    if isinstance(node, ast.Name):
        return [node.id]
    if isinstance(node, (ast.arg, ast.keyword)):
        return [node.arg]
    if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
        return [node.name]
    if isinstance(node, ast.alias):
        return [node.name] + ([node.asname] if node.asname else [])
    if isinstance(node, ast.ImportFrom):
        return (node.module or "").split(".")
    raise AssertionError(f"no identifier at {type(node).__name__}")


SUFFIXES = {"arg_identifier": "__tesvaro_arg__", "keep_identifier": "__tesvaro_keep__",
            "param_hole_identifier": "__tesvaro_param_hole__"}
SCOPE_NODES = {"module": ast.Module, "function": ast.FunctionDef,
               "async_function": ast.AsyncFunctionDef, "class": ast.ClassDef}


def check_package(test, source, package):
    tree = ast.parse(source)
    for row in package["locators"]:
        try:
            resolve(tree, row["ast_path"])
        except IndexError:
            # An external bind names the first argument of a call that has none.
            call = resolve(tree, row["ast_path"][: -len("/args[0]")])
            test.assertIn("external", [k.arg for k in call.keywords])
    for row in package["scopes"]:
        node = resolve(tree, row["ast_path"])
        test.assertIsInstance(node, SCOPE_NODES[row["scope_kind"]])
        if row["scope_kind"] != "module":
            test.assertEqual(row["start_line"], node.lineno)
    for row in package["markers"]:
        test.assertIsInstance(resolve(tree, row["statement_path"]), ast.stmt)
        kind, name, path = row["marker_kind"], row["source_name"], row["ast_path"]
        if kind in SUFFIXES:
            texts = identifier_of(resolve(tree, path))
            test.assertIn(row["resource_name"] + SUFFIXES[kind], texts)
        elif kind == "bind_external":
            call = resolve(tree, path[: -len("/args[0]")])
            test.assertTrue(path.endswith("/args[0]"))
            test.assertIsInstance(call, ast.Call)
            external = [k.value for k in call.keywords if k.arg == "external"]
            test.assertEqual([e.id for e in external], [row["resource_name"]])
        elif kind in ("elif", "params") and "definitional_context" in row["flags"]:
            test.assertIsInstance(resolve(tree, path), (ast.FunctionDef, ast.AsyncFunctionDef))
        elif "is_statement_marker" in row["flags"] and "call_context" in row["flags"]:
            node = resolve(tree, path)
            test.assertIsInstance(node, ast.With)
            test.assertEqual(node.items[0].context_expr.func.id, name)
        else:
            node = resolve(tree, path)
            test.assertIsInstance(node, ast.Call, path)
            test.assertEqual(node.func.id, name)
    markers = package["markers"]
    for row in package["ref_markers"]:
        test.assertEqual(resolve(tree, markers[row["marker_id"]]["ast_path"]).func.id,
                         "tesvaro_ref")
    for row in package["unroll_markers"]:
        loop = resolve(tree, row["statement_path"])
        test.assertIsInstance(loop, ast.For)
        test.assertIs(resolve(tree, row["iter_ast_path"]), loop.iter)
        test.assertIs(resolve(tree, row["target_ast_path"]), loop.target)
        test.assertIs(resolve(tree, row["body_path"]), loop.body)
        if row["orelse_path"] is not None:
            test.assertIs(resolve(tree, row["orelse_path"]), loop.orelse)
        if row["domain_ast_path"]:
            test.assertIs(resolve(tree, row["domain_ast_path"]), loop.iter.args[0])
    for row in package["comment_markers"]:
        call = resolve(tree, markers[row["marker_id"]]["ast_path"])
        test.assertEqual(row["payload"], call.args[0].value)


# ---------------------------------------------------------------------------
# A reference of the scope rules over CPython's ast.

def target_names(target, names):
    while isinstance(target, ast.Starred):
        target = target.value
    if isinstance(target, ast.Name):
        names.add(target.id)
    elif isinstance(target, (ast.List, ast.Tuple)):
        for element in target.elts:
            target_names(element, names)


def expression_names(expr, names):
    if expr is None:
        return
    if isinstance(expr, ast.NamedExpr):
        target_names(expr.target, names)
        expression_names(expr.value, names)
        return
    if isinstance(expr, ast.Lambda):
        expression_names(expr.body, names)
        return
    if isinstance(expr, (ast.ListComp, ast.SetComp, ast.GeneratorExp, ast.DictComp)):
        parts = [expr.key, expr.value] if isinstance(expr, ast.DictComp) else [expr.elt]
        for part in parts:
            expression_names(part, names)
        for generator in expr.generators:
            target_names(generator.target, names)
            expression_names(generator.iter, names)
            for condition in generator.ifs:
                expression_names(condition, names)
        return
    for child in ast.iter_child_nodes(expr):
        if isinstance(child, ast.keyword):
            expression_names(child.value, names)
        elif isinstance(child, ast.expr):
            expression_names(child, names)


def statement_names(stmt, names):
    if isinstance(stmt, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
        names.add(stmt.name)
    elif isinstance(stmt, ast.Return):
        expression_names(stmt.value, names)
    elif isinstance(stmt, ast.Delete):
        for target in stmt.targets:
            target_names(target, names)
    elif isinstance(stmt, ast.Assign):
        for target in stmt.targets:
            target_names(target, names)
        expression_names(stmt.value, names)
    elif isinstance(stmt, ast.AugAssign):
        target_names(stmt.target, names)
        expression_names(stmt.value, names)
    elif isinstance(stmt, ast.AnnAssign):
        target_names(stmt.target, names)
        expression_names(stmt.annotation, names)
        expression_names(stmt.value, names)
    elif isinstance(stmt, ast.For):
        target_names(stmt.target, names)
        expression_names(stmt.iter, names)
        for child in stmt.body + stmt.orelse:
            statement_names(child, names)
    elif isinstance(stmt, (ast.While, ast.If)):
        expression_names(stmt.test, names)
        for child in stmt.body + stmt.orelse:
            statement_names(child, names)
    elif isinstance(stmt, ast.With):
        for item in stmt.items:
            expression_names(item.context_expr, names)
            if item.optional_vars is not None:
                target_names(item.optional_vars, names)
        for child in stmt.body:
            statement_names(child, names)
    elif isinstance(stmt, ast.Try):
        for child in stmt.body:
            statement_names(child, names)
        for handler in stmt.handlers:
            expression_names(handler.type, names)
            for child in handler.body:
                statement_names(child, names)
        for child in stmt.orelse + stmt.finalbody:
            statement_names(child, names)
    elif isinstance(stmt, ast.Import):
        for alias in stmt.names:
            names.add(alias.asname or alias.name.split(".")[0])
    elif isinstance(stmt, ast.ImportFrom):
        for alias in stmt.names:
            names.add(alias.asname or alias.name)
    elif isinstance(stmt, ast.Expr):
        expression_names(stmt.value, names)


def local_names(statements, seed=()):
    names = set(seed)
    for stmt in statements:
        statement_names(stmt, names)
    return sorted(names)


def parameter_names(arguments):
    names = {a.arg for a in arguments.posonlyargs + arguments.args + arguments.kwonlyargs}
    names.update(a.arg for a in (arguments.vararg, arguments.kwarg) if a is not None)
    return sorted(names)


def reference_scopes(tree, line_number):
    scopes = [("", "module", [], [], local_names(tree.body), None, line_number)]

    def suite(statements, path, parent, owner):
        for i, stmt in enumerate(statements):
            nested(stmt, f"{path}[{i}]", parent, owner)

    def nested(stmt, path, parent, owner):
        if isinstance(stmt, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            kind = {ast.FunctionDef: "function", ast.AsyncFunctionDef: "async_function",
                    ast.ClassDef: "class"}[type(stmt)]
            arguments = [] if kind == "class" else parameter_names(stmt.args)
            scope_id = len(scopes)
            scopes.append((path, kind, owner + [stmt.name], arguments,
                           local_names(stmt.body, arguments), parent, stmt.lineno))
            suite(stmt.body, path + "/body", scope_id, owner + [stmt.name])
        elif isinstance(stmt, (ast.If, ast.For, ast.While)):
            suite(stmt.body, path + "/body", parent, owner)
            suite(stmt.orelse, path + "/orelse", parent, owner)
        elif isinstance(stmt, ast.With):
            suite(stmt.body, path + "/body", parent, owner)
        elif isinstance(stmt, ast.Try):
            suite(stmt.body, path + "/body", parent, owner)
            for i, handler in enumerate(stmt.handlers):
                suite(handler.body, f"{path}/handlers[{i}]/body", parent, owner)
            suite(stmt.orelse, path + "/orelse", parent, owner)
            suite(stmt.finalbody, path + "/finalbody", parent, owner)

    suite(tree.body, "body", 0, [])
    return scopes


def scope_tuples(package):
    return [(r["ast_path"], r["scope_kind"], r["owner_path"], r["arguments"],
             r["local_bindings"], r["parent_scope_id"], r["start_line"])
            for r in package["scopes"]]


class AgainstCPython(unittest.TestCase):
    def test_paths_kinds_lines_and_payloads(self):
        engine = engine_with_bundle()
        for source in TEMPLATES:
            with self.subTest(source=source):
                package = m.extract_template_package_v2_snapshot(engine, source)
                self.assertTrue(package["markers"] or source == "x = 1\n")
                check_package(self, source, package)
                self.assertEqual(scope_tuples(package), reference_scopes(ast.parse(source), 1))

    def test_standard_library_files_lower(self):
        root = sysconfig.get_paths()["stdlib"]
        files = []
        for folder, dirs, names in os.walk(root):
            dirs[:] = sorted(d for d in dirs if d not in ("site-packages", "test", "tests"))
            files.extend(os.path.join(folder, n) for n in sorted(names) if n.endswith(".py"))
        # Every second file keeps the test within seconds.
        files = files[::2]
        engine = engine_with_bundle()
        lowered = 0
        for path in files:
            with open(path, "rb") as handle:
                data = handle.read()
            try:
                source = data.decode("utf-8")
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    tree = ast.parse(source)
            except (SyntaxError, UnicodeDecodeError, ValueError):
                continue
            with self.subTest(path=path):
                package = m.extract_template_package_v2_snapshot(engine, source, path, 3)
                lowered += 1
                self.assertEqual(scope_tuples(package), reference_scopes(tree, 3))
                check_package(self, source, package)
        self.assertGreater(lowered, 300)


if __name__ == "__main__":
    unittest.main()

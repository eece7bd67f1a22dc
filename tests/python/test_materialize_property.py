"""Seeded assemblies from a catalogue of templates: every result is valid Python.

For each generated assembly (up to about 40 occurrences, every hole kind, import and
boundary markers, literal refs, identifier and external overlays): the module's
`ast.unparse` text re-parses with CPython to an equal dump and compiles; a second call
gives the same module; "native" and "fix_missing" give equal trees. For assemblies of
one root and one marker-free child per hole, the workspace road (edges from the last
position to the first, then the overlays and literal-ref lowering) gives the recursive
road's module.
"""

import ast
import random
import unittest

from materialize_fixtures import (ARGS_HOLE, BLOCK, BLOCK_HOLE, CALL_ARGS, CLAUSE, DEMAND,
                                  ELIF_TARGET, EXPR_HOLE, EXTERNAL, PARAM_HOLE, PARAMS, REPLACE,
                                  Assembly, m)

HOLES = {  # hole kind -> surface, operation
    "block": (BLOCK_HOLE, BLOCK), "expr": (EXPR_HOLE, REPLACE), "args": (ARGS_HOLE, CALL_ARGS),
    "kwargs": (ARGS_HOLE, CALL_ARGS), "params": (PARAM_HOLE, PARAMS),
    "elif": (ELIF_TARGET, CLAUSE),
}

# Templates by the hole kind they can fill: (source, [(hole kind, hole name)], overlay).
# Every one compiles in place, wherever the road puts it.
CATALOGUE = {
    "block": [
        ("total = 0\n", [], None),
        ("def helper(a):\n    tesvaro_hole(body)\n    return a\n", [("block", "body")], None),
        ("value = tesvaro_hole(item)\nprint(value)\n", [("expr", "item")], None),
        ("print(*tesvaro_hole(items))\n", [("args", "items")], None),
        ("options = dict(**tesvaro_hole(opts))\n", [("kwargs", "opts")], None),
        ("def run(first, more__tesvaro_param_hole__):\n    return first\n",
         [("params", "more")], None),
        ("if ready:\n    start()\nelif tesvaro_elif(alt):\n    pass\nelse:\n    stop()\n",
         [("elif", "alt")], None),
        ("tesvaro_pyimport(module=collections)\ncounter = collections.Counter()\n", [], None),
        ("path = tesvaro_ref('os.path.sep')\n", [], None),
        ("print(tesvaro_pass(subject))\n", [], "identifier"),
        ("limit = tesvaro_bind_external(limit)\nprint(limit)\n", [], "external"),
        ("class Box:\n    tesvaro_hole(members)\n", [("block", "members")], None),
        ("for i in range(3):\n    tesvaro_hole(loop)\n", [("block", "loop")], None),
    ],
    "expr": [
        ("41 + 1\n", [], None),
        ("compute(tesvaro_hole(inner))\n", [("expr", "inner")], None),
        ("tesvaro_ref('os.sep') + 'x'\n", [], None),
        ("[1, 2, 3]\n", [], None),
    ],
    "args": [("tesvaro_funcargs(1, 2)\n", [], None), ("x + 1\n", [], None)],
    "kwargs": [("{'alpha': 1}\n", [], None), ("tesvaro_funcargs(beta=2)\n", [], None)],
    "elif": [("def tesvaro_elif():\n    if other:\n        other_run()\n", [], None),
             ("def tesvaro_elif():\n    if third:\n        tesvaro_hole(inside)\n",
              [("block", "inside")], None)],
}
ROOT = ("tesvaro_pyimport(module=os)\n"
        "def main(a, extra__tesvaro_param_hole__):\n"
        "    tesvaro_hole(body)\n"
        "    value = tesvaro_hole(item)\n"
        "    if value:\n        pass\n    elif tesvaro_elif(alt):\n        pass\n"
        "    return compute(value, *tesvaro_hole(items), **tesvaro_hole(opts))\n"
        "tesvaro_hole(tail)\n",
        [("params", "extra"), ("block", "body"), ("expr", "item"), ("elif", "alt"),
         ("args", "items"), ("kwargs", "opts"), ("block", "tail")], None)
LEAVES = {"block": 0, "expr": 0, "args": 0, "kwargs": 0, "elif": 0}
LITERALS = ["10", "[1, 2]", "{'a': 1}", "(lambda y: y)", "os.sep"]


class Generator:
    def __init__(self, seed, limit):
        self.random = random.Random(seed)
        self.limit = limit
        self.a = Assembly()
        self.templates = {}
        self.literals = {}
        self.count = 0

    def template(self, source):
        if source not in self.templates:
            self.templates[source] = self.a.template(source)
        return self.templates[source]

    def params_source(self):
        self.count += 1
        return "def tesvaro_params(p%d, q%d=None):\n    pass\n" % (self.count, self.count)

    def occurrence(self, spec, parent):
        source, holes, overlay = spec
        occurrence = self.a.occurrence(self.template(source), parent)
        if overlay == "identifier":
            self.a.overlay(occurrence, DEMAND, "subject", "identifier", "name%d" % len(
                self.a.occurrences))
        elif overlay == "external":
            handle = self.a.overlay(occurrence, EXTERNAL, "limit", "external", "limit")
            self.literals[handle.index] = self.random.choice(LITERALS)
        return occurrence, holes

    def build(self):
        root_spec = ROOT if self.random.random() < 0.8 else self.random.choice(
            CATALOGUE["block"][1:7])
        pending = [self.occurrence(root_spec, None)]
        while pending:
            parent, holes = pending.pop(0)
            for kind, name in holes:
                surface, operation = HOLES[kind]
                many = kind in ("block", "elif", "args")
                for _ in range(self.random.randint(1, 3) if many else 1):
                    full = len(self.a.occurrences) >= self.limit
                    if kind == "params":
                        spec = (self.params_source(), [], None)
                    elif full:
                        spec = CATALOGUE[kind][LEAVES[kind]]
                    else:
                        # Mostly templates with holes of their own, so that
                        # assemblies grow to the limit.
                        growing = [t for t in CATALOGUE[kind] if t[1]]
                        choices = growing if growing and self.random.random() < 0.7 \
                            else CATALOGUE[kind]
                        spec = self.random.choice(choices)
                    child, child_holes = self.occurrence(spec, parent)
                    self.a.edge(parent, surface, name, child, operation,
                                self.random.randint(-2, 2))
                    pending.append((child, child_holes))
        return self.a


def check_module(test, a, literals):
    module = a.materialize(literals)
    text = ast.unparse(module)
    test.assertEqual(ast.dump(ast.parse(text)), ast.dump(module), text)
    compile(text, "<assembly>", "exec")
    test.assertEqual(ast.dump(a.materialize(literals)), ast.dump(module))
    test.assertEqual(ast.dump(a.materialize(literals, policy="native")), ast.dump(module))
    return text


class PropertyTest(unittest.TestCase):
    def test_generated_assemblies(self):
        sizes = []
        for seed in range(120):
            with self.subTest(seed=seed):
                generator = Generator(seed, limit=28)
                a = generator.build()
                sizes.append(len(a.occurrences))
                check_module(self, a, generator.literals)
        self.assertGreaterEqual(max(sizes), 30)

    def test_workspace_road_agrees(self):
        root_source = ("def main(a, extra__tesvaro_param_hole__):\n"
                       "    tesvaro_hole(body)\n"
                       "    value = tesvaro_hole(item)\n"
                       "    return compute(value, print(tesvaro_pass(subject)),"
                       " *tesvaro_hole(items), **tesvaro_hole(opts))\n"
                       "limit = tesvaro_bind_external(limit)\n"
                       "print(limit)\n")
        children = {
            "body": ["total = 0\n", "def inner(z):\n    return z\n", "for k in q:\n    pass\n"],
            "item": ["41 + 1\n", "[1, 2, 3]\n", "f(x).y\n"],
            "items": ["tesvaro_funcargs(1, 2)\n", "tesvaro_funcargs(*rest)\n"],
            "opts": ["tesvaro_funcargs(beta=2)\n", "tesvaro_funcargs(**more)\n"],
        }
        holes = {"extra": (PARAM_HOLE, PARAMS), "body": (BLOCK_HOLE, BLOCK),
                 "item": (EXPR_HOLE, REPLACE), "items": (ARGS_HOLE, CALL_ARGS),
                 "opts": (ARGS_HOLE, CALL_ARGS)}
        appliers = {PARAMS: m.materialization_workspace_apply_parameter_edge,
                    BLOCK: m.materialization_workspace_apply_block_edge,
                    REPLACE: m.materialization_workspace_apply_expression_edge,
                    CALL_ARGS: m.materialization_workspace_apply_call_argument_edge}
        for seed in range(40):
            with self.subTest(seed=seed):
                rng = random.Random(seed)
                a = Assembly()
                root_template = a.template(root_source)
                root = a.occurrence(root_template)
                edges = {}
                for name, (surface, operation) in holes.items():
                    if name == "extra":
                        source = "def tesvaro_params(p, q=%d):\n    pass\n" % seed
                    else:
                        source = rng.choice(children[name])
                    child = a.occurrence(a.template(source), root)
                    edges[name] = (a.edge(root, surface, name, child, operation), operation)
                identifier = a.overlay(root, DEMAND, "subject", "identifier", "who%d" % seed)
                external = a.overlay(root, EXTERNAL, "limit", "external", "limit")
                literal = rng.choice(LITERALS)
                recursive = check_module(self, a, {external.index: literal})
                workspace = m.materialization_workspace_create(a.e, root_template)
                for name in ("opts", "items", "item", "body", "extra"):  # last position first
                    edge, operation = edges[name]
                    appliers[operation](a.e, workspace, a.state, edge)
                m.materialization_workspace_apply_identifier_overlay(a.e, workspace, a.state,
                                                                     identifier)
                m.materialization_workspace_apply_external_overlay_literal(
                    a.e, workspace, a.state, external, literal)
                # The identifier marker is lowered with the literal refs.
                m.materialization_workspace_lower_literal_refs(a.e, workspace)
                self.assertEqual(m.materialization_workspace_to_source(a.e, workspace),
                                 recursive)


if __name__ == "__main__":
    unittest.main()

"""Assemblies of templates registered from source, shared by the materialization tests."""

import ast

import _tesvaro_native_engine as m
from assembly_fixtures import SCHEMA, STALE, engine, loc, rec, register

BLOCK = "tesvaro.operation.splice_body_at_marker"
REPLACE = "tesvaro.operation.replace_expression"
PARAMS = "tesvaro.operation.splice_parameters"
CLAUSE = "tesvaro.operation.append_clause"
CALL_ARGS = "tesvaro.operation.splice_call_arguments"

BLOCK_HOLE = "tesvaro.surface.block.hole"
EXPR_HOLE = "tesvaro.surface.expression.hole"
ARGS_HOLE = "tesvaro.surface.funcargs.hole"
PARAM_HOLE = "tesvaro.surface.parameter.hole"
ELIF_TARGET = "tesvaro.surface.elif.target"
DEMAND = "tesvaro.surface.identifier.demand"
SUPPLY = "tesvaro.surface.identifier.supply"
EXTERNAL = "tesvaro.surface.external.demand"

__all__ = ["m", "SCHEMA", "STALE", "BLOCK", "REPLACE", "PARAMS", "CLAUSE", "CALL_ARGS",
           "BLOCK_HOLE", "EXPR_HOLE", "ARGS_HOLE", "PARAM_HOLE", "ELIF_TARGET", "DEMAND",
           "SUPPLY", "EXTERNAL", "Assembly", "canonical", "snapshot_template"]


def canonical(source):
    """The source as ast.unparse writes it."""
    return ast.unparse(ast.parse(source))


class Assembly:
    """One engine with one assembly state, grown step by step."""

    def __init__(self, e=None):
        self.e = engine() if e is None else e
        self.state = m.assembly_state_create(self.e)
        self.records = {}  # template handle index -> [(surface, name)]
        self.occurrences = []

    def template(self, source):
        handle = m.register_template_package_v2_source(self.e, source)
        snapshot = m.extract_template_snapshot(self.e, source)
        self.records[handle.index] = [(r["surface_key"], r["resource_name"])
                                      for r in snapshot["records"]]
        return handle

    def occurrence(self, template, parent=None):
        handle = m.assembly_state_append_occurrence(
            self.e, self.state, template, ["o%d" % len(self.occurrences)], parent)
        self.occurrences.append((handle, template))
        return handle

    def record(self, occurrence, surface, name):
        template = self.occurrences[occurrence.index][1]
        index = self.records[template.index].index((surface, name))
        return m.assembly_state_record_handle(self.e, self.state, occurrence, index)

    def edge(self, target, surface, name, source, operation, order=0):
        return m.assembly_state_append_edge(self.e, self.state, self.record(target, surface, name),
                                            source, operation, order)

    def child(self, parent, surface, name, source, operation, order=0):
        """A new occurrence of a template from `source` filling a hole of `parent`."""
        occurrence = self.occurrence(self.template(source), parent)
        self.edge(parent, surface, name, occurrence, operation, order)
        return occurrence

    def overlay(self, target, surface, name, kind, label):
        return m.assembly_state_append_overlay(self.e, self.state,
                                               self.record(target, surface, name), kind, label)

    def materialize(self, literals=None, root=None, policy=None):
        arguments = [self.e, self.state, {} if literals is None else literals, root]
        if policy is not None:
            arguments.append(policy)
        return m.assembly_state_materialize_to_python_ast(*arguments)

    def source(self, literals=None, root=None):
        return ast.unparse(self.materialize(literals, root))


def snapshot_template(e, surface="s"):
    """A template registered from a snapshot: records, no parsed body."""
    return register(e, [rec("hole.expr", "h", surface)], [loc("body[0]/value")])

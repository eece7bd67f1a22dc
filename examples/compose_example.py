"""Composing a program from templates with the native engine.

A function template with holes (a block, an expression, a parameter list and call
arguments) is filled by four small templates, one name is bound by an identifier
overlay and one value by an external literal; the engine materializes the assembly
into one `ast.Module`, whose source is printed.

Run with the built module on the path, for example:
    PYTHONPATH=build/python python3.12 examples/compose_example.py
"""

import ast

import _tesvaro_native_engine as native

SURFACES = ["tesvaro.surface.block.hole", "tesvaro.surface.block.production",
            "tesvaro.surface.expression.hole", "tesvaro.surface.expression.production",
            "tesvaro.surface.parameter.hole", "tesvaro.surface.parameter.production",
            "tesvaro.surface.funcargs.hole", "tesvaro.surface.funcargs.production"]
OPERATIONS = ["tesvaro.operation.splice_body_at_marker", "tesvaro.operation.replace_expression",
              "tesvaro.operation.splice_parameters", "tesvaro.operation.splice_call_arguments"]

BUNDLE = {
    "schema_version": 1,
    "bundle_key": "example.bundle",
    "bundle_signature": "example-signature-1",
    "surfaces": [{"surface_key": key, "version": 1, "summary": key} for key in SURFACES],
    "operations": [{"operation_key": key, "version": 1, "summary": key} for key in OPERATIONS],
    "patterns": [],
    "compatibility_rules": [],
}

# The frame: a function whose parameters, body, return value and call
# arguments are left open, and a module-level setting bound from outside.
FRAME = '''\
tesvaro_pyimport(module=statistics)
limit = tesvaro_bind_external(limit)

def summarize(values, options__tesvaro_param_hole__):
    """Summary figures of the values below the limit."""
    kept = [v for v in values if v < limit]
    tesvaro_hole(checks)
    centre = tesvaro_hole(centre)
    return report(tesvaro_pass(label), centre, *tesvaro_hole(extras))
'''

CHECKS = '''\
if not kept:
    raise ValueError('no values below the limit')
'''
CENTRE = "statistics.median(kept)\n"
OPTIONS = "def tesvaro_params(digits=2, *, strict=False):\n    pass\n"
EXTRAS = "tesvaro_funcargs(len(kept), max(kept))\n"


def records(engine, source):
    """(surface key, resource name) -> template record index."""
    snapshot = native.extract_template_snapshot(engine, source)
    return {(r["surface_key"], r["resource_name"]): r["template_record_id"]
            for r in snapshot["records"]}


def main():
    engine = native.engine_create()
    native.register_surface_bundle(engine, BUNDLE)
    frame = native.register_template_package_v2_source(engine, FRAME)
    frame_records = records(engine, FRAME)

    state = native.assembly_state_create(engine)
    root = native.assembly_state_append_occurrence(engine, state, frame, ["summarize"])

    def fill(surface, hole, source, operation):
        template = native.register_template_package_v2_source(engine, source)
        child = native.assembly_state_append_occurrence(engine, state, template,
                                                        ["summarize", hole], root)
        target = native.assembly_state_record_handle(engine, state, root,
                                                     frame_records[(surface, hole)])
        native.assembly_state_append_edge(engine, state, target, child, operation, 0)

    fill("tesvaro.surface.block.hole", "checks", CHECKS, OPERATIONS[0])
    fill("tesvaro.surface.expression.hole", "centre", CENTRE, OPERATIONS[1])
    fill("tesvaro.surface.parameter.hole", "options", OPTIONS, OPERATIONS[2])
    fill("tesvaro.surface.funcargs.hole", "extras", EXTRAS, OPERATIONS[3])

    label = native.assembly_state_record_handle(
        engine, state, root, frame_records[("tesvaro.surface.identifier.demand", "label")])
    native.assembly_state_append_overlay(engine, state, label, "identifier", "title")
    limit = native.assembly_state_record_handle(
        engine, state, root, frame_records[("tesvaro.surface.external.demand", "limit")])
    overlay = native.assembly_state_append_overlay(engine, state, limit, "external", "limit")

    module = native.assembly_state_materialize_to_python_ast(engine, state,
                                                             {overlay.index: "100"})
    source = ast.unparse(module)
    print(source)
    compile(source, "<composed>", "exec")
    native.engine_close(engine)


if __name__ == "__main__":
    main()

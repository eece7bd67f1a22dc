"""A first look at the native engine: capabilities, an engine, a surface bundle and a parse.

Run with the built module on the path, for example:
    PYTHONPATH=build/python python3.12 examples/compose_example.py
"""

import ast
import pprint

import _tesvaro_native_engine as native

BUNDLE = {
    "schema_version": 1,
    "bundle_key": "example.bundle",
    "bundle_signature": "example-signature-1",
    "surfaces": [
        {"surface_key": "tesvaro.surface.expression.hole", "version": 1,
         "summary": "an expression hole"},
        {"surface_key": "tesvaro.surface.expression.production", "version": 1,
         "summary": "an expression that can fill a hole"},
    ],
    "operations": [
        {"operation_key": "tesvaro.operation.replace_expression", "version": 1,
         "summary": "replace the hole by the production"},
    ],
    "patterns": [
        {"template_key": "template:0000000000000000", "pattern_key": "example.expr",
         "version": 1, "surface_key": "tesvaro.surface.expression.hole",
         "operation_key": "tesvaro.operation.replace_expression",
         "summary": "fill an expression hole", "enabled": True, "diagnostic_only": False},
    ],
    "compatibility_rules": [
        {"target_surface_key": "tesvaro.surface.expression.hole",
         "production_surface_key": "tesvaro.surface.expression.production",
         "predicate": {"target_expectations": [], "production_expectations": []},
         "result_policy": {"policy_key": "accept", "summary": "any production fits"}},
    ],
}


def main():
    print("module version:", native.version())
    print("capabilities:")
    pprint.pprint(native.capabilities(), sort_dicts=False)

    engine = native.engine_create()
    snapshot = native.register_surface_bundle(engine, BUNDLE)
    print("\nregistered surface bundle:")
    pprint.pprint(snapshot, sort_dicts=False)
    print("\nengine snapshot:")
    pprint.pprint(native.engine_snapshot(engine), sort_dicts=False)

    native.engine_close(engine)
    print("\nafter engine_close:", engine.snapshot()["closed"])

    # The native parser: the same tree as ast.parse, parsed without the GIL.
    source = "def area(w, h=1):\n    return w*h  # rectangle\n"
    tree = native.parse_module(source, "example.py")
    print("\nparse_module equals ast.parse:",
          ast.dump(tree, include_attributes=True)
          == ast.dump(ast.parse(source), include_attributes=True))
    composable = native.compile_composable(source, "example.py")
    print(repr(composable))
    print("node counts:", composable.node_counts())
    print("to_source:")
    print(composable.to_source())


if __name__ == "__main__":
    main()

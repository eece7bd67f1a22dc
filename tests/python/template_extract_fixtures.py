"""Engines with a surface bundle and snapshot dicts shared by the template extraction tests."""

import copy

import _tesvaro_native_engine as m

SCHEMA_ERROR = "native schema error: "
STALE = "native stale handle: "
INVENTORY_SCHEMA = "tesvaro.structural-inventory.v1"

BUNDLE = {
    "schema_version": 1,
    "surfaces": [{"surface_key": "tesvaro.surface.expression.hole", "version": 1,
                  "summary": "hole"}],
    "operations": [{"operation_key": "tesvaro.operation.replace_expression", "version": 1,
                    "summary": ""}],
    "patterns": [],
    "compatibility_rules": [],
    "bundle_key": "bundle.main",
    "bundle_signature": "sig-1",
}


def engine_with_bundle():
    engine = m.engine_create()
    m.register_surface_bundle(engine, BUNDLE)
    return engine


def locator_row(i, ast_path="body[0]/value", parent=None):
    return {"ast_path": ast_path, "authored_summary": f"x at line {i + 1}", "locator_id": i,
            "materialization_anchor": "replace-expression", "parent_locator_id": parent,
            "role_key": "hole.expr", "template_id": 0}


def record_row(i, name="x", owner=()):
    return {"code_owner": list(owner), "inventory_kind": "hole.expr", "locator_id": i,
            "occurrence_id": 0, "record_id": [0, i], "resource_name": name,
            "semantic_summary": f"hole.expr name={name} owner=. build_path=.",
            "state": {"satisfied": False, "visible": True},
            "surface_key": "tesvaro.surface.expression.hole", "template_record_id": i}


def snapshot_dict(count=2):
    """A well-formed one-template snapshot with `count` locators and records."""
    return {
        "schema": INVENTORY_SCHEMA,
        "surface_bundle": copy.deepcopy(BUNDLE),
        "templates": [{"record_count": count, "source_summary": f"compile line=1 records={count}",
                       "template_id": 0, "template_key": "template:0123456789abcdef"}],
        "locators": [locator_row(i) for i in range(count)],
        "occurrences": [{"build_path": ["Template"], "occurrence_id": 0,
                         "parent_occurrence_id": None, "template_id": 0}],
        "records": [record_row(i) for i in range(count)],
        "edges": [],
        "overlays": [],
        "materialization": {"artifact_requests": [], "debug_views": {}, "hygiene_stream": [],
                            "operation_stream": [], "root_occurrence_id": None},
        "diagnostics": [],
    }

"""Engines, bundles and templates registered from snapshot dicts, shared by the assembly tests."""

import _tesvaro_native_engine as m

SCHEMA = "native schema error: "
STALE = "native stale handle: "
INVENTORY_SCHEMA = "tesvaro.structural-inventory.v1"

EXPR_HOLE = "tesvaro.surface.expression.hole"
EXPR_PRODUCTION = "tesvaro.surface.expression.production"
BLOCK_HOLE = "tesvaro.surface.block.hole"
BLOCK_PRODUCTION = "tesvaro.surface.block.production"
FUNCARGS_HOLE = "tesvaro.surface.funcargs.hole"

FIXED_KEYS = ["tesvaro.operation.gate_no_unresolved", "tesvaro.operation.keep_name",
              "tesvaro.operation.managed_import_request", "tesvaro.operation.rename_if_collides",
              "tesvaro.operation.strip_marker"]
EDGE_KEYS = ["tesvaro.operation.splice_body_at_marker", "tesvaro.operation.replace_expression",
             "tesvaro.operation.splice_parameters", "tesvaro.operation.append_clause",
             "tesvaro.operation.splice_call_arguments"]
OVERLAY_KEYS = ["tesvaro.operation.rewrite_identifier", "tesvaro.operation.lower_external_ref"]


def rule(target, production, target_expectations=(), production_expectations=()):
    return {"target_surface_key": target, "production_surface_key": production,
            "predicate": {
                "target_expectations": [{"field_name": f, "expected_value": v}
                                        for f, v in target_expectations],
                "production_expectations": [{"field_name": f, "expected_value": v}
                                            for f, v in production_expectations]},
            "result_policy": {"policy_key": "k", "summary": ""}}


SURFACES = [EXPR_HOLE, EXPR_PRODUCTION, BLOCK_HOLE, BLOCK_PRODUCTION, FUNCARGS_HOLE, "s", "t"]


def bundle(operations=None, rules=None):
    if operations is None:
        operations = FIXED_KEYS + EDGE_KEYS + OVERLAY_KEYS
    if rules is None:
        rules = [rule(EXPR_HOLE, EXPR_PRODUCTION, [("state", "live")], [("state", "live")]),
                 rule(BLOCK_HOLE, BLOCK_PRODUCTION)]
    return {
        "schema_version": 1,
        "surfaces": [{"surface_key": s, "version": 1, "summary": ""} for s in SURFACES],
        "operations": [{"operation_key": k, "version": 1, "summary": ""} for k in operations],
        "patterns": [],
        "compatibility_rules": rules,
        "bundle_key": "bundle.assembly",
        "bundle_signature": "sig",
    }


def engine(with_bundle=True, **bundle_options):
    e = m.engine_create()
    if with_bundle:
        m.register_surface_bundle(e, bundle(**bundle_options))
    return e


def rec(kind, name="", surface="", owner=(), locator=0, summary=""):
    """A record spec: inventory kind, resource name, surface key, code owner, local locator."""
    return {"inventory_kind": kind, "resource_name": name, "surface_key": surface,
            "code_owner": list(owner), "locator_id": locator, "semantic_summary": summary}


def loc(path="body[0]", parent=None, anchor="replace-expression", role="hole.expr"):
    return {"ast_path": path, "parent_locator_id": parent, "materialization_anchor": anchor,
            "role_key": role}


def template_snapshot(records, locators=None, key="template:0", summary="snap"):
    if locators is None:
        locators = [loc()]
    return {
        "schema": INVENTORY_SCHEMA,
        "templates": [{"record_count": len(records), "source_summary": summary,
                       "template_id": 0, "template_key": key}],
        "locators": [dict(l, locator_id=i, authored_summary=f"locator {i}", template_id=0)
                     for i, l in enumerate(locators)],
        "records": [dict(r, occurrence_id=0, record_id=[0, i], template_record_id=i,
                         state={"satisfied": False, "visible": True})
                    for i, r in enumerate(records)],
    }


def register(e, records, locators=None, key="template:0", summary="snap"):
    """Registers a template from a snapshot (the engine must have a bundle)."""
    return m.register_template_snapshot(e, template_snapshot(records, locators, key, summary))


def request(kinds, name=None, build=None, owner=None, bindings=None):
    return {"name": name, "build_match": build, "owner_match": owner,
            "target_inventory_kinds": list(kinds), "identifier_bindings": bindings}


def demand(e, state, kinds, **options):
    result = m.assembly_state_query_demand_candidates(e, state, request(kinds, **options))
    return [c["target_record"] for c in result["candidates"]]


def raise_error(error):
    raise error


def failing_iter(items, error):
    yield from items
    raise error

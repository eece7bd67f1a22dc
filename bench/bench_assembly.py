"""Assembly-state scaling: every query, batch, snapshot and plan timed on states of N and 10N
occurrences (fan-out 8) of 8 templates extracted from source, with T(10N)/T(N) printed for each (target: at most 12, i.e. no worse
than linear in the index lists read), and the selective query beside the same query written in
plain Python over prebuilt assembly_state_snapshot rows (target: the engine at least 10x faster
at 10N).

    PYTHONPATH=build/python python3.12 bench/bench_assembly.py [--n 1000]
"""

import argparse
import gc
import time

import _tesvaro_native_engine as m

RATIO_TARGET = 12.0
ANCHOR_TARGET = 10.0

EXPR_HOLE = "tesvaro.surface.expression.hole"
EXPR_PRODUCTION = "tesvaro.surface.expression.production"
BLOCK_HOLE = "tesvaro.surface.block.hole"
BLOCK_PRODUCTION = "tesvaro.surface.block.production"
KEYS = ["tesvaro.operation.gate_no_unresolved", "tesvaro.operation.keep_name",
        "tesvaro.operation.managed_import_request", "tesvaro.operation.rename_if_collides",
        "tesvaro.operation.strip_marker", "tesvaro.operation.splice_body_at_marker",
        "tesvaro.operation.replace_expression", "tesvaro.operation.rewrite_identifier",
        "tesvaro.operation.lower_external_ref"]


def rule(target, production):
    return {"target_surface_key": target, "production_surface_key": production,
            "predicate": {"target_expectations": [{"field_name": "state", "expected_value": "live"}],
                          "production_expectations": []},
            "result_policy": {"policy_key": "k", "summary": ""}}


BUNDLE = {
    "schema_version": 1, "bundle_key": "bench", "bundle_signature": "sig",
    "surfaces": [{"surface_key": s, "version": 1, "summary": ""}
                 for s in (EXPR_HOLE, EXPR_PRODUCTION, BLOCK_HOLE, BLOCK_PRODUCTION)],
    "operations": [{"operation_key": k, "version": 1, "summary": ""} for k in KEYS],
    "patterns": [],
    "compatibility_rules": [rule(EXPR_HOLE, EXPR_PRODUCTION), rule(BLOCK_HOLE, BLOCK_PRODUCTION)],
}


def template_source(k):
    """Template k: an identifier demand x, a block hole, an expression hole v{k}, an external
    slot e (in this record order), and its block production."""
    return (f"def f{k}(x__tesvaro_arg__):\n    tesvaro_hole(body)\n    y = tesvaro_hole(v{k})\n"
            "    return tesvaro_bind_external(e)\n")


def register_source(engine, source):
    return m.register_template_package_v2_source(engine, source)


class World:
    """An engine with 8 templates and a state of n occurrences in a tree of fan-out 8."""

    def __init__(self, n):
        self.e = m.engine_create()
        m.register_surface_bundle(self.e, BUNDLE)
        self.templates = [register_source(self.e, template_source(k)) for k in range(8)]
        self.expression = register_source(self.e, "1 + 2\n")
        self.pick_template = register_source(self.e, "def p():\n    return pick__tesvaro_arg__\n")
        self.s = m.assembly_state_create(self.e)
        self.handles = []
        self.paths = []
        for i in range(n):
            parent = (i - 1) // 8 if i else None
            path = (self.paths[parent] if parent is not None else []) + [f"c{i % 8}"]
            self.handles.append(m.assembly_state_append_occurrence(
                self.e, self.s, self.templates[i % 8], path,
                self.handles[parent] if parent is not None else None))
            self.paths.append(path)

    def request(self, kinds, name=None, build=None):
        return {"name": name, "build_match": build, "owner_match": None,
                "target_inventory_kinds": kinds, "identifier_bindings": None}

    def add_identifier_overlays(self, count):
        step = max(1, len(self.handles) // count)
        for i in range(0, step * count, step):
            r = m.assembly_state_record_handle(self.e, self.s, self.handles[i], 0)
            m.assembly_state_append_overlay(self.e, self.s, r, "identifier", "x")


def batch_requests(world, count=200):
    """count requests, each resolving to one record of one occurrence spread over the state."""
    n = len(world.handles)
    requests = []
    for j in range(count):
        i = (j * 7919) % n
        common = {"build_match": world.paths[i], "owner_match": None,
                  "allow_equivalent_demand_sites": False}
        if j % 2:
            requests.append(dict(common, resource_kind="identifier", identifier=f"id{j}",
                                 name="x"))
        else:
            requests.append(dict(common, resource_kind="composable", name=f"v{i % 8}",
                                 source_template=world.expression,
                                 source_instance_name=f"b{j}", operation_order=j))
    return requests


def best(run, repeats, setup=None):
    """The least time of `repeats` runs, with the cyclic GC off while timing (as timeit does):
    its passes cost what the whole heap holds, not what the call does. The previous result is
    kept until the next run has returned, so that the allocator's pools stay in use and a run
    does not pay for the pages that dropping the last result handed back to the system."""
    times = []
    previous = None
    for _ in range(repeats):
        argument = setup() if setup else None
        gc.collect()
        gc.disable()
        try:
            start = time.perf_counter()
            result = run(argument)
            times.append(time.perf_counter() - start)
        finally:
            gc.enable()
        previous = result
    del previous
    return min(times)


def measure(n, repeats):
    w = World(n)
    target = n // 2 + 3
    selective = w.request(["hole.expr"], name=f"v{target % 8}", build=w.paths[target])
    results = {}
    results["kind query"] = best(lambda _: m.assembly_state_query_demand_candidates(
        w.e, w.s, w.request(["hole.expr"])), repeats)
    results["selective query"] = best(lambda _: m.assembly_state_query_demand_candidates(
        w.e, w.s, selective), repeats)
    snap = m.assembly_state_snapshot(w.e, w.s)
    results["python selective query"] = best(lambda _: python_selective(snap, selective), repeats)
    del snap
    results["composable query"] = best(lambda _: m.assembly_state_query_composable_candidates(
        w.e, w.s, w.templates[0], w.request(["hole.expr", "hole.block"])), repeats)
    results["assembly_state_snapshot"] = best(lambda _: m.assembly_state_snapshot(w.e, w.s),
                                              repeats)
    results["assembly_state_index_snapshot"] = best(
        lambda _: m.assembly_state_index_snapshot(w.e, w.s), repeats)
    results["materialization plan"] = best(
        lambda _: m.assembly_state_materialization_plan_snapshot(w.e, w.s, None), repeats)

    def fresh_world():
        return World(n)
    results["200-request batch"] = best(lambda world: m.assembly_state_apply_request_batch(
        world.e, world.s, batch_requests(world)), max(1, repeats // 3), fresh_world)

    w.add_identifier_overlays(1)
    results["selective query, identifier overlay"] = best(
        lambda _: m.assembly_state_query_demand_candidates(w.e, w.s, selective), repeats)

    def pick_world():
        world = World(n - n // 10)
        for _ in range(n // 10):
            world.handles.append(m.assembly_state_append_occurrence(
                world.e, world.s, world.pick_template, ["Same"]))
        world.add_identifier_overlays(n // 10)
        return world
    results["pick among N/10 sites, N/10 overlays"] = best(
        lambda world: m.assembly_state_apply_request_batch(world.e, world.s, [{
            "resource_kind": "identifier", "identifier": "chosen", "name": "pick",
            "build_match": None, "owner_match": None, "allow_equivalent_demand_sites": True}]),
        max(1, repeats // 3), pick_world)
    return results


def python_selective(snap, request):
    paths = {row["occurrence_id"]: row["build_path"] for row in snap["occurrences"]}
    kinds = set(request["target_inventory_kinds"])
    return [row["record_id"] for row in snap["records"]
            if not row["state"]["satisfied"] and row["inventory_kind"] in kinds
            and row["resource_name"] == request["name"]
            and paths[row["occurrence_id"]] == request["build_match"]]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=1000)
    parser.add_argument("--repeats", type=int, default=7)
    options = parser.parse_args()
    small = measure(options.n, options.repeats)
    large = measure(options.n * 10, options.repeats)
    failures = 0
    print(f"assembly states: N = {options.n}, 10N = {options.n * 10} occurrences")
    print(f"{'':40} {'T(N) ms':>10} {'T(10N) ms':>10} {'ratio':>7}")
    for name in small:
        ratio = large[name] / small[name]
        flag = "" if ratio <= RATIO_TARGET else "  above target"
        failures += bool(flag) and not name.startswith("python")
        print(f"{name:40} {small[name] * 1e3:10.3f} {large[name] * 1e3:10.3f} {ratio:7.2f}{flag}")
    anchor = large["python selective query"] / large["selective query"]
    failures += anchor < ANCHOR_TARGET
    print(f"selective query at 10N: engine {anchor:.1f}x faster than plain Python "
          f"(target at least {ANCHOR_TARGET:.0f}x)")
    # The plain-Python row is linear by construction: its ratio shows what the machine's load
    # and caches add to every ratio of this run.
    verdict = "PASS" if not failures else "FAIL"
    print(f"{verdict}: every engine ratio <= {RATIO_TARGET:g} and the anchor >= "
          f"{ANCHOR_TARGET:g}x ({failures} missed)")


if __name__ == "__main__":
    main()

"""Recursive materialization of a wide assembly beside parsing its result.

A root template with one block hole receives N children, each a small function
template with its own identifier overlay and external overlay. The materialization
(assembly_state_materialize_to_python_ast) is timed beside parse_module of the
resulting source under the same location policy, for N and for 10N occurrences.

Targets: materialization at most 1.5x the parse_module time; 10N at most 12x N.
As timeit does, the timed calls run with the cyclic garbage collector paused (its passes
over a growing heap are the interpreter's cost, not the engine's). The native part alone
(the same call with a location policy that the ast builder refuses, which it checks only
after materialization) is printed beside the whole call.

    PYTHONPATH=build/python python3.12 bench/bench_materialize_state.py [--n N]
"""

import argparse
import ast
import gc
import time

import _tesvaro_native_engine as native

RATIO_TARGET = 1.5
SCALING_TARGET = 12.0

BUNDLE = {"schema_version": 1, "bundle_key": "bench", "bundle_signature": "bench",
          "surfaces": [], "operations": [], "patterns": [], "compatibility_rules": []}

ROOT = "import math\n\nclass Registry:\n    tesvaro_hole(members)\n"
CHILD = '''\
def handler(self, value, scale=2):
    """Scales and clamps one value."""
    factor = tesvaro_bind_external(factor)
    result = tesvaro_pass(name)(value) * factor + scale
    if result > 100:
        result = math.floor(result / 2)
    elif result < -100:
        result = -math.floor(-result / 2)
    for step in range(3):
        result = (result + step) % 1000
    return {"value": value, "result": result, "steps": [1, 2, 3]}
'''


def record_index(engine, source, surface, name):
    snapshot = native.extract_template_snapshot(engine, source)
    return next(r["template_record_id"] for r in snapshot["records"]
                if r["surface_key"] == surface and r["resource_name"] == name)


def build(n):
    engine = native.engine_create()
    native.register_surface_bundle(engine, BUNDLE)
    root_template = native.register_template_package_v2_source(engine, ROOT)
    child_template = native.register_template_package_v2_source(engine, CHILD)
    members = record_index(engine, ROOT, "tesvaro.surface.block.hole", "members")
    demand = record_index(engine, CHILD, "tesvaro.surface.identifier.demand", "name")
    external = record_index(engine, CHILD, "tesvaro.surface.external.demand", "factor")
    state = native.assembly_state_create(engine)
    root = native.assembly_state_append_occurrence(engine, state, root_template, ["root"])
    target = native.assembly_state_record_handle(engine, state, root, members)
    literals = {}
    for i in range(n):
        child = native.assembly_state_append_occurrence(engine, state, child_template,
                                                        ["root", str(i)], root)
        native.assembly_state_append_edge(engine, state, target, child,
                                          "tesvaro.operation.splice_body_at_marker", i)
        native.assembly_state_append_overlay(
            engine, state, native.assembly_state_record_handle(engine, state, child, demand),
            "identifier", "transform_%d" % i)
        overlay = native.assembly_state_append_overlay(
            engine, state, native.assembly_state_record_handle(engine, state, child, external),
            "external", "factor")
        literals[overlay.index] = "%d.5" % (i % 7)
    return engine, state, literals


def best_of(function, repeats):
    best = float("inf")
    for _ in range(repeats):
        gc.collect()
        gc.disable()
        try:
            start = time.perf_counter()
            function()
            best = min(best, time.perf_counter() - start)
        finally:
            gc.enable()
    return best


def native_only(engine, state, literals):
    try:
        native.assembly_state_materialize_to_python_ast(engine, state, literals, None, "none")
    except ValueError:
        pass


def measure(n, policy, repeats):
    engine, state, literals = build(n)
    module = native.assembly_state_materialize_to_python_ast(engine, state, literals, None,
                                                             policy)
    source = ast.unparse(module)
    materialize = best_of(lambda: native.assembly_state_materialize_to_python_ast(
        engine, state, literals, None, policy), repeats)
    parse = best_of(lambda: native.parse_module(source, "<bench>", policy), repeats)
    road = best_of(lambda: native_only(engine, state, literals), repeats)
    return materialize, parse, road, len(source)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=200)
    parser.add_argument("--repeats", type=int, default=7)
    options = parser.parse_args()
    n = options.n
    print("recursive materialization: a root and N children with two overlays each")
    print("%-12s %6s %12s %12s %8s %12s %8s" % ("policy", "N", "materialize", "parse_module",
                                                 "ratio", "native part", "source"))
    ok = True
    for policy in ("native", "fix_missing"):
        small = measure(n, policy, options.repeats)
        large = measure(10 * n, policy, options.repeats)
        for count, (mat, parse, road, size) in ((n, small), (10 * n, large)):
            ratio = mat / parse
            ok &= ratio <= RATIO_TARGET
            print("%-12s %6d %9.2f ms %9.2f ms %7.2fx %9.2f ms %6.0fkB" % (
                policy, count, mat * 1e3, parse * 1e3, ratio, road * 1e3, size / 1024))
        scaling = large[0] / small[0]
        ok &= scaling <= SCALING_TARGET
        print("%-12s T(10N)/T(N) = %.2f (target at most %.0f); native part %.2f" % (
            policy, scaling, SCALING_TARGET, large[2] / small[2]))
    print("targets (ratio at most %.1fx, scaling at most %.0fx): %s" % (
        RATIO_TARGET, SCALING_TARGET, "met" if ok else "NOT met"))


if __name__ == "__main__":
    main()

"""Package-v2 benchmark: registration from source and the package snapshot
against CPython's ast.parse, in one interleaved run over the same sources.

Three source sets:
  * 2,000 seeded marker-dense templates,
  * one template of about 1 MB with tens of thousands of refs and thousands
    of definitions,
  * the standard library files that ast.parse accepts.
For every source, in turn: ast.parse, register_template_package_v2_source,
template_package_v2_snapshot of the registered template. Targets:
registration at most 0.3 times the time of ast.parse, the snapshot at most
0.75 times. The exit status is 0 whatever the figures; each target prints
PASS or FAIL.

  python3.12 bench/bench_package_v2.py [--repeat N]
"""

import argparse
import ast
import gc
import os
import random
import sys
import sysconfig
import time
import warnings

import _tesvaro_native_engine as m

REGISTER_TARGET = 0.3
SNAPSHOT_TARGET = 0.75

BUNDLE = {"schema_version": 1, "surfaces": [], "operations": [], "patterns": [],
          "compatibility_rules": [], "bundle_key": "bench", "bundle_signature": "bench-sig"}


def template(rng, index):
    """A marker-dense template: imports, a class with methods using holes,
    refs, loops, comments and marker identifiers."""
    lines = [f"tesvaro_pyimport(module=pkg{index}.mod, names=(a{index}, b{index}))",
             "tesvaro_pyimport(module=json)"]
    for c in range(rng.randint(1, 3)):
        lines.append(f"class Box{c}:")
        for f in range(rng.randint(1, 4)):
            lines.append(f"    def run{f}(self, items, p{f}__tesvaro_param_hole__, k=1):")
            for s in range(rng.randint(2, 6)):
                kind = rng.randrange(6)
                if kind == 0:
                    lines.append(f"        v{s} = tesvaro_ref('cfg.item{s}') + w{s}__tesvaro_arg__")
                elif kind == 1:
                    lines.append(f"        for i{s} in tesvaro_for(items):")
                    lines.append(f"            total = total + tesvaro_ref('acc.v{s}')")
                elif kind == 2:
                    lines.append(f"        tesvaro_comment('step {s}')")
                elif kind == 3:
                    lines.append(f"        out{s} = [x + k for x in items if x > {s}]")
                elif kind == 4:
                    lines.append(f"        tesvaro_ref('state.s{s}').tesvaro_v = k * {s}")
                else:
                    lines.append(f"        result{s} = call{s}(items, key=tesvaro_ref('opt.o{s}'))")
            lines.append(f"        tesvaro_hole(body{c}_{f})")
    return "\n".join(lines) + "\n"


def big_template():
    parts = ["tesvaro_pyimport(module=os.path, names=(join,))\n"]
    for d in range(2100):
        body = "".join(f"    r{j} = tesvaro_ref('mod{d % 50}.attr{j}') + r{j - 1 if j else 0}\n"
                       for j in range(10))
        parts.append(f"def function_{d}(a, b__tesvaro_param_hole__):\n{body}"
                     f"    tesvaro_hole(tail_{d})\n")
    return "".join(parts)


def stdlib_sources():
    root = sysconfig.get_paths()["stdlib"]
    sources = []
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d != "site-packages")
        for name in sorted(names):
            if not name.endswith(".py"):
                continue
            try:
                with open(os.path.join(folder, name), encoding="utf-8") as handle:
                    text = handle.read()
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    ast.parse(text)
            except (SyntaxError, UnicodeDecodeError, ValueError):
                continue
            sources.append(text)
    return sources


def measure(sources):
    """Seconds of ast.parse, registration and snapshot over `sources`, interleaved."""
    engine = m.engine_create()
    m.register_surface_bundle(engine, BUNDLE)
    totals = [0, 0, 0]
    clock = time.perf_counter_ns
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for source in sources:
            start = clock()
            tree = ast.parse(source)
            middle = clock()
            handle = m.register_template_package_v2_source(engine, source)
            after = clock()
            snapshot = m.template_package_v2_snapshot(engine, handle)
            end = clock()
            totals[0] += middle - start
            totals[1] += after - middle
            totals[2] += end - after
            del tree, snapshot
    return [t / 1e9 for t in totals]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3, help="runs per set; the best is kept")
    args = parser.parse_args()
    rng = random.Random(20261219)
    sets = [
        ("2000 marker-dense templates", [template(rng, i) for i in range(2000)]),
        ("one 1 MB template", [big_template()]),
        ("standard library", stdlib_sources()),
    ]
    gc.disable()
    print(f"{'set':32} {'bytes':>10} {'ast.parse':>10} {'register':>10} {'ratio':>6} "
          f"{'snapshot':>10} {'ratio':>6}")
    results = []
    for name, sources in sets:
        best = None
        for _ in range(args.repeat):
            figures = measure(sources)
            gc.collect()
            if best is None or figures[1] + figures[2] < best[1] + best[2]:
                best = figures
        parse, register, snapshot = best
        size = sum(len(s.encode()) for s in sources)
        results.append((name, register / parse, snapshot / parse))
        print(f"{name:32} {size:>10} {parse:>9.3f}s {register:>9.3f}s {register / parse:>6.3f} "
              f"{snapshot:>9.3f}s {snapshot / parse:>6.3f}")
    for name, register_ratio, snapshot_ratio in results:
        print(f"{name}: registration {register_ratio:.3f} x ast.parse "
              f"({'PASS' if register_ratio <= REGISTER_TARGET else 'FAIL'} <= {REGISTER_TARGET}), "
              f"snapshot {snapshot_ratio:.3f} x "
              f"({'PASS' if snapshot_ratio <= SNAPSHOT_TARGET else 'FAIL'} <= {SNAPSHOT_TARGET})")
    return 0


if __name__ == "__main__":
    sys.exit(main())

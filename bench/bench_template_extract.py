"""Template extraction benchmark.

Times, side by side on the same texts and in one run:
  * ast.parse (the baseline),
  * extract_template_snapshot (parse, validation, records, key and the snapshot dict),
  * compile_validate_source (parse and validation only),
over a seeded corpus of generated templates and over the standard library, and the time per
record of extract_template_snapshot on a 64k-marker template against a 1k-marker one.
Targets: extract_template_snapshot at most 0.5x the time of ast.parse on the templates and at
most 0.1x on the standard library; compile_validate_source at most 0.1x on both; time per
record on the large template at most 1.5x that on the small one. The exit status is 0 whatever
the figures; each target prints PASS or FAIL.

  python3.12 bench/bench_template_extract.py
"""

import argparse
import ast
import os
import random
import resource
import sys
import time
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_parse import benchmark_sources, best_time  # noqa: E402

import _tesvaro_native_engine as m  # noqa: E402

EXTRACT_TEMPLATES_TARGET = 0.5
EXTRACT_STDLIB_TARGET = 0.1
VALIDATE_TARGET = 0.1
PER_RECORD_TARGET = 1.5

BUNDLE = {"schema_version": 1, "surfaces": [], "operations": [], "patterns": [],
          "compatibility_rules": [], "bundle_key": "bench", "bundle_signature": "bench"}

# Marker lines of a function body; {i} is a per-line counter.
BODY_LINES = [
    "x{i} = tesvaro_hole(h{i})",
    "g{i}(tesvaro_hole(e{i}), k=tesvaro_hole(k{i}), *tesvaro_hole(s{i}), **tesvaro_hole(d{i}))",
    "tesvaro_hole(b{i})",
    "y{i} = tesvaro_insert(p{i}, x + {i})",
    "call(tesvaro_insert(q{i}, [a, b]))",
    "tesvaro_pass(n{i}__tesvaro_arg__)",
    "tesvaro_export(__tesvaro_assign__v{i})",
    "tesvaro_pass(__tesvaro_assign__v{i})",
    "tesvaro_import(__tesvaro_assign__w{i})",
    "tesvaro_bind_external(ext{i})",
    "obj{i}.attr.tesvaro_ref(a, external=r{i})",
    "tesvaro_ref(c{i}, external=r{i})",
    "value{i}__tesvaro_arg__ = other{i}__tesvaro_arg__ + 1",
    "result = [z * {i} for z in range(n) if z % 3]",
    "total += sum(v for v in values if v > {i})",
    "data = {{'a': {i}, **tesvaro_hole(m{i})}}",
    "tesvaro_comment('note {i}')",
    "tesvaro_funcargs(a, __tesvaro_ph_0__=tesvaro_import(t{i}), __tesvaro_ph_1__=tesvaro_export(u{i}))",
]
BLOCK_FORMS = [
    "with tesvaro_hole(wh{i}) as tesvaro_fallback:\n{pad}    pass",
    "if flag{i}:\n{pad}    x = 1\n{pad}elif tesvaro_elif(el{i}):\n{pad}    pass",
    "for item in tesvaro_hole(it{i}):\n{pad}    use(item, tesvaro_hole(u{i}))",
    "try:\n{pad}    risky{i}()\n{pad}except ValueError as error:\n{pad}    tesvaro_hole(ex{i})",
    "while tesvaro_hole(cond{i}):\n{pad}    step{i}()",
]


def generated_template(rng, index, inserts):
    body_lines = BODY_LINES if inserts else [b for b in BODY_LINES if "tesvaro_insert" not in b]
    lines = ["tesvaro_pyimport(os)", f"import helper{index}__tesvaro_arg__",
             f"from pkg{index}__tesvaro_arg__ import name{index}"]
    counter = 0
    for f in range(rng.randint(3, 8)):
        decorator = f"@tesvaro_insert(wh{counter})\n" if inserts and rng.random() < 0.3 else ""
        lines.append(f"{decorator}def func{f}__tesvaro_arg__(a__tesvaro_arg__, "
                     f"extra__tesvaro_param_hole__, *args, key: tesvaro_hole(an{f}) = 1):")
        for _ in range(rng.randint(5, 25)):
            counter += 1
            if rng.random() < 0.2:
                form = rng.choice(BLOCK_FORMS)
                lines.append("    " + form.format(i=counter, pad="    "))
            else:
                lines.append("    " + rng.choice(body_lines).format(i=counter))
        lines.append(f"    return tesvaro_hole(ret{f})")
    lines.append("class Holder__tesvaro_keep__(Base, metaclass=tesvaro_hole(meta)):")
    lines.append("    def tesvaro_params(self, first__tesvaro_param_hole__, second=None):")
    lines.append("        pass")
    lines.append("    def method(self):")
    lines.append("        return lambda q__tesvaro_arg__=tesvaro_hole(dflt): q__tesvaro_arg__")
    return "\n".join(lines) + "\n"


def template_corpus(count, inserts, seed=1234):
    """Generated templates; with `inserts`, also the tesvaro_insert forms, which only
    extraction accepts (compile_validate_source refuses authored inserts)."""
    rng = random.Random(seed)
    return [generated_template(rng, i, inserts) for i in range(count)]


def marker_template(markers):
    """A module of `markers` marker statements of several kinds, for the per-record figure."""
    lines = []
    for i in range(markers):
        kind = i % 4
        if kind == 0:
            lines.append(f"x{i} = tesvaro_hole(h{i})")
        elif kind == 1:
            lines.append(f"tesvaro_export(__tesvaro_assign__v{i})")
        elif kind == 2:
            lines.append(f"tesvaro_pass(__tesvaro_assign__v{i - 1})")
        else:
            lines.append(f"f(tesvaro_hole(a{i}), n{i}__tesvaro_arg__)")
    return "\n".join(lines) + "\n"


def ratio_line(name, seconds, baseline, mb):
    return f"{name:<34}{seconds:>10.3f}{mb / seconds:>10.2f}{seconds / baseline:>13.3f}x"


def refusals(function, texts):
    """How many texts `function` refuses, and the first refusal's message."""
    count, first = 0, None
    for text in texts:
        try:
            function(text)
        except (SyntaxError, ValueError) as error:
            count += 1
            first = first or f"{type(error).__name__}: {error}"
    return count, first


def measure_corpus(label, texts, engine, min_seconds, results, extract_target, validate=True):
    mb = sum(len(t.encode()) for t in texts) / 1e6
    print(f"\n{label}: {len(texts)} texts, {mb:.2f} MB")
    ast_seconds = best_time(ast.parse, texts, min_seconds)
    print(f"{'measurement':<34}{'seconds':>10}{'MB/s':>10}{'vs ast.parse':>14}")
    print(ratio_line("ast.parse", ast_seconds, ast_seconds, mb))
    functions = (("extract_template_snapshot", lambda text: m.extract_template_snapshot(engine, text),
                  extract_target),
                 ("compile_validate_source", m.compile_validate_source, VALIDATE_TARGET))
    if not validate:
        functions = functions[:1]
    for name, function, target in functions:
        goal = f"{name} on {label} <= {target:g}x ast.parse"
        try:
            refused, first = refusals(function, texts)
        except NotImplementedError as error:
            print(f"{name:<34}  not measured: {error}")
            results.append((f"{goal} (not measured)", False))
            continue
        if refused:
            # A refused text costs less than a compiled one: the figure would flatter.
            print(f"{name:<34}  not measured: {refused} texts refused, first: {first}")
            results.append((f"{goal} (not measured: refusals)", False))
            continue
        seconds = best_time(function, texts, min_seconds)
        ratio = seconds / ast_seconds
        print(ratio_line(name, seconds, ast_seconds, mb))
        results.append((f"{goal} (got {ratio:.3f}x)", ratio <= target))


def size_ratio(function, min_seconds):
    """Time of `function` on the 64k-marker template over 64 times that on the 1k one.

    Each timed pass does the same amount of work whatever the size (64k markers: one call;
    1k markers: 64 of them), so both sizes get the same number of passes and the best of
    them is not favoured by a larger sample. Returns (small seconds, large seconds, minor
    page faults of one small call, of one large call).
    """
    small_texts, large_texts = [marker_template(1024)] * 64, [marker_template(65536)]
    small = best_time(function, small_texts, min_seconds, min_passes=5) / 64
    large = best_time(function, large_texts, min_seconds, min_passes=5)
    return small, large, page_faults(function, small_texts) / 64, page_faults(function, large_texts)


def page_faults(function, texts):
    before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    for text in texts:
        function(text)
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before


def main():
    parser = argparse.ArgumentParser(description="template extraction benchmark")
    parser.add_argument("--min-seconds", type=float, default=2.0,
                        help="minimum time per measurement")
    parser.add_argument("--templates", type=int, default=400, help="generated templates")
    parser.add_argument("--limit", type=int, default=0, help="use only N stdlib files (0: all)")
    args = parser.parse_args()

    engine = m.engine_create()
    m.register_surface_bundle(engine, BUNDLE)
    print(f"Python {sys.version.split()[0]}")
    results = []

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        measure_corpus("generated templates", template_corpus(args.templates, False), engine,
                       args.min_seconds, results, EXTRACT_TEMPLATES_TARGET)
        measure_corpus("generated templates with inserts", template_corpus(args.templates, True),
                       engine, args.min_seconds, results, EXTRACT_TEMPLATES_TARGET,
                       validate=False)
        stdlib = [text for _, text in benchmark_sources()]
        if args.limit:
            stdlib = stdlib[: args.limit]
        measure_corpus("standard library", stdlib, engine, args.min_seconds, results,
                       EXTRACT_STDLIB_TARGET)

    try:
        small_records = len(m.extract_template_snapshot(engine, marker_template(1024))["records"])
        large_records = len(m.extract_template_snapshot(engine, marker_template(65536))["records"])
        small_seconds, large_seconds, small_faults, large_faults = size_ratio(
            lambda text: m.extract_template_snapshot(engine, text), args.min_seconds)
        small = small_seconds / small_records * 1e9
        large = large_seconds / large_records * 1e9
        print(f"\nper record: 1k markers {small_records} records {small:.0f} ns; "
              f"64k markers {large_records} records {large:.0f} ns; ratio {large / small:.2f}")
        print(f"  minor page faults per record: {small_faults / small_records:.3f} (1k), "
              f"{large_faults / large_records:.3f} (64k)")
        # The same two texts through the other two: the parse and validation alone (no
        # Python objects), and ast.parse (the interpreter building objects at that scale).
        for name, function in (("compile_validate_source", m.compile_validate_source),
                               ("ast.parse", ast.parse)):
            small_other, large_other, _, _ = size_ratio(function, args.min_seconds / 2)
            print(f"  for reference, {name} 64k/1k per marker: "
                  f"{large_other / 64 / small_other:.2f}")
        results.append((f"time per record 64k/1k <= {PER_RECORD_TARGET:g} "
                        f"(got {large / small:.2f})", large / small <= PER_RECORD_TARGET))
    except (NotImplementedError, ValueError) as error:
        print(f"\nper record: not measured: {error}")
        results.append((f"time per record 64k/1k <= {PER_RECORD_TARGET:g} (not measured)",
                        False))

    print()
    for text, ok in results:
        print(f"{'PASS' if ok else 'FAIL'}: {text}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Seeded differential test: demand and composable queries on random small states (templates
registered from source, from their extracted snapshots, and made up as snapshot dicts) against a plain-Python model of
path selectors, binding maps and the candidate search, run over the state's snapshot dict."""

import random
import unicodedata
import unittest

import _tesvaro_native_engine as m
from assembly_fixtures import (
    BLOCK_HOLE, BLOCK_PRODUCTION, EXPR_HOLE, EXPR_PRODUCTION, FUNCARGS_HOLE, SCHEMA, engine, rec,
    register, request, rule)

SOURCES = [
    "def f(a):\n    tesvaro_hole(body)\n    return tesvaro_hole(v) + a__tesvaro_arg__\n",
    "x + 1\n",
    "y = tesvaro_hole(x)\nf(*tesvaro_hole(args), **tesvaro_hole(kw))\n",
    "tesvaro_bind_external(x)\nclass K:\n    def m(self):\n        tesvaro_hole(x)\n",
    "print(tesvaro_pass(x), b__tesvaro_arg__)\n",
    "def g(é):\n    return é + tesvaro_hole(é)\n",
]
KINDS = ["hole.expr", "hole.block", "identifier.demand", "external.bind",
         "hole.positional_variadic", "hole.named_variadic", "production.expr", "production.block",
         ""]
NAMES = ["", "x", "y", "é", "z", "v", "a"]
SURFACES = [EXPR_HOLE, BLOCK_HOLE, FUNCARGS_HOLE, EXPR_PRODUCTION, BLOCK_PRODUCTION, "s"]
SEGMENTS = ["a", "b", "x", "é", "f", "K", "m"]
PARTS = ["*", "+", ".", "?", "a", "b", "x", "", "a/b", "e\u0301*"]


class ModelError(Exception):
    pass


def quoted(text):
    out = ['"']
    escapes = {'"': '\\"', "\\": "\\\\", "\t": "\\t", "\r": "\\r", "\n": "\\n", "\0": "\\0"}
    for c in text:
        if c in escapes:
            out.append(escapes[c])
        elif c.isprintable() and unicodedata.category(c) not in ("Mn", "Mc", "Me"):
            out.append(c)
        else:
            out.append("\\u{%x}" % ord(c))
    out.append('"')
    return "".join(out)


def model_selector(parts, path):
    memo = {}

    def match(i, j):
        if (i, j) in memo:
            return memo[i, j]
        if i == len(parts):
            result = j == len(path)
        else:
            part = parts[i]
            more = j < len(path)
            if part == "":
                raise ModelError("invalid path selector: empty path selector part")
            if part == "*":
                result = match(i + 1, j) or (more and match(i, j + 1))
            elif part == "+":
                result = more and (match(i + 1, j + 1) or match(i, j + 1))
            elif part == ".":
                result = more and match(i + 1, j + 1)
            elif part == "?":
                result = match(i + 1, j) or (more and match(i + 1, j + 1))
            else:
                if any(c in part for c in ".+?*/"):
                    raise ModelError("invalid path selector: reserved path selector character in "
                                     + quoted(part))
                result = more and path[j] == part and match(i + 1, j + 1)
        memo[i, j] = result
        return result
    return match(0, 0)


def model_bindings(snap, request_bindings):
    records = {tuple(r["record_id"]): r for r in snap["records"]}
    bindings = {}
    for overlay in snap["overlays"]:
        if overlay["kind"] != "identifier":
            continue
        record = records[tuple(overlay["target_record_id"])]
        if record["resource_name"] == "":
            raise ModelError("identifier overlay target record is missing a resource name")
        bindings.setdefault(record["occurrence_id"], {})[record["resource_name"]] = \
            overlay["source_label"]
    for occurrence, source, target in request_bindings or []:
        bindings.setdefault(occurrence, {})[source] = target
    return bindings


def model_find(snap, req):
    bindings = model_bindings(snap, req["identifier_bindings"])
    kinds = req["target_inventory_kinds"]
    records = snap["records"]
    if req["name"] is not None and not bindings:
        source = [r for r in records if r["resource_name"] == req["name"] != ""]
    else:
        source = [r for k in kinds for r in records if r["inventory_kind"] == k != ""]
    paths = {o["occurrence_id"]: o["build_path"] for o in snap["occurrences"]}
    seen, found = set(), []
    for r in source:
        ref = tuple(r["record_id"])
        if ref in seen:
            continue
        seen.add(ref)
        if r["state"]["satisfied"] or r["inventory_kind"] not in kinds:
            continue
        inner = bindings.get(r["occurrence_id"], {})
        if req["name"] is not None and inner.get(r["resource_name"], r["resource_name"]) != \
                req["name"]:
            continue
        if req["build_match"] is not None and not model_selector(req["build_match"],
                                                                 paths[r["occurrence_id"]]):
            continue
        if req["owner_match"] is not None and not model_selector(
                req["owner_match"], [inner.get(s, s) for s in r["code_owner"]]):
            continue
        found.append(list(ref))
    return found


def model_fits(rules, target, source_records):
    def fits(surface):
        for r in rules:
            if (r["target_surface_key"] == target["surface_key"]
                    and r["production_surface_key"] == surface
                    and all(x == {"field_name": "state", "expected_value": "live"}
                            for x in r["target_expectations"] + r["production_expectations"])):
                return True
        return (target["surface_key"] == FUNCARGS_HOLE
                and target["inventory_kind"] in ("hole.positional_variadic",
                                                 "hole.named_variadic")
                and surface == EXPR_PRODUCTION)
    return [i for i, r in enumerate(source_records)
            if r["inventory_kind"].startswith("production.") and fits(r["surface_key"])]


def random_record(rng):
    owner = [rng.choice(SEGMENTS + NAMES[1:]) for _ in range(rng.randrange(3))]
    kind = rng.choice(KINDS)
    # Half of the records carry the surface their kind usually has, so that fits occur.
    usual = {"hole.expr": EXPR_HOLE, "hole.block": BLOCK_HOLE, "production.expr": EXPR_PRODUCTION,
             "production.block": BLOCK_PRODUCTION, "hole.positional_variadic": FUNCARGS_HOLE}
    surface = usual.get(kind, "s") if rng.random() < 0.5 else rng.choice(SURFACES)
    return rec(kind, rng.choice(NAMES), surface, owner)


def random_selector(rng):
    if rng.random() < 0.4:
        return None
    return [rng.choice(PARTS) if rng.random() < 0.5 else rng.choice(SEGMENTS)
            for _ in range(rng.randrange(4))]


def random_request(rng, occurrences):
    kinds = [rng.choice(KINDS) for _ in range(rng.randrange(4))]
    bindings = None
    if rng.random() < 0.3:
        bindings = [(rng.randrange(occurrences + 2), rng.choice(NAMES + SEGMENTS),
                     rng.choice(NAMES)) for _ in range(rng.randrange(1, 3))]
    name = rng.choice(NAMES + [None, None])
    if rng.random() < 0.3:
        # A composable-style search: the hole kinds, often without name or selectors.
        kinds, name = ["hole.expr", "hole.block", "hole.positional_variadic"], None
        if rng.random() < 0.5:
            return request(kinds, bindings=bindings)
    return request(kinds, name=name, build=random_selector(rng), owner=random_selector(rng),
                   bindings=bindings)


def outcome(call):
    try:
        return ("ok", call())
    except ValueError as error:
        text = str(error)
        return ("error", text[len(SCHEMA):] if text.startswith(SCHEMA) else text)
    except ModelError as error:
        return ("error", str(error))


class DifferentialTest(unittest.TestCase):
    def test_queries_agree_with_the_model(self):
        rng = random.Random(20261219)
        rules = [rule(EXPR_HOLE, EXPR_PRODUCTION, [("state", "live")]),
                 rule(BLOCK_HOLE, BLOCK_PRODUCTION, [], [("state", "satisfied")]),
                 rule(BLOCK_HOLE, EXPR_PRODUCTION)]
        compared = errors = nonempty = composed = 0
        for round_ in range(600):
            e = engine(rules=rules)
            specs, templates = [], []
            for _ in range(3):
                choice = rng.random()
                if choice < 0.5:
                    source = rng.choice(SOURCES)
                    extracted = m.extract_template_snapshot(e, source)
                    specs.append(extracted["records"])
                    if choice < 0.25:
                        templates.append(m.register_template_snapshot(e, extracted))
                    else:
                        templates.append(m.register_template_package_v2_source(e, source))
                else:
                    specs.append([random_record(rng) for _ in range(rng.randrange(5))])
                    templates.append(register(e, specs[-1]))
            s = m.assembly_state_create(e)
            handles = []
            for _ in range(rng.randrange(1, 6)):
                parent = rng.choice(handles) if handles and rng.random() < 0.5 else None
                path = [rng.choice(SEGMENTS) for _ in range(rng.randrange(3))]
                handles.append(m.assembly_state_append_occurrence(
                    e, s, rng.choice(templates), path, parent))
            records = m.assembly_state_snapshot(e, s)["records"]
            for _ in range(rng.randrange(4)):
                if not records:
                    break
                row = rng.choice(records)
                handle = m.assembly_state_record_handle(e, s, handles[row["occurrence_id"]],
                                                        row["template_record_id"])
                choice = rng.random()
                if choice < 0.4:
                    m.assembly_state_mark_satisfied(e, s, handle)
                elif choice < 0.55 and row["resource_name"] == "":
                    continue  # an identifier overlay here would fail every search
                else:
                    kind = rng.choice(["identifier", "identifier", "external"])
                    m.assembly_state_append_overlay(e, s, handle, kind, rng.choice(NAMES))
            snap = m.assembly_state_snapshot(e, s)
            bundle_rules = [{"target_surface_key": r["target_surface_key"],
                             "production_surface_key": r["production_surface_key"],
                             "target_expectations": r["predicate"]["target_expectations"],
                             "production_expectations": r["predicate"]["production_expectations"]}
                            for r in snap["surface_bundle"]["compatibility_rules"]]
            targets = {tuple(r["record_id"]): r for r in snap["records"]}
            for _ in range(8):
                req = random_request(rng, len(handles))
                native = outcome(lambda: [c["target_record"] for c in
                                          m.assembly_state_query_demand_candidates(
                                              e, s, req)["candidates"]])
                model = outcome(lambda: model_find(snap, req))
                source = rng.randrange(3)
                native_composable = outcome(lambda: [
                    [c["target_record"], c["production_records"]] for c in
                    m.assembly_state_query_composable_candidates(e, s, templates[source],
                                                                 req)["candidates"]])
                model_composable = model if model[0] == "error" else ("ok", [
                    [ref, fits] for ref in model[1]
                    for fits in [model_fits(bundle_rules, targets[tuple(ref)], specs[source])]
                    if fits])
                with self.subTest(round=round_, request=req):
                    self.assertEqual(native, model)
                    self.assertEqual(native_composable, model_composable)
                compared += 1
                errors += native[0] == "error"
                nonempty += native[0] == "ok" and bool(native[1])
                composed += native_composable[0] == "ok" and bool(native_composable[1])
        self.assertGreater(errors, 20)
        self.assertGreater(nonempty, 150)
        self.assertGreater(composed, 20, (compared, errors, nonempty, composed))
        self.assertEqual(compared, 600 * 8)


if __name__ == "__main__":
    unittest.main()

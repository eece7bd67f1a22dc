"""Shared helpers of the package-v2 tests: engines, snapshots, and a small
test-only stand-in for the tool's receiving package."""

import os
import shutil
import sys
import tempfile
import textwrap

import _tesvaro_native_engine as m
from template_extract_fixtures import BUNDLE, SCHEMA_ERROR, STALE, engine_with_bundle  # noqa: F401

PACKAGE_SCHEMA = "tesvaro.lower-template-package.v2"

TOP_LEVEL_KEYS = [
    "schema", "surface_bundle_signature", "template_key", "source_summary", "string_table",
    "path_table", "ast_path_table", "binding_sets", "locators", "records", "scopes", "markers",
    "pyimport_markers", "managed_imports", "comment_markers", "ref_markers", "unroll_markers",
]

ROW_TABLES = TOP_LEVEL_KEYS[7:]


def snapshot(source, filename=None, line_number=1, engine=None):
    engine = engine or engine_with_bundle()
    return m.extract_template_package_v2_snapshot(engine, source, filename, line_number)


def markers(source, **kwargs):
    return snapshot(source, **kwargs)["markers"]


# ---------------------------------------------------------------------------
# The receiving package: "tesvaro.lower_engine.package_v2" with a class
# LowerTemplatePackageV2 that records each call (name and keywords in the
# order given) in `CALLS`, can raise on the n-th call (`RAISE_ON`) and runs
# `HOOK(name)` on every call when set.

RECEIVER_SOURCE = textwrap.dedent('''
    import weakref

    CALLS = []
    INSTANCES = []
    RAISE_ON = None
    HOOK = None


    class ReceiverError(Exception):
        pass


    def _record(name, keywords):
        CALLS.append((name, list(keywords.items())))
        if HOOK is not None:
            HOOK(name)
        if RAISE_ON is not None and len(CALLS) == RAISE_ON:
            raise ReceiverError("receiver failed on call %d" % len(CALLS))


    class LowerTemplatePackageV2:
        def __init__(self, **keywords):
            INSTANCES.append(weakref.ref(self))
            _record("LowerTemplatePackageV2", keywords)

        def add_locator(self, **keywords):
            _record("add_locator", keywords)

        def add_record(self, **keywords):
            _record("add_record", keywords)

        def add_scope(self, **keywords):
            _record("add_scope", keywords)

        def add_marker(self, **keywords):
            _record("add_marker", keywords)

        def add_pyimport_marker(self, **keywords):
            _record("add_pyimport_marker", keywords)

        def add_comment_marker(self, **keywords):
            _record("add_comment_marker", keywords)

        def add_ref_marker(self, **keywords):
            _record("add_ref_marker", keywords)

        def add_unroll_marker(self, **keywords):
            _record("add_unroll_marker", keywords)
''')


class ReceiverPackage:
    """Writes the receiving package to a temporary folder put first on
    sys.path; `remove` takes it off sys.path and out of sys.modules."""

    def __init__(self, source=RECEIVER_SOURCE):
        self.root = tempfile.mkdtemp(prefix="tesvaro_receiver_")
        folder = os.path.join(self.root, "tesvaro", "lower_engine")
        os.makedirs(folder)
        for init in (os.path.join(self.root, "tesvaro"), folder):
            with open(os.path.join(init, "__init__.py"), "w", encoding="utf-8"):
                pass
        with open(os.path.join(folder, "package_v2.py"), "w", encoding="utf-8") as handle:
            handle.write(source)
        sys.path.insert(0, self.root)
        self.forget_modules()

    @property
    def module(self):
        import importlib
        return importlib.import_module("tesvaro.lower_engine.package_v2")

    @staticmethod
    def forget_modules():
        for name in list(sys.modules):
            if name == "tesvaro" or name.startswith("tesvaro."):
                del sys.modules[name]

    def remove(self):
        if self.root in sys.path:
            sys.path.remove(self.root)
        self.forget_modules()
        shutil.rmtree(self.root, ignore_errors=True)


def expected_calls(package):
    """The calls a package snapshot gives under the hand-off's conversions."""
    tup = tuple
    calls = [("LowerTemplatePackageV2", [
        ("template_key", package["template_key"]),
        ("source_summary", package["source_summary"]),
        ("surface_bundle_signature", package["surface_bundle_signature"]),
    ])]
    for row in package["locators"]:
        calls.append(("add_locator", [(k, row[k]) for k in (
            "ast_path", "role_key", "authored_summary", "materialization_anchor",
            "parent_locator_id", "locator_id")]))
    for row in package["records"]:
        calls.append(("add_record", [
            ("surface_key", row["surface_key"]), ("locator_id", row["locator_id"]),
            ("inventory_kind", row["inventory_kind"]), ("owner_path", tup(row["owner_path"])),
            ("semantic_summary", row["semantic_summary"]),
            ("resource_name", row["resource_name"]),
            ("template_record_id", row["template_record_id"])]))
    for row in package["scopes"]:
        calls.append(("add_scope", [
            ("scope_kind", row["scope_kind"]), ("ast_path", row["ast_path"]),
            ("owner_path", tup(row["owner_path"])), ("local_bindings", tup(row["local_bindings"])),
            ("arguments", tup(row["arguments"])), ("parent_scope_id", row["parent_scope_id"]),
            ("start_line", row["start_line"])]))
    for row in package["markers"]:
        calls.append(("add_marker", [
            ("marker_kind", row["marker_kind"]), ("source_name", row["source_name"]),
            ("ast_path", row["ast_path"]), ("statement_path", row["statement_path"]),
            ("owner_path", tup(row["owner_path"])), ("scope_id", row["scope_id"]),
            ("source_order", row["source_order"]), ("resource_name", row["resource_name"]),
            ("operation_key", row["operation_key"]), ("flags", tup(row["flags"]))]))
    for row in package["pyimport_markers"]:
        module_path = row["module_path"]
        calls.append(("add_pyimport_marker", [
            ("marker_id", row["marker_id"]),
            ("module_path", None if module_path is None else tup(module_path)),
            ("names", tup(row["names"])), ("as_name", row["as_name"]),
            ("flags", tup(row["flags"]))]))
    for row in package["comment_markers"]:
        calls.append(("add_comment_marker", [
            ("marker_id", row["marker_id"]), ("payload", row["payload"]),
            ("flags", tup(row["flags"]))]))
    for row in package["ref_markers"]:
        literal = row["literal_path"]
        calls.append(("add_ref_marker", [
            ("marker_id", row["marker_id"]), ("ref_kind", row["ref_kind"]),
            ("context", row["context"]), ("sentinel_attr", row["sentinel_attr"] or None),
            ("literal_path", None if literal is None else tup(literal)),
            ("flags", tup(row["flags"]))]))
    for row in package["unroll_markers"]:
        calls.append(("add_unroll_marker", [
            ("marker_id", row["marker_id"]), ("statement_path", row["statement_path"]),
            ("target_ast_path", row["target_ast_path"]), ("iter_ast_path", row["iter_ast_path"]),
            ("domain_ast_path", row["domain_ast_path"]), ("body_path", row["body_path"]),
            ("orelse_path", row["orelse_path"]), ("target_bindings", tup(row["target_bindings"])),
            ("domain_shape", row["domain_shape"]), ("flags", tup(row["flags"]))]))
    return calls

"""Module start-up, function table, argument matching, version, capabilities, self_test."""

import inspect
import subprocess
import sys
import textwrap
import unittest

import _tesvaro_native_engine as m

EXPECTED_ALL = [
    "version", "capabilities", "self_test",
    "EngineHandle", "engine_create", "engine_close", "engine_snapshot",
    "engine_assert_same_owner", "HANDLE_KIND_ENGINE",
    "NativeMaterializationWorkspaceHandle",
    "materialization_workspace_create", "materialization_workspace_snapshot",
    "materialization_workspace_resolve_locator", "materialization_workspace_resolve_ast_path",
    "materialization_workspace_replace_statement_with_pass",
    "materialization_workspace_apply_expression_edge",
    "materialization_workspace_apply_block_edge",
    "materialization_workspace_apply_parameter_edge",
    "materialization_workspace_apply_call_argument_edge",
    "materialization_workspace_lower_literal_refs",
    "materialization_workspace_apply_external_overlay_literal",
    "materialization_workspace_apply_identifier_overlay",
    "assembly_state_materialize_to_python_ast",
    "materialization_workspace_copy_to_python_ast", "materialization_workspace_to_source",
    "HANDLE_KIND_MATERIALIZATION_WORKSPACE",
    "NativeTemplateHandle", "NativeAssemblyStateHandle", "NativeOccurrenceHandle",
    "NativeRecordHandle", "NativeEdgeHandle", "NativeOverlayHandle",
    "register_template_snapshot", "lower_template_package_v2_from_registered_template",
    "assembly_state_create", "assembly_state_append_occurrence", "assembly_state_record_handle",
    "assembly_state_append_edge", "assembly_state_mark_satisfied", "assembly_state_append_overlay",
    "assembly_state_snapshot", "assembly_state_index_snapshot",
    "assembly_state_materialization_plan_snapshot",
    "assembly_state_query_composable_candidates", "assembly_state_query_demand_candidates",
    "assembly_state_apply_request_batch",
    "NativeModule", "parse_module", "compile_composable", "copy_to_python_ast", "to_source",
    "bench_parse_convert", "parser_backend",
    "register_surface_bundle", "surface_bundle_snapshot",
    "extract_template_snapshot", "compile_validate_source",
    "extract_template_package_v2_snapshot", "register_template_package_v2_source",
    "template_package_v2_snapshot",
]

CLASSES = [
    "EngineHandle", "NativeMaterializationWorkspaceHandle", "NativeTemplateHandle",
    "NativeAssemblyStateHandle", "NativeOccurrenceHandle", "NativeRecordHandle",
    "NativeEdgeHandle", "NativeOverlayHandle", "NativeModule",
]

# name -> text signature (parameter list), for every module function.
SIGNATURES = {
    "version": "()", "capabilities": "()", "self_test": "()",
    "engine_create": "(request=None)", "engine_close": "(handle)",
    "engine_snapshot": "(handle)", "engine_assert_same_owner": "(left, right)",
    "materialization_workspace_create": "(engine, template)",
    "materialization_workspace_snapshot": "(engine, workspace)",
    "materialization_workspace_resolve_locator": "(engine, workspace, locator_id)",
    "materialization_workspace_resolve_ast_path": "(engine, workspace, ast_path)",
    "materialization_workspace_replace_statement_with_pass": "(engine, workspace, locator_id)",
    "materialization_workspace_apply_expression_edge": "(engine, workspace, state, edge)",
    "materialization_workspace_apply_block_edge": "(engine, workspace, state, edge)",
    "materialization_workspace_apply_parameter_edge": "(engine, workspace, state, edge)",
    "materialization_workspace_apply_call_argument_edge": "(engine, workspace, state, edge)",
    "materialization_workspace_lower_literal_refs": "(engine, workspace)",
    "materialization_workspace_apply_external_overlay_literal":
        "(engine, workspace, state, overlay, expression_source)",
    "materialization_workspace_apply_identifier_overlay": "(engine, workspace, state, overlay)",
    "assembly_state_materialize_to_python_ast":
        "(engine, state, external_literals, root_occurrence_index=None, "
        "location_policy='fix_missing')",
    "materialization_workspace_copy_to_python_ast":
        "(engine, workspace, location_policy='fix_missing')",
    "materialization_workspace_to_source": "(engine, workspace, location_policy='fix_missing')",
    "register_template_snapshot": "(engine, snapshot)",
    "lower_template_package_v2_from_registered_template": "(engine, template)",
    "assembly_state_create": "(engine)",
    "assembly_state_append_occurrence":
        "(engine, state, template, build_path, parent_occurrence=None)",
    "assembly_state_record_handle": "(engine, state, occurrence, template_record_index)",
    "assembly_state_append_edge": "(engine, state, target, source, operation_key, order)",
    "assembly_state_mark_satisfied": "(engine, state, record)",
    "assembly_state_append_overlay": "(engine, state, target, kind, source_label)",
    "assembly_state_snapshot": "(engine, state)",
    "assembly_state_index_snapshot": "(engine, state)",
    "assembly_state_materialization_plan_snapshot": "(engine, state, root_occurrence_index)",
    "assembly_state_query_composable_candidates": "(engine, state, source_template, request)",
    "assembly_state_query_demand_candidates": "(engine, state, request)",
    "assembly_state_apply_request_batch": "(engine, state, requests)",
    "parse_module": "(source, filename=None, location_policy='native')",
    "compile_composable": "(source, filename=None)",
    "copy_to_python_ast": "(composable, location_policy='native')",
    "to_source": "(composable, location_policy='native')",
    "bench_parse_convert": "(source, iterations, filename=None, location_policy='native')",
    "parser_backend": "()",
    "register_surface_bundle": "(engine, bundle)",
    "surface_bundle_snapshot": "(engine)",
    "extract_template_snapshot": "(engine, source, filename=None, line_number=1)",
    "compile_validate_source": "(source, filename=None)",
    "extract_template_package_v2_snapshot": "(engine, source, filename=None, line_number=1)",
    "register_template_package_v2_source": "(engine, source, filename=None, line_number=1)",
    "template_package_v2_snapshot": "(engine, template)",
}

ENGINE_FEATURES = [
    "native.extension.v1", "native.engine_core.v1", "native.parser_ir.v1",
    "native.surface_registry.v1", "native.pattern_registry.v1",
    "native.template_snapshot.empty.v1", "native.template_extract.direct_call.v1",
    "native.template_extract.identifier_suffix.v1", "native.template_extract.payload.v1",
    "native.template_extract.insert_metadata.v1", "native.occurrence_store.v1",
    "native.record_indexes.v1", "native.candidate_query.v1", "native.overlay_store.v1",
    "native.materialization_operation_stream.v1", "native.materialization_overlay_stream.v1",
    "native.materialization_workspace.v1", "native.materialization_expression.v1",
    "native.materialization_block.v1", "native.materialization_parameters.v1",
    "native.materialization_call_arguments.v1", "native.materialization_identifier_overlay.v1",
    "native.materialization_literal_ref.v1",
    "native.materialization_external_overlay_literal.v1", "native.hygiene_gate.v1",
    "native.artifact_builder.python_ast.baseline.v1",
    "native.lower_template_package_v2.snapshot.partial.v1",
    "native.lower_template_package_v2.v1", "native.full_lower_engine.current_surfaces.v1",
    "native.self_native.literal_payload_abi.v1", "native.self_native.scope_no_mirror_replay.v1",
    "native.self_native.bind_external.v1", "native.self_native.bind_identifier.v1",
    "native.self_native.keep_names.v1", "native.self_native.reproject.v1",
    "native.self_native.facade_builder_tree_projection.v1",
    "native.self_native.compile_validation.v1",
    "native.self_native.no_python_parse_compile.v1",
    "native.self_native.materialize_no_python_fallback.v1",
    "native.self_native.current_surfaces.v1", "native.self_native.handoff_transfer.v1",
    "native.self_native.no_pydict_snapshots.v1",
]


class ModuleTableTest(unittest.TestCase):
    def test_all_lists_the_60_names_in_order(self):
        self.assertIsInstance(m.__all__, list)
        self.assertEqual(m.__all__, EXPECTED_ALL)
        self.assertEqual(len(m.__all__), 60)
        self.assertEqual(m.__all__[8], "HANDLE_KIND_ENGINE")
        self.assertEqual(m.__all__[46], "NativeModule")
        for name in m.__all__:
            self.assertTrue(hasattr(m, name), name)

    def test_module_definition(self):
        self.assertEqual(m.__name__, "_tesvaro_native_engine")
        self.assertEqual(m.__doc__, "")

    def test_constants(self):
        self.assertEqual(m.HANDLE_KIND_ENGINE, "engine")
        self.assertEqual(m.HANDLE_KIND_MATERIALIZATION_WORKSPACE, "materialization-workspace")

    def test_classes_are_types_of_the_module(self):
        for name in CLASSES:
            with self.subTest(name=name):
                cls = getattr(m, name)
                self.assertIsInstance(cls, type)
                self.assertEqual(cls.__module__, "_tesvaro_native_engine")
                self.assertEqual(cls.__qualname__, name)
                self.assertIs(cls.__base__, object)

    def test_functions_are_bound_to_the_module(self):
        functions = [n for n in m.__all__ if n not in CLASSES and not n.isupper()]
        self.assertEqual(len(functions), 49)
        self.assertEqual(sorted(functions), sorted(SIGNATURES))
        for name in functions:
            with self.subTest(name=name):
                function = getattr(m, name)
                self.assertIs(function.__self__, m)
                self.assertEqual(function.__module__, "_tesvaro_native_engine")
                self.assertEqual(function.__name__, name)

    def test_text_signatures(self):
        for name, expected in SIGNATURES.items():
            with self.subTest(name=name):
                function = getattr(m, name)
                self.assertEqual(function.__doc__, None)
                self.assertEqual(function.__text_signature__ is not None, True)
                signature = inspect.signature(function)
                self.assertEqual(str(signature), expected)
                for parameter in signature.parameters.values():
                    self.assertEqual(parameter.kind, inspect.Parameter.POSITIONAL_OR_KEYWORD)

    def test_parse_module_signature_defaults(self):
        parameters = inspect.signature(m.parse_module).parameters
        self.assertEqual(list(parameters), ["source", "filename", "location_policy"])
        self.assertIs(parameters["source"].default, inspect.Parameter.empty)
        self.assertIsNone(parameters["filename"].default)
        self.assertEqual(parameters["location_policy"].default, "native")

    def test_a_second_import_shares_the_type_objects(self):
        import importlib.machinery
        import importlib.util
        spec = importlib.util.find_spec("_tesvaro_native_engine")
        again = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(again)
        self.assertIsNot(again, m)
        self.assertEqual(again.__all__, EXPECTED_ALL)
        for name in CLASSES:
            self.assertIs(getattr(again, name), getattr(m, name))
        engine = again.engine_create()
        self.assertIsInstance(engine, m.EngineHandle)
        self.assertTrue(m.engine_snapshot(engine)["owner_id"] >= 1)


class ArgumentMatchingTest(unittest.TestCase):
    def test_argument_errors_use_the_interpreters_wording(self):
        e = m.engine_create()
        cases = [
            (lambda: m.engine_close(), "engine_close() missing required argument 'handle' (pos 1)"),
            (lambda: m.engine_close(e, e), "engine_close() takes at most 1 argument (2 given)"),
            (lambda: m.engine_close(handle=e, other=1),
             "engine_close() takes at most 1 keyword argument (2 given)"),
            (lambda: m.engine_close(other=1),
             "engine_close() missing required argument 'handle' (pos 1)"),
            (lambda: m.engine_assert_same_owner(e),
             "engine_assert_same_owner() missing required argument 'right' (pos 2)"),
            (lambda: m.engine_assert_same_owner(e, left=e),
             "engine_assert_same_owner() missing required argument 'right' (pos 2)"),
            (lambda: m.parse_module("x", source="y"),
             "argument for parse_module() given by name ('source') and position (1)"),
            (lambda: m.engine_assert_same_owner(e, e, e),
             "engine_assert_same_owner() takes at most 2 arguments (3 given)"),
            (lambda: m.engine_create(foo=1),
             "'foo' is an invalid keyword argument for engine_create()"),
            (lambda: m.engine_create(None, foo=1),
             "engine_create() takes at most 1 argument (2 given)"),
            (lambda: m.register_surface_bundle(e, {}, bundle={}),
             "register_surface_bundle() takes at most 2 arguments (3 given)"),
            (lambda: m.register_surface_bundle(e, bundel={}),
             "register_surface_bundle() missing required argument 'bundle' (pos 2)"),
            (lambda: m.parse_module(), "parse_module() missing required argument 'source' (pos 1)"),
            (lambda: m.assembly_state_materialization_plan_snapshot(e, None),
             "assembly_state_materialization_plan_snapshot() missing required argument "
             "'root_occurrence_index' (pos 3)"),
            (lambda: m.version(1), "version() takes no arguments (1 given)"),
            (lambda: m.capabilities(x=1), "capabilities() takes no keyword arguments"),
        ]
        for call, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(TypeError) as caught:
                    call()
                # The interpreter itself words the errors of functions without
                # arguments; it may prefix the module name.
                text = str(caught.exception)
                self.assertTrue(text == message or text == "_tesvaro_native_engine." + message,
                                text)
                self.assertFalse(hasattr(caught.exception, "__notes__"))

    def test_matching_agrees_with_the_interpreter(self):
        # Every function with parameters reports a mismatch exactly as the
        # interpreter's own keyword parser does for a built-in function.
        try:
            from _testcapi import parse_tuple_and_keywords
        except ImportError:
            self.skipTest("no _testcapi")
        for name in SIGNATURES:
            parameters = list(inspect.signature(getattr(m, name)).parameters.values())
            if not parameters:
                continue
            names = [p.name for p in parameters]
            required = sum(p.default is inspect.Parameter.empty for p in parameters)
            form = ("O" * required + ("|" + "O" * (len(names) - required)
                                      if len(names) > required else "") + ":" + name)
            cases = [
                ("too many", (0,) * (len(names) + 1), {}),
                ("too many with keyword", (0,) * len(names), {names[0]: 0}),
                ("unknown keyword", (0,) * required, {"unknown": 0}),
                ("non-str keyword text", (0,) * required, {"\udc80": 0}),
                ("missing", (0,) * (required - 1), {}),
                ("missing by keyword", (), {names[-1]: 0}),
                ("given twice", (0,), {names[0]: 0, names[-1]: 0}),
            ]
            for label, args, kwargs in cases:
                try:
                    parse_tuple_and_keywords(args, kwargs, form, names)
                except TypeError as expected:
                    with self.subTest(function=name, case=label):
                        with self.assertRaises(TypeError) as caught:
                            getattr(m, name)(*args, **kwargs)
                        self.assertEqual(str(caught.exception), str(expected))
                        self.assertFalse(hasattr(caught.exception, "__notes__"))

    def test_keywords_and_positions_are_equivalent(self):
        e = m.engine_create()
        self.assertIsNone(m.engine_close(handle=e))
        f = m.engine_create(request=None)
        self.assertTrue(m.engine_assert_same_owner(right=f, left=f))
        self.assertTrue(m.engine_assert_same_owner(f, right=f))

    def test_matching_runs_before_any_engine_check(self):
        e = m.engine_create()
        m.engine_close(e)
        with self.assertRaisesRegex(TypeError, "missing required argument"):
            m.engine_assert_same_owner(e)

    def test_keyword_names_must_be_strings(self):
        with self.assertRaises(TypeError) as caught:
            m.engine_create(**{1: 2})
        self.assertIn("keywords must be strings", str(caught.exception))

    def test_missing_arguments_are_refused_by_name(self):
        with self.assertRaisesRegex(TypeError,
                                    r"^assembly_state_create\(\) missing required argument"):
            m.assembly_state_create()


class ConversionNotesTest(unittest.TestCase):
    """Argument conversions keep the conversion's exception and add one note."""

    def test_conversion_errors_keep_class_and_message(self):
        class Custom(Exception):
            pass

        class RaisingIndex:
            def __index__(self):
                raise Custom("bad index")

        cases = [
            (lambda: m.bench_parse_convert("x", -1), OverflowError,
             "can't convert negative int to unsigned", "iterations"),
            (lambda: m.bench_parse_convert("x", 2 ** 64), OverflowError,
             "int too big to convert", "iterations"),
            (lambda: m.bench_parse_convert("x", 1.5), TypeError,
             "'float' object cannot be interpreted as an integer", "iterations"),
            (lambda: m.bench_parse_convert("x", RaisingIndex()), Custom, "bad index",
             "iterations"),
            (lambda: m.parse_module(b"x"), TypeError,
             "'bytes' object is not an instance of 'str'", "source"),
            (lambda: m.parse_module(None), TypeError, "'None' is not an instance of 'str'",
             "source"),
            (lambda: m.parse_module("\ud800"), UnicodeEncodeError,
             "'utf-8' codec can't encode character '\\ud800' in position 0: "
             "surrogates not allowed", "source"),
            (lambda: m.parse_module("x", location_policy=None), TypeError,
             "'None' is not an instance of 'str'", "location_policy"),
        ]
        for call, exc_type, message, parameter in cases:
            with self.subTest(message=message):
                with self.assertRaises(exc_type) as caught:
                    call()
                self.assertIs(type(caught.exception), exc_type)
                self.assertEqual(str(caught.exception), message)
                self.assertEqual(caught.exception.__notes__,
                                 [f"while processing '{parameter}'"])
                self.assertIsNone(caught.exception.__cause__)

    def test_a_failing_add_note_is_ignored(self):
        class NoNotes(Exception):
            def add_note(self, note):
                raise RuntimeError("notes refused")

        class RaisingIndex:
            def __index__(self):
                raise NoNotes("bad index")

        with self.assertRaises(NoNotes) as caught:
            m.bench_parse_convert("x", RaisingIndex())
        self.assertEqual(str(caught.exception), "bad index")
        self.assertFalse(hasattr(caught.exception, "__notes__"))
        self.assertIsNone(caught.exception.__context__)


class VersionCapabilitiesSelfTest(unittest.TestCase):
    def test_version(self):
        self.assertEqual(m.version(), "1.0.7")

    def test_capabilities(self):
        caps = m.capabilities()
        self.assertEqual(list(caps), [
            "abi_schema_version", "version", "backend_label", "build_profile", "engine_features",
            "supported_bundle_schema_versions", "supported_snapshot_schema_versions",
            "supported_operation_primitives", "artifact_kinds", "parser_backend",
            "parser_grammar_version", "parsing_releases_gil", "materialization_releases_gil"])
        self.assertEqual(caps["abi_schema_version"], 1)
        self.assertEqual(caps["version"], m.version())
        self.assertIsInstance(caps["backend_label"], str)
        self.assertTrue(caps["backend_label"])
        self.assertIsInstance(caps["build_profile"], str)
        self.assertTrue(caps["build_profile"])
        self.assertEqual(caps["engine_features"], ENGINE_FEATURES)
        self.assertEqual(len(caps["engine_features"]), 42)
        self.assertEqual(caps["supported_bundle_schema_versions"], [1])
        self.assertEqual(caps["supported_snapshot_schema_versions"], [1])
        self.assertEqual(caps["supported_operation_primitives"], [])
        self.assertEqual(caps["artifact_kinds"], ["python_ast"])
        self.assertEqual(caps["parser_backend"], m.parser_backend())
        self.assertEqual(caps["parser_grammar_version"], "python-3-compatible")
        self.assertIs(caps["parsing_releases_gil"], True)
        self.assertIs(caps["materialization_releases_gil"], False)

    def test_capabilities_are_fresh_objects(self):
        first = m.capabilities()
        first["engine_features"].append("mutated")
        first["version"] = "0"
        second = m.capabilities()
        self.assertEqual(len(second["engine_features"]), 42)
        self.assertEqual(second["version"], "1.0.7")
        self.assertIsNot(first["artifact_kinds"], second["artifact_kinds"])

    def test_self_test_consumes_one_owner_id(self):
        before = m.engine_snapshot(m.engine_create())["owner_id"]
        self.assertIs(m.self_test(), True)
        after = m.engine_snapshot(m.engine_create())["owner_id"]
        self.assertEqual(after, before + 2)


FAULT_SCRIPT = textwrap.dedent("""
    import _testcapi
    import _tesvaro_native_engine as m

    BUNDLE = {"schema_version": 1, "surfaces": [{"surface_key": "s", "version": 1,
              "summary": ""}] * 2, "operations": [], "patterns": [],
              "compatibility_rules": [], "bundle_key": "", "bundle_signature": ""}
    CALLS = [lambda: m.engine_close(1), lambda: m.register_surface_bundle(m.engine_create(), BUNDLE),
             lambda: m.engine_snapshot(m.engine_create()), lambda: m.capabilities()]
    outcomes = set()
    for call in CALLS:
        for n in range(300):
            raised = None
            _testcapi.set_nomemory(n, n + 1)  # only the n-th allocation fails
            try:
                call()
            except BaseException as exc:
                raised = exc
            _testcapi.remove_mem_hooks()
            if raised is not None:
                kind = type(raised)
                outcomes.add((kind.__module__, kind.__qualname__,
                              [c.__name__ for c in kind.__mro__[1:]] ==
                              ["BaseException", "object"]))
    for outcome in sorted(outcomes):
        print(*outcome)
    print("version", m.version())
""")


class InternalFaultTest(unittest.TestCase):
    def test_failed_allocations_raise_and_never_crash(self):
        try:
            import _testcapi
            _testcapi.set_nomemory
        except (ImportError, AttributeError):
            self.skipTest("no allocation failure hooks")
        done = subprocess.run([sys.executable, "-c", FAULT_SCRIPT], capture_output=True,
                              text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = set(done.stdout.splitlines())
        self.assertIn("version 1.0.7", lines)
        allowed = {
            "builtins MemoryError False",
            "builtins TypeError False",  # the wrong-class error itself
            "builtins ValueError False",  # the duplicate-key schema error itself
            # An internal fault (here: a message that could not be made) is
            # raised as the fault type, derived from BaseException alone.
            "_tesvaro_native_engine NativeFault True",
        }
        self.assertLessEqual(lines - {"version 1.0.7"}, allowed, done.stdout)
        self.assertIn("_tesvaro_native_engine NativeFault True", lines)


class SubinterpreterTest(unittest.TestCase):
    def test_import_in_a_subinterpreter_fails_cleanly(self):
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:
            try:
                import _interpreters as interpreters
            except ImportError:
                self.skipTest("no subinterpreter module")
        interp = interpreters.create()
        try:
            # The failure is raised (3.12) or returned as a description (3.13).
            try:
                failure = interpreters.run_string(interp, "import _tesvaro_native_engine")
                message = failure.msg if failure is not None else "imported"
            except Exception as exc:  # noqa: B902 - the interpreter's own error class
                message = str(exc)
            self.assertIn("does not support loading in subinterpreters", message)
        finally:
            interpreters.destroy(interp)
        # The main interpreter's module keeps working.
        self.assertEqual(m.version(), "1.0.7")


if __name__ == "__main__":
    unittest.main()

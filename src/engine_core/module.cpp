// The module: its definition, execution slot, function table, and the
// functions version, capabilities and self_test.
#include <string>
#include <string_view>

#include "binding/build.h"
#include "binding/function.h"
#include "binding/guard.h"
#include "binding/object.h"
#include "engine_core/classes.h"
#include "engine_core/engine_access.h"
#include "engine_core/function_impls.h"
#include "parser_ir/parser_group.h"

namespace tesvaro::engine {
namespace {

using binding::args_entry;
using binding::as_cfunction;
using binding::DictBuilder;
using binding::Error;
using binding::LazyType;
using binding::ListBuilder;
using binding::new_str;
using binding::noargs_entry;
using binding::Ref;
using binding::Result;
using binding::Status;

// Both version() and the "version" entry of capabilities() read this constant, so the two cannot
// disagree.
constexpr std::string_view kVersion = "1.0.7";
// With these flags CPython calls the function with self, a tuple and a keyword dict, which may be
// null. They must go with args_entry only: the cast in as_cfunction hides a mismatch from the
// compiler, and the function would then be called with the wrong number of parameters.
constexpr int kArgsFlags = METH_VARARGS | METH_KEYWORDS;
// For functions wrapped by noargs_entry. CPython itself rejects a call that passes arguments, so
// these functions need no ArgSpec.
constexpr int kNoArgsFlags = METH_NOARGS;

// Capabilities() reports these strings in this order. They are plain labels that switch nothing on
// or off, so an entry has to be added or removed by hand together with the behaviour it announces.
constexpr const char* kEngineFeatures[] = {
    "native.extension.v1",
    "native.engine_core.v1",
    "native.parser_ir.v1",
    "native.surface_registry.v1",
    "native.pattern_registry.v1",
    "native.template_snapshot.empty.v1",
    "native.template_extract.direct_call.v1",
    "native.template_extract.identifier_suffix.v1",
    "native.template_extract.payload.v1",
    "native.template_extract.insert_metadata.v1",
    "native.occurrence_store.v1",
    "native.record_indexes.v1",
    "native.candidate_query.v1",
    "native.overlay_store.v1",
    "native.materialization_operation_stream.v1",
    "native.materialization_overlay_stream.v1",
    "native.materialization_workspace.v1",
    "native.materialization_expression.v1",
    "native.materialization_block.v1",
    "native.materialization_parameters.v1",
    "native.materialization_call_arguments.v1",
    "native.materialization_identifier_overlay.v1",
    "native.materialization_literal_ref.v1",
    "native.materialization_external_overlay_literal.v1",
    "native.hygiene_gate.v1",
    "native.artifact_builder.python_ast.baseline.v1",
    "native.lower_template_package_v2.snapshot.partial.v1",
    "native.lower_template_package_v2.v1",
    "native.full_lower_engine.current_surfaces.v1",
    "native.self_native.literal_payload_abi.v1",
    "native.self_native.scope_no_mirror_replay.v1",
    "native.self_native.bind_external.v1",
    "native.self_native.bind_identifier.v1",
    "native.self_native.keep_names.v1",
    "native.self_native.reproject.v1",
    "native.self_native.facade_builder_tree_projection.v1",
    "native.self_native.compile_validation.v1",
    "native.self_native.no_python_parse_compile.v1",
    "native.self_native.materialize_no_python_fallback.v1",
    "native.self_native.current_surfaces.v1",
    "native.self_native.handoff_transfer.v1",
    "native.self_native.no_pydict_snapshots.v1",
};

// --- version, capabilities, self_test ------------------------------------------

Result<Ref> version_impl(PyObject*) { return new_str(kVersion); }

// Builds a new Python list in the order given: {1} becomes [1], and {} becomes an empty list, not
// None. A failure at any element returns at once and the partly filled list is dropped.
Result<Ref> int_list(std::initializer_list<std::uint64_t> values) {
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  for (std::uint64_t value : values) TNE_TRY(list.append(binding::new_int(value)));
  // Finishing consumes the builder, hence the move; the builder must not be used after this.
  return std::move(list).finish();
}

// Builds a fresh dict on each call, so a caller that changes its copy does not affect later calls.
// Values go into `set` as results, which lets one TNE_TRY cover both a value that could not be
// made and an entry that could not be stored.
Result<Ref> capabilities_impl(PyObject*) {
  TNE_ASSIGN_OR_RETURN(DictBuilder dict, DictBuilder::create());
  TNE_TRY(dict.set("abi_schema_version", binding::new_int(1)));
  TNE_TRY(dict.set("version", new_str(kVersion)));
  TNE_TRY(dict.set("backend_label", new_str("tesvaro-native-engine (C++20, CPython limited API)")));
  // This label and the one above are fixed text, not derived from the build settings, so a change
  // of language level, build type or minimum Python version has to be repeated here.
  TNE_TRY(dict.set("build_profile", new_str("release-abi3-cp312")));
  TNE_ASSIGN_OR_RETURN(ListBuilder features, ListBuilder::create());
  for (const char* feature : kEngineFeatures) TNE_TRY(features.append(new_str(feature)));
  TNE_TRY(dict.set("engine_features", std::move(features).finish()));
  // A list even for a single version, so callers test membership and a second version can be added
  // without changing the shape of the value.
  TNE_TRY(dict.set("supported_bundle_schema_versions", int_list({1})));
  TNE_TRY(dict.set("supported_snapshot_schema_versions", int_list({1})));
  // An empty list keeps the key present, so callers can read it without handling a missing key.
  TNE_TRY(dict.set("supported_operation_primitives", int_list({})));
  TNE_ASSIGN_OR_RETURN(ListBuilder artifact_kinds, ListBuilder::create());
  TNE_TRY(artifact_kinds.append(new_str("python_ast")));
  TNE_TRY(dict.set("artifact_kinds", std::move(artifact_kinds).finish()));
  // Asked of the parser code, unlike the literal labels around it, so a change of the label there
  // shows up here by itself.
  TNE_TRY(dict.set("parser_backend", new_str(parser_ir::parser_backend_label())));
  TNE_TRY(dict.set("parser_grammar_version", new_str("python-3-compatible")));
  // This and the next entry are constants, not measurements. Whoever changes where the GIL is
  // released has to change them too.
  TNE_TRY(dict.set("parsing_releases_gil", binding::new_bool(true)));
  TNE_TRY(dict.set("materialization_releases_gil", binding::new_bool(false)));
  return std::move(dict).finish();
}

// Runs one engine state through creation, snapshot, closing and destruction without making a
// Python handle. The result is True or a raised error; False is not returned.
Result<Ref> self_test_impl(PyObject*) {
  // Draws a real owner id, so each self-test uses one up: if the next id is 7, the test takes 7
  // and the engine created after it gets 8.
  EngineState state = new_engine_state();
  TNE_ASSIGN_OR_RETURN(Ref snapshot, engine_snapshot_dict(state));
  // Only the success of the snapshot matters, so the dict is released here, before the state is
  // changed.
  snapshot.reset();
  state.closed = true;
  // The state is local, so this change is seen by no handle. On return the destructor releases its
  // contents in the order set out in EngineState.
  state.generation += 1;
  return binding::new_bool(true);
}

// These tables have no null entry at the end, because add_functions takes the length from the
// array type. A terminator would be treated as a function with a null name, and for the same
// reason the tables cannot serve as the method list of a module definition. They need static
// storage, since each function object keeps a pointer to its entry. CPython turns the text before
// "--" into the signature shown by inspect, which leaves the docstring empty.
PyMethodDef module_functions[] = {
    {"version", as_cfunction(noargs_entry<version_impl>), kNoArgsFlags, "version()\n--\n\n"},
    {"capabilities", as_cfunction(noargs_entry<capabilities_impl>), kNoArgsFlags,
     "capabilities()\n--\n\n"},
    {"self_test", as_cfunction(noargs_entry<self_test_impl>), kNoArgsFlags, "self_test()\n--\n\n"},
};

// --- the function table ----------------------------------------------------------

PyMethodDef engine_functions[] = {
    {"engine_create", as_cfunction(args_entry<kEngineCreateArgs, engine_create_impl>), kArgsFlags,
     "engine_create(request=None)\n--\n\n"},
    {"engine_close", as_cfunction(args_entry<kEngineCloseArgs, engine_close_impl>), kArgsFlags,
     "engine_close(handle)\n--\n\n"},
    {"engine_snapshot", as_cfunction(args_entry<kEngineSnapshotArgs, engine_snapshot_impl>),
     kArgsFlags, "engine_snapshot(handle)\n--\n\n"},
    {"engine_assert_same_owner",
     as_cfunction(args_entry<kEngineAssertSameOwnerArgs, engine_assert_same_owner_impl>),
     kArgsFlags, "engine_assert_same_owner(left, right)\n--\n\n"},
};

// Each entry picks its spec and its implementation separately, and the implementations share one
// signature, so a wrong pairing still compiles. The name appears in the entry, the spec and the
// signature text, and all three have to be changed together. Entry order is also the order of the
// names in __all__.
PyMethodDef workspace_functions[] = {
    {"materialization_workspace_create",
     as_cfunction(
         args_entry<kMaterializationWorkspaceCreateArgs, materialization_workspace_create_impl>),
     kArgsFlags, "materialization_workspace_create(engine, template)\n--\n\n"},
    {"materialization_workspace_snapshot",
     as_cfunction(args_entry<kMaterializationWorkspaceSnapshotArgs,
                             materialization_workspace_snapshot_impl>),
     kArgsFlags, "materialization_workspace_snapshot(engine, workspace)\n--\n\n"},
    {"materialization_workspace_resolve_locator",
     as_cfunction(args_entry<kMaterializationWorkspaceResolveLocatorArgs,
                             materialization_workspace_resolve_locator_impl>),
     kArgsFlags,
     "materialization_workspace_resolve_locator(engine, workspace, locator_id)\n--\n\n"},
    {"materialization_workspace_resolve_ast_path",
     as_cfunction(args_entry<kMaterializationWorkspaceResolveAstPathArgs,
                             materialization_workspace_resolve_ast_path_impl>),
     kArgsFlags, "materialization_workspace_resolve_ast_path(engine, workspace, ast_path)\n--\n\n"},
    {"materialization_workspace_replace_statement_with_pass",
     as_cfunction(args_entry<kMaterializationWorkspaceReplaceStatementWithPassArgs,
                             materialization_workspace_replace_statement_with_pass_impl>),
     kArgsFlags,
     "materialization_workspace_replace_statement_with_pass(engine, workspace, "
     "locator_id)\n--\n\n"},
    {"materialization_workspace_apply_expression_edge",
     as_cfunction(args_entry<kMaterializationWorkspaceApplyExpressionEdgeArgs,
                             materialization_workspace_apply_expression_edge_impl>),
     kArgsFlags,
     "materialization_workspace_apply_expression_edge(engine, workspace, state, edge)\n--\n\n"},
    {"materialization_workspace_apply_block_edge",
     as_cfunction(args_entry<kMaterializationWorkspaceApplyBlockEdgeArgs,
                             materialization_workspace_apply_block_edge_impl>),
     kArgsFlags,
     "materialization_workspace_apply_block_edge(engine, workspace, state, edge)\n--\n\n"},
    {"materialization_workspace_apply_parameter_edge",
     as_cfunction(args_entry<kMaterializationWorkspaceApplyParameterEdgeArgs,
                             materialization_workspace_apply_parameter_edge_impl>),
     kArgsFlags,
     "materialization_workspace_apply_parameter_edge(engine, workspace, state, edge)\n--\n\n"},
    {"materialization_workspace_apply_call_argument_edge",
     as_cfunction(args_entry<kMaterializationWorkspaceApplyCallArgumentEdgeArgs,
                             materialization_workspace_apply_call_argument_edge_impl>),
     kArgsFlags,
     "materialization_workspace_apply_call_argument_edge(engine, workspace, state, edge)\n--\n\n"},
    {"materialization_workspace_lower_literal_refs",
     as_cfunction(args_entry<kMaterializationWorkspaceLowerLiteralRefsArgs,
                             materialization_workspace_lower_literal_refs_impl>),
     kArgsFlags, "materialization_workspace_lower_literal_refs(engine, workspace)\n--\n\n"},
    {"materialization_workspace_apply_external_overlay_literal",
     as_cfunction(args_entry<kMaterializationWorkspaceApplyExternalOverlayLiteralArgs,
                             materialization_workspace_apply_external_overlay_literal_impl>),
     kArgsFlags,
     "materialization_workspace_apply_external_overlay_literal(engine, workspace, state, overlay, "
     "expression_source)\n--\n\n"},
    {"materialization_workspace_apply_identifier_overlay",
     as_cfunction(args_entry<kMaterializationWorkspaceApplyIdentifierOverlayArgs,
                             materialization_workspace_apply_identifier_overlay_impl>),
     kArgsFlags,
     "materialization_workspace_apply_identifier_overlay(engine, workspace, state, "
     "overlay)\n--\n\n"},
    {"assembly_state_materialize_to_python_ast",
     as_cfunction(args_entry<kAssemblyStateMaterializeToPythonAstArgs,
                             assembly_state_materialize_to_python_ast_impl>),
     kArgsFlags,
     "assembly_state_materialize_to_python_ast(engine, state, external_literals, "
     "root_occurrence_index=None, location_policy=\"fix_missing\")\n--\n\n"},
    {"materialization_workspace_copy_to_python_ast",
     as_cfunction(args_entry<kMaterializationWorkspaceCopyToPythonAstArgs,
                             materialization_workspace_copy_to_python_ast_impl>),
     kArgsFlags,
     "materialization_workspace_copy_to_python_ast(engine, workspace, "
     "location_policy=\"fix_missing\")\n--\n\n"},
    {"materialization_workspace_to_source",
     as_cfunction(args_entry<kMaterializationWorkspaceToSourceArgs,
                             materialization_workspace_to_source_impl>),
     kArgsFlags,
     "materialization_workspace_to_source(engine, workspace, "
     "location_policy=\"fix_missing\")\n--\n\n"},
};

// Registering and lowering templates sit in this table beside the assembly state functions. The
// defaults in a signature text, such as parent_occurrence=None, are for display only: CPython does
// not apply them, and the spec only marks the argument as optional.
PyMethodDef assembly_functions[] = {
    {"register_template_snapshot",
     as_cfunction(args_entry<kRegisterTemplateSnapshotArgs, register_template_snapshot_impl>),
     kArgsFlags, "register_template_snapshot(engine, snapshot)\n--\n\n"},
    {"lower_template_package_v2_from_registered_template",
     as_cfunction(args_entry<kLowerTemplatePackageV2FromRegisteredTemplateArgs,
                             lower_template_package_v2_from_registered_template_impl>),
     kArgsFlags, "lower_template_package_v2_from_registered_template(engine, template)\n--\n\n"},
    {"assembly_state_create",
     as_cfunction(args_entry<kAssemblyStateCreateArgs, assembly_state_create_impl>), kArgsFlags,
     "assembly_state_create(engine)\n--\n\n"},
    {"assembly_state_append_occurrence",
     as_cfunction(
         args_entry<kAssemblyStateAppendOccurrenceArgs, assembly_state_append_occurrence_impl>),
     kArgsFlags,
     "assembly_state_append_occurrence(engine, state, template, build_path, "
     "parent_occurrence=None)\n--\n\n"},
    {"assembly_state_record_handle",
     as_cfunction(args_entry<kAssemblyStateRecordHandleArgs, assembly_state_record_handle_impl>),
     kArgsFlags,
     "assembly_state_record_handle(engine, state, occurrence, template_record_index)\n--\n\n"},
    {"assembly_state_append_edge",
     as_cfunction(args_entry<kAssemblyStateAppendEdgeArgs, assembly_state_append_edge_impl>),
     kArgsFlags,
     "assembly_state_append_edge(engine, state, target, source, operation_key, order)\n--\n\n"},
    {"assembly_state_mark_satisfied",
     as_cfunction(args_entry<kAssemblyStateMarkSatisfiedArgs, assembly_state_mark_satisfied_impl>),
     kArgsFlags, "assembly_state_mark_satisfied(engine, state, record)\n--\n\n"},
    {"assembly_state_append_overlay",
     as_cfunction(args_entry<kAssemblyStateAppendOverlayArgs, assembly_state_append_overlay_impl>),
     kArgsFlags,
     "assembly_state_append_overlay(engine, state, target, kind, source_label)\n--\n\n"},
    {"assembly_state_snapshot",
     as_cfunction(args_entry<kAssemblyStateSnapshotArgs, assembly_state_snapshot_impl>), kArgsFlags,
     "assembly_state_snapshot(engine, state)\n--\n\n"},
    {"assembly_state_index_snapshot",
     as_cfunction(args_entry<kAssemblyStateIndexSnapshotArgs, assembly_state_index_snapshot_impl>),
     kArgsFlags, "assembly_state_index_snapshot(engine, state)\n--\n\n"},
    {"assembly_state_materialization_plan_snapshot",
     as_cfunction(args_entry<kAssemblyStateMaterializationPlanSnapshotArgs,
                             assembly_state_materialization_plan_snapshot_impl>),
     kArgsFlags,
     "assembly_state_materialization_plan_snapshot(engine, state, root_occurrence_index)\n--\n\n"},
    {"assembly_state_query_composable_candidates",
     as_cfunction(args_entry<kAssemblyStateQueryComposableCandidatesArgs,
                             assembly_state_query_composable_candidates_impl>),
     kArgsFlags,
     "assembly_state_query_composable_candidates(engine, state, source_template, request)\n--\n\n"},
    {"assembly_state_query_demand_candidates",
     as_cfunction(args_entry<kAssemblyStateQueryDemandCandidatesArgs,
                             assembly_state_query_demand_candidates_impl>),
     kArgsFlags, "assembly_state_query_demand_candidates(engine, state, request)\n--\n\n"},
    {"assembly_state_apply_request_batch",
     as_cfunction(
         args_entry<kAssemblyStateApplyRequestBatchArgs, assembly_state_apply_request_batch_impl>),
     kArgsFlags, "assembly_state_apply_request_batch(engine, state, requests)\n--\n\n"},
};

// Registered as a group of its own after the parser functions, so these names follow to_source and
// its neighbours in __all__.
PyMethodDef surface_functions[] = {
    {"register_surface_bundle",
     as_cfunction(args_entry<kRegisterSurfaceBundleArgs, register_surface_bundle_impl>), kArgsFlags,
     "register_surface_bundle(engine, bundle)\n--\n\n"},
    {"surface_bundle_snapshot",
     as_cfunction(args_entry<kSurfaceBundleSnapshotArgs, surface_bundle_snapshot_impl>), kArgsFlags,
     "surface_bundle_snapshot(engine)\n--\n\n"},
};

PyMethodDef extract_functions[] = {
    {"extract_template_snapshot",
     as_cfunction(args_entry<kExtractTemplateSnapshotArgs, extract_template_snapshot_impl>),
     kArgsFlags, "extract_template_snapshot(engine, source, filename=None, line_number=1)\n--\n\n"},
    {"compile_validate_source",
     as_cfunction(args_entry<kCompileValidateSourceArgs, compile_validate_source_impl>), kArgsFlags,
     "compile_validate_source(source, filename=None)\n--\n\n"},
};

// The first two entries have the same parameters as extract_template_snapshot, and their signature
// texts repeat the defaults, so a changed default has to be edited in each of them.
PyMethodDef package_v2_functions[] = {
    {"extract_template_package_v2_snapshot",
     as_cfunction(args_entry<kExtractTemplatePackageV2SnapshotArgs,
                             extract_template_package_v2_snapshot_impl>),
     kArgsFlags,
     "extract_template_package_v2_snapshot(engine, source, filename=None, line_number=1)\n--\n\n"},
    {"register_template_package_v2_source",
     as_cfunction(args_entry<kRegisterTemplatePackageV2SourceArgs,
                             register_template_package_v2_source_impl>),
     kArgsFlags,
     "register_template_package_v2_source(engine, source, filename=None, line_number=1)\n--\n\n"},
    {"template_package_v2_snapshot",
     as_cfunction(args_entry<kTemplatePackageV2SnapshotArgs, template_package_v2_snapshot_impl>),
     kArgsFlags, "template_package_v2_snapshot(engine, template)\n--\n\n"},
};

// The specs and bodies come from parser_ir, but they are wrapped in the same way as the others.
// The location_policy default shown here is "native", while the workspace functions show
// "fix_missing", so the two families must not be given one shared default. The last entry takes no
// arguments and so uses the other wrapper and flags.
PyMethodDef parser_functions[] = {
    {"parse_module",
     as_cfunction(args_entry<parser_ir::kParseModuleArgs, parser_ir::parse_module_impl>),
     kArgsFlags, "parse_module(source, filename=None, location_policy=\"native\")\n--\n\n"},
    {"compile_composable",
     as_cfunction(
         args_entry<parser_ir::kCompileComposableArgs, parser_ir::compile_composable_impl>),
     kArgsFlags, "compile_composable(source, filename=None)\n--\n\n"},
    {"copy_to_python_ast",
     as_cfunction(args_entry<parser_ir::kCopyToPythonAstArgs, parser_ir::copy_to_python_ast_impl>),
     kArgsFlags, "copy_to_python_ast(composable, location_policy=\"native\")\n--\n\n"},
    {"to_source", as_cfunction(args_entry<parser_ir::kToSourceArgs, parser_ir::to_source_impl>),
     kArgsFlags, "to_source(composable, location_policy=\"native\")\n--\n\n"},
    {"bench_parse_convert",
     as_cfunction(
         args_entry<parser_ir::kBenchParseConvertArgs, parser_ir::bench_parse_convert_impl>),
     kArgsFlags,
     "bench_parse_convert(source, iterations, filename=None, location_policy=\"native\")\n--\n\n"},
    {"parser_backend", as_cfunction(noargs_entry<parser_ir::parser_backend_impl>), kNoArgsFlags,
     "parser_backend()\n--\n\n"},
};

// --- adding names -----------------------------------------------------------------

// Appends `name` to the module's __all__ (created when missing), then sets
// the attribute.
Status add_name(PyObject* module, Ref name, Ref value) {
  // The lookup returns a new reference, or null with a Python exception set, and `steal` takes it
  // over in both cases.
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only an AttributeError means that the list does not exist yet. Another exception is a real
    // failure and is passed on.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return Error::fetch();
    // The exception has to be cleared before further Python calls are made, or it would be
    // mistaken for a failure of one of them.
    PyErr_Clear();
    TNE_ASSIGN_OR_RETURN(all, binding::check_new(PyList_New(0)));
    // The module takes its own reference to the same list object, so the append below is seen
    // through the module without setting __all__ again.
    TNE_TRY(binding::check_status(PyObject_SetAttrString(module, "__all__", all.get())));
  }
  // PyList_Append works only on a list, so an __all__ of another kind, such as a tuple, is refused
  // and not converted.
  if (!PyList_Check(all.get())) return binding::wrong_class_error(all.get(), "list");
  // The name is listed before the attribute is set, so a failure in the last step leaves a listed
  // name without a value. Names are not compared with those already there: adding one twice lists
  // it twice and keeps the later value.
  if (PyList_Append(all.get(), name.get()) < 0) {
    PyErr_Clear();
    // Leaves by a C++ exception where the other failures return an error, so add_name must run
    // under a guard. Its callers are all reached from module_exec, which provides one. The Python
    // exception is cleared first so that the fault is the only error reported.
    throw binding::InternalFault("could not append to __all__");
  }
  return binding::check_status(PyObject_SetAttr(module, name.get(), value.get()));
}

// Makes a function object from a table entry and publishes it under the entry's own name. The
// definition is taken by reference because the function object keeps its address; a temporary copy
// would leave it dangling.
Status add_function(PyObject* module, PyMethodDef& definition) {
  TNE_ASSIGN_OR_RETURN(Ref module_name, binding::check_new(PyModule_GetNameObject(module)));
  // Passing the module as self is what gives every implementation its `module` argument. The
  // module's name becomes the function's __module__.
  TNE_ASSIGN_OR_RETURN(
      Ref function, binding::check_new(PyCFunction_NewEx(&definition, module, module_name.get())));
  // Reading the name back from the function yields a Python string equal to the name in the table
  // entry, so the attribute and the __all__ entry cannot differ from it.
  TNE_ASSIGN_OR_RETURN(Ref name,
                       binding::check_new(PyObject_GetAttrString(function.get(), "__name__")));
  if (!PyUnicode_Check(name.get())) return binding::wrong_class_error(name.get(), "str");
  return add_name(module, std::move(name), std::move(function));
}

// Taking the array by reference lets the compiler deduce N, so module_functions, for example,
// gives 3. A pointer parameter would lose the length, and the tables have no end marker to replace
// it.
template <std::size_t N>
Status add_functions(PyObject* module, PyMethodDef (&definitions)[N]) {
  // Stops at the first failure. Names added before it stay on the module, which does no harm
  // because the import then fails as a whole.
  for (PyMethodDef& definition : definitions) TNE_TRY(add_function(module, definition));
  return {};
}

Status add_type(PyObject* module, PyTypeObject* type, const char* class_name) {
  TNE_ASSIGN_OR_RETURN(Ref name, new_str(class_name));
  // The caller hands over no reference to the type, so it is wrapped with `borrow`; `steal` would
  // later release a reference that this function does not own.
  return add_name(module, std::move(name), Ref::borrow(reinterpret_cast<PyObject*>(type)));
}

// Fetching the type can itself fail, and this happens before anything is added, so a failure here
// leaves neither an __all__ entry nor an attribute for the class.
Status add_class(PyObject* module, LazyType& type) {
  TNE_ASSIGN_OR_RETURN(PyTypeObject * object, type.get());
  return add_type(module, object, type.class_name());
}

// Only for string constants: both the name and the value are turned into Python strings.
Status add_constant(PyObject* module, const char* name, const char* value) {
  TNE_ASSIGN_OR_RETURN(Ref name_object, new_str(name));
  TNE_ASSIGN_OR_RETURN(Ref value_object, new_str(value));
  return add_name(module, std::move(name_object), std::move(value_object));
}

// --- the groups -----------------------------------------------------------------------

Status register_engine_group(PyObject* module) {
  // The class goes in before the functions and the constant, which also fixes their order in
  // __all__.
  TNE_TRY(add_class(module, engine_handle_type()));
  TNE_TRY(add_functions(module, engine_functions));
  return add_constant(module, "HANDLE_KIND_ENGINE", "engine");
}

Status register_workspace_group(PyObject* module) {
  TNE_TRY(add_class(module, workspace_handle_type()));
  TNE_TRY(add_functions(module, workspace_functions));
  // This text, like "engine" in the group above, is visible to Python code that compares handle
  // kinds, so changing it changes the module's interface.
  return add_constant(module, "HANDLE_KIND_MATERIALIZATION_WORKSPACE", "materialization-workspace");
}

// Adds six handle classes and then the functions, but no HANDLE_KIND constant, unlike the engine
// and workspace groups.
Status register_assembly_group(PyObject* module) {
  TNE_TRY(add_class(module, template_handle_type()));
  TNE_TRY(add_class(module, assembly_state_handle_type()));
  TNE_TRY(add_class(module, occurrence_handle_type()));
  TNE_TRY(add_class(module, record_handle_type()));
  TNE_TRY(add_class(module, edge_handle_type()));
  TNE_TRY(add_class(module, overlay_handle_type()));
  return add_functions(module, assembly_functions);
}

Status register_parser_group(PyObject* module) {
  PyTypeObject* native_module = parser_ir::get_native_module_type();
  // This type comes as a plain pointer and not as a LazyType, so null is the sign of failure and
  // the reason is picked up from the pending Python exception. For the same reason the class name
  // is spelled out in the next step.
  if (native_module == nullptr) return Error::fetch();
  TNE_TRY(add_type(module, native_module, "NativeModule"));
  return add_functions(module, parser_functions);
}

// This group and the two after it add functions only, without classes or constants of their own.
Status register_surface_group(PyObject* module) { return add_functions(module, surface_functions); }

Status register_extract_group(PyObject* module) { return add_functions(module, extract_functions); }

Status register_package_v2_group(PyObject* module) {
  return add_functions(module, package_v2_functions);
}

// Run by the import machinery once the module object exists. The guard turns the Status into the
// integer an exec slot must return, and a failure at any step makes the import fail.
int module_exec(PyObject* module) {
  return binding::call_guard_status([module]() -> Status {
    // Later steps ask for the module's name through PyModule_GetNameObject, which needs a real
    // module object.
    if (!PyModule_Check(module)) return binding::wrong_class_error(module, "module");
    // Comes before the first add_name call, since add_name can throw InternalFault and whatever
    // the guard needs to report one should be in place by then.
    TNE_TRY(binding::prepare_fault_type());
    // The order of the calls from here on is the order of the names in __all__: version,
    // capabilities and self_test first, then the engine class and its functions, and the package
    // functions last.
    TNE_TRY(add_functions(module, module_functions));
    TNE_TRY(register_engine_group(module));
    TNE_TRY(register_workspace_group(module));
    TNE_TRY(register_assembly_group(module));
    TNE_TRY(register_parser_group(module));
    TNE_TRY(register_surface_group(module));
    TNE_TRY(register_extract_group(module));
    return register_package_v2_group(module);
  });
}

// CPython reads the slots up to the entry with id 0, so a new slot has to go before it.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    // The type objects are process-wide, so the module cannot be loaded into
    // a second interpreter: such an import fails cleanly.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr}};

// The size of 0 means that no per-module state is kept, and multi-phase initialization does not
// allow a negative size. The method table is null because module_exec adds the functions itself,
// which is how they also get into __all__. The three hooks at the end stay null, as there is no
// module state to visit or free.
PyModuleDef module_definition = {PyModuleDef_HEAD_INIT,
                                 "_tesvaro_native_engine",
                                 "",
                                 0,
                                 nullptr,
                                 module_slots,
                                 nullptr,
                                 nullptr,
                                 nullptr};

}  // namespace
}  // namespace tesvaro::engine

// The import machinery looks up this symbol by name: PyInit_ followed by the module name, which
// must stay equal to the name in the definition above. extern "C" prevents name mangling, and the
// visibility attribute keeps the symbol exported when the build hides symbols by default.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__tesvaro_native_engine(void) {
  // Returns the prepared definition and not a finished module. CPython then creates the module and
  // runs module_exec, so nothing that can fail in the engine's own code happens here, outside the
  // guard.
  return PyModuleDef_Init(&tesvaro::engine::module_definition);
}

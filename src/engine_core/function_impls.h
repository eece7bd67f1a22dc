// Parameter lists and implementations of the module functions outside the
// parser group (see parser_ir/parser_group.h for that one).
//
// The function table (module.cpp) matches each function's arguments against
// its `ArgSpec` here (so a parameter's index is its position in the list) and
// then calls `{name}_impl` inside the call guard. Each implementation lives
// with its subsystem; functions not written yet are defined in
// the pending_*.cpp files, from which an implementation is removed when its
// subsystem defines it.
#pragma once

#include "binding/args.h"
#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"

namespace tesvaro::engine {

// --- engine group
// engine_create(request=None)
inline constexpr binding::ArgSpec kEngineCreateArgs{"engine_create", {"request"}, 1, 0};
// `module` is the module object: add_function binds it as self when it makes the Python function.
// The spec's last two numbers are the most and the fewest arguments, so 1 and 0 let
// engine_create() through without a request, and this body has to cope with an absent argument 0.
binding::Result<binding::Ref> engine_create_impl(PyObject* module, const binding::Args& args);
// engine_close(handle)
inline constexpr binding::ArgSpec kEngineCloseArgs{"engine_close", {"handle"}, 1, 1};
// With both counts at 1, a call with no handle or with a second argument is turned down while the
// arguments are matched, before this body runs.
binding::Result<binding::Ref> engine_close_impl(PyObject* module, const binding::Args& args);
// engine_snapshot(handle)
inline constexpr binding::ArgSpec kEngineSnapshotArgs{"engine_snapshot", {"handle"}, 1, 1};
binding::Result<binding::Ref> engine_snapshot_impl(PyObject* module, const binding::Args& args);
// engine_assert_same_owner(left, right)
inline constexpr binding::ArgSpec kEngineAssertSameOwnerArgs{
    "engine_assert_same_owner", {"left", "right"}, 2, 2};
// Owner ids come from one atomic counter that starts at 1, so two engines made by new_engine_state
// carry different ids, and the 0 in a default EngineState is not an id the counter gave out first.
binding::Result<binding::Ref> engine_assert_same_owner_impl(PyObject* module,
                                                            const binding::Args& args);

// --- workspace group
// materialization_workspace_create(engine, template)
inline constexpr binding::ArgSpec kMaterializationWorkspaceCreateArgs{
    "materialization_workspace_create", {"engine", "template"}, 2, 2};
// Appending to the engine's `workspaces` vector may move its elements. Positions held in handles
// stay right, but a C++ reference or pointer to another workspace taken before the append can
// dangle and must be looked up again.
binding::Result<binding::Ref> materialization_workspace_create_impl(PyObject* module,
                                                                    const binding::Args& args);
// materialization_workspace_snapshot(engine, workspace)
inline constexpr binding::ArgSpec kMaterializationWorkspaceSnapshotArgs{
    "materialization_workspace_snapshot", {"engine", "workspace"}, 2, 2};
// In this group the engine is argument 0 and the workspace argument 1. The two exceptions are the
// create function, where 1 is the template, and assembly_state_materialize_to_python_ast, where 1
// is the state.
binding::Result<binding::Ref> materialization_workspace_snapshot_impl(PyObject* module,
                                                                      const binding::Args& args);
// materialization_workspace_resolve_locator(engine, workspace, locator_id)
inline constexpr binding::ArgSpec kMaterializationWorkspaceResolveLocatorArgs{
    "materialization_workspace_resolve_locator", {"engine", "workspace", "locator_id"}, 3, 3};
binding::Result<binding::Ref> materialization_workspace_resolve_locator_impl(
    PyObject* module, const binding::Args& args);
// materialization_workspace_resolve_ast_path(engine, workspace, ast_path)
inline constexpr binding::ArgSpec kMaterializationWorkspaceResolveAstPathArgs{
    "materialization_workspace_resolve_ast_path", {"engine", "workspace", "ast_path"}, 3, 3};
// Takes a path at position 2 where the resolve function above takes a locator id. The spec records
// names and counts but no types, so telling a wrong kind of value apart is left to the body.
binding::Result<binding::Ref> materialization_workspace_resolve_ast_path_impl(
    PyObject* module, const binding::Args& args);
// materialization_workspace_replace_statement_with_pass(engine, workspace, locator_id)
inline constexpr binding::ArgSpec kMaterializationWorkspaceReplaceStatementWithPassArgs{
    "materialization_workspace_replace_statement_with_pass",
    {"engine", "workspace", "locator_id"},
    3,
    3};
// Addresses its statement by locator id, not by path. A Python block may not be empty, so a `pass`
// keeps the block valid even when the replaced statement was the only one in it.
binding::Result<binding::Ref> materialization_workspace_replace_statement_with_pass_impl(
    PyObject* module, const binding::Args& args);
// materialization_workspace_apply_expression_edge(engine, workspace, state, edge)
inline constexpr binding::ArgSpec kMaterializationWorkspaceApplyExpressionEdgeArgs{
    "materialization_workspace_apply_expression_edge",
    {"engine", "workspace", "state", "edge"},
    4,
    4};
// The expression, block, parameter and call-argument edge functions have the same four parameters
// in the same order. Argument matching therefore accepts an edge handed to the wrong one of the
// four, and only the body can notice.
binding::Result<binding::Ref> materialization_workspace_apply_expression_edge_impl(
    PyObject* module, const binding::Args& args);
// materialization_workspace_apply_block_edge(engine, workspace, state, edge)
inline constexpr binding::ArgSpec kMaterializationWorkspaceApplyBlockEdgeArgs{
    "materialization_workspace_apply_block_edge", {"engine", "workspace", "state", "edge"}, 4, 4};
binding::Result<binding::Ref> materialization_workspace_apply_block_edge_impl(
    PyObject* module, const binding::Args& args);
// materialization_workspace_apply_parameter_edge(engine, workspace, state, edge)
inline constexpr binding::ArgSpec kMaterializationWorkspaceApplyParameterEdgeArgs{
    "materialization_workspace_apply_parameter_edge",
    {"engine", "workspace", "state", "edge"},
    4,
    4};
binding::Result<binding::Ref> materialization_workspace_apply_parameter_edge_impl(
    PyObject* module, const binding::Args& args);
// materialization_workspace_apply_call_argument_edge(engine, workspace, state, edge)
inline constexpr binding::ArgSpec kMaterializationWorkspaceApplyCallArgumentEdgeArgs{
    "materialization_workspace_apply_call_argument_edge",
    {"engine", "workspace", "state", "edge"},
    4,
    4};
// The state at 2 and the edge at 3 come after the workspace at 1, because workspaces and assembly
// states are separate lists of the same engine and a position in one says nothing about the other.
binding::Result<binding::Ref> materialization_workspace_apply_call_argument_edge_impl(
    PyObject* module, const binding::Args& args);
// materialization_workspace_lower_literal_refs(engine, workspace)
inline constexpr binding::ArgSpec kMaterializationWorkspaceLowerLiteralRefsArgs{
    "materialization_workspace_lower_literal_refs", {"engine", "workspace"}, 2, 2};
// Receives no state or edge, unlike the apply functions around it, so its arguments give it only
// the engine and the workspace to work from.
binding::Result<binding::Ref> materialization_workspace_lower_literal_refs_impl(
    PyObject* module, const binding::Args& args);
// materialization_workspace_apply_external_overlay_literal(engine, workspace, state, overlay,
// expression_source)
inline constexpr binding::ArgSpec kMaterializationWorkspaceApplyExternalOverlayLiteralArgs{
    "materialization_workspace_apply_external_overlay_literal",
    {"engine", "workspace", "state", "overlay", "expression_source"},
    5,
    5};
// `expression_source` at position 4 is the one argument the identifier overlay function below does
// not have. Both require all their arguments, so leaving it out is an argument error, not a
// request for a default.
binding::Result<binding::Ref> materialization_workspace_apply_external_overlay_literal_impl(
    PyObject* module, const binding::Args& args);
// materialization_workspace_apply_identifier_overlay(engine, workspace, state, overlay)
inline constexpr binding::ArgSpec kMaterializationWorkspaceApplyIdentifierOverlayArgs{
    "materialization_workspace_apply_identifier_overlay",
    {"engine", "workspace", "state", "overlay"},
    4,
    4};
binding::Result<binding::Ref> materialization_workspace_apply_identifier_overlay_impl(
    PyObject* module, const binding::Args& args);
// assembly_state_materialize_to_python_ast(engine, state, external_literals,
// root_occurrence_index=None, location_policy="fix_missing")
inline constexpr binding::ArgSpec kAssemblyStateMaterializeToPythonAstArgs{
    "assembly_state_materialize_to_python_ast",
    {"engine", "state", "external_literals", "root_occurrence_index", "location_policy"},
    5,
    3};
// Counts 5 and 3 make the last two optional. A caller can name location_policy and leave out
// root_occurrence_index, so index 4 may be present while index 3 is absent, and each has to be
// tested by itself. The spec stores no default values; "fix_missing" has to be supplied on this
// side.
binding::Result<binding::Ref> assembly_state_materialize_to_python_ast_impl(
    PyObject* module, const binding::Args& args);
// materialization_workspace_copy_to_python_ast(engine, workspace, location_policy="fix_missing")
inline constexpr binding::ArgSpec kMaterializationWorkspaceCopyToPythonAstArgs{
    "materialization_workspace_copy_to_python_ast",
    {"engine", "workspace", "location_policy"},
    3,
    2};
// Shares its parameter list and counts with materialization_workspace_to_source, so a change to
// the position or default of location_policy at index 2 has to be made in both.
binding::Result<binding::Ref> materialization_workspace_copy_to_python_ast_impl(
    PyObject* module, const binding::Args& args);
// materialization_workspace_to_source(engine, workspace, location_policy="fix_missing")
inline constexpr binding::ArgSpec kMaterializationWorkspaceToSourceArgs{
    "materialization_workspace_to_source", {"engine", "workspace", "location_policy"}, 3, 2};
binding::Result<binding::Ref> materialization_workspace_to_source_impl(PyObject* module,
                                                                       const binding::Args& args);

// --- assembly group
// register_template_snapshot(engine, snapshot)
inline constexpr binding::ArgSpec kRegisterTemplateSnapshotArgs{
    "register_template_snapshot", {"engine", "snapshot"}, 2, 2};
// Locator ids inside records are not range-checked at registration, so code that later follows a
// record's `locator_id` into `locators` has to check it first. A template that was not registered
// from source also has no `package`.
binding::Result<binding::Ref> register_template_snapshot_impl(PyObject* module,
                                                              const binding::Args& args);
// lower_template_package_v2_from_registered_template(engine, template)
inline constexpr binding::ArgSpec kLowerTemplatePackageV2FromRegisteredTemplateArgs{
    "lower_template_package_v2_from_registered_template", {"engine", "template"}, 2, 2};
// Works on a template that is already in the engine, and takes no source text. Templates
// registered from a snapshot carry no `package`, so its presence cannot be assumed here.
binding::Result<binding::Ref> lower_template_package_v2_from_registered_template_impl(
    PyObject* module, const binding::Args& args);
// assembly_state_create(engine)
inline constexpr binding::ArgSpec kAssemblyStateCreateArgs{
    "assembly_state_create", {"engine"}, 1, 1};
// Needs only the engine: templates enter a state later, one per call of the append-occurrence
// function. Like the other lists, `assembly_states` may move its elements when it grows, so
// references to states do not outlive this call.
binding::Result<binding::Ref> assembly_state_create_impl(PyObject* module,
                                                         const binding::Args& args);
// assembly_state_append_occurrence(engine, state, template, build_path, parent_occurrence=None)
inline constexpr binding::ArgSpec kAssemblyStateAppendOccurrenceArgs{
    "assembly_state_append_occurrence",
    {"engine", "state", "template", "build_path", "parent_occurrence"},
    5,
    4};
// Counts 5 and 4 leave only parent_occurrence optional. A call with four arguments names no
// parent, and index 4 is then absent.
binding::Result<binding::Ref> assembly_state_append_occurrence_impl(PyObject* module,
                                                                    const binding::Args& args);
// assembly_state_record_handle(engine, state, occurrence, template_record_index)
inline constexpr binding::ArgSpec kAssemblyStateRecordHandleArgs{
    "assembly_state_record_handle",
    {"engine", "state", "occurrence", "template_record_index"},
    4,
    4};
// `template_record_index` is an index where the arguments before it are handles. Matching checks
// only that four arguments came, so its type and range must be checked before it is used to reach
// a record.
binding::Result<binding::Ref> assembly_state_record_handle_impl(PyObject* module,
                                                                const binding::Args& args);
// assembly_state_append_edge(engine, state, target, source, operation_key, order)
inline constexpr binding::ArgSpec kAssemblyStateAppendEdgeArgs{
    "assembly_state_append_edge",
    {"engine", "state", "target", "source", "operation_key", "order"},
    6,
    6};
// Target comes before source, at positions 2 and 3. Swapping them still matches the spec, so
// callers have to keep to this order or pass them by name. The operation key and the order are
// required too, with no default.
binding::Result<binding::Ref> assembly_state_append_edge_impl(PyObject* module,
                                                              const binding::Args& args);
// assembly_state_mark_satisfied(engine, state, record)
inline constexpr binding::ArgSpec kAssemblyStateMarkSatisfiedArgs{
    "assembly_state_mark_satisfied", {"engine", "state", "record"}, 3, 3};
binding::Result<binding::Ref> assembly_state_mark_satisfied_impl(PyObject* module,
                                                                 const binding::Args& args);
// assembly_state_append_overlay(engine, state, target, kind, source_label)
inline constexpr binding::ArgSpec kAssemblyStateAppendOverlayArgs{
    "assembly_state_append_overlay", {"engine", "state", "target", "kind", "source_label"}, 5, 5};
binding::Result<binding::Ref> assembly_state_append_overlay_impl(PyObject* module,
                                                                 const binding::Args& args);
// assembly_state_snapshot(engine, state)
inline constexpr binding::ArgSpec kAssemblyStateSnapshotArgs{
    "assembly_state_snapshot", {"engine", "state"}, 2, 2};
binding::Result<binding::Ref> assembly_state_snapshot_impl(PyObject* module,
                                                           const binding::Args& args);
// assembly_state_index_snapshot(engine, state)
inline constexpr binding::ArgSpec kAssemblyStateIndexSnapshotArgs{
    "assembly_state_index_snapshot", {"engine", "state"}, 2, 2};
binding::Result<binding::Ref> assembly_state_index_snapshot_impl(PyObject* module,
                                                                 const binding::Args& args);
// assembly_state_materialization_plan_snapshot(engine, state, root_occurrence_index)
inline constexpr binding::ArgSpec kAssemblyStateMaterializationPlanSnapshotArgs{
    "assembly_state_materialization_plan_snapshot",
    {"engine", "state", "root_occurrence_index"},
    3,
    3};
// Here the root index is required (counts 3 and 3), while assembly_state_materialize_to_python_ast
// lets it be left out. A caller that relies on the default there has to choose a root before it
// can ask for the plan.
binding::Result<binding::Ref> assembly_state_materialization_plan_snapshot_impl(
    PyObject* module, const binding::Args& args);
// assembly_state_query_composable_candidates(engine, state, source_template, request)
inline constexpr binding::ArgSpec kAssemblyStateQueryComposableCandidatesArgs{
    "assembly_state_query_composable_candidates",
    {"engine", "state", "source_template", "request"},
    4,
    4};
// The source template at position 2 pushes the request to position 3. In the demand query below
// the request is at 2, so code shared by the two bodies cannot use one fixed index for it.
binding::Result<binding::Ref> assembly_state_query_composable_candidates_impl(
    PyObject* module, const binding::Args& args);
// assembly_state_query_demand_candidates(engine, state, request)
inline constexpr binding::ArgSpec kAssemblyStateQueryDemandCandidatesArgs{
    "assembly_state_query_demand_candidates", {"engine", "state", "request"}, 3, 3};
binding::Result<binding::Ref> assembly_state_query_demand_candidates_impl(
    PyObject* module, const binding::Args& args);
// assembly_state_apply_request_batch(engine, state, requests)
inline constexpr binding::ArgSpec kAssemblyStateApplyRequestBatchArgs{
    "assembly_state_apply_request_batch", {"engine", "state", "requests"}, 3, 3};
binding::Result<binding::Ref> assembly_state_apply_request_batch_impl(PyObject* module,
                                                                      const binding::Args& args);

// --- surface group
// register_surface_bundle(engine, bundle)
inline constexpr binding::ArgSpec kRegisterSurfaceBundleArgs{
    "register_surface_bundle", {"engine", "bundle"}, 2, 2};
// An engine has room for one bundle, an optional in EngineState and not a list, so two bundles
// cannot be held side by side.
binding::Result<binding::Ref> register_surface_bundle_impl(PyObject* module,
                                                           const binding::Args& args);
// surface_bundle_snapshot(engine)
inline constexpr binding::ArgSpec kSurfaceBundleSnapshotArgs{
    "surface_bundle_snapshot", {"engine"}, 1, 1};
// The engine's bundle is an optional that starts out empty, so this can be called before a bundle
// has been registered.
binding::Result<binding::Ref> surface_bundle_snapshot_impl(PyObject* module,
                                                           const binding::Args& args);

// --- extract group
// extract_template_snapshot(engine, source, filename=None, line_number=1)
inline constexpr binding::ArgSpec kExtractTemplateSnapshotArgs{
    "extract_template_snapshot", {"engine", "source", "filename", "line_number"}, 4, 2};
// Only the engine and the source are required. With line_number given by name and filename left
// out, index 3 is present and index 2 is not. The default of 1 is not in the spec, so this side
// has to supply it.
binding::Result<binding::Ref> extract_template_snapshot_impl(PyObject* module,
                                                             const binding::Args& args);
// compile_validate_source(source, filename=None)
inline constexpr binding::ArgSpec kCompileValidateSourceArgs{
    "compile_validate_source", {"source", "filename"}, 2, 1};
// The source is argument 0 here, not 1 as in the extract functions, because no engine is passed.
binding::Result<binding::Ref> compile_validate_source_impl(PyObject* module,
                                                           const binding::Args& args);

// --- package_v2 group
// extract_template_package_v2_snapshot(engine, source, filename=None, line_number=1)
inline constexpr binding::ArgSpec kExtractTemplatePackageV2SnapshotArgs{
    "extract_template_package_v2_snapshot", {"engine", "source", "filename", "line_number"}, 4, 2};
binding::Result<binding::Ref> extract_template_package_v2_snapshot_impl(PyObject* module,
                                                                        const binding::Args& args);
// register_template_package_v2_source(engine, source, filename=None, line_number=1)
inline constexpr binding::ArgSpec kRegisterTemplatePackageV2SourceArgs{
    "register_template_package_v2_source", {"engine", "source", "filename", "line_number"}, 4, 2};
// Takes the same arguments as the snapshot function above. Templates registered from source are
// the ones that carry a `package`, which the package snapshot below depends on.
binding::Result<binding::Ref> register_template_package_v2_source_impl(PyObject* module,
                                                                       const binding::Args& args);
// template_package_v2_snapshot(engine, template)
inline constexpr binding::ArgSpec kTemplatePackageV2SnapshotArgs{
    "template_package_v2_snapshot", {"engine", "template"}, 2, 2};
// `package` is a shared pointer that is null for templates not registered from source, so it has
// to be tested before it is read.
binding::Result<binding::Ref> template_package_v2_snapshot_impl(PyObject* module,
                                                                const binding::Args& args);

}  // namespace tesvaro::engine

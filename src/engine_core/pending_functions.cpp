// Module functions whose subsystems are not written yet: each raises
// NotImplementedError naming itself. A subsystem that implements one of them
// removes it from here.
#include <string>

#include "engine_core/function_impls.h"

namespace tesvaro::engine {
namespace {

// Answers calls to module functions that have no working body yet. Each public function here has
// the signature the binding layer expects, takes no notice of its arguments and hands its own name
// to the local not_implemented helper, which builds a Python NotImplementedError. The error
// travels back as a failed Result, so no stub holds state, touches an engine or depends on another
// stub having run. The helper sits in the unnamed namespace and is therefore visible to this
// translation unit alone.
binding::Error not_implemented(const char* name) {
  // The name is turned into a std::string first because two C strings cannot be joined with +. For
  // "assembly_state_create" the text becomes "assembly_state_create is not implemented yet".
  return binding::Error::lazy(PyExc_NotImplementedError,
                              std::string(name) + " is not implemented yet");
}

}  // namespace

// Both parameters are unnamed because nothing reads them. Correct arguments give the same error as
// any others that reach this point.
binding::Result<binding::Ref> materialization_workspace_create_impl(PyObject*,
                                                                    const binding::Args&) {
  // The returned Error converts to a failed Result, so no Ref is made. The literal is the
  // function's name without "_impl"; the compiler does not tie the two together, so rename both at
  // once.
  return not_implemented("materialization_workspace_create");
}

binding::Result<binding::Ref> materialization_workspace_snapshot_impl(PyObject*,
                                                                      const binding::Args&) {
  return not_implemented("materialization_workspace_snapshot");
}

binding::Result<binding::Ref> materialization_workspace_resolve_locator_impl(PyObject*,
                                                                             const binding::Args&) {
  // The message names the function only. The locator that was passed does not appear in it.
  return not_implemented("materialization_workspace_resolve_locator");
}

binding::Result<binding::Ref> materialization_workspace_resolve_ast_path_impl(
    PyObject*, const binding::Args&) {
  return not_implemented("materialization_workspace_resolve_ast_path");
}

binding::Result<binding::Ref> materialization_workspace_replace_statement_with_pass_impl(
    PyObject*, const binding::Args&) {
  // No statement is replaced before the failure, so the caller's workspace is left as it was.
  return not_implemented("materialization_workspace_replace_statement_with_pass");
}

binding::Result<binding::Ref> materialization_workspace_apply_expression_edge_impl(
    PyObject*, const binding::Args&) {
  // The edge stubs differ only in this name. It is what tells a caller which kind of edge was
  // asked for: expression, block, parameter or call argument.
  return not_implemented("materialization_workspace_apply_expression_edge");
}

binding::Result<binding::Ref> materialization_workspace_apply_block_edge_impl(
    PyObject*, const binding::Args&) {
  return not_implemented("materialization_workspace_apply_block_edge");
}

binding::Result<binding::Ref> materialization_workspace_apply_parameter_edge_impl(
    PyObject*, const binding::Args&) {
  return not_implemented("materialization_workspace_apply_parameter_edge");
}

binding::Result<binding::Ref> materialization_workspace_apply_call_argument_edge_impl(
    PyObject*, const binding::Args&) {
  return not_implemented("materialization_workspace_apply_call_argument_edge");
}

binding::Result<binding::Ref> materialization_workspace_lower_literal_refs_impl(
    PyObject*, const binding::Args&) {
  // An error comes back even when there would be nothing to lower, since the input is not looked
  // at.
  return not_implemented("materialization_workspace_lower_literal_refs");
}

binding::Result<binding::Ref> materialization_workspace_apply_external_overlay_literal_impl(
    PyObject*, const binding::Args&) {
  return not_implemented("materialization_workspace_apply_external_overlay_literal");
}

binding::Result<binding::Ref> materialization_workspace_apply_identifier_overlay_impl(
    PyObject*, const binding::Args&) {
  return not_implemented("materialization_workspace_apply_identifier_overlay");
}

// This stub stands among the workspace functions but carries the assembly_state prefix, and its
// message keeps that prefix.
binding::Result<binding::Ref> assembly_state_materialize_to_python_ast_impl(PyObject*,
                                                                            const binding::Args&) {
  return not_implemented("assembly_state_materialize_to_python_ast");
}

binding::Result<binding::Ref> materialization_workspace_copy_to_python_ast_impl(
    PyObject*, const binding::Args&) {
  return not_implemented("materialization_workspace_copy_to_python_ast");
}

binding::Result<binding::Ref> materialization_workspace_to_source_impl(PyObject*,
                                                                       const binding::Args&) {
  // Fails instead of returning an empty string, so a caller cannot mistake the result for empty
  // source.
  return not_implemented("materialization_workspace_to_source");
}

binding::Result<binding::Ref> register_template_snapshot_impl(PyObject*, const binding::Args&) {
  // Nothing is registered, so a second call gives this same error and not one about a duplicate.
  return not_implemented("register_template_snapshot");
}

binding::Result<binding::Ref> lower_template_package_v2_from_registered_template_impl(
    PyObject*, const binding::Args&) {
  return not_implemented("lower_template_package_v2_from_registered_template");
}

binding::Result<binding::Ref> assembly_state_create_impl(PyObject*, const binding::Args&) {
  // No state object comes back. The other assembly_state stubs do not check for one either; they
  // fail by themselves.
  return not_implemented("assembly_state_create");
}

binding::Result<binding::Ref> assembly_state_append_occurrence_impl(PyObject*,
                                                                    const binding::Args&) {
  return not_implemented("assembly_state_append_occurrence");
}

binding::Result<binding::Ref> assembly_state_record_handle_impl(PyObject*, const binding::Args&) {
  return not_implemented("assembly_state_record_handle");
}

binding::Result<binding::Ref> assembly_state_append_edge_impl(PyObject*, const binding::Args&) {
  // Fails before recording anything, so there is no half-added edge to undo.
  return not_implemented("assembly_state_append_edge");
}

binding::Result<binding::Ref> assembly_state_mark_satisfied_impl(PyObject*, const binding::Args&) {
  return not_implemented("assembly_state_mark_satisfied");
}

binding::Result<binding::Ref> assembly_state_append_overlay_impl(PyObject*, const binding::Args&) {
  return not_implemented("assembly_state_append_overlay");
}

binding::Result<binding::Ref> assembly_state_snapshot_impl(PyObject*, const binding::Args&) {
  return not_implemented("assembly_state_snapshot");
}

binding::Result<binding::Ref> assembly_state_index_snapshot_impl(PyObject*, const binding::Args&) {
  // The literal differs from that of assembly_state_snapshot by the word "index", which keeps the
  // two failures apart.
  return not_implemented("assembly_state_index_snapshot");
}

binding::Result<binding::Ref> assembly_state_materialization_plan_snapshot_impl(
    PyObject*, const binding::Args&) {
  return not_implemented("assembly_state_materialization_plan_snapshot");
}

binding::Result<binding::Ref> assembly_state_query_composable_candidates_impl(
    PyObject*, const binding::Args&) {
  return not_implemented("assembly_state_query_composable_candidates");
}

binding::Result<binding::Ref> assembly_state_query_demand_candidates_impl(PyObject*,
                                                                          const binding::Args&) {
  // This is an error and not an empty list, so it must not be read as "no candidates found".
  return not_implemented("assembly_state_query_demand_candidates");
}

binding::Result<binding::Ref> assembly_state_apply_request_batch_impl(PyObject*,
                                                                      const binding::Args&) {
  return not_implemented("assembly_state_apply_request_batch");
}

binding::Result<binding::Ref> extract_template_snapshot_impl(PyObject*, const binding::Args&) {
  return not_implemented("extract_template_snapshot");
}

binding::Result<binding::Ref> compile_validate_source_impl(PyObject*, const binding::Args&) {
  // The source is neither compiled nor checked. The exception says nothing about whether the
  // source is valid.
  return not_implemented("compile_validate_source");
}

binding::Result<binding::Ref> extract_template_package_v2_snapshot_impl(PyObject*,
                                                                        const binding::Args&) {
  return not_implemented("extract_template_package_v2_snapshot");
}

binding::Result<binding::Ref> register_template_package_v2_source_impl(PyObject*,
                                                                       const binding::Args&) {
  return not_implemented("register_template_package_v2_source");
}

binding::Result<binding::Ref> template_package_v2_snapshot_impl(PyObject*, const binding::Args&) {
  // To give one of these functions a real body, delete its stub in the same change; two
  // definitions of one function with the same signature clash at link time.
  return not_implemented("template_package_v2_snapshot");
}

}  // namespace tesvaro::engine

// The workspace edits: the four edge appliers and
// materialization_workspace_replace_statement_with_pass (the overlay
// appliers and literal-ref lowering: module_workspace_overlays.cpp).
//
// Common start: the engine is borrowed exclusively, the other arguments are
// converted in parameter order, then the closed flag and the owner of
// every handle (in parameter order) are checked. Then each function's own
// order: membership of the edge or overlay in the state, the workspace and
// state indexes (the external applier parses its source before it looks
// the workspace up), then the library's checks and the editor
// (materialize_ir/workspace_edits.h).
#include <string>
#include <utility>

#include "binding/args.h"
#include "binding/build.h"
#include "engine_core/classes.h"
#include "engine_core/core_error_map.h"
#include "engine_core/engine_access.h"
#include "engine_core/function_impls.h"
#include "materialize_ir/workspace_edits.h"

namespace tesvaro::engine {

using binding::Args;
using binding::Ref;
using binding::Result;
using materialize_ir::WorkspaceEdgeKind;

namespace {

Result<Ref> apply_edge(const Args& args, WorkspaceEdgeKind kind) {
  TNE_ASSIGN_OR_RETURN(ExclusiveEngine engine, engine_arg_exclusive(args, 0));
  TNE_ASSIGN_OR_RETURN(auto workspace_handle, extract_workspace_handle(args.get(1)));
  TNE_ASSIGN_OR_RETURN(auto state_handle, extract_assembly_state_handle(args.get(2)));
  TNE_ASSIGN_OR_RETURN(auto edge_handle, extract_edge_handle(args.get(3)));
  TNE_TRY(check_open(*engine));
  TNE_TRY(check_owner(*engine, workspace_handle->owner_id));
  TNE_TRY(check_owner(*engine, state_handle->owner_id));
  TNE_TRY(check_owner(*engine, edge_handle->owner_id));
  if (edge_handle->state_index != state_handle->index) {
    return binding::stale_handle_error("edge belongs to another native assembly state");
  }
  TNE_ASSIGN_OR_RETURN(MaterializationWorkspace * workspace,
                       lookup_workspace(*engine, workspace_handle->index));
  TNE_ASSIGN_OR_RETURN(const AssemblyState* state,
                       lookup_assembly_state(std::as_const(*engine), state_handle->index));
  TNE_TRY(lift(
      materialize_ir::apply_workspace_edge(*engine, *workspace, *state, edge_handle->index, kind)));
  return binding::new_none();
}

}  // namespace

Result<Ref> materialization_workspace_apply_block_edge_impl(PyObject*, const Args& args) {
  return apply_edge(args, WorkspaceEdgeKind::kBlock);
}
Result<Ref> materialization_workspace_apply_expression_edge_impl(PyObject*, const Args& args) {
  return apply_edge(args, WorkspaceEdgeKind::kExpression);
}
Result<Ref> materialization_workspace_apply_parameter_edge_impl(PyObject*, const Args& args) {
  return apply_edge(args, WorkspaceEdgeKind::kParameter);
}
Result<Ref> materialization_workspace_apply_call_argument_edge_impl(PyObject*, const Args& args) {
  return apply_edge(args, WorkspaceEdgeKind::kCallArgument);
}

Result<Ref> materialization_workspace_replace_statement_with_pass_impl(PyObject*,
                                                                       const Args& args) {
  TNE_ASSIGN_OR_RETURN(ExclusiveEngine engine, engine_arg_exclusive(args, 0));
  TNE_ASSIGN_OR_RETURN(auto handle, extract_workspace_handle(args.get(1)));
  TNE_ASSIGN_OR_RETURN(std::uint64_t locator_id, binding::arg_u64(args, 2));
  TNE_TRY(check_open(*engine));
  TNE_TRY(check_owner(*engine, handle->owner_id));
  TNE_ASSIGN_OR_RETURN(MaterializationWorkspace * workspace,
                       lookup_workspace(*engine, handle->index));
  const RegisteredTemplate& templ = engine->templates[workspace->template_index];
  TNE_TRY(
      lift(materialize_ir::replace_workspace_statement_with_pass(templ, *workspace, locator_id)));
  return binding::new_none();
}

}  // namespace tesvaro::engine

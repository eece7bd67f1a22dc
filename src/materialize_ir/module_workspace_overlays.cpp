// The workspace overlay edits: materialization_workspace_apply_identifier_overlay,
// materialization_workspace_apply_external_overlay_literal and
// materialization_workspace_lower_literal_refs. Common start as in
// module_workspace_edit.cpp.
#include <string>
#include <utility>

#include "binding/args.h"
#include "binding/build.h"
#include "engine_core/classes.h"
#include "engine_core/core_error_map.h"
#include "engine_core/engine_access.h"
#include "engine_core/function_impls.h"
#include "materialize_ir/workspace_overlays.h"

namespace tesvaro::engine {

using binding::Args;
using binding::Ref;
using binding::Result;

namespace {

// Arguments common to both overlay appliers, held in one object so the engine borrow and the three
// handles live as long as the applier's local `in`. Every pointer an applier looks up is used
// within that lifetime.
struct OverlayArgs {
  ExclusiveEngine engine;
  binding::Shared<WorkspaceHandle> workspace;
  binding::Shared<AssemblyStateHandle> state;
  binding::Shared<OverlayHandle> overlay;
};

// Conversion only: nothing here asks whether the engine is open or who owns a handle. Keeping that
// apart lets the external applier convert its extra argument before the checks run.
Result<OverlayArgs> overlay_args(const Args& args) {
  TNE_ASSIGN_OR_RETURN(ExclusiveEngine engine, engine_arg_exclusive(args, 0));
  TNE_ASSIGN_OR_RETURN(auto workspace, extract_workspace_handle(args.get(1)));
  TNE_ASSIGN_OR_RETURN(auto state, extract_assembly_state_handle(args.get(2)));
  TNE_ASSIGN_OR_RETURN(auto overlay, extract_overlay_handle(args.get(3)));
  return OverlayArgs{std::move(engine), std::move(workspace), std::move(state), std::move(overlay)};
}

// The order decides which error the caller sees when several apply. The index comparison comes
// last because both indexes are positions in one engine's states, so it says something only once
// both handles are known to belong to this engine.
binding::Status check_overlay_handles(const OverlayArgs& in) {
  TNE_TRY(check_open(*in.engine));
  TNE_TRY(check_owner(*in.engine, in.workspace->owner_id));
  TNE_TRY(check_owner(*in.engine, in.state->owner_id));
  TNE_TRY(check_owner(*in.engine, in.overlay->owner_id));
  if (in.overlay->state_index != in.state->index) {
    return binding::stale_handle_error("overlay belongs to another native assembly state");
  }
  return {};
}

}  // namespace

Result<Ref> materialization_workspace_apply_identifier_overlay_impl(PyObject*, const Args& args) {
  TNE_ASSIGN_OR_RETURN(OverlayArgs in, overlay_args(args));
  TNE_TRY(check_overlay_handles(in));
  TNE_ASSIGN_OR_RETURN(MaterializationWorkspace * workspace,
                       lookup_workspace(*in.engine, in.workspace->index));
  // The const view of the engine goes with the pointer to const: the state is only read here,
  // while the workspace is what gets edited.
  TNE_ASSIGN_OR_RETURN(const AssemblyState* state,
                       lookup_assembly_state(std::as_const(*in.engine), in.state->index));
  TNE_ASSIGN_OR_RETURN(std::uint64_t count,
                       lift(materialize_ir::apply_workspace_identifier_overlay(
                           *in.engine, *workspace, *state, in.overlay->index)));
  return binding::new_int(count);
}

Result<Ref> materialization_workspace_apply_external_overlay_literal_impl(PyObject*,
                                                                          const Args& args) {
  TNE_ASSIGN_OR_RETURN(OverlayArgs in, overlay_args(args));
  // Converted before check_overlay_handles, so a bad fifth argument is reported even when the
  // engine is closed or a handle has another owner.
  TNE_ASSIGN_OR_RETURN(std::string expression_source, binding::arg_string(args, 4));
  TNE_TRY(check_overlay_handles(in));
  TNE_ASSIGN_OR_RETURN(const AssemblyState* state,
                       lookup_assembly_state(std::as_const(*in.engine), in.state->index));
  // This step is given the state and the source but not the workspace, so a failure here returns
  // before any workspace edit has begun.
  TNE_ASSIGN_OR_RETURN(materialize_ir::PreparedExternalOverlay prepared,
                       lift(materialize_ir::prepare_workspace_external_overlay(
                           *state, in.overlay->index, expression_source)));
  TNE_ASSIGN_OR_RETURN(MaterializationWorkspace * workspace,
                       lookup_workspace(*in.engine, in.workspace->index));
  TNE_ASSIGN_OR_RETURN(std::uint64_t count, lift(materialize_ir::apply_workspace_external_overlay(
                                                *workspace, prepared)));
  return binding::new_int(count);
}

// Takes no state or overlay handle, so it does not go through overlay_args; the open check and the
// workspace's owner check are repeated here before the index is used.
Result<Ref> materialization_workspace_lower_literal_refs_impl(PyObject*, const Args& args) {
  TNE_ASSIGN_OR_RETURN(ExclusiveEngine engine, engine_arg_exclusive(args, 0));
  TNE_ASSIGN_OR_RETURN(auto handle, extract_workspace_handle(args.get(1)));
  TNE_TRY(check_open(*engine));
  TNE_TRY(check_owner(*engine, handle->owner_id));
  TNE_ASSIGN_OR_RETURN(MaterializationWorkspace * workspace,
                       lookup_workspace(*engine, handle->index));
  TNE_ASSIGN_OR_RETURN(std::uint64_t count,
                       lift(materialize_ir::lower_workspace_literal_refs(*workspace)));
  return binding::new_int(count);
}

}  // namespace tesvaro::engine

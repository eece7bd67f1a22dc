// The workspace overlay edits after their handle checks (see
// workspace_edits.h): an identifier rename, an external literal, and
// literal-ref lowering.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "composition/core_error.h"
#include "engine_core/engine_state.h"
#include "materialize_ir/external_literal.h"
#include "materialize_ir/workspace.h"

namespace tesvaro::materialize_ir {

// From the overlay index on; returns the rename count.
core::CoreResult<std::uint64_t> apply_workspace_identifier_overlay(
    const engine::EngineState& engine, MaterializationWorkspace& workspace,
    const engine::AssemblyState& state, std::uint64_t overlay_index);

// The first half of the external applier, before the workspace is looked
// up: overlay index, kind, then the parse of the expression source.
struct PreparedExternalOverlay {
  std::string name;  // the overlay's source label
  ParsedExpression literal;
};
core::CoreResult<PreparedExternalOverlay> prepare_workspace_external_overlay(
    const engine::AssemblyState& state, std::uint64_t overlay_index,
    std::string_view expression_source);
// The second half: the substitution; returns its count.
core::CoreResult<std::uint64_t> apply_workspace_external_overlay(
    MaterializationWorkspace& workspace, const PreparedExternalOverlay& overlay);

// Lowers the literal refs of the body; returns the count. A chain that
// would nest deeper than the bound leaves the body unchanged; any other
// failure keeps the refs lowered before it.
core::CoreResult<std::uint64_t> lower_workspace_literal_refs(MaterializationWorkspace& workspace);

}  // namespace tesvaro::materialize_ir

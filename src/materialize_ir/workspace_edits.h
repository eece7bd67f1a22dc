// The workspace edits after their handle checks: one edge of an assembly
// state applied to a workspace body, a marker statement replaced by `pass`
// (the overlays and literal refs: workspace_overlays.h).
//
// The module layer checks the engine, the owners, the membership of the
// edge or overlay in the state and the workspace and state indexes; these
// functions make the remaining checks in their order and then call one
// editor on the stored body. Every check comes before the first change;
// an editor that fails part-way keeps what it changed. After an editor ran
// the workspace's arena bookkeeping is brought up to date
// (settle_workspace).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "composition/core_error.h"
#include "engine_core/engine_state.h"
#include "materialize_ir/call_arguments.h"
#include "materialize_ir/workspace.h"

namespace tesvaro::materialize_ir {

// The positional arguments and keywords of a call-argument payload, and its
// node count.
std::span<const pyparse::Expr* const> arguments_of(const CallArgumentPayload& payload);
std::span<const pyparse::Keyword* const> keywords_of(const CallArgumentPayload& payload);
std::uint64_t call_argument_nodes(const CallArgumentPayload& payload);

enum class WorkspaceEdgeKind : std::uint8_t { kBlock, kExpression, kParameter, kCallArgument };

// Steps from the edge index on: edge index ("unknown native edge handle"),
// operation key, target occurrence, workspace template, target locator,
// source occurrence, source body, payload, editor.
core::CoreStatus apply_workspace_edge(const engine::EngineState& engine,
                                      MaterializationWorkspace& workspace,
                                      const engine::AssemblyState& state, std::uint64_t edge_index,
                                      WorkspaceEdgeKind kind);

// Locator id ("unknown native locator"), then the statement of its marker
// replaced by a new `pass`.
core::CoreStatus replace_workspace_statement_with_pass(const engine::RegisteredTemplate& templ,
                                                       MaterializationWorkspace& workspace,
                                                       std::uint64_t locator_id);

}  // namespace tesvaro::materialize_ir

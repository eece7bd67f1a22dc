// Recursive materialization of an assembly state: from the root occurrence
// over its incoming edges and the overlays, into one parsed module.
//
// Every reached occurrence is built once per call from a copy of its
// template's parsed body: first the occurrences that feed it through edges
// (each finished before its parent uses it), then its incoming edges
// (edit_plan.h), its overlays, marker lowering and literal-ref lowering.
// Pending occurrences are kept on an explicit stack, so chains of any
// length end in a result or an error; a finished body nested deeper than
// the parser's bound, or a call that would copy or build more than
// kMaxMaterializedNodes nodes, fails (node_budget.h). The state and the
// engine are only read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "composition/core_error.h"
#include "engine_core/engine_state.h"
#include "pyparse/syntax_tree.h"

namespace tesvaro::materialize_ir {

// Overlay id -> Python expression source of its external value.
using ExternalLiteralMap = std::map<std::uint64_t, std::string>;

// The root occurrence: the given index, which must be below the
// occurrence count (stale "unknown native occurrence handle"), or the first
// occurrence without a parent (schema "native assembly state has no root
// occurrence").
core::CoreResult<std::uint64_t> choose_root_occurrence(const engine::AssemblyState& state,
                                                       std::optional<std::uint64_t> given);

// The finished module of occurrence `root`.
core::CoreResult<pyparse::ParsedModulePtr> materialize_assembly_state(
    const engine::EngineState& engine, const engine::AssemblyState& state, std::uint64_t root,
    const ExternalLiteralMap& external_literals);

}  // namespace tesvaro::materialize_ir

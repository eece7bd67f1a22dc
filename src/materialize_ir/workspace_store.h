// Creating workspaces and keeping their arenas bounded.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "composition/core_error.h"
#include "engine_core/engine_state.h"
#include "materialize_ir/workspace.h"

namespace tesvaro::materialize_ir {

// A workspace holding a copy of the template's whole parsed module. A
// template without a parsed body: schema "native template does not carry
// native parser IR".
core::CoreResult<MaterializationWorkspace> new_workspace(const engine::RegisteredTemplate& templ,
                                                         std::uint64_t template_index);

// The `ast` class names of the workspace's top-level statements, in order.
std::vector<std::string_view> workspace_body_kinds(const MaterializationWorkspace& workspace);

// After an edit that may have added up to `nodes_added` nodes to the
// workspace's arena: measures the body again and, when the nodes dropped
// from it outweigh the live ones, copies the module into a fresh arena.
void settle_workspace(MaterializationWorkspace& workspace, std::uint64_t nodes_added);

}  // namespace tesvaro::materialize_ir

// Workspace creation and arena bookkeeping.
#include "materialize_ir/workspace_store.h"

#include <utility>

#include "materialize_ir/node_budget.h"
#include "pyparse/deep_copy.h"

namespace tesvaro::materialize_ir {

// The workspace owns its own clone, so overlay edits on it leave templ.parsed_body unchanged and
// other workspaces can still be made from the same template.
core::CoreResult<MaterializationWorkspace> new_workspace(const engine::RegisteredTemplate& templ,
                                                         std::uint64_t template_index) {
  if (!templ.parsed_body) {
    return core::schema_error("native template does not carry native parser IR");
  }
  MaterializationWorkspace workspace;
  workspace.parsed_module = pyparse::clone_module(*templ.parsed_body);
  workspace.template_index = template_index;
  workspace.live_nodes = module_node_count(*workspace.parsed_module);
  // The clone has just been made and no node has been dropped from it yet, so the arena estimate
  // starts equal to the live count.
  workspace.arena_nodes = workspace.live_nodes;
  return workspace;
}

std::vector<std::string_view> workspace_body_kinds(const MaterializationWorkspace& workspace) {
  std::vector<std::string_view> kinds;
  kinds.reserve(workspace.parsed_module->body.size());
  for (const pyparse::Stmt* statement : workspace.parsed_module->body) {
    kinds.emplace_back(pyparse::stmt_kind_name(statement->kind));
  }
  return kinds;
}

void settle_workspace(MaterializationWorkspace& workspace, std::uint64_t nodes_added) {
  const std::uint64_t live = module_node_count(*workspace.parsed_module);
  workspace.arena_nodes += nodes_added;
  // Every node that was live before and is not now was dropped; the
  // estimate never falls below the live count.
  if (workspace.arena_nodes < live) workspace.arena_nodes = live;
  workspace.live_nodes = live;
  // The clamp above keeps this unsigned subtraction from wrapping. With 100 live nodes and 100 in
  // the arena, an edit that adds 10 and leaves 40 live gives 110 - 40 = 70 dropped; 70 > 40, so
  // the module is copied and the estimate becomes 40. At 80 against 40 the arena stays.
  if (workspace.arena_nodes - workspace.live_nodes > workspace.live_nodes) {
    // This replaces the module object, so callers must go through workspace.parsed_module again
    // after settling instead of using an earlier reference.
    workspace.parsed_module = pyparse::clone_module(*workspace.parsed_module);
    workspace.arena_nodes = workspace.live_nodes;
  }
}

}  // namespace tesvaro::materialize_ir

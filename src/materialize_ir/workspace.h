// A materialization workspace: an engine-owned, editable copy of one
// registered template's parsed module, edited one step at a time from
// Python and read back as an `ast.Module` or source text.
//
// Plain data (no Python): the engine state holds a list of these.
#pragma once

#include <cstdint>

#include "pyparse/syntax_tree.h"

namespace tesvaro::materialize_ir {

struct MaterializationWorkspace {
  // The copy of the template's module (body statements and type ignores),
  // changed in place by the workspace edits. Never null.
  pyparse::ParsedModulePtr parsed_module;
  // The registered template whose module was copied.
  std::uint64_t template_index = 0;

  // Arena bookkeeping. Edits replace nodes, and a replaced node keeps its
  // memory in the module's arena until the module goes; `live_nodes` is
  // the node count of the current module, `arena_nodes` an upper estimate
  // of the nodes allocated in its arena. When the dropped ones
  // (arena_nodes - live_nodes) outweigh the live ones the module is copied
  // into a fresh arena.
  std::uint64_t live_nodes = 0;
  std::uint64_t arena_nodes = 0;
};

}  // namespace tesvaro::materialize_ir

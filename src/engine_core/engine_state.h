// The engine: everything one EngineHandle owns.
//
// The three lists are append-only: a position handed out in a handle names
// the same entry for the life of the engine. Templates are appended only
// through `append_template`, assembly states and workspaces only by their
// create functions. Other code reaches entries through the lookups of
// engine_access.h, under the borrow of the engine taken by the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_core/surface_bundle_types.h"
#include "materialize_ir/workspace.h"
#include "occurrence_store/assembly_state.h"
#include "pyparse/syntax_tree.h"

namespace tesvaro::template_package_v2 {
// The lowered package tables of one template (defined by the package-v2
// code; held here behind a shared pointer so that this header needs only
// the declaration).
struct TemplatePackageV2;
}  // namespace tesvaro::template_package_v2

namespace tesvaro::engine {

struct TemplateLocator {
  std::optional<std::uint64_t> parent_locator_id;  // a local locator id
  std::string ast_path;
  std::string authored_summary;
  std::string materialization_anchor;
  std::string role_key;
};

struct RegisteredRecord {
  std::vector<std::string> code_owner;
  std::string inventory_kind;
  std::string resource_name;  // empty: none
  std::string semantic_summary;
  std::string surface_key;
  std::uint64_t locator_id = 0;  // local id; not range-checked at registration
};

struct RegisteredTemplate {
  std::string template_key;
  std::string source_summary;
  std::vector<TemplateLocator> locators;
  std::vector<RegisteredRecord> records;
  // Present only for templates registered from source.
  std::shared_ptr<const template_package_v2::TemplatePackageV2> package;
  pyparse::ParsedModulePtr parsed_body;
  // Locator count of all templates appended before this one.
  std::uint64_t locator_id_base = 0;
};

// One assembly state of an engine (occurrence_store/assembly_state.h).
using AssemblyState = occurrence_store::AssemblyState;

// One materialization workspace of an engine (materialize_ir/workspace.h).
using MaterializationWorkspace = materialize_ir::MaterializationWorkspace;

struct EngineState {
  EngineState() = default;
  EngineState(EngineState&&) noexcept = default;
  EngineState& operator=(EngineState&&) noexcept = default;
  // Releases the contents in a fixed order: the surface bundle, then the
  // templates, the assembly states and the workspaces.
  ~EngineState() {
    surface_bundle.reset();
    templates.clear();
    assembly_states.clear();
    workspaces.clear();
  }

  std::vector<RegisteredTemplate> templates;
  std::vector<AssemblyState> assembly_states;
  std::vector<MaterializationWorkspace> workspaces;
  std::optional<SurfaceBundle> surface_bundle;
  std::uint64_t engine_epoch = 1;
  std::uint64_t owner_id = 0;
  std::uint64_t index = 0;
  std::uint64_t generation = 0;
  bool closed = false;
};

// Takes the next owner id (value before one atomic increment; starts at 1).
std::uint64_t take_owner_id();

// A fresh open state with a new owner id.
EngineState new_engine_state();

}  // namespace tesvaro::engine

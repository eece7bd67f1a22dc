// The materialization plan.
#include "occurrence_store/plan.h"

#include <map>
#include <set>
#include <utility>

#include "occurrence_store/store.h"
#include "pyparse/quoted_text.h"
#include "template_package_v2/package.h"

namespace tesvaro::occurrence_store {

namespace {

using template_package_v2::Id;
using template_package_v2::TemplatePackageV2;
using NameSet = std::set<std::string, std::less<>>;

// HygieneEntry keeps its operation key as a view, so whatever is assigned to it must outlive the
// plan. This constant and the literals used below do; a locally built std::string would not.
constexpr std::string_view kRenameIfCollides = "tesvaro.operation.rename_if_collides";
// Edges with exactly this key are checked for name collisions by push_block_renames. Edges with
// another key add nothing to the hygiene stream, though they still count in edge_count.
constexpr std::string_view kBlockOperation = "tesvaro.operation.splice_body_at_marker";

// Neither subscript is checked, so the occurrence must be a valid position in the state. The
// pointer is borrowed from the template and can be null; each caller tests it and skips that
// occurrence or edge.
const TemplatePackageV2* package_of(const engine::EngineState& engine, const AssemblyState& state,
                                    std::uint64_t occurrence) {
  const Occurrence& row = state.occurrences[static_cast<std::size_t>(occurrence)];
  return engine.templates[static_cast<std::size_t>(row.template_index)].package.get();
}

// The names bound in the module scope (the first scope row), or none.
NameSet module_bindings(const TemplatePackageV2& package) {
  if (package.scopes.empty()) return {};
  return template_package_v2::binding_set_name_set(package, package.scopes.front().local_bindings);
}

// Walking an ordered set gives the names in ascending order, each once, as colliding_names
// requires. For {a, b, c} and {b, c, d} the result is b, c.
std::vector<std::string> intersection(const NameSet& left, const NameSet& right) {
  std::vector<std::string> shared;
  for (const std::string& name : left) {
    if (right.contains(name)) shared.push_back(name);
  }
  return shared;
}

// Finds rows by their id field: rows written by lowering carry their own
// position as id, so the position is tried first; otherwise an id map is
// built once per table.
template <typename Row, Id Row::*Field>
class RowFinder {
 public:
  const Row* find(const std::vector<Row>& rows, Id id) {
    // The range test must come first, as an id need not be a position. With ids 0, 1, 2 a search
    // for 2 ends here; with ids 5, 7 a search for 7 goes on to the map.
    if (id < rows.size() && rows[static_cast<std::size_t>(id)].*Field == id) {
      return &rows[static_cast<std::size_t>(id)];
    }
    // The map is keyed by the address of the table, so a table must not move or change while the
    // finder is in use. Several edges into one template share the map built for the first search
    // that needed it.
    auto [entry, fresh] = maps_.try_emplace(&rows);
    if (fresh) {
      // The walk runs backwards so that the earliest row is written last and wins: with id 4 at
      // positions 0 and 1, the map ends with 4 → 0. An empty table skips the loop.
      for (std::size_t i = rows.size(); i-- > 0;) entry->second[rows[i].*Field] = i;
    }
    auto it = entry->second.find(id);
    return it == entry->second.end() ? nullptr : &rows[it->second];
  }

 private:
  // Per table: id → position of its first row.
  std::map<const std::vector<Row>*, std::map<Id, std::size_t>> maps_;
};

// The AST path of the statement holding the block hole: a path ending in
// "/value" (the marker call's expression) loses that segment.
std::string_view marker_statement_path(std::string_view path) {
  // One trailing segment at most is removed, so "/body/3/value" gives "/body/3" and "/body/3"
  // stays as it is. The result is a view into the caller's string.
  constexpr std::string_view kValue = "/value";
  if (path.ends_with(kValue)) path.remove_suffix(kValue.size());
  return path;
}

core::CoreStatus check_operation_keys(const engine::SurfaceBundle& bundle,
                                      const AssemblyState& state) {
  std::set<std::string_view> registered;
  for (const engine::OperationEntry& operation : bundle.operations) {
    registered.insert(operation.operation_key);
  }
  // This set owns its strings, while the registered one can hold views into the bundle: an overlay
  // key is a temporary that is gone after the call to require. The set also sorts the message and
  // lists a key needed by many edges once.
  std::set<std::string> missing;
  auto require = [&](std::string_view key) {
    if (!registered.contains(key)) missing.emplace(key);
  };
  for (const Edge& edge : state.edges) require(edge.operation_key);
  for (const Overlay& overlay : state.overlays) require(overlay_operation_key(overlay.kind));
  // These keys are required even of a state with no edges, overlays or markers, so an empty state
  // also fails if one of them is not registered.
  for (std::string_view key : kPlanFixedOperationKeys) require(key);
  if (missing.empty()) return {};
  return core::schema_error(
      "unregistered materialization operation keys: " +
      pyparse::quoted_list(std::vector<std::string>(missing.begin(), missing.end())));
}

// The imports are gathered in a local list first, because the rename entry goes ahead of them in
// the stream and depends on all their final names. A root without a package adds nothing and
// leaves the request count at 0.
void push_root_imports(const engine::EngineState& engine, const AssemblyState& state,
                       std::uint64_t root, MaterializationPlan& plan) {
  const TemplatePackageV2* package = package_of(engine, state, root);
  if (package == nullptr) return;
  std::vector<HygieneEntry> imports;
  for (const template_package_v2::ManagedImportRow& row : package->managed_imports) {
    // Rows without a module path are left out altogether: they give no entry, are not counted and
    // take no part in the collision check.
    if (!row.module_path) continue;
    HygieneEntry entry;
    entry.kind = HygieneEntry::Kind::kManagedImport;
    entry.operation_key = "tesvaro.operation.managed_import_request";
    entry.occurrence = root;
    entry.final_local_name = package->string_table[static_cast<std::size_t>(row.final_local_name)];
    const std::vector<std::string>& segments =
        package->path_table[static_cast<std::size_t>(*row.module_path)];
    // The dot is written before every segment but the first, so a, b, c becomes "a.b.c" and a
    // single segment gets no dot.
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (i > 0) entry.module_path += '.';
      entry.module_path += segments[i];
    }
    if (row.original_symbol) {
      entry.original_symbol = package->string_table[static_cast<std::size_t>(*row.original_symbol)];
    }
    imports.push_back(std::move(entry));
  }
  if (imports.empty()) return;
  NameSet final_names;
  for (const HygieneEntry& entry : imports) final_names.insert(entry.final_local_name);
  // One rename entry covers all collisions of the root. Final names {json, os} against module
  // bindings {os, x} give a single entry with the name os.
  std::vector<std::string> colliding = intersection(final_names, module_bindings(*package));
  if (!colliding.empty()) {
    HygieneEntry rename;
    rename.kind = HygieneEntry::Kind::kRootRename;
    rename.operation_key = kRenameIfCollides;
    rename.colliding_names = std::move(colliding);
    rename.occurrence = root;
    plan.hygiene_stream.push_back(std::move(rename));
  }
  // The rename entry is not part of this count, which covers the import entries alone.
  plan.managed_import_request_count = imports.size();
  for (HygieneEntry& entry : imports) plan.hygiene_stream.push_back(std::move(entry));
}

// For each block edge, the names bound in the source's module scope are compared with those of the
// scope around the target marker. The returned count covers edges that do collide, since an edge
// without shared names writes no entry.
core::CoreResult<std::uint64_t> push_block_renames(const engine::EngineState& engine,
                                                   const AssemblyState& state,
                                                   MaterializationPlan& plan) {
  std::uint64_t count = 0;
  RowFinder<template_package_v2::RecordRow, &template_package_v2::RecordRow::template_record_id>
      records;
  RowFinder<template_package_v2::LocatorRow, &template_package_v2::LocatorRow::locator_id> locators;
  RowFinder<template_package_v2::ScopeRow, &template_package_v2::ScopeRow::scope_id> scopes;
  for (const Edge& edge : state.edges) {
    if (edge.operation_key != kBlockOperation) continue;
    const TemplatePackageV2* source = package_of(engine, state, edge.source_occurrence);
    const TemplatePackageV2* target = package_of(engine, state, edge.target.occurrence_index);
    if (source == nullptr || target == nullptr) continue;
    const NameSet source_bindings = module_bindings(*source);
    const auto* record = records.find(target->records, edge.target.template_record_index);
    const auto* locator = record ? locators.find(target->locators, record->locator_id) : nullptr;
    // A missing record row and a missing locator row both end here, and either one fails the whole
    // plan rather than skipping the edge.
    if (locator == nullptr) return core::schema_error("target record locator is missing");
    const std::string_view path =
        marker_statement_path(target->ast_path_table[static_cast<std::size_t>(locator->ast_path)]);
    const std::optional<Id> scope_id = template_package_v2::innermost_scope_id(*target, path);
    NameSet target_bindings;
    // With no enclosing scope, or no row for it, target_bindings stays empty. The intersection is
    // then empty too, and the edge is passed over without an error.
    if (scope_id) {
      if (const auto* scope = scopes.find(target->scopes, *scope_id)) {
        target_bindings = template_package_v2::binding_set_name_set(*target, scope->local_bindings);
      }
    }
    std::vector<std::string> colliding = intersection(target_bindings, source_bindings);
    if (colliding.empty()) continue;
    HygieneEntry rename;
    rename.kind = HygieneEntry::Kind::kBlockRename;
    rename.operation_key = kRenameIfCollides;
    rename.record_id = edge.target;
    // A collision needs names from a scope that was found, so scope_id has a value whenever this
    // line runs and the fallback is not used.
    rename.target_scope_id = scope_id.value_or(0);
    rename.colliding_names = std::move(colliding);
    rename.occurrence = edge.source_occurrence;
    plan.hygiene_stream.push_back(std::move(rename));
    ++count;
  }
  return count;
}

// Every occurrence of the state is visited, whether or not it descends from the root. Entries
// follow occurrence order, then the order of the package's marker table.
std::uint64_t push_boundary_markers(const engine::EngineState& engine, const AssemblyState& state,
                                    MaterializationPlan& plan) {
  std::uint64_t count = 0;
  for (std::uint64_t o = 0; o < state.occurrences.size(); ++o) {
    const TemplatePackageV2* package = package_of(engine, state, o);
    if (package == nullptr) continue;
    for (const template_package_v2::MarkerRow& row : package->markers) {
      const std::string& source_name =
          package->string_table[static_cast<std::size_t>(row.source_name)];
      const bool keep = source_name == "tesvaro_keep";
      // Four marker names lead to an entry and all others are passed over. Of the four,
      // tesvaro_keep gets the keep_name key and the other three share strip_marker.
      if (!keep && source_name != "tesvaro_pass" && source_name != "tesvaro_export" &&
          source_name != "tesvaro_import") {
        continue;
      }
      HygieneEntry entry;
      entry.kind = HygieneEntry::Kind::kBoundaryMarker;
      entry.operation_key = keep ? "tesvaro.operation.keep_name" : "tesvaro.operation.strip_marker";
      entry.target_scope_id = row.scope_id;
      entry.marker = source_name;
      if (row.resource_name) {
        entry.name = package->string_table[static_cast<std::size_t>(*row.resource_name)];
      }
      entry.occurrence = o;
      plan.hygiene_stream.push_back(std::move(entry));
      ++count;
    }
  }
  return count;
}

// The three tests differ in form: "hole.named_variadic" passes by its prefix, any kind ending in
// ".demand" by its suffix, but "external.bind" must match in full, so "external.bind.x" fails.
bool unresolved_capable(std::string_view kind) {
  return kind.starts_with("hole.") || kind.ends_with(".demand") || kind == "external.bind";
}

// The gate carries counts and does not stop planning, even when unresolved live records remain.
// With five records, two of them holes, and one hole plus one other record satisfied, it reports 3
// live, 2 satisfied, 2 capable and 1 unresolved live.
HygieneEntry gate_entry(const engine::EngineState& engine, const AssemblyState& state,
                        std::optional<std::uint64_t> root) {
  HygieneEntry gate;
  gate.kind = HygieneEntry::Kind::kGate;
  gate.operation_key = "tesvaro.operation.gate_no_unresolved";
  // Without a root this is 0, the same as for a root at position 0. plan.root_occurrence tells the
  // two cases apart.
  gate.occurrence = root.value_or(0);
  for (std::uint64_t o = 0; o < state.occurrences.size(); ++o) {
    // The counts come from the registered records and not from the package, so an occurrence whose
    // template has no package is still counted.
    const auto& records =
        engine.templates[static_cast<std::size_t>(state.occurrences[o].template_index)].records;
    for (std::uint64_t i = 0; i < records.size(); ++i) {
      const bool live = !state.satisfied.contains(RecordRef{o, i});
      if (live) ++gate.live_record_count;
      if (unresolved_capable(records[static_cast<std::size_t>(i)].inventory_kind)) {
        ++gate.unresolved_capable_record_count;
        if (live) ++gate.unresolved_live_record_count;
      }
    }
  }
  gate.satisfied_record_count = state.satisfied.size();
  return gate;
}

}  // namespace

// No kind is refused here. An unfamiliar one simply yields a key that check_operation_keys will
// report unless it is registered.
std::string overlay_operation_key(std::string_view kind) {
  if (kind == "identifier") return "tesvaro.operation.rewrite_identifier";
  if (kind == "external") return "tesvaro.operation.lower_external_ref";
  return "tesvaro.operation.overlay." + std::string(kind);
}

core::CoreResult<MaterializationPlan> build_materialization_plan(
    const engine::EngineState& engine, const AssemblyState& state,
    std::optional<std::uint64_t> root_occurrence_index) {
  MaterializationPlan plan;
  if (root_occurrence_index) {
    if (*root_occurrence_index >= state.occurrences.size()) {
      return core::stale_handle_error("unknown native occurrence handle");
    }
    plan.root_occurrence = root_occurrence_index;
  } else {
    // If several occurrences have no parent, the one with the lowest position becomes the root. If
    // there is none, as in an empty state, the plan has no root and the root imports are skipped.
    for (std::uint64_t o = 0; o < state.occurrences.size(); ++o) {
      if (!state.occurrences[o].parent_occurrence) {
        plan.root_occurrence = o;
        break;
      }
    }
  }
  // This test must stay ahead of the next line, which dereferences the bundle.
  if (!engine.surface_bundle) return core::schema_error("surface bundle has not been registered");
  CORE_TRY(check_operation_keys(*engine.surface_bundle, state));

  if (plan.root_occurrence) push_root_imports(engine, state, *plan.root_occurrence, plan);
  // The order of these calls is the order of the stream, since each one appends to it. The gate is
  // pushed last, after all entries that precede it have been written.
  CORE_ASSIGN_OR_RETURN(const std::uint64_t block_renames, push_block_renames(engine, state, plan));
  const std::uint64_t markers = push_boundary_markers(engine, state, plan);
  HygieneEntry gate = gate_entry(engine, state, plan.root_occurrence);
  plan.hygiene_stream.push_back(std::move(gate));
  plan.edge_count = state.edges.size();
  plan.overlay_count = state.overlays.size();
  // Block renames are included in this number, while the root rename is counted in neither this
  // field nor the import count.
  plan.boundary_marker_count = block_renames + markers;
  return plan;
}

}  // namespace tesvaro::occurrence_store

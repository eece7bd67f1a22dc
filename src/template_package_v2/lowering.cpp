/*
 * Builds a package's tables from a compiled template. lower_template_source checks the bundle and
 * compiles, then hands the result to lower_compiled_template, which fills one new package table by
 * table. Scope rows go in before the marker walk because the recorders take owner path ids from
 * them by scope id. That walk writes marker rows at once but only queues pyimport and comment
 * calls, whose rows are built afterwards from the queue and point back by marker id.
 */
#include "template_package_v2/lowering.h"

#include <utility>

#include "template_package_v2/markers.h"
#include "template_package_v2/scopes.h"
#include "template_package_v2/walks.h"

namespace tesvaro::template_package_v2 {

namespace {

// Both tables grow in step, so record i and its locator share the index i: the third record gets
// template_record_id 2 and locator_id 2. The ids come from the loop and not from the table sizes,
// so the two tables must be empty on entry.
void add_locator_and_record_rows(TemplatePackageV2& package,
                                 const std::vector<template_extract::TemplateRecord>& records) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    const template_extract::TemplateRecord& record = records[i];
    LocatorRow locator;
    locator.locator_id = i;
    locator.ast_path = intern_ast_path(package, record.ast_path);
    locator.role_key = intern_string(package, record.role_key);
    locator.authored_summary = intern_string(package, record.authored_summary);
    locator.materialization_anchor = intern_string(package, record.materialization_anchor);
    package.locators.push_back(locator);

    RecordRow row;
    row.template_record_id = i;
    row.surface_key = intern_string(package, record.surface_key);
    // An empty resource name leaves the field at its default, which keeps "no resource" distinct
    // from an interned empty text.
    if (!record.resource_name.empty())
      row.resource_name = intern_string(package, record.resource_name);
    row.inventory_kind = intern_string(package, record.inventory_kind);
    row.owner_path = intern_owner_path(package, record.code_owner);
    row.semantic_summary = intern_string(package, record.semantic_summary);
    row.locator_id = i;
    package.records.push_back(row);
  }
}

// Adds one row per scope in list order. MarkerRecorder::add_row later uses a scope id as an index
// into these rows, so none may be skipped or reordered.
void add_scope_rows(TemplatePackageV2& package, const ScopeList& scopes) {
  for (const LoweringScope& scope : scopes.scopes) {
    ScopeRow row;
    row.scope_kind = intern_string(package, scope.scope_kind);
    row.ast_path = intern_ast_path(package, scope.ast_path);
    row.owner_path = intern_owner_path(package, scope.owner_path);
    row.local_bindings = intern_sorted_binding_set(package, scope.local_bindings);
    row.arguments = intern_sorted_binding_set(package, scope.arguments);
    row.parent_scope_id = scope.parent_scope_id;
    row.start_line = scope.start_line;
    // The rows' path index is the scope list's own, moved over at the end
    // (same paths, same positions).
    row.scope_id = scope.scope_id;
    package.scopes.push_back(row);
  }
}

// Adds one pyimport row, then the managed imports for the local names it binds. A call can yield
// no managed import at all: without names or alias, a path such as a.b, or no static path, matches
// none of the branches below.
void add_pyimport_rows(TemplatePackageV2& package, const PendingPyimport& pending) {
  PyimportMarkerRow row;
  row.pyimport_marker_id = package.pyimport_markers.size();
  row.marker_id = pending.marker_id;
  if (pending.module_path) row.module_path = intern_owner_path(package, *pending.module_path);
  for (const std::string& name : pending.names) row.names.push_back(intern_string(package, name));
  if (pending.as_name) row.as_name = intern_string(package, *pending.as_name);
  row.flags = pending.flags;
  package.pyimport_markers.push_back(row);

  // Reads row.module_path after the push above, which is why row is copied into the table there
  // and not moved.
  auto managed = [&](std::optional<Id> original_symbol, Id final_local_name) {
    ManagedImportRow import;
    import.managed_import_id = package.managed_imports.size();
    import.marker_id = pending.marker_id;
    import.source_order = pending.source_order;
    import.scope_id = pending.scope_id;
    import.module_path = row.module_path;
    import.original_symbol = original_symbol;
    import.final_local_name = final_local_name;
    import.flags = pending.flags;
    package.managed_imports.push_back(std::move(import));
  };
  // Names win over an alias here: names (a, b) give two managed imports, each with the name as
  // both original symbol and local name, and both with the call's one source_order.
  if (!pending.names.empty()) {
    for (Id name : row.names) managed(name, name);
  } else if (row.as_name) {
    managed(std::nullopt, *row.as_name);
  } else if (pending.module_path && pending.module_path->size() == 1) {
    // An unaliased one-part path binds its own name, so module json becomes the local name json.
    managed(std::nullopt, intern_string(package, pending.module_path->front()));
  }
}

}  // namespace

core::CoreResult<LoweredTemplate> lower_compiled_template(
    std::string_view bundle_signature, std::string_view source,
    template_extract::CompiledTemplate compiled, std::uint32_t line_number) {
  auto package = std::make_shared<TemplatePackageV2>();
  // About one interned string and one AST path per 16 bytes of a
  // marker-dense template.
  reserve_lowering_index(*package, 16 + source.size() / 16);
  append_head_strings(*package, bundle_signature, compiled.template_key, compiled.source_summary);
  add_locator_and_record_rows(*package, compiled.records);

  // The compile's line starts when it kept them (callers may hand over a
  // template compiled another way).
  template_extract::LineIndex line_starts = compiled.line_starts.empty()
                                                ? template_extract::build_line_starts(source)
                                                : std::move(compiled.line_starts);
  // The walks below look scopes up in this list, so its index can be moved into the package only
  // once they are done.
  ScopeList scopes = collect_scopes(compiled.module->body, line_starts, line_number);
  add_scope_rows(*package, scopes);

  MarkerCollector collector;
  CORE_TRY(walk_marker_module(compiled.module->body, scopes, *package, collector));
  for (const PendingPyimport& pending : collector.pending_pyimports) {
    add_pyimport_rows(*package, pending);
  }
  // Comment rows follow all pyimport rows, whatever order the calls had in the template; marker_id
  // ties each one back to its place.
  for (const PendingComment& pending : collector.pending_comments) {
    CommentMarkerRow row;
    row.comment_marker_id = package->comment_markers.size();
    row.marker_id = pending.marker_id;
    row.payload = intern_string(*package, pending.payload);
    row.flags = {Flag::kStripForExecutable, Flag::kPreserveForCommentedSource};
    package->comment_markers.push_back(std::move(row));
  }
  CORE_TRY(walk_ref_module(compiled.module->body, *package));
  release_lowering_index(*package);  // the package is complete: only read from here on
  package->scope_index = std::move(scopes.index);

  LoweredTemplate lowered;
  lowered.package = std::move(package);
  // The module moves out last because both walks read its body, and the key and summary were still
  // needed for the head strings.
  lowered.module = std::move(compiled.module);
  lowered.template_key = std::move(compiled.template_key);
  lowered.source_summary = std::move(compiled.source_summary);
  lowered.records = std::move(compiled.records);
  return lowered;
}

core::CoreResult<LoweredTemplate> lower_template_source(const engine::EngineState& engine,
                                                        std::string_view source,
                                                        std::optional<std::string_view> filename,
                                                        std::uint32_t line_number) {
  // Tested before compiling, so a missing bundle is reported even when the source would not
  // compile, and the signature can be read below.
  if (!engine.surface_bundle) return core::schema_error("surface bundle has not been registered");
  CORE_ASSIGN_OR_RETURN(
      template_extract::CompiledTemplate compiled,
      template_extract::compile_template_source(
          source, filename.value_or(template_extract::kTemplateFilename), line_number));
  return lower_compiled_template(engine.surface_bundle->bundle_signature, source,
                                 std::move(compiled), line_number);
}

}  // namespace tesvaro::template_package_v2

// The workspace overlay appliers and literal-ref lowering.
#include "materialize_ir/workspace_overlays.h"

#include <string>
#include <utility>

#include "materialize_ir/external_literal.h"
#include "materialize_ir/literal_refs.h"
#include "materialize_ir/nesting.h"
#include "materialize_ir/node_budget.h"
#include "materialize_ir/rename.h"
#include "materialize_ir/workspace_store.h"
#include "pyparse/deep_copy.h"

namespace tesvaro::materialize_ir {

using namespace pyparse;

core::CoreResult<std::uint64_t> apply_workspace_identifier_overlay(
    const engine::EngineState& engine, MaterializationWorkspace& workspace,
    const engine::AssemblyState& state, std::uint64_t overlay_index) {
  if (overlay_index >= state.overlays.size()) {
    return core::stale_handle_error("unknown native overlay handle");
  }
  const auto& overlay = state.overlays[overlay_index];
  if (overlay.kind != "identifier" && overlay.kind != "identifier_suffix") {
    return core::schema_error("native identifier materializer cannot apply `" + overlay.kind +
                              "` overlay");
  }
  if (overlay.target.occurrence_index >= state.occurrences.size()) {
    return core::stale_handle_error("unknown native occurrence handle");
  }
  if (state.occurrences[overlay.target.occurrence_index].template_index !=
      workspace.template_index) {
    return core::schema_error(
        "workspace template does not match identifier overlay target occurrence");
  }
  const engine::RegisteredTemplate& templ = engine.templates[workspace.template_index];
  if (overlay.target.template_record_index >= templ.records.size()) {
    return core::stale_handle_error("unknown native template record handle");
  }
  std::string old_name = templ.records[overlay.target.template_record_index].resource_name;
  if (overlay.kind == "identifier_suffix") old_name += kIdentifierDemandSuffix;
  ParsedModule& body = *workspace.parsed_module;
  const std::uint64_t count =
      rename_in_statements(body.body, old_name, overlay.source_label, body.arena);
  // A renamed marker gets a fresh `bound=True` in the arena and drops its
  // old keyword list: about one node per rename.
  settle_workspace(workspace, count);
  return count;
}

core::CoreResult<PreparedExternalOverlay> prepare_workspace_external_overlay(
    const engine::AssemblyState& state, std::uint64_t overlay_index,
    std::string_view expression_source) {
  if (overlay_index >= state.overlays.size()) {
    return core::stale_handle_error("unknown native overlay handle");
  }
  const auto& overlay = state.overlays[overlay_index];
  if (overlay.kind != "external") {
    return core::schema_error("native external materializer cannot apply `" + overlay.kind +
                              "` overlay");
  }
  CORE_ASSIGN_OR_RETURN(ParsedExpression literal, parse_external_literal(expression_source));
  return PreparedExternalOverlay{overlay.source_label, std::move(literal)};
}

core::CoreResult<std::uint64_t> apply_workspace_external_overlay(
    MaterializationWorkspace& workspace, const PreparedExternalOverlay& overlay) {
  ParsedModule& body = *workspace.parsed_module;
  auto count = substitute_external_literal(body.body, overlay.name, *overlay.literal.expression,
                                           /*shadowed=*/false, body.arena);
  if (!count.ok()) return std::move(count).take_error();
  settle_workspace(workspace, count.value() * expression_node_count(*overlay.literal.expression));
  return count.value();
}

core::CoreResult<std::uint64_t> lower_workspace_literal_refs(MaterializationWorkspace& workspace) {
  // The walk checks the nesting of each chain only when it reaches its ref,
  // so it runs on a copy: a chain that would nest too deep leaves the body
  // as it was, while any other failure keeps the refs lowered before it.
  ParsedModulePtr lowered = clone_module(*workspace.parsed_module);
  auto count = lower_literal_refs(lowered->body, lowered->arena);
  if (!count.ok() && count.error().message == nesting_error().message) return count;
  workspace.parsed_module = std::move(lowered);
  workspace.arena_nodes = 0;  // a fresh arena: settle_workspace counts it anew
  settle_workspace(workspace, 0);
  return count;
}

}  // namespace tesvaro::materialize_ir

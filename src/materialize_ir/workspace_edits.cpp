// The workspace edge appliers (one procedure driven by a table of its four
// members) and the pass replacement.
#include "materialize_ir/workspace_edits.h"

#include <array>
#include <utility>
#include <vector>

#include "materialize_ir/call_arguments.h"
#include "materialize_ir/edit_plan.h"
#include "materialize_ir/editors.h"
#include "materialize_ir/locators.h"
#include "materialize_ir/node_budget.h"
#include "materialize_ir/parameters.h"
#include "materialize_ir/workspace_store.h"

namespace tesvaro::materialize_ir {

using namespace pyparse;

namespace {

// What the four edge appliers differ in.
struct EdgeMember {
  std::string_view operation_key;
  std::string_view word;        // in the messages
  std::string_view production;  // surface key of the payload ("" for a block)
};

// Indexed by the numeric value of WorkspaceEdgeKind, so the rows must stay in the order of its
// enumerators: block, expression, parameter, call argument. A swapped row would test an edge
// against another member's operation key. The empty production of the block row is never looked
// up.
constexpr std::array<EdgeMember, 4> kEdgeMembers = {{
    {kSpliceBodyAtMarker, "block", ""},
    {kReplaceExpression, "expression", kExpressionProductionSurface},
    {kSpliceParameters, "parameter", kParameterProductionSurface},
    {kSpliceCallArguments, "call-argument", kFuncargsProductionSurface},
}};

// The editor result, then the arena bookkeeping (also after a failure:
// an editor that fails part-way keeps its changes).
core::CoreStatus settled(MaterializationWorkspace& workspace, core::CoreStatus status,
                         std::uint64_t nodes_added) {
  // The editor call is an argument of settled(), so it has finished by the time this runs.
  // nodes_added is passed on even when the editor failed part-way, in keeping with arena_nodes
  // being an upper estimate.
  settle_workspace(workspace, nodes_added);
  return status;
}

}  // namespace

// A view into the payload, not a copy: it holds only while the payload lives and its vector is not
// resized. The same goes for keywords_of().
std::span<const Expr* const> arguments_of(const CallArgumentPayload& payload) {
  return {payload.args.data(), payload.args.size()};
}

std::span<const Keyword* const> keywords_of(const CallArgumentPayload& payload) {
  return {payload.keywords.data(), payload.keywords.size()};
}

// Starts from the number of keywords because each keyword is a node of its own besides its value.
// One positional name and one keyword with a constant value give 1 + 1 + 1 = 3.
std::uint64_t call_argument_nodes(const CallArgumentPayload& payload) {
  std::uint64_t nodes = payload.keywords.size();
  for (const Expr* argument : payload.args) nodes += expression_node_count(*argument);
  for (const Keyword* keyword : payload.keywords) nodes += expression_node_count(*keyword->value);
  return nodes;
}

// Takes the payload from the source occurrence's template and puts it at the target record's place
// in the workspace. Source and engine are only read. Each early return happens before an editor
// runs, so it leaves both the module and its bookkeeping as they were.
core::CoreStatus apply_workspace_edge(const engine::EngineState& engine,
                                      MaterializationWorkspace& workspace,
                                      const engine::AssemblyState& state, std::uint64_t edge_index,
                                      WorkspaceEdgeKind kind) {
  // The kind is used as an index without a range check, so it has to be one of the four
  // enumerators.
  const EdgeMember& member = kEdgeMembers[static_cast<std::size_t>(kind)];
  if (edge_index >= state.edges.size()) {
    return core::stale_handle_error("unknown native edge handle");
  }
  const auto& edge = state.edges[edge_index];
  if (edge.operation_key != member.operation_key) {
    return core::schema_error("native " + std::string(member.word) +
                              " materializer cannot apply `" + edge.operation_key + "`");
  }
  // The bounds test has to come before the template comparison below, which indexes occurrences
  // with this value.
  if (edge.target.occurrence_index >= state.occurrences.size()) {
    return core::stale_handle_error("unknown native occurrence handle");
  }
  // The record index and the locator path belong to the target occurrence's template. In a
  // workspace copied from another template the same path could lead to an unrelated node.
  if (state.occurrences[edge.target.occurrence_index].template_index != workspace.template_index) {
    return core::schema_error("workspace template does not match " + std::string(member.word) +
                              " edge target occurrence");
  }
  const engine::RegisteredTemplate& templ = engine.templates[workspace.template_index];
  CORE_ASSIGN_OR_RETURN(std::string target_path,
                        locator_of_record_index(templ, edge.target.template_record_index));
  // A block replaces whole statements, so the path of the marker is turned into the path of its
  // statement. The other three kinds edit inside a statement and use the path as it is.
  if (kind == WorkspaceEdgeKind::kBlock) target_path = marker_statement_path(target_path);
  if (edge.source_occurrence >= state.occurrences.size()) {
    return core::stale_handle_error("unknown native occurrence handle");
  }
  const engine::RegisteredTemplate& source =
      engine.templates[state.occurrences[edge.source_occurrence].template_index];
  // Tested before the dereference below, since a registered template may have no parsed body.
  if (!source.parsed_body) {
    return core::schema_error("native source template does not carry native parser IR");
  }
  const Body& source_body = source.parsed_body->body;
  ParsedModule& body = *workspace.parsed_module;

  // Handled ahead of the switch because a block uses the entire source body and has no production
  // record to locate.
  if (kind == WorkspaceEdgeKind::kBlock) {
    // Only the pointers are copied; the statements still belong to the source template.
    std::vector<const Stmt*> statements(source_body.begin(), source_body.end());
    const std::uint64_t added = statements_node_count(source_body);
    return settled(workspace, splice_statements_at_path(body, target_path, statements), added);
  }
  CORE_ASSIGN_OR_RETURN(const std::string production_path,
                        locator_of_unique_record(source, member.production));
  switch (kind) {
    case WorkspaceEdgeKind::kExpression: {
      // Handed to the reader as working memory. It is declared outside the read call so that it
      // outlives both the count and the replacement, which still use the payload.
      Arena scratch;
      CORE_ASSIGN_OR_RETURN(Expr * payload,
                            read_expression_at_path(source_body, production_path, scratch));
      const std::uint64_t added = expression_node_count(*payload);
      return settled(workspace, replace_expression_at_path(body, target_path, *payload), added);
    }
    case WorkspaceEdgeKind::kParameter: {
      CORE_ASSIGN_OR_RETURN(ParameterPayload payload,
                            read_parameter_production(source_body, production_path));
      // The hole name comes from the target template's record, whereas the payload was located
      // through the source template.
      const std::string& hole_name = templ.records[edge.target.template_record_index].resource_name;
      const std::uint64_t added = arguments_node_count(*payload.arguments);
      return settled(workspace,
                     splice_parameters_at_hole(body, target_path, hole_name, *payload.arguments),
                     added);
    }
    case WorkspaceEdgeKind::kCallArgument: {
      CORE_ASSIGN_OR_RETURN(CallArgumentPayload payload,
                            read_funcargs_production(source_body, production_path));
      // The spans passed to the editor point into this local payload, which stays alive until the
      // call has returned.
      const std::uint64_t added = call_argument_nodes(payload);
      return settled(workspace,
                     splice_call_arguments_at_path(body, target_path, arguments_of(payload),
                                                   keywords_of(payload)),
                     added);
    }
    case WorkspaceEdgeKind::kBlock:
      break;
  }
  return {};  // the block member returned above
}

// Uses the locator table of `templ`, so `templ` must be the template the workspace was copied
// from; that is not compared here.
core::CoreStatus replace_workspace_statement_with_pass(const engine::RegisteredTemplate& templ,
                                                       MaterializationWorkspace& workspace,
                                                       std::uint64_t locator_id) {
  if (locator_id >= templ.locators.size()) {
    return core::stale_handle_error("unknown native locator");
  }
  const std::string path = marker_statement_path(templ.locators[locator_id].ast_path);
  ParsedModule& body = *workspace.parsed_module;
  // Allocated in the workspace's own arena, so the new statement lives as long as the module that
  // will point to it. If this fails, the function returns with the old statement still in place.
  CORE_ASSIGN_OR_RETURN(Stmt * pass, make_pass_statement(body.arena));
  return settled(workspace, replace_statement_at_path(body, path, *pass), 2);
}

}  // namespace tesvaro::materialize_ir

// Recursive materialization over an explicit stack of pending occurrences.
#include "materialize_ir/recursive.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "materialize_ir/ast_paths.h"
#include "materialize_ir/call_arguments.h"
#include "materialize_ir/edit_plan.h"
#include "materialize_ir/external_literal.h"
#include "materialize_ir/literal_refs.h"
#include "materialize_ir/locators.h"
#include "materialize_ir/lower_markers.h"
#include "materialize_ir/nesting.h"
#include "materialize_ir/node_budget.h"
#include "materialize_ir/parameters.h"
#include "materialize_ir/rename.h"
#include "materialize_ir/workspace_edits.h"
#include "pyparse/deep_copy.h"
#include "pyparse/parser.h"

namespace tesvaro::materialize_ir {

using namespace pyparse;

// A given handle is only checked for range; it may name an occurrence that has a parent, and then
// just that part of the graph is materialized.
core::CoreResult<std::uint64_t> choose_root_occurrence(const engine::AssemblyState& state,
                                                       std::optional<std::uint64_t> given) {
  if (given) {
    if (*given >= state.occurrences.size()) {
      return core::stale_handle_error("unknown native occurrence handle");
    }
    return *given;
  }
  // With several parentless occurrences the one with the lowest index is chosen.
  for (std::size_t i = 0; i < state.occurrences.size(); ++i) {
    if (!state.occurrences[i].parent_occurrence) return static_cast<std::uint64_t>(i);
  }
  return core::schema_error("native assembly state has no root occurrence");
}

namespace {

// Indexed by the numeric value of ProductionKind, so the entries must stay in the order of that
// enum.
constexpr std::array<std::string_view, kProductionKinds> kProductionSurfaces = {
    kElifProductionSurface, kParameterProductionSurface, kExpressionProductionSurface,
    kFuncargsProductionSurface};

// One bit per kind, kind value 2 giving 4. The masks are eight bits wide, which leaves room for at
// most eight kinds.
std::uint8_t bit(ProductionKind kind) { return std::uint8_t(1u << static_cast<unsigned>(kind)); }

// The productions a parent reads through an edge of this operation.
std::uint8_t productions_for(std::string_view operation_key) {
  if (operation_key == kAppendClause) return bit(ProductionKind::kElif);
  if (operation_key == kSpliceParameters) return bit(ProductionKind::kParameter);
  if (operation_key == kReplaceExpression) return bit(ProductionKind::kExpression);
  // A call argument splice asks for two captures of the same child, one as funcargs and one as a
  // plain expression.
  if (operation_key == kSpliceCallArguments) {
    return bit(ProductionKind::kFuncargs) | bit(ProductionKind::kExpression);
  }
  return 0;
}

// "name" or "name[index]". Built by appending: the concatenation form
// trips a false -Wrestrict of GCC 12 at -O3.
std::string indexed(std::string_view name, std::uint64_t index) {
  std::string text(name);
  text.append("[").append(std::to_string(index)).append("]");
  return text;
}

std::string segment_text(const AstPathSegment& segment) {
  return segment.index ? indexed(segment.name, *segment.index) : segment.name;
}

std::string joined(std::string_view left, std::string_view right) {
  std::string text(left);
  text.append("/").append(right);
  return text;
}

// Where a production stands in a fresh copy of its template's body: the
// innermost statement its path reaches through suites, and the rest of the
// path below that statement. Edits move and replace statements but keep
// the node of every statement they do not replace, so after the
// occurrence's own edges the production is found again under that
// statement, wherever it now stands.
struct ProductionAnchor {
  // Set when the template has no usable record for the surface. It is stored and not returned, so
  // that it travels with the capture instead of ending the run here.
  std::optional<core::CoreError> lookup_error;
  std::string template_path;
  // After anchoring, this pointer is only compared with the statements of the body and not
  // followed, so a statement that an edit has replaced is just not found.
  const Stmt* statement = nullptr;  // none: read at the template path
  std::string below;                // path below the statement
};

// Must run on the fresh copy before any edge is applied, since the template path fits the body
// only then. For "body[1]/body[0]/value" the anchor is the inner statement and `below` is "value".
ProductionAnchor anchor_production(const engine::RegisteredTemplate& templ, const Body& body,
                                   std::string_view surface_key) {
  ProductionAnchor anchor;
  auto path = locator_of_unique_record(templ, surface_key);
  if (!path.ok()) {
    anchor.lookup_error = std::move(path).take_error();
    return anchor;
  }
  anchor.template_path = std::move(path).value();
  auto parsed = parse_ast_path(anchor.template_path);
  // From here on an early return leaves `statement` null while `template_path` is set; the
  // production is then read at that path, and a bad path shows up as a read error.
  if (!parsed.ok()) return anchor;
  const AstPath& segments = parsed.value();
  if (segments.empty() || segments[0].name != "body" || !segments[0].index ||
      *segments[0].index >= body.size()) {
    return anchor;
  }
  const Stmt* statement = body[static_cast<std::size_t>(*segments[0].index)];
  SegmentSpan rest(segments.data() + 1, segments.size() - 1);
  // Only suite segments are followed. The first other segment, such as an expression field, ends
  // the walk and begins `below`.
  while (!rest.empty() && is_suite_field(rest.front().name)) {
    auto selected = select_suite_statement(*statement, rest);
    if (!selected.ok() || !selected.value()) return anchor;
    statement = selected.value()->statement;
    rest = selected.value()->rest;
  }
  anchor.statement = statement;
  for (const AstPathSegment& segment : rest) {
    if (!anchor.below.empty()) anchor.below += "/";
    anchor.below += segment_text(segment);
  }
  return anchor;
}

// The path of `wanted` in `body` (statements only, through every suite),
// found without recursion.
std::optional<std::string> find_statement_path(const Body& body, const Stmt* wanted) {
  struct Pending {
    const Body* suite;
    std::string prefix;  // path of the suite, e.g. "body" or "body[0]/orelse"
  };
  std::vector<Pending> pending{{&body, "body"}};
  while (!pending.empty()) {
    // Taken out by value, because the pushes further down may reallocate `pending`.
    Pending item = std::move(pending.back());
    pending.pop_back();
    for (std::size_t i = 0; i < item.suite->size(); ++i) {
      const Stmt* statement = (*item.suite)[i];
      std::string path = indexed(item.prefix, i);
      // Compares addresses, not contents, so an equal looking statement elsewhere is no match.
      if (statement == wanted) return path;
      // The prefix ends without an index, which the loop adds per statement: path "body[0]" and
      // name "orelse" give "body[0]/orelse", and its third statement is "body[0]/orelse[2]".
      auto suite = [&](const Body& nested, std::string_view name) {
        if (!nested.empty()) pending.push_back(Pending{&nested, joined(path, name)});
      };
      switch (statement->kind) {
        case StmtKind::FunctionDef:
        case StmtKind::AsyncFunctionDef:
          suite(as<FunctionDefStmt>(*statement).body, "body");
          break;
        case StmtKind::ClassDef:
          suite(as<ClassDefStmt>(*statement).body, "body");
          break;
        case StmtKind::With:
        case StmtKind::AsyncWith:
          suite(as<WithStmt>(*statement).body, "body");
          break;
        case StmtKind::For:
        case StmtKind::AsyncFor:
          suite(as<ForStmt>(*statement).body, "body");
          suite(as<ForStmt>(*statement).orelse, "orelse");
          break;
        case StmtKind::While:
        case StmtKind::If:
          suite(as<WhileIfStmt>(*statement).body, "body");
          suite(as<WhileIfStmt>(*statement).orelse, "orelse");
          break;
        case StmtKind::Try:
        case StmtKind::TryStar: {
          const auto& t = as<TryStmt>(*statement);
          suite(t.body, "body");
          for (std::size_t h = 0; h < t.handlers.size(); ++h) {
            // Handlers hold a suite but are not statements, so they add a segment of their own:
            // "body[0]/handlers[1]/body".
            suite(t.handlers[h]->body, joined(indexed("handlers", h), "body"));
          }
          suite(t.orelse, "orelse");
          suite(t.finalbody, "finalbody");
          break;
        }
        case StmtKind::Match: {
          const auto& m = as<MatchStmt>(*statement);
          for (std::size_t c = 0; c < m.cases.size(); ++c) {
            suite(m.cases[c]->body, joined(indexed("cases", c), "body"));
          }
          break;
        }
        default:
          break;
      }
    }
  }
  // The statement is no longer in the body; the caller then stays with the template path.
  return std::nullopt;
}

// An occurrence whose children are being gathered.
struct Frame {
  std::uint64_t occurrence = 0;
  const engine::RegisteredTemplate* templ = nullptr;
  // Null until finish() clones the template.
  ParsedModulePtr body;
  // Position in the occurrence's incoming edge list. It advances together with `children`, so both
  // have the same length until finish() clears the list.
  std::size_t next_child = 0;
  // These point to finished occurrences owned by the memo, not by the frame.
  std::vector<MaterializedChild> children;
  // Filled only for the kinds that some parent reads.
  std::array<std::optional<ProductionAnchor>, kProductionKinds> anchors;
};

// Builds the body of each occurrence after those of its children. The constructor indexes edges
// and overlays by occurrence, run() drives the stack, enter() opens an occurrence and finish()
// turns it into a body plus captures. A finished occurrence is kept in the memo, so a shared child
// is built once, and is released after its last use. The engine, the state and the literals are
// held by reference and must outlive the object.
class Materializer {
 public:
  Materializer(const engine::EngineState& engine, const engine::AssemblyState& state,
               const ExternalLiteralMap& literals)
      : engine_(engine),
        state_(state),
        literals_(literals),
        memo_(state.occurrences.size()),
        visiting_(state.occurrences.size(), false),
        incoming_(state.occurrences.size()),
        overlays_(state.occurrences.size()),
        wanted_(state.occurrences.size(), 0),
        uses_(state.occurrences.size(), 0),
        template_nodes_(engine.templates.size(), 0) {
    // An edge with a source out of range is still listed under its target; enter() reports it when
    // the target is gathered.
    for (std::size_t id = 0; id < state.edges.size(); ++id) {
      const auto& edge = state.edges[id];
      if (edge.target.occurrence_index < incoming_.size()) {
        incoming_[edge.target.occurrence_index].push_back(id);
      }
      if (edge.source_occurrence < wanted_.size()) {
        // Merged over all edges of the child, so a kind read by several parents is captured once.
        wanted_[edge.source_occurrence] |= productions_for(edge.operation_key);
        // Counts edges, not parents: two edges from one child to the same parent count twice, and
        // finish() takes off one for each.
        uses_[edge.source_occurrence] += 1;
      }
    }
    for (auto& ids : incoming_) {
      // The stable sort keeps edges of equal order in id order: ids 3, 5 and 7 with orders 1, 0
      // and 1 become 5, 3, 7.
      std::stable_sort(ids.begin(), ids.end(), [&](std::uint64_t a, std::uint64_t b) {
        return state.edges[a].order < state.edges[b].order;
      });
    }
    for (std::size_t id = 0; id < state.overlays.size(); ++id) {
      const auto occurrence = state.overlays[id].target.occurrence_index;
      if (occurrence < overlays_.size()) overlays_[occurrence].push_back(id);
    }
  }

  // Meant for one call per object, since the result is moved out of the memo and the budget is
  // used up as it goes.
  core::CoreResult<ParsedModulePtr> run(std::uint64_t root) {
    root_ = root;
    CORE_TRY(enter(root));
    // For root 0 with children 1 and 2 that both use 3, the finishing order is 3, 1, 2, 0; when 2
    // asks for 3, it is found in the memo.
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      const std::vector<std::uint64_t>& edges = incoming_[frame.occurrence];
      if (frame.next_child < edges.size()) {
        const std::uint64_t edge_id = edges[frame.next_child];
        const std::uint64_t source = state_.edges[edge_id].source_occurrence;
        // The range test keeps a bad source away from the memo and sends it to enter(), which
        // returns the error.
        if (source < memo_.size() && memo_[source]) {
          frame.children.push_back(MaterializedChild{memo_[source].get(), edge_id});
          ++frame.next_child;
        } else {
          // `next_child` stays as it is: the step that finishes the child advances it. Pushing a
          // frame may move the stack's storage, which would leave `frame` dangling.
          CORE_TRY(enter(source));  // `frame` is not used after this
        }
        continue;
      }
      CORE_ASSIGN_OR_RETURN(std::unique_ptr<FinishedOccurrence> finished, finish(frame));
      // Read out first, because pop_back() destroys the frame.
      const std::uint64_t occurrence = frame.occurrence;
      stack_.pop_back();
      visiting_[occurrence] = false;
      memo_[occurrence] = std::move(finished);
      if (!stack_.empty()) {
        Frame& parent = stack_.back();
        // The parent has been waiting at `next_child`, so that edge is the one that led to this
        // occurrence. The pointer stays valid when other memo entries change, as each result has
        // its own allocation.
        parent.children.push_back(MaterializedChild{
            memo_[occurrence].get(), incoming_[parent.occurrence][parent.next_child]});
        ++parent.next_child;
      }
    }
    // The root is used by nobody else: its body is the result.
    return std::move(memo_[root]->module);
  }

 private:
  core::CoreStatus enter(std::uint64_t occurrence) {
    // An occurrence still being gathered was reached again from below itself. This test comes
    // before the range check and so needs its own bound.
    if (occurrence < visiting_.size() && visiting_[occurrence]) {
      return core::schema_error("cycle detected while materializing native occurrence graph");
    }
    if (occurrence >= state_.occurrences.size()) {
      return core::stale_handle_error("unknown native occurrence handle");
    }
    // Set before the template is checked; if one of those checks fails the whole run ends, so the
    // flag need not be cleared.
    visiting_[occurrence] = true;
    const std::uint64_t template_index = state_.occurrences[occurrence].template_index;
    if (template_index >= engine_.templates.size()) {
      return core::stale_handle_error("unknown native template handle");
    }
    const engine::RegisteredTemplate& templ = engine_.templates[template_index];
    if (!templ.parsed_body) {
      return core::schema_error("native template does not carry native parser IR");
    }
    // The body is copied when the occurrence is finished, so that pending
    // occurrences hold no tree.
    Frame frame;
    frame.occurrence = occurrence;
    frame.templ = &templ;
    stack_.push_back(std::move(frame));
    return {};
  }

  // The order of steps matters. Anchors need the untouched copy, overlays must see what the
  // children put in, and captures are taken after both but before the two lowering passes, so a
  // parent receives the unlowered form.
  core::CoreResult<std::unique_ptr<FinishedOccurrence>> finish(Frame& frame) {
    const engine::RegisteredTemplate& templ = *frame.templ;
    std::uint64_t& nodes = template_nodes_[state_.occurrences[frame.occurrence].template_index];
    // Measured once per template and shared by its occurrences. A module counts itself, so a
    // measured count is at least 1 and 0 can stand for not yet measured.
    if (nodes == 0) nodes = module_node_count(*templ.parsed_body);
    // Charged before the clone, so that a body over the budget is not copied at all.
    CORE_TRY(budget_.charge(nodes));
    frame.body = clone_module(*templ.parsed_body);
    ParsedModule& body = *frame.body;
    for (std::size_t kind = 0; kind < kProductionKinds; ++kind) {
      if (wanted_[frame.occurrence] & (1u << kind)) {
        frame.anchors[kind] = anchor_production(templ, body.body, kProductionSurfaces[kind]);
      }
    }
    CORE_TRY(apply_incoming_edges(engine_, state_, body, frame.children, budget_));
    // A finished child whose every use is made is not needed any more.
    for (const MaterializedChild& child : frame.children) {
      const std::uint64_t source = state_.edges[child.edge_id].source_occurrence;
      // Each edge was counted in the constructor, so the count cannot drop below zero. A child
      // with two uses goes from 2 to 1 at the first and is freed at the second.
      if (--uses_[source] == 0 && source != root_) memo_[source].reset();
    }
    // Some of these pointers may refer to children that were just freed.
    frame.children.clear();
    for (std::uint64_t overlay : overlays_[frame.occurrence])
      CORE_TRY(apply_overlay(body, overlay));
    auto finished = std::make_unique<FinishedOccurrence>();
    CORE_TRY(capture_productions(frame, *finished));
    CORE_TRY(lower_markers(body.body, body.arena));
    CORE_TRY(lower_literal_refs(body.body, body.arena));
    // Every edit checks the nesting of what it places; the finished body is
    // checked once more as a whole before anyone walks or copies it.
    for (const Stmt* statement : body.body) {
      CORE_TRY(check_nesting(0, statement_nesting(*statement, pyparse::kMaxTreeDepth)));
    }
    // Counted again, since edges, overlays and lowering can change the size from that of the
    // template.
    finished->nodes = module_node_count(body);
    finished->module = std::move(frame.body);
    return finished;
  }

  core::CoreStatus apply_overlay(ParsedModule& body, std::uint64_t overlay_id) {
    if (overlay_id >= state_.overlays.size()) {
      return core::stale_handle_error("unknown native overlay handle");
    }
    const auto& overlay = state_.overlays[overlay_id];
    if (overlay.kind == "identifier" || overlay.kind == "identifier_suffix") {
      const auto& target = overlay.target;
      if (target.occurrence_index >= state_.occurrences.size()) {
        return core::stale_handle_error("unknown native occurrence handle");
      }
      const std::uint64_t template_index =
          state_.occurrences[target.occurrence_index].template_index;
      if (template_index >= engine_.templates.size()) {
        return core::stale_handle_error("unknown native template handle");
      }
      const engine::RegisteredTemplate& templ = engine_.templates[template_index];
      if (target.template_record_index >= templ.records.size()) {
        return core::stale_handle_error("unknown native template record");
      }
      // The name to replace comes from the template record the overlay targets; `source_label` is
      // the new name. For a suffix overlay the name looked for is the record's name with the
      // demand suffix added.
      std::string old_name = templ.records[target.template_record_index].resource_name;
      if (overlay.kind == "identifier_suffix") old_name += kIdentifierDemandSuffix;
      for (Stmt* statement : body.body) {
        rename_in_statement(*statement, old_name, overlay.source_label, body.arena);
      }
      return {};
    }
    if (overlay.kind == "external") {
      // Literals are keyed by overlay id, so two overlays with the same label can carry different
      // values.
      auto entry = literals_.find(overlay_id);
      if (entry == literals_.end()) {
        return core::schema_error("native materializer is missing external literal");
      }
      CORE_ASSIGN_OR_RETURN(ParsedExpression literal, parse_external_literal(entry->second));
      CORE_ASSIGN_OR_RETURN(
          std::uint64_t count,
          substitute_external_literal(body.body, overlay.source_label, *literal.expression,
                                      /*shadowed=*/false, body.arena));
      const std::uint64_t literal_nodes = expression_node_count(*literal.expression);
      // Dividing avoids an overflow in the product below. For 3 uses the bound is 16777216 / 3 =
      // 5592405, so a literal of 5592406 nodes is refused. The zero test guards the division; an
      // unused literal charges nothing.
      if (count != 0 && literal_nodes > kMaxMaterializedNodes / count) {
        return node_budget_error();
      }
      return budget_.charge(count * literal_nodes);
    }
    return core::schema_error("native recursive materializer cannot apply `" + overlay.kind +
                              "` overlay");
  }

  // The productions the occurrence's parents read, taken from the body as
  // its own edges and overlays left it.
  core::CoreStatus capture_productions(Frame& frame, FinishedOccurrence& finished) {
    const Body& body = frame.body->body;
    for (std::size_t kind = 0; kind < kProductionKinds; ++kind) {
      if (!frame.anchors[kind]) continue;
      ProductionAnchor& anchor = *frame.anchors[kind];
      ProductionCapture capture;
      if (anchor.lookup_error) {
        // Stored with the capture, so a production that cannot be located does not by itself fail
        // the occurrence. Read errors below are treated the same way.
        capture.lookup_error = std::move(anchor.lookup_error);
        finished.productions[kind] = std::move(capture);
        continue;
      }
      std::string path = anchor.template_path;
      if (anchor.statement != nullptr) {
        // If two statements were put before the anchor, a template path of "body[0]/value" becomes
        // "body[2]/value" here.
        if (auto found = find_statement_path(body, anchor.statement)) {
          path = anchor.below.empty() ? *found : joined(*found, anchor.below);
        }
      }
      // This module serves only as an arena. It is made on first need, shared by the statement and
      // expression captures, and owned by the result, so those copies do not depend on the body's
      // arena.
      if (!finished.capture_arena) finished.capture_arena = std::make_unique<ParsedModule>();
      Arena& arena = finished.capture_arena->arena;
      switch (static_cast<ProductionKind>(kind)) {
        case ProductionKind::kElif: {
          auto read = read_statement_at_path(body, path, arena);
          if (!read.ok()) {
            capture.read_error = std::move(read).take_error();
          } else {
            capture.statement = read.value();
            capture.nodes = statement_node_count(*capture.statement);
          }
          break;
        }
        case ProductionKind::kParameter: {
          // Needs no arena from here: the payload brings its own.
          auto read = read_parameter_production(body, path);
          if (!read.ok()) {
            capture.read_error = std::move(read).take_error();
          } else {
            capture.parameters = std::move(read).value();
            capture.nodes = arguments_node_count(*capture.parameters->arguments);
          }
          break;
        }
        case ProductionKind::kExpression: {
          auto read = read_expression_at_path(body, path, arena);
          if (!read.ok()) {
            capture.read_error = std::move(read).take_error();
          } else {
            capture.expression = read.value();
            capture.nodes = expression_node_count(*capture.expression);
          }
          break;
        }
        case ProductionKind::kFuncargs: {
          auto read = read_funcargs_production(body, path);
          if (!read.ok()) {
            capture.read_error = std::move(read).take_error();
          } else {
            capture.call_arguments = std::move(read).value();
            capture.nodes = call_argument_nodes(*capture.call_arguments);
          }
          break;
        }
      }
      // Captures are extra copies beside the body, so they count against the same budget.
      CORE_TRY(budget_.charge(capture.nodes));
      finished.productions[kind] = std::move(capture);
    }
    return {};
  }

  const engine::EngineState& engine_;
  const engine::AssemblyState& state_;
  const ExternalLiteralMap& literals_;
  // Null until the occurrence is finished, and null again once its last use is made.
  std::vector<std::unique_ptr<FinishedOccurrence>> memo_;
  // True from enter() until the occurrence leaves the stack; this is what detects cycles.
  std::vector<bool> visiting_;
  std::vector<std::vector<std::uint64_t>> incoming_;  // child edge ids, in child order
  std::vector<std::vector<std::uint64_t>> overlays_;  // overlay ids, in id order
  std::vector<std::uint8_t> wanted_;                  // productions read by parents
  std::vector<std::uint64_t> uses_;                   // edges still to read a finished body
  std::uint64_t root_ = 0;
  std::vector<std::uint64_t> template_nodes_;  // 0 until measured
  std::vector<Frame> stack_;
  // One budget for the whole run, shared by template copies, edges, external literals and
  // captures.
  NodeBudget budget_;
};

}  // namespace

core::CoreResult<ParsedModulePtr> materialize_assembly_state(
    const engine::EngineState& engine, const engine::AssemblyState& state, std::uint64_t root,
    const ExternalLiteralMap& external_literals) {
  // A new object per call, so memo, use counts and budget start afresh each time.
  Materializer materializer(engine, state, external_literals);
  return materializer.run(root);
}

}  // namespace tesvaro::materialize_ir

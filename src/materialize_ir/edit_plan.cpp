// The edit plan of one occurrence and its five operations.
#include "materialize_ir/edit_plan.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <tuple>
#include <utility>

#include "materialize_ir/call_arguments.h"
#include "materialize_ir/editors.h"
#include "materialize_ir/locators.h"
#include "pyparse/deep_copy.h"

namespace tesvaro::materialize_ir {

using namespace pyparse;

namespace {

// Stands for a missing index in a path key. Being the largest value, it sorts an unindexed segment
// ahead of an indexed one of the same name in the descending order of compare_edit_plan_entries.
constexpr std::uint64_t kNoIndex = std::numeric_limits<std::uint64_t>::max();

// Field names in the order their nodes hold them (where two of them occur
// in one node kind), so that paths into one node compare in document order.
constexpr std::array<std::string_view, 48> kFieldOrder = {
    "decorator_list", "name",         "type_params",   "func",    "args",     "posonlyargs",
    "vararg",         "kwonlyargs",   "kwarg",         "bases",   "keywords", "returns",
    "targets",        "target",       "annotation",    "iter",    "ifs",      "test",
    "items",          "context_expr", "optional_vars", "subject", "elt",      "key",
    "left",           "comparators",  "right",         "keys",    "operand",  "value",
    "values",         "elts",         "slice",         "lower",   "upper",    "step",
    "format_spec",    "generators",   "exc",           "cause",   "msg",      "body",
    "handlers",       "cases",        "pattern",       "guard",   "orelse",   "finalbody"};

// A name that is not in the table gets the table's size, 48, and so ranks after every known field.
std::size_t field_rank(std::string_view name) {
  auto it = std::find(kFieldOrder.begin(), kFieldOrder.end(), name);
  return static_cast<std::size_t>(it - kFieldOrder.begin());
}

// -1 when a segment comes before b in document order, 1 after, 0 same.
int compare_segments(const AstPathSegment& a, const AstPathSegment& b) {
  // Different fields are ordered by rank, not by spelling: args[2] comes before keywords[0]
  // because "args" has rank 4 and "keywords" rank 10, whatever the indexes are.
  if (a.name != b.name) {
    const std::size_t ra = field_rank(a.name);
    const std::size_t rb = field_rank(b.name);
    if (ra != rb) return ra < rb ? -1 : 1;
    // Reached only when neither name is in the table, since known names have distinct ranks.
    // Spelling then decides, so that two different names never compare as equal.
    return a.name < b.name ? -1 : 1;
  }
  const bool ha = a.index.has_value();
  const bool hb = b.index.has_value();
  // For one field name, the segment without an index comes before those with one.
  if (ha != hb) return ha ? 1 : -1;
  if (!ha || *a.index == *b.index) return 0;
  return *a.index < *b.index ? -1 : 1;
}

// The children of one group share a target record and operation key.
struct GroupKey {
  // The member order sets the order of the groups in the planning map: by occurrence, then record,
  // then operation key. Entries that tie in the later stable sorts keep it.
  std::uint64_t occurrence;
  std::uint64_t record;
  std::string operation_key;
  bool operator<(const GroupKey& other) const {
    return std::tie(occurrence, record, operation_key) <
           std::tie(other.occurrence, other.record, other.operation_key);
  }
};

// The target locator of an entry, with the planning tests.
core::CoreResult<std::string> target_locator(const engine::EngineState& engine,
                                             const engine::AssemblyState& state,
                                             std::uint64_t occurrence, std::uint64_t record) {
  if (occurrence >= state.occurrences.size()) {
    return core::stale_handle_error("unknown native occurrence handle");
  }
  const std::uint64_t template_index = state.occurrences[occurrence].template_index;
  if (template_index >= engine.templates.size()) {
    return core::stale_handle_error("unknown native template handle");
  }
  return locator_of_record_index(engine.templates[template_index], record);
}

const ProductionCapture& capture_of(const MaterializedChild& child, ProductionKind kind) {
  // Every child used by an operation had the productions of that operation
  // captured when it was finished (recursive.cpp).
  return *child.finished->productions[static_cast<std::size_t>(kind)];
}

core::CoreStatus capture_status(const ProductionCapture& capture) {
  // A failed lookup is reported ahead of a failed read. splice_call_arguments tests the two apart,
  // because there a failed lookup has a fallback.
  if (capture.lookup_error) return *capture.lookup_error;
  if (capture.read_error) return *capture.read_error;
  return {};
}

// --- the five operations --------------------------------------------------------

core::CoreStatus splice_body(ParsedModule& body, const EditPlanEntry& entry, NodeBudget& budget) {
  const std::string path = marker_statement_path(entry.target_path);
  std::vector<const Stmt*> statements;
  // Statements are gathered in child order into one list, so children with 2 and 3 statements make
  // a single splice of 5. The pointers still belong to the children's modules. The budget is
  // charged with each child's whole node count before its statements are taken.
  for (const MaterializedChild* child : entry.children) {
    CORE_TRY(budget.charge(child->finished->nodes));
    for (const Stmt* statement : child->finished->module->body) statements.push_back(statement);
  }
  return splice_statements_at_path(body, path, statements);
}

// Recognizes an expression statement that calls one of four marker names, either bare or as the
// last part of an attribute, so `m.tesvaro_keep()` counts too. append_clause skips such statements
// when it looks for the branch.
bool is_boundary_call_statement(const Stmt& statement) {
  if (statement.kind != StmtKind::Expr) return false;
  const Expr* value = as<ExprStmt>(statement).value;
  if (value == nullptr || value->kind != ExprKind::Call) return false;
  const Expr* func = as<CallExpr>(*value).func;
  std::string_view name;
  if (func->kind == ExprKind::Name) {
    name = as<NameExpr>(*func).id;
  } else if (func->kind == ExprKind::Attribute) {
    name = as<AttributeExpr>(*func).attr;
  } else {
    return false;
  }
  return name == "tesvaro_keep" || name == "tesvaro_pass" || name == "tesvaro_import" ||
         name == "tesvaro_export";
}

// Turns the children into a chain of nested `if` nodes that ends in the target's own else part.
// The chain is built from the last child to the first, because each node must receive the finished
// rest as its `orelse`. With children A, B and an else part E, B is made first over E, then A over
// B, and the single node A is spliced at the target's path. The target's test and body are not
// carried over.
core::CoreStatus append_clause(ParsedModule& body, const EditPlanEntry& entry, NodeBudget& budget) {
  CORE_ASSIGN_OR_RETURN(const std::string path, elif_statement_path(entry.target_path));
  CORE_ASSIGN_OR_RETURN(WhileIfStmt * target, read_elif_target(body.body, path, body.arena));
  // The list uses the module's arena because it is moved into a node of the module's tree below.
  List<Stmt*> chain(body.arena.resource());
  chain = target->orelse;  // the copy's own list: its nodes are already in this arena
  for (auto it = entry.children.rbegin(); it != entry.children.rend(); ++it) {
    const ProductionCapture& capture = capture_of(**it, ProductionKind::kElif);
    CORE_TRY(capture_status(capture));
    const Stmt& production = *capture.statement;
    if (production.kind != StmtKind::FunctionDef) {
      return core::schema_error("native elif production expected tesvaro_elif function");
    }
    const auto& function = as<FunctionDefStmt>(production);
    if (function.name != "tesvaro_elif") {
      return core::schema_error("native elif production function must be named tesvaro_elif");
    }
    const Stmt* branch = nullptr;
    std::size_t remaining = 0;
    // `branch` keeps the last statement that is not a marker call, so it is the wanted one only
    // when `remaining` is exactly 1. A body of marker calls alone leaves it null and fails on the
    // count, before it is read.
    for (const Stmt* statement : function.body) {
      if (is_boundary_call_statement(*statement)) continue;
      ++remaining;
      branch = statement;
    }
    if (remaining != 1) {
      return core::schema_error("native elif production must contain exactly one branch");
    }
    // An `elif` or `else` of the production would sit in its `orelse`, which is the field that
    // receives the chain; such a branch is refused rather than losing that part.
    if (branch->kind != StmtKind::If || !as<WhileIfStmt>(*branch).orelse.empty()) {
      return core::schema_error("native elif production branch must be an if without else");
    }
    CORE_TRY(budget.charge(capture.nodes));
    const auto& clause = as<WhileIfStmt>(*branch);
    auto* made = body.arena.make<WhileIfStmt>(StmtKind::If);
    // The new node takes the target's range, as the clause's own range refers to the child's
    // source.
    made->range = target->range;
    made->test = clone_expr(*clause.test, body.arena);
    made->body = clone_stmt_list(clause.body, body.arena);
    // The chain so far becomes the else part of the new node. A fresh list is then made to hold
    // that node alone, since the moved-from list must not be relied on.
    made->orelse = std::move(chain);
    chain = List<Stmt*>(body.arena.resource());
    chain.push_back(made);
  }
  std::vector<const Stmt*> statements(chain.begin(), chain.end());
  return splice_statements_at_path(body, path, statements);
}

void append_parameters(List<Parameter>& to, const List<Parameter>& from, Arena& arena) {
  for (const Parameter& parameter : from) {
    Parameter& copy = to.emplace_back(arena.resource());
    // A null `arg` or default stays null in the copy, so a parameter without a default does not
    // gain one.
    copy.arg = parameter.arg == nullptr ? nullptr : clone_arg(*parameter.arg, arena);
    copy.default_value = clone_optional_expr(parameter.default_value, arena);
  }
}

core::CoreStatus splice_parameters(const engine::EngineState& engine,
                                   const engine::AssemblyState& state, ParsedModule& body,
                                   const EditPlanEntry& entry, NodeBudget& budget) {
  // Collects the parameters of all children, so that the hole is replaced once. The merged
  // arguments live in a local arena that ends with this function, so nothing in `body` may keep
  // pointing into them.
  ParameterPayload merged;
  merged.arena = std::make_unique<Arena>();
  merged.arguments = merged.arena->make<Arguments>();
  for (const MaterializedChild* child : entry.children) {
    const ProductionCapture& capture = capture_of(*child, ProductionKind::kParameter);
    CORE_TRY(capture_status(capture));
    const Arguments& payload = *capture.parameters->arguments;
    // One signature can hold only one `*` parameter and one `**` parameter, so a second one from a
    // later child fails instead of replacing the first. This happens before the body is touched.
    if (payload.vararg != nullptr) {
      if (merged.arguments->vararg != nullptr) {
        return core::schema_error(
            "native recursive parameter materializer would create multiple varargs");
      }
      merged.arguments->vararg = clone_arg(*payload.vararg, *merged.arena);
    }
    if (payload.kwarg != nullptr) {
      if (merged.arguments->kwarg != nullptr) {
        return core::schema_error(
            "native recursive parameter materializer would create multiple kwargs");
      }
      merged.arguments->kwarg = clone_arg(*payload.kwarg, *merged.arena);
    }
    CORE_TRY(budget.charge(capture.nodes));
    // Each kind is appended to its own list in child order: (a, /, b) followed by (c, *, d) gives
    // positional-only [a], ordinary [b, c] and keyword-only [d].
    append_parameters(merged.arguments->posonlyargs, payload.posonlyargs, *merged.arena);
    append_parameters(merged.arguments->args, payload.args, *merged.arena);
    append_parameters(merged.arguments->kwonlyargs, payload.kwonlyargs, *merged.arena);
  }
  // The occurrence and template indexes are used without a test here because apply_incoming_edges
  // runs target_locator for the same entry just before this call.
  const engine::RegisteredTemplate& templ =
      engine.templates[state.occurrences[entry.target_occurrence].template_index];
  const std::string& hole_name = templ.records[entry.target_record].resource_name;
  return splice_parameters_at_hole(body, entry.target_path, hole_name, *merged.arguments);
}

core::CoreStatus replace_expression(ParsedModule& body, const EditPlanEntry& entry,
                                    NodeBudget& budget) {
  // An expression slot holds one node, so several children for one target cannot be joined the way
  // statements or arguments are.
  CORE_ASSIGN_OR_RETURN(const MaterializedChild* child,
                        expect_single_edge(entry.children, kReplaceExpression));
  const ProductionCapture& capture = capture_of(*child, ProductionKind::kExpression);
  CORE_TRY(capture_status(capture));
  CORE_TRY(budget.charge(capture.nodes));
  return replace_expression_at_path(body, entry.target_path, *capture.expression);
}

// Gathers the arguments of all children, then makes one splice. A child gives either the arguments
// of its funcargs production or, without one, its expression production; both sorts may occur in
// one entry.
core::CoreStatus splice_call_arguments(ParsedModule& body, const EditPlanEntry& entry,
                                       NodeBudget& budget) {
  std::vector<const Expr*> positional;
  std::vector<const Keyword*> keywords;
  // A keyword made from a dict lives in its payload's arena, so the payloads must last until the
  // splice at the end has copied the keywords. Moving a payload into this list leaves the keyword
  // pointers valid, as only the arena's owner moves.
  std::vector<CallArgumentPayload> held;  // owners of the named-variadic keywords
  for (const MaterializedChild* child : entry.children) {
    const ProductionCapture& funcargs = capture_of(*child, ProductionKind::kFuncargs);
    // Only a failed lookup leads to the expression below. A funcargs production that was found but
    // could not be read is an error and is not hidden by the fallback.
    if (!funcargs.lookup_error) {
      if (funcargs.read_error) return *funcargs.read_error;
      CORE_TRY(budget.charge(funcargs.nodes));
      for (const Expr* argument : funcargs.call_arguments->args) positional.push_back(argument);
      for (const Keyword* keyword : funcargs.call_arguments->keywords) keywords.push_back(keyword);
      continue;
    }
    // No usable funcargs production: the child's expression production.
    const ProductionCapture& expression = capture_of(*child, ProductionKind::kExpression);
    CORE_TRY(capture_status(expression));
    CORE_ASSIGN_OR_RETURN(CallArgumentLocator locator,
                          split_call_argument_locator(entry.target_path));
    CORE_TRY(budget.charge(expression.nodes));
    // In a keyword hole, as in `f(**h)`, the expression must be a dict literal and its entries
    // become keywords. In other holes the expression itself is the single item, and the splice
    // tests whether it suits the list.
    if (locator.last.name == "keywords") {
      CORE_ASSIGN_OR_RETURN(CallArgumentPayload payload,
                            named_variadic_keywords(*expression.expression));
      for (const Keyword* keyword : payload.keywords) keywords.push_back(keyword);
      held.push_back(std::move(payload));
    } else {
      positional.push_back(expression.expression);
    }
  }
  // Mixed arguments are refused inside the splice: if a child supplies `1, k=2` for an args[i]
  // hole, the keyword list is not empty and the call fails.
  return splice_call_arguments_at_path(body, entry.target_path, positional, keywords);
}

}  // namespace

bool later_in_document(std::string_view a, std::string_view b) {
  // Paths are compared by segments because text order misplaces numbers: args[10] is later than
  // args[9], though as text it sorts first. If either path does not parse, text order is used
  // instead.
  auto pa = parse_ast_path(a);
  auto pb = parse_ast_path(b);
  if (!pa.ok() || !pb.ok()) return a > b;
  const AstPath& sa = pa.value();
  const AstPath& sb = pb.value();
  const std::size_t common = std::min(sa.size(), sb.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int order = compare_segments(sa[i], sb[i]);
    if (order != 0) return order > 0;
  }
  // A node inside another is edited before it.
  return sa.size() > sb.size();
}

// Orders statement edits so that one does not move the target of the next: deeper paths first,
// then higher indexes. body[0]/body[2] goes before body[5], and body[5] before body[1], so
// removing or adding statements at 5 leaves position 1 alone. Entries without a path key come
// last, in the order of their group keys.
bool compare_edit_plan_entries(const EditPlanEntry& a, const EditPlanEntry& b) {
  const bool ka = a.path_key.has_value();
  const bool kb = b.path_key.has_value();
  if (ka != kb) return ka;
  if (!ka) {
    return std::tie(a.target_occurrence, a.target_record, a.operation_key) <
           std::tie(b.target_occurrence, b.target_record, b.operation_key);
  }
  if (a.path_depth != b.path_depth) return a.path_depth > b.path_depth;
  const auto& sa = *a.path_key;
  const auto& sb = *b.path_key;
  for (std::size_t i = 0; i < sa.size() && i < sb.size(); ++i) {
    // Names are compared in reverse spelling here, without the field table. At equal depth,
    // different fields mean different lists, so their order does not affect the indexes.
    if (sa[i].name != sb[i].name) return sa[i].name > sb[i].name;
    if (sa[i].index != sb[i].index) return sa[i].index > sb[i].index;
  }
  return false;
}

core::CoreResult<const MaterializedChild*> expect_single_edge(
    std::span<const MaterializedChild* const> children, std::string_view operation_key) {
  // An empty list fails as well as one with two or more, so `front()` is read only when there is
  // exactly one child.
  if (children.size() != 1) {
    return core::schema_error("native recursive materializer expected one `" +
                              std::string(operation_key) + "` edge");
  }
  return children.front();
}

// Plans first, then edits. Every target is located and every statement path parsed before the
// first edit, so a failure there leaves `body` as it was. A failure during the edits stops at once
// and keeps the edits already made.
core::CoreStatus apply_incoming_edges(const engine::EngineState& engine,
                                      const engine::AssemblyState& state, ParsedModule& body,
                                      std::span<const MaterializedChild> children,
                                      NodeBudget& budget) {
  if (children.empty()) return {};
  // Planning: groups in key order, each checked and keyed.
  std::map<GroupKey, std::vector<const MaterializedChild*>> groups;
  for (const MaterializedChild& child : children) {
    if (child.edge_id >= state.edges.size()) {
      return core::stale_handle_error("unknown native edge handle");
    }
    const occurrence_store::Edge& edge = state.edges[child.edge_id];
    // Children that share a target and an operation are joined into one edit, as the first of
    // several separate edits could remove the hole the others need. Within a group they keep their
    // order in `children`.
    groups[GroupKey{edge.target.occurrence_index, edge.target.template_record_index,
                    edge.operation_key}]
        .push_back(&child);
  }
  std::vector<EditPlanEntry> statement_entries;
  std::vector<EditPlanEntry> other_entries;    // the three expression-level operations
  std::vector<EditPlanEntry> unknown_entries;  // any other key: fails when its turn comes
  for (auto& [key, members] : groups) {
    EditPlanEntry entry;
    entry.operation_key = key.operation_key;
    entry.target_occurrence = key.occurrence;
    entry.target_record = key.record;
    entry.children = std::move(members);
    CORE_ASSIGN_OR_RETURN(entry.target_path,
                          target_locator(engine, state, key.occurrence, key.record));
    std::optional<std::string> statement_path;
    // Only these two operations work on whole statements. Their statement path can differ from the
    // target path, and it is the one they are sorted by.
    if (key.operation_key == kAppendClause) {
      CORE_ASSIGN_OR_RETURN(statement_path, elif_statement_path(entry.target_path));
    } else if (key.operation_key == kSpliceBodyAtMarker) {
      statement_path = marker_statement_path(entry.target_path);
    }
    if (statement_path) {
      CORE_ASSIGN_OR_RETURN(AstPath segments, parse_ast_path(*statement_path));
      std::vector<PathKeySegment> path_key;
      path_key.reserve(segments.size());
      for (AstPathSegment& segment : segments) {
        path_key.push_back(
            PathKeySegment{std::move(segment.name), segment.index.value_or(kNoIndex)});
      }
      entry.path_depth = path_key.size();
      entry.path_key = std::move(path_key);
      statement_entries.push_back(std::move(entry));
    } else if (key.operation_key == kSpliceParameters || key.operation_key == kReplaceExpression ||
               key.operation_key == kSpliceCallArguments) {
      other_entries.push_back(std::move(entry));
    } else {
      unknown_entries.push_back(std::move(entry));
    }
  }
  // Expression-level entries first, from the last target position to the
  // first, so that none shifts or drops the target of another; then the
  // statement entries; last, in key order, the entries of unknown
  // operations, which fail when they are reached.
  std::stable_sort(other_entries.begin(), other_entries.end(),
                   [](const EditPlanEntry& a, const EditPlanEntry& b) {
                     return later_in_document(a.target_path, b.target_path);
                   });
  // The sort is stable, so entries with the same statement path are applied in the order of their
  // group keys.
  std::stable_sort(statement_entries.begin(), statement_entries.end(), compare_edit_plan_entries);

  for (const auto* entries : {&other_entries, &statement_entries, &unknown_entries}) {
    for (const EditPlanEntry& entry : *entries) {
      // Repeats the planning test at the entry's turn. Only its status is used here, since the
      // path was already stored in the entry.
      CORE_TRY(target_locator(engine, state, entry.target_occurrence, entry.target_record));
      const std::string& op = entry.operation_key;
      if (op == kSpliceBodyAtMarker) {
        CORE_TRY(splice_body(body, entry, budget));
      } else if (op == kAppendClause) {
        CORE_TRY(append_clause(body, entry, budget));
      } else if (op == kSpliceParameters) {
        CORE_TRY(splice_parameters(engine, state, body, entry, budget));
      } else if (op == kReplaceExpression) {
        CORE_TRY(replace_expression(body, entry, budget));
      } else if (op == kSpliceCallArguments) {
        CORE_TRY(splice_call_arguments(body, entry, budget));
      } else {
        return core::schema_error("native recursive materializer cannot apply `" + op + "`");
      }
    }
  }
  return {};
}

}  // namespace tesvaro::materialize_ir

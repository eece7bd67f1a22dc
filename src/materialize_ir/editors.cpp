/*
 * Swaps one node of a parsed module for deep copies of a payload and keeps the result valid
 * Python. The editors resolve a path to a place in the tree, check the nesting there, and change
 * the tree last. The two statement editors share one path walk and one splice routine. A suite
 * that must not be empty and loses its last statement is filled with a `pass`. Two helpers at the
 * end turn locator paths into the statement paths the editors take.
 */
#include "materialize_ir/editors.h"

#include "materialize_ir/nesting.h"
#include "pyparse/deep_copy.h"
#include "pyparse/parser.h"

namespace tesvaro::materialize_ir {

using namespace pyparse;
using core::CoreResult;
using core::CoreStatus;
using core::schema_error;

// The parse gives a module of its own that dies on return, so the statement is cloned into the
// caller's arena before it is handed out. The test for an empty body keeps front() from being
// called on nothing.
CoreResult<Stmt*> make_pass_statement(Arena& arena) {
  static constexpr std::string_view kFilename = "<tesvaro-pass>";
  ParseOutcome outcome = parse_python_module("pass\n", kFilename);
  if (!outcome.ok()) return core::syntax_error(outcome.error, std::string(kFilename));
  if (outcome.module->body.empty()) return schema_error("failed to construct pass statement");
  return clone_stmt(*outcome.module->body.front(), arena);
}

namespace {

// Calls `each` on every suite of `statement` that must not be empty.
template <class S, class F>
void for_each_required_suite(S& statement, F each) {
  switch (statement.kind) {
    case StmtKind::FunctionDef:
    case StmtKind::AsyncFunctionDef:
      each(as<FunctionDefStmt>(statement).body);
      break;
    case StmtKind::ClassDef:
      each(as<ClassDefStmt>(statement).body);
      break;
    case StmtKind::For:
    case StmtKind::AsyncFor:
      each(as<ForStmt>(statement).body);
      break;
    case StmtKind::While:
    case StmtKind::If:
      each(as<WhileIfStmt>(statement).body);
      break;
    case StmtKind::With:
    case StmtKind::AsyncWith:
      each(as<WithStmt>(statement).body);
      break;
    case StmtKind::Match:
      for (auto* c : as<MatchStmt>(statement).cases) each(c->body);
      break;
    case StmtKind::Try:
    case StmtKind::TryStar: {
      auto& t = as<TryStmt>(statement);
      each(t.body);
      for (auto* h : t.handlers) each(h->body);
      // With a handler present, an empty finalbody means there is no finally clause; without one,
      // Python needs the finally.
      if (t.handlers.empty()) each(t.finalbody);
      break;
    }
    default:
      break;
  }
}

}  // namespace

bool has_empty_required_suite(const Stmt& statement) {
  bool empty = false;
  for_each_required_suite(statement, [&](const Body& suite) { empty = empty || suite.empty(); });
  return empty;
}

CoreStatus fill_emptied_suites(Stmt& statement, Arena& arena) {
  if (!has_empty_required_suite(statement)) return {};
  // One parse, then a copy per emptied suite: every check before any change.
  CORE_ASSIGN_OR_RETURN(Stmt * pass, make_pass_statement(arena));
  bool first = true;
  for_each_required_suite(statement, [&](Body& suite) {
    if (!suite.empty()) return;
    // The parsed `pass` itself goes into the first emptied suite and later ones get clones, so no
    // node hangs in two places. A match with three empty cases receives the original and two
    // copies.
    suite.push_back(first ? pass : clone_stmt(*pass, arena));
    first = false;
  });
  return {};
}

namespace {

// Suites are told apart by address, so `suite` must refer to the owner's own field; an equal copy,
// or an orelse, gives false.
bool is_required_suite(const Stmt& owner, const Body& suite) {
  bool required = false;
  for_each_required_suite(owner, [&](const Body& s) { required = required || &s == &suite; });
  return required;
}

// Where a statement splice lands: the suite, the index in it, the suite's
// owner (null for the module body) and the number of suites above the
// statement replaced.
struct SpliceSite {
  Body* suite = nullptr;
  size_t index = 0;
  Stmt* owner = nullptr;
  int depth = 0;
};

// Only errors about the first segment differ between the two callers; errors from deeper segments
// are worded as a splice for both.
struct SpliceWords {
  const char* root;
  const char* first_not_body;  // followed by the name and "`"
  const char* first_no_index;
  const char* first_out_of_range;
};

constexpr SpliceWords kSpliceWords{
    "statement splice requires a statement path",
    "native statement splice expected body segment, got `",
    "body splice segment requires an index",
    "native splice body index is out of range",
};
constexpr SpliceWords kReplaceWords{
    "statement replacement requires a statement path",
    "native statement replacement expected body segment, got `",
    "body replacement segment requires an index",
    "native replacement body index is out of range",
};

CoreResult<SpliceSite> find_splice_site(Body& body, std::string_view path,
                                        const SpliceWords& words) {
  CORE_ASSIGN_OR_RETURN(AstPath segments, parse_ast_path(path));
  if (segments.empty()) return schema_error(words.root);
  const AstPathSegment& first = segments.front();
  if (first.name != "body") return schema_error(words.first_not_body + first.name + "`");
  if (!first.index) return schema_error(words.first_no_index);
  if (*first.index >= body.size()) return schema_error(words.first_out_of_range);
  SpliceSite site{&body, static_cast<size_t>(*first.index), nullptr, 0};
  SegmentSpan rest = SegmentSpan(segments).subspan(1);
  while (!rest.empty()) {
    Stmt& statement = *(*site.suite)[site.index];
    // select_suite takes the segments left and hands back the suite with the segments from the
    // indexed one on. Each turn makes the current statement the owner and adds one to depth: a
    // statement of the module body is at 0, one in a top-level if at 1.
    CORE_ASSIGN_OR_RETURN(auto selection, select_suite(statement, rest));
    if (!selection) {
      return schema_error(std::string("native statement splice cannot enter body on ") +
                          statement_kind_name(statement));
    }
    const AstPathSegment& indexed = selection->rest.front();
    if (!indexed.index) return schema_error("statement splice segment requires an index");
    if (*indexed.index >= selection->suite->size()) {
      return schema_error("native splice body index is out of range");
    }
    site = SpliceSite{selection->suite, static_cast<size_t>(*indexed.index), &statement,
                      site.depth + 1};
    rest = selection->rest.subspan(1);
  }
  return site;
}

// Replaces the statement at `site` by copies of `payload`; an emptied
// required suite gets one `pass`. Checks everything before the change.
CoreStatus splice_at(ParsedModule& module, const SpliceSite& site,
                     std::span<const Stmt* const> payload) {
  // The levels above the site and the payload's own are judged together, for every statement
  // before the first change, so one that is too deep leaves the suite whole.
  for (const Stmt* s : payload) {
    CORE_TRY(check_nesting(site.depth, statement_nesting(*s, kMaxTreeDepth - site.depth)));
  }
  Stmt* pass = nullptr;
  // Only removing the last statement of a required suite needs the `pass`. It is made here because
  // the parse can fail, and a failure after the erase would leave an empty suite. The module body
  // has no owner and may become empty.
  if (payload.empty() && site.suite->size() == 1 && site.owner &&
      is_required_suite(*site.owner, *site.suite)) {
    CORE_ASSIGN_OR_RETURN(pass, make_pass_statement(module.arena));
  }
  Body& suite = *site.suite;
  if (payload.size() == 1) {
    suite[site.index] = clone_stmt(*payload.front(), module.arena);
  } else {
    // Zero or several statements: the old one goes, then the copies are inserted as one block. In
    // a suite of five, replacing index 2 by three statements leaves four, then seven, and the old
    // index 3 ends at 5.
    suite.erase(suite.begin() + static_cast<std::ptrdiff_t>(site.index));
    Body copies(module.arena.resource());
    copies.reserve(payload.size());
    for (const Stmt* s : payload) copies.push_back(clone_stmt(*s, module.arena));
    suite.insert(suite.begin() + static_cast<std::ptrdiff_t>(site.index), copies.begin(),
                 copies.end());
  }
  if (pass && suite.empty()) suite.push_back(pass);
  return {};
}

}  // namespace

CoreStatus replace_expression_at_path(ParsedModule& module, std::string_view path,
                                      const Expr& payload) {
  CORE_ASSIGN_OR_RETURN(ExpressionSlot slot, expression_slot_for_replacement(module.body, path));
  CORE_TRY(check_nesting(slot.depth, expression_nesting(payload, kMaxTreeDepth - slot.depth)));
  *slot.slot = clone_expr(payload, module.arena);
  return {};
}

CoreStatus splice_statements_at_path(ParsedModule& module, std::string_view path,
                                     std::span<const Stmt* const> payload) {
  CORE_ASSIGN_OR_RETURN(SpliceSite site, find_splice_site(module.body, path, kSpliceWords));
  return splice_at(module, site, payload);
}

CoreStatus replace_statement_at_path(ParsedModule& module, std::string_view path,
                                     const Stmt& payload) {
  CORE_ASSIGN_OR_RETURN(SpliceSite site, find_splice_site(module.body, path, kReplaceWords));
  const Stmt* one[] = {&payload};
  return splice_at(module, site, one);
}

CoreResult<WhileIfStmt*> read_elif_target(const Body& body, std::string_view path, Arena& arena) {
  // The statement is copied, then its kind tested: a copy of any other
  // kind stays unused in `arena`.
  CORE_ASSIGN_OR_RETURN(Stmt * copy, read_statement_at_path(body, path, arena));
  // While and If share WhileIfStmt, so the kind has to be tested; the cast would not tell them
  // apart.
  if (copy->kind != StmtKind::If) {
    return schema_error(std::string("native elif target expected If, got ") +
                        statement_kind_name(*copy));
  }
  return &as<WhileIfStmt>(*copy);
}

std::string marker_statement_path(std::string_view locator_path) {
  static constexpr std::string_view kValue = "/value";
  // One trailing "/value" is taken off, not several: "a/value/value" becomes "a/value", and
  // "/value" alone becomes an empty path.
  if (locator_path.size() >= kValue.size() && locator_path.ends_with(kValue)) {
    return std::string(locator_path.substr(0, locator_path.size() - kValue.size()));
  }
  return std::string(locator_path);
}

CoreResult<std::string> elif_statement_path(std::string_view locator_path) {
  // The text after the last slash has to be exactly `test`: "a/b/test" gives "a/b", while
  // "a/b/body" and a path without a slash are refused.
  size_t slash = locator_path.rfind('/');
  if (slash == std::string_view::npos) {
    return schema_error("elif locator does not include a statement path");
  }
  if (locator_path.substr(slash + 1) != "test") {
    return schema_error("elif locator must point at an if-test expression");
  }
  return std::string(locator_path.substr(0, slash));
}

}  // namespace tesvaro::materialize_ir

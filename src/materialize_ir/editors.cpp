#include "materialize_ir/editors.h"

#include "pyparse/deep_copy.h"
#include "pyparse/parser.h"

namespace tesvaro::materialize_ir {

using namespace pyparse;
using core::CoreResult;
using core::CoreStatus;
using core::schema_error;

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
    suite.push_back(first ? pass : clone_stmt(*pass, arena));
    first = false;
  });
  return {};
}

}  // namespace tesvaro::materialize_ir

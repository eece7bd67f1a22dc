#include "materialize_ir/ast_paths.h"

#include <utility>

namespace tesvaro::materialize_ir {

using namespace pyparse;
using core::CoreError;
using core::CoreResult;
using core::schema_error;

// ---------------------------------------------------------------------------
// Path text.

CoreResult<AstPathSegment> parse_ast_path_segment(std::string_view piece) {
  size_t open = piece.find('[');
  if (open == std::string_view::npos) return AstPathSegment{std::string(piece), std::nullopt};
  if (piece.back() != ']') {
    return schema_error("invalid native AST path segment `" + std::string(piece) + "`");
  }
  std::string_view digits = piece.substr(open + 1, piece.size() - open - 2);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  auto bad_index = [&] {
    return schema_error("invalid native AST path index `" + std::string(piece) + "`");
  };
  if (digits.empty()) return bad_index();
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return bad_index();
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return bad_index();
    value = value * 10 + digit;
  }
  return AstPathSegment{std::string(piece.substr(0, open)), value};
}

CoreResult<AstPath> parse_ast_path(std::string_view text) {
  AstPath path;
  if (text.empty() || text == ".") return path;
  size_t start = 0;
  for (;;) {
    size_t slash = text.find('/', start);
    std::string_view piece = text.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    CORE_ASSIGN_OR_RETURN(AstPathSegment segment, parse_ast_path_segment(piece));
    path.push_back(std::move(segment));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return path;
}

bool is_suite_field(std::string_view name) {
  return name == "body" || name == "orelse" || name == "finalbody" || name == "handlers" ||
         name == "cases";
}

const char* statement_kind_name(const Stmt& statement) { return stmt_kind_name(statement.kind); }
const char* expression_kind_name(const Expr& expression) { return expr_kind_name(expression.kind); }

// ---------------------------------------------------------------------------
// Suites.

namespace {

template <class S>
using BodyOf = std::conditional_t<std::is_const_v<S>, const Body, Body>;

// The named plain suite of a statement, or null when it has none.
template <class S>
BodyOf<S>* plain_suite(S& statement, std::string_view name) {
  switch (statement.kind) {
    case StmtKind::FunctionDef:
    case StmtKind::AsyncFunctionDef:
      if (name == "body") return &as<FunctionDefStmt>(statement).body;
      return nullptr;
    case StmtKind::ClassDef:
      if (name == "body") return &as<ClassDefStmt>(statement).body;
      return nullptr;
    case StmtKind::With:
    case StmtKind::AsyncWith:
      if (name == "body") return &as<WithStmt>(statement).body;
      return nullptr;
    case StmtKind::For:
    case StmtKind::AsyncFor:
      if (name == "body") return &as<ForStmt>(statement).body;
      if (name == "orelse") return &as<ForStmt>(statement).orelse;
      return nullptr;
    case StmtKind::While:
    case StmtKind::If:
      if (name == "body") return &as<WhileIfStmt>(statement).body;
      if (name == "orelse") return &as<WhileIfStmt>(statement).orelse;
      return nullptr;
    case StmtKind::Try:
    case StmtKind::TryStar:
      if (name == "body") return &as<TryStmt>(statement).body;
      if (name == "orelse") return &as<TryStmt>(statement).orelse;
      if (name == "finalbody") return &as<TryStmt>(statement).finalbody;
      return nullptr;
    default:
      return nullptr;
  }
}

template <class S>
CoreResult<std::optional<SuiteSelection<BodyOf<S>>>> select_suite_impl(S& statement,
                                                                       SegmentSpan segments) {
  using Result = std::optional<SuiteSelection<BodyOf<S>>>;
  if (segments.empty()) return Result();
  const AstPathSegment& head = segments.front();
  bool try_kind = statement.kind == StmtKind::Try || statement.kind == StmtKind::TryStar;
  bool handlers = head.name == "handlers" && try_kind;
  bool cases = head.name == "cases" && statement.kind == StmtKind::Match;
  if (handlers || cases) {
    if (!head.index) return schema_error(head.name + " path segment requires an index");
    BodyOf<S>* suite = nullptr;
    if (handlers) {
      auto& list = as<TryStmt>(statement).handlers;
      if (*head.index >= list.size()) return schema_error("handler index is out of range");
      suite = &list[*head.index]->body;
    } else {
      auto& list = as<MatchStmt>(statement).cases;
      if (*head.index >= list.size()) return schema_error("case index is out of range");
      suite = &list[*head.index]->body;
    }
    if (segments.size() < 2 || segments[1].name != "body") {
      return schema_error("branch statement path must enter its body");
    }
    return Result(SuiteSelection<BodyOf<S>>{suite, segments.subspan(1)});
  }
  BodyOf<S>* suite = plain_suite(statement, head.name);
  if (!suite) return Result();
  return Result(SuiteSelection<BodyOf<S>>{suite, segments});
}

template <class S>
CoreResult<std::optional<StatementSelection<S>>> select_suite_statement_impl(S& statement,
                                                                             SegmentSpan segments) {
  using Result = std::optional<StatementSelection<S>>;
  CORE_ASSIGN_OR_RETURN(auto selection, select_suite_impl(statement, segments));
  if (!selection) return Result();
  const AstPathSegment& indexed = selection->rest.front();
  if (!indexed.index) return schema_error(indexed.name + " path segment requires an index");
  if (*indexed.index >= selection->suite->size()) {
    return schema_error("statement index is out of range");
  }
  return Result(
      StatementSelection<S>{(*selection->suite)[*indexed.index], selection->rest.subspan(1)});
}

}  // namespace

CoreResult<std::optional<SuiteSelection<const Body>>> select_suite(const Stmt& statement,
                                                                   SegmentSpan segments) {
  return select_suite_impl(statement, segments);
}
CoreResult<std::optional<SuiteSelection<Body>>> select_suite(Stmt& statement,
                                                             SegmentSpan segments) {
  return select_suite_impl(statement, segments);
}
CoreResult<std::optional<StatementSelection<const Stmt>>> select_suite_statement(
    const Stmt& statement, SegmentSpan segments) {
  return select_suite_statement_impl(statement, segments);
}
CoreResult<std::optional<StatementSelection<Stmt>>> select_suite_statement(Stmt& statement,
                                                                           SegmentSpan segments) {
  return select_suite_statement_impl(statement, segments);
}

}  // namespace tesvaro::materialize_ir

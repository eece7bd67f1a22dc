// libFuzzer target for the materialization walkers.
//
// A source that parses is run, each time on a fresh copy, through
// renaming (plain and hygiene form), external-literal substitution (with a
// small literal and with the source's own first expression), literal-ref
// lowering and marker lowering, and through the whole chain in the order
// materialization runs it. None may crash; a successful result must copy
// and stay within the nesting bound of a materialized body, and every
// failure must carry a message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "materialize_ir/external_literal.h"
#include "materialize_ir/literal_refs.h"
#include "materialize_ir/lower_markers.h"
#include "materialize_ir/rename.h"
#include "materialize_ir/tree_walk.h"
#include "pyparse/deep_copy.h"
#include "pyparse/parser.h"

namespace {

using namespace pyparse;
using namespace tesvaro::materialize_ir;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_materialize_lower: %s\n", what);
  std::abort();
}

uint32_t statement_depth(const List<Stmt*>& body);

uint32_t suite_depth(const Stmt& s) {
  switch (s.kind) {
    case StmtKind::FunctionDef:
    case StmtKind::AsyncFunctionDef:
      return statement_depth(as<FunctionDefStmt>(s).body);
    case StmtKind::ClassDef:
      return statement_depth(as<ClassDefStmt>(s).body);
    case StmtKind::For:
    case StmtKind::AsyncFor:
      return std::max(statement_depth(as<ForStmt>(s).body), statement_depth(as<ForStmt>(s).orelse));
    case StmtKind::While:
    case StmtKind::If:
      return std::max(statement_depth(as<WhileIfStmt>(s).body),
                      statement_depth(as<WhileIfStmt>(s).orelse));
    case StmtKind::With:
    case StmtKind::AsyncWith:
      return statement_depth(as<WithStmt>(s).body);
    case StmtKind::Try:
    case StmtKind::TryStar: {
      const auto& t = as<TryStmt>(s);
      uint32_t d = std::max(
          {statement_depth(t.body), statement_depth(t.orelse), statement_depth(t.finalbody)});
      for (const ExceptHandler* h : t.handlers) d = std::max(d, statement_depth(h->body));
      return d;
    }
    case StmtKind::Match: {
      uint32_t d = 0;
      for (const MatchCase* c : as<MatchStmt>(s).cases) d = std::max(d, statement_depth(c->body));
      return d;
    }
    default:
      return 0;
  }
}

// The nesting of statements (expressions are bounded by the walkers'
// own checks and by the parser).
uint32_t statement_depth(const List<Stmt*>& body) {
  uint32_t d = 0;
  for (const Stmt* s : body) d = std::max(d, 1 + suite_depth(*s));
  return d;
}

void check_result(const ParsedModule& module) {
  if (statement_depth(module.body) > kMaxMaterializedDepth) fail("statements nest too deep");
  for (const Stmt* s : module.body) {
    if (s->kind == StmtKind::Expr &&
        expression_depth(*as<ExprStmt>(*s).value) > kMaxMaterializedDepth)
      fail("expression nests too deep");
  }
  ParsedModulePtr copy = clone_module(module);
  if (copy->body.size() != module.body.size()) fail("copy differs");
}

template <class Result>
void check_outcome(const Result& result, const ParsedModule& module) {
  if (result.ok()) {
    check_result(module);
  } else if (result.error().message.empty()) {
    fail("failure without a message");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  ParseOutcome outcome = parse_python_module(source, "<fuzz>");
  if (!outcome.ok()) return 0;
  const ParsedModule& original = *outcome.module;

  {
    ParsedModulePtr m = clone_module(original);
    rename_in_statements(m->body, "x", "y", m->arena);
    for (Stmt* s : m->body) rename_in_statement(*s, "tesvaro_pass", "a__tesvaro_arg__", m->arena);
    for (Stmt* s : m->body) hygiene_rename_in_statement(*s, "a", "a__tesvaro_scoped_1", m->arena);
    check_result(*m);
  }

  auto small = parse_external_literal("(v + 1)");
  if (!small.ok()) fail("the small literal does not parse");
  const Expr* own = nullptr;
  if (!original.body.empty() && original.body[0]->kind == StmtKind::Expr)
    own = as<ExprStmt>(*original.body[0]).value;
  for (const Expr* literal : {small->expression, own}) {
    if (literal == nullptr) continue;
    ParsedModulePtr m = clone_module(original);
    check_outcome(substitute_external_literal(m->body, "x", *literal, false, m->arena), *m);
  }

  {
    ParsedModulePtr m = clone_module(original);
    check_outcome(lower_literal_refs(m->body, m->arena), *m);
  }
  {
    ParsedModulePtr m = clone_module(original);
    check_outcome(lower_markers(m->body, m->arena), *m);
  }
  {
    // The order materialization runs them in.
    ParsedModulePtr m = clone_module(original);
    auto lowered = lower_markers(m->body, m->arena);
    check_outcome(lowered, *m);
    if (lowered.ok()) check_outcome(lower_literal_refs(m->body, m->arena), *m);
  }
  return 0;
}

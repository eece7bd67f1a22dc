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
#include "materialize_ir/nesting.h"
#include "materialize_ir/rename.h"
#include "pyparse/deep_copy.h"
#include "pyparse/parser.h"

namespace {

using namespace pyparse;
using namespace tesvaro::materialize_ir;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_materialize_lower: %s\n", what);
  std::abort();
}

void check_result(const ParsedModule& module) {
  for (const Stmt* s : module.body)
    if (statement_nesting(*s) > kMaxTreeDepth) fail("result nests deeper than the tree bound");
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

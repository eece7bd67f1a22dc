// Size and nesting of syntax trees, measured without recursion.
//
// Materialization joins bodies into bodies, so a result can be far larger
// or deeper than anything the parser made. Before a body is handed to a
// recursive walker, copier or the `ast` builder, its nesting is compared
// with the parser's bound; before a body is copied, its node count is
// charged against a per-call budget. Both measures walk the tree with an
// explicit stack, so they work on trees of any depth.
//
// Nesting counts statements, expressions and patterns: a top-level
// statement is at level 1, a node inside it one level deeper. The small
// wrapper nodes (arguments, arg, keyword, alias, withitem, match_case,
// comprehension, except handler, type parameter) add no level of their own.
// Node count counts every node, wrappers included.
#pragma once

#include <cstdint>
#include <string>

#include "composition/core_error.h"
#include "pyparse/syntax_tree.h"

namespace tesvaro::materialize_ir {

struct TreeMeasure {
  std::uint64_t nodes = 0;
  std::uint64_t depth = 0;  // deepest level reached (0 for nothing)
};

TreeMeasure measure_statements(const pyparse::List<pyparse::Stmt*>& statements);
TreeMeasure measure_statement(const pyparse::Stmt& statement);
TreeMeasure measure_expression(const pyparse::Expr& expression);
TreeMeasure measure_module(const pyparse::ParsedModule& module);

// The most nodes one materialization call may copy or build.
inline constexpr std::uint64_t kMaxMaterializedNodes = 16777216;

// Schema "native materialization exceeds 16777216 nodes".
core::CoreError node_budget_error();

// A body nested deeper than the parser's bound (pyparse::kMaxTreeDepth):
// schema "native materialized body nesting exceeds 2993 levels".
core::CoreStatus check_nesting(std::uint64_t depth);

// The nodes one call has copied or built so far, against the budget.
class NodeBudget {
 public:
  explicit NodeBudget(std::uint64_t limit = kMaxMaterializedNodes) : limit_(limit) {}
  // Charges `nodes` more; node_budget_error() when the total would pass
  // the limit (nothing is charged then).
  core::CoreStatus charge(std::uint64_t nodes);
  std::uint64_t used() const { return used_; }

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

}  // namespace tesvaro::materialize_ir

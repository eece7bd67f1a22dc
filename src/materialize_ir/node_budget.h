// Node counts of syntax trees and the node budget of one materialization.
//
// Materialization copies bodies into bodies, and an occurrence that feeds
// several others is copied once per use, so a small assembly can ask for
// an exponential number of nodes (a diamond of shared children). Every
// copy is charged against a per-call budget before it is made. Counting
// walks the tree with an explicit stack, so it works on trees of any
// depth. Every node counts: statements, expressions, patterns and the
// small wrapper nodes (arguments, arg, keyword, alias, withitem,
// match_case, comprehension, except handler, type parameter); a module
// counts itself and its type ignores.
#pragma once

#include <cstdint>
#include <string>

#include "composition/core_error.h"
#include "pyparse/syntax_tree.h"

namespace tesvaro::materialize_ir {

std::uint64_t statements_node_count(const pyparse::List<pyparse::Stmt*>& statements);
std::uint64_t statement_node_count(const pyparse::Stmt& statement);
std::uint64_t expression_node_count(const pyparse::Expr& expression);
std::uint64_t arguments_node_count(const pyparse::Arguments& arguments);
std::uint64_t module_node_count(const pyparse::ParsedModule& module);

// The most nodes one materialization call may copy or build.
inline constexpr std::uint64_t kMaxMaterializedNodes = 16777216;

// Schema "native materialization exceeds 16777216 nodes".
core::CoreError node_budget_error();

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

// Small shared pieces of the materialization walkers: marker callees, the
// nesting bound of a materialized body and the depth of an expression.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "composition/core_error.h"
#include "pyparse/parser.h"
#include "pyparse/syntax_tree.h"

namespace tesvaro::materialize_ir {

// True when `call`'s callee is a Name with identifier `name`, or an
// Attribute (of any value) whose attribute is `name`.
inline bool callee_named(const pyparse::CallExpr& call, std::string_view name) {
  const pyparse::Expr* func = call.func;
  if (func->kind == pyparse::ExprKind::Name)
    return pyparse::as<pyparse::NameExpr>(*func).id == name;
  if (func->kind == pyparse::ExprKind::Attribute)
    return pyparse::as<pyparse::AttributeExpr>(*func).attr == name;
  return false;
}

// `expr` is a Call whose callee is named `name`.
inline bool is_call_named(const pyparse::Expr* expr, std::string_view name) {
  return expr != nullptr && expr->kind == pyparse::ExprKind::Call &&
         callee_named(pyparse::as<pyparse::CallExpr>(*expr), name);
}

// A materialized body is as deep as the parser lets a tree be: the walkers,
// copies and the ast builder recurse along the nesting, so an edit whose
// result would nest deeper fails before it changes anything. Depth counts
// the statements, expressions and patterns on the way from a top-level
// statement (depth 1) down to a node.
inline constexpr uint32_t kMaxMaterializedDepth = pyparse::kMaxTreeDepth;

inline core::CoreError materialized_depth_error() {
  return core::schema_error("native materialized body nesting exceeds " +
                            std::to_string(kMaxMaterializedDepth) + " levels");
}

// The number of levels of `expr`'s subtree (a Name is 1). Statements and
// patterns nested in an expression do not occur; lambdas and
// comprehensions count through their parts. Recursion follows the tree's
// nesting, which every tree here keeps within kMaxMaterializedDepth.
uint32_t expression_depth(const pyparse::Expr& expr);

}  // namespace tesvaro::materialize_ir

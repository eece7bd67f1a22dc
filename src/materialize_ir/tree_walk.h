// Marker calls are recognised by their callee alone.
#pragma once

#include <string_view>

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

}  // namespace tesvaro::materialize_ir

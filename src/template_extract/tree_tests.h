// Small tests on syntax-tree nodes shared by the template passes.
#pragma once

#include <string_view>

#include "pyparse/syntax_tree.h"

namespace tesvaro::template_extract {

// The identifier of a Name expression; "" for anything else (or null).
inline std::string_view name_id(const pyparse::Expr* expr) {
  if (expr == nullptr || expr->kind != pyparse::ExprKind::Name) return {};
  return pyparse::as<pyparse::NameExpr>(*expr).id;
}

// The callee identifier of a call whose function is a Name; "" otherwise.
inline std::string_view called_name(const pyparse::Expr* expr) {
  if (expr == nullptr || expr->kind != pyparse::ExprKind::Call) return {};
  return name_id(pyparse::as<pyparse::CallExpr>(*expr).func);
}

// called_name of an expression statement's value; "" for other statements.
inline std::string_view called_name_of_statement(const pyparse::Stmt& statement) {
  if (statement.kind != pyparse::StmtKind::Expr) return {};
  return called_name(pyparse::as<pyparse::ExprStmt>(statement).value);
}

}  // namespace tesvaro::template_extract

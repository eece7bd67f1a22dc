// Shared helpers of the materialization tests: parsing fixtures, comparing
// an edited body with the parse of its expected source (byte ranges
// ignored), checking that a failed operation left the body untouched and
// that a successful one still re-parses.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "composition/core_error.h"
#include "pyparse/deep_copy.h"
#include "pyparse/parser.h"
#include "tree_dump.h"
#include "tree_unparse.h"

namespace materialize_testing {

using namespace pyparse;
using tesvaro::core::CoreError;
using tesvaro::core::CoreErrorKind;

inline ParsedModulePtr parse(std::string_view source) {
  ParseOutcome outcome = parse_python_module(source, "<test>");
  EXPECT_TRUE(outcome.ok()) << outcome.error << "\n" << source;
  return std::move(outcome.module);
}

// The range-free dump of the parse of `source`.
inline std::string expected_dump(std::string_view source) {
  ParsedModulePtr m = parse(source);
  return m ? pyparse::testing::dump_tree_without_ranges(*m) : std::string("<no parse>");
}

inline std::string dump(const ParsedModule& m) {
  return pyparse::testing::dump_tree_without_ranges(m);
}
inline std::string dump_with_ranges(const ParsedModule& m) {
  return pyparse::testing::dump_tree(m);
}

// A module holding only `statement` (a copy), dumped without ranges.
inline std::string dump_statement(const Stmt& statement) {
  ParsedModule m;
  m.body.push_back(clone_stmt(statement, m.arena));
  return dump(m);
}
// The dump of a module whose only statement is the expression `e`.
inline std::string dump_expression(const Expr& e) {
  ParsedModule m;
  auto* s = m.arena.make<ExprStmt>();
  s->value = clone_expr(e, m.arena);
  m.body.push_back(s);
  return dump(m);
}

// The body after a successful operation: it is the expected source's parse
// and re-parses from its own text.
inline void expect_body(const ParsedModule& m, std::string_view expected_source) {
  EXPECT_EQ(dump(m), expected_dump(expected_source));
  EXPECT_EQ(pyparse::testing::reparse_failure(m), "");
}

inline void expect_schema_error(const CoreError& error, std::string_view message) {
  EXPECT_EQ(error.kind, CoreErrorKind::kSchema);
  EXPECT_EQ(error.message, message);
}

// The range of the first statement's expression value (an Expr, Assign or
// Return), for checks that copies keep their ranges.
inline const Expr* first_value(const ParsedModule& m) {
  const Stmt& s = *m.body.front();
  if (s.kind == StmtKind::Expr) return as<ExprStmt>(s).value;
  if (s.kind == StmtKind::Assign) return as<AssignStmt>(s).value;
  if (s.kind == StmtKind::Return) return as<ReturnStmt>(s).value;
  return nullptr;
}

// A chain `a.b.b. ... .b` of `links` attributes, as source text.
inline std::string attribute_chain(int links) {
  std::string text = "a";
  for (int i = 0; i < links; ++i) text += ".b";
  return text;
}

// "{message}" for a schema error, "syntax: {message} in {filename}" for a
// syntax error, "stale: {message}" for a stale handle.
inline std::string error_text(const CoreError& error) {
  if (error.kind == CoreErrorKind::kSyntax) return "syntax: " + error.message + " in " + error.filename;
  if (error.kind == CoreErrorKind::kStaleHandle) return "stale: " + error.message;
  return error.message;
}

}  // namespace materialize_testing

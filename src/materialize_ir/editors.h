// Statement and expression editors over a parsed module, and the `pass`
// statement that keeps an emptied suite valid.
//
// The editors walk a path (ast_paths.h) and put a payload in place of the
// node there. A payload may come from any tree: it is deep-copied into the
// receiving module's arena, so the caller's nodes are never shared. Every
// check runs before the body is changed, so a failed edit leaves it exactly
// as it was.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "composition/core_error.h"
#include "materialize_ir/ast_paths.h"
#include "pyparse/syntax_tree.h"

namespace tesvaro::materialize_ir {

// A new Pass statement in `arena`, from the parse of "pass\n" under the
// filename "<tesvaro-pass>" (so its range is that parse's).
core::CoreResult<pyparse::Stmt*> make_pass_statement(pyparse::Arena& arena);

// True for the suites of `statement` that Python requires to hold at least
// one statement: the body of a def, class, loop, if, with, try, handler or
// case, and the finalbody of a try without handlers. An orelse may be
// empty (it means no else), and so may a module body.
//
// `fill_emptied_suites` gives every such suite of `statement` itself (not
// of the statements inside it) that is empty one `pass` made by
// make_pass_statement in `arena`. Call it on the statement that owns a
// suite after removing statements from it. It fails only when "pass\n"
// does not parse, and then changes nothing.
bool has_empty_required_suite(const pyparse::Stmt& statement);
core::CoreStatus fill_emptied_suites(pyparse::Stmt& statement, pyparse::Arena& arena);

// The expression slot at `path` (a field of a statement or an expression)
// receives a copy of `payload`; the expression that stood there is dropped.
core::CoreStatus replace_expression_at_path(pyparse::ParsedModule& module, std::string_view path,
                                            const pyparse::Expr& payload);

// The statement at `path` is replaced by copies of `payload`, in order
// (none removes it; an emptied required suite gets one `pass`).
core::CoreStatus splice_statements_at_path(pyparse::ParsedModule& module, std::string_view path,
                                           std::span<const pyparse::Stmt* const> payload);

// The statement at `path` is replaced by a copy of `payload`.
core::CoreStatus replace_statement_at_path(pyparse::ParsedModule& module, std::string_view path,
                                           const pyparse::Stmt& payload);

// A copy (in `arena`) of the If statement at `path`.
core::CoreResult<pyparse::WhileIfStmt*> read_elif_target(const Body& body, std::string_view path,
                                                         pyparse::Arena& arena);

// The statement path of a marker locator: the path less a trailing
// "/value" (the marker is then an expression statement), else unchanged.
std::string marker_statement_path(std::string_view locator_path);

// The path of the If statement whose test an elif locator ("…/test") names.
core::CoreResult<std::string> elif_statement_path(std::string_view locator_path);

}  // namespace tesvaro::materialize_ir

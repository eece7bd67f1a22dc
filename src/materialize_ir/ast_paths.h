// Paths into a parsed module body and the walks along them.
//
// A path is text such as "body[0]/body[2]/value/args[1]": segments
// separated by "/", each a field name with an optional "[index]". The
// empty text and "." name the module root. Every walk parses the whole
// path first (a malformed path fails with its parse message whatever the
// body holds), then follows it from the top-level statements: "body[i]"
// first, then suites ("body", "orelse", "finalbody", "handlers[h]/body",
// "cases[c]/body") and the statement and expression fields each variant may
// enter. Every index is compared with its list before an element is
// touched; a failed walk changes nothing.
//
// The variants differ only in the fields they may enter and in the words
// of their messages; they share one walk (ast_paths.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "composition/core_error.h"
#include "pyparse/syntax_tree.h"

namespace tesvaro::materialize_ir {

using Body = pyparse::List<pyparse::Stmt*>;

struct AstPathSegment {
  std::string name;  // may be empty
  std::optional<uint64_t> index;
};
using AstPath = std::vector<AstPathSegment>;
using SegmentSpan = std::span<const AstPathSegment>;

// The whole path; the empty text and "." give the root (no segment).
core::CoreResult<AstPath> parse_ast_path(std::string_view text);
// One segment: "name" or "name[digits]" ("+" allowed before the digits).
core::CoreResult<AstPathSegment> parse_ast_path_segment(std::string_view piece);

// True for "body", "orelse", "finalbody", "handlers" and "cases".
bool is_suite_field(std::string_view name);

// The `ast` class names of node kinds.
const char* statement_kind_name(const pyparse::Stmt& statement);
const char* expression_kind_name(const pyparse::Expr& expression);

// The kind name of the node a path reaches: a statement or expression kind
// name, "Module" for the root or "StmtList" for a suite named without a
// statement index. The result is a fixed string.
core::CoreResult<std::string_view> resolve_ast_path_kind(const Body& body, std::string_view path);

// Copies (allocated in `arena`) of the node a path reaches.
core::CoreResult<pyparse::Expr*> read_expression_at_path(const Body& body, std::string_view path,
                                                         pyparse::Arena& arena);
core::CoreResult<pyparse::Stmt*> read_statement_at_path(const Body& body, std::string_view path,
                                                        pyparse::Arena& arena);

// The slot holding the expression a path reaches, for change in place:
// valid while the body is held and its lists are not resized. `depth` is
// the number of levels above the slot's node, counted as nesting.h counts
// them: a top-level statement and its own expressions are at level 0, each
// suite entered and each expression passed through adds one.
struct ExpressionSlot {
  pyparse::Expr** slot = nullptr;
  int depth = 0;
};
core::CoreResult<ExpressionSlot> expression_at_path_mut(Body& body, std::string_view path);
struct CallSlot {
  pyparse::CallExpr* call = nullptr;
  int depth = 0;  // levels above the Call node
};
core::CoreResult<CallSlot> call_at_path_mut(Body& body, std::string_view path);

// The walk of replace_expression_at_path (editors.h): the slot to receive
// the payload, with that editor's fields and messages.
core::CoreResult<ExpressionSlot> expression_slot_for_replacement(Body& body, std::string_view path);

// A suite step: `statement` and the segments left, starting at a suite
// segment. Gives nothing when the statement lacks the named suite;
// otherwise the suite and the segments starting at the one that carries
// the statement index ("body" after handlers[h] or cases[c]).
template <class Suite>
struct SuiteSelection {
  Suite* suite = nullptr;
  SegmentSpan rest;  // rest.front() carries the statement index
};
core::CoreResult<std::optional<SuiteSelection<const Body>>> select_suite(
    const pyparse::Stmt& statement, SegmentSpan segments);
core::CoreResult<std::optional<SuiteSelection<Body>>> select_suite(pyparse::Stmt& statement,
                                                                   SegmentSpan segments);

// A suite step followed by the statement index: nothing when the statement
// lacks the named suite, else the statement reached and the segments after
// its indexed segment.
template <class S>
struct StatementSelection {
  S* statement = nullptr;
  SegmentSpan rest;
};
core::CoreResult<std::optional<StatementSelection<const pyparse::Stmt>>> select_suite_statement(
    const pyparse::Stmt& statement, SegmentSpan segments);
core::CoreResult<std::optional<StatementSelection<pyparse::Stmt>>> select_suite_statement(
    pyparse::Stmt& statement, SegmentSpan segments);

}  // namespace tesvaro::materialize_ir

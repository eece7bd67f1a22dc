// External literals: a value given as Python expression source, written
// wherever a template uses the name bound to it, unless a local binding of
// that name shadows it.
#pragma once

#include <cstdint>
#include <string_view>

#include "composition/core_error.h"
#include "pyparse/syntax_tree.h"

namespace tesvaro::materialize_ir {

// One parsed expression together with the module that owns it.
struct ParsedExpression {
  pyparse::ParsedModulePtr module;
  const pyparse::Expr* expression = nullptr;
};

// Parses the source as one expression under "<tesvaro-external>": a parse
// failure is the syntax error of that filename; anything but exactly one
// expression statement is a schema error.
core::CoreResult<ParsedExpression> parse_external_literal(std::string_view source);

// Writes a copy of `literal` (into `arena`, the arena of `statements`' tree)
// at every load of `name`, every `tesvaro_bind_external(name)` call and the
// `external=` keyword of `tesvaro_ref` calls naming it, and removes the
// statements that only declare the binding; definitions, lambdas,
// comprehensions, loops, handlers and match cases that bind `name`
// themselves are left alone below that point. Returns the number of
// replacements and removals. The one failure: a copy whose nesting would
// exceed the bound of a materialized body, reported before anything
// changes. A required suite emptied by removals gets one `pass`.
core::CoreResult<uint64_t> substitute_external_literal(pyparse::List<pyparse::Stmt*>& statements,
                                                       std::string_view name,
                                                       const pyparse::Expr& literal, bool shadowed,
                                                       pyparse::Arena& arena);

// Binding predicates: does the node bind `name` in the scope it stands in.
bool statements_bind_name(const pyparse::List<pyparse::Stmt*>& statements, std::string_view name);
bool expression_binds_name(const pyparse::Expr& expression, std::string_view name);
bool target_binds_name(const pyparse::Expr& target, std::string_view name);
bool pattern_binds_name(const pyparse::Pattern& pattern, std::string_view name);
bool arguments_bind_name(const pyparse::Arguments& arguments, std::string_view name);

}  // namespace tesvaro::materialize_ir

// Identifier renaming through parsed bodies.
//
// Every identifier equal to the old name, or to the old name followed by
// "__tesvaro_arg__", becomes the new name. Renaming is syntactic: it knows
// no scopes. It never fails; each operation returns how many identifiers it
// replaced. Identifiers are rewritten in place in their own arena; the
// arena argument is where the nodes built by the bound-marker keyword
// rewrite (and by the hygiene form's extra aliases) are allocated.
#pragma once

#include <cstdint>
#include <string_view>

#include "pyparse/syntax_tree.h"

namespace tesvaro::materialize_ir {

// The suffix of an identifier demand.
inline constexpr std::string_view kIdentifierDemandSuffix = "__tesvaro_arg__";

// 1 when `identifier` is the old name or the old name with the demand
// suffix (it is then replaced whole by the new name), else 0.
uint64_t rename_identifier(pyparse::Str& identifier, std::string_view old_name,
                           std::string_view new_name);
// Each "."-separated component that matches is replaced; the count is the
// number of replaced components. Unchanged when nothing matched.
uint64_t rename_dotted_name(pyparse::Str& dotted, std::string_view old_name,
                            std::string_view new_name);

uint64_t rename_in_expression(pyparse::Expr& expression, std::string_view old_name,
                              std::string_view new_name, pyparse::Arena& arena);
uint64_t rename_in_expressions(pyparse::List<pyparse::Expr*>& expressions,
                               std::string_view old_name, std::string_view new_name,
                               pyparse::Arena& arena);
uint64_t rename_in_statement(pyparse::Stmt& statement, std::string_view old_name,
                             std::string_view new_name, pyparse::Arena& arena);
uint64_t rename_in_statements(pyparse::List<pyparse::Stmt*>& statements, std::string_view old_name,
                              std::string_view new_name, pyparse::Arena& arena);
uint64_t rename_in_arguments(pyparse::Arguments& arguments, std::string_view old_name,
                             std::string_view new_name, pyparse::Arena& arena);
uint64_t rename_in_comprehensions(pyparse::List<pyparse::Comprehension*>& generators,
                                  std::string_view old_name, std::string_view new_name,
                                  pyparse::Arena& arena);
uint64_t rename_in_pattern(pyparse::Pattern& pattern, std::string_view old_name,
                           std::string_view new_name, pyparse::Arena& arena);

// The keywords of a `tesvaro_pass` / `tesvaro_import` call whose bound name
// was renamed: "outer_bind" keywords go, every "bound" keyword gets the
// constant True, and a `bound=True` is appended when there was none.
void normalize_bound_marker_keywords(pyparse::List<pyparse::Keyword*>& keywords,
                                     pyparse::Arena& arena);

// The renaming that import hygiene applies to a local binding that clashes
// with a managed import: like rename_in_statement, except that it never
// changes what an import imports. Module paths and imported names stay as
// they are, in import statements and in the "module" and "names" keywords
// of import markers at any depth; an import statement that binds the old
// name binds the new one through its `as` name instead (`import a` becomes
// `import a as new`, `from m import a` becomes `from m import a as new`,
// and `import a.b` becomes `import a.b as new, a as new`: it still loads
// a.b and binds the new name to package a).
uint64_t hygiene_rename_in_statement(pyparse::Stmt& statement, std::string_view old_name,
                                     std::string_view new_name, pyparse::Arena& arena);

}  // namespace tesvaro::materialize_ir

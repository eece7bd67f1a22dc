// The scope inventory of a template: the module and every function, async
// function and class defined in it, with AST path, owner path, parameter
// names, locally bound names and start line, taken before any marker is
// recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pyparse/syntax_tree.h"
#include "template_extract/template_extract.h"
#include "template_package_v2/package.h"

namespace tesvaro::template_package_v2 {

// One scope before interning.
struct LoweringScope {
  std::optional<std::uint64_t> parent_scope_id;  // absent only for the module
  std::string_view scope_kind;              // "module", "function", "async_function" or "class"
  std::string ast_path;                     // "" for the module scope
  std::vector<std::string> owner_path;      // enclosing definitions, outside in, then its own name
  std::vector<std::string> local_bindings;  // sorted by bytes, unique
  std::vector<std::string> arguments;       // sorted by bytes, unique
  std::optional<std::uint32_t> start_line;
  std::uint64_t scope_id = 0;  // its position in the list
};

// The scope list (position = scope_id; the module scope first, then
// definitions in source pre-order) with its path index.
struct ScopeList {
  std::vector<LoweringScope> scopes;
  ScopePathIndex index;
};

// The scopes of a module body. `line_starts` are those of the template
// source; `line_number` is the module scope's start line.
ScopeList collect_scopes(const pyparse::List<pyparse::Stmt*>& body,
                         const template_extract::LineIndex& line_starts, std::uint32_t line_number);

// The innermost scope of the list containing `ast_path`: the deepest scope
// whose path is empty, equals it, or followed by "/" is a prefix of it (the
// later one among equal depths); the first scope when none does. The list
// must not be empty.
const LoweringScope& innermost_scope(const ScopeList& list, std::string_view ast_path);

// Parameter names of a def or lambda, sorted and unique.
std::vector<std::string> parameter_names(const pyparse::Arguments& arguments);

// Names gathered from a tree (views into it), in any order, repeats allowed.
using NameList = std::vector<std::string_view>;

// Appends the names an assignment target binds: a Name's id, the elements
// of a List or Tuple, the value of a Starred (repeatedly); other targets
// bind nothing.
void collect_target_names(const pyparse::Expr* target, NameList& names);

// The sorted union of `seed` and the names bound by the statements.
std::vector<std::string> collect_local_bindings(const pyparse::List<pyparse::Stmt*>& statements,
                                                const std::vector<std::string>& seed);

}  // namespace tesvaro::template_package_v2

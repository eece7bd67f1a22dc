// Histograms of syntax-tree nodes by `ast` class name.
//
// Every node of the tree is counted once under its class name; operators
// (operator, boolop, unaryop, cmpop kinds) and expression contexts are not
// nodes here, and a tuple constant is one Constant. The map is ordered by
// the bytes of the names, so capitalised names come before lowercase ones.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "binding/error.h"
#include "binding/ref.h"
#include "pyparse/syntax_tree.h"

namespace tesvaro::parser_ir {

using NodeCounts = std::map<std::string, std::uint64_t, std::less<>>;

// Adds 1 to the count of `name` (inserting it with 1) and returns the count.
std::uint64_t bump_node_count(NodeCounts& counts, std::string_view name);

NodeCounts count_module_nodes(const pyparse::ParsedModule& module);
void count_stmt_nodes(const pyparse::Stmt& statement, NodeCounts& counts);
void count_expr_nodes(const pyparse::Expr& expression, NodeCounts& counts);
void count_pattern_nodes(const pyparse::Pattern& pattern, NodeCounts& counts);
void count_arguments_nodes(const pyparse::Arguments& arguments, NodeCounts& counts);

// The sum of all counts.
std::uint64_t total_node_count(const NodeCounts& counts);

// A new dict {name: count} in map order.
binding::Result<binding::Ref> node_counts_to_dict(const NodeCounts& counts);

}  // namespace tesvaro::parser_ir

// Histograms of syntax-tree nodes by `ast` class name.
//
// Every node of the tree is counted once under its class name; operators
// (operator, boolop, unaryop, cmpop kinds) and expression contexts are not
// nodes here, and a tuple constant is one Constant. The map is ordered by
// the bytes of the names, so capitalised names come before lowercase ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/error.h"
#include "binding/ref.h"
#include "pyparse/syntax_tree.h"

namespace tesvaro::parser_ir {

// An ordered map from name to count, held as one vector of entries sorted
// by name. A module's counts have a few dozen names: one allocation for all
// of them (almost every name fits a string's inline buffer) instead of one
// tree node and often one string per name, which matters because the map
// is made and freed with the GIL held, once per parse.
class NodeCounts {
 public:
  using Entry = std::pair<std::string, std::uint64_t>;
  using const_iterator = std::vector<Entry>::const_iterator;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Adds `amount` to the count of `name`, inserting the name (copied) when
  // absent; returns the new count.
  std::uint64_t add(std::string_view name, std::uint64_t amount);
  // Appends an entry; its name must sort after every present one.
  void append_last(std::string_view name, std::uint64_t amount);
  void reserve(std::size_t entries) { entries_.reserve(entries); }

 private:
  std::vector<Entry> entries_;
};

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

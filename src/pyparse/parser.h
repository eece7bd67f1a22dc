// Module-mode parser for Python 3.12 source.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "syntax_tree.h"

namespace pyparse {

// Nesting limits. Brackets and indentation match CPython. The tree depth
// bound is where CPython 3.12 stops building `ast` objects (a chain of 2993
// operators, attributes, calls or unary operators still builds, one more
// does not); it keeps every later recursion over a tree (building,
// counting, copying, walking) within a small, fixed stack budget.
inline constexpr int kMaxBracketDepth = 200;  // "too many nested parentheses"
inline constexpr int kMaxIndentDepth = 100;   // "too many levels of indentation"
inline constexpr int kMaxTreeDepth = 2993;    // deeper trees are a SyntaxError

struct ParseOutcome {
  ParsedModulePtr module;  // set on success
  // On failure: "{description} at byte offset {n}".
  std::string error;
  bool ok() const { return module != nullptr; }
};

// Parses `source` (UTF-8 text) in module mode. `filename` is accepted for
// the platform contract and does not appear in the error text. Touches no
// Python object and no mutable global state: safe without the GIL and on
// several threads at once. Sources of 4 GiB or more are refused.
ParseOutcome parse_python_module(std::string_view source, std::string_view filename);

}  // namespace pyparse

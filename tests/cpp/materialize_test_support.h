// Helpers shared by the materialization tests: parsing fixtures, comparing
// an edited body with the parse of its expected source (byte ranges
// aside), the re-parse check, and error texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "composition/core_error.h"
#include "pyparse/parser.h"
#include "tree_dump.h"
#include "tree_unparse.h"

namespace materialize_test {

inline pyparse::ParsedModulePtr parse(std::string_view source) {
  pyparse::ParseOutcome outcome = pyparse::parse_python_module(source, "<test>");
  EXPECT_TRUE(outcome.ok()) << outcome.error << "\n" << source;
  return std::move(outcome.module);
}

inline std::string dump(const pyparse::ParsedModule& module) {
  return pyparse::testing::dump_tree_without_ranges(module);
}

// The edited module equals the parse of `expected` (ranges aside) and its
// source text parses again.
inline void expect_module(const pyparse::ParsedModule& actual, std::string_view expected) {
  pyparse::ParsedModulePtr want = parse(expected);
  ASSERT_TRUE(want);
  EXPECT_EQ(dump(actual), dump(*want)) << pyparse::testing::unparse_tree(actual);
  EXPECT_EQ(pyparse::testing::reparse_failure(actual), "");
}

// "{message}" for a schema error, "syntax: {message} in {filename}" for a
// syntax error.
inline std::string error_text(const tesvaro::core::CoreError& error) {
  if (error.kind == tesvaro::core::CoreErrorKind::kSyntax)
    return "syntax: " + error.message + " in " + error.filename;
  if (error.kind == tesvaro::core::CoreErrorKind::kStaleHandle) return "stale: " + error.message;
  return error.message;
}

}  // namespace materialize_test

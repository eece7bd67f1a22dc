/*
 * Parses short Python sources and checks how an expression is split into dotted name parts, and
 * which texts count as ASCII identifiers. The parsing tests go through first_expression, so their
 * sources have to begin with an expression statement. A chain of 2900 attributes checks that the
 * splitting copes with depth.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pyparse/parser.h"
#include "template_package_v2/names.h"

namespace {

using tesvaro::template_package_v2::dotted_name_parts;
using tesvaro::template_package_v2::is_ascii_identifier;

// Callers keep the parsed module alive while they use the result. An empty module makes at(0)
// throw.
const pyparse::Expr* first_expression(const pyparse::ParsedModule& module) {
  return pyparse::as<pyparse::ExprStmt>(*module.body.at(0)).value;
}

TEST(PackageNames, DottedNameParts) {
  struct Case {
    const char* source;
    std::optional<std::vector<std::string>> parts;
  };
  // A call or subscript at any depth voids the whole result: a().b gives nothing, not just b.
  const Case cases[] = {
      {"a", std::vector<std::string>{"a"}},
      {"a.b.c", std::vector<std::string>{"a", "b", "c"}},
      {"a().b", std::nullopt},
      {"a[0]", std::nullopt},
      {"a[0].b", std::nullopt},
      {"1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto parsed = pyparse::parse_python_module(c.source, "<test>");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(dotted_name_parts(first_expression(*parsed.module)), c.parts);
  }
  EXPECT_EQ(dotted_name_parts(nullptr), std::nullopt);
}

TEST(PackageNames, DeepAttributeChain) {
  std::string source = "a";
  // One leading a plus 2900 attributes makes 2901 parts, in source order although the outermost
  // node holds the last name.
  for (int i = 0; i < 2900; ++i) source += ".b";
  auto parsed = pyparse::parse_python_module(source, "<test>");
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  auto parts = dotted_name_parts(first_expression(*parsed.module));
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->size(), 2901u);
  EXPECT_EQ(parts->front(), "a");
  EXPECT_EQ(parts->back(), "b");
}

TEST(PackageNames, AsciiIdentifier) {
  for (const char* yes : {"a", "_", "_x9", "Abc_1"}) EXPECT_TRUE(is_ascii_identifier(yes)) << yes;
  // Python accepts é as a name, but only ASCII letters count here.
  for (const char* no : {"", "9a", "a-b", "a.b", "é", "a b"})
    EXPECT_FALSE(is_ascii_identifier(no)) << no;
}

}  // namespace

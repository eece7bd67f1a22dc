// Parameter holes: reading a production's parameters, splicing them at a
// hole by its path or by searching the body, and the gate over hole
// parameters left unresolved.
#include <gtest/gtest.h>

#include "materialize_ir/parameters.h"
#include "materialize_test_support.h"

namespace {

using namespace materialize_testing;
using namespace tesvaro::materialize_ir;

constexpr const char* kNesting = "native materialized body nesting exceeds 2993 levels";
constexpr const char* kDefaultOrder =
    "native parameter splice would put a parameter without default after one with a default";

// The source of a function `f` whose parameters are `params`.
std::string def(const std::string& params, const std::string& indent = "") {
  return indent + "def f(" + params + "):\n" + indent + "    pass\n";
}

// A hole parameter's name.
std::string hole(const char* stem) { return std::string(stem) + "__tesvaro_param_hole__"; }

TEST(MaterializeParameters, ReadParameterProduction) {
  struct Row {
    const char* source;
    const char* path;
    const char* params;  // expected parameter list
    const char* error;
  };
  const Row rows[] = {
      {"def tesvaro_params(a, b: int = 1, /, c=2, *d, e, f=3, **g) -> R:\n    x = 1\n", "body[0]",
       "a, b: int = 1, /, c=2, *d, e, f=3, **g", nullptr},
      {"x = 1\nasync def tesvaro_params(a):\n    pass\n", "body[1]", "a", nullptr},
      {"@dec\ndef other():\n    pass\n", "body[0]", "", nullptr},
      {"def tesvaro_params(a):\n    pass\n", "body[0", nullptr,
       "invalid native AST path segment `body[0`"},
      {"def tesvaro_params(a):\n    pass\n", "", nullptr,
       "parameter production path must resolve to a function"},
      {"def tesvaro_params(a):\n    pass\n", "x", nullptr,
       "native parameter path expected body segment, got `x`"},
      {"def tesvaro_params(a):\n    pass\n", "body", nullptr,
       "body parameter segment requires an index"},
      {"def tesvaro_params(a):\n    pass\n", "body[1]", nullptr,
       "native parameter body index is out of range"},
      {"def tesvaro_params(a):\n    pass\n", "body[0]/args", nullptr,
       "parameter production path must point at a function statement"},
      {"class C:\n    def tesvaro_params(a):\n        pass\n", "body[0]/body[0]", nullptr,
       "parameter production path must point at a function statement"},
      {"x = 1\n", "body[0]", nullptr, "native parameter production expected function, got Assign"},
      {"class C:\n    pass\n", "body[0]", nullptr,
       "native parameter production expected function, got ClassDef"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " over\n" + row.source);
    ParsedModulePtr m = parse(row.source);
    std::string before = dump_with_ranges(*m);
    auto payload = read_parameter_production(m->body, row.path);
    EXPECT_EQ(dump_with_ranges(*m), before);
    if (row.error) {
      ASSERT_FALSE(payload.ok());
      expect_schema_error(payload.error(), row.error);
      continue;
    }
    ASSERT_TRUE(payload.ok()) << payload.error().message;
    // Put the copy into a bare `def f(): pass` and compare with the
    // expected signature.
    ParsedModulePtr shell = parse("def f():\n    pass\n");
    as<FunctionDefStmt>(*shell->body[0]).args = clone_arguments(*payload->arguments, shell->arena);
    EXPECT_EQ(dump(*shell), expected_dump(def(row.params)));
  }
}

TEST(MaterializeParameters, ProductionCopyKeepsRanges) {
  ParsedModulePtr m = parse("def tesvaro_params(a=1):\n    pass\n");
  auto payload = read_parameter_production(m->body, "body[0]");
  ASSERT_TRUE(payload.ok());
  const Parameter& original = as<FunctionDefStmt>(*m->body[0]).args->args[0];
  const Parameter& copy = payload->arguments->args[0];
  EXPECT_NE(copy.arg, original.arg);
  EXPECT_EQ(copy.arg->range.start, original.arg->range.start);
  EXPECT_EQ(copy.arg->range.end, original.arg->range.end);
  EXPECT_EQ(copy.default_value->range.start, original.default_value->range.start);
}

struct SpliceRow {
  std::string source;
  std::string path;
  const char* hole;
  std::string payload;   // the parameter list of the production
  std::string expected;  // the body afterwards (also after the two late failures)
  const char* error;
};

TEST(MaterializeParameters, SpliceAtHole) {
  const std::string h = hole("h");
  const std::string extra = hole("extra");
  // The parser takes a parameter list as one level: 2992 attributes in a
  // default make a top-level def of 2993 levels.
  const std::string deep_default = "x=" + attribute_chain(2992);
  const SpliceRow rows[] = {
      // The path route.
      {def("a, " + extra + ": int, b=0"), "body[0]/args/args[1]", "extra", "x, y=2",
       def("a, x, y=2, b=0"), nullptr},
      {def("a, " + h + ", b=0"), "body[0]/args/args[1]", "h", "", def("a, b=0"), nullptr},
      {def("a, " + h + ", /, b"), "body[0]/args/posonlyargs[1]", "h", "x, /, y",
       def("a, x, y, /, b"), nullptr},
      {def(h + ", *, z"), "body[0]/args/args[0]", "h", "a, *, k=1", def("a, *, z, k=1"), nullptr},
      {def(h), "body[0]/args/args[0]", "h", "a, *v, **w", def("a, *v, **w"), nullptr},
      {"class C:\n" + def("self, " + h, "    "), "body[0]/body[0]/args/args[1]", "h", "p",
       "class C:\n" + def("self, p", "    "), nullptr},
      // The index names another parameter of the function: that one goes.
      {def("a, " + h), "body[0]/args/args[0]", "h", "x", def("x, " + h), nullptr},
      // The search route: the path does not lead to a function holding the
      // hole.
      {"x = 1\nclass C:\n" + def("self, " + h, "    "), "body[0]/args/args[1]", "h", "p",
       "x = 1\nclass C:\n" + def("self, p", "    "), nullptr},
      {def("a, " + h), "", "h", "p", def("a, p"), nullptr},
      {"def g():\n    pass\n" + def("a, " + h), "body[0]/body[0]/args/args[1]", "h", "p",
       "def g():\n    pass\n" + def("a, p"), nullptr},
      {def("a, *, " + h + ", z"), "body[5]/args/kwonlyargs[0]", "h", "*, k=1, j",
       def("a, *, k=1, j, z"), nullptr},
      {def("a, *, " + h), "", "h", "*v, k, **w", def("a, *v, k, **w"), nullptr},
      {def(h + ", /, b"), "", "h", "x, /, y", def("x, y, /, b"), nullptr},
      // The search order: statements in order, a def's own parameters
      // before its body, then the table's suites; expressions not entered.
      {"if t:\n" + def(h, "    ") + "else:\n    pass\n" + def(h), "", "h", "p",
       "if t:\n" + def("p", "    ") + "else:\n    pass\n" + def(h), nullptr},
      {"def g(" + h + "):\n" + def(h, "    "), "", "h", "p", "def g(p):\n" + def(h, "    "),
       nullptr},
      {"try:\n    pass\nexcept E:\n" + def(h, "    ") + "else:\n" + def(h, "    "), "", "h", "p",
       "try:\n    pass\nexcept E:\n" + def("p", "    ") + "else:\n" + def(h, "    "), nullptr},
      {"match s:\n    case 1:\n        pass\n    case 2:\n" + def(h, "        "), "", "h", "p",
       "match s:\n    case 1:\n        pass\n    case 2:\n" + def("p", "        "), nullptr},
      {"x = lambda " + h + ": 0\n" + def(h), "", "h", "p", "x = lambda " + h + ": 0\n" + def("p"),
       nullptr},
      // Failures before any change.
      {def("a, " + h), "body[0]/args/args[", "h", "p", "",
       "invalid native AST path segment `args[`"},
      {def("a"), "body[0]/args/args[0]", "h", "p", "",
       "native parameter splice could not find matching parameter hole"},
      {def("*" + hole("rest")), "body[0]/args/vararg", "rest", "p", "",
       "native parameter splice could not find matching parameter hole"},
      {def("**" + hole("kw")), "", "kw", "p", "",
       "native parameter splice could not find matching parameter hole"},
      {def("a, " + h), "body[0]/args", "h", "p", "",
       "native parameter splice expected args/args[index] path"},
      {def("a, " + h), "body[0]/args/args[7]/x", "h", "p", "",
       "native parameter splice expected args/args[index] path"},
      {def("a, " + h), "body[0]/args/args[1]/annotation", "h", "p", "",
       "native parameter splice expected args/args[index] path"},
      {def("a, " + h), "body[0]/args/vararg", "h", "p", "",
       "parameter splice segment requires an index"},
      {def("a, " + h), "body[0]/args/args[2]", "h", "p", "",
       "native parameter arg index is out of range"},
      {def("a, " + h), "body[0]/args/posonlyargs[0]", "h", "p", "",
       "native parameter posonly index is out of range"},
      {def("a, *, " + h), "body[0]/args/kwonlyargs[0]", "h", "*, k", "",
       "native parameter splice does not support `kwonlyargs`"},
      {def("a=1, " + h + "=2"), "body[0]/args/defaults[0]", "h", "p", "",
       "native parameter splice does not support `defaults`"},
      // A parameter without default after one with a default. Unmended, the
      // tree keeps the defaults of posonlyargs and args as one list for the
      // last parameters, so `def f(a, x, y=2, b)` would come out as
      // `def f(a, x, y, b=2)`: a silently different signature.
      {def("a, " + h + ", b"), "body[0]/args/args[1]", "h", "x, y=2", "", kDefaultOrder},
      {def("a, " + h + ", b"), "", "h", "x, y=2", "", kDefaultOrder},
      {def(h + ", /, b"), "body[0]/args/posonlyargs[0]", "h", "x=1", "", kDefaultOrder},
      {def("a=0, " + h + "=5, b=1"), "body[0]/args/args[1]", "h", "x", "", kDefaultOrder},
      {def("a, " + h + ", b=3"), "body[0]/args/args[1]", "h", "x, y=2", def("a, x, y=2, b=3"),
       nullptr},
      // A keyword-only hole reached by the search route has no place for
      // positional parameters. Unmended, `a` would silently be dropped,
      // giving `def f(*, k)`.
      {def("*, " + h), "", "h", "a, *, k", "",
       "native parameter splice cannot place positional parameters at a keyword-only hole"},
      {def("*, " + h), "", "h", "a, /", "",
       "native parameter splice cannot place positional parameters at a keyword-only hole"},
      // Depth: a default that fits at the top level, not one suite down.
      {def(h), "body[0]/args/args[0]", "h", deep_default, def(deep_default), nullptr},
      {"class C:\n" + def(h, "    "), "body[0]/body[0]/args/args[0]", "h", deep_default, "",
       kNesting},
      {"class C:\n" + def(h, "    "), "", "h", deep_default, "", kNesting},
  };
  for (const SpliceRow& row : rows) {
    SCOPED_TRACE(row.path + " hole " + row.hole + " payload (" + row.payload.substr(0, 40) +
                 ") over\n" + row.source);
    ParsedModulePtr m = parse(row.source);
    ParsedModulePtr production = parse("def tesvaro_params(" + row.payload + "):\n    pass\n");
    ASSERT_TRUE(m && production);
    std::string before = dump_with_ranges(*m);
    auto status = splice_parameters_at_hole(*m, row.path, row.hole,
                                            *as<FunctionDefStmt>(*production->body[0]).args);
    if (row.error) {
      ASSERT_FALSE(status.ok());
      expect_schema_error(status.error(), row.error);
      EXPECT_EQ(dump_with_ranges(*m), before);
    } else {
      ASSERT_TRUE(status.ok()) << status.error().message;
      expect_body(*m, row.expected);
    }
  }
}

// The vararg and kwarg checks come after the hole parameter has been
// replaced, and what was placed before them stays.
TEST(MaterializeParameters, LateVarargAndKwargFailures) {
  const std::string h = hole("h");
  const SpliceRow rows[] = {
      {def(h + ", *rest"), "body[0]/args/args[0]", "h", "a, *more", def("a, *rest"),
       "native parameter splice would create multiple varargs"},
      {def(h + ", **kw"), "body[0]/args/args[0]", "h", "a, *v, k, **more", def("a, *v, k, **kw"),
       "native parameter splice would create multiple kwargs"},
      {def("*rest, " + h), "", "h", "*v, k", def("*rest, k"),
       "native parameter splice would create multiple varargs"},
      {def("*, " + h + ", **kw"), "", "h", "*v, k, **w", def("*v, k, **kw"),
       "native parameter splice would create multiple kwargs"},
  };
  for (const SpliceRow& row : rows) {
    SCOPED_TRACE(row.path + " payload (" + row.payload + ") over\n" + row.source);
    ParsedModulePtr m = parse(row.source);
    ParsedModulePtr production = parse("def tesvaro_params(" + row.payload + "):\n    pass\n");
    auto status = splice_parameters_at_hole(*m, row.path, row.hole,
                                            *as<FunctionDefStmt>(*production->body[0]).args);
    ASSERT_FALSE(status.ok());
    expect_schema_error(status.error(), row.error);
    expect_body(*m, row.expected);
  }
}

TEST(MaterializeParameters, HoleLookup) {
  struct Row {
    std::string params;
    const char* hole;
    bool held;
  };
  const Row rows[] = {
      {"a, " + hole("h"), "h", true}, {hole("h") + ", /", "h", true},
      {"*, " + hole("h"), "h", true}, {"*" + hole("h"), "h", false},
      {"**" + hole("h"), "h", false}, {"x" + hole("h"), "h", false},
      {hole("h") + "x", "h", false},  {hole("hh"), "h", false},
      {hole(""), "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.params);
    ParsedModulePtr m = parse(def(row.params));
    Arguments& args = *as<FunctionDefStmt>(*m->body[0]).args;
    EXPECT_EQ(arguments_hold_parameter_hole(args, row.hole), row.held);
    EXPECT_EQ(find_parameter_hole_owner(m->body, row.hole), row.held ? &args : nullptr);
  }
}

TEST(MaterializeParameters, Gate) {
  struct Row {
    std::string params;
    std::vector<std::string> stems;  // in parameter order
    const char* error;
  };
  const Row rows[] = {
      {"a, b", {}, nullptr},
      {hole("b") + ", " + hole("a") + ", **" + hole("b"),
       {"b", "a", "b"},
       "mandatory parameter holes remain unresolved: a, b"},
      {hole(""), {""}, "mandatory parameter holes remain unresolved: "},
      {"__tesvaro_param_hole__x", {}, nullptr},
      {hole("p") + ", /, " + hole("a") + ", *" + hole("v") + ", " + hole("k") + ", **" + hole("w"),
       {"p", "a", "k", "v", "w"},
       "mandatory parameter holes remain unresolved: a, k, p, v, w"},
      // Ascending by bytes: upper case before lower case before non-ASCII.
      {hole("\xc3\xa9") + ", " + hole("b") + ", " + hole("B"),
       {"\xc3\xa9", "b", "B"},
       "mandatory parameter holes remain unresolved: B, b, \xc3\xa9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.params);
    ParsedModulePtr m = parse(def(row.params));
    const Arguments& args = *as<FunctionDefStmt>(*m->body[0]).args;
    EXPECT_EQ(unresolved_parameter_hole_stems(args), row.stems);
    auto status = check_parameter_holes_resolved(args);
    if (row.error) {
      ASSERT_FALSE(status.ok());
      expect_schema_error(status.error(), row.error);
    } else {
      EXPECT_TRUE(status.ok()) << status.error().message;
    }
  }
}

}  // namespace

namespace {

// The search route finds a hole at the end of a long elif chain (each elif
// one level deeper in the tree) without running out of stack.
TEST(MaterializeParameters, SearchReachesTheEndOfALongElifChain) {
  std::string chain = "if a:\n    pass\n";
  for (int i = 0; i < 2900; ++i) chain += "elif a:\n    pass\n";
  ParsedModulePtr m = parse(chain + "else:\n" + def(hole("h"), "    "));
  ParsedModulePtr production = parse("def tesvaro_params(p):\n    pass\n");
  ASSERT_TRUE(m && production);
  ASSERT_TRUE(
      splice_parameters_at_hole(*m, "", "h", *as<FunctionDefStmt>(*production->body[0]).args).ok());
  EXPECT_EQ(dump(*m), expected_dump(chain + "else:\n" + def("p", "    ")));
}

}  // namespace

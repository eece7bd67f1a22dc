// Paths and navigation over parsed bodies: path parsing, the kind a path
// reaches, copies of the expression or statement there, and the in-place
// access of the change forms, each with its own messages.
#include <gtest/gtest.h>

#include "materialize_ir/ast_paths.h"
#include "materialize_test_support.h"

namespace {

using namespace materialize_testing;
using namespace tesvaro::materialize_ir;

// Each row is either a path that parses into the listed segments or one that fails with the exact
// message. When the error is set the segments are left empty and not compared, so one table covers
// both outcomes.
TEST(MaterializePaths, ParsesPaths) {
  struct Row {
    const char* text;
    // A segment is a name with an optional index. An empty optional means the segment had no
    // brackets, which differs from index 0: "value" gives no index, while "body[0]" gives 0.
    std::vector<std::pair<std::string, std::optional<uint64_t>>> segments;
    const char* error;
  };
  // The largest index that still parses is 18446744073709551615. The row one above it, ending in
  // 616, must fail as an invalid index and not wrap round to 0.
  const uint64_t max = UINT64_MAX;
  // The rows pin down the edges of the syntax. An empty path or a lone "." gives no segments, yet
  // "./body[0]" keeps "." as a segment name. Slashes at the start, at the end or doubled give
  // segments with an empty name. A "]" without "[" is part of the name. A piece that opens a
  // bracket and does not end in "]" is a segment error, while one that ends in "]" around
  // something other than a plain number is an index error.
  const Row rows[] = {
      {"", {}, nullptr},
      {".", {}, nullptr},
      {"./body[0]", {{".", {}}, {"body", 0}}, nullptr},
      {"body[0]/value", {{"body", 0}, {"value", {}}}, nullptr},
      {"body[+7]", {{"body", 7}}, nullptr},
      {"body[007]", {{"body", 7}}, nullptr},
      {"body[18446744073709551615]", {{"body", max}}, nullptr},
      {"body]", {{"body]", {}}}, nullptr},
      {"[0]", {{"", 0}}, nullptr},
      {"body[0]/", {{"body", 0}, {"", {}}}, nullptr},
      {"/value", {{"", {}}, {"value", {}}}, nullptr},
      {"a//b", {{"a", {}}, {"", {}}, {"b", {}}}, nullptr},
      {"body[]", {}, "invalid native AST path index `body[]`"},
      {"body[+]", {}, "invalid native AST path index `body[+]`"},
      {"body[-1]", {}, "invalid native AST path index `body[-1]`"},
      {"body[ 1]", {}, "invalid native AST path index `body[ 1]`"},
      {"body[1][2]", {}, "invalid native AST path index `body[1][2]`"},
      {"body[18446744073709551616]",
       {},
       "invalid native AST path index `body[18446744073709551616]`"},
      {"body[99999999999999999999]",
       {},
       "invalid native AST path index `body[99999999999999999999]`"},
      {"body[0", {}, "invalid native AST path segment `body[0`"},
      {"body[", {}, "invalid native AST path segment `body[`"},
      // The first failing piece is reported, whatever follows.
      {"body[0]/x[/body[y]", {}, "invalid native AST path segment `x[`"},
  };
  for (const Row& row : rows) {
    // The path text is added to any failure below, as the assertions themselves do not say which
    // row was running.
    SCOPED_TRACE(row.text);
    auto parsed = parse_ast_path(row.text);
    if (row.error) {
      // This has to stop the test when parsing unexpectedly succeeds, because the next line reads
      // the error.
      ASSERT_FALSE(parsed.ok());
      expect_schema_error(parsed.error(), row.error);
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    // The sizes are asserted, not just expected, since the loop uses one index for both lists and
    // a shorter result would be read past its end.
    ASSERT_EQ(parsed->size(), row.segments.size());
    for (size_t i = 0; i < row.segments.size(); ++i) {
      EXPECT_EQ((*parsed)[i].name, row.segments[i].first);
      // Both sides are optionals, so this fails if an index is missing or extra as well as if its
      // number differs.
      EXPECT_EQ((*parsed)[i].index, row.segments[i].second);
    }
  }
}

TEST(MaterializePaths, SuiteFieldNames) {
  // These five names are the fields that hold nested statements or the branches leading to them.
  for (const char* name : {"body", "orelse", "finalbody", "handlers", "cases"}) {
    EXPECT_TRUE(is_suite_field(name)) << name;
  }
  // The match is on the exact name: a different case, a longer word and the empty string are
  // refused, and so are fields that hold expressions.
  for (const char* name : {"", "Body", "bodies", "test", "value", "elts"}) {
    EXPECT_FALSE(is_suite_field(name)) << name;
  }
}

TEST(MaterializePaths, KindNamesAreAstClassNames) {
  // The source has four top-level statements: body[0] is the async function, body[1] the try,
  // body[2] the subscript assignment and body[3] the f-string assignment. The checks below rely on
  // this order.
  ParsedModulePtr m = parse(
      "async def f():\n    async for a in b:\n        pass\n    async with c:\n        pass\n"
      "try:\n    pass\nexcept* E:\n    pass\nx = {1: 2}[3:4]\nx = f'{y}'\n");
  ASSERT_TRUE(m);
  EXPECT_STREQ(statement_kind_name(*m->body[0]), "AsyncFunctionDef");
  // The async function is reached through the same FunctionDefStmt type as a plain one, so the
  // kind name has to come from the node's contents and not from its C++ type alone.
  auto& f = as<FunctionDefStmt>(*m->body[0]);
  EXPECT_STREQ(statement_kind_name(*f.body[0]), "AsyncFor");
  EXPECT_STREQ(statement_kind_name(*f.body[1]), "AsyncWith");
  // The try differs from a plain one by the star after except, and that alone must give it another
  // kind name.
  EXPECT_STREQ(statement_kind_name(*m->body[1]), "TryStar");
  // This is a reference into the parsed tree, so it is valid while m is alive. The assigned value
  // is the whole subscript, with the dict as its value and 3:4 as its slice.
  const Expr& sub = *as<AssignStmt>(*m->body[2]).value;
  EXPECT_STREQ(expression_kind_name(sub), "Subscript");
  EXPECT_STREQ(expression_kind_name(*as<SubscriptExpr>(sub).slice), "Slice");
  EXPECT_STREQ(expression_kind_name(*as<SubscriptExpr>(sub).value), "Dict");
  EXPECT_STREQ(expression_kind_name(*as<AssignStmt>(*m->body[3]).value), "JoinedStr");
}

// One enumerator for each of the five navigation functions under test. A new one needs a case in
// both op_name and navigate.
enum class Op { Resolve, ReadExpression, ReadStatement, ExpressionMut, CallMut };

// The result goes into the failure trace, so it gives the name of the function called and not that
// of the enumerator.
const char* op_name(Op op) {
  switch (op) {
    case Op::Resolve:
      return "resolve_ast_path_kind";
    case Op::ReadExpression:
      return "read_expression_at_path";
    case Op::ReadStatement:
      return "read_statement_at_path";
    case Op::ExpressionMut:
      return "expression_at_path_mut";
    case Op::CallMut:
      return "call_at_path_mut";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "";
}

// One navigation over one source. Exactly one of result and error is non-null, and NavigationTable
// tests error to decide which of them to compare.
struct NavRow {
  Op op;
  const char* source;
  const char* path;
  // On success: the kind name (resolve), or the source of the node reached
  // (an expression, or a statement for read_statement_at_path).
  const char* result;
  const char* error;  // the message, or null on success
};

// body[0]/orelse[0] is the assignment y = f(2), and adding /value reaches the call. The else suite
// holds one statement, so orelse[1] is the first index out of range.
constexpr const char* kIf = "if a:\n    x = 1\nelse:\n    y = f(2)\n";
// The second statement is a bare return, so body[0]/body[1]/value names a field that exists but
// holds nothing. A function also has no orelse, which serves the rows that ask for a suite the
// statement lacks.
constexpr const char* kDef = "def f(a):\n    b = 1\n    return\n";
// Each suite assigns its own name and number, so a walk that entered the wrong suite would give a
// visibly different node. The handler holds two statements, which makes handlers[0]/body[1] valid
// and handlers[0]/body[2] out of range.
constexpr const char* kTry =
    "try:\n    a = 1\nexcept E:\n    b = g(2)\n    c = 3\nelse:\n    d = 4\nfinally:\n    e = 5\n";
// The two cases differ in their bodies: cases[1]/body[0] is z = w, whose value is the name w,
// while cases[0] holds a pass. cases[2] is the first index out of range.
constexpr const char* kMatch = "match s:\n    case 1:\n        pass\n    case _:\n        z = w\n";
// Eight one-name statements make 7 the last valid index, so body[+7] and body[007] must both reach
// h. Reading 007 as anything but 7 would give another letter or an error.
constexpr const char* kEight = "a\nb\nc\nd\ne\nf\ng\nh\n";

// The five functions share one path syntax but word their errors differently, so similar mistakes
// are repeated for each of them. When a message changes, check the rows of the other operations
// too: some texts, such as "statement suite path does not select a body", are expected from more
// than one function.
const NavRow kNavRows[] = {
    // The root.
    {Op::Resolve, "x = 1\n", "", "Module", nullptr},
    {Op::Resolve, "x = 1\n", ".", "Module", nullptr},
    {Op::Resolve, "", "", "Module", nullptr},
    {Op::ReadExpression, "f(x)\n", "", "f(x)", nullptr},
    {Op::ReadExpression, "f(x)\n", ".", "f(x)", nullptr},
    {Op::ReadExpression, "a\nb\n", "", nullptr,
     "expression path must resolve to an expression node"},
    {Op::ReadExpression, "x = 1\n", "", nullptr,
     "expression path must resolve to an expression node"},
    {Op::ReadExpression, "", "", nullptr, "expression path must resolve to an expression node"},
    {Op::ReadStatement, "x = 1\n", "", nullptr, "statement path cannot be the module root"},
    {Op::ExpressionMut, "f(x)\n", ".", nullptr, "expression path cannot be the module root"},
    {Op::CallMut, "f(x)\n", "", nullptr, "call expression path cannot be the module root"},
    // "./body[0]" is two segments, the first named ".".
    {Op::ReadExpression, "f(x)\n", "./body[0]", nullptr,
     "native expression path expected body segment, got `.`"},
    {Op::Resolve, "f(x)\n", "./body[0]", nullptr, "native locator expected body segment, got `.`"},
    // Table A in every variant.
    {Op::Resolve, "f(x)\n", "value", nullptr, "native locator expected body segment, got `value`"},
    {Op::Resolve, "f(x)\n", "body]", nullptr, "native locator expected body segment, got `body]`"},
    {Op::Resolve, "f(x)\n", "[0]", nullptr, "native locator expected body segment, got ``"},
    {Op::Resolve, "f(x)\n", "body", nullptr, "body locator segment requires an index"},
    {Op::Resolve, "f(x)\n", "body[1]", nullptr, "native locator body index is out of range"},
    {Op::Resolve, "f(x)\n", "body[18446744073709551615]", nullptr,
     "native locator body index is out of range"},
    {Op::ReadExpression, "f(x)\n", "x", nullptr,
     "native expression path expected body segment, got `x`"},
    {Op::ReadExpression, "f(x)\n", "body", nullptr, "body expression segment requires an index"},
    {Op::ReadExpression, "f(x)\n", "body[1]/value", nullptr,
     "native expression body index is out of range"},
    {Op::ReadStatement, "f(x)\n", "x", nullptr,
     "native statement path expected body segment, got `x`"},
    {Op::ReadStatement, "f(x)\n", "body", nullptr, "body statement segment requires an index"},
    {Op::ReadStatement, "f(x)\n", "body[1]", nullptr,
     "native statement body index is out of range"},
    {Op::ExpressionMut, "f(x)\n", "x", nullptr,
     "native expression path expected body segment, got `x`"},
    {Op::ExpressionMut, "f(x)\n", "body", nullptr, "body expression segment requires an index"},
    {Op::ExpressionMut, "f(x)\n", "body[1]", nullptr,
     "native expression body index is out of range"},
    {Op::CallMut, "f(x)\n", "x", nullptr, "native call path expected body segment, got `x`"},
    {Op::CallMut, "f(x)\n", "body", nullptr, "body call segment requires an index"},
    {Op::CallMut, "f(x)\n", "body[1]", nullptr, "native call body index is out of range"},
    // Indexes with "+" and leading zeros.
    {Op::ReadStatement, kEight, "body[+7]", "h", nullptr},
    {Op::ReadStatement, kEight, "body[007]", "h", nullptr},
    // A malformed path fails with its parse message whatever the body holds.
    {Op::Resolve, "", "body[x]", nullptr, "invalid native AST path index `body[x]`"},
    {Op::ReadExpression, "", "body[0]/value[", nullptr, "invalid native AST path segment `value[`"},
    {Op::ReadStatement, "", "body[-1]", nullptr, "invalid native AST path index `body[-1]`"},
    {Op::ExpressionMut, "", "body[0]/args[1][2]", nullptr,
     "invalid native AST path index `args[1][2]`"},
    {Op::CallMut, "", "body[", nullptr, "invalid native AST path segment `body[`"},
    // At a statement.
    {Op::Resolve, "f(x)\n", "body[0]", "Expr", nullptr},
    {Op::Resolve, "f(x)\n", "body[0]/", nullptr,
     "native locator cannot resolve statement field `` on Expr"},
    {Op::Resolve, "f(x)\n", "body[0]/value", "Call", nullptr},
    {Op::Resolve, "f(x)\n", "body[0]/value[5]", "Call", nullptr},
    {Op::Resolve, kIf, "body[0]/orelse", "StmtList", nullptr},
    {Op::Resolve, kIf, "body[0]/orelse/x/y", "StmtList", nullptr},
    {Op::Resolve, kIf, "body[0]/orelse[0]", "Assign", nullptr},
    {Op::Resolve, kIf, "body[0]/orelse[0]/value/args[0]", "Constant", nullptr},
    {Op::Resolve, kIf, "body[0]/orelse[1]", nullptr, "native locator body index is out of range"},
    {Op::Resolve, kIf, "body[0]/test", nullptr,
     "native locator cannot resolve statement field `test` on If"},
    {Op::Resolve, kDef, "body[0]/orelse", nullptr,
     "native locator cannot resolve statement field `orelse` on FunctionDef"},
    {Op::Resolve, "x = 1\n", "body[0]/body[0]", nullptr,
     "native locator cannot resolve statement field `body` on Assign"},
    {Op::Resolve, kDef, "body[0]/body[1]/value", nullptr, "return locator value is missing"},
    {Op::Resolve, kTry, "body[0]/handlers[0]", nullptr,
     "branch statement path must enter its body"},
    {Op::Resolve, kTry, "body[0]/handlers[0]/orelse[0]", nullptr,
     "branch statement path must enter its body"},
    {Op::Resolve, kTry, "body[0]/handlers[5]/body[0]", nullptr, "handler index is out of range"},
    {Op::Resolve, kTry, "body[0]/handlers/body[0]", nullptr,
     "handlers path segment requires an index"},
    {Op::Resolve, kTry, "body[0]/handlers[0]/body", "StmtList", nullptr},
    {Op::Resolve, kTry, "body[0]/handlers[0]/body[1]/targets[0]", "Name", nullptr},
    {Op::Resolve, kTry, "body[0]/handlers[0]/body[2]", nullptr,
     "native locator body index is out of range"},
    {Op::Resolve, kTry, "body[0]/finalbody[0]", "Assign", nullptr},
    {Op::Resolve, kMatch, "body[0]/cases[1]/body[0]/value", "Name", nullptr},
    {Op::Resolve, kMatch, "body[0]/cases[2]/body[0]", nullptr, "case index is out of range"},
    {Op::Resolve, kMatch, "body[0]/cases[0]", nullptr, "branch statement path must enter its body"},
    {Op::Resolve, "del a, b\n", "body[0]/targets[1]", "Name", nullptr},
    {Op::Resolve, "del a, b\n", "body[0]/targets", nullptr,
     "targets locator segment requires an index"},
    {Op::Resolve, "del a, b\n", "body[0]/targets[2]", nullptr,
     "native locator expression index is out of range"},
    // At an expression.
    {Op::Resolve, "x = (a + b) - c\n", "body[0]/value/left/right", "Name", nullptr},
    {Op::Resolve, "o.m(1)\n", "body[0]/value/func/value", "Name", nullptr},
    {Op::Resolve, "x = [a, (b, 1)]\n", "body[0]/value/elts[1]/elts[1]", "Constant", nullptr},
    {Op::Resolve, "f(x)\n", "body[0]/value/args", nullptr,
     "args locator segment requires an index"},
    {Op::Resolve, "f(x)\n", "body[0]/value/args[3]", nullptr,
     "native locator expression index is out of range"},
    {Op::Resolve, "f(k=x)\n", "body[0]/value/keywords[0]/value", nullptr,
     "native locator cannot resolve expression field `keywords` on Call"},
    {Op::Resolve, "x = y[1]\n", "body[0]/value/slice", nullptr,
     "native locator cannot resolve expression field `slice` on Subscript"},
    {Op::Resolve, "x = [a]\n", "body[0]/value/elts", nullptr,
     "elts locator segment requires an index"},
    // read_expression_at_path.
    {Op::ReadExpression, "f(x)\n", "body[0]", nullptr,
     "expression path must include a statement expression field"},
    {Op::ReadExpression, kIf, "body[0]/orelse[0]/value", "f(2)", nullptr},
    {Op::ReadExpression, kIf, "body[0]/orelse/value", nullptr,
     "orelse path segment requires an index"},
    {Op::ReadExpression, kIf, "body[0]/orelse[1]/value", nullptr,
     "statement index is out of range"},
    {Op::ReadExpression, kDef, "body[0]/orelse[0]/value", nullptr,
     "statement suite path does not select a body"},
    {Op::ReadExpression, kDef, "body[0]/body[1]/value", nullptr,
     "return expression value is missing"},
    {Op::ReadExpression, kIf, "body[0]/test", nullptr,
     "native expression path cannot enter statement field `test` on If"},
    {Op::ReadExpression, "del a, b\n", "body[0]/targets[0]", "a", nullptr},
    {Op::ReadExpression, "x = y = f(1, 2)\n", "body[0]/targets[1]", "y", nullptr},
    {Op::ReadExpression, "x = f(1, g(2))\n", "body[0]/value/args[1]/args[0]", "2", nullptr},
    {Op::ReadExpression, "x = f(1)\n", "body[0]/value/args[1]", nullptr,
     "native locator expression index is out of range"},
    {Op::ReadExpression, "x = y[1]\n", "body[0]/value/slice", nullptr,
     "native expression path cannot enter field `slice` on Subscript"},
    {Op::ReadExpression, kTry, "body[0]/handlers[0]/body[0]/value", "g(2)", nullptr},
    {Op::ReadExpression, kMatch, "body[0]/cases[1]/body[0]/value", "w", nullptr},
    {Op::ReadExpression, "return 1\n", "body[0]/value", "1", nullptr},
    // read_statement_at_path.
    {Op::ReadStatement, kDef, "body[0]/body[0]", "b = 1", nullptr},
    {Op::ReadStatement, kTry, "body[0]/handlers[0]/body[1]", "c = 3", nullptr},
    {Op::ReadStatement, kTry, "body[0]/orelse[0]", "d = 4", nullptr},
    {Op::ReadStatement, kIf, "body[0]", kIf, nullptr},
    {Op::ReadStatement, kDef, "body[0]/body", nullptr, "body path segment requires an index"},
    {Op::ReadStatement, kDef, "body[0]/body[5]", nullptr, "statement index is out of range"},
    {Op::ReadStatement, "f(x)\n", "body[0]/value", nullptr,
     "native statement path cannot enter field `value` on Expr"},
    {Op::ReadStatement, kDef, "body[0]/orelse[0]", nullptr,
     "native statement path cannot enter field `orelse` on FunctionDef"},
    {Op::ReadStatement, kMatch, "body[0]/cases[0]/guard", nullptr,
     "branch statement path must enter its body"},
    // expression_at_path_mut.
    {Op::ExpressionMut, "f(x)\n", "body[0]", nullptr,
     "expression path must include a statement expression field"},
    {Op::ExpressionMut, "del a, b\n", "body[0]/targets[0]", nullptr,
     "native expression path cannot enter statement field `targets` on Delete"},
    {Op::ExpressionMut, "x = y = 1\n", "body[0]/targets[1]", "y", nullptr},
    {Op::ExpressionMut, "x = y = 1\n", "body[0]/targets", nullptr,
     "targets expression segment requires an index"},
    {Op::ExpressionMut, "f(k=x, j=g(y))\n", "body[0]/value/keywords[1]/value/args[0]", "y",
     nullptr},
    {Op::ExpressionMut, "f(k=x)\n", "body[0]/value/keywords[0]/value", "x", nullptr},
    {Op::ExpressionMut, "f(k=x)\n", "body[0]/value/keywords[0]", nullptr,
     "native keyword expression path requires a value field"},
    {Op::ExpressionMut, "f(k=x)\n", "body[0]/value/keywords[0]/value[0]", nullptr,
     "native keyword expression path requires a value field"},
    {Op::ExpressionMut, "f(k=x)\n", "body[0]/value/keywords[0]/arg", nullptr,
     "native keyword expression path requires a value field"},
    {Op::ExpressionMut, "f(k=x)\n", "body[0]/value/keywords/value", nullptr,
     "call keywords segment requires an index"},
    {Op::ExpressionMut, "f(k=x)\n", "body[0]/value/keywords[1]/value", nullptr,
     "native call keyword index is out of range"},
    {Op::ExpressionMut, "a < b < c\n", "body[0]/value/comparators[1]", "c", nullptr},
    {Op::ExpressionMut, "a < b < c\n", "body[0]/value/left", "a", nullptr},
    {Op::ExpressionMut, "a < b\n", "body[0]/value/comparators", nullptr,
     "comparators expression segment requires an index"},
    {Op::ExpressionMut, "a < b\n", "body[0]/value/comparators[1]", nullptr,
     "native expression index is out of range"},
    {Op::ExpressionMut, "x = y[i + 1]\n", "body[0]/value/slice/right", "1", nullptr},
    {Op::ExpressionMut, "x = [*r, s]\n", "body[0]/value/elts[0]/value", "r", nullptr},
    {Op::ExpressionMut, "x = [*r, s]\n", "body[0]/value/elts[2]", nullptr,
     "native expression index is out of range"},
    {Op::ExpressionMut, "x = a if b else c\n", "body[0]/value/body", nullptr,
     "native expression path cannot enter field `body` on IfExp"},
    {Op::ExpressionMut, kIf, "body[0]/test", nullptr,
     "native expression path cannot enter statement field `test` on If"},
    {Op::ExpressionMut, kDef, "body[0]/body[1]/value", nullptr,
     "return expression value is missing"},
    {Op::ExpressionMut, kDef, "body[0]/orelse[0]", nullptr,
     "statement suite path does not select a body"},
    // call_at_path_mut.
    {Op::CallMut, "x = f(1)\n", "body[0]/value", "f(1)", nullptr},
    {Op::CallMut, "x = y\n", "body[0]/value", nullptr, "native call path resolved to Name"},
    {Op::CallMut, "f(k=g(1))\n", "body[0]/value/keywords[0]/value", nullptr,
     "native call path cannot enter field `keywords` on Call"},
    {Op::CallMut, "x = f(g(1))\n", "body[0]/value/args[0]", "g(1)", nullptr},
    {Op::CallMut, "x = f(1)\n", "body[0]/value/args", nullptr,
     "call args segment requires an index"},
    {Op::CallMut, "x = f(1)\n", "body[0]/value/args[1]", nullptr,
     "native call arg index is out of range"},
    {Op::CallMut, "f(x)(y)\n", "body[0]/value/func", "f(x)", nullptr},
    {Op::CallMut, "g(1).m(2)\n", "body[0]/value/func/value", "g(1)", nullptr},
    {Op::CallMut, "x = a + f()\n", "body[0]/value/right", nullptr,
     "native call path cannot enter field `right` on BinOp"},
    {Op::CallMut, "x = f()\n", "body[0]/targets[0]", nullptr,
     "native call path cannot enter statement field `targets` on Assign"},
    {Op::CallMut, "x = f()\n", "body[0]", nullptr,
     "call expression path must include a statement expression field"},
    {Op::CallMut, kDef, "body[0]/body[1]/value", nullptr, "return call value is missing"},
    {Op::CallMut, kDef, "body[0]/orelse[0]", nullptr,
     "statement suite path does not select a body"},
    {Op::CallMut, kIf, "body[0]/orelse[0]/value", "f(2)", nullptr},
};

// What an operation gives: the kind name or the range-free dump of the
// node reached, or the error.
struct NavOutcome {
  // Left empty when error is set, so it means something only after error has been checked.
  std::string result;
  std::optional<CoreError> error;
};

// Runs one operation and turns its result into text, which lets a table compare five different
// return types in one way. The module is taken as non-const because the two change forms need
// access to the body itself; nothing is written through that access here.
NavOutcome navigate(Op op, ParsedModule& m, const char* path) {
  // The two read operations put their copies in this arena, which is destroyed on return. The node
  // is therefore dumped to a string before leaving, and no pointer to it is handed out.
  Arena scratch;
  auto fail = [](const CoreError& e) { return NavOutcome{"", e}; };
  switch (op) {
    // Gives a kind name and no node. It stops at a suite without an index, so orelse/x/y is still
    // StmtList, and it accepts an index on value, as in value[5]. It refuses keywords and slice,
    // which the expression change form can enter.
    case Op::Resolve: {
      auto r = resolve_ast_path_kind(m.body, path);
      if (!r.ok()) return fail(r.error());
      return NavOutcome{std::string(*r), std::nullopt};
    }
    // Unlike the change form, this accepts the root path when the body is a single expression
    // statement: "f(x)" gives the call, while two statements, an assignment or an empty body give
    // an error.
    case Op::ReadExpression: {
      auto r = read_expression_at_path(m.body, path, scratch);
      if (!r.ok()) return fail(r.error());
      return NavOutcome{dump_expression(**r), std::nullopt};
    }
    // The path must end on a statement. A suite without an index, an expression field or the root
    // is an error, and a handler or case has to be followed by its body.
    case Op::ReadStatement: {
      auto r = read_statement_at_path(m.body, path, scratch);
      if (!r.ok()) return fail(r.error());
      return NavOutcome{dump_statement(**r), std::nullopt};
    }
    // Reaches places the read form refuses, such as keywords[1]/value, comparators[1] and slice,
    // but refuses the targets of a del, which the read form accepts.
    case Op::ExpressionMut: {
      auto r = expression_at_path_mut(m.body, path);
      if (!r.ok()) return fail(r.error());
      // Three steps: r gives the access, its slot points to the parent's pointer, and that pointer
      // leads to the node. The extra level is what lets a caller replace the node and not just
      // edit it.
      return NavOutcome{dump_expression(**r->slot), std::nullopt};
    }
    // The end of the path must be a call; x = y fails with "resolved to Name". On the way it
    // passes through func, args and the value of an attribute, but not through keywords or the
    // right side of an operator.
    case Op::CallMut: {
      auto r = call_at_path_mut(m.body, path);
      if (!r.ok()) return fail(r.error());
      return NavOutcome{dump_expression(*r->call), std::nullopt};
    }
  }
  // An outcome with neither result nor error, for a value outside the enumerators.
  return {};
}

// Rewrites the store and delete contexts in a dump to load. For x = y = 1 the node at targets[1]
// is dumped with a store context, while the expected text "y" parsed alone has a load context;
// after this both read the same.
std::string load_contexts(std::string text) {
  for (const char* ctx : {"ctx=Store", "ctx=Del"}) {
    // Each search starts again from the beginning. This ends because the replacement contains
    // neither of the searched texts, so every pass leaves one occurrence fewer.
    for (size_t at = text.find(ctx); at != std::string::npos; at = text.find(ctx)) {
      // The length comes from the searched text, as the two differ: ctx=Store is nine characters
      // and ctx=Del is seven.
      text.replace(at, std::string_view(ctx).size(), "ctx=Load");
    }
  }
  return text;
}

TEST(MaterializePaths, NavigationTable) {
  for (const NavRow& row : kNavRows) {
    SCOPED_TRACE(std::string(op_name(row.op)) + " " + row.path + " over\n" + row.source);
    // The source is parsed afresh for each row, so a row cannot be affected by what an earlier
    // navigation did to its module.
    ParsedModulePtr m = parse(row.source);
    ASSERT_TRUE(m);
    // Taken before navigating and with ranges, so that a node whose position alone was altered
    // also shows up in the comparison at the end of the row.
    std::string before = dump_with_ranges(*m);
    NavOutcome outcome = navigate(row.op, *m, row.path);
    if (row.error) {
      ASSERT_TRUE(outcome.error.has_value()) << outcome.result;
      expect_schema_error(*outcome.error, row.error);
    } else {
      // The message is read only when the assertion fails, which is just when an error is present.
      ASSERT_FALSE(outcome.error.has_value()) << outcome.error->message;
      if (row.op == Op::Resolve) {
        EXPECT_EQ(outcome.result, row.result);
      } else if (row.op == Op::ReadStatement) {
        // Contexts are compared as they are here. The expected text is a whole statement, so its
        // targets get the same contexts when parsed as in the original source.
        EXPECT_EQ(outcome.result, expected_dump(row.result));
      } else {
        // The expected expression is parsed on its own, so targets compare
        // without their contexts.
        EXPECT_EQ(load_contexts(outcome.result), load_contexts(expected_dump(row.result)));
      }
    }
    // Navigation never changes the body.
    EXPECT_EQ(dump_with_ranges(*m), before);
  }
}

TEST(MaterializePaths, CopiesKeepRangesAndLiveInTheGivenArena) {
  ParsedModulePtr m = parse("def f():\n    x = g(1)\n");
  ASSERT_TRUE(m);
  auto& assign = as<AssignStmt>(*as<FunctionDefStmt>(*m->body[0]).body[0]);
  {
    // The arena belongs to a second module that is freed at the end of this block. Copies that
    // shared nodes with the body would leave it damaged for the dump after the block.
    auto owner = std::make_unique<ParsedModule>();
    auto copy = read_expression_at_path(m->body, "body[0]/body[0]/value", owner->arena);
    ASSERT_TRUE(copy.ok());
    // Compares addresses: an equal pointer would mean the original node was returned and not a
    // copy.
    EXPECT_NE(*copy, assign.value);
    // The copy keeps the positions of the original source, so they still refer to the text of m
    // and not to anything in the owner module.
    EXPECT_EQ((*copy)->range.start, assign.value->range.start);
    EXPECT_EQ((*copy)->range.end, assign.value->range.end);
    auto statement = read_statement_at_path(m->body, "body[0]/body[0]", owner->arena);
    ASSERT_TRUE(statement.ok());
    EXPECT_NE(*statement, &assign);
    EXPECT_EQ((*statement)->range.start, assign.range.start);
    // The copies share nothing with the body: the body outlives them
    // unchanged, and they outlive nothing of it.
  }
  // Runs after the copies and their arena are gone, and walks the whole body to show that it still
  // holds its own nodes.
  EXPECT_EQ(dump(*m), expected_dump("def f():\n    x = g(1)\n"));
}

TEST(MaterializePaths, ChangeFormsGiveAccessInPlace) {
  ParsedModulePtr m = parse("x = f(a, k=b)\nif t:\n    y = g(c)\n");
  ASSERT_TRUE(m);
  // The path leads to b, the value of the keyword k. What comes back is the place in the keyword
  // that points to b, so assigning through it swaps the node in the tree.
  auto slot = expression_at_path_mut(m->body, "body[0]/value/keywords[0]/value");
  ASSERT_TRUE(slot.ok());
  // The new node and its text are made in the module's own arena, so they live as long as the tree
  // that will point to them. A node from a shorter-lived arena would dangle after the assignment
  // below.
  auto* name = m->arena.make<NameExpr>();
  name->id = m->arena.str("changed");
  *slot->slot = name;
  // The first change is already in place, and this path goes through the if statement, so the
  // second access works on a body that has been edited.
  auto call = call_at_path_mut(m->body, "body[1]/body[0]/value");
  ASSERT_TRUE(call.ok());
  // Empties the argument list of the call in the tree itself, turning g(c) into g(). On a copy
  // this would leave the body unchanged and the check below would fail.
  call->call->args.clear();
  expect_body(*m, "x = f(a, k=changed)\nif t:\n    y = g()\n");
}

}  // namespace

namespace {

// Every walk follows a path to the depth bound without running out of
// stack: down a long elif chain (each elif one suite deeper) and down an
// attribute chain of 2993 levels.
TEST(MaterializePaths, WalksReachTheDepthBound) {
  const int elifs = 2900;
  std::string chain = "if a:\n    pass\n";
  // An elif is parsed as an if that is the single statement in the orelse of the one before, so
  // each turn adds one level of nesting and not one more statement beside the others.
  for (int i = 0; i < elifs; ++i) chain += "elif a:\n    pass\n";
  chain += "else:\n    x = f(y)\n";
  ParsedModulePtr ifs = parse(chain);
  ASSERT_TRUE(ifs);
  // Starts at the outermost if and takes one orelse[0] for each elif, which ends on the if of the
  // last elif.
  std::string last_if = "body[0]";
  for (int i = 0; i < elifs; ++i) last_if += "/orelse[0]";
  // One more orelse[0] enters the final else and reaches x = f(y), at 1 + 2900 + 1 = 2902
  // segments.
  const std::string assign = last_if + "/orelse[0]";

  const int links = 2993;
  ParsedModulePtr attributes = parse("x = " + attribute_chain(links) + "\n");
  ASSERT_TRUE(attributes);
  // body[0]/value is the outermost attribute. Each further /value goes one level inwards, so after
  // 2993 of them the path stands on the name at the bottom of the chain, and one more must fail.
  std::string innermost = "body[0]/value";
  for (int i = 0; i < links; ++i) innermost += "/value";

  struct Row {
    Op op;
    // Not owned. The modules belong to ifs and attributes above, which outlive the rows, and all
    // rows on a module share a single parse.
    ParsedModule* module;
    std::string path;
    const char* result;  // as in the navigation table
    const char* error;
  };
  // The failing rows go wrong at the very end of their long paths, so the error has to come back
  // from full depth as well as the result.
  const Row rows[] = {
      {Op::Resolve, ifs.get(), last_if, "If", nullptr},
      {Op::Resolve, ifs.get(), assign + "/value/args[0]", "Name", nullptr},
      {Op::ReadStatement, ifs.get(), assign, "x = f(y)", nullptr},
      {Op::ReadExpression, ifs.get(), assign + "/value", "f(y)", nullptr},
      {Op::ExpressionMut, ifs.get(), assign + "/value/args[0]", "y", nullptr},
      {Op::CallMut, ifs.get(), assign + "/value", "f(y)", nullptr},
      {Op::ReadStatement, ifs.get(), assign + "/orelse[0]", nullptr,
       "native statement path cannot enter field `orelse` on Assign"},
      {Op::Resolve, attributes.get(), innermost, "Name", nullptr},
      {Op::ReadExpression, attributes.get(), innermost, "a", nullptr},
      {Op::ExpressionMut, attributes.get(), innermost, "a", nullptr},
      {Op::CallMut, attributes.get(), innermost, nullptr, "native call path resolved to Name"},
      {Op::Resolve, attributes.get(), innermost + "/value", nullptr,
       "native locator cannot resolve expression field `value` on Name"},
  };
  for (const Row& row : rows) {
    // Shows only the last 40 characters, since the paths run to thousands. A row's path must be at
    // least that long: with a shorter one the subtraction would wrap round and substr would throw.
    SCOPED_TRACE(std::string(op_name(row.op)) + " " + row.path.substr(row.path.size() - 40));
    NavOutcome outcome = navigate(row.op, *row.module, row.path.c_str());
    if (row.error) {
      ASSERT_TRUE(outcome.error.has_value()) << outcome.result;
      expect_schema_error(*outcome.error, row.error);
    } else if (row.op == Op::Resolve) {
      ASSERT_FALSE(outcome.error.has_value()) << outcome.error->message;
      EXPECT_EQ(outcome.result, row.result);
    } else {
      ASSERT_FALSE(outcome.error.has_value()) << outcome.error->message;
      // Both sides go through load_contexts as in the navigation table. This branch also takes the
      // statement row, which does no harm because the same rewriting is applied to the expected
      // dump.
      EXPECT_EQ(load_contexts(outcome.result), load_contexts(expected_dump(row.result)));
    }
  }
}

}  // namespace

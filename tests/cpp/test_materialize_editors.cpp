// Statement and expression editors: each row gives a body, a path and a
// payload, and the body expected afterwards (as the parse of its source,
// byte ranges ignored) or the exact message with the body left untouched.
#include <gtest/gtest.h>

#include "materialize_ir/editors.h"
#include "materialize_ir/nesting.h"
#include "materialize_test_support.h"

namespace {

using namespace materialize_testing;
using namespace tesvaro::materialize_ir;

// Written out in full so that the rows compare the exact words. The attribute chains of 2993 below
// are chosen to reach this number at the top level of a module, and any construct around them goes
// one over.
constexpr const char* kNesting = "native materialized body nesting exceeds 2993 levels";

// One case for check_edit, shared by the replacement and splice tests. What the payload text means
// is up to the callable each test passes in.
struct EditRow {
  const char* source;
  // Steps are separated by slashes and lead from the module body down to the slot; an index in
  // brackets picks an entry of a list.
  const char* path;
  std::string payload;   // an expression, or module text for statement payloads
  std::string expected;  // the source of the expected body, when `error` is null
  // Null means the edit must succeed. Otherwise this is the whole message, and the expected source
  // is not looked at.
  const char* error;
};

// Runs `edit`; on success the body is the expected one and re-parses, on
// failure the message is exact and the body is exactly as before.
template <class Edit>
void check_edit(const EditRow& row, Edit edit) {
  // The trace keeps only the first 80 characters of the payload, since the depth rows would
  // otherwise print thousands.
  SCOPED_TRACE(std::string(row.path) + " over\n" + row.source +
               "payload: " + row.payload.substr(0, 80));
  ParsedModulePtr m = parse(row.source);
  // A fatal assertion in this helper returns from the helper only, so the loop that called it goes
  // on with the next row.
  ASSERT_TRUE(m);
  // Taken with ranges and before the edit, so that a failed edit which had already moved or copied
  // a node would show.
  std::string before = dump_with_ranges(*m);
  // The callable parses its own payload and frees it on return. The body is examined after that,
  // so an edit that stored pointers to payload nodes instead of copies would leave it pointing at
  // freed memory.
  tesvaro::core::CoreStatus status = edit(*m);
  if (row.error) {
    ASSERT_FALSE(status.ok());
    expect_schema_error(status.error(), row.error);
    EXPECT_EQ(dump_with_ranges(*m), before);
  } else {
    ASSERT_TRUE(status.ok()) << status.error().message;
    expect_body(*m, row.expected);
  }
}

// Walks a path through statements and then through expression fields, and puts a copy of the
// payload in the place where the path ends.
TEST(MaterializeEditors, ReplaceExpression) {
  // At x = the chain counts 2993 and just fits; as an argument of f it would count 2994 and is
  // refused.
  const std::string chain = attribute_chain(2993);
  // Precedence needs no care, because trees are replaced and not text: c * d put at the right of a
  // + b becomes one operand. An index on a single field is accepted and has no effect, as in
  // value[7]. A path of one dot counts as empty and gives the same message as the empty path.
  // Slices, keywords and the test of an if cannot be entered by this editor, even though the nodes
  // exist.
  const EditRow rows[] = {
      {"x = 1\n", "body[0]/value", "f(y)", "x = f(y)\n", nullptr},
      {"x = a + b\n", "body[0]/value/right", "c * d", "x = a + c * d\n", nullptr},
      {"x = a + b\n", "body[0]/value/left", "c", "x = c + b\n", nullptr},
      {"x = o.m\n", "body[0]/value/value", "p", "x = p.m\n", nullptr},
      {"x = f(a)\n", "body[0]/value/func", "g", "x = g(a)\n", nullptr},
      {"x = f(a, b)\n", "body[0]/value/args[1]", "*c", "x = f(a, *c)\n", nullptr},
      {"x = [a, (b, c)]\n", "body[0]/value/elts[1]/elts[0]", "z", "x = [a, (z, c)]\n", nullptr},
      {"f(x)\n", "body[0]/value", "g", "g\n", nullptr},
      {"def f():\n    return 1\n", "body[0]/body[0]/value", "2", "def f():\n    return 2\n",
       nullptr},
      {"try:\n    pass\nexcept E:\n    y = 1\n", "body[0]/handlers[0]/body[0]/value", "2",
       "try:\n    pass\nexcept E:\n    y = 2\n", nullptr},
      {"if a:\n    pass\nelse:\n    y = 1\n", "body[0]/orelse[0]/value[7]", "3",
       "if a:\n    pass\nelse:\n    y = 3\n", nullptr},
      // The failures, in the order of the walk.
      {"x = 1\n", "body[0]/value[", "2", "", "invalid native AST path segment `value[`"},
      {"x = 1\n", "", "2", "", "expression replacement requires an expression path"},
      {"x = 1\n", ".", "2", "", "expression replacement requires an expression path"},
      {"x = 1\n", "value", "2", "",
       "native expression replacement expected body segment, got `value`"},
      {"x = 1\n", "body/value", "2", "", "body expression segment requires an index"},
      {"x = 1\n", "body[1]/value", "2", "", "native expression body index is out of range"},
      {"x = 1\n", "body[0]", "2", "",
       "expression replacement path must include a statement expression field"},
      {"def f():\n    return\n", "body[0]/body[0]/value", "2", "",
       "return expression value is missing"},
      {"def f():\n    pass\n", "body[0]/orelse[0]/value", "2", "",
       "statement suite path does not select a body"},
      {"def f():\n    pass\n", "body[0]/body[1]/value", "2", "", "statement index is out of range"},
      {"if a:\n    pass\n", "body[0]/test", "2", "",
       "native expression replacement cannot enter statement field `test` on If"},
      {"x = f(1)\n", "body[0]/value/args[1]", "z", "", "native expression index is out of range"},
      {"x = f(1)\n", "body[0]/value/args", "z", "", "args expression segment requires an index"},
      {"del a, b\n", "body[0]/targets[2]", "z", "", "native expression index is out of range"},
      {"x = y[1]\n", "body[0]/value/slice", "z", "",
       "native expression replacement cannot enter field `slice` on Subscript"},
      {"f(k=1)\n", "body[0]/value/keywords[0]/value", "z", "",
       "native expression replacement cannot enter field `keywords` on Call"},
      // Depth: a payload that fits under the slot goes in; one level more
      // fails before the change. Without the bound the body would hold a
      // tree one level deeper than any parse, and every later walk, copy
      // and ast build over it would recurse past the bound.
      {"x = f(y)\n", "body[0]/value", chain, "x = " + chain + "\n", nullptr},
      {"x = f(y)\n", "body[0]/value/args[0]", chain, "", kNesting},
  };
  for (const EditRow& row : rows) {
    check_edit(row, [&](ParsedModule& m) {
      ParsedModulePtr payload = parse(row.payload + "\n");
      // The payload line is parsed as an expression statement and its value is what gets placed;
      // the reference is good only while payload lives, that is, until this lambda returns.
      const Expr& e = *as<ExprStmt>(*payload->body[0]).value;
      return replace_expression_at_path(m, row.path, e);
    });
  }
}

// The range of the copy still refers to the text of the payload, so offsets in an edited body do
// not all belong to one source.
TEST(MaterializeEditors, ReplacedExpressionIsACopyWithItsRange) {
  ParsedModulePtr m = parse("x = 1\n");
  ParsedModulePtr payload = parse("(f(y))\n");
  const Expr* original = first_value(*payload);
  ASSERT_TRUE(replace_expression_at_path(*m, "body[0]/value", *original).ok());
  const Expr* placed = first_value(*m);
  // Must come before the payload is released below, since the comparison needs original to be a
  // live node.
  EXPECT_NE(placed, original);
  EXPECT_EQ(placed->range.start, original->range.start);
  EXPECT_EQ(placed->range.end, original->range.end);
  // The payload's tree can go away: the body holds its own copy.
  payload.reset();
  expect_body(*m, "x = f(y)\n");
}

// A try statement with all four kinds of suite, one statement in each, so a row can aim at any of
// them and see that the other three stay as they were.
const char* const kTry3 =
    "try:\n    a = 1\nexcept E:\n    b = 2\nelse:\n    c = 3\nfinally:\n    d = 4\n";

// Replaces the one statement at the path by any number of statements. An empty payload therefore
// deletes it, and this is how a suite can become empty.
TEST(MaterializeEditors, SpliceStatements) {
  // A whole statement whose nesting is 2993. It fits as a top-level statement, while the suite of
  // a def adds one level and makes it 2994.
  const std::string deep = "x = " + attribute_chain(2993) + "\n";
  // Whether an emptied suite gets a pass depends on the statement around it. Bodies need one, an
  // orelse does not, and a finalbody needs one only when the try has no handlers: after try,
  // except and finally the finally can vanish, after try and finally it becomes finally: pass.
  // Handlers and cases are branches and not statements, so a path must go on into their body, and
  // stopping at handlers[0] is an error.
  const EditRow rows[] = {
      {"def f():\n    a\n    b\n    c\n", "body[0]/body[1]", "x\ny\n",
       "def f():\n    a\n    x\n    y\n    c\n", nullptr},
      {"a\nb\nc\n", "body[2]", "", "a\nb\n", nullptr},
      {"a\nb\nc\n", "body[0]", "x\n", "x\nb\nc\n", nullptr},
      {"a\nb\nc\n", "body[1]", "x\ny\nz\n", "a\nx\ny\nz\nc\n", nullptr},
      {"def f():\n    if t:\n        a\n    b\n", "body[0]/body[0]/body[0]", "x\n",
       "def f():\n    if t:\n        x\n    b\n", nullptr},
      {kTry3, "body[0]/handlers[0]/body[0]", "x\n",
       "try:\n    a = 1\nexcept E:\n    x\nelse:\n    c = 3\nfinally:\n    d = 4\n", nullptr},
      {"match s:\n    case 1:\n        a\n", "body[0]/cases[0]/body[0]", "x\ny\n",
       "match s:\n    case 1:\n        x\n        y\n", nullptr},
      {"while t:\n    a\nelse:\n    b\n    c\n", "body[0]/orelse[1]", "x\n",
       "while t:\n    a\nelse:\n    b\n    x\n", nullptr},
      // An emptied orelse stays empty: it means no else.
      {"if a:\n    b\nelse:\n    c\n", "body[0]/orelse[0]", "", "if a:\n    b\n", nullptr},
      {kTry3, "body[0]/orelse[0]", "",
       "try:\n    a = 1\nexcept E:\n    b = 2\nfinally:\n    d = 4\n", nullptr},
      // The module body may be empty.
      {"a\n", "body[0]", "", "", nullptr},
      // An emptied required suite gets one pass. Unmended, each of these
      // bodies would be left with an empty suite (`def f():` and nothing),
      // which no Python accepts and which does not re-parse.
      {"def f():\n    a\n", "body[0]/body[0]", "", "def f():\n    pass\n", nullptr},
      {"async def f():\n    a\n", "body[0]/body[0]", "", "async def f():\n    pass\n", nullptr},
      {"class C:\n    a\n", "body[0]/body[0]", "", "class C:\n    pass\n", nullptr},
      {"for i in x:\n    a\nelse:\n    b\n", "body[0]/body[0]", "",
       "for i in x:\n    pass\nelse:\n    b\n", nullptr},
      {"while t:\n    a\n", "body[0]/body[0]", "", "while t:\n    pass\n", nullptr},
      {"if t:\n    a\nelse:\n    b\n", "body[0]/body[0]", "", "if t:\n    pass\nelse:\n    b\n",
       nullptr},
      {"with m:\n    a\n", "body[0]/body[0]", "", "with m:\n    pass\n", nullptr},
      {"try:\n    a\nexcept E:\n    b\n", "body[0]/body[0]", "",
       "try:\n    pass\nexcept E:\n    b\n", nullptr},
      {"try:\n    a\nexcept E:\n    b\n", "body[0]/handlers[0]/body[0]", "",
       "try:\n    a\nexcept E:\n    pass\n", nullptr},
      {"match s:\n    case 1:\n        a\n", "body[0]/cases[0]/body[0]", "",
       "match s:\n    case 1:\n        pass\n", nullptr},
      {"try:\n    a\nfinally:\n    b\n", "body[0]/finalbody[0]", "",
       "try:\n    a\nfinally:\n    pass\n", nullptr},
      // With handlers, a try needs no finally.
      {"try:\n    a\nexcept E:\n    b\nfinally:\n    c\n", "body[0]/finalbody[0]", "",
       "try:\n    a\nexcept E:\n    b\n", nullptr},
      // The failures.
      {"a\n", "body[x]", "x\n", "", "invalid native AST path index `body[x]`"},
      {"a\n", "", "x\n", "", "statement splice requires a statement path"},
      {"a\n", "x", "x\n", "", "native statement splice expected body segment, got `x`"},
      {"a\n", "body", "x\n", "", "body splice segment requires an index"},
      {"a\nb\nc\n", "body[3]", "x\n", "", "native splice body index is out of range"},
      {"if t:\n    pass\n", "body[0]/test", "x\n", "",
       "native statement splice cannot enter body on If"},
      {"f(x)\n", "body[0]/value", "x\n", "", "native statement splice cannot enter body on Expr"},
      {"def f():\n    pass\n", "body[0]/orelse[0]", "x\n", "",
       "native statement splice cannot enter body on FunctionDef"},
      {"def f():\n    pass\n", "body[0]/body", "x\n", "",
       "statement splice segment requires an index"},
      {"def f():\n    pass\n", "body[0]/body[1]", "x\n", "",
       "native splice body index is out of range"},
      {kTry3, "body[0]/handlers[0]", "x\n", "", "branch statement path must enter its body"},
      {kTry3, "body[0]/handlers[1]/body[0]", "x\n", "", "handler index is out of range"},
      {kTry3, "body[0]/handlers/body[0]", "x\n", "", "handlers path segment requires an index"},
      {"match s:\n    case 1:\n        a\n", "body[0]/cases[1]/body[0]", "x\n", "",
       "case index is out of range"},
      {"def f():\n    a\n", "body[0]/body[0]/value", "x\n", "",
       "native statement splice cannot enter body on Expr"},
      // Depth: the statement fits at the top level, not one suite down.
      {"a\n", "body[0]", deep, deep, nullptr},
      {"def f():\n    a\n", "body[0]/body[0]", deep, "", kNesting},
  };
  for (const EditRow& row : rows) {
    check_edit(row, [&](ParsedModule& m) {
      // An empty text parses to a module with no statements, which is how the deletion rows get
      // their empty list.
      ParsedModulePtr payload = parse(row.payload);
      // Copies pointers and adds const; the statements stay in the arena of payload, which
      // outlives the call below but not the lambda.
      std::vector<const Stmt*> statements(payload->body.begin(), payload->body.end());
      return splice_statements_at_path(m, row.path, statements);
    });
  }
}

// Swaps exactly one statement for another, so a suite cannot become empty this way and no pass is
// expected in any row.
TEST(MaterializeEditors, ReplaceStatement) {
  // Errors at the first level speak of replacement, and deeper ones speak of splice: body[9] gives
  // a replacement message, while body[0]/body[9] gives the message of the statement splice. Tests
  // or callers that match the text have to tell the two apart.
  const EditRow rows[] = {
      {"a\nb\nc\n", "body[1]", "x = 1\n", "a\nx = 1\nc\n", nullptr},
      {"def f():\n    a\n    b\n", "body[0]/body[1]", "return 2\n",
       "def f():\n    a\n    return 2\n", nullptr},
      {kTry3, "body[0]/finalbody[0]", "e\n",
       "try:\n    a = 1\nexcept E:\n    b = 2\nelse:\n    c = 3\nfinally:\n    e\n", nullptr},
      {"a\n", "", "x\n", "", "statement replacement requires a statement path"},
      {"a\n", "x", "x\n", "", "native statement replacement expected body segment, got `x`"},
      {"a\n", "body", "x\n", "", "body replacement segment requires an index"},
      {"a\nb\nc\n", "body[9]", "x\n", "", "native replacement body index is out of range"},
      // Below the top level the splice's walk and words apply.
      {"def f():\n    a\n", "body[0]/body[9]", "x\n", "",
       "native splice body index is out of range"},
      {"def f():\n    a\n", "body[0]/body", "x\n", "",
       "statement splice segment requires an index"},
      {"if t:\n    a\n", "body[0]/test", "x\n", "",
       "native statement splice cannot enter body on If"},
      {"a\n", "body[0]/body[", "x\n", "", "invalid native AST path segment `body[`"},
  };
  // The payload has to contain at least one statement, since its first one is taken without a
  // check.
  for (const EditRow& row : rows) {
    check_edit(row, [&](ParsedModule& m) {
      ParsedModulePtr payload = parse(row.payload);
      return replace_statement_at_path(m, row.path, *payload->body[0]);
    });
  }
}

// The pass that fills emptied suites is made in an arena given by the caller, and the node lives
// as long as that arena.
TEST(MaterializeEditors, PassStatement) {
  Arena arena;
  auto pass = make_pass_statement(arena);
  ASSERT_TRUE(pass.ok());
  EXPECT_EQ((*pass)->kind, StmtKind::Pass);
  // Made by parsing "pass\n", so it carries that parse's range.
  EXPECT_EQ((*pass)->range.start, 0u);
  // The end is exclusive and the newline is not part of the statement: four letters, bytes 0 to 4.
  EXPECT_EQ((*pass)->range.end, 4u);
  // A second call must give a node of its own. If two suites shared one node, an edit of one could
  // change the other.
  auto another = make_pass_statement(arena);
  ASSERT_TRUE(another.ok());
  EXPECT_NE(*pass, *another);
}

// Tests the repair step by itself, without a splice, by emptying suites by hand and checking the
// query before and after the fill.
TEST(MaterializeEditors, FillEmptiedSuites) {
  struct Row {
    const char* source;
    const char* expected;
  };
  // Every suite of the top-level statement is emptied, then filled.
  const Row rows[] = {
      {"try:\n    a\nexcept E:\n    b\nexcept F:\n    c\nelse:\n    d\nfinally:\n    e\n",
       "try:\n    pass\nexcept E:\n    pass\nexcept F:\n    pass\n"},
      {"try:\n    a\nfinally:\n    e\n", "try:\n    pass\nfinally:\n    pass\n"},
      {"for x in y:\n    a\nelse:\n    b\n", "for x in y:\n    pass\n"},
      {"match s:\n    case 1:\n        a\n    case 2:\n        b\n",
       "match s:\n    case 1:\n        pass\n    case 2:\n        pass\n"},
      {"def f():\n    a\n", "def f():\n    pass\n"},
      {"x = 1\n", "x = 1\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    ParsedModulePtr m = parse(row.source);
    // The module keeps ownership; the edits below go through this reference, so the final
    // comparison of m sees them.
    Stmt& s = *m->body[0];
    switch (s.kind) {
      case StmtKind::Try: {
        auto& t = as<TryStmt>(s);
        t.body.clear();
        // Each handler has its own body, and clearing only the body of the try would leave those
        // filled.
        for (auto* h : t.handlers) h->body.clear();
        t.orelse.clear();
        t.finalbody.clear();
        break;
      }
      case StmtKind::For:
        // The else of a loop is emptied as well, to show that it is dropped and not filled.
        as<ForStmt>(s).body.clear();
        as<ForStmt>(s).orelse.clear();
        break;
      case StmtKind::Match:
        for (auto* c : as<MatchStmt>(s).cases) c->body.clear();
        break;
      case StmtKind::FunctionDef:
        as<FunctionDefStmt>(s).body.clear();
        break;
      // The assignment has no suite to clear and shows that a statement without one passes through
      // unchanged.
      default:
        break;
    }
    // Doubles as a check on the switch: each statement but the assignment must now have a required
    // suite that is empty, otherwise the fill below would have nothing to prove.
    EXPECT_EQ(has_empty_required_suite(s), s.kind != StmtKind::Assign);
    ASSERT_TRUE(fill_emptied_suites(s, m->arena).ok());
    // An emptied optional suite, such as the else of the loop, is still empty at this point and
    // must not count as required.
    EXPECT_FALSE(has_empty_required_suite(s));
    expect_body(*m, row.expected);
  }
}

// An elif is stored as an If that is alone in the orelse of the If before it, which is why the
// first row reaches it through body[0]/orelse[0]. The reader takes any If at the path, so the
// plain one at body[0] is accepted too.
TEST(MaterializeEditors, ReadElifTarget) {
  struct Row {
    const char* source;
    const char* path;
    const char* expected;  // the If's source
    const char* error;
  };
  // When the path leads to another kind of statement, the message names the kind that was found.
  // The target read from the first row brings its own else along, because that else belongs to the
  // inner If.
  const Row rows[] = {
      {"if a:\n    b\nelif c:\n    d\nelse:\n    e\n", "body[0]/orelse[0]",
       "if c:\n    d\nelse:\n    e\n", nullptr},
      {"if a:\n    b\n", "body[0]", "if a:\n    b\n", nullptr},
      {"while a:\n    b\n", "body[0]", nullptr, "native elif target expected If, got While"},
      {"def f():\n    x = 1\n", "body[0]/body[0]", nullptr,
       "native elif target expected If, got Assign"},
      {"if a:\n    b\n", "", nullptr, "statement path cannot be the module root"},
      {"if a:\n    b\n", "body[0]/test", nullptr,
       "native statement path cannot enter field `test` on If"},
      {"if a:\n    b\n", "body[1]", nullptr, "native statement body index is out of range"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " over\n" + row.source);
    ParsedModulePtr m = parse(row.source);
    std::string before = dump_with_ranges(*m);
    // The result goes into an arena separate from that of the module, so it can be dumped while
    // the module is checked for changes.
    Arena arena;
    auto target = read_elif_target(m->body, row.path, arena);
    if (row.error) {
      ASSERT_FALSE(target.ok());
      expect_schema_error(target.error(), row.error);
    } else {
      ASSERT_TRUE(target.ok()) << target.error().message;
      // The first star opens the result and the second follows the pointer it holds.
      EXPECT_EQ(dump_statement(**target), expected_dump(row.expected));
    }
    // Placed after both branches so that it covers successful reads and refused ones alike.
    EXPECT_EQ(dump_with_ranges(*m), before);
  }
}

// Cuts a final /value and returns any other path as it is; there is no failure to report. The
// match needs the slash and the whole word at the very end: value alone, body[1]/values and
// body[2]/value/args[0] come back unchanged, and /value leaves an empty path.
TEST(MaterializeEditors, MarkerStatementPath) {
  const std::pair<const char*, const char*> rows[] = {
      {"body[2]/value", "body[2]"},
      {"body[0]/body[1]/value", "body[0]/body[1]"},
      {"/value", ""},
      {"value", "value"},
      {"body[1]/values", "body[1]/values"},
      {"body[2]/value/args[0]", "body[2]/value/args[0]"},
      {"", ""},
  };
  for (const auto& [path, expected] : rows) {
    EXPECT_EQ(marker_statement_path(path), expected) << path;
  }
}

// Cuts a final /test, but unlike the marker path it refuses whatever does not fit.
TEST(MaterializeEditors, ElifStatementPath) {
  struct Row {
    const char* path;
    const char* expected;
    const char* error;
  };
  // The slash decides between the messages: test alone has no statement path in front, while /test
  // has an empty one and succeeds. An index after test or a slash behind it means that the path
  // does not end in the test field, so body[0]/test[1] and body[0]/test/ are refused.
  const Row rows[] = {
      {"body[0]/orelse[0]/test", "body[0]/orelse[0]", nullptr},
      {"body[3]/test", "body[3]", nullptr},
      {"/test", "", nullptr},
      {"test", nullptr, "elif locator does not include a statement path"},
      {"", nullptr, "elif locator does not include a statement path"},
      {"body[0]/test[1]", nullptr, "elif locator must point at an if-test expression"},
      {"body[0]/value", nullptr, "elif locator must point at an if-test expression"},
      {"body[0]/test/", nullptr, "elif locator must point at an if-test expression"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    auto result = elif_statement_path(row.path);
    if (row.error) {
      ASSERT_FALSE(result.ok());
      expect_schema_error(result.error(), row.error);
    } else {
      ASSERT_TRUE(result.ok());
      EXPECT_EQ(*result, row.expected);
    }
  }
}

}  // namespace

namespace {

// The nesting measure that the splices check never rejects what the parser
// accepts: at the deepest nesting each construct parses with, the measure
// stays within the bound, so a payload taken from any parse fits where it
// came from.
TEST(MaterializeEditors, NestingOfTheDeepestParsesIsWithinTheBound) {
  using Build = std::string (*)(int);
  // Each builder turns n into source with n repetitions of its construct. The lambdas capture
  // nothing, which is what lets them convert to the plain function pointer type.
  const std::pair<const char*, Build> constructs[] = {
      {"unary", [](int n) { return std::string(n, '-') + "x\n"; }},
      {"not",
       [](int n) {
         std::string s;
         for (int i = 0; i < n; ++i) s += "not ";
         return s + "x\n";
       }},
      {"calls",
       [](int n) {
         // Calls nest to the left: in x()()() the outermost node is the last call, and x lies at
         // the bottom.
         std::string s = "x";
         for (int i = 0; i < n; ++i) s += "()";
         return s + "\n";
       }},
      {"subscripts",
       [](int n) {
         std::string s = "x";
         for (int i = 0; i < n; ++i) s += "[0]";
         return s + "\n";
       }},
      {"attributes", [](int n) { return "y = " + attribute_chain(n) + "\n"; }},
      {"sums",
       [](int n) {
         // Sums group to the left, so x+x+x is (x+x)+x and the depth grows along the left operand.
         std::string s = "x";
         for (int i = 0; i < n; ++i) s += "+x";
         return s + "\n";
       }},
      {"powers",
       [](int n) {
         // Powers group to the right, so x**x**x is x**(x**x); together with the sums this covers
         // chains that deepen on either side.
         std::string s = "x";
         for (int i = 0; i < n; ++i) s += "**x";
         return s + "\n";
       }},
      {"conditionals",
       [](int n) {
         // Each further conditional lies in the else part of the one before: with n = 2 the tree
         // is x if y else (x if y else z).
         std::string s;
         for (int i = 0; i < n; ++i) s += "x if y else ";
         return s + "z\n";
       }},
      {"lambdas",
       [](int n) {
         std::string s;
         for (int i = 0; i < n; ++i) s += "lambda: ";
         return s + "x\n";
       }},
      {"elifs",
       [](int n) {
         // The text stays flat, but each elif is an If inside the orelse of the previous one, so
         // the depth here comes from statements and not from expressions.
         std::string s = "if a:\n    pass\n";
         for (int i = 0; i < n; ++i) s += "elif a:\n    pass\n";
         return s;
       }},
      {"defaults", [](int n) { return "def f(x=" + attribute_chain(n) + "):\n    pass\n"; }},
      {"nested def", [](int n) { return "def f():\n    y = " + attribute_chain(n) + "\n"; }},
  };
  for (const auto& [name, build] : constructs) {
    SCOPED_TRACE(name);
    // The largest n that parses (the parse of n is monotone in n).
    int lo = 0, hi = 8000;
    while (lo < hi) {
      // Rounds up so that the range always shrinks. With lo = 5 and hi = 6 this tries 6; rounding
      // down would try 5 again, leave lo where it is and never end.
      int mid = (lo + hi + 1) / 2;
      if (parse_python_module(build(mid), "<test>").ok()) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    // Guards against an empty proof: a builder with a mistake in its source would stop at a tiny
    // n, and the bound below would then hold without testing anything.
    ASSERT_GT(lo, 100);
    // Parsed once more because the search kept only the number and not the module.
    ParseOutcome deepest = parse_python_module(build(lo), "<test>");
    ASSERT_TRUE(deepest.ok());
    for (const Stmt* s : deepest.module->body) {
      // Equality is not demanded, since a construct may hit another limit of the parser before the
      // tree is that deep; what matters is that no accepted parse measures above the bound.
      EXPECT_LE(statement_nesting(*s), pyparse::kMaxTreeDepth) << "at n = " << lo;
    }
  }
}

}  // namespace

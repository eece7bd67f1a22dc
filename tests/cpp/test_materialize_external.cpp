// External literals: parsing the literal and substituting it.
#include <gtest/gtest.h>

#include <string>

#include "materialize_ir/external_literal.h"
#include "materialize_test_support.h"
#include "pyparse/deep_copy.h"

namespace {

using namespace pyparse;
using namespace tesvaro::materialize_ir;
using materialize_testing::dump;
using materialize_testing::error_text;
using materialize_testing::expect_body;
using materialize_testing::parse;

// Each row parses one literal source and expects either an expression equal to the one parsed from
// `expected`, or an exact error message. A row fills one of the two fields and leaves the other
// null.
TEST(MaterializeExternal, ParseLiteral) {
  struct Row {
    const char* source;
    const char* expected;  // source of the expected expression, or nullptr
    const char* error;
  };
  // Two separate rules are exercised. The source must hold one statement, so `1; 2` fails although
  // it is a single line, and an empty or comment-only source fails with the same message because
  // it holds no statement at all. That one statement must also be an expression, which `x = 1` and
  // `pass` are not. Trailing newlines, comments and outer parentheses make no difference to the
  // result.
  const Row rows[] = {
      {"1", "1", nullptr},
      {"1\n", "1", nullptr},
      {"(a, b)  # the pair", "(a, b)", nullptr},
      {"x = 1", nullptr, "external literal source must be an expression"},
      {"pass", nullptr, "external literal source must be an expression"},
      {"import a", nullptr, "external literal source must be an expression"},
      {"1; 2", nullptr, "external literal source must contain exactly one expression"},
      {"1\n2\n", nullptr, "external literal source must contain exactly one expression"},
      {"", nullptr, "external literal source must contain exactly one expression"},
      {"# only a comment", nullptr, "external literal source must contain exactly one expression"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    auto parsed = parse_external_literal(row.source);
    if (row.error != nullptr) {
      // ASSERT rather than EXPECT, because the next line reads the error, which makes sense only
      // for a failed result.
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(error_text(parsed.error()), row.error);
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    auto want = parse(row.expected);
    ASSERT_TRUE(want);
    // The dump helper is given whole modules, so the bare expression is wrapped in a one-statement
    // module first. The wrapper only points at the expression and does not copy it, so `parsed`
    // has to stay alive until the comparison is done. The cast is needed because the statement's
    // field is a non-const pointer; nothing here writes through it.
    ParsedModule got;
    auto* statement = got.arena.make<ExprStmt>();
    statement->value = const_cast<Expr*>(parsed->expression);
    got.body.push_back(statement);
    EXPECT_EQ(dump(got), dump(*want));
  }
}

TEST(MaterializeExternal, ParseFailureIsASyntaxErrorOfItsFilename) {
  // The parenthesis is left open, so the parser itself rejects the text, unlike the table above,
  // where most failing sources are valid Python of the wrong shape.
  auto parsed = parse_external_literal("(1 +");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().kind, tesvaro::core::CoreErrorKind::kSyntax);
  EXPECT_EQ(parsed.error().filename, "<tesvaro-external>");
  // Only the fixed part of the message is checked, so the test does not depend on the parser's
  // wording or on the exact offset.
  EXPECT_NE(parsed.error().message.find(" at byte offset "), std::string::npos);
}

// One substitution case. The count covers replaced loads and bind declarations alike, including
// declarations that are dropped: `tesvaro_bind_external(x)` followed by `y = x` gives 2, although
// the literal appears once in the result.
struct SubstituteRow {
  const char* source;
  const char* expected;  // nullptr: unchanged
  uint64_t count;
};

// The bound name is x and the literal `(v + 1)` throughout.
TEST(MaterializeExternal, SubstituteTable) {
  // The shadowing rows follow where Python evaluates each part. In `def f(x=x, *, k: x = 1) -> x`
  // the default and both annotations belong to the enclosing scope and are replaced, giving 3,
  // while the body sees the parameter and is kept. In `[x for x in x]` only the first iterable is
  // outside the comprehension's scope, giving 1. A `for` target shadows its own body and `else`
  // but not later statements, an `except` name shadows only its own handler, and `global x` does
  // not shadow at all.
  const SubstituteRow rows[] = {
      {"print(x)\n", "print(v + 1)\n", 1},
      {"x = 1\ndel x\n", nullptr, 0},
      {"obj.x\nx.attr.b\n", "obj.x\n(v + 1).attr.b\n", 1},
      // A module-level binding does not stop the substitution.
      {"x = 1\nprint(x)\n", "x = 1\nprint(v + 1)\n", 1},
      // Declarations go, except a lone one, which becomes the literal.
      {"tesvaro_bind_external(x)\ny = x\n", "y = v + 1\n", 2},
      {"tesvaro_bind_external(x)\n", "v + 1\n", 1},
      {"if c:\n    tesvaro_bind_external(x)\n", "if c:\n    v + 1\n", 1},
      {"tesvaro_bind_external(x)\nm.tesvaro_bind_external(x)\n", "", 2},
      // Emptied required suites get one pass; the module body may be
      // empty. Unmended, both would be a `def` and a `for` without a body.
      {"def f():\n    tesvaro_bind_external(x)\n    tesvaro_bind_external(x)\n",
       "def f():\n    pass\n", 2},
      {"for i in r:\n    tesvaro_bind_external(x)\n    tesvaro_bind_external(x)\nelse:\n"
       "    tesvaro_bind_external(x)\n    tesvaro_bind_external(x)\n",
       "for i in r:\n    pass\n", 4},
      // The `external` keyword of tesvaro_ref.
      {"tesvaro_ref(external=x)\n", "tesvaro_ref(v + 1)\n", 1},
      {"tesvaro_ref('a', external=x, mode=1)\n", "tesvaro_ref('a', v + 1, mode=1)\n", 1},
      {"tesvaro_ref(external=tesvaro_bind_external(x))\n", "tesvaro_ref(v + 1)\n", 1},
      {"tesvaro_ref(external=y)\n", nullptr, 0},
      {"o.tesvaro_ref(external=y, k=x)\n", "o.tesvaro_ref(external=y, k=v + 1)\n", 1},
      // Not bind calls: walked as ordinary calls.
      {"tesvaro_bind_external(x, y)\n", "tesvaro_bind_external(v + 1, y)\n", 1},
      {"tesvaro_bind_external(x, k=1)\n", "tesvaro_bind_external(v + 1, k=1)\n", 1},
      {"f(tesvaro_bind_external(x))\n", "f(v + 1)\n", 1},
      // Shadowing.
      {"def f(x=x, *, k: x = 1) -> x:\n    return x\n",
       "def f(x=v + 1, *, k: (v + 1) = 1) -> (v + 1):\n    return x\n", 3},
      {"def f[T: x](a):\n    return x\n", "def f[T: (v + 1)](a):\n    return v + 1\n", 2},
      {"g = lambda x, d=x: x\n", "g = lambda x, d=v + 1: x\n", 1},
      {"r = [x for x in xs]\n", nullptr, 0},
      {"r = [x for x in x]\n", "r = [x for x in (v + 1)]\n", 1},
      {"r = [x + 1 for y in x if x]\n", "r = [(v + 1) + 1 for y in (v + 1) if (v + 1)]\n", 3},
      {"r = [x for y in ys for x in y if x]\n", nullptr, 0},
      {"r = {x: x for (a, *x) in x}\n", "r = {x: x for (a, *x) in (v + 1)}\n", 1},
      {"for x in x:\n    use(x)\nelse:\n    use(x)\n",
       "for x in (v + 1):\n    use(x)\nelse:\n    use(x)\n", 1},
      {"try:\n    x\nexcept x as x:\n    use(x)\nexcept E:\n    use(x)\nfinally:\n    x\n",
       "try:\n    v + 1\nexcept (v + 1) as x:\n    use(x)\nexcept E:\n    use(v + 1)\nfinally:\n"
       "    v + 1\n",
       4},
      {"match x:\n    case [x] if x:\n        use(x)\n    case {'k': _, **x}:\n        use(x)\n"
       "    case _ if x:\n        use(x)\n",
       "match v + 1:\n    case [x] if x:\n        use(x)\n    case {'k': _, **x}:\n        use(x)\n"
       "    case _ if (v + 1):\n        use(v + 1)\n",
       3},
      {"def f():\n    x = 2\n    return x\n", nullptr, 0},
      {"def f():\n    for x in xs:\n        pass\n    return x\n",
       "def f():\n    for x in xs:\n        pass\n    return v + 1\n", 1},
      {"def f():\n    (x := 1)\n    return x\n", nullptr, 0},
      {"def f():\n    y = [(x := 1) for _ in r]\n    return x\n",
       "def f():\n    y = [(x := 1) for _ in r]\n    return v + 1\n", 1},
      {"def f():\n    import x.y\n    return x\n", nullptr, 0},
      {"def f():\n    from m import y as x\n    return x\n", nullptr, 0},
      {"def f():\n    def x():\n        pass\n    return x\n", nullptr, 0},
      {"def f():\n    global x\n    return x\n", "def f():\n    global x\n    return v + 1\n", 1},
      {"class C(x):\n    x = 1\n    y = x\n", "class C(v + 1):\n    x = 1\n    y = x\n", 1},
      {"with open(x) as x:\n    use(x)\n", "with open(v + 1) as x:\n    use(v + 1)\n", 2},
      {"while x:\n    async def g():\n        await x\n",
       "while v + 1:\n    async def g():\n        await (v + 1)\n", 2},
      {"s = f'{x!r:{x}}'\nd = {x: x, **x}\nt = x[x:x]\n",
       "s = f'{(v + 1)!r:{(v + 1)}}'\nd = {(v + 1): (v + 1), **(v + 1)}\nt = (v + 1)[(v + 1):(v + "
       "1)]\n",
       8},
      {"import x\nfrom x import x\ntype x = x\n", nullptr, 0},
  };
  auto literal = parse_external_literal("(v + 1)");
  ASSERT_TRUE(literal.ok());
  for (const SubstituteRow& row : rows) {
    SCOPED_TRACE(row.source);
    auto module = parse(row.source);
    ASSERT_TRUE(module);
    // Substitution edits the module in place, so the reference dump has to be taken before the
    // call.
    const std::string before = dump(*module);
    // The `false` states that the name is not already shadowed in this statement list. The literal
    // is parsed once and shared by every row, while each row parses its own module, so no row sees
    // the edits of another.
    auto count =
        substitute_external_literal(module->body, "x", *literal->expression, false, module->arena);
    ASSERT_TRUE(count.ok()) << count.error().message;
    // In the f-string row the count is 8: two in `{x!r:{x}}`, three in `{x: x, **x}` and three in
    // `x[x:x]`. A nested format spec and a `**` entry count like any other load.
    EXPECT_EQ(*count, row.count);
    // Unchanged rows compare dumps as well as the count, so an edit that went uncounted would
    // still be caught.
    if (row.expected == nullptr) {
      EXPECT_EQ(dump(*module), before);
    } else {
      expect_body(*module, row.expected);
    }
  }
}

// With the shadowed argument set to true the whole list is skipped. Even the bind declaration
// stays in place and counts as nothing, whereas the same source with false would lose the
// declaration and get the literal inside `print`.
TEST(MaterializeExternal, ShadowedListIsLeftAlone) {
  auto literal = parse_external_literal("1");
  ASSERT_TRUE(literal.ok());
  auto module = parse("tesvaro_bind_external(x)\nprint(x)\n");
  const std::string before = dump(*module);
  auto count =
      substitute_external_literal(module->body, "x", *literal->expression, true, module->arena);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 0u);
  EXPECT_EQ(dump(*module), before);
}

TEST(MaterializeExternal, EverySiteGetsItsOwnCopyWithTheLiteralsRanges) {
  auto literal = parse_external_literal("[v]");
  ASSERT_TRUE(literal.ok());
  auto module = parse("f(x, x, x)\n");
  auto count =
      substitute_external_literal(module->body, "x", *literal->expression, false, module->arena);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 3u);
  // The call node is still the one in the module body; its arguments have been swapped for copies
  // of the literal.
  const auto& call = as<CallExpr>(*as<ExprStmt>(*module->body[0]).value);
  ASSERT_EQ(call.args.size(), 3u);
  // These compare node addresses, not contents. If two sites shared a node, a later in-place edit
  // at one of them would also show up at the other.
  EXPECT_NE(call.args[0], call.args[1]);
  EXPECT_NE(call.args[1], call.args[2]);
  EXPECT_NE(call.args[0], literal->expression);
  // Editing one copy leaves the others and the literal alone.
  as<SequenceExpr>(*call.args[0]).elts.clear();
  EXPECT_EQ(as<SequenceExpr>(*call.args[1]).elts.size(), 1u);
  EXPECT_EQ(as<SequenceExpr>(*literal->expression).elts.size(), 1u);
  // Copies keep the literal's byte ranges.
  EXPECT_EQ(call.args[2]->range.start, literal->expression->range.start);
  // The ranges are therefore offsets into the literal's own text `[v]`, not into the module
  // source. Code that maps a node back to source text must not assume that the nodes of one module
  // all refer to the same text.
  EXPECT_EQ(call.args[2]->range.end, literal->expression->range.end);
}

// A copy that would nest deeper than a materialized body may is refused
// before anything changes; unmended, the result would be deeper than any
// later walk or the ast builder can safely recurse.
TEST(MaterializeExternal, TooDeepCopyFailsBeforeAnyChange) {
  // Two shallow sites come before the deep one. A walk that replaced sites as it met them would
  // already have changed both by the time it reached the failing third, which is what the dump
  // comparison below would reveal.
  std::string source = "tesvaro_bind_external(x)\ny = x\nr = ";
  for (int i = 0; i < 1500; ++i) source += "-";
  source += "x\n";
  auto module = parse(source);
  ASSERT_TRUE(module);
  struct Row {
    int links;
    const char* error;
  };
  // The deep `x` sits under 1500 unary minuses. A literal of 1999 links brings that to about 3500
  // levels, over the limit of 2993, while 1400 links bring it to about 2900 and pass.
  const Row rows[] = {
      {1999, "native materialized body nesting exceeds 2993 levels"},
      {1400, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.links);
    std::string text = "v";
    // Counting starts at 1 because `v` is itself the first link, so three links give `v.a.a`.
    for (int i = 1; i < row.links; ++i) text += ".a";
    auto literal = parse_external_literal(text);
    ASSERT_TRUE(literal.ok());
    // Each row works on its own clone, since the passing row edits the tree it is given.
    auto copy = clone_module(*module);
    const std::string before = dump(*copy);
    auto count =
        substitute_external_literal(copy->body, "x", *literal->expression, false, copy->arena);
    if (row.error != nullptr) {
      ASSERT_FALSE(count.ok());
      EXPECT_EQ(error_text(count.error()), row.error);
      // Comparing inside EXPECT_TRUE keeps a failure from printing both very long dumps.
      EXPECT_TRUE(dump(*copy) == before);
    } else {
      ASSERT_TRUE(count.ok());
      EXPECT_EQ(*count, 3u);  // the fully parenthesised test unparse is too deep to re-parse
    }
  }
}

// Checks which statements count as binding `x` in their own scope. Bindings nested in the suites
// of `if`, `for`, `with` and `try` count, but those inside a function, class or lambda body do
// not.
TEST(MaterializeExternal, BindingPredicates) {
  struct Row {
    const char* source;  // the first statement is examined
    bool binds;
  };
  // Some near pairs mark the limits. `a[x] = 1` only reads `x`, and `x.y = 1` sets an attribute. A
  // walrus in a decorator counts because decorators run in the enclosing scope. `import x.y` binds
  // `x`, but `import y.x` binds `y`. A `with` target counts, while a `for` target and an `except`
  // name do not, which matches the substitution table, where those two shadow only their own
  // suites.
  const Row rows[] = {
      {"x = 1\n", true},
      {"x.y = 1\n", false},
      {"a[x] = 1\n", false},
      {"(a, [b, *x]) = t\n", true},
      {"x += 1\n", true},
      {"x: int\n", true},
      {"del x\n", true},
      {"f(x)\n", false},
      {"f(y := 1, [x := 2])\n", true},
      {"f(lambda: (x := 1))\n", false},
      {"def x():\n    pass\n", true},
      {"@d(x := 1)\ndef f():\n    pass\n", true},
      {"def f(x):\n    x = 1\n", false},
      {"class x:\n    pass\n", true},
      {"class C:\n    x = 1\n", false},
      {"for x in y:\n    pass\n", false},
      {"for a in b:\n    x = 1\n", true},
      {"with a as x:\n    pass\n", true},
      {"with a as (b, c):\n    x = 1\n", true},
      {"match s:\n    case {'k': [x]}:\n        pass\n", true},
      {"match s:\n    case C(k=x as y):\n        pass\n", true},
      {"match s:\n    case x.y:\n        pass\n", false},
      {"try:\n    pass\nexcept E as x:\n    pass\n", false},
      {"try:\n    pass\nfinally:\n    x = 1\n", true},
      {"import x.y\n", true},
      {"import y.x\n", false},
      {"import y as x\n", true},
      {"from m import x\n", true},
      {"from m import x as y\n", false},
      {"global x\n", false},
      {"type x = int\n", true},
      {"if a:\n    pass\nelse:\n    x = 1\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    auto module = parse(row.source);
    ASSERT_TRUE(module);
    // The predicate takes a statement list, so the one statement is put in a list of its own. The
    // list borrows the module's arena and holds a pointer to the same node, so it must not outlive
    // the module.
    List<Stmt*> first(module->arena.resource());
    first.push_back(module->body[0]);
    EXPECT_EQ(statements_bind_name(first, "x"), row.binds);
  }
}

}  // namespace

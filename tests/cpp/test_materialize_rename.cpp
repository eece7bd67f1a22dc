// Identifier renaming through parsed bodies.
#include <gtest/gtest.h>

#include <string>

#include "materialize_ir/rename.h"
#include "materialize_test_support.h"

namespace {

using namespace pyparse;
using namespace tesvaro::materialize_ir;
using materialize_testing::dump;
using materialize_testing::expect_body;
using materialize_testing::parse;

struct RenameRow {
  const char* source;
  const char* old_name;
  const char* new_name;
  const char* expected;  // nullptr: unchanged
  uint64_t count;
};

// Renames one statement at a time and adds up the counts. The module's own arena is passed, so
// whatever a rename builds lives as long as the tree it goes into.
uint64_t rename_each_statement(ParsedModule& module, std::string_view old_name,
                               std::string_view new_name) {
  uint64_t count = 0;
  for (Stmt* s : module.body) count += rename_in_statement(*s, old_name, new_name, module.arena);
  return count;
}

// The count tells how many identifiers changed. In the first row these are the parameter, the
// operand, the keyword name and its value, 4 in all; the attribute in `obj.x` and the string 'x'
// stay. A `__tesvaro_arg__` suffix is ignored in the comparison and goes away with the rename, but
// only one is taken off: with two, `x__tesvaro_arg__` is left, which is not `x`.
TEST(MaterializeRename, Table) {
  // Renaming the argument of tesvaro_pass or tesvaro_import also settles the call's keywords:
  // `outer_bind` goes, `bound=True` is added or replaces the value of a `bound` already there, and
  // other keywords stay. These changes are not counted, hence the 1 in those rows. If the argument
  // is another name, or an attribute such as `q.x`, the call stays as it was. tesvaro_keep and
  // tesvaro_export get no such treatment.
  const RenameRow rows[] = {
      {"def f(x): return x + g(x=x, z=obj.x, s='x')\n", "x", "y",
       "def f(y): return y + g(y=y, z=obj.x, s='x')\n", 4},
      {"x__tesvaro_arg__ = 1\n", "x", "y", "y = 1\n", 1},
      {"x__tesvaro_arg____tesvaro_arg__ = xx\n", "x", "y", nullptr, 0},
      {"import x.sub as x__tesvaro_arg__\n", "x", "y", "import y.sub as y\n", 2},
      {"from x import x\n", "x", "y", "from y import y\n", 2},
      {"import a.x.b\nfrom a.x__tesvaro_arg__ import b as x\n", "x", "y",
       "import a.y.b\nfrom a.y import b as y\n", 3},
      // An old name with a dot matches no component.
      {"import x.sub as x__tesvaro_arg__\nfrom x import x\n", "x.sub", "y", nullptr, 0},
      {"def f():\n    global x\n    x = 1\n    nonlocal_ = x\n", "x", "y",
       "def f():\n    global x\n    y = 1\n    nonlocal_ = y\n", 2},
      // Bound-marker keyword rewrite.
      {"tesvaro_pass(x, outer_bind=True)\n", "x", "y", "tesvaro_pass(y, bound=True)\n", 1},
      {"tesvaro_import(x__tesvaro_arg__, bound=False, other=1)\n", "x", "y",
       "tesvaro_import(y, bound=True, other=1)\n", 1},
      {"tesvaro_pass(x)\n", "x", "y", "tesvaro_pass(y, bound=True)\n", 1},
      {"m.tesvaro_import(x, outer_bind=1, k=2, outer_bind=3)\n", "x", "y",
       "m.tesvaro_import(y, k=2, bound=True)\n", 1},
      {"tesvaro_pass(z, outer_bind=True)\n", "x", "y", nullptr, 0},
      {"tesvaro_pass(q.x, outer_bind=True)\n", "x", "y", nullptr, 0},
      {"tesvaro_keep(x)\n", "x", "y", "tesvaro_keep(y)\n", 1},
      {"tesvaro_export(x, outer_bind=True)\n", "x", "y", "tesvaro_export(y, outer_bind=True)\n", 1},
      // Patterns: capture names, not keyword attributes nor dotted values.
      {"match p:\n    case Point(x=x) | [*x] | {**x}:\n        pass\n", "x", "y",
       "match p:\n    case Point(x=y) | [*y] | {**y}:\n        pass\n", 3},
      {"match p:\n    case Color.x:\n        pass\n", "x", "y", nullptr, 0},
      {"match x:\n    case x(1, k=[x, *_]) as x if x:\n        x\n", "x", "y",
       "match y:\n    case y(1, k=[y, *_]) as y if y:\n        y\n", 6},
      {"match p:\n    case {'x': 1, **rest}:\n        pass\n", "rest", "r",
       "match p:\n    case {'x': 1, **r}:\n        pass\n", 1},
      // Lambdas and comprehensions are renamed like everything else.
      {"f = lambda x, *x__tesvaro_arg__, **kw: x\n", "x", "y", "f = lambda y, *y, **kw: y\n", 3},
      {"r = [x for x in xs if x]\ns = {x: x for x in xs}\n", "x", "y",
       "r = [y for y in xs if y]\ns = {y: y for y in xs}\n", 6},
      {"class x(x, metaclass=x):\n    x = 1\n", "x", "y", "class y(y, metaclass=y):\n    y = 1\n",
       4},
      {"class C(metaclass=M):\n    pass\n", "metaclass", "y", nullptr, 0},
      {"try:\n    x\nexcept x as x:\n    x\nelse:\n    x\nfinally:\n    x\n", "x", "y",
       "try:\n    y\nexcept y as y:\n    y\nelse:\n    y\nfinally:\n    y\n", 6},
      // Type parameters are not visited.
      {"def f[x](a: x = x) -> x:\n    pass\n", "x", "y", "def f[x](a: y = y) -> y:\n    pass\n", 3},
      {"with x as (x, z):\n    del x\n", "x", "y", "with y as (y, z):\n    del y\n", 3},
      {"s = f'{x!r:{x}}' + 'x'\nd = {**x, x: x}\n", "x", "y",
       "s = f'{y!r:{y}}' + 'x'\nd = {**y, y: y}\n", 5},
      {"for x in x:\n    x += 1\nelse:\n    assert x, x\nwhile x:\n    raise x from x\n", "x", "y",
       "for y in y:\n    y += 1\nelse:\n    assert y, y\nwhile y:\n    raise y from y\n", 8},
      {"x: x = x[x:x:x]\ntype T = x\nasync def g():\n    await x\n    yield x\n    return (yield "
       "from x)\n",
       "x", "y",
       "y: y = y[y:y:y]\ntype T = y\nasync def g():\n    await y\n    yield y\n    return (yield "
       "from y)\n",
       10},
      {"a = b\n", "x", "y", nullptr, 0},
  };
  for (const RenameRow& row : rows) {
    SCOPED_TRACE(row.source);
    auto module = parse(row.source);
    ASSERT_TRUE(module);
    // Taken first because the rename edits the tree in place. A count of 0 would not be enough for
    // the rows that expect no change, since keyword rewriting is not counted.
    const std::string before = dump(*module);
    EXPECT_EQ(rename_each_statement(*module, row.old_name, row.new_name), row.count);
    if (row.expected == nullptr) {
      EXPECT_EQ(dump(*module), before);
    } else {
      expect_body(*module, row.expected);
    }
  }
}

TEST(MaterializeRename, StatementListAndBuiltKeyword) {
  // The two statements take the two routes to `bound=True`: the first has a `bound` whose value is
  // replaced, the second has none and gets one appended.
  auto module = parse("tesvaro_pass(x, bound=False)\ntesvaro_import(x)\n");
  ASSERT_TRUE(module);
  EXPECT_EQ(rename_in_statements(module->body, "x", "y", module->arena), 2u);
  // The replaced value and the appended keyword are built, range (0, 0);
  // the kept keyword keeps its range.
  const auto& first = as<CallExpr>(*as<ExprStmt>(*module->body[0]).value);
  ASSERT_EQ(first.keywords.size(), 1u);
  EXPECT_NE(first.keywords[0]->range.end, 0u);
  EXPECT_EQ(first.keywords[0]->value->range.end, 0u);
  const auto& second = as<CallExpr>(*as<ExprStmt>(*module->body[1]).value);
  ASSERT_EQ(second.keywords.size(), 1u);
  EXPECT_EQ(second.keywords[0]->range.start, 0u);
  EXPECT_EQ(second.keywords[0]->range.end, 0u);
  EXPECT_EQ(second.keywords[0]->value->range.end, 0u);
  // The renamed Name keeps its range.
  EXPECT_NE(second.args[0]->range.end, 0u);
}

TEST(MaterializeRename, DottedAndIdentifierRules) {
  struct Row {
    const char* text;
    const char* expected;
    uint64_t count;
  };
  // Components between dots are compared whole, so `xx` is left alone, and the suffix is dropped
  // per component, which gives two matches in the second row. In "x." the empty part after the dot
  // stays, and an empty text has nothing to rename.
  const Row rows[] = {
      {"x", "y", 1}, {"x.x__tesvaro_arg__.z", "y.y.z", 2}, {"a.xx.b", "a.xx.b", 0}, {"x.", "y.", 1},
      {"", "", 0},
  };
  Arena arena;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Str text = arena.str(row.text);
    EXPECT_EQ(rename_dotted_name(text, "x", "y"), row.count);
    EXPECT_EQ(std::string_view(text), row.expected);
  }
  Str id = arena.str("x__tesvaro_arg__");
  EXPECT_EQ(rename_identifier(id, "x", "y"), 1u);
  EXPECT_EQ(std::string_view(id), "y");
}

TEST(MaterializeRename, DeepChainsStayWithinTheStack) {
  std::string source = "r = x";
  // The name `x` ends up innermost, beneath 2900 attributes, so the rename has to go down the
  // whole chain for its one match. The length stays under the 2993 levels at which the
  // materializer gives up.
  for (int i = 0; i < 2900; ++i) source += ".a";
  source += "\n";
  auto module = parse(source);
  ASSERT_TRUE(module);
  EXPECT_EQ(rename_each_statement(*module, "x", "y"), 1u);
}

}  // namespace

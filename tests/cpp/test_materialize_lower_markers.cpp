// Marker lowering and import hygiene.
#include <gtest/gtest.h>

#include <string>

#include "materialize_ir/lower_markers.h"
#include "materialize_test_support.h"

namespace {

using namespace pyparse;
using namespace tesvaro::materialize_ir;
using materialize_testing::dump;
using materialize_testing::error_text;
using materialize_testing::expect_body;
using materialize_testing::parse;

constexpr const char* kMissingModule = "native pyimport marker is missing module";
constexpr const char* kNotDotted = "native pyimport module must be a dotted name";
constexpr const char* kNotTuple = "native pyimport names must be a tuple of names";
constexpr const char* kNotNames = "native pyimport names must contain only names";

struct LowerRow {
  const char* source;
  const char* expected;  // on success
  const char* error;     // nullptr: success
};

void run_rows(const LowerRow* rows, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const LowerRow& row = rows[i];
    SCOPED_TRACE(row.source);
    auto module = parse(row.source);
    ASSERT_TRUE(module);
    auto status = lower_markers(module->body, module->arena);
    if (row.error != nullptr) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(error_text(status.error()), row.error);
      continue;
    }
    ASSERT_TRUE(status.ok()) << error_text(status.error());
    expect_body(*module, row.expected);
  }
}

TEST(MaterializeLowerMarkers, ImportMarkers) {
  const LowerRow rows[] = {
      {"tesvaro_pyimport(module=a.b)\n", "import a.b\n", nullptr},
      {"tesvaro_pyimport(module=a.b, as_=m)\n", "import a.b as m\n", nullptr},
      {"tesvaro_pyimport(module=a.b, as_='m')\n", "import a.b\n", nullptr},
      {"x.tesvaro_pyimport(1, module=a, other=2)\n", "import a\n", nullptr},
      {"tesvaro_pyimport(module=a.b, names=(x, y), as_=m)\n", "from a.b import x, y\n", nullptr},
      {"tesvaro_pyimport(module=a, module=b)\n", "import a\n", nullptr},
      {"tesvaro_pyimport(names=(x,))\n", nullptr, kMissingModule},
      {"tesvaro_pyimport()\n", nullptr, kMissingModule},
      {"tesvaro_pyimport(a.b)\n", nullptr, kMissingModule},
      {"tesvaro_pyimport(**opts)\n", nullptr, kMissingModule},
      {"tesvaro_pyimport(as_=m)\n", nullptr, kMissingModule},
      // The names are read before the module is looked at.
      {"tesvaro_pyimport(names=[x])\n", nullptr, kNotTuple},
      {"tesvaro_pyimport(module='a')\n", nullptr, kNotDotted},
      {"tesvaro_pyimport(module=f().a)\n", nullptr, kNotDotted},
      {"tesvaro_pyimport(module=f(), as_=m)\n", nullptr, kNotDotted},
      {"tesvaro_pyimport(module=a, names=(x, 'y'))\n", nullptr, kNotNames},
      {"tesvaro_pyimport(module=a, names=(x, y.z))\n", nullptr, kNotNames},
      // Every marker of the list is read before any statement is rewritten.
      {"tesvaro_pyimport(module=a)\ntesvaro_pyimport(names=[x])\n", nullptr, kNotTuple},
      {"def f():\n    tesvaro_pyimport(module=1)\n", nullptr, kNotDotted},
      {"", "", nullptr},
  };
  run_rows(rows, std::size(rows));
}

TEST(MaterializeLowerMarkers, NamesOnlyImportWithoutNames) {
  auto module = parse("tesvaro_pyimport(module=a.b, names=())\nx = 1\n");
  ASSERT_TRUE(lower_markers(module->body, module->arena).ok());
  ASSERT_EQ(module->body.size(), 2u);
  ASSERT_EQ(module->body[0]->kind, StmtKind::ImportFrom);
  const auto& from = as<ImportFromStmt>(*module->body[0]);
  EXPECT_EQ(from.module, "a.b");
  EXPECT_EQ(from.level, 0u);
  EXPECT_TRUE(from.names.empty());
  EXPECT_EQ(from.range.start, 0u);
  EXPECT_EQ(from.range.end, 0u);
}

TEST(MaterializeLowerMarkers, BuiltImportsHaveEmptyRanges) {
  auto module =
      parse("tesvaro_pyimport(module=a, names=(x,))\ntesvaro_pyimport(module=b, as_=c)\n");
  ASSERT_TRUE(lower_markers(module->body, module->arena).ok());
  const auto& from = as<ImportFromStmt>(*module->body[0]);
  const auto& plain = as<ImportStmt>(*module->body[1]);
  for (Range r : {from.range, from.names[0]->range, plain.range, plain.names[0]->range}) {
    EXPECT_EQ(r.start, 0u);
    EXPECT_EQ(r.end, 0u);
  }
}

TEST(MaterializeLowerMarkers, Hygiene) {
  const LowerRow rows[] = {
      {"x = 1\nuse(x)\ntesvaro_pyimport(module=m, names=(x,))\n",
       "x__tesvaro_scoped_1 = 1\nuse(x__tesvaro_scoped_1)\nfrom m import x\n", nullptr},
      {"x = 1\nx__tesvaro_scoped_1 = 2\ntesvaro_pyimport(module=m, names=(x,))\n",
       "x__tesvaro_scoped_2 = 1\nx__tesvaro_scoped_1 = 2\nfrom m import x\n", nullptr},
      // The smaller name takes its fresh name first; each counter restarts.
      {"a = 1\na__tesvaro_scoped_1 = 2\nb = 3\n"
       "tesvaro_pyimport(module=m, names=(b, a__tesvaro_scoped_1, a))\n",
       "a__tesvaro_scoped_2 = 1\na__tesvaro_scoped_1__tesvaro_scoped_1 = 2\nb__tesvaro_scoped_1 = "
       "3\n"
       "from m import b, a__tesvaro_scoped_1, a\n",
       nullptr},
      // Only the list's own statements bind.
      {"def f():\n    x = 1\ntesvaro_pyimport(module=m, names=(x,))\n",
       "def f():\n    x = 1\nfrom m import x\n", nullptr},
      {"a, *b = t\nobj.x = 1\nc[0] = 2\ntesvaro_pyimport(module=m, names=(a, b, x, c))\n",
       "a__tesvaro_scoped_1, *b = t\nobj.x = 1\nc[0] = 2\nfrom m import a, b, x, c\n", nullptr},
      // ... but the renaming reaches into nested suites.
      {"def f(n):\n    return n\ntesvaro_pyimport(module=pkg.mod, as_=f)\n",
       "def f__tesvaro_scoped_1(n):\n    return n\nimport pkg.mod as f\n", nullptr},
      {"class K:\n    pass\nfor i, (j, k) in r:\n    use(i, j, k)\nwith o as (w, v):\n    pass\n"
       "z += 1\nq: int = 2\ntesvaro_pyimport(module=m, names=(K, j, v, z, q))\n",
       "class K__tesvaro_scoped_1:\n    pass\nfor i, (j__tesvaro_scoped_1, k) in r:\n"
       "    use(i, j__tesvaro_scoped_1, k)\nwith o as (w, v__tesvaro_scoped_1):\n    pass\n"
       "z__tesvaro_scoped_1 += 1\nq__tesvaro_scoped_1: int = 2\nfrom m import K, j, v, z, q\n",
       nullptr},
      // A marker inside a nested body weighs only that body's bindings.
      {"x = 1\ndef f():\n    x = 2\n    tesvaro_pyimport(module=m, names=(x,))\n",
       "x = 1\ndef f():\n    x__tesvaro_scoped_1 = 2\n    from m import x\n", nullptr},
      // Hygiene renames with the identifier rules: demand suffixes and the
      // bound-marker keywords follow.
      {"x = 1\ntesvaro_keep(x__tesvaro_arg__)\ntesvaro_pyimport(module=m, names=(x,))\n",
       "x__tesvaro_scoped_1 = 1\ntesvaro_keep(x__tesvaro_scoped_1)\nfrom m import x\n", nullptr},
      {"x = 1\ndef g():\n    tesvaro_pass(x, outer_bind=True)\ntesvaro_pyimport(module=m, "
       "names=(x,))\n",
       "x__tesvaro_scoped_1 = 1\ndef g():\n    pass\nfrom m import x\n", nullptr},
  };
  run_rows(rows, std::size(rows));
}

// Hygiene never changes what an import imports. Each row's comment says
// what renaming import statements and nested markers by the identifier
// rules would have written instead.
TEST(MaterializeLowerMarkers, HygieneKeepsWhatImportsImport) {
  const LowerRow rows[] = {
      // Would be `import a__tesvaro_scoped_1.sub`: no such module.
      {"import a.sub\nuse(a)\ntesvaro_pyimport(module=m, names=(a,))\n",
       "import a.sub as a__tesvaro_scoped_1, a as a__tesvaro_scoped_1\nuse(a__tesvaro_scoped_1)\n"
       "from m import a\n",
       nullptr},
      // Would be `import a__tesvaro_scoped_1`.
      {"import a\nuse(a)\ntesvaro_pyimport(module=m, as_=a)\n",
       "import a as a__tesvaro_scoped_1\nuse(a__tesvaro_scoped_1)\nimport m as a\n", nullptr},
      // Would be `from a__tesvaro_scoped_1.b import a__tesvaro_scoped_1`.
      {"from a.b import a\ntesvaro_pyimport(module=m, names=(a,))\n",
       "from a.b import a as a__tesvaro_scoped_1\nfrom m import a\n", nullptr},
      // The `as` name is renamed, the imported name is not.
      {"from m import y as x\nfrom . import x\nimport q.r as x\ntesvaro_pyimport(module=m, "
       "names=(x,))\n",
       "from m import y as x__tesvaro_scoped_1\nfrom . import x as x__tesvaro_scoped_1\n"
       "import q.r as x__tesvaro_scoped_1\nfrom m import x\n",
       nullptr},
      // Would be `from a__tesvaro_scoped_1.x import a__tesvaro_scoped_1, y` in f.
      {"a = 1\ndef f():\n    tesvaro_pyimport(module=a.x, names=(a, y))\n    return a\n"
       "tesvaro_pyimport(module=m, names=(a,))\n",
       "a__tesvaro_scoped_1 = 1\ndef f():\n    from a.x import a, y\n    return "
       "a__tesvaro_scoped_1\n"
       "from m import a\n",
       nullptr},
      {"a = 1\ndef f():\n    tesvaro_pyimport(module=a, as_=a)\ntesvaro_pyimport(module=m, "
       "names=(a,))\n",
       "a__tesvaro_scoped_1 = 1\ndef f():\n    import a as a__tesvaro_scoped_1\nfrom m import a\n",
       nullptr},
      // Binding the very thing the marker binds is no clash; these would
      // all have been renamed.
      {"import a\nimport a.c\nuse(a)\ntesvaro_pyimport(module=a.b)\n",
       "import a\nimport a.c\nuse(a)\nimport a.b\n", nullptr},
      {"from m import x\nuse(x)\ntesvaro_pyimport(module=m, names=(x,))\n",
       "from m import x\nuse(x)\nfrom m import x\n", nullptr},
      {"import a.b as n\nuse(n)\ntesvaro_pyimport(module=a.b, as_=n)\n",
       "import a.b as n\nuse(n)\nimport a.b as n\n", nullptr},
      // An undotted module bound under its own name is the package itself.
      {"import a as a\nuse(a)\ntesvaro_pyimport(module=a)\n", "import a as a\nuse(a)\nimport a\n",
       nullptr},
      {"import a\nuse(a)\ntesvaro_pyimport(module=a, as_=a)\n", "import a\nuse(a)\nimport a as a\n",
       nullptr},
      // A binding of something else by the same name still clashes.
      {"import a.b as n\nfrom m import x as n\ntesvaro_pyimport(module=a.c, as_=n)\n",
       "import a.b as n__tesvaro_scoped_1\nfrom m import x as n__tesvaro_scoped_1\nimport a.c as "
       "n\n",
       nullptr},
      {"from . import x\ntesvaro_pyimport(module=m, names=(x,))\n",
       "from . import x as x__tesvaro_scoped_1\nfrom m import x\n", nullptr},
  };
  run_rows(rows, std::size(rows));
}

TEST(MaterializeLowerMarkers, StatementsAndBlocks) {
  const LowerRow rows[] = {
      {"with tesvaro_hole(h) as tesvaro_fallback:\n    a = 1\n    tesvaro_pass(x)\n    b = 2\n",
       "a = 1\nb = 2\n", nullptr},
      {"tesvaro_pass(x)\ntesvaro_pass(y)\nwith tesvaro_hole(h) as tesvaro_fallback:\n    a = 1\n   "
       " b = 2\n"
       "c = 3\nwith tesvaro_hole(g) as tesvaro_fallback:\n    d = 4\n    e = 5\n    f = 6\ng = 7\n",
       "a = 1\nb = 2\nc = 3\nd = 4\ne = 5\nf = 6\ng = 7\n", nullptr},
      {"k = 0\nwith m.tesvaro_hole(h, 1) as tesvaro_fallback:\n    with tesvaro_hole(g) as "
       "tesvaro_fallback:\n"
       "        a = 1\nz = 2\n",
       "k = 0\na = 1\nz = 2\n", nullptr},
      {"with tesvaro_hole(h) as tesvaro_fallback, o:\n    tesvaro_pass(x)\n    a = 1\n",
       "with tesvaro_hole(h) as tesvaro_fallback, o:\n    a = 1\n", nullptr},
      {"with tesvaro_hole(h) as other:\n    tesvaro_pass(x)\n    a = 1\n",
       "with tesvaro_hole(h) as other:\n    a = 1\n", nullptr},
      {"with tesvaro_hole(h) as tesvaro_fallback.x:\n    a = 1\n",
       "with tesvaro_hole(h) as tesvaro_fallback.x:\n    a = 1\n", nullptr},
      {"async def g():\n    async with tesvaro_hole(h) as tesvaro_fallback:\n        "
       "tesvaro_pass(x)\n"
       "        a = 1\n",
       "async def g():\n    async with tesvaro_hole(h) as tesvaro_fallback:\n        a = 1\n",
       nullptr},
      // The items of a with statement have their literal refs lowered; an
      // async with keeps its items as they are.
      {"with tesvaro_ref('a.b')() as tesvaro_ref('c')._:\n    pass\n",
       "with a.b() as c:\n    pass\n", nullptr},
      {"async def g():\n    async with tesvaro_ref('a')():\n        pass\n",
       "async def g():\n    async with tesvaro_ref('a')():\n        pass\n", nullptr},
      {"with tesvaro_ref('a..b'):\n    pass\n", nullptr,
       "native literal tesvaro_ref path is not a valid dotted reference"},
      // Boundary marker statements go at any depth; keep markers stay.
      {"tesvaro_pass(x)\ntesvaro_import(x)\ntesvaro_export(x)\ntesvaro_pass()\nq.tesvaro_export(1, "
       "2)\n"
       "tesvaro_keep(x)\nif c:\n    tesvaro_pass(x)\n    y = tesvaro_pass(z)\n",
       "tesvaro_keep(x)\nif c:\n    y = tesvaro_pass(z)\n", nullptr},
      {"class C:\n    def m(self):\n        for i in r:\n            while w:\n                "
       "try:\n"
       "                    tesvaro_import(a)\n                    b = 1\n                except "
       "E:\n"
       "                    tesvaro_export(e)\n                    c = 2\n",
       "class C:\n    def m(self):\n        for i in r:\n            while w:\n                "
       "try:\n"
       "                    b = 1\n                except E:\n                    c = 2\n",
       nullptr},
      // Parameter holes left in a definition, at any depth.
      {"def f(a__tesvaro_param_hole__):\n    pass\n", nullptr,
       "mandatory parameter holes remain unresolved: a"},
      {"class C:\n    async def m(self, *, b__tesvaro_param_hole__, **a__tesvaro_param_hole__):\n"
       "        pass\n",
       nullptr, "mandatory parameter holes remain unresolved: a, b"},
      {"with tesvaro_hole(h) as tesvaro_fallback:\n    def f(q__tesvaro_param_hole__):\n        "
       "pass\n",
       nullptr, "mandatory parameter holes remain unresolved: q"},
      {"match s:\n    case 1:\n        def f(z__tesvaro_param_hole__):\n            pass\n",
       nullptr, "mandatory parameter holes remain unresolved: z"},
  };
  run_rows(rows, std::size(rows));
}

// A required suite that lowering empties gets one `pass`; an orelse stays
// empty and the module body may be empty. Unmended, each of these would be
// a compound statement without a body, which no Python accepts.
TEST(MaterializeLowerMarkers, EmptiedSuitesGetPass) {
  const LowerRow rows[] = {
      {"def f():\n    tesvaro_pass(x)\n", "def f():\n    pass\n", nullptr},
      {"class C:\n    tesvaro_export(x)\n", "class C:\n    pass\n", nullptr},
      {"if c:\n    tesvaro_pass(x)\nelse:\n    tesvaro_pass(y)\n", "if c:\n    pass\n", nullptr},
      {"for i in r:\n    tesvaro_pass(x)\nelse:\n    tesvaro_pass(y)\n", "for i in r:\n    pass\n",
       nullptr},
      {"while c:\n    tesvaro_pass(x)\n", "while c:\n    pass\n", nullptr},
      {"with o:\n    tesvaro_pass(x)\n", "with o:\n    pass\n", nullptr},
      {"async def g():\n    async with o:\n        tesvaro_pass(x)\n",
       "async def g():\n    async with o:\n        pass\n", nullptr},
      {"try:\n    tesvaro_pass(x)\nfinally:\n    tesvaro_pass(y)\n",
       "try:\n    pass\nfinally:\n    pass\n", nullptr},
      {"try:\n    a\nexcept E:\n    tesvaro_pass(x)\nelse:\n    tesvaro_pass(x)\nfinally:\n    "
       "tesvaro_pass(y)\n",
       "try:\n    a\nexcept E:\n    pass\n", nullptr},
      {"match s:\n    case 1:\n        tesvaro_pass(x)\n", "match s:\n    case 1:\n        pass\n",
       nullptr},
      {"def f():\n    with tesvaro_hole(h) as tesvaro_fallback:\n        tesvaro_pass(x)\n",
       "def f():\n    pass\n", nullptr},
      {"with tesvaro_hole(h) as tesvaro_fallback:\n    tesvaro_pass(x)\n", "", nullptr},
      {"with o:\n    with tesvaro_hole(h) as tesvaro_fallback:\n        tesvaro_pass(x)\n",
       "with o:\n    pass\n", nullptr},
      {"tesvaro_pass(x)\n", "", nullptr},
  };
  run_rows(rows, std::size(rows));
}

// Each with body is lowered once. Lowering it again through the nested
// suites would double the work at every level: 2^60 passes here.
TEST(MaterializeLowerMarkers, NestedWithBodiesAreLoweredOnce) {
  std::string source;
  std::string indent;
  for (int i = 0; i < 60; ++i) {
    source += indent + "with o" + std::to_string(i) + ":\n";
    indent += " ";
  }
  source += indent + "tesvaro_pass(x)\n" + indent + "tesvaro_pyimport(module=m, names=(x,))\n";
  auto module = parse(source);
  ASSERT_TRUE(module);
  ASSERT_TRUE(lower_markers(module->body, module->arena).ok());
  const Stmt* s = module->body[0];
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(s->kind, StmtKind::With);
    ASSERT_EQ(as<WithStmt>(*s).body.size(), 1u);
    s = as<WithStmt>(*s).body[0];
  }
  EXPECT_EQ(s->kind, StmtKind::ImportFrom);
  EXPECT_EQ(materialize_testing::dump(*module).find("tesvaro_pass"), std::string::npos);
}

TEST(MaterializeLowerMarkers, Helpers) {
  auto module = parse("(a, [b, *c], d.e, f[0]), g = t\n");
  NameSet names;
  for (const Expr* t : as<AssignStmt>(*module->body[0]).targets) collect_target_names(*t, names);
  EXPECT_EQ(names, (NameSet{"a", "b", "g"}));

  auto tuple = parse("(x, y)\n(x, 'y')\n");
  auto ok = read_pyimport_names(as<SequenceExpr>(*as<ExprStmt>(*tuple->body[0]).value).elts);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (std::vector<std::string>{"x", "y"}));
  auto bad = read_pyimport_names(as<SequenceExpr>(*as<ExprStmt>(*tuple->body[1]).value).elts);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, kNotNames);
}

}  // namespace

namespace {

// The literal refs of with items are bounded like any other: the chain of
// 2993 attributes would stand under the call.
TEST(MaterializeLowerMarkers, TooDeepRefInWithItem) {
  std::string path = "a";
  for (int i = 1; i < 2994; ++i) path += ".a";
  auto module = materialize_testing::parse("with tesvaro_ref('" + path + "')():\n    pass\n");
  ASSERT_TRUE(module);
  auto status = lower_markers(module->body, module->arena);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "native materialized body nesting exceeds 2993 levels");
}

}  // namespace

#include "materialize_ir/external_literal.h"
#include "materialize_ir/literal_refs.h"
#include "materialize_ir/nesting.h"
#include "materialize_ir/rename.h"
#include "pyparse/deep_copy.h"

namespace {

// Every walker recurses along the nesting of expressions: at the parser's
// depth bound (a left-leaning chain of 2990 operators, the deepest operand
// a marker call) each still returns.
TEST(MaterializeWalkers, DeepestParsedTreesStayWithinTheStack) {
  std::string chain = "tesvaro_pass(tesvaro_ref('a.b'))";
  for (int i = 0; i < 2985; ++i) chain += " + x";
  // At the top, and in a function body (whose shadowing test walks it too).
  for (const std::string& source :
       {"y = " + chain + "\n", "def f():\n    return " + chain + "\n"}) {
    SCOPED_TRACE(source.substr(0, 12));
    auto module = materialize_testing::parse(source);
    ASSERT_TRUE(module);
    EXPECT_EQ(rename_in_statements(module->body, "x", "z", module->arena), 2985u);
    auto literal = parse_external_literal("1");
    ASSERT_TRUE(literal.ok());
    auto substituted =
        substitute_external_literal(module->body, "z", *literal->expression, false, module->arena);
    ASSERT_TRUE(substituted.ok());
    EXPECT_EQ(*substituted, 2985u);
    ASSERT_TRUE(lower_markers(module->body, module->arena).ok());
    auto lowered = lower_literal_refs(module->body, module->arena);
    ASSERT_TRUE(lowered.ok());
    EXPECT_EQ(*lowered, 1u);
  }
}

}  // namespace

namespace {

// Statements nest as deep as splices can make them (the parser's indent
// limit does not apply to materialized bodies): 2900 nested `if`s built
// directly in a function, a marker and a ref at the bottom.
TEST(MaterializeWalkers, DeepestStatementNestingStaysWithinTheStack) {
  auto module = materialize_testing::parse(
      "tesvaro_pass(x)\ny = tesvaro_ref('a.b')\nx = w\ntesvaro_pyimport(module=m, names=(x,))\n");
  ASSERT_TRUE(module);
  auto condition = materialize_testing::parse("c\n");
  const Expr& test = *as<ExprStmt>(*condition->body[0]).value;
  List<Stmt*> body = module->body;
  for (int i = 0; i < 2900; ++i) {
    auto* wrap = module->arena.make<WhileIfStmt>(StmtKind::If);
    wrap->test = clone_expr(test, module->arena);
    wrap->body = body;
    body = List<Stmt*>(module->arena.resource());
    body.push_back(wrap);
  }
  // All of it inside a function, whose shadowing test walks the nest too.
  auto def = materialize_testing::parse("def f():\n    pass\n");
  auto* function = &as<FunctionDefStmt>(*clone_stmt(*def->body[0], module->arena));
  function->body = body;
  module->body.clear();
  module->body.push_back(function);
  EXPECT_EQ(rename_in_statements(module->body, "x", "z", module->arena), 3u);
  auto literal = parse_external_literal("1");
  ASSERT_TRUE(literal.ok());
  auto substituted =
      substitute_external_literal(module->body, "c", *literal->expression, false, module->arena);
  ASSERT_TRUE(substituted.ok());
  EXPECT_EQ(*substituted, 2900u);
  ASSERT_TRUE(lower_markers(module->body, module->arena).ok());
  auto lowered = lower_literal_refs(module->body, module->arena);
  ASSERT_TRUE(lowered.ok());
  EXPECT_EQ(*lowered, 1u);
  const Stmt* s = as<FunctionDefStmt>(*module->body[0]).body[0];
  while (s->kind == StmtKind::If) s = as<WhileIfStmt>(*s).body[0];
  EXPECT_EQ(s->kind, StmtKind::Assign);  // tesvaro_pass(x) is gone
}

}  // namespace

namespace {

// A failed lowering leaves a mixture of lowered and untouched statements,
// each of them once: the removed marker before the failure is gone, the
// failing definition and everything after it stay.
TEST(MaterializeLowerMarkers, FailureKeepsEachStatementOnce) {
  auto module = materialize_testing::parse(
      "tesvaro_pass(x)\na = 1\ndef f(h__tesvaro_param_hole__):\n    pass\ntesvaro_pass(y)\nb = "
      "2\n");
  ASSERT_TRUE(module);
  auto status = lower_markers(module->body, module->arena);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "mandatory parameter holes remain unresolved: h");
  materialize_testing::expect_body(
      *module, "a = 1\ndef f(h__tesvaro_param_hole__):\n    pass\ntesvaro_pass(y)\nb = 2\n");
}

// The slot of the Name `HOLE` in one of the wrapper shapes below.
Expr** hole_slot(Expr*& e) {
  if (e->kind == ExprKind::Name) return as<NameExpr>(*e).id == "HOLE" ? &e : nullptr;
  auto in = [](List<Expr*>& list) -> Expr** {
    for (Expr*& c : list)
      if (Expr** s = hole_slot(c)) return s;
    return nullptr;
  };
  switch (e->kind) {
    case ExprKind::Call:
      return in(as<CallExpr>(*e).args);
    case ExprKind::List:
    case ExprKind::Tuple:
      return in(as<SequenceExpr>(*e).elts);
    case ExprKind::Dict:
      return in(as<DictExpr>(*e).values);
    case ExprKind::BoolOp:
      return in(as<BoolOpExpr>(*e).values);
    case ExprKind::Compare:
      return in(as<CompareExpr>(*e).comparators);
    case ExprKind::Starred:
      return hole_slot(as<StarredExpr>(*e).value);
    case ExprKind::ListComp:
      return hole_slot(as<ComprehensionExpr>(*e).generators[0]->iter);
    default:
      return nullptr;
  }
}

// Splices nest expressions far deeper than the parser's bracket limit
// allows: wrappers built directly up to the depth bound, a marker and a ref
// at the bottom. Every walker still returns (the sanitizer build, with its
// large frames, runs this on the default stack).
TEST(MaterializeWalkers, DeepestBuiltExpressionsStayWithinTheStack) {
  const char* shapes[] = {"f(HOLE)",  "[HOLE]",   "{1: HOLE}",          "(a and HOLE)",
                          "(*HOLE,)", "x < HOLE", "tesvaro_keep(HOLE)", "[q for q in HOLE]"};
  for (const char* shape : shapes) {
    SCOPED_TRACE(shape);
    auto module = materialize_testing::parse("y = tesvaro_pass(tesvaro_ref('a.b')) + x\n");
    auto wrapper = materialize_testing::parse(std::string(shape) + "\n");
    ASSERT_TRUE(module && wrapper);
    Expr*& top = as<AssignStmt>(*module->body[0]).value;
    const Expr& shape_expression = *as<ExprStmt>(*wrapper->body[0]).value;
    // Each wrapper adds the same number of levels: as many as the bound takes.
    const int per_wrap = expression_nesting(shape_expression);
    const int wraps = (pyparse::kMaxTreeDepth - expression_nesting(*top)) / per_wrap;
    for (int i = 0; i < wraps; ++i) {
      Expr* wrap = clone_expr(shape_expression, module->arena);
      Expr** slot = hole_slot(wrap);
      ASSERT_NE(slot, nullptr);
      *slot = top;
      top = wrap;
    }
    ASSERT_GT(statement_nesting(*module->body[0]), pyparse::kMaxTreeDepth - per_wrap);
    ASSERT_LE(statement_nesting(*module->body[0]), pyparse::kMaxTreeDepth);
    EXPECT_GE(rename_in_statements(module->body, "x", "z", module->arena), 1u);
    auto literal = parse_external_literal("1");
    ASSERT_TRUE(literal.ok());
    auto substituted =
        substitute_external_literal(module->body, "z", *literal->expression, false, module->arena);
    ASSERT_TRUE(substituted.ok());
    EXPECT_GE(*substituted, 1u);
    ASSERT_TRUE(lower_markers(module->body, module->arena).ok());
    auto lowered = lower_literal_refs(module->body, module->arena);
    ASSERT_TRUE(lowered.ok());
    EXPECT_EQ(*lowered, 1u);
  }
}

}  // namespace

// Literal refs and the identifier markers inside expressions.
#include <gtest/gtest.h>

#include <string>

#include "materialize_ir/literal_refs.h"
#include "materialize_test_support.h"

namespace {

using namespace pyparse;
using namespace tesvaro::materialize_ir;
using materialize_testing::dump;
using materialize_testing::error_text;
using materialize_testing::expect_body;
using materialize_testing::parse;

// A marker for `check_error`, not a message to compare in full. The two constants below it are
// compared word for word.
constexpr const char* kSyntax = "syntax error of <tesvaro-ref>";
constexpr const char* kInvalid = "native literal tesvaro_ref path is not a valid dotted reference";
constexpr const char* kNotChain = "native ref chain did not parse as a name or attribute";

// One lowering case. On a failing row the count is not read, but the expected source still is, so
// such rows also fix the state in which a failed call leaves the tree.
struct RefRow {
  const char* source;
  const char* expected;  // after the call (also after a failure); nullptr: unchanged
  uint64_t count;        // on success
  const char* error;     // nullptr: success
};

// Checks an error against a row's text. Parser errors carry a byte offset and the parser's own
// wording, so for those only the kind, the filename and the offset phrase are checked. Other
// errors must match exactly.
void check_error(const tesvaro::core::CoreError& error, const char* want) {
  // Going through `string_view` compares the characters; comparing the two `const char*` values
  // directly would compare addresses.
  if (std::string_view(want) == kSyntax) {
    EXPECT_EQ(error.kind, tesvaro::core::CoreErrorKind::kSyntax);
    EXPECT_EQ(error.filename, "<tesvaro-ref>");
    EXPECT_NE(error.message.find(" at byte offset "), std::string::npos) << error.message;
  } else {
    EXPECT_EQ(error_text(error), want);
  }
}

TEST(MaterializeLiteralRefs, Table) {
  // Python does not allow a call as an assignment or `del` target, so a template writes an
  // attribute, `._` or `.tesvaro_v`, on the ref, and lowering drops it: `tesvaro_ref('a.b')._ = 1`
  // becomes `a.b = 1`. The error rows show the order of the checks. `a..b` fails on the shape of
  // its segments. `if` has a good shape but does not parse. `pass` parses but is no expression.
  // `None` is an expression but neither a name nor an attribute.
  const RefRow rows[] = {
      {"x = tesvaro_ref('a.b.c')\n", "x = a.b.c\n", 1, nullptr},
      {"tesvaro_ref('a')\n", "a\n", 1, nullptr},
      // The sentinel attribute gives the chain its context.
      {"tesvaro_ref('a.b').tesvaro_v = 1\n", "a.b = 1\n", 1, nullptr},
      {"del tesvaro_ref('a')._\n", "del a\n", 1, nullptr},
      {"tesvaro_ref('a.b')._ += tesvaro_ref('c').tesvaro_v\n", "a.b += c\n", 2, nullptr},
      {"tesvaro_ref('a').tesvaro_v.b.c = 1\n", "a.b.c = 1\n", 1, nullptr},
      // A ref on an object hangs the path onto a copy of the object.
      {"obj.tesvaro_ref('a.b')\n", "obj.a.b\n", 1, nullptr},
      {"tesvaro_ref('x').tesvaro_ref('y')\n", "x.y\n", 1, nullptr},
      {"f(k).tesvaro_ref('a')._ = 1\n", "f(k).a = 1\n", 1, nullptr},
      {"del p.q.tesvaro_ref('a.b').tesvaro_v\n", "del p.q.a.b\n", 1, nullptr},
      // Not literal refs: only walked.
      {"tesvaro_ref('a', 'b')\ntesvaro_ref(name)\ntesvaro_ref('a.b', external=x)\n"
       "tesvaro_ref(f'{a}')\ntesvaro_ref(b'a')\n",
       nullptr, 0, nullptr},
      {"tesvaro_ref(tesvaro_ref('a'), 'b')\n", "tesvaro_ref(a, 'b')\n", 1, nullptr},
      // Errors.
      {"tesvaro_ref('a..b')\n", nullptr, 0, kInvalid},
      {"tesvaro_ref('')\n", nullptr, 0, kInvalid},
      {"tesvaro_ref('a.')\n", nullptr, 0, kInvalid},
      {"tesvaro_ref('.a')\n", nullptr, 0, kInvalid},
      {"tesvaro_ref('1a')\n", nullptr, 0, kInvalid},
      {"tesvaro_ref('a-b')\n", nullptr, 0, kInvalid},
      {"tesvaro_ref('\xc3\xa4')\n", nullptr, 0, kInvalid},
      {"obj.tesvaro_ref('a..b')\n", nullptr, 0, kInvalid},
      {"tesvaro_ref('None')\n", nullptr, 0, kNotChain},
      {"tesvaro_ref('True')._ = 1\n", nullptr, 0, kNotChain},
      {"tesvaro_ref('pass')\n", nullptr, 0, "failed to build native ref chain"},
      {"tesvaro_ref('if')\n", nullptr, 0, kSyntax},
      {"tesvaro_ref('a.if')\n", nullptr, 0, kSyntax},
      {"x.tesvaro_ref(tesvaro_ref('a..b'))\n", nullptr, 0, kInvalid},
      // Identifier markers inside expressions.
      {"f(tesvaro_import(x), tesvaro_pass(y.z, 1))\n", "f(x, y.z)\n", 2, nullptr},
      {"tesvaro_export(n).tesvaro_v = 3\n", "n = 3\n", 1, nullptr},
      {"del m.tesvaro_pass(a.b.c)._\n", "del a.b.c\n", 1, nullptr},
      {"tesvaro_pass(f().x)._ = 1\n", "f().x = 1\n", 1, nullptr},
      {"tesvaro_pass(1)._\n", nullptr, 0, kNotChain},
      {"tesvaro_pass()\ntesvaro_pass()._\ntesvaro_keep(x)\ntesvaro_keep(x)._\n", nullptr, 0,
       nullptr},
      {"tesvaro_pass(x)\n", "x\n", 1, nullptr},
      // A replacement is not walked again.
      {"tesvaro_pass(tesvaro_ref('a.b'))\n", "tesvaro_ref('a.b')\n", 1, nullptr},
      // Parameters, return annotations and patterns are not walked.
      {"def f(a=tesvaro_ref('x')) -> tesvaro_ref('y'):\n    return tesvaro_ref('z')\n",
       "def f(a=tesvaro_ref('x')) -> tesvaro_ref('y'):\n    return z\n", 1, nullptr},
      {"g = lambda a=tesvaro_ref('x'): tesvaro_ref('y')\n", "g = lambda a=tesvaro_ref('x'): y\n", 1,
       nullptr},
      {"match tesvaro_ref('s'):\n    case [1, *rest] if tesvaro_ref('g'):\n        "
       "tesvaro_ref('b')\n",
       "match s:\n    case [1, *rest] if g:\n        b\n", 3, nullptr},
      // Stores and loads in every position.
      {"r = [tesvaro_ref('a') for tesvaro_ref('b').tesvaro_v in tesvaro_ref('c') if "
       "tesvaro_ref('d')]\n",
       "r = [a for b in c if d]\n", 4, nullptr},
      {"r = {tesvaro_ref('k'): tesvaro_ref('v') for (tesvaro_ref('k')._, *q) in z}\n",
       "r = {k: v for (k, *q) in z}\n", 3, nullptr},
      {"for tesvaro_ref('a.b').tesvaro_v in tesvaro_ref('r'):\n    pass\nelse:\n    "
       "tesvaro_ref('e')\n",
       "for a.b in r:\n    pass\nelse:\n    e\n", 3, nullptr},
      {"with tesvaro_ref('a')() as tesvaro_ref('b')._:\n    tesvaro_ref('c')\n",
       "with a() as b:\n    c\n", 3, nullptr},
      {"@tesvaro_ref('d')\nclass C(tesvaro_ref('b'), metaclass=tesvaro_ref('m')):\n"
       "    x: tesvaro_ref('t') = tesvaro_ref('v')\n",
       "@d\nclass C(b, metaclass=m):\n    x: t = v\n", 5, nullptr},
      {"@tesvaro_ref('d')\nasync def f():\n    await tesvaro_ref('a')\n    yield "
       "tesvaro_ref('y')\n",
       "@d\nasync def f():\n    await a\n    yield y\n", 3, nullptr},
      {"try:\n    raise tesvaro_ref('e') from tesvaro_ref('c')\nexcept tesvaro_ref('E') as e:\n"
       "    assert tesvaro_ref('t'), tesvaro_ref('m')\nelse:\n    tesvaro_ref('o')\nfinally:\n"
       "    tesvaro_ref('f')\n",
       "try:\n    raise e from c\nexcept E as e:\n    assert t, m\nelse:\n    o\nfinally:\n    f\n",
       7, nullptr},
      {"while tesvaro_ref('w') < tesvaro_ref('v'):\n    s = "
       "f'{tesvaro_ref(\"a\")!r:{tesvaro_ref(\"b\")}}'\n",
       "while w < v:\n    s = f'{a!r:{b}}'\n", 4, nullptr},
      {"x = {tesvaro_ref('k'): -tesvaro_ref('v'), "
       "**tesvaro_ref('d')}[tesvaro_ref('a'):tesvaro_ref('b')]\n",
       "x = {k: -v, **d}[a:b]\n", 5, nullptr},
      {"x = (tesvaro_ref('a') if tesvaro_ref('b') else not tesvaro_ref('c')) or "
       "{tesvaro_ref('s')}\n",
       "x = (a if b else not c) or {s}\n", 4, nullptr},
      {"type T = tesvaro_ref('a')\nimport tesvaro_ref\nglobal tesvaro_ref\n", nullptr, 0, nullptr},
      // The first failure stops the walk; earlier rewrites stay.
      {"x = tesvaro_ref('a')\ny = tesvaro_ref('a..b')\nz = tesvaro_ref('c')\n",
       "x = a\ny = tesvaro_ref('a..b')\nz = tesvaro_ref('c')\n", 0, kInvalid},
      {"f(tesvaro_ref('a'), tesvaro_ref('None'), tesvaro_ref('b'))\n",
       "f(a, tesvaro_ref('None'), tesvaro_ref('b'))\n", 0, kNotChain},
  };
  for (const RefRow& row : rows) {
    SCOPED_TRACE(row.source);
    auto module = parse(row.source);
    ASSERT_TRUE(module);
    // Lowering rewrites the module in place, so the original dump must be taken first.
    const std::string before = dump(*module);
    auto result = lower_literal_refs(module->body, module->arena);
    if (row.error != nullptr) {
      // The result's error is read on the next line, so the test has to stop here if the call
      // unexpectedly succeeded.
      ASSERT_FALSE(result.ok());
      check_error(result.error(), row.error);
    } else {
      ASSERT_TRUE(result.ok()) << error_text(result.error());
      // Refs and identifier markers share one count: `f(tesvaro_import(x), tesvaro_pass(y.z, 1))`
      // gives 2 without containing a ref. In the `try` row the seven are `e`, `c`, `E`, `t`, `m`,
      // `o` and `f`.
      EXPECT_EQ(*result, row.count);
    }
    // This runs after failures too. When the second of three statements fails, the first is
    // expected in its lowered form and the third untouched, so a caller that gets an error must
    // treat the tree as partly rewritten. External substitution behaves differently for a literal
    // that nests too deep: it leaves the tree unchanged.
    if (row.expected == nullptr) {
      EXPECT_EQ(dump(*module), before);
    } else {
      expect_body(*module, row.expected);
    }
  }
}

// On an object the path is hung on as attribute nodes without being parsed, so a keyword segment
// goes through here, while `tesvaro_ref('a.if')` is a syntax error.
TEST(MaterializeLiteralRefs, KeywordPartsOnAnObjectAreKept) {
  auto module = parse("obj.tesvaro_ref('if')\n");
  auto result = lower_literal_refs(module->body, module->arena);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, 1u);
  // The nodes are inspected directly because `obj.if` is not valid Python, so no expected source
  // could be parsed for a table row.
  const Expr& chain = *as<ExprStmt>(*module->body[0]).value;
  ASSERT_EQ(chain.kind, ExprKind::Attribute);
  EXPECT_EQ(as<AttributeExpr>(chain).attr, "if");
  EXPECT_EQ(as<AttributeExpr>(chain).value->kind, ExprKind::Name);
}

// The first run replaces the marker with its argument and does not walk that replacement, so the
// module then holds a plain `tesvaro_ref('a.b')`. The second run finds it and counts 1. Code that
// needs every ref lowered cannot rely on a single run when markers may wrap refs.
TEST(MaterializeLiteralRefs, SecondRunLowersWhatTheMarkerUnwrapped) {
  auto module = parse("tesvaro_pass(tesvaro_ref('a.b'))\n");
  ASSERT_TRUE(lower_literal_refs(module->body, module->arena).ok());
  auto again = lower_literal_refs(module->body, module->arena);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 1u);
  expect_body(*module, "a.b\n");
}

TEST(MaterializeLiteralRefs, BuiltLinksHaveEmptyRangesAndParsedChainsKeepTheirs) {
  auto module = parse("xyz = obj.tesvaro_ref('a.b')\nw = tesvaro_ref('cd.e')\n");
  ASSERT_TRUE(lower_literal_refs(module->body, module->arena).ok());
  // The lowered value is attribute `b` over attribute `a` over the name `obj`. This is the
  // outermost link, which was built rather than parsed and so has no source text of its own.
  const Expr& hung = *as<AssignStmt>(*module->body[0]).value;
  EXPECT_EQ(hung.range.start, 0u);
  EXPECT_EQ(hung.range.end, 0u);
  // The copied base keeps its range in the template's source.
  const Expr& base = *as<AttributeExpr>(*as<AttributeExpr>(hung).value).value;
  // `xyz = ` takes six bytes and `obj` three, so the base covers 6 up to but not including 9.
  EXPECT_EQ(base.range.start, 6u);
  EXPECT_EQ(base.range.end, 9u);
  // The parsed chain keeps the ranges of its parse of "cd.e\n".
  const Expr& parsed = *as<AssignStmt>(*module->body[1]).value;
  EXPECT_EQ(parsed.range.start, 0u);
  // `cd.e` is four bytes long. These offsets belong to the path text alone; in the module, the
  // statement assigning `w` starts only after the whole first line.
  EXPECT_EQ(parsed.range.end, 4u);
}

// A chain that would nest deeper than a materialized body may fails before
// that ref is touched; unmended, a long path would come back as the
// parser's SyntaxError, and a ref on a deep object would build a tree
// deeper than later walks can safely recurse.
TEST(MaterializeLiteralRefs, TooDeepChains) {
  // Builds a dotted path of the given number of parts, so 3 gives `a.a.a`. The path sits inside a
  // string literal, so the template itself stays shallow and parses whatever the length; the depth
  // arises only on lowering.
  auto path = [](int parts) {
    std::string text = "a";
    for (int i = 1; i < parts; ++i) text += ".a";
    return text;
  };
  struct Row {
    std::string source;
    const char* error;
  };
  // The limit applies to the depth in the finished body, not to the path alone. 2994 parts make
  // 2993 attributes and just fit, but the same path inside a list is one level deeper and fails.
  // On an object every part becomes an attribute, so 2993 parts is the most that fits. In the last
  // row the inner ref gives 1499 attributes and the outer adds 1500, making 2999, although each
  // would fit alone.
  const Row rows[] = {
      // k parts make k - 1 attributes over a name.
      {"tesvaro_ref('" + path(2995) + "')\n",
       "native materialized body nesting exceeds 2993 levels"},
      {"tesvaro_ref('" + path(2994) + "')\n", nullptr},
      {"x = [tesvaro_ref('" + path(2994) + "')]\n",
       "native materialized body nesting exceeds 2993 levels"},
      // On an object: k attributes over the object.
      {"obj.tesvaro_ref('" + path(2994) + "')\n",
       "native materialized body nesting exceeds 2993 levels"},
      {"obj.tesvaro_ref('" + path(2993) + "')\n", nullptr},
      {"tesvaro_ref('" + path(1500) + "').tesvaro_ref('" + path(1500) + "')\n",
       "native materialized body nesting exceeds 2993 levels"},
  };
  for (const Row& row : rows) {
    // The trace shows the source's length because the source itself runs to thousands of
    // characters.
    SCOPED_TRACE(row.source.size());
    auto module = parse(row.source);
    ASSERT_TRUE(module);
    const std::string before = dump(*module);
    auto result = lower_literal_refs(module->body, module->arena);
    if (row.error != nullptr) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(error_text(result.error()), row.error);
      // The whole module must be unchanged, so in the row with two chained refs the inner one must
      // not have been lowered either.
      EXPECT_TRUE(dump(*module) == before);
    } else {
      ASSERT_TRUE(result.ok()) << error_text(result.error());
      // Both passing rows contain a single ref, so the count is 1 however long the path is.
      EXPECT_EQ(*result, 1u);
    }
  }
}

// The segment check looks only at the shape of an identifier: an empty segment or a leading digit
// is invalid, while a keyword such as `if` passes. Keywords are caught later, when a path without
// an object is parsed.
TEST(MaterializeLiteralRefs, MatchAndDottedSegments) {
  EXPECT_FALSE(has_invalid_dotted_segment({"a", "_b", "c9"}));
  EXPECT_FALSE(has_invalid_dotted_segment({"if"}));
  EXPECT_TRUE(has_invalid_dotted_segment({"a", ""}));
  EXPECT_TRUE(has_invalid_dotted_segment({"9"}));
  auto module = parse("tesvaro_ref('p.q')\n");
  auto parts = match_literal_ref_call(as<CallExpr>(*as<ExprStmt>(*module->body[0]).value));
  ASSERT_TRUE(parts.ok());
  // There are two layers to unwrap: the result, which can carry an error, and inside it an
  // optional, which holds the parts when the call matched. Both are checked before the double
  // dereference below.
  ASSERT_TRUE(parts->has_value());
  // The parts are string views and do not own their characters, so they are compared while the
  // module is still alive.
  EXPECT_EQ(**parts, (std::vector<std::string_view>{"p", "q"}));
}

}  // namespace

// The test unparser: the text it writes for a parsed module parses back to
// the same tree (byte ranges aside), and trees that Python cannot express
// give text that does not parse.
#include <gtest/gtest.h>

#include "pyparse/parser.h"
#include "tree_dump.h"
#include "tree_unparse.h"

namespace {

using namespace pyparse;
using pyparse::testing::dump_tree;
using pyparse::testing::dump_tree_without_ranges;
using pyparse::testing::reparse_failure;
using pyparse::testing::unparse_tree;

// Tests the unparser by sending trees through text and back. A snippet is parsed, written out by
// unparse_tree() and parsed again, and the two trees are compared through their range-free dumps,
// since the written text may be laid out differently from the source. The other tests support that
// method: one shows that the range-free dump still notices real differences, and one damages
// parsed trees to show that reparse_failure() reports those that have no valid source form.
TEST(TreeUnparse, RoundTripsToTheSameTree) {
  const char* sources[] = {
      "x = 1\n",
      "a = b = (c, *d)\nx[1:2, ::3] = y[...]\ndel a, b[0], c.d\n",
      "x += 2 ** -y // 3\nz: int = 4\n(w): str\nv.q: 'a' = 5\n",
      "f(a, *b, c=d, **e)\ng = lambda x, /, y=1, *z, k, **w: (x, y)\n",
      "@dec(1)\nasync def f[T: int, *Ts, **P](a, b: int = 2, /, c=3, *d: T, e, f=4, **g) -> R:\n"
      "    await x\n    async for i in y:\n        yield i\n    async with a as (b, c), d:\n"
      "        return\n",
      "class C(B, metaclass=M):\n    '''doc'''\n    x: int\n",
      "if a:\n    pass\nelif b:\n    pass\nelse:\n    break\n",
      "while x < y <= z is not w not in v:\n    continue\nelse:\n    x = not a and b or c\n",
      "for i, *j in k:\n    pass\nelse:\n    pass\n",
      "try:\n    pass\nexcept E as e:\n    raise X from e\nexcept:\n    raise\nelse:\n    pass\n"
      "finally:\n    pass\n",
      "try:\n    pass\nexcept* (A, B):\n    pass\n",
      "match p:\n    case [1, -2, 3 + 4j, *rest] if rest:\n        pass\n"
      "    case {'k': v, **kw}:\n        pass\n    case C(1, a=b) | None | True:\n        pass\n"
      "    case (x as y) | m.n.o:\n        pass\n    case _:\n        pass\n",
      "import a.b as c, d\nfrom . import x\nfrom ..m import (y as z, w)\nfrom q import *\n",
      "global a, b\nassert x, 'msg'\ntype A[T] = list[T]\n",
      "x = [i for i in a if i async for j in b]\ny = {k: v for k, v in c}\nz = {*a, b}\n"
      "w = (t for t in u)\nq = {**a, 'b': 1}\n",
      "s = f'a{x!r:>{w}}b{{c}}' 'd'\nb = b'\\x00\\xff'\nu = '\\u00e9\\n\\'\"'\nn = 0x1F + 1.5e300"
      " + 2j + 1_000\n",
      "x = (yield)\ny = yield from z\nif (n := 10) > 5:\n    pass\nx = a if b else c\n",
      "print(1 .real, (1).imag, 'a'.join, ~x, +y, -(-z))\n",
      "z = -1e999j\nw = 1e999\ns = f'{ {x: y for x, y in z} }{ {a} }'\n",
      "A: Annotated['T', (3, 5), 1:2, ::] = 4\nx[(a, b), c] = y[(), d]\n",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    ParseOutcome first = parse_python_module(source, "<test>");
    // Separates a snippet the parser rejects from a fault in the written text, which shows up at
    // the second parse and prints that text.
    ASSERT_TRUE(first.ok()) << first.error;
    std::string text = unparse_tree(*first.module);
    ParseOutcome second = parse_python_module(text, "<test>");
    ASSERT_TRUE(second.ok()) << second.error << "\n" << text;
    // Comparing trees rather than text leaves the unparser free to choose spacing, quotes and
    // parentheses.
    EXPECT_EQ(dump_tree_without_ranges(*first.module), dump_tree_without_ranges(*second.module))
        << text;
  }
}

// Guards the comparison the round trip relies on. In "f(x)" the argument covers bytes 2 to 3 and
// in "f(  x )" bytes 4 to 5, so the full dumps differ while the range-free ones agree. Changing
// the name to y must still show.
TEST(TreeUnparse, RangeFreeDumpIgnoresOnlyRanges) {
  ParseOutcome a = parse_python_module("f(x)\n", "<a>");
  ParseOutcome b = parse_python_module("f(  x )\n", "<b>");
  ParseOutcome c = parse_python_module("f(y)\n", "<c>");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_NE(dump_tree(*a.module), dump_tree(*b.module));
  EXPECT_EQ(dump_tree_without_ranges(*a.module), dump_tree_without_ranges(*b.module));
  EXPECT_NE(dump_tree_without_ranges(*a.module), dump_tree_without_ranges(*c.module));
  // None of these sources contains an "@", so one in the dump could only come from a range.
  EXPECT_EQ(dump_tree_without_ranges(*a.module).find('@'), std::string::npos);
}

TEST(TreeUnparse, InexpressibleTreesDoNotReparse) {
  struct Case {
    const char* source;
    // A plain function pointer is enough because the lambdas in the table capture nothing; each
    // edits the parsed module in place.
    void (*damage)(ParsedModule&);
  };
  const Case cases[] = {
      {"def f():\n    pass\n",
       [](ParsedModule& m) { as<FunctionDefStmt>(*m.body[0]).body.clear(); }},
      {"def f(a=1, b=2):\n    pass\n",
       [](ParsedModule& m) {
         // Leaves a=1 followed by b without a default, an order of parameters that Python rejects.
         as<FunctionDefStmt>(*m.body[0]).args->args[1].default_value = nullptr;
       }},
      {"f(a=1)\n",
       [](ParsedModule& m) {
         auto& call = as<CallExpr>(*as<ExprStmt>(*m.body[0]).value);
         // An argument name with a space in it would be written as "f(a b=1)", which is not a
         // valid call.
         call.keywords[0]->arg = m.arena.str("a b");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    ParseOutcome parsed = parse_python_module(c.source, "<test>");
    ASSERT_TRUE(parsed.ok());
    // The untouched tree must pass first, so that the failure after the edit can be put down to
    // the edit.
    EXPECT_EQ(reparse_failure(*parsed.module), "");
    c.damage(*parsed.module);
    EXPECT_NE(reparse_failure(*parsed.module), "");
  }
}

}  // namespace

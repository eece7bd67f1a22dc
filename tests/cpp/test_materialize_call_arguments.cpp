// Call-argument holes: reading a funcargs production, keywords from a dict
// literal, splitting a hole's locator, and splicing into call arguments,
// keywords, list and tuple elements and dict entries.
#include <gtest/gtest.h>

#include "materialize_ir/call_arguments.h"
#include "materialize_ir/editors.h"
#include "materialize_ir/nesting.h"
#include "materialize_test_support.h"

namespace {

using namespace materialize_testing;
using namespace tesvaro::materialize_ir;

// Exact text of the failure that a too deep splice must give. The limit is written out as a number
// here, and the chain of 2992 attributes in the Splice rows is built to fit just under it, so the
// two have to change together.
constexpr const char* kNesting = "native materialized body nesting exceeds 2993 levels";

// The dump of `f(<args>, <keywords>)` made from a payload, for comparison
// with the parse of an expected call.
std::string call_dump(const std::vector<Expr*>& args, const std::vector<Keyword*>& keywords) {
  // An empty call serves as the frame: both lists of the payload are cloned into the arena of this
  // module, which leaves the payload as it was and lets the result be dumped like parsed source.
  // The payload's nodes carry offsets from another text, so the comparison can only hold because
  // this dump leaves byte ranges out.
  ParsedModulePtr shell = parse("f()\n");
  auto& call = as<CallExpr>(*as<ExprStmt>(*shell->body[0]).value);
  // Positional arguments and keywords sit in separate lists of a call, so the order inside each
  // list counts here, but the way the two kinds were interleaved in the source does not show.
  for (const Expr* a : args) call.args.push_back(clone_expr(*a, shell->arena));
  for (const Keyword* k : keywords) call.keywords.push_back(clone_keyword(*k, shell->arena));
  return dump(*shell);
}

// A production is a call whose arguments are the payload. Each row either yields both lists,
// compared by rebuilding them as a call of f, or fails with one exact message.
TEST(MaterializeCallArguments, ReadFuncargsProduction) {
  struct Row {
    const char* source;
    // An empty path is accepted as well: the second row gives none and still gets the arguments of
    // the call in the first statement.
    const char* path;
    const char* expected;  // the payload as a call f(...)
    // Null marks a row that must succeed. In the failing rows it is the expected list that is
    // null, so this field has to be tested before the other is used.
    const char* error;
  };
  // The callee is judged by its last name: m.tesvaro_funcargs(k=1) passes, while
  // tesvaro_funcargs.x(a) fails because x is the last name, and tesvaro_funcargs()(a) fails
  // because its callee is itself a call. The remaining failures concern the path: no call at its
  // end, no expression field, a malformed segment, or a body index past the end.
  const Row rows[] = {
      {"tesvaro_funcargs(a, *b, k=c, **d)\n", "body[0]/value", "f(a, *b, k=c, **d)", nullptr},
      {"tesvaro_funcargs(a)\n", "", "f(a)", nullptr},
      {"x = m.tesvaro_funcargs(k=1)\n", "body[0]/value", "f(k=1)", nullptr},
      {"tesvaro_funcargs()\n", "body[0]/value", "f()", nullptr},
      {"other(a)\n", "body[0]/value", nullptr,
       "native funcargs production is not tesvaro_funcargs"},
      {"tesvaro_funcargs.x(a)\n", "body[0]/value", nullptr,
       "native funcargs production is not tesvaro_funcargs"},
      {"tesvaro_funcargs()(a)\n", "body[0]/value", nullptr,
       "native funcargs production is not tesvaro_funcargs"},
      {"x = y\n", "body[0]/value", nullptr,
       "native funcargs production path did not resolve to a call"},
      {"tesvaro_funcargs(a)\n", "body[0]", nullptr,
       "expression path must include a statement expression field"},
      {"tesvaro_funcargs(a)\n", "body[0]/value[", nullptr,
       "invalid native AST path segment `value[`"},
      {"tesvaro_funcargs(a)\n", "body[1]/value", nullptr,
       "native expression body index is out of range"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " over\n" + row.source);
    ParsedModulePtr m = parse(row.source);
    std::string before = dump_with_ranges(*m);
    auto payload = read_funcargs_production(m->body, row.path);
    // Checked before the rows split into success and failure, so reading has to leave the module
    // as it was, ranges included, in both cases.
    EXPECT_EQ(dump_with_ranges(*m), before);
    if (row.error) {
      // A fatal assertion leaves the whole test function, so the rows after a failing one do not
      // run; the trace above names the row that stopped it.
      ASSERT_FALSE(payload.ok());
      expect_schema_error(payload.error(), row.error);
      continue;
    }
    ASSERT_TRUE(payload.ok()) << payload.error().message;
    EXPECT_EQ(call_dump(payload->args, payload->keywords), expected_dump(row.expected));
  }
}

// Turns the entries of a dict literal into keywords, in the order of the entries. A key has to be
// a string constant that could stand before the equals sign in a call; anything else refuses the
// whole payload.
TEST(MaterializeCallArguments, NamedVariadicKeywords) {
  struct Row {
    const char* expression;
    const char* expected;  // the keywords as a call f(...)
    const char* error;
  };
  // Soft keywords such as match, type and _ are ordinary names in a call and pass, while the
  // reserved words if and None do not. Two messages tell bad keys apart: a constant of another
  // type, such as 1 or b'k', is not a string, whereas a name or an f-string is not a constant at
  // all. In {'a': 1, 2: 3, b: 4} the entry with key 2 is reported and the later b is not.
  const Row rows[] = {
      {"{'k': 1, 'j': x}", "f(k=1, j=x)", nullptr},
      {"{}", "f()", nullptr},
      {"{'match': 1, '_': 2, '\xc3\xa9': 3, 'type': [4]}", "f(match=1, _=2, \xc3\xa9=3, type=[4])",
       nullptr},
      {"[1]", nullptr, "native named-variadic expression payload must be a dict literal"},
      {"{'a': 1} | d", nullptr, "native named-variadic expression payload must be a dict literal"},
      {"{1: x}", nullptr, "native named-variadic expression payload keys must be strings"},
      {"{b'k': x}", nullptr, "native named-variadic expression payload keys must be strings"},
      {"{name: x}", nullptr,
       "native named-variadic expression payload keys must be string constants"},
      {"{f'k': x}", nullptr,
       "native named-variadic expression payload keys must be string constants"},
      {"{**d}", nullptr, "native named-variadic expression payload cannot contain ** unpacking"},
      // The first failing entry decides.
      {"{'a': 1, **d, 2: 3}", nullptr,
       "native named-variadic expression payload cannot contain ** unpacking"},
      {"{'a': 1, 2: 3, b: 4}", nullptr,
       "native named-variadic expression payload keys must be strings"},
      {"{'a b': 1, b: 2}", nullptr,
       "native named-variadic expression payload keys must be identifiers"},
      // Keys that are no keyword argument name. Unmended, each became a
      // keyword of that name, so the call would read `f(a b=1)`, `f(if=1)`,
      // `f(None=1)` or `f(=1)`: source that no Python accepts.
      {"{'a b': 1}", nullptr, "native named-variadic expression payload keys must be identifiers"},
      {"{'if': 1}", nullptr, "native named-variadic expression payload keys must be identifiers"},
      {"{'None': 1}", nullptr, "native named-variadic expression payload keys must be identifiers"},
      {"{'': 1}", nullptr, "native named-variadic expression payload keys must be identifiers"},
      {"{'1a': 1}", nullptr, "native named-variadic expression payload keys must be identifiers"},
      {"{'a.b': 1}", nullptr, "native named-variadic expression payload keys must be identifiers"},
      {"{'a ': 1}", nullptr, "native named-variadic expression payload keys must be identifiers"},
      {"{'a\\n': 1}", nullptr, "native named-variadic expression payload keys must be identifiers"},
      {"{'a#': 1}", nullptr, "native named-variadic expression payload keys must be identifiers"},
      {"{'(a)': 1}", nullptr, "native named-variadic expression payload keys must be identifiers"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expression);
    ParsedModulePtr m = parse(std::string(row.expression) + "\n");
    auto payload = named_variadic_keywords(*first_value(*m));
    if (row.error) {
      ASSERT_FALSE(payload.ok());
      expect_schema_error(payload.error(), row.error);
      continue;
    }
    ASSERT_TRUE(payload.ok()) << payload.error().message;
    // A dict has no positional part, so the payload may carry keywords only; call_dump alone would
    // show a stray argument too, but less directly.
    EXPECT_TRUE(payload->args.empty());
    EXPECT_EQ(call_dump(payload->args, payload->keywords), expected_dump(row.expected));
  }
}

// An identifier that is not in NFKC normal form is still an identifier: the
// keyword keeps the key's own text, so the call passes the very name that
// `**{key: value}` passed (the source form would read it as another name,
// but the tree is what materialization hands on).
TEST(MaterializeCallArguments, NamedVariadicKeywordsKeepTheKeyText) {
  // The keys are spelled as bytes so that neither an editor nor the compiler can normalize them on
  // the way into the test.
  const char* const keys[] = {"\xef\xac\x81", "\xe2\x84\x8c", "\xef\xbd\x98", "a\xcc\x81"};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    ParsedModulePtr m = parse("{'" + std::string(key) + "': 1, 'k': 2}\n");
    auto payload = named_variadic_keywords(*first_value(*m));
    ASSERT_TRUE(payload.ok()) << payload.error().message;
    // Fatal, because the next two lines index the list and would read past its end if an entry had
    // been dropped.
    ASSERT_EQ(payload->keywords.size(), 2u);
    // Both sides are compared as text, byte for byte, not as pointers. A keyword whose name had
    // been normalized would differ here even if it looks the same when printed.
    EXPECT_EQ(std::string_view(payload->keywords[0]->arg), key);
    EXPECT_EQ(std::string_view(payload->keywords[1]->arg), "k");
  }
}

// The keyword node has no source text of its own, since the dict never spelled k=value, and so its
// range is 0 to 0. Its value did come from the source: the name covers bytes 6 to 11 of the text,
// and the clone must keep those offsets.
TEST(MaterializeCallArguments, BuiltKeywordsHaveNoRangeAndValuesKeepTheirs) {
  ParsedModulePtr m = parse("{'k': value}\n");
  // A reference into the tree of m, kept so that the clone can be compared with the node it was
  // made from.
  const auto& dict = as<DictExpr>(*first_value(*m));
  auto payload = named_variadic_keywords(dict);
  ASSERT_TRUE(payload.ok());
  ASSERT_EQ(payload->keywords.size(), 1u);
  const Keyword& k = *payload->keywords[0];
  EXPECT_EQ(k.range.start, 0u);
  EXPECT_EQ(k.range.end, 0u);
  // A different address shows that the value was cloned and that the dict and the keyword do not
  // share a node.
  EXPECT_NE(k.value, dict.values[0]);
  EXPECT_EQ(k.value->range.start, dict.values[0]->range.start);
  EXPECT_EQ(k.value->range.end, dict.values[0]->range.end);
}

// A locator is cut into the path of the parent expression and the last segment, which says which
// list and which entry to splice. One trailing value field is dropped first, so keywords[0]/value
// and keywords[0] mean the same slot.
TEST(MaterializeCallArguments, SplitLocator) {
  struct Row {
    const char* path;
    const char* parent;
    const char* name;
    // Optional, because a segment without an index must stay distinct from index 0; an empty
    // initializer in a row means no index.
    std::optional<uint64_t> index;
    const char* error;
  };
  // In body[0]/value/value/value the last field is dropped, the next value becomes the segment,
  // and body[0]/value is left as the parent. With body[0]/value the drop leaves only body[0],
  // which has no parent in front, hence the error. A leading slash makes the difference for
  // args[0]: /args[0] has an empty parent, the bare form has none. An index may carry a plus sign,
  // so elts[+3] gives 3.
  const Row rows[] = {
      {"body[0]/value/args[1]", "body[0]/value", "args", 1, nullptr},
      {"body[0]/value/keywords[0]/value", "body[0]/value", "keywords", 0, nullptr},
      {"body[0]/value/value/value", "body[0]/value", "value", {}, nullptr},
      {"/args[0]", "", "args", 0, nullptr},
      {"a/b/elts[+3]", "a/b", "elts", 3, nullptr},
      {"body[0]/value",
       nullptr,
       nullptr,
       {},
       "native call-argument splice expected a parent expression path"},
      {"value",
       nullptr,
       nullptr,
       {},
       "native call-argument splice expected a parent expression path"},
      {"args[0]",
       nullptr,
       nullptr,
       {},
       "native call-argument splice expected a parent expression path"},
      {"body[0]/value/args[x]", nullptr, nullptr, {}, "invalid native AST path index `args[x]`"},
      {"body[0]/value/args[0", nullptr, nullptr, {}, "invalid native AST path segment `args[0`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    auto split = split_call_argument_locator(row.path);
    if (row.error) {
      ASSERT_FALSE(split.ok());
      expect_schema_error(split.error(), row.error);
      continue;
    }
    ASSERT_TRUE(split.ok()) << split.error().message;
    EXPECT_EQ(split->parent_path, row.parent);
    EXPECT_EQ(split->last.name, row.name);
    EXPECT_EQ(split->last.index, row.index);
  }
}

// Runs one splice per row. The last segment of the path selects the kind of splice, and each kind
// accepts its own payload: positional arguments for args and elts, keywords for keywords, and dict
// displays passed as positional arguments for values.
TEST(MaterializeCallArguments, Splice) {
  struct Row {
    std::string source;
    const char* path;
    std::string payload;  // a tesvaro_funcargs(...) call: its arguments are the payload
    // Left empty in the failing rows, where it is not read; the source of an emptied module would
    // look the same, so the error field decides.
    std::string expected;
    const char* error;
  };
  // Sized to the last level: inside f(...) the call adds one, 2992 + 1 = 2993, which is allowed,
  // and inside g(f(...)) it comes to 2994, which is refused. A list between the call and the chain
  // counts as a level just as a call does.
  const std::string chain = attribute_chain(2992);
  // The entry at the index gives way to the whole payload, so an empty payload deletes it and a
  // longer one shifts what follows. For values[1] in {'a': 1, **hole}, the payload dicts {'b': 2}
  // and {**base} are opened and their entries take the place of the unpacking. Order of checks
  // matters in the failures: with x = 1 and body[9], a keyword payload is reported before the path
  // is followed, so the missing statement is not mentioned.
  const Row rows[] = {
      {"g(1, *tesvaro_hole(rest), z=2)\n", "body[0]/value/args[1]", "tesvaro_funcargs(a, *b)",
       "g(1, a, *b, z=2)\n", nullptr},
      {"g(**tesvaro_hole(opts))\n", "body[0]/value/keywords[0]/value", "tesvaro_funcargs(k=1, **d)",
       "g(k=1, **d)\n", nullptr},
      {"g(a, **tesvaro_hole(opts), z=1)\n", "body[0]/value/keywords[0]", "tesvaro_funcargs(k=1)",
       "g(a, k=1, z=1)\n", nullptr},
      {"g(1, *tesvaro_hole(rest))\n", "body[0]/value/args[1]", "tesvaro_funcargs()", "g(1)\n",
       nullptr},
      {"g(**tesvaro_hole(opts))\n", "body[0]/value/keywords[0]/value", "tesvaro_funcargs()",
       "g()\n", nullptr},
      {"x = [x, *tesvaro_hole(rest)]\n", "body[0]/value/elts[1]", "tesvaro_funcargs(a, b)",
       "x = [x, a, b]\n", nullptr},
      {"x = (*tesvaro_hole(rest), y)\n", "body[0]/value/elts[0]", "tesvaro_funcargs(*a)",
       "x = (*a, y)\n", nullptr},
      {"x = [*tesvaro_hole(rest)]\n", "body[0]/value/elts[0]", "tesvaro_funcargs()", "x = []\n",
       nullptr},
      {"x = {'a': 1, **tesvaro_hole(opts)}\n", "body[0]/value/values[1]",
       "tesvaro_funcargs({'b': 2}, {**base})", "x = {'a': 1, 'b': 2, **base}\n", nullptr},
      {"x = {**tesvaro_hole(opts), 'z': 0}\n", "body[0]/value/values[0]", "tesvaro_funcargs()",
       "x = {'z': 0}\n", nullptr},
      // The node at the index is replaced whatever it is.
      {"g(a, b)\n", "body[0]/value/args[0]", "tesvaro_funcargs(x)", "g(x, b)\n", nullptr},
      {"def f():\n    return g(*tesvaro_hole(r))\n", "body[0]/body[0]/value/args[0]",
       "tesvaro_funcargs(a)", "def f():\n    return g(a)\n", nullptr},
      {"f(k=[*tesvaro_hole(r)])\n", "body[0]/value/keywords[0]/value/elts[0]",
       "tesvaro_funcargs(a)", "f(k=[a])\n", nullptr},
      // The failures, each check in its order.
      {"g(1, *tesvaro_hole(rest), z=2)\n", "body[0]/value/args[1]", "tesvaro_funcargs(a, *b, k=c)",
       "", "native positional call-argument splice received keyword payloads"},
      {"x = 1\n", "body[9]/value/args[0]", "tesvaro_funcargs(k=c)", "",
       "native positional call-argument splice received keyword payloads"},
      {"g(1)\n", "body[0]/value/args[5]", "tesvaro_funcargs(a)", "",
       "native call argument index is out of range"},
      {"x = [a]\n", "body[0]/value/args[0]", "tesvaro_funcargs(a)", "",
       "native call path resolved to List"},
      {"g(**o)\n", "body[0]/value/keywords[0]/value", "tesvaro_funcargs(a, k=1)", "",
       "native keyword call-argument splice received positional payloads"},
      {"g(**o)\n", "body[0]/value/keywords[1]/value", "tesvaro_funcargs(k=1)", "",
       "native call keyword index is out of range"},
      {"g(k=f(**o))\n", "body[0]/value/keywords[0]/value/keywords[0]/value",
       "tesvaro_funcargs(k=1)", "", "native call path cannot enter field `keywords` on Call"},
      {"x = [a]\n", "body[0]/value/elts[0]", "tesvaro_funcargs(k=1)", "",
       "native sequence call-argument splice received keyword payloads"},
      {"x = {*tesvaro_hole(rest)}\n", "body[0]/value/elts[0]", "tesvaro_funcargs(a)", "",
       "native sequence call-argument path did not resolve to tuple/list"},
      {"x = [a]\n", "body[0]/value/elts[1]", "tesvaro_funcargs(b)", "",
       "native sequence argument index is out of range"},
      {"x = {'a': 1, **o}\n", "body[0]/value/values[1]", "tesvaro_funcargs(k=1)", "",
       "native dict-display splice requires dict expression payloads"},
      {"x = {'a': 1, **o}\n", "body[0]/value/values[1]", "tesvaro_funcargs({'b': 2}, [3])", "",
       "native dict-display splice requires dict expression payloads"},
      {"x = [1]\n", "body[0]/value/values[0]", "tesvaro_funcargs({'b': 2})", "",
       "native dict-display path did not resolve to a dict"},
      {"x = {'a': 1, **o}\n", "body[0]/value/values", "tesvaro_funcargs({'b': 2})", "",
       "native dict-display segment requires an index"},
      {"x = {'a': 1, **o}\n", "body[0]/value/values[0]", "tesvaro_funcargs({'b': 2})", "",
       "native dict-display splice expected an unpacking entry"},
      {"x = {'a': 1, **o}\n", "body[0]/value/values[2]", "tesvaro_funcargs({'b': 2})", "",
       "native dict-display splice expected an unpacking entry"},
      {"g(a)\n", "body[0]/value", "tesvaro_funcargs(a)", "",
       "native call-argument splice expected a parent expression path"},
      {"g(a)\n", "body[0]/value/func", "tesvaro_funcargs(a)", "",
       "native call-argument segment requires an index"},
      {"g(a)\n", "body[0]/value/func[0]", "tesvaro_funcargs(a)", "",
       "native call-argument splice expected args[index], keywords[index], or elts[index] locator"},
      {"g(a)\n", "body[0]/value/args[x]", "tesvaro_funcargs(a)", "",
       "invalid native AST path index `args[x]`"},
      {"g(a)\n", "body[0]/val[ue/args[0]", "tesvaro_funcargs(a)", "",
       "invalid native AST path segment `val[ue`"},
      // Depth: the arguments fit in a top-level call, not one call down.
      {"f(y)\n", "body[0]/value/args[0]", "tesvaro_funcargs(" + chain + ")", "f(" + chain + ")\n",
       nullptr},
      {"g(f(y))\n", "body[0]/value/args[0]/args[0]", "tesvaro_funcargs(" + chain + ")", "",
       kNesting},
      {"g(f(**y))\n", "body[0]/value/args[0]/keywords[0]/value",
       "tesvaro_funcargs(k=" + chain + ")", "", kNesting},
      {"g([f])\n", "body[0]/value/args[0]/elts[0]", "tesvaro_funcargs(" + chain + ")", "",
       kNesting},
  };
  for (const Row& row : rows) {
    // Payloads are cut to 60 characters in the trace because the depth rows carry thousands.
    SCOPED_TRACE(std::string(row.path) + " payload " + row.payload.substr(0, 60) + " over\n" +
                 row.source);
    ParsedModulePtr m = parse(row.source);
    ParsedModulePtr production = parse(row.payload + "\n");
    ASSERT_TRUE(m && production);
    // The payload is taken straight from the parsed call and not through read_funcargs_production,
    // so a failure here points at the splice itself.
    const auto& call = as<CallExpr>(*first_value(*production));
    // New vectors are needed because a vector of Expr* does not convert to a vector of const
    // Expr*. Only pointers are copied; the nodes still belong to production, which has to live
    // until the splice is done.
    std::vector<const Expr*> args(call.args.begin(), call.args.end());
    std::vector<const Keyword*> keywords(call.keywords.begin(), call.keywords.end());
    std::string before = dump_with_ranges(*m);
    auto status = splice_call_arguments_at_path(*m, row.path, args, keywords);
    if (row.error) {
      ASSERT_FALSE(status.ok());
      expect_schema_error(status.error(), row.error);
      // A refused splice must be all or nothing: comparing with ranges would reveal even a node
      // swapped for an equal one from another position.
      EXPECT_EQ(dump_with_ranges(*m), before);
    } else {
      ASSERT_TRUE(status.ok()) << status.error().message;
      expect_body(*m, row.expected);
    }
  }
}

// Shows that the body owns what was spliced into it, while the ranges still point into the text of
// the production and not into the text of the body.
TEST(MaterializeCallArguments, SplicedArgumentsAreCopiesWithTheirRanges) {
  ParsedModulePtr m = parse("g(*tesvaro_hole(r), **tesvaro_hole(o))\n");
  // The production module dies when the lambda returns, so the payload is used after its source
  // tree is gone and has to own its nodes.
  auto payload = [] {
    ParsedModulePtr production = parse("tesvaro_funcargs(abc, k=d)\n");
    return read_funcargs_production(production->body, "body[0]/value");
  }();
  ASSERT_TRUE(payload.ok());
  const Expr* arg = payload->args[0];
  std::vector<const Expr*> args{arg};
  std::vector<const Keyword*> none;
  // The two holes can be filled one after the other with locators from the original source,
  // because args and keywords are separate lists and a change in one does not move the indices of
  // the other.
  ASSERT_TRUE(splice_call_arguments_at_path(*m, "body[0]/value/args[0]", args, none).ok());
  std::vector<const Keyword*> keywords(payload->keywords.begin(), payload->keywords.end());
  std::vector<const Expr*> no_args;
  ASSERT_TRUE(
      splice_call_arguments_at_path(*m, "body[0]/value/keywords[0]/value", no_args, keywords).ok());
  const auto& call = as<CallExpr>(*first_value(*m));
  EXPECT_NE(call.args[0], arg);
  // In the production text abc covers bytes 17 to 20, and these offsets stay on the copy although
  // in the spliced call the name stands elsewhere.
  EXPECT_EQ(call.args[0]->range.start, arg->range.start);
  EXPECT_EQ(call.args[0]->range.end, arg->range.end);
  EXPECT_NE(call.keywords[0], payload->keywords[0]);
  EXPECT_EQ(call.keywords[0]->range.start, payload->keywords[0]->range.start);
  // Drops the old payload and its nodes, after which arg must not be followed any more; that is
  // why the comparisons come first. The check below then walks a body that can rely on its own
  // copies only.
  payload = tesvaro::core::CoreResult<CallArgumentPayload>(CallArgumentPayload{});
  expect_body(*m, "g(abc, k=d)\n");
}

}  // namespace

namespace {

// `f(k=f(k=...f(k=x)...))` with `calls` calls, built node by node: no parse
// gives it (brackets nest at most 200 deep), but keyword splices do, one
// level per splice.
ParsedModulePtr keyword_chain(int calls) {
  ParsedModulePtr m = parse("f(k=x)\n");
  ParsedModulePtr link = parse("f(k=x)\n");
  // Points at the field that holds the innermost value, so that the loop can replace it without
  // walking down from the top again.
  Expr** slot = &as<CallExpr>(*first_value(*m)).keywords[0]->value;
  // Starts at 1 because the parsed module already holds one call. With calls = 3 the loop runs
  // twice and gives f(k=f(k=f(k=x))).
  for (int i = 1; i < calls; ++i) {
    *slot = clone_expr(*first_value(*link), m->arena);
    // Moves on into the clone just placed. The template in link is not changed, so every pass
    // clones a plain f(k=x), and the clones live in the arena of m, which keeps the chain valid
    // after link is gone.
    slot = &as<CallExpr>(**slot).keywords[0]->value;
  }
  return m;
}

// A chain of keyword calls as deep as the bound allows is placed, copied and
// measured without running out of stack; one level more is refused.
TEST(MaterializeCallArguments, KeywordChainsReachTheDepthBound) {
  const int bound = pyparse::kMaxTreeDepth;
  // One level is left free on purpose, so that a single call around the chain reaches the bound
  // exactly.
  ParsedModulePtr chain = keyword_chain(bound - 1);
  // Pins how the measure counts before anything relies on it: one level per call, none for the
  // name at the bottom.
  ASSERT_EQ(statement_nesting(*chain->body[0]), bound - 1);
  const Expr& deepest = *first_value(*chain);
  const std::string expected = dump_expression(deepest);

  // One more call above it fills the bound.
  ParsedModulePtr m = parse("g(**o)\n");
  ParsedModulePtr production = parse("tesvaro_funcargs(k=x)\n");
  Keyword* keyword = as<CallExpr>(*first_value(*production)).keywords[0];
  // The parsed x is only a placeholder; the chain is cloned over it in the arena of the
  // production, which gives a keyword payload that could not be parsed from text.
  keyword->value = clone_expr(deepest, production->arena);
  std::vector<const Keyword*> keywords{keyword};
  std::vector<const Expr*> none;
  ASSERT_TRUE(
      splice_call_arguments_at_path(*m, "body[0]/value/keywords[0]/value", none, keywords).ok());
  // The chain counts bound - 1 and the call of g adds 1, so the body now sits exactly on the
  // limit.
  EXPECT_EQ(statement_nesting(*m->body[0]), bound);
  // Cloning and dumping both walk the full depth, so this also exercises those walks at the limit,
  // not just the splice.
  ParsedModulePtr copy = clone_module(*m);
  EXPECT_EQ(dump_expression(*as<CallExpr>(*first_value(*copy)).keywords[0]->value), expected);

  // Here two calls enclose the hole, g and f, so the same payload would reach bound - 1 + 2 =
  // bound + 1 and has to be refused with the body unchanged.
  ParsedModulePtr deeper = parse("g(f(**o))\n");
  std::string before = dump_with_ranges(*deeper);
  auto refused = splice_call_arguments_at_path(*deeper, "body[0]/value/args[0]/keywords[0]/value",
                                               none, keywords);
  ASSERT_FALSE(refused.ok());
  expect_schema_error(refused.error(), kNesting);
  EXPECT_EQ(dump_with_ranges(*deeper), before);

  // The expression replacement copies the same chain into place.
  ParsedModulePtr target = parse("x = 1\n");
  // As the value of an assignment the chain has no call around it and counts bound - 1, so it fits
  // with one level to spare.
  ASSERT_TRUE(replace_expression_at_path(*target, "body[0]/value", deepest).ok());
  EXPECT_EQ(dump_expression(*first_value(*target)), expected);
}

}  // namespace

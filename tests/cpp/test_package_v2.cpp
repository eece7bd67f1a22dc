// Package tables, scope lookups, recorders and walks, without Python.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pyparse/parser.h"
#include "template_package_v2/lowering.h"
#include "template_package_v2/package.h"
#include "template_package_v2/scopes.h"

namespace {

using namespace tesvaro::template_package_v2;
using Strings = std::vector<std::string>;

// The three head strings take ids 0 to 2 (sig is 0, template:k is 1), so the first new string in a
// test gets id 3.
TemplatePackageV2 package_with_heads() {
  TemplatePackageV2 package;
  append_head_strings(package, "sig", "template:k", "compile line=1 records=0");
  return package;
}

// Lowers a source without the template compile (no records): parse, then
// every lowering step from the head strings on.
tesvaro::core::CoreResult<LoweredTemplate> lower(const std::string& source,
                                                 uint32_t line_number = 1) {
  // A parse failure is returned as a syntax error, which keeps it apart from a refusal by the
  // lowering steps. The key and summary below are fixed texts, not derived from the source, and
  // the summary says line=1 whatever line_number is passed.
  auto parsed = pyparse::parse_python_module(source, "<test>");
  if (!parsed.ok()) return tesvaro::core::syntax_error(parsed.error, "<test>");
  tesvaro::template_extract::CompiledTemplate compiled;
  compiled.module = std::move(parsed.module);
  compiled.template_key = "template:0123456789abcdef";
  compiled.source_summary = "compile line=1 records=0";
  return lower_compiled_template("sig", source, std::move(compiled), line_number);
}

// Copies the flags into a vector in their stored order, so comparisons check the order as well as
// the content.
Strings flags_of(const Flags& flags) { return Strings(flags.begin(), flags.end()); }

// at() throws on an id outside the table, so a wrong id fails the test instead of reading past the
// end.
std::string text(const TemplatePackageV2& p, Id id) { return p.string_table.at(id); }
// AST paths are numbered apart from strings, so an id from one table means nothing in the other.
// Use this for AST path fields and text for string fields.
std::string ast(const TemplatePackageV2& p, Id id) { return p.ast_path_table.at(id); }

TEST(PackageV2Interning, StringsPathsAndSets) {
  TemplatePackageV2 package = package_with_heads();
  // An equal string gets its existing id back. This holds for the head strings too, and the empty
  // string is stored like any other.
  EXPECT_EQ(intern_string(package, "x"), 3u);
  EXPECT_EQ(intern_string(package, "y"), 4u);
  EXPECT_EQ(intern_string(package, "x"), 3u);
  EXPECT_EQ(intern_string(package, "template:k"), 1u);
  EXPECT_EQ(intern_string(package, ""), 5u);

  TemplatePackageV2 fresh;
  // The parts go into the string table and the path itself into path_table. Order and length are
  // part of a path's identity: {a, b}, {b, a}, {a} and the empty path are four separate rows.
  EXPECT_EQ(intern_owner_path(fresh, {"a", "b"}), 0u);
  EXPECT_EQ(fresh.string_table, (Strings{"a", "b"}));
  EXPECT_EQ(intern_owner_path(fresh, {"a", "b"}), 0u);
  EXPECT_EQ(fresh.string_table.size(), 2u);
  EXPECT_EQ(intern_owner_path(fresh, {"b", "a"}), 1u);
  EXPECT_EQ(intern_owner_path(fresh, {"a"}), 2u);  // a prefix is another path
  EXPECT_EQ(intern_owner_path(fresh, {}), 3u);
  EXPECT_EQ(fresh.path_table.size(), 4u);

  TemplatePackageV2 sets;
  // The names are sorted and made unique before they are interned. From b, a, b the string table
  // therefore receives a as 0 and b as 1, and the set {a, b} given later finds the same row.
  Id first = intern_binding_set(sets, {"b", "a", "b"});
  EXPECT_EQ(intern_binding_set(sets, {"a", "b"}), first);
  ASSERT_EQ(sets.binding_sets.size(), 1u);
  EXPECT_EQ(sets.binding_sets[0].names, (std::vector<Id>{0, 1}));
  EXPECT_EQ(sets.string_table, (Strings{"a", "b"}));
  // The empty set is a real row with an id, not an absent value, so a scope without arguments can
  // point to it.
  Id empty = intern_binding_set(sets, {});
  EXPECT_EQ(empty, 1u);
  EXPECT_EQ(intern_binding_set(sets, {}), empty);
  EXPECT_TRUE(sets.binding_sets[1].names.empty());
  EXPECT_EQ(binding_set_name_set(sets, first), (std::set<std::string, std::less<>>{"a", "b"}));
  auto names = binding_set_names(sets, first);
  EXPECT_EQ(Strings(names.begin(), names.end()), (Strings{"a", "b"}));

  // AST paths have their own table, the empty one included.
  EXPECT_EQ(intern_ast_path(sets, ""), 0u);
  EXPECT_EQ(intern_ast_path(sets, "a"), 1u);
  EXPECT_EQ(intern_ast_path(sets, ""), 0u);
  // Still the two strings from the binding sets: the paths added above did not enter the string
  // table.
  EXPECT_EQ(sets.string_table.size(), 2u);
}

TEST(PackageV2Interning, RepeatedHeadTextsKeepTheirPositions) {
  struct Case {
    const char* signature;
    const char* key;
    const char* summary;
  };
  // Each head text has a fixed position, so equal texts must not be merged. The cases repeat the
  // signature as key, then the summary as signature, then one text three times, and each table
  // still has three entries.
  const Case cases[] = {
      {"template:aa", "template:aa", "compile line=1 records=2"},
      {"compile line=1 records=2", "template:aa", "compile line=1 records=2"},
      {"same", "same", "same"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    TemplatePackageV2 package;
    append_head_strings(package, c.signature, c.key, c.summary);
    EXPECT_EQ(package.string_table, (Strings{c.signature, c.key, c.summary}));
    // A later equal text takes the first id of that text.
    EXPECT_EQ(intern_string(package, c.key), intern_string(package, c.key));
    // The id may be below 2: where the signature equals the summary, the lookup gives 0.
    EXPECT_LE(intern_string(package, c.summary), 2u);
    // A new id follows the table length, which is 3 even when the table holds one distinct text.
    EXPECT_EQ(intern_string(package, "other"), 3u);
  }
  // Through the whole lowering too.
  auto parsed = pyparse::parse_python_module("x = 1\n", "<test>");
  ASSERT_TRUE(parsed.ok());
  tesvaro::template_extract::CompiledTemplate compiled;
  compiled.module = std::move(parsed.module);
  // The signature passed below equals this key, so the lowering starts from a repeated head text.
  compiled.template_key = "template:0123456789abcdef";
  compiled.source_summary = "compile line=1 records=0";
  auto lowered =
      lower_compiled_template("template:0123456789abcdef", "x = 1\n", std::move(compiled), 1);
  ASSERT_TRUE(lowered.ok());
  const auto& table = lowered->package->string_table;
  ASSERT_GE(table.size(), 4u);
  EXPECT_EQ(table[1], "template:0123456789abcdef");
  EXPECT_EQ(table[2], "compile line=1 records=0");
  // The first string after the heads. It would move to index 2 if the repeated head text were
  // merged.
  EXPECT_EQ(table[3], "module");
}

TEST(PackageV2Lookups, FindMarkerId) {
  // Called twice to get two equal packages, so one can lose its index while the other stays as the
  // reference. Rows 0 and 1 share name and path on purpose.
  auto make = [] {
    TemplatePackageV2 package = package_with_heads();
    Strings owner;
    MarkerScope scope{0, &owner};
    add_marker_row(package, 0, "ref", "tesvaro_ref", "body[0]/value", "body[0]", scope, "", {});
    add_marker_row(package, 1, "ref", "tesvaro_ref", "body[0]/value", "body[0]", scope, "", {});
    add_marker_row(package, 2, "unroll", "tesvaro_for", "body[1]/iter", "body[1]", scope, "", {});
    return package;
  };
  TemplatePackageV2 package = make();
  auto first = find_marker_id(package, "tesvaro_ref", "body[0]/value");
  ASSERT_TRUE(first.ok());
  // Two rows match, and the earlier one is returned.
  EXPECT_EQ(first.value(), 0u);
  auto loop = find_marker_id(package, "tesvaro_for", "body[1]/iter");
  ASSERT_TRUE(loop.ok());
  EXPECT_EQ(loop.value(), 2u);

  // A finished package (its lowering index released) gives the same
  // answers: lookups scan, interning rebuilds the index first.
  TemplatePackageV2 finished = make();
  release_lowering_index(finished);
  EXPECT_EQ(find_marker_id(finished, "tesvaro_ref", "body[0]/value").value(), 0u);
  EXPECT_FALSE(find_marker_id(finished, "tesvaro_ref", "body[1]/iter").ok());
  EXPECT_EQ(intern_string(finished, "tesvaro_for"), intern_string(package, "tesvaro_for"));
  EXPECT_EQ(intern_ast_path(finished, "body[1]"), intern_ast_path(package, "body[1]"));
  // Interning known texts added nothing to either package, so the reference's table size is the id
  // a new string must get in finished. An index rebuilt with gaps would show up as a repeated
  // entry and a higher id.
  EXPECT_EQ(intern_string(finished, "new"), package.string_table.size());
  EXPECT_EQ(find_marker_id(finished, "tesvaro_for", "body[1]/iter").value(), 2u);

  struct Missing {
    const char* name;
    const char* path;
  };
  const Missing missing[] = {
      {"tesvaro_for", "body[0]/value"},  // the path exists, under another name
      {"tesvaro_ref", "body[1]/iter"},
      {"tesvaro_ref", "body[9]"},  // an unknown path
      {"tesvaro_xyz", "body[0]/value"},
  };
  for (const Missing& m : missing) {
    SCOPED_TRACE(m.path);
    auto result = find_marker_id(package, m.name, m.path);
    ASSERT_FALSE(result.ok());
    // An absent row is a schema error that names both the marker and the path, not an empty
    // result.
    EXPECT_EQ(result.error().kind, tesvaro::core::CoreErrorKind::kSchema);
    EXPECT_EQ(result.error().message,
              std::string("native package marker row is missing for ") + m.name + " at " + m.path);
  }
}

TEST(PackageV2Lookups, InnermostScopeId) {
  TemplatePackageV2 package = package_with_heads();
  // Adds a row with only its path set and returns its id, which follows the order of the calls.
  auto scope_at = [&](const char* path) {
    ScopeRow row;
    row.ast_path = intern_ast_path(package, path);
    return add_scope_row(package, row);
  };
  EXPECT_EQ(scope_at(""), 0u);
  EXPECT_EQ(scope_at("body[0]"), 1u);
  EXPECT_EQ(scope_at("body[1]"), 2u);
  EXPECT_EQ(scope_at("body[1]/body[0]"), 3u);
  EXPECT_EQ(scope_at("body[1]"), 4u);  // a repeated path: the earlier row wins
  struct Case {
    const char* path;
    Id scope;
  };
  // The deepest scope wins whose path equals the given one or is a run of whole leading segments
  // of it. body[10] is therefore not inside body[1], and body[00] is not read as body[0]; both
  // fall to the module scope. body[1]/body[1] has no scope of its own and belongs to body[1], id
  // 2.
  const Case cases[] = {
      {"body[0]/body[2]/value", 1},
      {"body[00]", 0},
      {"body[0]", 1},
      {"body[10]", 0},
      {"body[1]/body[0]", 3},
      {"body[1]/body[0]/x", 3},
      {"body[1]/body[1]", 2},
      {"", 0},
      {"body", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(innermost_scope_id(package, c.path), std::optional<Id>(c.scope));
  }
  // Without a scope at the empty path there is nothing to fall back to, so a path outside body[3]
  // has no scope at all.
  TemplatePackageV2 no_module;
  ScopeRow row;
  row.ast_path = intern_ast_path(no_module, "body[3]");
  add_scope_row(no_module, row);
  EXPECT_EQ(innermost_scope_id(no_module, "body[4]"), std::nullopt);
  EXPECT_EQ(innermost_scope_id(no_module, "body[3]/x"), std::optional<Id>(0));
}

TEST(PackageV2Lookups, InnermostScopeOfTheScopeList) {
  const std::string source =
      "class C:\n"
      "    def m(self):\n"
      "        x = 1\n"
      "def f():\n"
      "    pass\n";
  auto parsed = pyparse::parse_python_module(source, "<test>");
  ASSERT_TRUE(parsed.ok());
  auto starts = tesvaro::template_extract::build_line_starts(source);
  // Scopes are numbered parents first and in source order: the module is 0, C is 1, C.m is 2 and f
  // is 3.
  ScopeList list = collect_scopes(parsed.module->body, starts, 1);
  ASSERT_EQ(list.scopes.size(), 4u);
  struct Case {
    const char* path;
    uint64_t scope;
  };
  // The lookup goes by path alone, with the same whole-segment rule as innermost_scope_id. A base
  // class expression at body[0]/bases[0] thus counts as inside C, although Python evaluates it in
  // the enclosing scope.
  const Case cases[] = {
      {"body[0]/body[0]/body[0]/value", 2},
      {"body[0]/bases[0]", 1},
      {"body[0]/body[0]", 2},
      {"body[1]", 3},
      {"body[10]", 0},
      {"body[01]", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(innermost_scope(list, c.path).scope_id, c.scope);
  }
  // The owner path collects the names of the enclosing definitions from the outside in. m is a
  // binding of C, while self and x stay with the method and do not reach the class.
  EXPECT_EQ(list.scopes[2].owner_path, (Strings{"C", "m"}));
  EXPECT_EQ(list.scopes[2].parent_scope_id, std::optional<uint64_t>(1));
  EXPECT_EQ(list.scopes[1].local_bindings, (Strings{"m"}));
}

// Names are gathered by syntax, not by Python's own scope rules: a comprehension variable counts
// as a binding of the enclosing scope, and so does a walrus target inside a lambda, but the
// lambda's parameters do not.
TEST(PackageV2Scopes, Bindings) {
  struct Case {
    const char* source;
    Strings module_bindings;
  };
  // The expected names are sorted. import a.b.c adds a but not b, and a star import is recorded as
  // *. del x counts as a binding, while the exception name e and the global and nonlocal names add
  // nothing. Neither the pattern name nor the assignment inside match is picked up.
  const Case cases[] = {
      {"import a.b.c\nimport a.b as d\nfrom a.b import c\nfrom m import *\n", {"*", "a", "c", "d"}},
      {"del x\ntry:\n    pass\nexcept E as e:\n    pass\n", {"x"}},
      {"global g\nnonlocal n\n", {}},
      {"for x in y:\n    pass\n", {"x"}},
      {"async def f():\n    async for z in y:\n        pass\n", {"f"}},
      {"[y for y in xs]\n(z := 1)\n", {"y", "z"}},
      {"lambda p: p\nlambda: (w := 2)\n", {"w"}},
      {"a.b = 1\na[0] = 1\n(a, [b, *c]) = v\n", {"a", "b", "c"}},
      {"with open(p) as (f, *g):\n    h = 1\n", {"f", "g", "h"}},
      {"x: int = 1\ny += 1\n", {"x", "y"}},
      {"match v:\n    case q:\n        r = 1\n", {}},
      {"{**m, k: (kk := 1)}\nf(*(s := 1))\n", {"kk", "s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto parsed = pyparse::parse_python_module(c.source, "<test>");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    auto starts = tesvaro::template_extract::build_line_starts(c.source);
    ScopeList list = collect_scopes(parsed.module->body, starts, 7);
    EXPECT_EQ(list.scopes[0].local_bindings, c.module_bindings);
    EXPECT_EQ(list.scopes[0].start_line, std::optional<uint32_t>(7));
  }
}

TEST(PackageV2Scopes, DefinitionsAndLines) {
  const std::string source =
      "x = 1\n"
      "def f(a, /, b, *c, d, **e):\n"
      "    a = 2\n"
      "@dec\n"
      "def g(): pass\n"
      "if x:\n"
      "    class K: pass\n"
      "async with m:\n"
      "    def hidden(): pass\n";
  auto parsed = pyparse::parse_python_module(source, "<test>");
  ASSERT_TRUE(parsed.ok());
  auto starts = tesvaro::template_extract::build_line_starts(source);
  // The line passed in becomes the start line of the module only. Definitions keep their line
  // within the source, so f starts at 2 although the module says 10.
  ScopeList list = collect_scopes(parsed.module->body, starts, 10);
  // The module, f, g and K. hidden is not collected, because the async with block around it is not
  // entered.
  ASSERT_EQ(list.scopes.size(), 4u);
  EXPECT_EQ(list.scopes[0].start_line, std::optional<uint32_t>(10));
  EXPECT_EQ(list.scopes[1].scope_kind, "function");
  // All five parameter forms are taken, without the slash and the stars. a is also assigned in the
  // body but stays a single binding.
  EXPECT_EQ(list.scopes[1].arguments, (Strings{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(list.scopes[1].local_bindings, (Strings{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(list.scopes[1].start_line, std::optional<uint32_t>(2));
  EXPECT_EQ(list.scopes[2].ast_path, "body[2]");
  EXPECT_EQ(list.scopes[2].start_line, std::optional<uint32_t>(5));  // the def line
  EXPECT_EQ(list.scopes[3].ast_path, "body[3]/body[0]");
  EXPECT_EQ(list.scopes[3].scope_kind, "class");
  // The if block adds a step to the path but is no scope, so K's parent is the module and its
  // owner path is just K.
  EXPECT_EQ(list.scopes[3].parent_scope_id, std::optional<uint64_t>(0));
  EXPECT_EQ(list.scopes[3].owner_path, (Strings{"K"}));
}

// Marker rows as "kind@path[flags]" for compact comparisons.
Strings marker_summary(const TemplatePackageV2& p) {
  // A resource name is written as =name and left out when the row has none, so
  // hole@body[0]/value[call_context] is a hole without a resource name.
  Strings rows;
  for (const MarkerRow& row : p.markers) {
    std::string line = text(p, row.marker_kind) + "@" + ast(p, row.ast_path);
    if (row.resource_name) line += "=" + text(p, *row.resource_name);
    line += "[";
    for (std::size_t i = 0; i < row.flags.size(); ++i) {
      if (i > 0) line += ",";
      line += row.flags[i];
    }
    line += "]";
    rows.push_back(line);
  }
  return rows;
}

// Calls such as tesvaro_hole(x) are recognised by function name, and names such as
// k__tesvaro_arg__ by suffix. The path then shows where the marker sits and the flags in what role
// it was found.
TEST(PackageV2Walks, MarkerRows) {
  struct Case {
    const char* source;
    // An empty list means that no row may appear, as for obj.tesvaro_hole, tesvaro_unknown and
    // code inside match or async for. Only the last suffix of a name is stripped, so
    // a__tesvaro_keep____tesvaro_arg__ is an arg_identifier named a__tesvaro_keep__, and a suffix
    // with nothing before it gives no row. An external= keyword adds a bind_external row at
    // args[0], even for m.tesvaro_ref, which gets no ref row.
    Strings rows;
  };
  // As the only item of a with statement, a hole takes the statement's own path, body[0], and
  // is_statement_marker; as one of two items it is an ordinary call at its item's path. Of the
  // plain tesvaro_insert calls only the one with two arguments gives a row, while the decorator
  // form works with one. The resource name is set when the argument is a bare name, so 'x', a.b
  // and a nested call leave it out.
  const Case cases[] = {
      {"tesvaro_hole(x)\n", {"hole@body[0]/value=x[call_context]"}},
      {"with tesvaro_hole(h) as tesvaro_fallback:\n    tesvaro_keep(k)\n",
       {"hole@body[0]=h[call_context,is_statement_marker]",
        "keep@body[0]/body[0]/value=k[call_context,is_metadata_marker]"}},
      {"with open(p) as f, tesvaro_hole(h):\n    pass\n",
       {"hole@body[0]/items[1]/context_expr=h[call_context]"}},
      {"@tesvaro_insert(n)\ndef tesvaro_elif(): pass\n",
       {"elif@body[0]=tesvaro_elif[definitional_context,is_statement_marker]",
        "insert@body[0]/decorator_list[0]=n[decorator_context]"}},
      {"def f(a__tesvaro_param_hole__, *, b__tesvaro_arg__=x__tesvaro_keep__): pass\n",
       {"param_hole_identifier@body[0]/args/args[0]=a[identifier_context]",
        "arg_identifier@body[0]/args/kwonlyargs[0]=b[identifier_context,is_metadata_marker]",
        "keep_identifier@body[0]/args/kw_defaults[0]=x[identifier_context,is_metadata_marker]"}},
      {"import a__tesvaro_arg__ as b__tesvaro_keep__\n",
       {"arg_identifier@body[0]/names[0]=a[identifier_context,is_metadata_marker]",
        "keep_identifier@body[0]/names[0]=b[identifier_context,is_metadata_marker]"}},
      {"from a__tesvaro_arg__.c__tesvaro_arg__ import d\n",
       {"arg_identifier@body[0]=a[identifier_context,is_statement_marker,is_metadata_marker]"}},
      {"f(k__tesvaro_arg__=1)\nobj.x__tesvaro_arg__\n",
       {"arg_identifier@body[0]/value/keywords[0]=k[identifier_context,is_metadata_marker]"}},
      {"v = tesvaro_ref(external=e)\n",
       {"ref@body[0]/value[call_context]", "bind_external@body[0]/value/args[0]=e[call_context]"}},
      {"v = m.tesvaro_ref(external=e)\n", {"bind_external@body[0]/value/args[0]=e[call_context]"}},
      {"tesvaro_hole(tesvaro_hole(y))\n",
       {"hole@body[0]/value[call_context]", "hole@body[0]/value/args[0]=y[call_context]"}},
      {"tesvaro_pass(x, bound=True, outer_bind=True)\n",
       {"pass@body[0]/value=x[call_context,explicit_bind_enabled,outer_bind_enabled]"}},
      {"tesvaro_insert(x)\ntesvaro_insert(a, b, c)\ntesvaro_insert(n, e)\n",
       {"insert@body[2]/value=n[call_context]"}},
      {"obj.tesvaro_hole(x)\ntesvaro_unknown(x)\n", {}},
      {"y = tesvaro_hole('x')\nz = tesvaro_hole(a.b)\n",
       {"hole@body[0]/value[call_context]", "hole@body[1]/value[call_context]"}},
      {"x__tesvaro_param_hole__\n__tesvaro_arg__\n"
       "a__tesvaro_keep____tesvaro_arg__\n",
       {"arg_identifier@body[2]/value=a__tesvaro_keep__[identifier_context,is_metadata_marker]"}},
      {"def g(a, b=tesvaro_hole(p), c=tesvaro_hole(q)): pass\n",
       {"hole@body[0]/args/defaults[0]=p[call_context]",
        "hole@body[0]/args/defaults[1]=q[call_context]"}},
      {"match v:\n    case 1:\n        tesvaro_hole(x)\nasync def f():\n"
       "    async for i in y:\n        tesvaro_hole(x)\n",
       {}},
      {"{tesvaro_hole(a): tesvaro_hole(b), **tesvaro_hole(c)}\n",
       {"hole@body[0]/value/keys[0]=a[call_context]",
        "hole@body[0]/value/values[0]=b[call_context]",
        "hole@body[0]/value/values[1]=c[call_context]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto lowered = lower(c.source);
    ASSERT_TRUE(lowered.ok()) << lowered.error().message;
    const TemplatePackageV2& p = *lowered->package;
    EXPECT_EQ(marker_summary(p), c.rows);
    for (std::size_t i = 0; i < p.markers.size(); ++i) {
      // Rows are numbered in the order the walk meets them, so source_order equals the index. The
      // operation key and the source name share one string id.
      EXPECT_EQ(p.markers[i].source_order, i);
      EXPECT_EQ(p.markers[i].operation_key, p.markers[i].source_name);
    }
  }
}

TEST(PackageV2Walks, Errors) {
  struct Case {
    const char* source;
    const char* message;
  };
  // Boundary keywords take only the constants True and False; 1 and None are refused instead of
  // being read as truth values. With two bad keywords, bound is reported first. A ref standing
  // alone as a statement is refused too, also with the attributes _ or tesvaro_v and inside nested
  // blocks, whereas tesvaro_ref('a').other passes in the next test.
  const Case cases[] = {
      {"tesvaro_pass(x, bound=1)\n", "boundary keyword `bound` must be a literal True/False"},
      {"tesvaro_import(x, bound=y, outer_bind=1)\n",
       "boundary keyword `bound` must be a literal True/False"},
      {"tesvaro_pass(x, outer_bind=None)\n",
       "boundary keyword `outer_bind` must be a literal True/False"},
      {"tesvaro_ref('a')\n", "unsupported tesvaro_ref statement context"},
      {"tesvaro_ref('a')._\n", "unsupported tesvaro_ref statement context"},
      {"tesvaro_ref('a').tesvaro_v\n", "unsupported tesvaro_ref statement context"},
      {"def f():\n    if x:\n        tesvaro_ref(a)\n",
       "unsupported tesvaro_ref statement context"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto lowered = lower(c.source);
    ASSERT_FALSE(lowered.ok());
    EXPECT_EQ(lowered.error().kind, tesvaro::core::CoreErrorKind::kSchema);
    EXPECT_EQ(lowered.error().message, c.message);
  }
}

TEST(PackageV2Walks, RefAndUnrollRows) {
  // Nine statements, body[0] to body[8]; the expected paths below depend on their order.
  auto lowered = lower(
      "x = tesvaro_ref('a.b')\n"
      "tesvaro_ref('a').tesvaro_v = 1\n"
      "del tesvaro_ref('a')._\n"
      "tesvaro_ref('a').other\n"
      "y = tesvaro_ref('a', tesvaro_ref('b'))\n"
      "y = tesvaro_ref(tesvaro_ref('b'))._\n"
      "for a.b in tesvaro_for(xs):\n    pass\nelse:\n    pass\n"
      "for (a, *b) in tesvaro_for(range(3), step=2):\n    pass\n"
      "with tesvaro_hole(h):\n    z = tesvaro_ref('q')\n");
  ASSERT_TRUE(lowered.ok()) << lowered.error().message;
  const TemplatePackageV2& p = *lowered->package;
  struct Ref {
    const char* marker_path;
    const char* kind;
    const char* context;
    std::optional<std::string> sentinel;
    std::optional<Strings> literal;
  };
  // The attributes _ and tesvaro_v turn a ref into a sentinel_attribute whose context is that of
  // the attribute, but the marker path stays that of the call, one /value deeper. An ordinary
  // attribute such as other leaves a value ref. The literal path is set for a single string
  // argument and split at the dots, so 'a.b' gives a and b; a second argument or a nested ref
  // leaves it unset.
  const Ref refs[] = {
      {"body[0]/value", "value", "load", std::nullopt, Strings{"a", "b"}},
      {"body[1]/targets[0]/value", "sentinel_attribute", "store", "tesvaro_v", Strings{"a"}},
      {"body[2]/targets[0]/value", "sentinel_attribute", "delete", "_", Strings{"a"}},
      {"body[3]/value/value", "value", "load", std::nullopt, Strings{"a"}},
      {"body[4]/value", "value", "load", std::nullopt, std::nullopt},
      {"body[4]/value/args[1]", "value", "load", std::nullopt, Strings{"b"}},
      {"body[5]/value/value", "sentinel_attribute", "load", "_", std::nullopt},
      {"body[8]/body[0]/value", "value", "load", std::nullopt, Strings{"q"}},
  };
  // The ref nested in body[4] has a row of its own, while the one nested in the sentinel ref of
  // body[5] has none, which makes eight.
  ASSERT_EQ(p.ref_markers.size(), std::size(refs));
  for (std::size_t i = 0; i < std::size(refs); ++i) {
    SCOPED_TRACE(refs[i].marker_path);
    const RefMarkerRow& row = p.ref_markers[i];
    EXPECT_EQ(row.ref_marker_id, i);
    // marker_id is an index into markers, so each ref row leads back to the marker row of its
    // call.
    EXPECT_EQ(ast(p, p.markers.at(row.marker_id).ast_path), refs[i].marker_path);
    EXPECT_EQ(text(p, row.ref_kind), refs[i].kind);
    EXPECT_EQ(text(p, row.context), refs[i].context);
    EXPECT_EQ(
        row.sentinel_attr ? std::optional<std::string>(text(p, *row.sentinel_attr)) : std::nullopt,
        refs[i].sentinel);
    EXPECT_EQ(row.literal_path ? std::optional<Strings>(p.path_table.at(*row.literal_path))
                               : std::nullopt,
              refs[i].literal);
  }
  ASSERT_EQ(p.unroll_markers.size(), 2u);
  // The target a.b is an attribute, so the loop is flagged unsupported_target but still recorded.
  // The bare name xs makes the domain an external candidate.
  const UnrollMarkerRow& first = p.unroll_markers[0];
  EXPECT_EQ(ast(p, first.statement_path), "body[6]");
  EXPECT_EQ(ast(p, first.domain_ast_path), "body[6]/iter/args[0]");
  EXPECT_EQ(ast(p, *first.orelse_path), "body[6]/orelse");
  EXPECT_EQ(text(p, first.domain_shape), "name");
  EXPECT_EQ(flags_of(first.flags), (Strings{"statement_context", "for_statement", "has_else",
                                            "unsupported_target", "external_domain_candidate"}));
  // The keyword step=2 adds invalid_signature, yet the shape and literal_domain are still worked
  // out from range(3). In the target (a, *b) the star is dropped and both names are bound.
  const UnrollMarkerRow& second = p.unroll_markers[1];
  EXPECT_FALSE(second.orelse_path.has_value());
  EXPECT_EQ(text(p, second.domain_shape), "range");
  auto bindings = binding_set_names(p, second.target_bindings);
  EXPECT_EQ(Strings(bindings.begin(), bindings.end()), (Strings{"a", "b"}));
  EXPECT_EQ(flags_of(second.flags),
            (Strings{"statement_context", "for_statement", "invalid_signature", "simple_target",
                     "literal_domain"}));
}

TEST(PackageV2Walks, UnrollShapes) {
  struct Case {
    const char* domain;
    const char* shape;
    Strings flags;
  };
  // No argument or two arguments give an empty shape and invalid_signature. The list, the tuple
  // and builtins.range count as literal domains, while len(xs) is only a call. For the starred and
  // the conditional expression the shape is the name of the AST node.
  const Case cases[] = {
      {"[1, 2]", "list", {"statement_context", "for_statement", "simple_target", "literal_domain"}},
      {"", "", {"statement_context", "for_statement", "invalid_signature", "simple_target"}},
      {"builtins.range(3)",
       "range",
       {"statement_context", "for_statement", "simple_target", "literal_domain"}},
      {"len(xs)", "call", {"statement_context", "for_statement", "simple_target"}},
      {"*xs", "Starred", {"statement_context", "for_statement", "simple_target"}},
      {"(1, 2)",
       "tuple",
       {"statement_context", "for_statement", "simple_target", "literal_domain"}},
      {"a if b else c", "IfExp", {"statement_context", "for_statement", "simple_target"}},
      {"xs, ys", "", {"statement_context", "for_statement", "invalid_signature", "simple_target"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    // The domain text is pasted between the parentheses, so the empty case becomes tesvaro_for()
    // and xs, ys becomes two arguments.
    auto lowered =
        lower(std::string("def f():\n    for i in tesvaro_for(") + c.domain + "):\n        pass\n");
    ASSERT_TRUE(lowered.ok()) << lowered.error().message;
    const TemplatePackageV2& p = *lowered->package;
    ASSERT_EQ(p.unroll_markers.size(), 1u);
    const UnrollMarkerRow& row = p.unroll_markers[0];
    EXPECT_EQ(text(p, row.domain_shape), c.shape);
    EXPECT_EQ(flags_of(row.flags), c.flags);
    // The loop is the first statement of f, and f the first of the module, hence body[0]/body[0].
    // The marker row itself belongs to the iter expression, one step below the statement.
    EXPECT_EQ(ast(p, row.statement_path), "body[0]/body[0]");
    EXPECT_EQ(ast(p, row.iter_ast_path), "body[0]/body[0]/iter");
    // When there is no shape, the domain path is stored as an empty path rather than left unset.
    EXPECT_EQ(ast(p, row.domain_ast_path),
              std::string(c.shape).empty() ? "" : "body[0]/body[0]/iter/args[0]");
    EXPECT_EQ(ast(p, p.markers.at(row.marker_id).ast_path), "body[0]/body[0]/iter");
  }
}

TEST(PackageV2Lowering, PyimportCommentAndManagedRows) {
  // The first five statements are pyimports, so their markers have ids 0 to 4 and the comment
  // row's marker has id 5.
  auto lowered = lower(
      "tesvaro_pyimport(module=a.b, names=(c, d.e, f))\n"
      "tesvaro_pyimport(module=x.y, as_=z)\n"
      "tesvaro_pyimport(module=x)\n"
      "tesvaro_pyimport(module=x.y)\n"
      "tesvaro_pyimport(module='m', names=n)\n"
      "tesvaro_comment('note')\n"
      "tesvaro_comment(x)\n"
      "tesvaro_comment(b'raw')\n");
  ASSERT_TRUE(lowered.ok()) << lowered.error().message;
  const TemplatePackageV2& p = *lowered->package;
  ASSERT_EQ(p.pyimport_markers.size(), 5u);
  EXPECT_EQ(p.path_table.at(*p.pyimport_markers[0].module_path), (Strings{"a", "b"}));
  // Only bare names are kept: d.e in the middle is dropped, and c and f stay.
  auto names = resolve_string_ids(p.string_table, p.pyimport_markers[0].names);
  EXPECT_EQ(Strings(names.begin(), names.end()), (Strings{"c", "f"}));
  EXPECT_EQ(flags_of(p.pyimport_markers[0].flags), (Strings{"from_import"}));
  EXPECT_EQ(flags_of(p.pyimport_markers[2].flags), (Strings{"plain_import"}));
  // The string 'm' is not a dotted name, so the module path stays unset and the row is flagged
  // dynamic_module. names=n still makes it a from import.
  EXPECT_FALSE(p.pyimport_markers[4].module_path.has_value());
  EXPECT_EQ(flags_of(p.pyimport_markers[4].flags), (Strings{"from_import", "dynamic_module"}));

  struct Managed {
    Id marker_id;
    std::optional<std::string> original;
    std::string final_name;
  };
  // One row for each imported name, so marker 0 gives two. An as_ alias or a one-part module gives
  // a final name without an original symbol. Marker 3, module=x.y with neither alias nor names,
  // gives no row.
  const Managed managed[] = {
      {0, "c", "c"}, {0, "f", "f"}, {1, std::nullopt, "z"}, {2, std::nullopt, "x"}, {4, "n", "n"},
  };
  ASSERT_EQ(p.managed_imports.size(), std::size(managed));
  for (std::size_t i = 0; i < std::size(managed); ++i) {
    SCOPED_TRACE(i);
    const ManagedImportRow& row = p.managed_imports[i];
    EXPECT_EQ(row.managed_import_id, i);
    EXPECT_EQ(row.marker_id, managed[i].marker_id);
    EXPECT_EQ(row.source_order, managed[i].marker_id);
    // marker_id can index pyimport_markers only because the pyimports come first in this source,
    // which makes the two numberings agree. For the last row both paths are unset.
    EXPECT_EQ(row.module_path, p.pyimport_markers[managed[i].marker_id].module_path);
    EXPECT_EQ(row.original_symbol ? std::optional<std::string>(text(p, *row.original_symbol))
                                  : std::nullopt,
              managed[i].original);
    EXPECT_EQ(text(p, row.final_local_name), managed[i].final_name);
  }
  // Only the string argument makes a comment row. The name x and the bytes b'raw' make none, and
  // neither is an error.
  ASSERT_EQ(p.comment_markers.size(), 1u);
  EXPECT_EQ(text(p, p.comment_markers[0].payload), "note");
  EXPECT_EQ(p.comment_markers[0].marker_id, 5u);
  EXPECT_EQ(flags_of(p.comment_markers[0].flags),
            (Strings{"strip_for_executable", "preserve_for_commented_source"}));
}

// Trees as deep as the parser allows lower without exhausting the stack
// (also unoptimised, under the sanitizers), and their markers are found.
TEST(PackageV2Lowering, DeepNesting) {
  auto repeat = [](const char* piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
  };
  struct Case {
    std::string source;
    std::size_t markers;
    std::size_t refs;
  };
  // Each source nests 2900 levels through a different kind of node, with the hole or ref at the
  // innermost place. In the sum every added term is a marker as well, so 2900 names and the ref
  // make 2901.
  const Case cases[] = {
      {"x = " + repeat("- ", 2900) + "tesvaro_ref('a')\n", 1, 1},
      {"y = tesvaro_hole(z)" + repeat(".a", 2900) + "\n", 1, 0},
      {"y = tesvaro_ref('a')" + repeat("()", 2900) + "\n", 1, 1},
      {"y = tesvaro_ref('a')" + repeat("[0]", 2900) + "\n", 1, 1},
      {"y = tesvaro_ref('a')" + repeat(" + a__tesvaro_arg__", 2900) + "\n", 2901, 1},
      {"y = " + repeat("lambda: ", 2900) + "tesvaro_ref('a')\n", 1, 1},
      {"y = " + repeat("not ", 2900) + "(z := tesvaro_ref('a'))\n", 1, 1},
  };
  for (const Case& c : cases) {
    // The sources run to thousands of characters, so the trace shows just the first 40.
    SCOPED_TRACE(c.source.substr(0, 40));
    auto lowered = lower(c.source);
    ASSERT_TRUE(lowered.ok()) << lowered.error().message;
    EXPECT_EQ(lowered->package->markers.size(), c.markers);
    EXPECT_EQ(lowered->package->ref_markers.size(), c.refs);
  }
  // Paths grow with depth: each .a puts one more /value, six characters, before the hole.
  // body[0]/value has 13, so the full path has 13 + 17400 = 17413 characters, which shows that
  // none of it is cut off.
  auto lowered = lower(cases[1].source);
  ASSERT_TRUE(lowered.ok());
  EXPECT_EQ(ast(*lowered->package, lowered->package->markers[0].ast_path).size(),
            std::string("body[0]/value").size() + 2900 * 6);
}

}  // namespace

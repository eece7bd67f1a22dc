// Recursive materialization of assembly states built in C++: templates
// compiled from source, occurrences, edges and overlays appended directly.
// Each row gives the expected module as source (compared as a dump without
// byte ranges) or the exact message of the failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine_core/engine_state.h"
#include "materialize_ir/edit_plan.h"
#include "materialize_ir/recursive.h"
#include "pyparse/parser.h"
#include "template_extract/registration.h"
#include "template_extract/template_extract.h"
#include "tree_dump.h"

namespace tesvaro::materialize_ir {
namespace {

constexpr const char* kBlockHole = "tesvaro.surface.block.hole";
constexpr const char* kExprHole = "tesvaro.surface.expression.hole";
constexpr const char* kArgsHole = "tesvaro.surface.funcargs.hole";
constexpr const char* kParamHole = "tesvaro.surface.parameter.hole";
constexpr const char* kElifTarget = "tesvaro.surface.elif.target";
constexpr const char* kSplice = "tesvaro.operation.splice_body_at_marker";
constexpr const char* kReplace = "tesvaro.operation.replace_expression";
constexpr const char* kCallArgs = "tesvaro.operation.splice_call_arguments";
constexpr const char* kParams = "tesvaro.operation.splice_parameters";
constexpr const char* kClause = "tesvaro.operation.append_clause";

// Holds one engine with its templates and one assembly state, and hands out vector positions as
// handles. The helpers only append, so an index stays valid for the whole test. Calls go in order:
// a template, occurrences of it, the edges and overlays that name those occurrences, and run last.
// The first occurrence gets index 0, which is the root that run takes unless told otherwise.
class Assembly {
 public:
  // Registers a template from source; returns its index.
  std::uint64_t add_template(const std::string& source) {
    auto compiled = template_extract::compile_template_source(source, "<test>", 1);
    EXPECT_TRUE(compiled.ok()) << (compiled.ok() ? "" : compiled.error().message) << "\n" << source;
    // The records move out of the compile result here and the module moves out below, so neither
    // may be read from `compiled` afterwards. The locator id base is asked for before the
    // push_back, when the engine holds only the templates added earlier.
    engine::RegisteredTemplate templ = template_extract::registered_template_from_records(
        compiled->template_key, compiled->source_summary, std::move(compiled->records),
        template_extract::next_locator_id_base(engine_));
    templ.parsed_body = std::move(compiled->module);
    engine_.templates.push_back(std::move(templ));
    return engine_.templates.size() - 1;
  }
  // A template registered without a parsed body.
  std::uint64_t add_bodiless_template(const std::string& source) {
    // Going through add_template keeps the records and the index, so the absent body is the one
    // thing that sets this template apart.
    const std::uint64_t index = add_template(source);
    engine_.templates[index].parsed_body.reset();
    return index;
  }
  // An occurrence without a parent is a root candidate (see RootChoice). The parent does not put
  // the child into a hole; an edge does that, and the diamond test below gets by with edges alone.
  std::uint64_t occurrence(std::uint64_t templ, std::optional<std::uint64_t> parent = {}) {
    state_.occurrences.push_back(occurrence_store::Occurrence{parent, {}, templ});
    return state_.occurrences.size() - 1;
  }
  // The index of the record of `surface` named `name` in the occurrence's template.
  std::uint64_t record(std::uint64_t occurrence, const std::string& surface,
                       const std::string& name) {
    const auto& records = engine_.templates[state_.occurrences[occurrence].template_index].records;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (records[i].surface_key == surface && records[i].resource_name == name) return i;
    }
    ADD_FAILURE() << "no record " << surface << " " << name;
    return 0;
  }
  // The hole is looked up by name in the target's template, so the target occurrence must exist
  // already. The returned position is the edge id that breaks ties between equal orders. The
  // source goes in unchecked, which lets tests build self edges and loops.
  std::uint64_t edge(std::uint64_t target, const std::string& surface, const std::string& name,
                     std::uint64_t source, const std::string& op, std::int64_t order = 0) {
    state_.edges.push_back(
        occurrence_store::Edge{op, {target, record(target, surface, name)}, source, order});
    return state_.edges.size() - 1;
  }
  std::uint64_t overlay(const std::string& kind, const std::string& label, std::uint64_t target,
                        std::uint64_t record_index) {
    state_.overlays.push_back(occurrence_store::Overlay{kind, label, {target, record_index}});
    return state_.overlays.size() - 1;
  }
  engine::EngineState& engine() { return engine_; }
  engine::AssemblyState& state() { return state_; }

  // The materialized module as a dump without ranges, or "error: {message}".
  std::string run(std::uint64_t root = 0, const ExternalLiteralMap& literals = {}) {
    // Success and failure both come back as text, so a test needs one comparison and a mismatch
    // prints the error in place of the dump.
    auto result = materialize_assembly_state(engine_, state_, root, literals);
    if (!result.ok()) return "error: " + result.error().message;
    return pyparse::testing::dump_tree_without_ranges(*result.value());
  }

 private:
  engine::EngineState engine_;
  engine::AssemblyState state_;
};

// Parses the text and lowers nothing, so a marker call written in the expected source has to be
// present in the result too. Ranges are left out because nodes gathered from several templates
// cannot carry the positions of one source text.
std::string expected(const std::string& source) {
  auto parsed = pyparse::parse_python_module(source, "<expected>");
  EXPECT_TRUE(parsed.ok()) << parsed.error;
  return pyparse::testing::dump_tree_without_ranges(*parsed.module);
}

TEST(RecursiveMaterialization, RootAloneHasMarkersAndRefsLowered) {
  Assembly a;
  a.occurrence(a.add_template("tesvaro_pyimport(module=os.path)\nx = tesvaro_ref('a.b')\n"));
  EXPECT_EQ(a.run(), expected("import os.path\nx = a.b\n"));
}

TEST(RecursiveMaterialization, BlockChildrenInEdgeOrderTiesByEdgeId) {
  // Orders 2, 1, 1 with ids 0, 1, 2: the children of ids 1, 2, 0, in that order.
  Assembly a;
  const auto parent = a.add_template("def f():\n    tesvaro_hole(body)\n    return 0\n");
  const auto root = a.occurrence(parent);
  const char* leaves[] = {"a = 1\n", "b = 2\n", "c = 3\n"};
  const std::int64_t orders[] = {2, 1, 1};
  for (int i = 0; i < 3; ++i) {
    const auto child = a.occurrence(a.add_template(leaves[i]), root);
    a.edge(root, kBlockHole, "body", child, kSplice, orders[i]);
  }
  EXPECT_EQ(a.run(), expected("def f():\n    b = 2\n    c = 3\n    a = 1\n    return 0\n"));
}

TEST(RecursiveMaterialization, NegativeOrderComesFirst) {
  Assembly a;
  const auto root = a.occurrence(a.add_template("tesvaro_hole(body)\n"));
  const auto zero = a.occurrence(a.add_template("z = 0\n"), root);
  const auto minus = a.occurrence(a.add_template("m = -1\n"), root);
  // This edge comes first, so id order alone would give z before m. Orders are signed: compared as
  // unsigned numbers, -1 would be the largest value and m would end up last.
  a.edge(root, kBlockHole, "body", zero, kSplice, 0);
  a.edge(root, kBlockHole, "body", minus, kSplice, -1);
  EXPECT_EQ(a.run(), expected("m = -1\nz = 0\n"));
}

TEST(RecursiveMaterialization, SharedChildIsBuiltOnceAndCopiedPerUse) {
  // The child's overlay renames once; both uses get equal copies; the
  // parent's own overlay then renames inside the spliced copies too.
  Assembly a;
  const auto root = a.occurrence(a.add_template("tesvaro_hole(one)\ntesvaro_hole(two)\n"));
  const auto child_template = a.add_template("print(tesvaro_pass(v))\n");
  const auto child = a.occurrence(child_template, root);
  a.edge(root, kBlockHole, "one", child, kSplice);
  a.edge(root, kBlockHole, "two", child, kSplice);
  // The label of an identifier overlay is the new name, and its record tells which name gives way:
  // here the demand `v`, which becomes `value`.
  a.overlay("identifier", "value", child,
            a.record(child, "tesvaro.surface.identifier.demand", "v"));
  EXPECT_EQ(a.run(), expected("print(value)\nprint(value)\n"));
}

TEST(RecursiveMaterialization, Failures) {
  // build is a plain function pointer, so the lambdas capture nothing and reach the state through
  // their argument. The message is kept without the "error: " prefix, which the loop adds.
  struct Row {
    const char* name;
    std::string (*build)(Assembly&);
    const char* message;
  };
  const Row rows[] = {
      {"self edge",
       [](Assembly& a) {
         const auto root = a.occurrence(a.add_template("tesvaro_hole(body)\n"));
         a.edge(root, kBlockHole, "body", root, kSplice);
         return a.run();
       },
       "cycle detected while materializing native occurrence graph"},
      {"loop through the root",
       [](Assembly& a) {
         // Both occurrences use one template, which is allowed by itself; the long chain below
         // does the same many times over. The cycle lies in occurrences 0 and 1 feeding each
         // other.
         const auto t = a.add_template("tesvaro_hole(body)\n");
         const auto root = a.occurrence(t);
         const auto child = a.occurrence(t, root);
         a.edge(root, kBlockHole, "body", child, kSplice);
         a.edge(child, kBlockHole, "body", root, kSplice);
         return a.run();
       },
       "cycle detected while materializing native occurrence graph"},
      {"reached child without parsed body",
       [](Assembly& a) {
         const auto root = a.occurrence(a.add_template("tesvaro_hole(body)\n"));
         const auto child = a.occurrence(a.add_bodiless_template("x = 1\n"), root);
         a.edge(root, kBlockHole, "body", child, kSplice);
         return a.run();
       },
       "native template does not carry native parser IR"},
      {"missing external literal",
       [](Assembly& a) {
         const auto root = a.occurrence(a.add_template("x = tesvaro_bind_external(v)\n"));
         // run is called without a literal map and its default is empty, so the overlay on the
         // root finds no value. The same lack does no harm on an occurrence that is not reached,
         // as the next test shows.
         a.overlay("external", "v", root, 0);
         return a.run();
       },
       "native materializer is missing external literal"},
      {"unknown overlay kind",
       [](Assembly& a) {
         const auto root = a.occurrence(a.add_template("x = 1\n"));
         a.overlay("rename", "v", root, 0);
         return a.run();
       },
       "native recursive materializer cannot apply `rename` overlay"},
      {"identifier overlay on a record past the end",
       [](Assembly& a) {
         const auto root = a.occurrence(a.add_template("x = 1\n"));
         a.overlay("identifier", "v", root, 99);
         return a.run();
       },
       "unknown native template record"},
      {"two expression edges on one hole",
       [](Assembly& a) {
         const auto root = a.occurrence(a.add_template("x = tesvaro_hole(v)\n"));
         const auto t = a.add_template("1\n");
         // A block hole takes several children, but an expression hole stands for one value. The
         // children are separate occurrences of one template, and their equal content does not
         // excuse the second edge.
         a.edge(root, kExprHole, "v", a.occurrence(t, root), kReplace);
         a.edge(root, kExprHole, "v", a.occurrence(t, root), kReplace);
         return a.run();
       },
       "native recursive materializer expected one `tesvaro.operation.replace_expression` edge"},
      {"unknown operation after applied entries",
       [](Assembly& a) {
         const auto root = a.occurrence(a.add_template("tesvaro_hole(a)\nx = tesvaro_hole(v)\n"));
         const auto t = a.add_template("1\n");
         a.edge(root, kBlockHole, "a", a.occurrence(t, root), kSplice);
         a.edge(root, kExprHole, "v", a.occurrence(t, root), "tesvaro.operation.other");
         return a.run();
       },
       "native recursive materializer cannot apply `tesvaro.operation.other`"},
      {"expression child without expression production",
       [](Assembly& a) {
         const auto root = a.occurrence(a.add_template("x = tesvaro_hole(v)\n"));
         // A function definition is a statement, so its template has no expression for the hole to
         // take, unlike `42` in a later test.
         a.edge(root, kExprHole, "v", a.occurrence(a.add_template("def g():\n    pass\n"), root),
                kReplace);
         return a.run();
       },
       "native template has no `tesvaro.surface.expression.production` record"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Assembly a;
    EXPECT_EQ(row.build(a), std::string("error: ") + row.message);
  }
}

TEST(RecursiveMaterialization, ExternalOverlayOnUnreachedOccurrenceIsIgnored) {
  Assembly a;
  const auto root = a.occurrence(a.add_template("x = 1\n"));
  // Has no parent, and no edge leads to it, so a run from `root` does not come across it. Both
  // occurrences are parentless, so the root is passed explicitly.
  const auto other = a.occurrence(a.add_template("y = tesvaro_bind_external(v)\n"));
  a.overlay("external", "v", other, 0);
  EXPECT_EQ(a.run(root), expected("x = 1\n"));
  EXPECT_EQ(a.run(root, {{0, "1 +"}}), expected("x = 1\n"));  // never parsed
}

TEST(RecursiveMaterialization, ExternalLiteralReplacesTheBoundName) {
  Assembly a;
  // The second statement uses `v` as a plain name. The literal replaces the marker call and the
  // later use alike, so the list appears twice.
  const auto root = a.occurrence(a.add_template("x = tesvaro_bind_external(v)\nprint(v)\n"));
  a.overlay("external", "v", root, 0);
  EXPECT_EQ(a.run(root, {{0, "[1, 2]"}}), expected("x = [1, 2]\nprint([1, 2])\n"));
}

// Edits land on the node their locator names in the unedited
// template. Applying the statement splice first (as the plan's order does)
// would move `y = tesvaro_hole(e)` from body[1], and b's call-argument
// splice would land after a's spliced arguments at a shifted index.
TEST(RecursiveMaterialization, EditsLandWhereTheTemplateNamedThem) {
  {
    // The hole is body[0] and `y` is body[1]. Three statements in place of the hole push `y` to
    // body[3], and the path body[1] would then lead to `b = 2`.
    Assembly a;
    const auto root = a.occurrence(a.add_template("tesvaro_hole(body)\ny = tesvaro_hole(e)\n"));
    const auto block = a.occurrence(a.add_template("a = 1\nb = 2\nc = 3\n"), root);
    const auto value = a.occurrence(a.add_template("42\n"), root);
    a.edge(root, kBlockHole, "body", block, kSplice);
    a.edge(root, kExprHole, "e", value, kReplace);
    EXPECT_EQ(a.run(), expected("a = 1\nb = 2\nc = 3\ny = 42\n"));
  }
  {
    Assembly a;
    // The starred holes are args[0] and args[1]. Once the first has become 1, 2, 3, the second
    // sits at args[3] and args[1] holds the value 2.
    const auto root = a.occurrence(a.add_template("f(*tesvaro_hole(a), *tesvaro_hole(b))\n"));
    const auto first = a.occurrence(a.add_template("tesvaro_funcargs(1, 2, 3)\n"), root);
    const auto second = a.occurrence(a.add_template("tesvaro_funcargs(4)\n"), root);
    a.edge(root, kArgsHole, "a", first, kCallArgs);
    a.edge(root, kArgsHole, "b", second, kCallArgs);
    EXPECT_EQ(a.run(), expected("f(1, 2, 3, 4)\n"));
  }
}

// A child's production is read where its locator pointed, after
// the child's own edges and overlays and before its marker lowering. Read
// at the template path in the lowered body (as written), the removed
// import would shift body[1] to the keep marker.
TEST(RecursiveMaterialization, ProductionIsTheNodeItsLocatorNames) {
  {
    Assembly a;
    const auto root = a.occurrence(a.add_template("x = tesvaro_hole(e)\n"));
    // The production is `g(a)`. An expression child hands over that node alone, so the import and
    // keep statements around it leave no trace in the root.
    const auto child =
        a.occurrence(a.add_template("tesvaro_import(a)\ng(a)\ntesvaro_keep(b)\n"), root);
    a.edge(root, kExprHole, "e", child, kReplace);
    EXPECT_EQ(a.run(), expected("x = g(a)\n"));
  }
  {
    // The child's own splice moves its production from body[1]/value to
    // body[3]/value.
    Assembly a;
    const auto root = a.occurrence(a.add_template("x = tesvaro_hole(e)\n"));
    const auto child =
        a.occurrence(a.add_template("tesvaro_hole(pre)\ny = tesvaro_insert(val, h(1))\n"), root);
    const auto pre = a.occurrence(a.add_template("p = 0\nq = 1\nr = 2\n"), child);
    // The edge that uses the child is appended before the edge that fills it. That order has no
    // effect across different targets: the child is still completed first.
    a.edge(root, kExprHole, "e", child, kReplace);
    a.edge(child, kBlockHole, "pre", pre, kSplice);
    EXPECT_EQ(a.run(), expected("x = tesvaro_insert(val, h(1))\n"));
  }
}

TEST(RecursiveMaterialization, ParametersAndElifClauses) {
  {
    // The hole's record is named `extra`, without the suffix written in the source. Of each child
    // function only the parameters are used; its name and body are dropped.
    Assembly a;
    const auto root =
        a.occurrence(a.add_template("def f(a, extra__tesvaro_param_hole__):\n    return a\n"));
    const auto t1 = a.add_template("def tesvaro_params(b, c=1):\n    pass\n");
    const auto t2 = a.add_template("def tesvaro_params(d=2):\n    pass\n");
    // The orders matter for more than position: `d=2` ahead of `b` would put a parameter with a
    // default before one without, which Python rejects.
    a.edge(root, kParamHole, "extra", a.occurrence(t1, root), kParams, 0);
    a.edge(root, kParamHole, "extra", a.occurrence(t2, root), kParams, 1);
    EXPECT_EQ(a.run(), expected("def f(a, b, c=1, d=2):\n    return a\n"));
  }
  {
    // The placeholder clause gives way to the children's clauses in edge order, `y` and then `w`.
    // In each child the function is only a wrapper; the test and body of its `if` form the clause.
    // The root's `else` stays last.
    Assembly a;
    const auto root = a.occurrence(
        a.add_template("if x:\n    pass\nelif tesvaro_elif(more):\n    pass\nelse:\n    z()\n"));
    const auto t1 = a.add_template("def tesvaro_elif():\n    if y:\n        one()\n");
    const auto t2 = a.add_template("def tesvaro_elif():\n    if w:\n        two()\n");
    a.edge(root, kElifTarget, "more", a.occurrence(t1, root), kClause, 0);
    a.edge(root, kElifTarget, "more", a.occurrence(t2, root), kClause, 1);
    EXPECT_EQ(a.run(), expected("if x:\n    pass\nelif y:\n    one()\nelif w:\n    two()\n"
                                "else:\n    z()\n"));
  }
}

TEST(RecursiveMaterialization, CallArgumentChildFallsBackToItsExpression) {
  Assembly a;
  // Neither child uses tesvaro_funcargs. The positional one therefore gives its expression as a
  // single argument, with the star gone. The one under `**` is a dictionary whose string keys
  // become keyword names, so 'p': 1 turns into p=1.
  const auto root = a.occurrence(a.add_template("f(0, *tesvaro_hole(a), **tesvaro_hole(k))\n"));
  const auto positional = a.occurrence(a.add_template("x + 1\n"), root);
  const auto named = a.occurrence(a.add_template("{'p': 1, 'q': 2}\n"), root);
  a.edge(root, kArgsHole, "a", positional, kCallArgs);
  a.edge(root, kArgsHole, "k", named, kCallArgs);
  EXPECT_EQ(a.run(), expected("f(0, x + 1, p=1, q=2)\n"));
}

// Pending occurrences live on an explicit stack, so a long chain
// ends in a result rather than a stack overflow.
TEST(RecursiveMaterialization, LongChainEndsInAResult) {
  Assembly a;
  const auto link = a.add_template("tesvaro_hole(body)\n");
  const auto leaf = a.add_template("done = True\n");
  std::uint64_t previous = a.occurrence(link);
  for (int i = 0; i < 100000; ++i) {
    // The last pass, i = 99999, adds the leaf, which makes 100000 links above it. Each link is
    // only a hole, so the body stays at one statement however long the chain is.
    const auto next = a.occurrence(i + 1 == 100000 ? leaf : link, previous);
    a.edge(previous, kBlockHole, "body", next, kSplice);
    previous = next;
  }
  EXPECT_EQ(a.run(), expected("done = True\n"));
}

// Nesting past the parser's bound fails instead of overflowing a
// later walk; a chain of expression children nests ten attributes deeper
// each.
TEST(RecursiveMaterialization, DeepNestingFails) {
  Assembly a;
  const auto link = a.add_template("tesvaro_hole(e).a.b.c.d.e.f.g.h.i.j\n");
  std::uint64_t previous = a.occurrence(link);
  // 350 edges join 351 occurrences of ten attributes each, 3510 in all and past the 2993 levels.
  // Each link is small by itself; the depth comes from putting them together.
  for (int i = 0; i < 350; ++i) {
    const auto next = a.occurrence(link, previous);
    a.edge(previous, kExprHole, "e", next, kReplace);
    previous = next;
  }
  EXPECT_EQ(a.run(), "error: native materialized body nesting exceeds 2993 levels");
}

// A diamond of shared children would copy its leaf 2^40 times; the
// node budget stops it.
TEST(RecursiveMaterialization, DiamondOfSharedChildrenExhaustsTheBudget) {
  Assembly a;
  const auto pair = a.add_template("tesvaro_hole(left)\ntesvaro_hole(right)\n");
  const auto leaf = a.add_template("x = 1\n");
  // The graph is built from the bottom up, so the leaf is occurrence 0 and the top comes last.
  // That is why run gets `below` instead of its default root.
  std::uint64_t below = a.occurrence(leaf);
  // Each level doubles the copies. Level 24 would hold 2^24 = 16777216 leaves, already the limit
  // before other nodes are counted. The state itself stays small, with 41 occurrences and 80
  // edges.
  for (int level = 0; level < 40; ++level) {
    const auto above = a.occurrence(pair);
    a.edge(above, kBlockHole, "left", below, kSplice);
    a.edge(above, kBlockHole, "right", below, kSplice);
    below = above;
  }
  EXPECT_EQ(a.run(below), "error: native materialization exceeds 16777216 nodes");
}

}  // namespace
}  // namespace tesvaro::materialize_ir

namespace tesvaro::materialize_ir {
namespace {

TEST(RecursiveMaterialization, RootChoice) {
  engine::AssemblyState state;
  auto message = [](const core::CoreResult<std::uint64_t>& result) {
    return result.ok() ? std::to_string(result.value()) : result.error().message;
  };
  EXPECT_EQ(message(choose_root_occurrence(state, std::nullopt)),
            "native assembly state has no root occurrence");
  // Only occurrences with parents: no default root, but any index serves.
  state.occurrences.push_back(occurrence_store::Occurrence{1, {}, 0});
  // The two occurrences name each other as parent, so neither is a root. An explicit index is held
  // only against the count: 1 passes, and 2 is one past the end until the third occurrence is
  // added.
  state.occurrences.push_back(occurrence_store::Occurrence{0, {}, 0});
  EXPECT_EQ(message(choose_root_occurrence(state, std::nullopt)),
            "native assembly state has no root occurrence");
  EXPECT_EQ(message(choose_root_occurrence(state, 1)), "1");
  EXPECT_EQ(message(choose_root_occurrence(state, 2)), "unknown native occurrence handle");
  state.occurrences.push_back(occurrence_store::Occurrence{std::nullopt, {}, 0});
  EXPECT_EQ(message(choose_root_occurrence(state, std::nullopt)), "2");
}

}  // namespace
}  // namespace tesvaro::materialize_ir

namespace tesvaro::materialize_ir {
namespace {

EditPlanEntry statement_entry(const std::string& path) {
  EditPlanEntry entry;
  entry.operation_key = kSpliceBodyAtMarker;
  auto parsed = parse_ast_path(path);
  EXPECT_TRUE(parsed.ok());
  std::vector<PathKeySegment> key;
  // A segment without an index takes the largest 64-bit value. Later indices sort first, so
  // `body[0]/body` lands before `body[0]/body[5]`.
  for (const AstPathSegment& segment : parsed.value()) {
    key.push_back(
        PathKeySegment{segment.name, segment.index.value_or(std::numeric_limits<uint64_t>::max())});
  }
  // The depth has to be read before the key is moved on the next line, since a moved-from vector
  // has no dependable size.
  entry.path_depth = key.size();
  entry.path_key = std::move(key);
  entry.target_path = path;
  return entry;
}

TEST(EditPlan, StatementEntriesRunDeepestAndLastFirst) {
  std::vector<EditPlanEntry> entries;
  // The two paths of depth 2 go first, with `orelse` ahead of `body` because names sort descending
  // too. Then body[3] precedes body[1]. Were body[1] edited earlier, the paths inside it could
  // lead somewhere else.
  for (const char* path : {"body[1]/orelse[0]", "body[3]", "body[1]/body[2]", "body[1]"}) {
    entries.push_back(statement_entry(path));
  }
  EditPlanEntry expression;  // no path key: after every statement entry
  expression.operation_key = kReplaceExpression;
  entries.insert(entries.begin(), expression);
  std::stable_sort(entries.begin(), entries.end(), compare_edit_plan_entries);
  std::vector<std::string> order;
  for (const EditPlanEntry& entry : entries) order.push_back(entry.target_path);
  EXPECT_EQ(order, (std::vector<std::string>{"body[1]/orelse[0]", "body[1]/body[2]", "body[3]",
                                             "body[1]", ""}));
  // A segment without index comes before the indexed ones of its name.
  EXPECT_TRUE(compare_edit_plan_entries(statement_entry("body[0]/body"),
                                        statement_entry("body[0]/body[5]")));
  EXPECT_FALSE(compare_edit_plan_entries(statement_entry("body[2]"), statement_entry("body[2]")));
}

// Going backwards keeps the remaining paths valid: if args[0] were spliced into three arguments
// first, the node at args[1] would move to args[3]. An inner node goes before the one around it,
// because replacing the outer one takes the inner one away.
TEST(EditPlan, ExpressionEntriesRunInReverseDocumentOrder) {
  // Each row: the first path is edited before the second.
  const std::pair<const char*, const char*> rows[] = {
      {"body[0]/value/args[1]", "body[0]/value/args[0]/value"},  // a later sibling first
      {"body[0]/value/args[0]/value", "body[0]/value/args[0]"},  // an inner node first
      {"body[1]/value", "body[0]"},
      {"body[0]/value/keywords[0]/value", "body[0]/value/args[3]"},  // keywords follow args
      {"body[0]/value", "body[0]/targets[0]"},                       // the value follows targets
      {"body[0]/body[0]/value", "body[0]/args/args[1]"},             // parameters come first
  };
  for (const auto& [first, second] : rows) {
    SCOPED_TRACE(std::string(first) + " before " + second);
    EXPECT_TRUE(later_in_document(first, second));
    EXPECT_FALSE(later_in_document(second, first));
  }
  EXPECT_FALSE(later_in_document("body[0]/value", "body[0]/value"));
}

}  // namespace
}  // namespace tesvaro::materialize_ir

// Template records: the marker language, the extraction walk's paths,
// owners and order, the production records and every marker message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pyparse/parser.h"
#include "template_extract/template_extract.h"

namespace {

namespace te = tesvaro::template_extract;
using Rows = std::vector<std::string>;

// "path|kind|name|line|owner" with the owner items joined by "/" ("." when
// there are none).
std::string row(const te::TemplateRecord& r) {
  std::string owner;
  for (std::size_t i = 0; i < r.code_owner.size(); ++i) owner += (i ? "/" : "") + r.code_owner[i];
  // The dot keeps "no owner" apart from one owner with an empty name. The latter does occur: def
  // __tesvaro_arg__() strips to an empty name, and the rows of its body end in a bare "|".
  if (r.code_owner.empty()) owner = ".";
  // The authored summary names the record and its line.
  std::string line = r.authored_summary.substr(r.authored_summary.rfind(' ') + 1);
  return r.ast_path + "|" + r.inventory_kind + "|" + r.resource_name + "|" + line + "|" + owner;
}

// Parses and extracts in one step. On failure it writes *error and returns no records; on success
// it leaves *error alone, so the caller must pass an empty string to be able to tell the two
// apart. A parse or validation failure gets the prefix "parse: ", an extraction failure has its
// bare message.
std::vector<te::TemplateRecord> compile(const std::string& source, uint32_t line_number,
                                        std::string* error) {
  auto parsed = te::parse_template_source(source, "<test>");
  if (!parsed.ok()) {
    *error = "parse: " + parsed.error().message;
    return {};
  }
  // line_number matters only to the record for the whole template. The other records take their
  // lines from the source text.
  auto records = te::compile_template_records(source, parsed.value()->body, line_number);
  if (!records.ok()) {
    *error = records.error().message;
    return {};
  }
  // The vector is moved out of the result. The records are read after parsed has gone out of
  // scope, so they must not refer to its tree.
  return std::move(records).value();
}

// The test goes by name, not by kind, because the walk also writes production kinds of its own:
// production.supply for tesvaro_insert and tesvaro_params, and production.elif for a def named
// tesvaro_elif. Those have to stay in the walk's rows.
bool is_template_production(const te::TemplateRecord& r) {
  return r.resource_name == "__block__" || r.resource_name == "__expr__" ||
         r.resource_name == "__funcargs__";
}

// The walk's records of a template (its own productions left out).
Rows walk_rows(const std::string& source) {
  std::string error;
  Rows rows;
  for (const auto& r : compile(source, 1, &error)) {
    if (!is_template_production(r)) rows.push_back(row(r));
  }
  // Many cases expect no rows at all, and a failed extraction has no records either. The extra row
  // makes such a failure show up as a mismatch.
  if (!error.empty()) rows.push_back("error: " + error);
  return rows;
}

// Keeps the template's own production records and lets the caller choose line_number, which those
// records can depend on.
Rows all_rows(const std::string& source, uint32_t line_number) {
  std::string error;
  Rows rows;
  for (const auto& r : compile(source, line_number, &error)) rows.push_back(row(r));
  if (!error.empty()) rows.push_back("error: " + error);
  return rows;
}

struct Case {
  const char* source;
  Rows rows;
};

void check_walk(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The whole list is compared, so each case fixes the order of the records and the absence of
    // further ones, not just their presence.
    EXPECT_EQ(walk_rows(c.source), c.rows);
  }
}

TEST(TemplateRecords, FieldsOfEachKind) {
  std::string error;
  // Four records come out: the hole in the method, a hole and a supply that both stem from the
  // insert in argument position, and the block record for the whole template. There is no
  // production.expression record, because the module has two statements.
  auto records = compile(
      "class Outer:\n    def run(self):\n        tesvaro_hole(h)\nf(tesvaro_insert(i, e))\n", 1,
      &error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(records.size(), 4u);
  const te::TemplateRecord& hole = records[0];
  EXPECT_EQ(hole.ast_path, "body[0]/body[0]/body[0]/value");
  EXPECT_EQ(hole.authored_summary, "h at line 3");
  EXPECT_EQ(hole.role_key, "hole.block");
  EXPECT_EQ(hole.materialization_anchor, "splice-body-at-marker");
  EXPECT_EQ(hole.inventory_kind, "hole.block");
  EXPECT_EQ(hole.resource_name, "h");
  // The summary joins kind, name and owner path, with the owners separated by "/" and a dot when
  // there are none, as in the next check.
  EXPECT_EQ(hole.semantic_summary, "hole.block name=h owner=Outer/run build_path=.");
  EXPECT_EQ(hole.surface_key, "tesvaro.surface.block.hole");
  EXPECT_EQ(hole.code_owner, (std::vector<std::string>{"Outer", "run"}));
  EXPECT_EQ(records[1].semantic_summary, "hole.expr name=i owner=. build_path=.");
  EXPECT_EQ(records[2].materialization_anchor, "copy-expression");
  EXPECT_EQ(records[2].surface_key, "tesvaro.surface.expression.production");
  EXPECT_EQ(records[3].inventory_kind, "production.block");
  EXPECT_EQ(records[3].materialization_anchor, "copy-block");
  EXPECT_EQ(records[3].surface_key, "tesvaro.surface.block.production");
  // The path "." stands for the template as a whole instead of one node in it.
  EXPECT_EQ(records[3].ast_path, ".");

  // Anchor and surface of every kind the walk writes.
  struct KindCase {
    const char* source;
    const char* kind;
    const char* anchor;
    const char* surface;
  };
  // The kind alone does not fix the anchor and surface. production.supply is copy-expression when
  // it comes from tesvaro_insert but copy-parameters when it comes from def tesvaro_params, so
  // both have to be set where the record is made.
  const KindCase kinds[] = {
      {"tesvaro_hole(x)", "hole.block", "splice-body-at-marker", "tesvaro.surface.block.hole"},
      {"y = tesvaro_hole(x)", "hole.expr", "replace-expression", "tesvaro.surface.expression.hole"},
      {"f(*tesvaro_hole(x))", "hole.positional_variadic", "splice-call-arguments",
       "tesvaro.surface.funcargs.hole"},
      {"f(**tesvaro_hole(x))", "hole.named_variadic", "splice-call-arguments",
       "tesvaro.surface.funcargs.hole"},
      {"def f(x__tesvaro_param_hole__): pass", "hole.params", "splice-parameters",
       "tesvaro.surface.parameter.hole"},
      {"if a:\n    pass\nelif tesvaro_elif(x):\n    pass", "hole.elif", "append-clause",
       "tesvaro.surface.elif.target"},
      {"x__tesvaro_arg__", "identifier.demand", "rewrite-identifier",
       "tesvaro.surface.identifier.demand"},
      {"tesvaro_export(x)", "identifier.supply", "rewrite-identifier",
       "tesvaro.surface.identifier.supply"},
      {"tesvaro_bind_external(x)", "external.bind", "bind-external",
       "tesvaro.surface.external.demand"},
      {"y = tesvaro_insert(x, 1)", "production.supply", "copy-expression",
       "tesvaro.surface.expression.production"},
      {"def tesvaro_params(): pass", "production.supply", "copy-parameters",
       "tesvaro.surface.parameter.production"},
      {"def tesvaro_elif(): pass", "production.elif", "copy-clause",
       "tesvaro.surface.elif.production"},
      {"tesvaro_funcargs(a)", "production.funcargs", "copy-call-arguments",
       "tesvaro.surface.funcargs.production"},
      {"f(a)", "production.expression", "copy-expression", "tesvaro.surface.expression.production"},
  };
  for (const KindCase& k : kinds) {
    SCOPED_TRACE(k.source);
    records = compile(k.source, 1, &error);
    // The same error string serves all cases. This works only because each assertion proves it is
    // still empty before the next compile.
    ASSERT_EQ(error, "");
    ASSERT_FALSE(records.empty());
    // The walk's records come before those of the template, so the first one is the marker's. The
    // last two sources, tesvaro_funcargs(a) and f(a), give the walk nothing to record, and the
    // first record is then the template's own production.
    EXPECT_EQ(records[0].inventory_kind, k.kind);
    EXPECT_EQ(records[0].role_key, k.kind);
    EXPECT_EQ(records[0].materialization_anchor, k.anchor);
    EXPECT_EQ(records[0].surface_key, k.surface);
  }
}

TEST(TemplateRecords, HolesByMarkerContext) {
  // The kind follows from the marker's direct parent. A statement of its own gives hole.block, a
  // starred argument or element gives hole.positional_variadic, and ** in a call or dict gives
  // hole.named_variadic; other places give hole.expr. The ** in a class header is an exception and
  // stays hole.expr. A ** entry of a dict has its path under values, since it has no key.
  check_walk({
      {"tesvaro_hole(x)", {"body[0]/value|hole.block|x|1|."}},
      {"y = tesvaro_hole(x)", {"body[0]/value|hole.expr|x|1|."}},
      {"f(tesvaro_hole(x))", {"body[0]/value/args[0]|hole.expr|x|1|."}},
      {"f(k=tesvaro_hole(x))", {"body[0]/value/keywords[0]/value|hole.expr|x|1|."}},
      {"f(*tesvaro_hole(x))", {"body[0]/value/args[0]/value|hole.positional_variadic|x|1|."}},
      {"[*tesvaro_hole(x)]", {"body[0]/value/elts[0]/value|hole.positional_variadic|x|1|."}},
      {"f(**tesvaro_hole(x))", {"body[0]/value/keywords[0]/value|hole.named_variadic|x|1|."}},
      {"{**tesvaro_hole(x)}", {"body[0]/value/values[0]|hole.named_variadic|x|1|."}},
      {"{1: tesvaro_hole(x)}", {"body[0]/value/values[0]|hole.expr|x|1|."}},
      // Contexts are not inherited: a call inside an argument is context 1.
      {"f(g(tesvaro_hole(x)))", {"body[0]/value/args[0]/args[0]|hole.expr|x|1|."}},
      {"f(-tesvaro_hole(x))", {"body[0]/value/args[0]/operand|hole.expr|x|1|."}},
      {"(tesvaro_hole(x),)", {"body[0]/value/elts[0]|hole.expr|x|1|."}},
      {"class C(**tesvaro_hole(h)): pass", {"body[0]/keywords[0]/value|hole.expr|h|1|C"}},
      {"a = 1\r\nb = tesvaro_hole(x)\r\n", {"body[1]/value|hole.expr|x|2|."}},
  });
}

// One marker can give several records on the same path, in a fixed order: demand before supply for
// an __tesvaro_assign__ name, and hole before supply for an insert that is an argument. Later
// steps that look for an existing record by name depend on this list, so its order is part of the
// result.
TEST(TemplateRecords, MarkerCalls) {
  // tesvaro_pass writes a demand, and adds a supply when one of the same name is already recorded,
  // as after tesvaro_export(__tesvaro_assign__x). Its argument is also walked as a plain name, so
  // x__tesvaro_arg__ yields a second demand at args[0]. tesvaro_ref is recognised through an
  // attribute too, while obj.tesvaro_hole(x) is no marker. The external.bind record sits at
  // args[0], even though the name comes from the external keyword.
  check_walk({
      {"y = tesvaro_keep(x)", {}},
      {"f(tesvaro_keep(x))", {}},
      {"tesvaro_import(__tesvaro_assign__x)",
       {"body[0]/value|identifier.demand|__tesvaro_assign__x|1|.",
        "body[0]/value|identifier.supply|__tesvaro_assign__x|1|."}},
      {"tesvaro_pass(__tesvaro_assign__x)",
       {"body[0]/value|identifier.demand|__tesvaro_assign__x|1|."}},
      {"tesvaro_export(__tesvaro_assign__x)\ntesvaro_pass(__tesvaro_assign__x)",
       {"body[0]/value|identifier.demand|__tesvaro_assign__x|1|.",
        "body[0]/value|identifier.supply|__tesvaro_assign__x|1|.",
        "body[1]/value|identifier.demand|__tesvaro_assign__x|2|.",
        "body[1]/value|identifier.supply|__tesvaro_assign__x|2|."}},
      // Rule A strips the suffix before the assign test and the supply search.
      {"tesvaro_export(__tesvaro_assign__v)\ntesvaro_pass(__tesvaro_assign__v__tesvaro_arg__)",
       {"body[0]/value|identifier.demand|__tesvaro_assign__v|1|.",
        "body[0]/value|identifier.supply|__tesvaro_assign__v|1|.",
        "body[1]/value|identifier.demand|__tesvaro_assign__v|2|.",
        "body[1]/value|identifier.supply|__tesvaro_assign__v|2|.",
        "body[1]/value/args[0]|identifier.demand|__tesvaro_assign__v|2|."}},
      // A supply of another name does not count.
      {"tesvaro_export(y)\ntesvaro_pass(__tesvaro_assign__x)",
       {"body[0]/value|identifier.supply|y|1|.",
        "body[1]/value|identifier.demand|__tesvaro_assign__x|2|."}},
      {"tesvaro_pass(x__tesvaro_arg__)",
       {"body[0]/value|identifier.demand|x|1|.", "body[0]/value/args[0]|identifier.demand|x|1|."}},
      {"tesvaro_import(x)", {"body[0]/value|identifier.demand|x|1|."}},
      {"tesvaro_export(x)", {"body[0]/value|identifier.supply|x|1|."}},
      {"tesvaro_bind_external(x)", {"body[0]/value|external.bind|x|1|."}},
      {"obj__tesvaro_arg__.tesvaro_ref(a, external=b)",
       {"body[0]/value/func/value|identifier.demand|obj|1|.",
        "body[0]/value/args[0]|external.bind|b|1|."}},
      {"tesvaro_ref(a, **k, external=b, external2=c)",
       {"body[0]/value/args[0]|external.bind|b|1|."}},
      {"tesvaro_ref(a)", {}},
      {"tesvaro_ref()", {}},
      {"obj.tesvaro_hole(x)", {}},
      {"tesvaro_pyimport(2)\ntesvaro_for(x)\ntesvaro_comment(1)", {}},
      {"y = tesvaro_insert(x, e__tesvaro_arg__)",
       {"body[0]/value|production.supply|x|1|.", "body[0]/value/args[1]|identifier.demand|e|1|."}},
      {"f(tesvaro_insert(x, e))",
       {"body[0]/value/args[0]|hole.expr|x|1|.", "body[0]/value/args[0]|production.supply|x|1|."}},
      {"f(*tesvaro_insert(x, e))",
       {"body[0]/value/args[0]/value|hole.positional_variadic|x|1|.",
        "body[0]/value/args[0]/value|production.supply|x|1|."}},
      {"f(**tesvaro_insert(x, e))",
       {"body[0]/value/keywords[0]/value|hole.named_variadic|x|1|.",
        "body[0]/value/keywords[0]/value|production.supply|x|1|."}},
      {"tesvaro_insert(x, e, order=3, pyimport=(tesvaro_pyimport(a),))",
       {"body[0]/value|production.supply|x|1|."}},
      {"tesvaro_insert(x, e, pyimport=())", {"body[0]/value|production.supply|x|1|."}},
      // tesvaro_funcargs makes no record itself; its arguments are walked.
      {"tesvaro_funcargs(a, __tesvaro_ph_0__=tesvaro_import(b), "
       "__tesvaro_ph_1__=tesvaro_export(c))",
       {"body[0]/value/keywords[0]/value|identifier.demand|b|1|.",
        "body[0]/value/keywords[1]/value|identifier.supply|c|1|."}},
      {"tesvaro_funcargs(lambda a=tesvaro_import(b): 0)",
       {"body[0]/value/args[0]/args/defaults[0]|identifier.demand|b|1|."}},
      {"tesvaro_funcargs(*a, **b)", {}},
  });
}

TEST(TemplateRecords, KeepByImportAndExportSets) {
  check_walk({
      {"tesvaro_export(x)\ntesvaro_keep(x)",
       {"body[0]/value|identifier.supply|x|1|.", "body[1]/value|identifier.supply|x|2|."}},
      {"tesvaro_keep(x)\ntesvaro_export(x)",
       {"body[0]/value|identifier.supply|x|1|.", "body[1]/value|identifier.supply|x|2|."}},
      {"tesvaro_import(y)\ntesvaro_keep(y)",
       {"body[0]/value|identifier.demand|y|1|.", "body[1]/value|identifier.demand|y|2|."}},
      {"tesvaro_import(y)\ntesvaro_export(y)\ntesvaro_keep(y)",
       {"body[0]/value|identifier.demand|y|1|.", "body[1]/value|identifier.supply|y|2|.",
        "body[2]/value|identifier.supply|y|3|."}},
      {"tesvaro_keep(z)", {}},
      {"tesvaro_keep(__tesvaro_assign__v)\ntesvaro_export(__tesvaro_assign__v)",
       {"body[0]/value|identifier.demand|__tesvaro_assign__v|1|.",
        "body[0]/value|identifier.supply|__tesvaro_assign__v|1|.",
        "body[1]/value|identifier.demand|__tesvaro_assign__v|2|.",
        "body[1]/value|identifier.supply|__tesvaro_assign__v|2|."}},
      // A prefixed name that is only imported gets its one demand.
      {"tesvaro_import(__tesvaro_assign__w)\ntesvaro_keep(__tesvaro_assign__w)",
       {"body[0]/value|identifier.demand|__tesvaro_assign__w|1|.",
        "body[0]/value|identifier.supply|__tesvaro_assign__w|1|.",
        "body[1]/value|identifier.demand|__tesvaro_assign__w|2|."}},
      // The pre-pass visits if and with bodies, not for or try bodies.
      {"if a:\n    tesvaro_export(x)\ntesvaro_keep(x)",
       {"body[0]/body[0]/value|identifier.supply|x|2|.", "body[1]/value|identifier.supply|x|3|."}},
      {"with a as b:\n    tesvaro_export(x)\ntesvaro_keep(x)",
       {"body[0]/body[0]/value|identifier.supply|x|2|.", "body[1]/value|identifier.supply|x|3|."}},
      {"for i in r:\n    tesvaro_export(x)\ntesvaro_keep(x)",
       {"body[0]/body[0]/value|identifier.supply|x|2|."}},
      {"try:\n    tesvaro_export(x)\nfinally:\n    pass\ntesvaro_keep(x)",
       {"body[0]/body[0]/value|identifier.supply|x|2|."}},
      // A with item is seen by the pre-pass but not walked.
      {"with tesvaro_export(x):\n    pass\ntesvaro_keep(x)",
       {"body[1]/value|identifier.supply|x|3|."}},
      // Not the parameters of a def; but its decorators and body.
      {"def f(a=tesvaro_export(x)): pass\ntesvaro_keep(x)",
       {"body[0]/args/defaults[0]|identifier.supply|x|1|f"}},
      {"@d(tesvaro_export(x))\ndef f(): pass\ntesvaro_keep(x)",
       {"body[0]/decorator_list[0]/args[0]|identifier.supply|x|1|f",
        "body[1]/value|identifier.supply|x|3|."}},
      // Not a lambda's parameter defaults.
      {"y = lambda a=tesvaro_export(x): tesvaro_import(z)\ntesvaro_keep(x)\ntesvaro_keep(z)",
       {"body[0]/value/args/defaults[0]|identifier.supply|x|1|.",
        "body[0]/value/body|identifier.demand|z|1|.", "body[2]/value|identifier.demand|z|3|."}},
  });
}

// A definition's own record is made before its name joins the owner path, and its contents after.
// In class C with method run__tesvaro_arg__, the demand for run has owner C, and the hole in the
// method has owner C/run. The suffix is stripped from the owner as well.
TEST(TemplateRecords, DefinitionsAndOwners) {
  // The header of a class counts as inside it: the base b and the keywords have owner C. Suffixes
  // such as __tesvaro_keep__ on a class, or __tesvaro_param_hole__ on a def, are stripped from the
  // owner without making a record. For def tesvaro_params only the parameters are walked; the
  // argument of its decorator and the hole in its body leave no rows.
  check_walk({
      {"class C:\n    def run__tesvaro_arg__(self):\n        tesvaro_hole(h)\n",
       {"body[0]/body[0]|identifier.demand|run|2|C",
        "body[0]/body[0]/body[0]/value|hole.block|h|3|C/run"}},
      {"def __tesvaro_arg__():\n    tesvaro_hole(h)\n",
       {"body[0]|identifier.demand||1|.", "body[0]/body[0]/value|hole.block|h|2|"}},
      {"class A:\n    def b(self):\n        tesvaro_hole(h)\n",
       {"body[0]/body[0]/body[0]/value|hole.block|h|3|A/b"}},
      {"class K__tesvaro_keep__:\n    def p__tesvaro_param_hole__(self):\n        "
       "tesvaro_hole(h)\n",
       {"body[0]/body[0]/body[0]/value|hole.block|h|3|K/p"}},
      {"def tesvaro_elif(a__tesvaro_arg__):\n    tesvaro_hole(h)\n",
       {"body[0]|production.elif|tesvaro_elif|1|.",
        "body[0]/args/args[0]|identifier.demand|a|1|tesvaro_elif",
        "body[0]/body[0]/value|hole.block|h|2|tesvaro_elif"}},
      {"async def tesvaro_elif(): pass", {"body[0]|production.elif|tesvaro_elif|1|."}},
      {"@deco(a__tesvaro_arg__)\ndef tesvaro_params(p__tesvaro_param_hole__, q: tesvaro_hole(t)):\n"
       "    tesvaro_hole(h)\n",
       {"body[0]|production.supply|tesvaro_params|2|.",
        "body[0]/args/args[0]|hole.params|p|2|tesvaro_params",
        "body[0]/args/args[1]/annotation|hole.expr|t|2|tesvaro_params"}},
      {"class C(b__tesvaro_arg__, m__tesvaro_arg__=1, **k__tesvaro_arg__): pass",
       {"body[0]/bases[0]|identifier.demand|b|1|C", "body[0]/keywords[0]|identifier.demand|m|1|C",
        "body[0]/keywords[1]/value|identifier.demand|k|1|C"}},
      {"class C__tesvaro_arg__(B): pass", {"body[0]|identifier.demand|C|1|."}},
      // Decorators: line of the def keyword for the def's own record; body
      // before decorators.
      {"@d(tesvaro_hole(h))\n@e\ndef f__tesvaro_arg__():\n    x = tesvaro_hole(i)\n",
       {"body[0]|identifier.demand|f|3|.", "body[0]/body[0]/value|hole.expr|i|4|f",
        "body[0]/decorator_list[0]/args[0]|hole.expr|h|1|f"}},
      {"@d(tesvaro_hole(h))\nclass C:\n    x = tesvaro_hole(i)\n",
       {"body[0]/body[0]/value|hole.expr|i|3|C",
        "body[0]/decorator_list[0]/args[0]|hole.expr|h|1|C"}},
      // Lambdas keep the owner path.
      {"def f():\n    g = lambda a__tesvaro_arg__=tesvaro_hole(h): tesvaro_hole(b)\n",
       {"body[0]/body[0]/value/args/args[0]|identifier.demand|a|2|f",
        "body[0]/body[0]/value/args/defaults[0]|hole.expr|h|2|f",
        "body[0]/body[0]/value/body|hole.expr|b|2|f"}},
  });
}

// An insert used as a decorator has no kind of its own. It looks among the records made so far for
// a block, params or elif hole of the same name, copies that kind, and makes no record when there
// is none. The lookup runs before the body of the definition is walked, unlike ordinary
// decorators, which come after the body.
TEST(TemplateRecords, InsertDecorators) {
  check_walk({
      {"@tesvaro_insert(x)\ndef f(): pass", {}},
      {"with tesvaro_hole(x) as tesvaro_fallback:\n    pass\n@tesvaro_insert(x)\ndef f():\n    "
       "pass\n",
       {"body[0]|hole.block|x|1|.", "body[1]/decorator_list[0]|hole.block|x|3|f"}},
      {"tesvaro_hole(x)\n@d\n@tesvaro_insert(x, kind='elif', ref=r, order=2)\nclass C: pass\n",
       {"body[0]/value|hole.block|x|1|.", "body[1]/decorator_list[1]|hole.block|x|3|C"}},
      {"def f(p__tesvaro_param_hole__): pass\n@tesvaro_insert(p)\ndef g(): pass\n",
       {"body[0]/args/args[0]|hole.params|p|1|f", "body[1]/decorator_list[0]|hole.params|p|2|g"}},
      {"if a:\n    pass\nelif tesvaro_elif(e):\n    pass\n@tesvaro_insert(e)\nasync def g(): "
       "pass\n",
       {"body[0]/orelse[0]/test|hole.elif|e|3|.", "body[1]/decorator_list[0]|hole.elif|e|5|g"}},
      // The first hole of the name decides the kind; expression holes and
      // other names do not count.
      {"y = tesvaro_hole(x)\ntesvaro_hole(x)\ndef f(x__tesvaro_param_hole__): pass\n"
       "@tesvaro_insert(x)\ndef g(): pass\n",
       {"body[0]/value|hole.expr|x|1|.", "body[1]/value|hole.block|x|2|.",
        "body[2]/args/args[0]|hole.params|x|3|f", "body[3]/decorator_list[0]|hole.block|x|4|g"}},
      // A hole made later, in the def itself, is not found.
      {"@tesvaro_insert(x)\ndef f():\n    tesvaro_hole(x)\n",
       {"body[0]/body[0]/value|hole.block|x|3|f"}},
      // The decorator's arguments are not walked.
      {"@tesvaro_insert(x, ref=a__tesvaro_arg__)\ndef f(): pass", {}},
      // A decorator insert repeats holes made by earlier decorators too.
      {"tesvaro_hole(x)\n@tesvaro_insert(x)\n@tesvaro_insert(x)\ndef f(): pass",
       {"body[0]/value|hole.block|x|1|.", "body[1]/decorator_list[0]|hole.block|x|2|f",
        "body[1]/decorator_list[1]|hole.block|x|3|f"}},
  });
}

// The rows pin the order of fields as much as the paths. Parameters come before their defaults,
// and *args and **kw come last. A conditional expression gives its test first, a dict gives all
// keys before its values, and a comprehension gives its element before its generators. A try is
// walked as body, handlers, else, finally, which is not the order the validation passes use.
TEST(TemplateRecords, WalkedFieldsAndPaths) {
  // Indexes count the slots of the tree, not the markers. In a def with keyword-only c and d=...,
  // the default of d is kw_defaults[1] although c has none, and a key after a ** entry is keys[2].
  // Return annotations, type parameters, with items, attribute names, and the subject, patterns
  // and guards of a match are not walked. Both names of "import a as b" share the path names[0],
  // with the original name first.
  check_walk({
      {"x = f(a__tesvaro_arg__)", {"body[0]/value/args[0]|identifier.demand|a|1|."}},
      {"def f(a__tesvaro_arg__, b__tesvaro_arg__=tesvaro_hole(g), *args__tesvaro_arg__, "
       "c__tesvaro_arg__, d__tesvaro_arg__=tesvaro_hole(h), **kw__tesvaro_arg__): pass",
       {"body[0]/args/args[0]|identifier.demand|a|1|f",
        "body[0]/args/args[1]|identifier.demand|b|1|f", "body[0]/args/defaults[0]|hole.expr|g|1|f",
        "body[0]/args/kwonlyargs[0]|identifier.demand|c|1|f",
        "body[0]/args/kwonlyargs[1]|identifier.demand|d|1|f",
        "body[0]/args/kw_defaults[1]|hole.expr|h|1|f",
        "body[0]/args/vararg|identifier.demand|args|1|f",
        "body[0]/args/kwarg|identifier.demand|kw|1|f"}},
      {"def f(p__tesvaro_arg__=1, /, q=tesvaro_hole(h)): pass",
       {"body[0]/args/posonlyargs[0]|identifier.demand|p|1|f",
        "body[0]/args/defaults[1]|hole.expr|h|1|f"}},
      {"def f(*, k=tesvaro_hole(h)): pass", {"body[0]/args/kw_defaults[0]|hole.expr|h|1|f"}},
      {"def f(*a: tesvaro_hole(h), **k: tesvaro_hole(i)): pass",
       {"body[0]/args/vararg/annotation|hole.expr|h|1|f",
        "body[0]/args/kwarg/annotation|hole.expr|i|1|f"}},
      {"def f(a: tesvaro_hole(h)) -> tesvaro_hole(r): pass",
       {"body[0]/args/args[0]/annotation|hole.expr|h|1|f"}},
      {"def f[T: tesvaro_hole(t)](): pass", {}},
      {"try:\n    pass\nexcept E:\n    pass\n    tesvaro_hole(h)\n",
       {"body[0]/handlers[0]/body[1]/value|hole.block|h|5|."}},
      {"try:\n    a__tesvaro_arg__\nexcept tesvaro_hole(t) as e__tesvaro_arg__:\n    pass\nelse:\n"
       "    b__tesvaro_arg__\nfinally:\n    c__tesvaro_arg__\n",
       {"body[0]/body[0]/value|identifier.demand|a|2|.", "body[0]/handlers[0]/type|hole.expr|t|3|.",
        "body[0]/orelse[0]/value|identifier.demand|b|6|.",
        "body[0]/finalbody[0]/value|identifier.demand|c|8|."}},
      {"try:\n    pass\nexcept* E:\n    tesvaro_hole(h)\n",
       {"body[0]/handlers[0]/body[0]/value|hole.block|h|4|."}},
      {"match s:\n    case 1:\n        pass\n    case 2:\n        tesvaro_hole(h)\n",
       {"body[0]/cases[1]/body[0]/value|hole.block|h|5|."}},
      {"match tesvaro_hole(s):\n    case C(x=tesvaro_hole(p)) if tesvaro_hole(g):\n        pass\n",
       {}},
      {"with open(p__tesvaro_arg__) as f:\n    tesvaro_hole(h)\n",
       {"body[0]/body[0]/value|hole.block|h|2|."}},
      {"with open(p), tesvaro_hole(x) as tesvaro_fallback:\n    pass\n", {}},
      {"async def g():\n    async with tesvaro_hole(a):\n        tesvaro_hole(h)\n"
       "    async for x in tesvaro_hole(i):\n        pass\n    else:\n        await "
       "tesvaro_hole(j)\n",
       {"body[0]/body[0]/body[0]/value|hole.block|h|3|g", "body[0]/body[1]/iter|hole.expr|i|4|g",
        "body[0]/body[1]/orelse[0]/value/value|hole.expr|j|7|g"}},
      {"for t__tesvaro_arg__ in x:\n    pass\nelse:\n    tesvaro_hole(e)\n",
       {"body[0]/target|identifier.demand|t|1|.", "body[0]/orelse[0]/value|hole.block|e|4|."}},
      {"while tesvaro_hole(t):\n    pass\nelse:\n    tesvaro_hole(e)\n",
       {"body[0]/test|hole.expr|t|1|.", "body[0]/orelse[0]/value|hole.block|e|4|."}},
      {"if tesvaro_hole(t):\n    tesvaro_hole(b)\nelse:\n    tesvaro_hole(e)\n",
       {"body[0]/test|hole.expr|t|1|.", "body[0]/body[0]/value|hole.block|b|2|.",
        "body[0]/orelse[0]/value|hole.block|e|4|."}},
      {"if a:\n    pass\nelif tesvaro_elif(e):\n    pass\n",
       {"body[0]/orelse[0]/test|hole.elif|e|3|."}},
      // The elif marker's arguments are not walked.
      {"if a:\n    pass\nelif tesvaro_elif(e, x__tesvaro_arg__):\n    pass\n",
       {"body[0]/orelse[0]/test|hole.elif|e|3|."}},
      {"x: tesvaro_hole(a) = tesvaro_hole(v)",
       {"body[0]/annotation|hole.expr|a|1|.", "body[0]/value|hole.expr|v|1|."}},
      {"t__tesvaro_arg__ += tesvaro_hole(v)",
       {"body[0]/target|identifier.demand|t|1|.", "body[0]/value|hole.expr|v|1|."}},
      {"a__tesvaro_arg__ = b__tesvaro_arg__ = c",
       {"body[0]/targets[0]|identifier.demand|a|1|.",
        "body[0]/targets[1]|identifier.demand|b|1|."}},
      {"del a__tesvaro_arg__, b", {"body[0]/targets[0]|identifier.demand|a|1|."}},
      {"def f():\n    return tesvaro_hole(r)\n", {"body[0]/body[0]/value|hole.expr|r|2|f"}},
      {"raise tesvaro_hole(e) from tesvaro_hole(c)",
       {"body[0]/exc|hole.expr|e|1|.", "body[0]/cause|hole.expr|c|1|."}},
      {"assert tesvaro_hole(t), tesvaro_hole(m)",
       {"body[0]/test|hole.expr|t|1|.", "body[0]/msg|hole.expr|m|1|."}},
      {"import a__tesvaro_arg__ as b__tesvaro_arg__, c\nimport d.e__tesvaro_arg__",
       {"body[0]/names[0]|identifier.demand|a|1|.", "body[0]/names[0]|identifier.demand|b|1|.",
        "body[1]/names[0]|identifier.demand|d.e|2|."}},
      {"from m__tesvaro_arg__ import x, y__tesvaro_arg__",
       {"body[0]|identifier.demand|m|1|.", "body[0]/names[1]|identifier.demand|y|1|."}},
      {"from . import x__tesvaro_arg__", {"body[0]/names[0]|identifier.demand|x|1|."}},
      {"global a__tesvaro_arg__\npass\ntype T = tesvaro_hole(h)\nwhile 1:\n    break\n    "
       "continue\n",
       {}},
      {"(a__tesvaro_arg__ := tesvaro_hole(v))",
       {"body[0]/value/target|identifier.demand|a|1|.", "body[0]/value/value|hole.expr|v|1|."}},
      {"a__tesvaro_arg__ and b or tesvaro_hole(c)",
       {"body[0]/value/values[0]/values[0]|identifier.demand|a|1|.",
        "body[0]/value/values[1]|hole.expr|c|1|."}},
      {"tesvaro_hole(a) + tesvaro_hole(b)",
       {"body[0]/value/left|hole.expr|a|1|.", "body[0]/value/right|hole.expr|b|1|."}},
      {"tesvaro_hole(a) if tesvaro_hole(t) else tesvaro_hole(b)",
       {"body[0]/value/test|hole.expr|t|1|.", "body[0]/value/body|hole.expr|a|1|.",
        "body[0]/value/orelse|hole.expr|b|1|."}},
      {"{tesvaro_hole(k): tesvaro_hole(v), **tesvaro_hole(r), tesvaro_hole(k2): 1}",
       {"body[0]/value/keys[0]|hole.expr|k|1|.", "body[0]/value/keys[2]|hole.expr|k2|1|.",
        "body[0]/value/values[0]|hole.expr|v|1|.",
        "body[0]/value/values[1]|hole.named_variadic|r|1|."}},
      {"{tesvaro_hole(a)}", {"body[0]/value/elts[0]|hole.expr|a|1|."}},
      {"[x for x in tesvaro_hole(h) if tesvaro_hole(g) for y in z if 1 if tesvaro_hole(i)]",
       {"body[0]/value/generators[0]/iter|hole.expr|h|1|.",
        "body[0]/value/generators[0]/ifs[0]|hole.expr|g|1|.",
        "body[0]/value/generators[1]/ifs[1]|hole.expr|i|1|."}},
      {"{tesvaro_hole(k): tesvaro_hole(v) for t__tesvaro_arg__ in s}",
       {"body[0]/value/key|hole.expr|k|1|.", "body[0]/value/value|hole.expr|v|1|.",
        "body[0]/value/generators[0]/target|identifier.demand|t|1|."}},
      {"(tesvaro_hole(e) for x in y)\n{tesvaro_hole(s) for x in y}",
       {"body[0]/value/elt|hole.expr|e|1|.", "body[1]/value/elt|hole.expr|s|2|."}},
      {"def g():\n    yield tesvaro_hole(a)\n    yield from tesvaro_hole(b)\n    yield\n",
       {"body[0]/body[0]/value/value|hole.expr|a|2|g",
        "body[0]/body[1]/value/value|hole.expr|b|3|g"}},
      {"tesvaro_hole(a) < tesvaro_hole(b) < c__tesvaro_arg__",
       {"body[0]/value/left|hole.expr|a|1|.", "body[0]/value/comparators[0]|hole.expr|b|1|.",
        "body[0]/value/comparators[1]|identifier.demand|c|1|."}},
      {"f'{tesvaro_hole(h)!r:{tesvaro_hole(s)}}'",
       {"body[0]/value/values[0]/value|hole.expr|h|1|.",
        "body[0]/value/values[0]/format_spec/values[0]/value|hole.expr|s|1|."}},
      {"tesvaro_hole(o).attr__tesvaro_arg__", {"body[0]/value/value|hole.expr|o|1|."}},
      {"x[a__tesvaro_arg__:tesvaro_hole(u):s__tesvaro_arg__]",
       {"body[0]/value/slice/lower|identifier.demand|a|1|.",
        "body[0]/value/slice/upper|hole.expr|u|1|.",
        "body[0]/value/slice/step|identifier.demand|s|1|."}},
      {"x__tesvaro_arg__[tesvaro_hole(i)]",
       {"body[0]/value/value|identifier.demand|x|1|.", "body[0]/value/slice|hole.expr|i|1|."}},
      {"f(k__tesvaro_arg__=v__tesvaro_arg__)",
       {"body[0]/value/keywords[0]|identifier.demand|k|1|.",
        "body[0]/value/keywords[0]/value|identifier.demand|v|1|."}},
      {"f__tesvaro_arg__(a)", {"body[0]/value/func|identifier.demand|f|1|."}},
      // Lines: a keyword's line is its own, a name's its own.
      {"f(\n    a,\n    k__tesvaro_arg__=1,\n)",
       {"body[0]/value/keywords[0]|identifier.demand|k|3|."}},
      {"x = [\n    1,\n    tesvaro_hole(h),\n]", {"body[0]/value/elts[1]|hole.expr|h|3|."}},
      {"'''a\nb'''; tesvaro_hole(h)", {"body[1]/value|hole.block|h|2|."}},
      // Short and suffix-only names.
      {"__tesvaro_arg__\ntesvaro_arg__", {"body[0]/value|identifier.demand||1|."}},
  });
}

// Each source must fail with exactly this text. Where a source holds more than one mistake, the
// expected message also fixes which check runs first.
TEST(TemplateRecords, MarkerMessages) {
  // One message covers both forms because the right count depends on where the insert stands: one
  // positional argument as a decorator, two in an expression. So tesvaro_insert(x) fails as an
  // expression and @tesvaro_insert(x, y) as a decorator.
  const char* kExpects =
      "tesvaro_insert expects 1 positional argument (decorator) or 2 positional arguments "
      "(expression)";
  // An import or export inside tesvaro_funcargs must be the direct value of a placeholder keyword.
  // Nesting it in a call, a list or a ** argument is refused. The default of a lambda parameter is
  // not examined by this check, and the walk accepts one there.
  const char* kM1 =
      "tesvaro_import(...) / tesvaro_export(...) are only valid as direct __tesvaro_ph_{N}__= "
      "carriers inside tesvaro_funcargs(...)";
  // The keyword _ is refused whatever its value; _=1 is enough.
  const char* kReserved =
      "keyword `_` is reserved inside tesvaro_funcargs(...); use "
      "__tesvaro_ph_{N}__=tesvaro_import/export(...) for payload-local directives";
  // N must be a plain decimal number without leading zeros that fits in 64 bits. 01, an empty
  // number and 1x all fail, and so does 18446744073709551616, which is 2 to the power 64 and one
  // more than the largest value.
  const char* kPlaceholderName =
      "tesvaro_funcargs directive placeholder names must match __tesvaro_ph_{N}__";
  // The value must be a call of the bare name, so m.tesvaro_import(b) is refused along with g().
  const char* kCarrier =
      "tesvaro_funcargs directive placeholders may only carry direct tesvaro_import(...) or "
      "tesvaro_export(...) calls";
  // Starting at 1 fails, and so does 1 followed by 0, although both numbers are present: the
  // keywords must stand in the order 0, 1, 2 and so on.
  const char* kContiguous =
      "tesvaro_funcargs directive placeholders must be contiguous and ordered from "
      "__tesvaro_ph_0__";
  struct MessageCase {
    const char* source;
    std::string message;
  };
  // A bare call whose name starts with tesvaro_ is never taken for a user function: an unknown
  // name such as tesvaro_holes, or a known one in the wrong place such as y = tesvaro_elif(x),
  // ends the extraction. An order must be an integer constant, which rules out True, 1.0 and also
  // -1, since that is a minus applied to the constant 1. The type of kind= is checked for each
  // keyword, its value once at the end.
  const MessageCase cases[] = {
      {"tesvaro_hole()", "tesvaro_hole requires a name argument"},
      {"tesvaro_hole('x')", "tesvaro_hole name argument must be a bare identifier"},
      {"f(tesvaro_hole(*x))", "tesvaro_hole name argument must be a bare identifier"},
      {"y = tesvaro_keep()", "tesvaro_keep requires a name argument"},
      {"tesvaro_keep(1)", "tesvaro_keep name argument must be a bare identifier"},
      {"tesvaro_pass()", "tesvaro_pass requires a name argument"},
      {"tesvaro_import(a.b)", "tesvaro_import name argument must be a bare identifier"},
      {"tesvaro_export()", "tesvaro_export requires a name argument"},
      {"tesvaro_bind_external()", "tesvaro_bind_external requires a name argument"},
      {"y = tesvaro_elif(x)", "unsupported native direct call marker: tesvaro_elif"},
      {"tesvaro_params(x)", "unsupported native direct call marker: tesvaro_params"},
      {"tesvaro_fallback()", "unsupported native direct call marker: tesvaro_fallback"},
      {"tesvaro_(x)", "unsupported native direct call marker: tesvaro_"},
      {"tesvaro_holes(x)", "unsupported native direct call marker: tesvaro_holes"},
      {"tesvaro_Hole(x)", "unsupported native direct call marker: tesvaro_Hole"},
      {"def f(a=tesvaro_nope()): pass", "unsupported native direct call marker: tesvaro_nope"},
      {"tesvaro_ref(a, external='b')", "tesvaro_ref external argument must be a bare identifier"},
      {"o.tesvaro_ref(external=b.c)", "tesvaro_ref external argument must be a bare identifier"},
      {"with tesvaro_hole(x):\n    pass", "defaulted block holes require `as tesvaro_fallback`"},
      {"with tesvaro_hole(x) as other:\n    pass",
       "defaulted block holes require `as tesvaro_fallback`"},
      {"with tesvaro_hole() as tesvaro_fallback:\n    pass",
       "tesvaro_hole requires a name argument"},
      {"if a:\n    pass\nelif tesvaro_elif():\n    pass", "tesvaro_elif requires a name argument"},
      {"if a:\n    pass\nelif tesvaro_elif(1):\n    pass",
       "tesvaro_elif name argument must be a bare identifier"},
      {"tesvaro_insert(x)", kExpects},
      {"tesvaro_insert()", kExpects},
      {"tesvaro_insert(x, e, f)", kExpects},
      {"@tesvaro_insert()\ndef f(): pass", kExpects},
      {"@tesvaro_insert(x, y)\ndef f(): pass", kExpects},
      {"tesvaro_insert('x', e)", "tesvaro_insert name argument must be a bare identifier"},
      {"tesvaro_insert(x, e, **k)", "tesvaro_insert does not accept **kwargs"},
      {"tesvaro_insert(x, e, ref=1)", "tesvaro_insert ref= is only valid on decorator-form shells"},
      {"tesvaro_insert(x, e, kind='block')",
       "tesvaro_insert kind= is only valid on decorator-form shells"},
      {"@tesvaro_insert(x, kind=1)\ndef f(): pass",
       "tesvaro_insert kind= must be a string constant"},
      {"@tesvaro_insert(x, kind=b'block')\ndef f(): pass",
       "tesvaro_insert kind= must be a string constant"},
      {"@tesvaro_insert(x, kind='expr')\ndef f(): pass",
       "tesvaro_insert kind= must be the literal string 'block', 'elif', or 'params'"},
      // Every kind= must be a string; the last one's value counts.
      {"@tesvaro_insert(x, kind='block', kind=1)\ndef f(): pass",
       "tesvaro_insert kind= must be a string constant"},
      {"@tesvaro_insert(x, kind='block', kind='expr')\ndef f(): pass",
       "tesvaro_insert kind= must be the literal string 'block', 'elif', or 'params'"},
      {"tesvaro_insert(x, e, order=True)", "tesvaro_insert order must be an integer constant"},
      {"tesvaro_insert(x, e, order=-1)", "tesvaro_insert order must be an integer constant"},
      {"tesvaro_insert(x, e, order='1')", "tesvaro_insert order must be an integer constant"},
      {"@tesvaro_insert(x, order=1.0)\ndef f(): pass",
       "tesvaro_insert order must be an integer constant"},
      {"@tesvaro_insert(x, pyimport=())\ndef f(): pass",
       "tesvaro_insert pyimport= is only valid on expression-form inserts"},
      {"tesvaro_insert(x, e, pyimport=[])", "tesvaro_insert pyimport= must be a tuple"},
      {"tesvaro_insert(x, e, pyimport=(tesvaro_pyimport(a), f()))",
       "tesvaro_insert pyimport= entries must be tesvaro_pyimport(...) calls"},
      {"tesvaro_insert(x, e, pyimport=(m.tesvaro_pyimport(a),))",
       "tesvaro_insert pyimport= entries must be tesvaro_pyimport(...) calls"},
      {"tesvaro_insert(x, e, other=1)", "tesvaro_insert does not accept keyword `other`"},
      {"@tesvaro_insert(x, bad=1)\ndef f(): pass", "tesvaro_insert does not accept keyword `bad`"},
      // Keywords are checked in order.
      {"tesvaro_insert(x, e, other=1, ref=2)", "tesvaro_insert does not accept keyword `other`"},
      {"tesvaro_insert(x, e, order=x, kind=1)", "tesvaro_insert order must be an integer constant"},
      {"tesvaro_funcargs(g(tesvaro_export(c)))", kM1},
      {"tesvaro_funcargs(a, [tesvaro_import(b)])", kM1},
      {"tesvaro_funcargs(k=f(tesvaro_import(b)))", kM1},
      {"tesvaro_funcargs(**tesvaro_import(b))", kM1},
      {"tesvaro_funcargs(_=1)", kReserved},
      {"tesvaro_funcargs(__tesvaro_ph_01__=tesvaro_import(b))", kPlaceholderName},
      {"tesvaro_funcargs(__tesvaro_ph___=tesvaro_import(b))", kPlaceholderName},
      {"tesvaro_funcargs(__tesvaro_ph_1x__=tesvaro_import(b))", kPlaceholderName},
      {"tesvaro_funcargs(__tesvaro_ph_0=tesvaro_import(b))", kPlaceholderName},
      {"tesvaro_funcargs(__tesvaro_ph_18446744073709551616__=tesvaro_import(b))", kPlaceholderName},
      {"tesvaro_funcargs(__tesvaro_ph_0__=g())", kCarrier},
      {"tesvaro_funcargs(__tesvaro_ph_0__=m.tesvaro_import(b))", kCarrier},
      {"tesvaro_funcargs(__tesvaro_ph_1__=tesvaro_import(b))", kContiguous},
      {"tesvaro_funcargs(__tesvaro_ph_1__=tesvaro_import(b), __tesvaro_ph_0__=tesvaro_export(c))",
       kContiguous},
      // Contiguity is checked after every keyword.
      {"tesvaro_funcargs(__tesvaro_ph_1__=tesvaro_import(b), _=1)", kReserved},
      // The first failure in walk order ends the extraction.
      {"tesvaro_hole(a)\ntesvaro_nope(b)\ntesvaro_hole()",
       "unsupported native direct call marker: tesvaro_nope"},
      {"f(tesvaro_hole(), tesvaro_nope())", "tesvaro_hole requires a name argument"},
      {"@tesvaro_insert(x, kind=1)\ndef f(a=tesvaro_nope()): pass",
       "tesvaro_insert kind= must be a string constant"},
      {"def f(a=tesvaro_nope()):\n    tesvaro_hole()",
       "unsupported native direct call marker: tesvaro_nope"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.source);
    std::string error;
    auto records = compile(c.source, 1, &error);
    // The helper would put "parse: " in front of a parse failure, so an exact match also shows
    // that the source passed parsing and validation and failed in the extraction.
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(records.empty());
  }
  // Places not walked raise nothing.
  for (const char* quiet : {"def f() -> tesvaro_nope(): pass", "with tesvaro_nope():\n    pass",
                            "match tesvaro_nope():\n    case 1:\n        pass",
                            "@tesvaro_insert(x, ref=tesvaro_nope())\ndef f(): pass",
                            "@tesvaro_insert(x, kind='expr', kind='elif')\ndef f(): pass",
                            "def tesvaro_params():\n    tesvaro_nope()", "o.tesvaro_nope()",
                            "tesvaro_keep(x).tesvaro_nope", "class C[T: tesvaro_nope()]: pass",
                            "try:\n    pass\nexcept E as tesvaro_nope:\n    pass"}) {
    // These sources hold names or calls that would fail in a walked place. Here they stand in a
    // return annotation, a with item, a match subject, a type parameter, the body of
    // tesvaro_params or the ref argument of a decorator insert, or they are attributes or a
    // handler's name. In the case with two kind= keywords the last one, 'elif', is valid and the
    // earlier 'expr' does no harm.
    SCOPED_TRACE(quiet);
    std::string error;
    // The records are of no interest here, only that the error string stays empty.
    compile(quiet, 1, &error);
    EXPECT_EQ(error, "");
  }
}

// Leading boundary directives are set aside first, and what remains decides the records. A lone
// tesvaro_funcargs call gives only production.funcargs, and a lone def tesvaro_params only its
// supply. Other templates, even the empty one, end with a production.block record, and a lone
// plain call such as f() gets a production.expression record before it.
TEST(TemplateRecords, Productions) {
  struct ProductionCase {
    const char* source;
    uint32_t line_number;
    Rows rows;
  };
  const ProductionCase cases[] = {
      {"tesvaro_funcargs(a)", 1, {"body[0]/value|production.funcargs|__funcargs__|1|."}},
      {"f()",
       1,
       {"body[0]/value|production.expression|__expr__|1|.", ".|production.block|__block__|1|."}},
      {"f()",
       7,
       {"body[0]/value|production.expression|__expr__|1|.", ".|production.block|__block__|7|."}},
      {"'''doc'''\nf()", 7, {".|production.block|__block__|7|."}},
      {"tesvaro_pyimport(os)\ntesvaro_keep(x)\ntesvaro_export(y)\ntesvaro_import(z)\nf()",
       7,
       {"body[2]/value|identifier.supply|y|3|.", "body[3]/value|identifier.demand|z|4|.",
        "body[4]/value|production.expression|__expr__|5|.", ".|production.block|__block__|5|."}},
      {"tesvaro_comment('c')\nf()", 7, {".|production.block|__block__|7|."}},
      {"\ntesvaro_comment('c')\nf()", 7, {".|production.block|__block__|2|."}},
      {"def tesvaro_params(p): pass", 7, {"body[0]|production.supply|tesvaro_params|1|."}},
      {"async def tesvaro_params(p): pass", 7, {"body[0]|production.supply|tesvaro_params|1|."}},
      {"def tesvaro_elif(): pass",
       7,
       {"body[0]|production.elif|tesvaro_elif|1|.", ".|production.block|__block__|7|."}},
      {"", 1, {".|production.block|__block__|1|."}},
      {"", 7, {".|production.block|__block__|7|."}},
      {"\n\n\nfor x in y:\n    pass\n", 7, {".|production.block|__block__|7|."}},
      {"\n\n\nx = 1\n", 7, {".|production.block|__block__|4|."}},
      {"x = 1", 7, {".|production.block|__block__|7|."}},
      {"def __tesvaro_root__main():\n    tesvaro_keep(a)\n\n\n\n    x = 1\n",
       7,
       {".|production.block|__block__|6|."}},
      {"x = 0\n\ndef __tesvaro_root__():\n    tesvaro_keep(a)\n    tesvaro_export(b)\n",
       7,
       {"body[1]/body[1]/value|identifier.supply|b|5|__tesvaro_root__",
        ".|production.block|__block__|4|."}},
      {"\ndef __tesvaro_root__a():\n    x = 1\ndef __tesvaro_root__b():\n    y = 2\n",
       7,
       {".|production.block|__block__|2|."}},
      {"\nasync def __tesvaro_root__a():\n\n    x = 1\n", 7, {".|production.block|__block__|2|."}},
      {"\ndef __tesvaro_root_a():\n\n    x = 1\n", 7, {".|production.block|__block__|2|."}},
      {"tesvaro_insert(x, e)",
       7,
       {"body[0]/value|production.supply|x|1|.", ".|production.block|__block__|7|."}},
      {"tesvaro_export(x)",
       7,
       {"body[0]/value|identifier.supply|x|1|.", ".|production.block|__block__|7|."}},
      {"\ntesvaro_export(x)",
       7,
       {"body[0]/value|identifier.supply|x|2|.", ".|production.block|__block__|2|."}},
      {"x = 1\ny = 2", 7, {".|production.block|__block__|7|."}},
      {"\n\nf(); g()", 7, {".|production.block|__block__|3|."}},
      {"tesvaro_keep(a)\n\ntesvaro_funcargs(a)",
       7,
       {"body[1]/value|production.funcargs|__funcargs__|3|."}},
  };
  for (const ProductionCase& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(all_rows(c.source, c.line_number), c.rows);
  }
}

TEST(TemplateRecords, CompileTemplateSource) {
  // The three records are the hole in the argument, the expression production for the lone call
  // and the block.
  auto compiled = te::compile_template_source("f(tesvaro_hole(x))\n", te::kTemplateFilename, 7);
  ASSERT_TRUE(compiled.ok());
  EXPECT_EQ(compiled->records.size(), 3u);
  EXPECT_EQ(compiled->source_summary, "compile line=7 records=3");
  // The key is made from the full source text, including its final line feed.
  EXPECT_EQ(compiled->template_key, te::compute_template_key("f(tesvaro_hole(x))\n"));
  ASSERT_NE(compiled->module, nullptr);
  EXPECT_EQ(compiled->module->body.size(), 1u);

  // A failure of the parser comes back as kSyntax with the filename. The error of the next call
  // arises after a successful parse and is kSchema, so callers can tell broken Python from a
  // misused marker.
  auto syntax = te::compile_template_source("f(", te::kTemplateFilename, 1);
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().kind, tesvaro::core::CoreErrorKind::kSyntax);
  EXPECT_EQ(syntax.error().filename, "<tesvaro-native>");

  auto marker = te::compile_template_source("tesvaro_hole()", "<x>", 1);
  ASSERT_FALSE(marker.ok());
  EXPECT_EQ(marker.error().kind, tesvaro::core::CoreErrorKind::kSchema);
  EXPECT_EQ(marker.error().message, "tesvaro_hole requires a name argument");
}

// Trees at the parser's depth bound extract with the right paths.
TEST(TemplateRecords, DeepTrees) {
  // Each case nests one construct around the marker. Repeating open and close the same number of
  // times gives a tree whose path is the same segment over and over, so the expected path can be
  // built without walking anything.
  struct DeepCase {
    std::string open;     // repeated before the marker
    std::string close;    // repeated after it
    std::string segment;  // path segment per level
    const char* kind;
    // Without a lower bound the search for a depth that parses could slide down to a few levels,
    // and the test would still pass while proving nothing about deep trees.
    int least_depth;  // brackets stop at 200 levels, other nesting later
  };
  // The constructs nest to the right, so the marker always ends up in the named field: ** groups
  // from the right, and a conditional's else branch takes in the next one. The starred call adds
  // two segments per level, the argument and the value inside the star.
  const DeepCase cases[] = {
      {"-", "", "/operand", "hole.expr", 2900},
      {"a ** ", "", "/right", "hole.expr", 2900},
      {"lambda: ", "", "/body", "hole.expr", 2900},
      {"a if b else ", "", "/orelse", "hole.expr", 2900},
      {"f(", ")", "/args[0]", "hole.expr", 150},
      {"(a, ", ")", "/elts[1]", "hole.expr", 150},
      {"a.b(*", ")", "/args[0]/value", "hole.positional_variadic", 150},
  };
  for (const DeepCase& c : cases) {
    SCOPED_TRACE(c.open);
    // The deepest nesting that parses.
    std::string source;
    // The search starts at the parser's limit and steps down, because the assignment, the marker
    // call and its argument take up levels as well, and brackets have a lower limit of their own.
    int depth = pyparse::kMaxTreeDepth;
    for (; depth > 0; --depth) {
      source = "x = ";
      for (int i = 0; i < depth; ++i) source += c.open;
      source += "tesvaro_hole(h)";
      for (int i = 0; i < depth; ++i) source += c.close;
      if (pyparse::parse_python_module(source, "<t>").ok()) break;
    }
    ASSERT_GE(depth, c.least_depth);
    // With "-" and a depth of 2 this would be body[0]/value/operand/operand.
    std::string path = "body[0]/value";
    for (int i = 0; i < depth; ++i) path += c.segment;
    std::string error;
    auto records = compile(source, 1, &error);
    ASSERT_EQ(error, "");
    // The hole and the block record. An assignment gets no expression production.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].ast_path, path);
    EXPECT_EQ(records[0].inventory_kind, c.kind);
    // The authored-insert search goes just as deep.
    EXPECT_TRUE(te::validate_template_source(source + "\ntesvaro_insert", "<t>").ok());
    // Above, the added bare name tesvaro_insert is no call and must be accepted. Here the marker
    // at the deepest point becomes a real insert, and the search has to reach it. The 15 is the
    // length of "tesvaro_hole(h)".
    std::string inner = source;
    inner.replace(inner.find("tesvaro_hole(h)"), 15, "tesvaro_insert(h, e)");
    auto refused = te::validate_template_source(inner, "<t>");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message,
              "tesvaro_insert(...) is internal emitted-source metadata and cannot be authored "
              "directly at line 1");
  }
  // Chains of calls through their callee and of elif clauses need no
  // brackets; the deepest that parse.
  for (const char* kind : {"call", "elif"}) {
    // The same search for the deepest source that parses, now for two shapes that grow without an
    // opening and a closing part around the marker.
    SCOPED_TRACE(kind);
    std::string source;
    std::string path;
    int depth = pyparse::kMaxTreeDepth;
    for (; depth > 0; --depth) {
      if (std::string_view(kind) == "call") {
        // The string gets its full size at once, and the loop writes the pairs over the spaces.
        // Index 15 is the first position after the marker call, so depth 2 gives
        // tesvaro_hole(h)()().
        source = "tesvaro_hole(h)" + std::string(2 * depth, ' ');
        for (int i = 0; i < depth; ++i) source[15 + 2 * i] = '(', source[16 + 2 * i] = ')';
      } else {
        source = "if a:\n    pass\n";
        // Each elif is an if statement inside the else branch of the one before, so the source
        // stays flat while the tree gets one level deeper per clause.
        for (int i = 0; i < depth; ++i) source += "elif a:\n    pass\n";
        source += "else:\n    tesvaro_hole(h)\n";
      }
      if (pyparse::parse_python_module(source, "<t>").ok()) break;
    }
    ASSERT_GE(depth, 2900);
    if (std::string_view(kind) == "call") {
      path = "body[0]/value";
      // Every added pair of parentheses wraps the earlier expression as its callee, so the marker
      // lies depth steps down the func field.
      for (int i = 0; i < depth; ++i) path += "/func";
    } else {
      path = "body[0]";
      for (int i = 0; i < depth; ++i) path += "/orelse[0]";
      // The final else adds one orelse step beyond the elif clauses: two clauses give
      // body[0]/orelse[0]/orelse[0]/orelse[0]/value.
      path += "/orelse[0]/value";
    }
    std::string error;
    auto records = compile(source, 1, &error);
    ASSERT_EQ(error, "");
    // Only the first record is checked. The call chain is a lone expression and the elif chain is
    // not, so the number of records after it differs.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].ast_path, path);
    // The bare name on its own line is not a call, so the search must get through the whole deep
    // tree and accept it.
    EXPECT_TRUE(te::validate_template_source(source + "\ntesvaro_insert", "<t>").ok());
  }
  // Statement nesting at the indentation bound.
  std::string source;
  std::string path = "body[0]";
  // 99 nested ifs, each indented by one more space, with the marker below them at 99 spaces. The
  // outermost if is already body[0], so only the 98 inner ones add a segment here, and the
  // marker's own step comes after the loop.
  for (int i = 0; i < 99; ++i) {
    source += std::string(i, ' ') + "if a:\n";
    if (i > 0) path += "/body[0]";
  }
  source += std::string(99, ' ') + "tesvaro_hole(h)\n";
  path += "/body[0]/value";
  std::string error;
  auto records = compile(source, 1, &error);
  ASSERT_EQ(error, "");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].ast_path, path);
  EXPECT_EQ(records[0].authored_summary, "h at line 100");
}

}  // namespace

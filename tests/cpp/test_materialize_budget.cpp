// Node counts of syntax trees, the node budget and the locator lookups of
// template records.
#include <gtest/gtest.h>

#include <string>

#include "engine_core/engine_state.h"
#include "materialize_ir/locators.h"
#include "materialize_ir/node_budget.h"
#include "pyparse/parser.h"

namespace tesvaro::materialize_ir {
namespace {

pyparse::ParsedModulePtr parse(const std::string& source) {
  auto outcome = pyparse::parse_python_module(source, "<test>");
  EXPECT_TRUE(outcome.ok()) << outcome.error;
  return std::move(outcome.module);
}

TEST(NodeCount, CountsEveryNode) {
  struct Row {
    const char* source;
    std::uint64_t nodes;  // with the Module node
  };
  const Row rows[] = {
      {"", 1},
      {"pass\n", 2},
      {"x = 1\n", 4},                    // Assign, Name, Constant
      {"f(a, k=b)\n", 7},                // Expr, Call, Name f, Name a, keyword, Name b
      {"def f(a=1):\n  return a\n", 7},  // FunctionDef, arguments, arg, Constant, Return, Name
      {"if a:\n  if b:\n    x.y.z\n", 9},
      {"try:\n  pass\nexcept E as e:\n  pass\n", 6},  // Try, Pass, handler, Name, Pass
      {"match x:\n  case [1, *r]:\n    pass\n", 9},
      {"import a, b.c\n", 4},
      {"[y for y in z if y]\n", 8},
      {"x = 1  # type: ignore\n", 5},  // the type ignore counts
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    auto module = parse(row.source);
    EXPECT_EQ(module_node_count(*module), row.nodes);
  }
}

TEST(NodeCount, DeepTreesAreCountedWithoutRecursion) {
  // A chain far deeper than any parse, built by hand: 200,000 nested
  // unary operators under one expression statement.
  pyparse::ParsedModule module;
  auto* statement = module.arena.make<pyparse::ExprStmt>();
  pyparse::Expr* inner = module.arena.make<pyparse::NameExpr>();
  for (int i = 0; i < 200000; ++i) {
    auto* op = module.arena.make<pyparse::UnaryOpExpr>();
    op->operand = inner;
    inner = op;
  }
  statement->value = inner;
  module.body.push_back(statement);
  EXPECT_EQ(module_node_count(module), 200003u);
  EXPECT_EQ(expression_node_count(*inner), 200001u);
}

TEST(NodeBudget, RefusesTheChargeThatWouldPassTheLimit) {
  NodeBudget budget(10);
  EXPECT_TRUE(budget.charge(4).ok());
  EXPECT_TRUE(budget.charge(6).ok());
  auto over = budget.charge(1);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message, "native materialization exceeds 16777216 nodes");
  EXPECT_EQ(budget.used(), 10u);
  NodeBudget big;
  EXPECT_FALSE(big.charge(kMaxMaterializedNodes + 1).ok());
  EXPECT_TRUE(big.charge(kMaxMaterializedNodes).ok());
}

engine::RegisteredTemplate fixture_template() {
  engine::RegisteredTemplate templ;
  templ.locators.resize(2);
  templ.locators[0].ast_path = "body[0]/value";
  templ.locators[1].ast_path = "body[1]";
  auto record = [&](const char* surface, std::uint64_t locator) {
    engine::RegisteredRecord r;
    r.surface_key = surface;
    r.locator_id = locator;
    templ.records.push_back(r);
  };
  record("s.expr", 0);
  record("s.twice", 1);
  record("s.twice", 0);
  record("s.bad", 7);
  return templ;
}

TEST(Locators, RecordIndexAndUniqueRecord) {
  const engine::RegisteredTemplate templ = fixture_template();
  struct Row {
    const char* name;
    core::CoreResult<std::string> result;
    const char* expected;  // path, or the message
    bool stale;
  };
  const Row rows[] = {
      {"record 0", locator_of_record_index(templ, 0), "body[0]/value", false},
      {"record 1", locator_of_record_index(templ, 1), "body[1]", false},
      {"record past the end", locator_of_record_index(templ, 4),
       "unknown native template record handle", true},
      {"bad locator id", locator_of_record_index(templ, 3), "unknown native locator", true},
      {"unique", locator_of_unique_record(templ, "s.expr"), "body[0]/value", false},
      {"absent", locator_of_unique_record(templ, "s.none"),
       "native template has no `s.none` record", false},
      // The duplicate is reported although the first one resolves.
      {"twice", locator_of_unique_record(templ, "s.twice"),
       "native template has multiple `s.twice` records", false},
      {"unique, bad locator", locator_of_unique_record(templ, "s.bad"), "unknown native locator",
       true},
      // Keys are compared whole: a prefix is no match.
      {"prefix", locator_of_unique_record(templ, "s.ex"), "native template has no `s.ex` record",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.result.ok()) {
      EXPECT_EQ(row.result.value(), row.expected);
    } else {
      EXPECT_EQ(row.result.error().message, row.expected);
      EXPECT_EQ(row.result.error().kind,
                row.stale ? core::CoreErrorKind::kStaleHandle : core::CoreErrorKind::kSchema);
    }
  }
}

}  // namespace
}  // namespace tesvaro::materialize_ir

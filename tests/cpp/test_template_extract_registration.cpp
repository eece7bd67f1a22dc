/*
 * Checks how template records become a registered template, and how locator id ranges are laid end
 * to end across the templates held in an engine state. A helper builds sample records; one test
 * converts two of them and compares the result field by field, the other registers templates in
 * turn, asking the state for the next base before each one is added.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine_core/engine_state.h"
#include "template_extract/registration.h"
#include "template_extract/template_extract.h"

namespace {

using tesvaro::engine::EngineState;
using tesvaro::engine::RegisteredTemplate;
using tesvaro::template_extract::next_locator_id_base;
using tesvaro::template_extract::registered_template_from_records;
using tesvaro::template_extract::TemplateRecord;

TemplateRecord record(std::string name, std::vector<std::string> owner) {
  TemplateRecord r;
  r.ast_path = "body[0]/value/args[0]";
  r.authored_summary = name + " at line 3";
  r.role_key = "hole.expr";
  r.materialization_anchor = "replace-expression";
  r.inventory_kind = "hole.expr";
  r.resource_name = name;
  r.semantic_summary = "hole.expr name=" + name + " owner=. build_path=.";
  r.surface_key = "tesvaro.surface.expression.hole";
  r.code_owner = std::move(owner);
  return r;
}

TEST(TemplateRegistration, RecordsSplitIntoLocatorsAndRecords) {
  // The second record has an empty name, a nested owner and different keys, so a value taken from
  // the wrong record shows up in the comparison.
  std::vector<TemplateRecord> records = {record("a", {}), record("", {"Outer", "run"})};
  records[1].ast_path = ".";
  records[1].materialization_anchor = "copy-block";
  records[1].role_key = "production.block";
  records[1].inventory_kind = "production.block";
  // Copied after the edits above, so the expected values include them and stay independent of the
  // vector handed to the call.
  const std::vector<TemplateRecord> expected = records;

  RegisteredTemplate registered =
      registered_template_from_records("template:k", "compile line=1 records=2", records, 7);
  EXPECT_EQ(registered.template_key, "template:k");
  EXPECT_EQ(registered.source_summary, "compile line=1 records=2");
  EXPECT_EQ(registered.locator_id_base, 7u);
  EXPECT_EQ(registered.package, nullptr);
  EXPECT_EQ(registered.parsed_body, nullptr);
  // Fatal size checks, because the loop below indexes both vectors.
  ASSERT_EQ(registered.locators.size(), 2u);
  ASSERT_EQ(registered.records.size(), 2u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& locator = registered.locators[i];
    EXPECT_FALSE(locator.parent_locator_id.has_value());
    EXPECT_EQ(locator.ast_path, expected[i].ast_path);
    EXPECT_EQ(locator.authored_summary, expected[i].authored_summary);
    EXPECT_EQ(locator.materialization_anchor, expected[i].materialization_anchor);
    EXPECT_EQ(locator.role_key, expected[i].role_key);
    const auto& row = registered.records[i];
    EXPECT_EQ(row.code_owner, expected[i].code_owner);
    EXPECT_EQ(row.inventory_kind, expected[i].inventory_kind);
    EXPECT_EQ(row.resource_name, expected[i].resource_name);
    EXPECT_EQ(row.semantic_summary, expected[i].semantic_summary);
    EXPECT_EQ(row.surface_key, expected[i].surface_key);
    // The record's locator id is its index within this template, 0 and 1 here, without the base of
    // 7 added.
    EXPECT_EQ(row.locator_id, i);
  }
}

TEST(TemplateRegistration, LocatorIdBaseCountsEarlierLocators) {
  EngineState state;
  EXPECT_EQ(next_locator_id_base(state), 0u);
  // Bases run 0, 3, 3 and end at 5: the template with no records takes up no ids, so its successor
  // gets the same base.
  const std::size_t counts[] = {3, 0, 2};
  std::uint64_t expected_base = 0;
  for (std::size_t count : counts) {
    SCOPED_TRACE(count);
    std::vector<TemplateRecord> records(count, record("x", {}));
    // Must be read before the push_back below, which would otherwise count this template's own
    // locators.
    const std::uint64_t base = next_locator_id_base(state);
    EXPECT_EQ(base, expected_base);
    state.templates.push_back(registered_template_from_records("k", "s", records, base));
    expected_base += count;
  }
  EXPECT_EQ(next_locator_id_base(state), 5u);
}

}  // namespace

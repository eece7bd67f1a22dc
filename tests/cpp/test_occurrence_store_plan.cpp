// The materialization plan over hand-built package tables: root imports
// with a collision, block-edge renames, boundary markers, the gate and the
// failures in their order.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "occurrence_store/plan.h"
#include "occurrence_store/store.h"
#include "template_package_v2/package.h"

namespace {

using tesvaro::engine::EngineState;
using tesvaro::engine::OperationEntry;
using tesvaro::engine::RegisteredRecord;
using tesvaro::engine::RegisteredTemplate;
using tesvaro::engine::SurfaceBundle;
using namespace tesvaro::occurrence_store;
namespace pkg = tesvaro::template_package_v2;
using Kind = HygieneEntry::Kind;

// Only the inventory kind matters to these tests, so the other fields keep their defaults.
RegisteredRecord record(std::string kind) {
  RegisteredRecord r;
  r.inventory_kind = std::move(kind);
  return r;
}

// Fills a scope row through the package's intern functions, so its fields hold table ids rather
// than text. Rows are numbered in the order they are added, which is why the module scope has to
// come before the function scope: the tests expect ids 0 and 1.
pkg::Id add_scope(pkg::TemplatePackageV2& package, std::string_view path,
                  std::vector<std::string> bindings) {
  pkg::ScopeRow row;
  row.ast_path = pkg::intern_ast_path(package, path);
  row.local_bindings = pkg::intern_binding_set(package, std::move(bindings));
  row.arguments = pkg::intern_binding_set(package, {});
  return pkg::add_scope_row(package, row);
}

// A record row reaches its AST path through a locator, so both rows are added together. The ids
// follow the positions in the vector given to template_with: for the root, 0 is hole.block and 1
// is hole.expr.
void add_record(pkg::TemplatePackageV2& package, pkg::Id record_id, std::string_view ast_path) {
  pkg::LocatorRow locator;
  // Taken before push_back, so the id equals the row's index in the table.
  locator.locator_id = package.locators.size();
  locator.ast_path = pkg::intern_ast_path(package, ast_path);
  package.locators.push_back(locator);
  pkg::RecordRow row;
  row.template_record_id = record_id;
  row.locator_id = locator.locator_id;
  package.records.push_back(row);
}

// Without a module the row's module_path stays unset, and such a row makes no import request in
// the plan; q below is the example.
void add_import(pkg::TemplatePackageV2& package, std::optional<std::vector<std::string>> module,
                std::optional<std::string> symbol, std::string final_name) {
  pkg::ManagedImportRow row;
  if (module) row.module_path = pkg::intern_owner_path(package, *module);
  if (symbol) row.original_symbol = pkg::intern_string(package, *symbol);
  row.final_local_name = pkg::intern_string(package, final_name);
  package.managed_imports.push_back(row);
}

// A root with two children, small enough to work out the stream by hand. Each failure case builds
// its own world, because the cases change the engine and the state in place.
struct PlanWorld {
  EngineState engine;
  AssemblyState state;

  PlanWorld() {
    SurfaceBundle bundle;
    // The fixed keys go in first, so an index into the bundle's operations is also an index into
    // kPlanFixedOperationKeys. The unregistered-key case relies on this when it erases the second
    // one.
    for (std::string_view key : kPlanFixedOperationKeys) {
      bundle.operations.push_back(OperationEntry{std::string(key), "", 1});
    }
    // Keys that the edges and the overlay below bring with them: splice for the first two edges,
    // other for the third, and rewrite_identifier for the identifier overlay. Without them the
    // plan would stop at the unregistered-keys error.
    for (const char* key : {"tesvaro.operation.splice_body_at_marker",
                            "tesvaro.operation.rewrite_identifier", "other"}) {
      bundle.operations.push_back(OperationEntry{key, "", 1});
    }
    engine.surface_bundle = std::move(bundle);

    // Template 0, the root: module scope binds x and helper, the function
    // scope at body[1] binds y and z; a block hole inside the function.
    auto root = std::make_shared<pkg::TemplatePackageV2>();
    add_scope(*root, "", {"x", "helper"});
    const pkg::Id function_scope = add_scope(*root, "body[1]", {"z", "y"});
    // Record 0 lies inside the function at body[1], so a spliced body is checked against z and y.
    // Record 1 at body[2] belongs to the module scope, which shares no name with the child's w and
    // z.
    add_record(*root, 0, "body[1]/body[0]/value");
    add_record(*root, 1, "body[2]");
    // join is imported as x, which the module scope already binds, so it needs a root rename. q
    // has no module and is left out, and sys is free, so two requests and one colliding name
    // remain.
    add_import(*root, std::vector<std::string>{"os", "path"}, "join", "x");
    add_import(*root, std::nullopt, std::nullopt, "q");
    add_import(*root, std::vector<std::string>{"sys"}, std::nullopt, "sys");
    // The empty owner path is passed by pointer, so it must live until the marker rows are added.
    const std::vector<std::string> owner;
    pkg::add_marker_row(*root, 0, "boundary", "tesvaro_keep", "body[3]", "body[3]", {0, &owner},
                        "keep_me", {});
    // The hole row gets no stream entry, although boundary_marker_count comes to 3 with it.
    pkg::add_marker_row(*root, 1, "hole", "tesvaro_insert", "body[4]", "body[4]", {0, &owner}, "",
                        {});
    pkg::add_marker_row(*root, 2, "boundary", "tesvaro_pass", "body[1]/body[1]", "body[1]/body[1]",
                        {function_scope, &owner}, "", {});
    engine.templates.push_back(template_with(root, {record("hole.block"), record("hole.expr")}));

    // Template 1: a child whose module scope binds z and w.
    auto child = std::make_shared<pkg::TemplatePackageV2>();
    add_scope(*child, "", {"w", "z"});
    engine.templates.push_back(template_with(child, {record("identifier.demand")}));

    // Template 2: registered without package rows.
    engine.templates.push_back(template_with(nullptr, {record("external.bind")}));

    // Handles follow the push order: the root is 0, its children 1 and 2. The parent handles,
    // edges and overlay below refer to these numbers.
    push_occurrence(state, 0, {"Root"}, std::nullopt, engine.templates[0].records);
    push_occurrence(state, 1, {"Root", "c"}, 0, engine.templates[1].records);
    push_occurrence(state, 2, {"Root", "s"}, 0, engine.templates[2].records);
    // Two edges splice into the block hole {0, 0}, one from each child, and the third starts at
    // hole.expr. All three count in edge_count, but only the first gives a block rename.
    push_edge(state, {0, 0}, 1, "tesvaro.operation.splice_body_at_marker", 1);
    push_edge(state, {0, 0}, 2, "tesvaro.operation.splice_body_at_marker", 2);
    push_edge(state, {0, 1}, 1, "other", 3);
    push_overlay(state, "identifier", "renamed", {1, 0});
    // Marks the child's identifier.demand as satisfied, which leaves three of the four records
    // live.
    state.satisfied.insert({1, 0});
  }

  static RegisteredTemplate template_with(std::shared_ptr<pkg::TemplatePackageV2> package,
                                          std::vector<RegisteredRecord> records) {
    RegisteredTemplate t;
    t.package = std::move(package);
    t.records = std::move(records);
    return t;
  }
};

TEST(OccurrenceStorePlan, HygieneStream) {
  PlanWorld world;
  auto plan = build_materialization_plan(world.engine, world.state, std::nullopt);
  ASSERT_TRUE(plan.ok()) << plan.error().message;
  ASSERT_EQ(plan->root_occurrence, std::optional<std::uint64_t>(0));
  const auto& stream = plan->hygiene_stream;
  // One root rename, two managed imports, one block rename, two boundary markers and the gate, in
  // that order. The size is asserted first because the checks below index up to 6.
  ASSERT_EQ(stream.size(), 7u);

  EXPECT_EQ(stream[0].kind, Kind::kRootRename);
  EXPECT_EQ(stream[0].operation_key, "tesvaro.operation.rename_if_collides");
  EXPECT_EQ(stream[0].colliding_names, std::vector<std::string>{"x"});
  EXPECT_EQ(stream[0].target_scope_id, 0u);
  EXPECT_FALSE(stream[0].record_id);

  EXPECT_EQ(stream[1].kind, Kind::kManagedImport);
  EXPECT_EQ(stream[1].final_local_name, "x");
  EXPECT_EQ(stream[1].module_path, "os.path");
  EXPECT_EQ(stream[1].original_symbol, std::optional<std::string>("join"));
  EXPECT_EQ(stream[2].final_local_name, "sys");
  EXPECT_EQ(stream[2].module_path, "sys");
  EXPECT_FALSE(stream[2].original_symbol);

  // The block hole sits in the function scope (its path loses "/value"):
  // z collides; the edge from the template without package rows is passed over.
  EXPECT_EQ(stream[3].kind, Kind::kBlockRename);
  EXPECT_EQ(stream[3].colliding_names, std::vector<std::string>{"z"});
  // The record is the hole that receives the body, while occurrence is the child whose names
  // collide.
  EXPECT_EQ(stream[3].record_id, std::optional<RecordRef>(RecordRef{0, 0}));
  EXPECT_EQ(stream[3].target_scope_id, 1u);
  EXPECT_EQ(stream[3].occurrence, 1u);

  EXPECT_EQ(stream[4].kind, Kind::kBoundaryMarker);
  EXPECT_EQ(stream[4].operation_key, "tesvaro.operation.keep_name");
  EXPECT_EQ(stream[4].marker, "tesvaro_keep");
  EXPECT_EQ(stream[4].name, "keep_me");
  EXPECT_EQ(stream[4].target_scope_id, 0u);
  // tesvaro_pass has no resource name, so its entry strips the marker and leaves name empty.
  EXPECT_EQ(stream[5].operation_key, "tesvaro.operation.strip_marker");
  EXPECT_EQ(stream[5].marker, "tesvaro_pass");
  EXPECT_EQ(stream[5].name, "");
  EXPECT_EQ(stream[5].target_scope_id, 1u);

  // Four records are pushed in all: two for the root and one for each child. One is satisfied, so
  // three stay live; the capable count still includes the satisfied one.
  EXPECT_EQ(stream[6].kind, Kind::kGate);
  EXPECT_EQ(stream[6].live_record_count, 3u);
  EXPECT_EQ(stream[6].satisfied_record_count, 1u);
  EXPECT_EQ(stream[6].unresolved_capable_record_count, 4u);
  EXPECT_EQ(stream[6].unresolved_live_record_count, 3u);

  EXPECT_EQ(plan->edge_count, 3u);
  EXPECT_EQ(plan->overlay_count, 1u);
  EXPECT_EQ(plan->boundary_marker_count, 3u);
  EXPECT_EQ(plan->managed_import_request_count, 2u);
}

TEST(OccurrenceStorePlan, RootChoice) {
  PlanWorld world;
  // A given child is the root: its template has no managed imports.
  auto child_root = build_materialization_plan(world.engine, world.state, 1);
  ASSERT_TRUE(child_root.ok());
  EXPECT_EQ(child_root->root_occurrence, std::optional<std::uint64_t>(1));
  EXPECT_EQ(child_root->managed_import_request_count, 0u);
  // The edges start at occurrence 0, which is not below the chosen root, and their block rename
  // still appears, so edges are taken from the whole state. With no imports there is no root
  // rename ahead of it.
  EXPECT_EQ(child_root->hygiene_stream.front().kind, Kind::kBlockRename);
  // Without a parentless occurrence there is no root.
  AssemblyState orphans;
  // This occurrence gets handle 0 and names 0 as its parent, so it is not parentless and the
  // automatic choice finds nothing. That gives a plan without a root, not an error.
  push_occurrence(orphans, 2, {}, 0, world.engine.templates[2].records);
  auto none = build_materialization_plan(world.engine, orphans, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->root_occurrence);
}

TEST(OccurrenceStorePlan, FailuresInOrder) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture and must reach everything through
    // the PlanWorld.
    void (*change)(PlanWorld&);
    std::optional<std::uint64_t> root;
    const char* message;
  };
  // The first case breaks two things, and its message shows which check comes first. Handles run
  // from 0 to 2, so root 3 is out of range and is reported although the bundle is gone too.
  const Case cases[] = {
      {"root out of range before the bundle", [](PlanWorld& w) { w.engine.surface_bundle.reset(); },
       3, "unknown native occurrence handle"},
      {"no bundle", [](PlanWorld& w) { w.engine.surface_bundle.reset(); }, std::nullopt,
       "surface bundle has not been registered"},
      {"unregistered keys, sorted and once",
       [](PlanWorld& w) {
         // Removes keep_name, the second fixed key. The expected list names b once in spite of two
         // edges, escapes the quote as JSON does, and sorts edge, overlay and fixed keys together.
         w.engine.surface_bundle->operations.erase(w.engine.surface_bundle->operations.begin() + 1);
         push_edge(w.state, {0, 0}, 1, "b", 0);
         push_edge(w.state, {0, 0}, 1, "a\"", 0);
         push_edge(w.state, {0, 0}, 1, "b", 0);
         push_overlay(w.state, "identifier_suffix", "s", {0, 0});
       },
       std::nullopt,
       "unregistered materialization operation keys: [\"a\\\"\", \"b\", "
       "\"tesvaro.operation.keep_name\", \"tesvaro.operation.overlay.identifier_suffix\"]"},
      {"target record locator missing",
       [](PlanWorld& w) {
         // The package is this world's own (packages are not copyable).
         const_cast<pkg::TemplatePackageV2&>(*w.engine.templates[0].package).locators.clear();
       },
       std::nullopt, "target record locator is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanWorld world;
    c.change(world);
    auto plan = build_materialization_plan(world.engine, world.state, c.root);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message, c.message);
  }
}

TEST(OccurrenceStorePlan, OverlayOperationKeys) {
  // identifier and external map to operations with names of their own, while identifier_suffix is
  // appended to the prefix tesvaro.operation.overlay.
  EXPECT_EQ(overlay_operation_key("identifier"), "tesvaro.operation.rewrite_identifier");
  EXPECT_EQ(overlay_operation_key("external"), "tesvaro.operation.lower_external_ref");
  EXPECT_EQ(overlay_operation_key("identifier_suffix"),
            "tesvaro.operation.overlay.identifier_suffix");
}

}  // namespace

// The assembly-state library: the record checks' order, filing, the
// selector matcher against a plain recursive reference, and the pick.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "occurrence_store/batch.h"
#include "occurrence_store/query.h"
#include "occurrence_store/selector.h"
#include "occurrence_store/store.h"

namespace {

using tesvaro::core::CoreErrorKind;
using tesvaro::engine::EngineState;
using tesvaro::engine::RegisteredRecord;
using tesvaro::engine::RegisteredTemplate;
using namespace tesvaro::occurrence_store;

RegisteredRecord record(std::string kind, std::string name, std::vector<std::string> owner = {}) {
  RegisteredRecord r;
  r.inventory_kind = std::move(kind);
  r.resource_name = std::move(name);
  r.code_owner = std::move(owner);
  return r;
}

RegisteredTemplate templ(std::vector<RegisteredRecord> records) {
  RegisteredTemplate t;
  t.records = std::move(records);
  return t;
}

TEST(OccurrenceStoreRecords, CheckOrder) {
  EngineState engine;
  engine.templates.push_back(templ({record("hole.expr", "x"), record("hole.block", "")}));
  AssemblyState state;
  // Occurrence 0 uses template 0 with its two records, so record indices 0 and 1 exist and 2 is
  // the first one past the end.
  push_occurrence(state, 0, {"Root"}, std::nullopt, engine.templates[0].records);
  // An occurrence whose template index the engine does not have.
  state.occurrences.push_back(Occurrence{std::nullopt, {}, 5});

  struct Case {
    const char* name;
    RecordRef ref;
    bool closed;
    const char* message;  // null: accepted
  };
  // A row that breaks two rules at once shows which is checked first. {2, 0} on a closed engine
  // reports the occurrence, so that bound comes before the closed flag. {1, 0} on a closed engine
  // reports the closing, although its template 5 does not exist either; with the engine open, the
  // same reference gets as far as the template.
  const Case cases[] = {
      {"occurrence out of range before closed", {2, 0}, true, "unknown native occurrence handle"},
      {"closed before the template", {1, 0}, true, "engine handle is already closed"},
      {"template out of range", {1, 0}, false, "unknown native template handle"},
      {"record out of range", {0, 2}, false, "unknown native template record"},
      {"valid", {0, 1}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.closed = c.closed;
    auto checked = check_record_ref(engine, state, c.ref);
    auto looked = lookup_record(engine, state, c.ref);
    if (c.message == nullptr) {
      ASSERT_TRUE(checked.ok());
      ASSERT_TRUE(looked.ok());
      // The lookup gives a pointer into the engine's own record vector, not a copy, so it holds
      // only as long as that vector is not resized.
      EXPECT_EQ(*looked, &engine.templates[0].records[1]);
    } else {
      ASSERT_FALSE(checked.ok());
      ASSERT_FALSE(looked.ok());
      EXPECT_EQ(checked.error().kind, CoreErrorKind::kStaleHandle);
      EXPECT_EQ(checked.error().message, c.message);
      EXPECT_EQ(looked.error().message, c.message);
    }
  }
  engine.closed = false;
  // The label reads only the occurrence bound and the satisfied set.
  state.satisfied.insert({0, 9});
  EXPECT_EQ(record_state_label(state, {0, 9}).value(), "satisfied");
  EXPECT_EQ(record_state_label(state, {0, 0}).value(), "live");
  EXPECT_FALSE(is_record_open(state, {0, 9}).value());
  auto unknown = record_state_label(state, {7, 0});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "unknown native occurrence handle");
}

// The matcher as a plain memoised recursion, alternatives left to right.
struct Reference {
  // Selector and path are held by reference and must outlive the matcher. One object serves one
  // pair of them, since memo and error carry over between calls.
  const PathSelector& parts;
  const std::vector<std::string>& path;
  std::map<std::pair<std::size_t, std::size_t>, bool> memo;
  // Once this is set, pending calls return false without trying further alternatives, so the first
  // error met from left to right is the one that stays.
  std::optional<std::string> error;

  // Tells whether the parts from i on match the path from j on. For {"*", "a"} on {"b", "a"}, `*`
  // first takes nothing and `a` fails against "b"; then `*` takes "b", `a` matches the second
  // segment, and both ends are reached together. The memo keeps a pair (i, j) from being worked
  // out twice.
  bool match(std::size_t i, std::size_t j) {
    if (error) return false;
    auto found = memo.find({i, j});
    if (found != memo.end()) return found->second;
    bool result = false;
    if (i == parts.size()) {
      result = j == path.size();
    } else {
      const std::string& part = parts[i];
      const bool more = j < path.size();
      // A part is checked only when the match gets to it. {"a", ""} against {"b"} is a plain
      // false, because "a" already fails and the empty part is not looked at.
      if (part.empty()) {
        error = "invalid path selector: empty path selector part";
        return false;
      } else if (part == "*") {
        result = match(i + 1, j) || (!error && more && match(i, j + 1));
      } else if (part == "+") {
        result = more && (match(i + 1, j + 1) || (!error && match(i, j + 1)));
      } else if (part == ".") {
        result = more && match(i + 1, j + 1);
      } else if (part == "?") {
        result = match(i + 1, j) || (!error && more && match(i + 1, j + 1));
      } else {
        // The single wildcards were handled above, so a reserved character here means a mixed part
        // such as "c*" or "a/b".
        if (part.find_first_of(".+?*/") != std::string::npos) {
          error = "invalid path selector: reserved path selector character in \"" + part + "\"";
          return false;
        }
        result = more && path[j] == part && match(i + 1, j + 1);
      }
    }
    if (error) return false;
    memo[{i, j}] = result;
    return result;
  }
};

TEST(OccurrenceStoreSelector, AgreesWithTheRecursiveMatcher) {
  const std::vector<std::string> part_alphabet = {"*", "+", ".", "?", "a", "b", "", "a/b", "c*"};
  const std::vector<std::string> segment_alphabet = {"a", "b"};
  // The fixed seed makes each run draw the same cases, so the round number in a failure is enough
  // to reproduce it.
  std::mt19937 random(20261219);
  int errors = 0;
  int trues = 0;
  for (int round = 0; round < 20000; ++round) {
    PathSelector selector(random() % 6);
    // Three times out of four the draw is limited to the first six parts, the valid ones. The
    // other draws cover all nine, three of them invalid, so about one part in twelve is invalid.
    for (auto& part : selector) {
      // Invalid parts are rarer, so that most selectors reach a result.
      part = part_alphabet[random() % (random() % 4 == 0 ? part_alphabet.size() : 6)];
    }
    std::vector<std::string> path(random() % 6);
    for (auto& segment : path) segment = segment_alphabet[random() % 2];
    Reference reference{selector, path, {}, std::nullopt};
    const bool expected = reference.match(0, 0);
    auto actual = selector_matches(selector, path);
    SCOPED_TRACE(::testing::Message() << "round " << round);
    if (reference.error) {
      ++errors;
      ASSERT_FALSE(actual.ok());
      EXPECT_EQ(actual.error().kind, CoreErrorKind::kSchema);
      EXPECT_EQ(actual.error().message, *reference.error);
    } else {
      ASSERT_TRUE(actual.ok()) << actual.error().message;
      EXPECT_EQ(*actual, expected);
      trues += expected ? 1 : 0;
    }
  }
  // The random cases cover all three outcomes.
  EXPECT_GT(errors, 1000);
  EXPECT_GT(trues, 1000);
}

TEST(OccurrenceStoreSelector, LongPathsStayIterative) {
  // Every segment is "s", so a final "x" cannot match and each way to split the path has to be
  // ruled out. With two `*` in front that is about 5 billion splits if tried one by one. Reference
  // would recurse 100000 deep on such a path.
  const std::vector<std::string> path(100000, "s");
  struct Case {
    PathSelector selector;
    bool expected;
  };
  const Case cases[] = {{{"*", "x"}, false},
                        {{"*", "*", "x"}, false},
                        {{"+", "x"}, false},
                        {{"*", "s"}, true},
                        {PathSelector(2000, "*"), true}};
  for (const Case& c : cases) {
    auto result = selector_matches(c.selector, path);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, c.expected);
  }
}

TEST(OccurrenceStoreQuery, PickComparesWithOneBindingMap) {
  EngineState engine;
  // Records 0 and 1 share kind and name and differ in the owner, f or g. Of the occurrences below,
  // 0 to 2 share the build path P and 3 has Q, so the cases can vary one property at a time.
  engine.templates.push_back(
      templ({record("identifier.demand", "x", {"f"}), record("identifier.demand", "x", {"g"}),
             record("identifier.demand", "", {})}));
  AssemblyState state;
  for (int i = 0; i < 3; ++i) {
    push_occurrence(state, 0, {"P"}, std::nullopt, engine.templates[0].records);
  }
  push_occurrence(state, 0, {"Q"}, std::nullopt, engine.templates[0].records);
  CandidateRequest request;
  struct Case {
    const char* name;
    std::vector<RecordRef> candidates;
    bool allow;
    std::optional<RecordRef> pick;
    const char* message;
  };
  const Case cases[] = {
      {"one", {{3, 2}}, false, RecordRef{3, 2}, nullptr},
      {"none", {}, true, std::nullopt, "expected exactly one candidate, found 0"},
      {"equivalent not allowed",
       {{0, 0}, {1, 0}},
       false,
       std::nullopt,
       "expected exactly one candidate, found 2"},
      {"equivalent allowed", {{0, 0}, {1, 0}, {2, 0}}, true, RecordRef{0, 0}, nullptr},
      {"other owner",
       {{0, 0}, {1, 0}, {2, 1}},
       true,
       std::nullopt,
       "expected exactly one candidate, found 3"},
      {"other build path",
       {{0, 0}, {3, 0}},
       true,
       std::nullopt,
       "expected exactly one candidate, found 2"},
      {"failed comparison counts as false",
       {{0, 0}, {9, 0}},
       true,
       std::nullopt,
       "expected exactly one candidate, found 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With allow set, several candidates count as one if they are equivalent, and the first is
    // returned. A comparison that fails, as with occurrence 9, counts as a difference, and its own
    // error is not passed on.
    auto picked = pick_single_candidate(engine, state, request, c.candidates, c.allow);
    if (c.pick) {
      ASSERT_TRUE(picked.ok());
      EXPECT_EQ(*picked, *c.pick);
    } else {
      ASSERT_FALSE(picked.ok());
      EXPECT_EQ(picked.error().message, c.message);
    }
  }
  // A request binding that reads x as the other record's name makes records equivalent.
  request.identifier_bindings[0]["f"] = "g";
  // Unbound, the owners f and g differ, as in the "other owner" case. With f read as g, both
  // records belong to g.
  auto bound = demand_sites_equivalent(engine, state, request, {0, 0}, {1, 1});
  ASSERT_TRUE(bound.ok());
  EXPECT_TRUE(*bound);
}

}  // namespace

namespace {

TEST(OccurrenceStoreBatch, ComposableWithoutBundleKeepsEarlierRequests) {
  // No surface bundle is registered in this engine, which the identifier request can do without
  // and the composable request cannot.
  EngineState engine;
  engine.templates.push_back(templ({record("identifier.demand", "x"), record("hole.expr", "v")}));
  engine.assembly_states.emplace_back();
  push_occurrence(engine.assembly_states[0], 0, {"Root"}, std::nullopt,
                  engine.templates[0].records);

  BatchRequest identifier;
  identifier.kind = ResourceKind::kIdentifier;
  identifier.identifier = "bound";
  identifier.name = "x";
  auto applied = apply_batch_request(engine, 0, identifier);
  ASSERT_TRUE(applied.ok()) << applied.error().message;
  EXPECT_EQ(applied->target, (RecordRef{0, 0}));
  EXPECT_EQ(applied->candidate_count, 1u);

  BatchRequest composable;
  composable.kind = ResourceKind::kComposable;
  composable.source_template = 0;
  composable.source_instance_name = "c";
  auto refused = apply_batch_request(engine, 0, composable);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "surface bundle has not been registered");
  // Read after the refusal: no occurrence was added for the composable, while the overlay and the
  // satisfied record of the first request remain. A refused request does not undo the ones before
  // it.
  const AssemblyState& state = engine.assembly_states[0];
  EXPECT_EQ(state.occurrences.size(), 1u);
  ASSERT_EQ(state.overlays.size(), 1u);
  EXPECT_EQ(state.overlays[0].kind, "identifier");
  EXPECT_TRUE(state.satisfied.contains(RecordRef{0, 0}));
}

}  // namespace

namespace {

// The memo is keyed by the target record's strings: a second target with
// other (long, heap-held) keys and a repeat of the first must each get their
// own fits, and no key may outlive the strings it views.
TEST(OccurrenceStoreQuery, FitMemoKeepsEachTargetsFits) {
  auto with_surface = [](std::string kind, std::string surface) {
    RegisteredRecord r = record(std::move(kind), "");
    r.surface_key = std::move(surface);
    return r;
  };
  const std::string expr_hole = "tesvaro.surface.expression.hole";
  const std::string block_hole = "tesvaro.surface.block.hole";
  // Each rule pairs a hole surface with the production surface that fits it. The source lists the
  // block production first, so the expression hole fits record 1 and the block hole record 0; the
  // differing answers make a mixed-up memo entry visible.
  std::vector<tesvaro::engine::CompatibilityRule> rules(2);
  rules[0].target_surface_key = expr_hole;
  rules[0].production_surface_key = "tesvaro.surface.expression.production";
  rules[1].target_surface_key = block_hole;
  rules[1].production_surface_key = "tesvaro.surface.block.production";
  const RegisteredTemplate source =
      templ({with_surface("production.block", "tesvaro.surface.block.production"),
             with_surface("production.expression", "tesvaro.surface.expression.production")});
  const RegisteredRecord expr_target = with_surface("hole.expr", expr_hole);
  const RegisteredRecord block_target = with_surface("hole.block", block_hole);
  // Has the surface of expr_target but another inventory kind, and is still expected to get the
  // same fits.
  const RegisteredRecord other_kind = with_surface("hole.expression.sequence", expr_hole);

  FitMemo memo(rules, source);
  const std::vector<std::uint64_t> expr_fits{1};
  const std::vector<std::uint64_t> block_fits{0};
  EXPECT_EQ(memo.fits(expr_target), expr_fits);
  EXPECT_EQ(memo.fits(block_target), block_fits);
  EXPECT_EQ(memo.fits(other_kind), expr_fits);
  EXPECT_EQ(memo.fits(expr_target), expr_fits);
  EXPECT_EQ(memo.fits(block_target), block_fits);
}

}  // namespace

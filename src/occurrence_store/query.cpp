// Candidate searches, production fits and the pick of one candidate.
#include "occurrence_store/query.h"

#include <set>
#include <utility>

#include "occurrence_store/store.h"

namespace tesvaro::occurrence_store {

namespace {

// The dot belongs to the prefix, so the bare kind "production" does not count as a production.
constexpr std::string_view kProductionPrefix = "production.";

// Null means that nothing is filed under the key, which callers treat as an empty list. Otherwise
// the pointer leads into the index itself and is good only while that entry stays in place.
const RecordRefList* filed(const std::map<std::string, RecordRefList>& index,
                           const std::string& key) {
  auto it = index.find(key);
  return it == index.end() ? nullptr : &it->second;
}

// Too few and too many share one message, told apart by the number: "found 0" or "found 3".
core::CoreError count_error(std::size_t count) {
  return core::schema_error("expected exactly one candidate, found " + std::to_string(count));
}

// An empty list passes. Otherwise each expectation must ask for the field "state" with the value
// "live"; a single one that asks for anything else makes the rule fail.
bool expectations_pass(const std::vector<engine::FieldExpectation>& expectations) {
  for (const engine::FieldExpectation& expectation : expectations) {
    if (expectation.field_name != "state" || expectation.expected_value != "live") return false;
  }
  return true;
}

}  // namespace

// Chooses the shortest suitable index lists, then filters their records one by one. A failure in
// any lookup or selector ends the search with that error instead of dropping the record.
core::CoreResult<std::vector<RecordRef>> find_candidates(const engine::EngineState& engine,
                                                         const AssemblyState& state,
                                                         const CandidateRequest& request) {
  CORE_ASSIGN_OR_RETURN(IdentifierBindingMap bindings,
                        build_binding_map(engine, state, request.identifier_bindings));
  const std::set<std::string> kinds(request.target_inventory_kinds.begin(),
                                    request.target_inventory_kinds.end());
  const RecordIndexes& indexes = state.record_indexes;

  // The lists to walk, in order (pointers into the indexes: nothing is
  // appended while a search runs). A record has one inventory kind, so the
  // lists of distinct kinds are disjoint and a kind requested again would
  // only repeat pairs already met: each kind's list is walked once, at its
  // first place in the request, which keeps the first of duplicates.
  std::vector<const RecordRefList*> sources;
  // On the kind route every listed record has a requested kind.
  const bool by_name = request.name && bindings.empty();
  // The name index is used only when there are no bindings, because a binding can change the name
  // a record answers to. If x is bound to y, a request for y must find that record, but the list
  // filed under y need not hold it.
  if (by_name) {
    if (const RecordRefList* list = filed(indexes.by_resource_name, *request.name)) {
      sources.push_back(list);
    }
  } else {
    std::set<std::string_view> walked;
    for (const std::string& kind : request.target_inventory_kinds) {
      if (!walked.insert(kind).second) continue;
      if (const RecordRefList* list = filed(indexes.by_inventory_kind, kind)) {
        sources.push_back(list);
      }
    }
  }

  // Candidates keep the order of the lists and of the records in them. That order matters to
  // pick_single_candidate, which returns the first of several equivalent ones.
  std::vector<RecordRef> candidates;
  for (const RecordRefList* list : sources) {
    for (const RecordRef ref : *list) {
      CORE_ASSIGN_OR_RETURN(const bool open, is_record_open(state, ref));
      if (!open) continue;
      CORE_ASSIGN_OR_RETURN(const engine::RegisteredRecord* record,
                            lookup_record(engine, state, ref));
      // Records filed under one name can differ in kind, so the kind is tested here. A request
      // with no kinds finds nothing on either route: this test rejects every record, and the other
      // route has no lists to walk.
      if (by_name && !kinds.contains(record->inventory_kind)) continue;
      // Bindings belong to an occurrence, so two records from the same template can have different
      // effective names.
      const InnerBindingMap* inner = inner_bindings(bindings, ref.occurrence_index);
      if (request.name && bound_name(record->resource_name, inner) != *request.name) continue;
      if (request.build_match) {
        const Occurrence& occurrence =
            state.occurrences[static_cast<std::size_t>(ref.occurrence_index)];
        CORE_ASSIGN_OR_RETURN(const bool matches,
                              selector_matches(*request.build_match, occurrence.build_path));
        if (!matches) continue;
      }
      if (request.owner_match) {
        // The owner path is compared after the occurrence's bindings are applied, whereas the
        // build path above is compared as stored.
        CORE_ASSIGN_OR_RETURN(
            const bool matches,
            selector_matches(*request.owner_match, bound_path(record->code_owner, inner)));
        if (!matches) continue;
      }
      candidates.push_back(ref);
    }
  }
  return candidates;
}

// One rule is enough, but it must match both surface keys and pass both lists of expectations by
// itself; halves of two rules do not add up.
bool production_fits_target(const std::vector<CompatibilityRule>& rules,
                            const engine::RegisteredRecord& target,
                            std::string_view production_surface_key) {
  for (const CompatibilityRule& rule : rules) {
    if (rule.target_surface_key == target.surface_key &&
        rule.production_surface_key == production_surface_key &&
        expectations_pass(rule.target_expectations) &&
        expectations_pass(rule.production_expectations)) {
      return true;
    }
  }
  // This pairing holds without any rule, even when the list is empty: an expression production
  // fits a function argument hole of either variadic kind.
  return target.surface_key == "tesvaro.surface.funcargs.hole" &&
         (target.inventory_kind == "hole.positional_variadic" ||
          target.inventory_kind == "hole.named_variadic") &&
         production_surface_key == "tesvaro.surface.expression.production";
}

// The results are ascending positions in source.records, and an empty list means that nothing
// fits.
std::vector<std::uint64_t> fitting_production_records(const std::vector<CompatibilityRule>& rules,
                                                      const engine::RegisteredRecord& target,
                                                      const engine::RegisteredTemplate& source) {
  std::vector<std::uint64_t> fits;
  for (std::size_t i = 0; i < source.records.size(); ++i) {
    const engine::RegisteredRecord& record = source.records[i];
    if (record.inventory_kind.starts_with(kProductionPrefix) &&
        production_fits_target(rules, target, record.surface_key)) {
      fits.push_back(i);
    }
  }
  return fits;
}

// A fit depends on the target only through its surface key and inventory kind, so targets that
// agree in both share one result. The target's strings must outlive the memo, and the rules and
// source must not change while it is used, or old results would be returned.
const std::vector<std::uint64_t>& FitMemo::fits(const engine::RegisteredRecord& target) {
  // The key views the target record's own strings, never a local copy.
  const std::pair<std::string_view, std::string_view> key{target.surface_key,
                                                          target.inventory_kind};
  auto it = memo_.find(key);
  if (it == memo_.end()) {
    it = memo_.emplace(key, fitting_production_records(*rules_, target, *source_)).first;
  }
  return it->second;
}

// Two sites are equivalent when build path, inventory kind, bound name and bound owner path all
// agree. The caller supplies the bindings so that one map can serve many comparisons.
core::CoreResult<bool> demand_sites_equivalent_in(const engine::EngineState& engine,
                                                  const AssemblyState& state,
                                                  const IdentifierBindingMap& bindings, RecordRef a,
                                                  RecordRef b) {
  const std::size_t count = state.occurrences.size();
  // Both indexes are tested before the subscripts below. The records are looked up only after the
  // build paths agree, so sites on different paths give false without their record indexes being
  // examined.
  if (a.occurrence_index >= count || b.occurrence_index >= count) {
    return core::stale_handle_error("unknown native occurrence handle");
  }
  if (state.occurrences[static_cast<std::size_t>(a.occurrence_index)].build_path !=
      state.occurrences[static_cast<std::size_t>(b.occurrence_index)].build_path) {
    return false;
  }
  CORE_ASSIGN_OR_RETURN(const engine::RegisteredRecord* record_a, lookup_record(engine, state, a));
  CORE_ASSIGN_OR_RETURN(const engine::RegisteredRecord* record_b, lookup_record(engine, state, b));
  if (record_a->inventory_kind != record_b->inventory_kind) return false;
  // Each record is read through its own occurrence's bindings. Records named x and y are thus
  // equal in name if both are bound to z, and two named x can differ.
  const InnerBindingMap* inner_a = inner_bindings(bindings, a.occurrence_index);
  const InnerBindingMap* inner_b = inner_bindings(bindings, b.occurrence_index);
  if (bound_name(record_a->resource_name, inner_a) !=
      bound_name(record_b->resource_name, inner_b)) {
    return false;
  }
  const std::vector<std::string>& owner_a = record_a->code_owner;
  const std::vector<std::string>& owner_b = record_b->code_owner;
  // Equal lengths are needed before the loop, which uses one index for both paths.
  if (owner_a.size() != owner_b.size()) return false;
  for (std::size_t i = 0; i < owner_a.size(); ++i) {
    if (bound_name(owner_a[i], inner_a) != bound_name(owner_b[i], inner_b)) return false;
  }
  return true;
}

core::CoreResult<bool> demand_sites_equivalent(const engine::EngineState& engine,
                                               const AssemblyState& state,
                                               const CandidateRequest& request, RecordRef a,
                                               RecordRef b) {
  CORE_ASSIGN_OR_RETURN(IdentifierBindingMap bindings,
                        build_binding_map(engine, state, request.identifier_bindings));
  return demand_sites_equivalent_in(engine, state, bindings, a, b);
}

core::CoreResult<RecordRef> pick_single_candidate(const engine::EngineState& engine,
                                                  const AssemblyState& state,
                                                  const CandidateRequest& request,
                                                  const std::vector<RecordRef>& candidates,
                                                  bool allow_equivalent) {
  // A lone candidate is returned at once, whatever allow_equivalent says and without building the
  // bindings.
  if (candidates.size() == 1) return candidates.front();
  if (!allow_equivalent || candidates.size() < 2) return count_error(candidates.size());
  // Each comparison would build the same map; when building it fails, every
  // comparison fails, which counts as not equivalent.
  auto bindings = build_binding_map(engine, state, request.identifier_bindings);
  if (!bindings.ok()) return count_error(candidates.size());
  // Comparing each candidate with the first is enough, since candidates that all equal the first
  // equal one another. Three candidates take two comparisons.
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    auto equivalent =
        demand_sites_equivalent_in(engine, state, *bindings, candidates.front(), candidates[i]);
    // An error in a comparison is not passed on; it counts as a difference. The message gives the
    // full number of candidates, not how many differ.
    if (!equivalent.ok() || !*equivalent) return count_error(candidates.size());
  }
  return candidates.front();
}

}  // namespace tesvaro::occurrence_store

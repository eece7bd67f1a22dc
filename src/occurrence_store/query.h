// Candidate searches over an assembly state's record indexes, the fit of
// production records to demand records, and the pick of one candidate.
// Nothing here changes the engine.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "composition/core_error.h"
#include "engine_core/engine_state.h"
#include "occurrence_store/assembly_state.h"
#include "occurrence_store/selector.h"

namespace tesvaro::occurrence_store {

using engine::CompatibilityRule;

struct CandidateRequest {
  std::optional<std::string> name;                  // the bound name a candidate must read as
  std::optional<PathSelector> build_match;          // over the occurrence's build path
  std::optional<PathSelector> owner_match;          // over the record's bound owner path
  std::vector<std::string> target_inventory_kinds;  // request order, duplicates kept
  IdentifierBindingMap identifier_bindings;
};

struct ComposableCandidate {
  RecordRef target;
  std::vector<std::uint64_t> production_records;  // ascending, never empty
};

// The open records the request selects, in the filing order of the index
// lists walked (the first of duplicates kept). With a name and an empty
// binding map the walk reads the name's list, otherwise the lists of the
// requested kinds in request order.
core::CoreResult<std::vector<RecordRef>> find_candidates(const engine::EngineState& engine,
                                                         const AssemblyState& state,
                                                         const CandidateRequest& request);

// Whether a production of surface `production_surface_key` can fill
// `target`: the first compatibility rule whose two surface keys match and
// whose expectations are all ("state", "live") says yes; without one, only
// an expression production into a variadic call-argument hole fits.
bool production_fits_target(const std::vector<CompatibilityRule>& rules,
                            const engine::RegisteredRecord& target,
                            std::string_view production_surface_key);

// Ascending indexes of the source template's "production." records that
// fit `target`.
std::vector<std::uint64_t> fitting_production_records(const std::vector<CompatibilityRule>& rules,
                                                      const engine::RegisteredRecord& target,
                                                      const engine::RegisteredTemplate& source);

// fitting_production_records memoised by the target's (surface key,
// inventory kind), the only record fields the fit reads, for one source
// template and one rule list. Keys view the engine's record strings, which
// outlive the memo (nothing is registered while a query or request runs).
class FitMemo {
 public:
  FitMemo(const std::vector<CompatibilityRule>& rules, const engine::RegisteredTemplate& source)
      : rules_(&rules), source_(&source) {}
  const std::vector<std::uint64_t>& fits(const engine::RegisteredRecord& target);

 private:
  const std::vector<CompatibilityRule>* rules_;
  const engine::RegisteredTemplate* source_;
  std::map<std::pair<std::string_view, std::string_view>, std::vector<std::uint64_t>> memo_;
};

// Whether two candidates are equivalent demand sites: equal build paths,
// equal inventory kinds, equal bound resource names and equal bound owner
// paths. Builds the binding map from the state and the request's bindings.
core::CoreResult<bool> demand_sites_equivalent(const engine::EngineState& engine,
                                               const AssemblyState& state,
                                               const CandidateRequest& request, RecordRef a,
                                               RecordRef b);

// The same test over a binding map built beforehand.
core::CoreResult<bool> demand_sites_equivalent_in(const engine::EngineState& engine,
                                                  const AssemblyState& state,
                                                  const IdentifierBindingMap& bindings, RecordRef a,
                                                  RecordRef b);

// The one candidate of `candidates`; with `allow_equivalent` several are
// accepted when every later one is an equivalent demand site of the first
// (a failed comparison counts as not equivalent), and the first is taken;
// otherwise the schema error "expected exactly one candidate, found {n}".
// The binding map of the comparisons is built once.
core::CoreResult<RecordRef> pick_single_candidate(const engine::EngineState& engine,
                                                  const AssemblyState& state,
                                                  const CandidateRequest& request,
                                                  const std::vector<RecordRef>& candidates,
                                                  bool allow_equivalent);

}  // namespace tesvaro::occurrence_store

// Applying one request of a request batch.
#include "occurrence_store/batch.h"

#include <utility>

#include "occurrence_store/query.h"
#include "occurrence_store/store.h"

namespace tesvaro::occurrence_store {

namespace {

struct CompositionRule {
  // A view of a string literal, so it stays valid after the rule is gone;
  // AppliedRequest::operation_key keeps the same view.
  std::string_view operation_key;
  bool mark_satisfied;
};

// The operation key and satisfied mark of a composable target, by its
// inventory kind (one of kComposableDemandKinds).
CompositionRule composition_rule(std::string_view kind) {
  // The two variadic kinds have no line of their own and reach the last return. A kind added to
  // kComposableDemandKinds without a case here would also get the call-argument splice.
  if (kind == "hole.block") return {"tesvaro.operation.splice_body_at_marker", false};
  if (kind == "hole.expr") return {"tesvaro.operation.replace_expression", true};
  if (kind == "hole.params") return {"tesvaro.operation.splice_parameters", false};
  if (kind == "hole.elif") return {"tesvaro.operation.append_clause", false};
  return {"tesvaro.operation.splice_call_arguments", false};
}

// Turns the request into the search that find_candidates runs and that pick_single_candidate gets
// again. The name and both selectors carry over as they are, and only the inventory kinds depend
// on the resource kind.
CandidateRequest candidate_request(const BatchRequest& request) {
  CandidateRequest candidate;
  candidate.name = request.name;
  candidate.build_match = request.build_match;
  candidate.owner_match = request.owner_match;
  switch (request.kind) {
    case ResourceKind::kComposable:
      candidate.target_inventory_kinds.assign(kComposableDemandKinds.begin(),
                                              kComposableDemandKinds.end());
      break;
    case ResourceKind::kIdentifier:
      candidate.target_inventory_kinds = {"identifier.demand"};
      break;
    case ResourceKind::kExternal:
      candidate.target_inventory_kinds = {"external.bind"};
      break;
  }
  return candidate;
}

core::CoreResult<AppliedRequest> apply_composable(engine::EngineState& engine, AssemblyState& state,
                                                  const BatchRequest& request) {
  // The compatibility rules are read through surface_bundle below, so its presence is checked
  // before the search starts.
  if (!engine.surface_bundle) {
    return core::schema_error("surface bundle has not been registered");
  }
  const CandidateRequest search = candidate_request(request);
  CORE_ASSIGN_OR_RETURN(std::vector<RecordRef> demands, find_candidates(engine, state, search));
  // The index is used without a range check here; read_source_template has already looked it up
  // when the batch was read.
  const engine::RegisteredTemplate& source =
      engine.templates[static_cast<std::size_t>(request.source_template)];
  FitMemo fits(engine.surface_bundle->compatibility_rules, source);
  std::vector<RecordRef> targets;
  // Runs parallel to targets: entry i holds the production records that fit targets[i]. The
  // entries are pointers, so the lists that fits returns must stay in place until the chosen one
  // is copied below, and fits must outlive them.
  std::vector<const std::vector<std::uint64_t>*> productions;
  for (const RecordRef demand : demands) {
    CORE_ASSIGN_OR_RETURN(const engine::RegisteredRecord* record,
                          lookup_record(engine, state, demand));
    const std::vector<std::uint64_t>& fitting = fits.fits(*record);
    // A demand that no production of the source template fits is dropped before the pick, so it
    // neither competes as a target nor counts as a candidate. Of five demands with two that fit,
    // candidate_count is 2.
    if (fitting.empty()) continue;
    targets.push_back(demand);
    productions.push_back(&fitting);
  }
  // The read of productions.front() below depends on this step failing when targets is empty. It
  // is also the last choice that can fail; after the record lookup that follows, the state is
  // changed without further checks.
  CORE_ASSIGN_OR_RETURN(
      const RecordRef target,
      pick_single_candidate(engine, state, search, targets, request.allow_equivalent_demand_sites));
  CORE_ASSIGN_OR_RETURN(const engine::RegisteredRecord* target_record,
                        lookup_record(engine, state, target));
  const CompositionRule rule = composition_rule(target_record->inventory_kind);

  AppliedRequest applied;
  applied.target = target;
  applied.candidate_count = targets.size();
  // The pick is the first candidate or the only one.
  applied.production_records = *productions.front();
  applied.operation_key = rule.operation_key;
  applied.mark_satisfied = rule.mark_satisfied;

  // Copied, not referenced: push_occurrence appends to state.occurrences, which may reallocate and
  // move the parent's path. A target under ["Root"] filled by instance "Step" gives the child the
  // path ["Root", "Step"].
  std::vector<std::string> build_path =
      state.occurrences[static_cast<std::size_t>(target.occurrence_index)].build_path;
  build_path.push_back(request.source_instance_name);
  applied.source_occurrence = push_occurrence(state, request.source_template, std::move(build_path),
                                              target.occurrence_index, source.records);
  // The edge names the child by its occurrence index, so the occurrence has to be pushed first.
  applied.edge_id = push_edge(state, target, applied.source_occurrence,
                              std::string(rule.operation_key), request.operation_order);
  // Of the composable kinds, only hole.expr sets this mark; the others take the edge and leave the
  // satisfied set as it was.
  if (rule.mark_satisfied) state.satisfied.insert(target);
  return applied;
}

core::CoreResult<AppliedRequest> apply_overlay(engine::EngineState& engine, AssemblyState& state,
                                               const BatchRequest& request) {
  const CandidateRequest search = candidate_request(request);
  CORE_ASSIGN_OR_RETURN(std::vector<RecordRef> demands, find_candidates(engine, state, search));
  CORE_ASSIGN_OR_RETURN(
      const RecordRef target,
      pick_single_candidate(engine, state, search, demands, request.allow_equivalent_demand_sites));
  CORE_ASSIGN_OR_RETURN(const engine::RegisteredRecord* record,
                        lookup_record(engine, state, target));
  AppliedRequest applied;
  applied.target = target;
  // Every demand found counts here, since overlays have no fit test to narrow the list as
  // apply_composable does.
  applied.candidate_count = demands.size();
  std::string_view kind;
  if (request.kind == ResourceKind::kIdentifier) {
    // An identifier overlay on a record without a resource name would make
    // every later binding map of this state fail: refuse it.
    if (record->resource_name.empty()) {
      return core::schema_error("identifier overlay target record is missing a resource name");
    }
    kind = "identifier";
    applied.source_label = request.identifier;
  } else {
    // The map is built from the state before this overlay is pushed. A failure here returns while
    // the state is still unchanged.
    CORE_ASSIGN_OR_RETURN(IdentifierBindingMap bindings,
                          build_binding_map(engine, state, IdentifierBindingMap{}));
    kind = "external";
    // The label is the record's resource name as bound within the target's own occurrence, not the
    // raw template name. prepare_workspace_external_overlay later takes this label as the name to
    // substitute, so it has to agree with the identifier overlays already applied.
    applied.source_label =
        bound_name(record->resource_name, inner_bindings(bindings, target.occurrence_index));
  }
  applied.overlay_id = push_overlay(state, std::string(kind), applied.source_label, target);
  state.satisfied.insert(target);
  return applied;
}

}  // namespace

// Both branches append to the state in place, so a later request in the same batch searches what
// this one added.
core::CoreResult<AppliedRequest> apply_batch_request(engine::EngineState& engine,
                                                     std::uint64_t state_index,
                                                     const BatchRequest& request) {
  AssemblyState& state = engine.assembly_states[static_cast<std::size_t>(state_index)];
  if (request.kind == ResourceKind::kComposable) return apply_composable(engine, state, request);
  return apply_overlay(engine, state, request);
}

}  // namespace tesvaro::occurrence_store

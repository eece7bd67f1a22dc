// assembly_state_query_demand_candidates and
// assembly_state_query_composable_candidates: the candidate search for
// Python, reading the engine only.
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/build.h"
#include "engine_core/classes.h"
#include "engine_core/core_error_map.h"
#include "engine_core/engine_access.h"
#include "engine_core/function_impls.h"
#include "occurrence_store/module_common.h"
#include "occurrence_store/module_request.h"
#include "occurrence_store/store.h"

namespace tesvaro::engine {

using binding::DictBuilder;
using binding::ListBuilder;
using binding::Ref;
using binding::Result;
using occurrence_store::RecordRef;

namespace {

// Keeps the order and any duplicates of the vector; an empty vector gives an empty list.
Result<Ref> u64_list(const std::vector<std::uint64_t>& items) {
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  for (const std::uint64_t item : items) TNE_TRY(list.append(binding::new_int(item)));
  return std::move(list).finish();
}

// {"candidates": [...], "diagnostic_summary": {"candidate_count": n}}
Result<Ref> query_result(ListBuilder candidates) {
  // The count has to be read while the builder still holds the list, because finishing it below
  // hands the list over to the result. It therefore counts the rows actually appended, not the
  // candidates first found.
  const Py_ssize_t count = PyList_Size(candidates.get());
  TNE_ASSIGN_OR_RETURN(DictBuilder summary, DictBuilder::create());
  TNE_TRY(summary.set("candidate_count", binding::new_int(static_cast<std::uint64_t>(count))));
  TNE_ASSIGN_OR_RETURN(DictBuilder result, DictBuilder::create());
  TNE_TRY(result.set("candidates", std::move(candidates).finish()));
  TNE_TRY(result.set("diagnostic_summary", std::move(summary).finish()));
  return std::move(result).finish();
}

}  // namespace

// assembly_state_query_demand_candidates(engine, state, request)
Result<Ref> assembly_state_query_demand_candidates_impl(PyObject*, const binding::Args& args) {
  // The argument types are checked first, then the state handle, and only then the contents of the
  // request. A request with a bad field sent with a foreign state handle is thus reported as a
  // handle error.
  TNE_ASSIGN_OR_RETURN(SharedEngine engine, engine_arg_shared(args, 0));
  TNE_ASSIGN_OR_RETURN(auto state, extract_assembly_state_handle(args.get(1)));
  TNE_ASSIGN_OR_RETURN(PyObject * request_dict, binding::arg_dict(args, 2));
  TNE_ASSIGN_OR_RETURN(const AssemblyState* found,
                       occurrence_store::checked_state(*engine, state->owner_id, state->index));
  TNE_ASSIGN_OR_RETURN(occurrence_store::CandidateRequest request,
                       occurrence_store::read_candidate_request(request_dict));
  // Candidates are plain record references, and the rows below keep the order in which the search
  // returned them.
  TNE_ASSIGN_OR_RETURN(std::vector<RecordRef> candidates,
                       lift(occurrence_store::find_candidates(*engine, *found, request)));
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  TNE_ASSIGN_OR_RETURN(const auto keys, occurrence_store::RowKeys::create({"target_record"}));
  for (const RecordRef candidate : candidates) {
    // A new dict per candidate, since rows are mutable in Python; only the key object is shared.
    // Record 5 of occurrence 2 becomes {"target_record": [2, 5]}.
    TNE_ASSIGN_OR_RETURN(Ref row, keys.new_row());
    TNE_TRY(occurrence_store::set_item(row.get(), keys[0],
                                       occurrence_store::record_ref_to_list(candidate)));
    TNE_TRY(list.append(std::move(row)));
  }
  return query_result(std::move(list));
}

// assembly_state_query_composable_candidates(engine, state, source_template, request)
Result<Ref> assembly_state_query_composable_candidates_impl(PyObject*, const binding::Args& args) {
  // Runs the same search as the demand query, then keeps only the targets for which the source
  // template has at least one fitting production, and lists those productions in the row.
  TNE_ASSIGN_OR_RETURN(SharedEngine engine, engine_arg_shared(args, 0));
  TNE_ASSIGN_OR_RETURN(auto state, extract_assembly_state_handle(args.get(1)));
  TNE_ASSIGN_OR_RETURN(auto source_template, template_handle_arg(args, 2));
  TNE_ASSIGN_OR_RETURN(PyObject * request_dict, binding::arg_dict(args, 3));
  // checked_state covers a single handle, so its checks are spelled out here for two. The order
  // decides which error is seen: closed engine, state owner, template owner, missing surface
  // bundle, state index, template index. The owner checks precede the lookups because an index has
  // meaning only in the engine that issued it.
  TNE_TRY(check_open(*engine));
  TNE_TRY(check_owner(*engine, state->owner_id));
  TNE_TRY(check_owner(*engine, source_template->owner_id));
  // Must stay ahead of the FitMemo below, which dereferences the bundle for its compatibility
  // rules. A missing bundle is an error even when the search would have found nothing.
  if (!engine->surface_bundle) {
    return binding::schema_error("surface bundle has not been registered");
  }
  TNE_ASSIGN_OR_RETURN(const AssemblyState* found, lookup_assembly_state(*engine, state->index));
  TNE_ASSIGN_OR_RETURN(const RegisteredTemplate* source,
                       lookup_template(*engine, source_template->index));
  TNE_ASSIGN_OR_RETURN(occurrence_store::CandidateRequest request,
                       occurrence_store::read_candidate_request(request_dict));
  TNE_ASSIGN_OR_RETURN(std::vector<RecordRef> candidates,
                       lift(occurrence_store::find_candidates(*engine, *found, request)));
  // One object serves the whole loop; it is tied to the bundle's rules and to this one source
  // template, so another source would need its own.
  occurrence_store::FitMemo fits(engine->surface_bundle->compatibility_rules, *source);
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  TNE_ASSIGN_OR_RETURN(const auto keys,
                       occurrence_store::RowKeys::create({"target_record", "production_records"}));
  for (const RecordRef candidate : candidates) {
    // A candidate whose record cannot be looked up fails the query; it is not skipped.
    TNE_ASSIGN_OR_RETURN(const RegisteredRecord* target,
                         lift(occurrence_store::lookup_record(*engine, *found, candidate)));
    // Held by reference and used up within this pass of the loop, before fits is called again.
    const std::vector<std::uint64_t>& productions = fits.fits(*target);
    // Dropped before a row is made, so the summary leaves these out: with 5 candidates of which 2
    // have no production, candidate_count is 3.
    if (productions.empty()) continue;
    TNE_ASSIGN_OR_RETURN(Ref row, keys.new_row());
    TNE_TRY(occurrence_store::set_item(row.get(), keys[0],
                                       occurrence_store::record_ref_to_list(candidate)));
    TNE_TRY(occurrence_store::set_item(row.get(), keys[1], u64_list(productions)));
    TNE_TRY(list.append(std::move(row)));
  }
  return query_result(std::move(list));
}

}  // namespace tesvaro::engine

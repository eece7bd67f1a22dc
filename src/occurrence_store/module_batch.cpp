// assembly_state_apply_request_batch: every entry is read first (a failure
// applies nothing); then each request is applied to the state that the
// earlier ones left, and its event is built at once (a failure keeps the
// earlier requests and changes nothing itself).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/build.h"
#include "binding/iterate.h"
#include "engine_core/classes.h"
#include "engine_core/core_error_map.h"
#include "engine_core/engine_access.h"
#include "engine_core/function_impls.h"
#include "engine_core/readers.h"
#include "occurrence_store/batch.h"
#include "occurrence_store/module_common.h"
#include "occurrence_store/module_request.h"

namespace tesvaro::engine {

using binding::DictBuilder;
using binding::ListBuilder;
using binding::new_int;
using binding::new_str;
using binding::Ref;
using binding::Result;
using binding::schema_error;
using binding::Status;
using occurrence_store::AppliedRequest;
using occurrence_store::BatchRequest;
using occurrence_store::ResourceKind;

namespace {

// The source template of a composable entry: a template handle of this
// engine naming a registered template.
Result<std::uint64_t> read_source_template(const EngineState& engine, PyObject* entry) {
  // Holds a reference to the field's object for as long as the handle taken from it is in use.
  TNE_ASSIGN_OR_RETURN(Ref value, get_required_field(entry, "source_template"));
  auto handle = extract_template_handle(value.get());
  if (!handle.ok()) return schema_error("source_template must be a native template handle");
  // The owner is compared before the index is used, because an index means something only in the
  // engine that issued it. Index 2 from another engine could be in range here and name an
  // unrelated template.
  TNE_TRY(check_owner(engine, (*handle)->owner_id));
  // Called for its error alone. The index returned below is later used on engine.templates without
  // another check.
  TNE_TRY(lookup_template(engine, (*handle)->index));
  return (*handle)->index;
}

// Reads the kind first, then the fields of that kind, then the fields shared by all kinds; the
// first failure decides the error. Fields of another kind are not read, so a "value_token" in an
// identifier entry is ignored and request.value_token keeps its default of 0.
Result<BatchRequest> read_batch_request(const EngineState& engine, PyObject* entry) {
  if (!PyDict_Check(entry)) return schema_error("batch request entries must be dicts");
  BatchRequest request;
  TNE_ASSIGN_OR_RETURN(std::string kind, read_string_field(entry, "resource_kind"));
  if (kind == "external") {
    request.kind = ResourceKind::kExternal;
    TNE_ASSIGN_OR_RETURN(request.value_token, read_u64_field(entry, "value_token"));
  } else if (kind == "composable") {
    request.kind = ResourceKind::kComposable;
    TNE_ASSIGN_OR_RETURN(request.source_template, read_source_template(engine, entry));
    TNE_ASSIGN_OR_RETURN(request.source_instance_name,
                         read_string_field(entry, "source_instance_name"));
    TNE_ASSIGN_OR_RETURN(request.operation_order, read_i64_field(entry, "operation_order"));
  } else if (kind == "identifier") {
    request.kind = ResourceKind::kIdentifier;
    TNE_ASSIGN_OR_RETURN(request.identifier, read_string_field(entry, "identifier"));
  } else {
    return schema_error("unsupported batch resource kind: " + kind);
  }
  TNE_ASSIGN_OR_RETURN(request.name, read_request_name(entry));
  TNE_ASSIGN_OR_RETURN(request.build_match,
                       occurrence_store::read_optional_selector(entry, "build_match"));
  TNE_ASSIGN_OR_RETURN(request.owner_match,
                       occurrence_store::read_optional_selector(entry, "owner_match"));
  TNE_ASSIGN_OR_RETURN(request.allow_equivalent_demand_sites,
                       read_bool_field(entry, "allow_equivalent_demand_sites"));
  return request;
}

// An empty vector gives an empty list. A failure to create one of the ints ends the loop and is
// returned in place of a partly filled list.
Result<Ref> u64_list(const std::vector<std::uint64_t>& items) {
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  for (const std::uint64_t item : items) TNE_TRY(list.append(new_int(item)));
  return std::move(list).finish();
}

// Builds the event from what was applied, so it must run after apply_batch_request has succeeded.
// state_index selects the state to read, while state_handle_index goes into the occurrence handle;
// the one caller passes the same value for both.
Result<Ref> event_dict(const EngineState& engine, std::uint64_t state_handle_index,
                       std::uint64_t state_index, const BatchRequest& request,
                       const AppliedRequest& applied, std::uint64_t request_index) {
  TNE_ASSIGN_OR_RETURN(DictBuilder event, DictBuilder::create());
  switch (request.kind) {
    case ResourceKind::kComposable: {
      const AssemblyState& state = engine.assembly_states[static_cast<std::size_t>(state_index)];
      // The build path comes from the stored child, whose row was pushed by this request, so the
      // event reports the path the state really holds.
      const auto& child = state.occurrences[static_cast<std::size_t>(applied.source_occurrence)];
      TNE_TRY(event.set("kind", new_str("composable")));
      TNE_TRY(event.set("request_index", new_int(request_index)));
      TNE_TRY(event.set("target_record", occurrence_store::record_ref_to_list(applied.target)));
      TNE_TRY(event.set("production_records", u64_list(applied.production_records)));
      TNE_TRY(event.set("source_build_path", occurrence_store::string_list(child.build_path)));
      TNE_TRY(event.set("source_occurrence_id", new_int(applied.source_occurrence)));
      // The handle carries the engine's owner id, the value that check_owner compares when a
      // handle comes back in.
      TNE_TRY(event.set("source_occurrence_handle",
                        new_occurrence_handle(engine.owner_id, state_handle_index,
                                              applied.source_occurrence, 0)));
      TNE_TRY(event.set("edge_id", new_int(applied.edge_id)));
      TNE_TRY(event.set("operation_key", new_str(applied.operation_key)));
      // The order is a signed 64-bit value and may be negative, so it needs the signed builder; as
      // an unsigned value, -1 would come out as 18446744073709551615.
      TNE_TRY(event.set("order", binding::new_int_signed(request.operation_order)));
      TNE_TRY(event.set("mark_satisfied", binding::new_bool(applied.mark_satisfied)));
      break;
    }
    case ResourceKind::kIdentifier:
    case ResourceKind::kExternal: {
      // Both overlay kinds share this branch and differ in the "kind" text and in "value_token", a
      // key that identifier events do not have at all.
      const bool external = request.kind == ResourceKind::kExternal;
      TNE_TRY(event.set("kind", new_str(external ? "external" : "identifier")));
      TNE_TRY(event.set("request_index", new_int(request_index)));
      TNE_TRY(event.set("target_record", occurrence_store::record_ref_to_list(applied.target)));
      TNE_TRY(event.set("overlay_id", new_int(applied.overlay_id)));
      TNE_TRY(event.set("source_label", new_str(applied.source_label)));
      if (external) TNE_TRY(event.set("value_token", new_int(request.value_token)));
      break;
    }
  }
  return std::move(event).finish();
}

}  // namespace

// assembly_state_apply_request_batch(engine, state, requests)
Result<Ref> assembly_state_apply_request_batch_impl(PyObject*, const binding::Args& args) {
  // Exclusive access is taken before anything is read and lasts until the function returns, so the
  // template checks made while reading still hold when the requests are applied.
  TNE_ASSIGN_OR_RETURN(ExclusiveEngine engine, engine_arg_exclusive(args, 0));
  TNE_ASSIGN_OR_RETURN(auto state, extract_assembly_state_handle(args.get(1)));
  PyObject* requests = args.get(2);
  TNE_TRY(check_open(*engine));
  TNE_TRY(check_owner(*engine, state->owner_id));

  // The requests hold their strings by value, so applying them does not depend on the Python
  // entries they were read from.
  std::vector<BatchRequest> parsed;
  TNE_TRY(binding::for_each_item(requests, [&](Ref entry) -> Status {
    TNE_ASSIGN_OR_RETURN(BatchRequest request, read_batch_request(*engine, entry.get()));
    parsed.push_back(std::move(request));
    return {};
  }));

  TNE_ASSIGN_OR_RETURN(ListBuilder events, ListBuilder::create());
  std::uint64_t candidate_total = 0;
  // The order of the entries matters: if entry 0 adds a child occurrence, the search for entry 1
  // runs on a state that already contains it. An empty batch skips the loop and returns an empty
  // event list with both counts 0.
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    // Called for its error alone; apply_batch_request indexes assembly_states directly and relies
    // on this check.
    TNE_TRY(lookup_assembly_state(*engine, state->index));
    // When request i fails, only the error is returned. The events of requests 0 to i - 1 are
    // discarded with the list, although their changes stay in the state.
    TNE_ASSIGN_OR_RETURN(AppliedRequest applied, lift(occurrence_store::apply_batch_request(
                                                     *engine, state->index, parsed[i])));
    // A sum over requests, not a count of distinct records: a record seen by two requests counts
    // twice. Requests that saw 3 and 1 candidates give 4, with a request_count of 2.
    candidate_total += applied.candidate_count;
    TNE_TRY(events.append(event_dict(*engine, state->index, state->index, parsed[i], applied, i)));
  }

  TNE_ASSIGN_OR_RETURN(DictBuilder summary, DictBuilder::create());
  TNE_TRY(summary.set("candidate_count", new_int(candidate_total)));
  TNE_TRY(summary.set("request_count", new_int(parsed.size())));
  TNE_ASSIGN_OR_RETURN(DictBuilder result, DictBuilder::create());
  // The list is complete at this point, so finish() can give it up to the result.
  TNE_TRY(result.set("events", std::move(events).finish()));
  TNE_TRY(result.set("diagnostic_summary", std::move(summary).finish()));
  return std::move(result).finish();
}

}  // namespace tesvaro::engine

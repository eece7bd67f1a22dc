// assembly_state_materialization_plan_snapshot: the materialization plan
// dict of a state, reading the engine only.
#include <cstdint>
#include <optional>
#include <utility>

#include "binding/args.h"
#include "binding/build.h"
#include "engine_core/classes.h"
#include "engine_core/core_error_map.h"
#include "engine_core/engine_access.h"
#include "engine_core/function_impls.h"
#include "occurrence_store/module_common.h"
#include "occurrence_store/plan.h"
#include "occurrence_store/store.h"

namespace tesvaro::engine {

using binding::DictBuilder;
using binding::ListBuilder;
using binding::new_int;
using binding::new_str;
using binding::Ref;
using binding::Result;
using occurrence_store::HygieneEntry;
using occurrence_store::record_ref_to_list;
using occurrence_store::string_list;

namespace {

// Tests presence, not value: a present 0 becomes the int 0 and only an absent value becomes None,
// so occurrence 0 as root stays distinct from no root.
Result<Ref> optional_int(std::optional<std::uint64_t> value) {
  if (!value) return binding::new_none();
  return new_int(*value);
}

// The entry's kind decides which keys the dict holds, and each case sets its keys in alphabetical
// order, which the Python dict keeps. There is no default case: a new kind needs its own case
// here, or its captures come out as an empty dict. `root` is read for the gate kind only; the
// other kinds take their occurrence from the entry.
Result<Ref> captures_of(const HygieneEntry& entry, std::optional<std::uint64_t> root) {
  TNE_ASSIGN_OR_RETURN(DictBuilder captures, DictBuilder::create());
  switch (entry.kind) {
    case HygieneEntry::Kind::kRootRename:
      TNE_TRY(captures.set("colliding_names", string_list(entry.colliding_names)));
      // The same field, entry.occurrence, is published under a key that depends on the kind:
      // root_occurrence_id here and for managed imports, source_occurrence_id for block renames,
      // occurrence_id for boundary markers.
      TNE_TRY(captures.set("root_occurrence_id", new_int(entry.occurrence)));
      break;
    case HygieneEntry::Kind::kManagedImport:
      TNE_TRY(captures.set("final_local_name", new_str(entry.final_local_name)));
      TNE_TRY(captures.set("module_path", new_str(entry.module_path)));
      // An import without an original symbol keeps the key and gets None, so readers can index it
      // without testing for it. The explicit Result<Ref> gives both arms of the conditional one
      // type.
      TNE_TRY(captures.set("original_symbol", entry.original_symbol
                                                  ? new_str(*entry.original_symbol)
                                                  : Result<Ref>(binding::new_none())));
      TNE_TRY(captures.set("root_occurrence_id", new_int(entry.occurrence)));
      break;
    case HygieneEntry::Kind::kBlockRename:
      TNE_TRY(captures.set("colliding_names", string_list(entry.colliding_names)));
      TNE_TRY(captures.set("source_occurrence_id", new_int(entry.occurrence)));
      break;
    case HygieneEntry::Kind::kBoundaryMarker:
      TNE_TRY(captures.set("marker", new_str(entry.marker)));
      TNE_TRY(captures.set("name", new_str(entry.name)));
      TNE_TRY(captures.set("occurrence_id", new_int(entry.occurrence)));
      break;
    case HygieneEntry::Kind::kGate:
      TNE_TRY(captures.set("live_record_count", new_int(entry.live_record_count)));
      // Taken from the plan rather than from entry.occurrence, and None when the plan has no root.
      TNE_TRY(captures.set("root_occurrence_id", optional_int(root)));
      TNE_TRY(captures.set("satisfied_record_count", new_int(entry.satisfied_record_count)));
      TNE_TRY(captures.set("unresolved_capable_record_count",
                           new_int(entry.unresolved_capable_record_count)));
      TNE_TRY(captures.set("unresolved_live_record_count",
                           new_int(entry.unresolved_live_record_count)));
      break;
  }
  return std::move(captures).finish();
}

// Rows follow the order of plan.hygiene_stream. The plan's root is handed down to captures_of
// because a gate entry reports it, and the first entry that fails to convert ends the whole
// stream.
Result<Ref> write_hygiene_stream(const occurrence_store::MaterializationPlan& plan) {
  TNE_ASSIGN_OR_RETURN(ListBuilder stream, ListBuilder::create());
  for (const HygieneEntry& entry : plan.hygiene_stream) {
    TNE_ASSIGN_OR_RETURN(DictBuilder row, DictBuilder::create());
    TNE_TRY(row.set("captures", captures_of(entry, plan.root_occurrence)));
    TNE_TRY(row.set("operation_key", new_str(entry.operation_key)));
    // Entries not tied to a record keep the key with None; otherwise the value is the two-item
    // list of occurrence index and template record index.
    TNE_TRY(row.set("record_id", entry.record_id ? record_ref_to_list(*entry.record_id)
                                                 : Result<Ref>(binding::new_none())));
    TNE_TRY(row.set("target_scope_id", new_int(entry.target_scope_id)));
    TNE_TRY(stream.append(std::move(row).finish()));
  }
  return std::move(stream).finish();
}

// The label is worked out from the state at the time of the call, not stored on the edge or
// overlay. A failed lookup is lifted into a binding error and so fails the whole snapshot instead
// of leaving a row without its label.
Result<Ref> state_label(const AssemblyState& state, occurrence_store::RecordRef record) {
  TNE_ASSIGN_OR_RETURN(std::string_view label,
                       lift(occurrence_store::record_state_label(state, record)));
  return new_str(label);
}

// One row per edge in edge order, then one per overlay in overlay order.
Result<Ref> write_operation_stream(const AssemblyState& state) {
  // Edge and overlay rows have the same six keys, so a reader tells them apart by which id is
  // None: overlay_id for edges, source_occurrence_id for overlays. The ids are positions in their
  // own vectors and restart at 0: two edges and one overlay give edge_id 0, edge_id 1, then
  // overlay_id 0.
  TNE_ASSIGN_OR_RETURN(ListBuilder stream, ListBuilder::create());
  for (std::size_t e = 0; e < state.edges.size(); ++e) {
    const occurrence_store::Edge& edge = state.edges[e];
    TNE_ASSIGN_OR_RETURN(DictBuilder captures, DictBuilder::create());
    TNE_TRY(captures.set("edge_id", new_int(e)));
    TNE_TRY(captures.set("target_state", state_label(state, edge.target)));
    TNE_ASSIGN_OR_RETURN(DictBuilder row, DictBuilder::create());
    TNE_TRY(row.set("captures", std::move(captures).finish()));
    TNE_TRY(row.set("operation_key", new_str(edge.operation_key)));
    // Converted as a signed number, unlike the ids around it, so a negative order keeps its sign.
    TNE_TRY(row.set("order", binding::new_int_signed(edge.order)));
    TNE_TRY(row.set("overlay_id", binding::new_none()));
    TNE_TRY(row.set("source_occurrence_id", new_int(edge.source_occurrence)));
    TNE_TRY(row.set("target_record_id", record_ref_to_list(edge.target)));
    TNE_TRY(stream.append(std::move(row).finish()));
  }
  for (std::size_t v = 0; v < state.overlays.size(); ++v) {
    const occurrence_store::Overlay& overlay = state.overlays[v];
    TNE_ASSIGN_OR_RETURN(DictBuilder captures, DictBuilder::create());
    TNE_TRY(captures.set("overlay_id", new_int(v)));
    TNE_TRY(captures.set("overlay_kind", new_str(overlay.kind)));
    TNE_TRY(captures.set("source_label", new_str(overlay.source_label)));
    TNE_TRY(captures.set("target_state", state_label(state, overlay.target)));
    TNE_ASSIGN_OR_RETURN(DictBuilder row, DictBuilder::create());
    TNE_TRY(row.set("captures", std::move(captures).finish()));
    // An edge stores its operation key, while an overlay's is derived from its kind.
    TNE_TRY(
        row.set("operation_key", new_str(occurrence_store::overlay_operation_key(overlay.kind))));
    // Overlays get the constant order 0, so their sequence shows only in the list position and in
    // overlay_id.
    TNE_TRY(row.set("order", new_int(0)));
    TNE_TRY(row.set("overlay_id", new_int(v)));
    TNE_TRY(row.set("source_occurrence_id", binding::new_none()));
    TNE_TRY(row.set("target_record_id", record_ref_to_list(overlay.target)));
    TNE_TRY(stream.append(std::move(row).finish()));
  }
  return std::move(stream).finish();
}

}  // namespace

// assembly_state_materialization_plan_snapshot(engine, state, root_occurrence_index)
Result<Ref> assembly_state_materialization_plan_snapshot_impl(PyObject*,
                                                              const binding::Args& args) {
  // The three arguments are converted before the state is checked, so a wrongly typed root is
  // reported ahead of a closed engine or a foreign state handle.
  TNE_ASSIGN_OR_RETURN(SharedEngine engine, engine_arg_shared(args, 0));
  TNE_ASSIGN_OR_RETURN(auto state, extract_assembly_state_handle(args.get(1)));
  TNE_ASSIGN_OR_RETURN(std::optional<std::uint64_t> root, binding::arg_optional_u64(args, 2));
  // `found` points into the engine's state list and is used until the result is finished, so
  // nothing in between may append a state.
  TNE_ASSIGN_OR_RETURN(const AssemblyState* found,
                       occurrence_store::checked_state(*engine, state->owner_id, state->index));
  TNE_ASSIGN_OR_RETURN(occurrence_store::MaterializationPlan plan,
                       lift(occurrence_store::build_materialization_plan(*engine, *found, root)));

  TNE_ASSIGN_OR_RETURN(ListBuilder artifacts, ListBuilder::create());
  TNE_TRY(artifacts.append(new_str("python_ast")));
  TNE_ASSIGN_OR_RETURN(DictBuilder debug, DictBuilder::create());
  TNE_TRY(debug.set("edge_count", new_int(plan.edge_count)));
  TNE_TRY(debug.set("overlay_count", new_int(plan.overlay_count)));
  // The two optional counts appear only when they are not zero: a plan with 3 edges, no overlays,
  // no markers and no imports yields {"edge_count": 3, "overlay_count": 0}. Readers must take a
  // missing key as zero.
  if (plan.boundary_marker_count != 0) {
    TNE_TRY(debug.set("boundary_marker_count", new_int(plan.boundary_marker_count)));
  }
  if (plan.managed_import_request_count != 0) {
    TNE_TRY(debug.set("managed_import_request_count", new_int(plan.managed_import_request_count)));
  }
  TNE_ASSIGN_OR_RETURN(DictBuilder result, DictBuilder::create());
  TNE_TRY(result.set("artifact_requests", std::move(artifacts).finish()));
  TNE_TRY(result.set("debug_views", std::move(debug).finish()));
  // The hygiene rows come from the built plan, but the operation rows are written straight from
  // the state the plan was built from; both must be the same state for the counts in debug_views
  // to match the rows.
  TNE_TRY(result.set("hygiene_stream", write_hygiene_stream(plan)));
  TNE_TRY(result.set("operation_stream", write_operation_stream(*found)));
  // Reports the root recorded in the plan, not the argument as it was passed.
  TNE_TRY(result.set("root_occurrence_id", optional_int(plan.root_occurrence)));
  return std::move(result).finish();
}

}  // namespace tesvaro::engine

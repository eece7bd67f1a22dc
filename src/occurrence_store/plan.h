// The materialization plan: what materializing a state will do (one
// operation per edge and overlay), the hygiene work around it (root
// imports, rename-if-collides checks, boundary markers, the final gate)
// and the check that every operation key it needs is registered. Nothing
// in the engine reads the plan; it is computed afresh for the caller.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "composition/core_error.h"
#include "engine_core/engine_state.h"
#include "occurrence_store/assembly_state.h"

namespace tesvaro::occurrence_store {

// Keys every plan needs, whether or not it writes entries with them.
inline constexpr std::array<std::string_view, 5> kPlanFixedOperationKeys = {
    "tesvaro.operation.gate_no_unresolved", "tesvaro.operation.keep_name",
    "tesvaro.operation.managed_import_request", "tesvaro.operation.rename_if_collides",
    "tesvaro.operation.strip_marker"};

// "identifier" → "tesvaro.operation.rewrite_identifier", "external" →
// "tesvaro.operation.lower_external_ref", any other kind k →
// "tesvaro.operation.overlay.k".
std::string overlay_operation_key(std::string_view kind);

struct HygieneEntry {
  enum class Kind { kRootRename, kManagedImport, kBlockRename, kBoundaryMarker, kGate };
  Kind kind = Kind::kGate;
  std::string_view operation_key;
  std::optional<RecordRef> record_id;
  std::uint64_t target_scope_id = 0;
  // kRootRename, kBlockRename: ascending, each once.
  std::vector<std::string> colliding_names;
  // kRootRename, kManagedImport: the root; kBlockRename: the edge's source;
  // kBoundaryMarker: the marker's occurrence.
  std::uint64_t occurrence = 0;
  // kManagedImport
  std::string final_local_name;
  std::string module_path;  // segments joined by "."
  std::optional<std::string> original_symbol;
  // kBoundaryMarker
  std::string marker;
  std::string name;  // "" when the marker has no resource name
  // kGate
  std::uint64_t live_record_count = 0;
  std::uint64_t satisfied_record_count = 0;
  std::uint64_t unresolved_capable_record_count = 0;
  std::uint64_t unresolved_live_record_count = 0;
};

struct MaterializationPlan {
  std::optional<std::uint64_t> root_occurrence;
  std::vector<HygieneEntry> hygiene_stream;  // root imports, block edges, markers, gate
  std::uint64_t edge_count = 0;
  std::uint64_t overlay_count = 0;
  std::uint64_t boundary_marker_count = 0;  // marker entries plus block renames
  std::uint64_t managed_import_request_count = 0;
};

// The plan of `state` (the caller has checked the engine, the handle and
// the state index). Fails, in this order, with stale "unknown native
// occurrence handle" (a given root out of range), schema "surface bundle
// has not been registered", schema "unregistered materialization
// operation keys: [...]" and schema "target record locator is missing".
// The operation stream is written from the state's edges and overlays.
core::CoreResult<MaterializationPlan> build_materialization_plan(
    const engine::EngineState& engine, const AssemblyState& state,
    std::optional<std::uint64_t> root_occurrence_index);

}  // namespace tesvaro::occurrence_store

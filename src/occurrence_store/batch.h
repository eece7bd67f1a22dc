// Applying one parsed request of a request batch to an assembly state: the
// demand search, the pick of one target, and the append of a child
// occurrence with its edge (composable) or of an overlay (identifier,
// external), with the target marked satisfied where its kind asks for it.
// Every check of a request precedes its first change.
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
#include "occurrence_store/selector.h"

namespace tesvaro::occurrence_store {

enum class ResourceKind { kComposable, kIdentifier, kExternal };

// The demand kinds a composable request searches, in this order.
inline constexpr std::array<std::string_view, 6> kComposableDemandKinds = {
    "hole.block",         "hole.expr", "hole.params", "hole.elif", "hole.positional_variadic",
    "hole.named_variadic"};

struct BatchRequest {
  ResourceKind kind = ResourceKind::kComposable;
  // composable
  std::uint64_t source_template = 0;
  std::string source_instance_name;
  std::int64_t operation_order = 0;
  // identifier
  std::string identifier;
  // external: echoed in the event, not stored
  std::uint64_t value_token = 0;
  // every kind
  std::optional<std::string> name;
  std::optional<PathSelector> build_match;
  std::optional<PathSelector> owner_match;
  bool allow_equivalent_demand_sites = false;
};

// What one applied request did.
struct AppliedRequest {
  RecordRef target;
  std::uint64_t candidate_count = 0;  // the candidates this request saw
  // composable
  std::vector<std::uint64_t> production_records;
  std::uint64_t source_occurrence = 0;
  std::uint64_t edge_id = 0;
  std::string_view operation_key;
  bool mark_satisfied = false;
  // identifier, external
  std::uint64_t overlay_id = 0;
  std::string source_label;
};

// Applies `request` to the state at `state_index` (which the caller has
// checked) as the requests before it left it. On failure nothing changed.
core::CoreResult<AppliedRequest> apply_batch_request(engine::EngineState& engine,
                                                     std::uint64_t state_index,
                                                     const BatchRequest& request);

}  // namespace tesvaro::occurrence_store

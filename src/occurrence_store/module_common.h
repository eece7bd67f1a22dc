// Module-layer helpers shared by the assembly-state functions: result
// pieces and the checks of a state handle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binding/error.h"
#include "binding/ref.h"
#include "engine_core/engine_state.h"
#include "occurrence_store/assembly_state.h"

namespace tesvaro::occurrence_store {

// [occurrence index, template record index]
binding::Result<binding::Ref> record_ref_to_list(RecordRef record);
// A list of str.
binding::Result<binding::Ref> string_list(const std::vector<std::string>& items);

// The closed check, the owner check of the state handle and the state
// index bound, in this order; the state on success (valid until the
// engine's state list is next appended to).
binding::Result<const AssemblyState*> checked_state(const engine::EngineState& engine,
                                                    std::uint64_t owner_id, std::uint64_t index);

}  // namespace tesvaro::occurrence_store

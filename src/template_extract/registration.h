// The rows an engine keeps for a registered template, built from the
// template's compiled records or read from a snapshot, and the numbers
// both registration roads share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine_core/engine_state.h"

namespace tesvaro::template_extract {

// "tesvaro.structural-inventory.v1": the schema of structural-inventory
// dicts, written by every snapshot and the only one registration accepts.
inline constexpr std::string_view kStructuralInventorySchema = "tesvaro.structural-inventory.v1";

// The locator id base of the next template appended to `state`: the sum
// of the locator counts of the templates already there, so that the
// engine-wide locator ranges of successive templates do not overlap.
std::uint64_t next_locator_id_base(const engine::EngineState& state);

// "compile line={line_number} records={record_count}".
std::string compile_source_summary(std::uint32_t line_number, std::uint64_t record_count);

}  // namespace tesvaro::template_extract

// The rows an engine keeps for a registered template, built from the
// template's compiled records, and the locator numbering that both
// registration roads (from a snapshot and from source) share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine_core/engine_state.h"
#include "template_extract/template_extract.h"

namespace tesvaro::template_extract {

// The locator id base of the next template appended to `state`: the sum
// of the locator counts of the templates already there, so that the
// engine-wide locator ranges of successive templates do not overlap.
std::uint64_t next_locator_id_base(const engine::EngineState& state);

// The registered form of a compiled template: template record i becomes
// locator i (without parent) and record i, whose locator_id is i. No parsed
// body and no package: the road from source adds its own.
engine::RegisteredTemplate registered_template_from_records(std::string template_key,
                                                            std::string source_summary,
                                                            std::vector<TemplateRecord> records,
                                                            std::uint64_t locator_id_base);

}  // namespace tesvaro::template_extract

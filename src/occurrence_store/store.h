// Growing an assembly state and reading its records.
//
// The `push_*` operations append one row without any check: their callers
// validate every index beforehand. The record checks fail as stale
// handles, in the order each one states.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "composition/core_error.h"
#include "engine_core/engine_state.h"
#include "occurrence_store/assembly_state.h"

namespace tesvaro::occurrence_store {

using engine::EngineState;
using engine::RegisteredRecord;
using engine::RegisteredTemplate;

// Appends the occurrence and files each of `records` (the records of the
// template `template_index`, which must not live inside `state`) into the
// six indexes; returns the new occurrence index.
std::uint64_t push_occurrence(AssemblyState& state, std::uint64_t template_index,
                              std::vector<std::string> build_path,
                              std::optional<std::uint64_t> parent_occurrence,
                              const std::vector<RegisteredRecord>& records);

// Appends an edge; returns its index.
std::uint64_t push_edge(AssemblyState& state, RecordRef target, std::uint64_t source_occurrence,
                        std::string operation_key, std::int64_t order);

// Appends an overlay; returns its index.
std::uint64_t push_overlay(AssemblyState& state, std::string kind, std::string source_label,
                           RecordRef target);

// In this order: occurrence index in range ("unknown native occurrence
// handle"), engine open ("engine handle is already closed"), the
// occurrence's template in range ("unknown native template handle"), the
// record index in range ("unknown native template record").
core::CoreStatus check_record_ref(const EngineState& engine, const AssemblyState& state,
                                  RecordRef record);

// The checks of check_record_ref, then the template's record. The pointer
// is valid until the engine's template list is next appended to.
core::CoreResult<const RegisteredRecord*> lookup_record(const EngineState& engine,
                                                        const AssemblyState& state,
                                                        RecordRef record);

inline constexpr std::string_view kSatisfiedLabel = "satisfied";
inline constexpr std::string_view kLiveLabel = "live";

// "satisfied" or "live"; the occurrence index must be in range ("unknown
// native occurrence handle"); the record index is not examined.
core::CoreResult<std::string_view> record_state_label(const AssemblyState& state, RecordRef record);

// True when the record is not satisfied; the same occurrence check.
core::CoreResult<bool> is_record_open(const AssemblyState& state, RecordRef record);

}  // namespace tesvaro::occurrence_store

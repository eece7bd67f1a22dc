// Reading candidate requests from Python dicts.
#pragma once

#include "binding/error.h"
#include "binding/python.h"
#include "occurrence_store/query.h"

namespace tesvaro::occurrence_store {

// Reads "name", "build_match", "owner_match", "target_inventory_kinds" and
// "identifier_bindings" in this order; the first failure ends the reading.
// `request` is a dict or subclass.
binding::Result<CandidateRequest> read_candidate_request(PyObject* request);

// A required field read as None (nullopt) or a list of strings.
binding::Result<std::optional<PathSelector>> read_optional_selector(PyObject* dict,
                                                                    std::string_view key);

}  // namespace tesvaro::occurrence_store

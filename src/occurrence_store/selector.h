// Path selectors and identifier bindings: the building blocks of the
// candidate searches.
//
// A selector is a list of parts matched against a whole path: "*" any
// number of segments, "+" one or more, "." exactly one, "?" none or one;
// any other part is a literal matching one equal segment (bytewise). A
// literal must be non-empty and hold none of ". + ? * /"; a bad part fails
// only when the matcher reaches it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "composition/core_error.h"
#include "engine_core/engine_state.h"
#include "occurrence_store/assembly_state.h"

namespace tesvaro::occurrence_store {

using PathSelector = std::vector<std::string>;

// Whether `selector` matches the whole of `path`; or the schema error
// "invalid path selector: empty path selector part" /
// "invalid path selector: reserved path selector character in {quoted}"
// of the first invalid part the match reaches.
//
// The outcome, and which error is raised, is that of a left-to-right,
// depth-first evaluation of match(part i, segment j) in which each part is
// validated when first reached and the first true result ends the match.
// The evaluation is iterative (no recursion, so any path length is safe)
// and remembers one bit per failed (part, segment) position, in rows made
// only for the parts actually reached: at most (parts+1)·(segments+1)
// steps.
core::CoreResult<bool> selector_matches(const PathSelector& selector,
                                        const std::vector<std::string>& path);

// Name → bound name, for one occurrence.
using InnerBindingMap = std::map<std::string, std::string>;
// Occurrence index → its inner map; occurrences without a binding have no
// entry.
using IdentifierBindingMap = std::map<std::uint64_t, InnerBindingMap>;

// The bindings of the state's "identifier" overlays (in append order, the
// later winning), then `request_bindings` on top. Fails with the errors of
// lookup_record and with the schema error "identifier overlay target record
// is missing a resource name" for the first identifier overlay whose target
// has none.
core::CoreResult<IdentifierBindingMap> build_binding_map(
    const engine::EngineState& engine, const AssemblyState& state,
    const IdentifierBindingMap& request_bindings);

// The inner map of `occurrence_index`, or null.
const InnerBindingMap* inner_bindings(const IdentifierBindingMap& map,
                                      std::uint64_t occurrence_index);

// `name` as bound in `inner` (null: no bindings).
const std::string& bound_name(const std::string& name, const InnerBindingMap* inner);

// Every segment of `path` through bound_name.
std::vector<std::string> bound_path(const std::vector<std::string>& path,
                                    const InnerBindingMap* inner);

}  // namespace tesvaro::occurrence_store

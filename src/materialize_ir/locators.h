// From template records to the locator paths of their places.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "composition/core_error.h"
#include "engine_core/engine_state.h"

namespace tesvaro::materialize_ir {

// The surface keys of the four productions an edge can read from its
// source template.
inline constexpr std::string_view kElifProductionSurface = "tesvaro.surface.elif.production";
inline constexpr std::string_view kParameterProductionSurface =
    "tesvaro.surface.parameter.production";
inline constexpr std::string_view kExpressionProductionSurface =
    "tesvaro.surface.expression.production";
inline constexpr std::string_view kFuncargsProductionSurface =
    "tesvaro.surface.funcargs.production";

// The `ast_path` of the locator that record `record_index` names. Stale
// "unknown native template record handle" (record out of range), "unknown
// native locator" (its locator id out of range).
core::CoreResult<std::string> locator_of_record_index(const engine::RegisteredTemplate& templ,
                                                      std::uint64_t record_index);

// The `ast_path` of the locator of the only record whose surface key is
// `surface_key`. Schema "native template has no `{}` record" / "native
// template has multiple `{}` records" (the key), then stale "unknown native
// locator".
core::CoreResult<std::string> locator_of_unique_record(const engine::RegisteredTemplate& templ,
                                                       std::string_view surface_key);

}  // namespace tesvaro::materialize_ir

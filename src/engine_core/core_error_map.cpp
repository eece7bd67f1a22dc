/*
 * Picks the binding-layer error by kind and moves the message into it; only syntax errors also use
 * the filename.
 */
#include "engine_core/core_error_map.h"

#include <utility>

#include "parser_ir/parse_road.h"

namespace tesvaro::engine {

binding::Error core_error_to_error(core::CoreError error) {
  switch (error.kind) {
    case core::CoreErrorKind::kSchema:
      return binding::schema_error(std::move(error.message));
    case core::CoreErrorKind::kStaleHandle:
      return binding::stale_handle_error(std::move(error.message));
    // Breaks out so that every path ends in a return.
    case core::CoreErrorKind::kSyntax:
      break;
  }
  return parser_ir::parse_error_to_syntax_error(std::move(error.message), error.filename);
}

}  // namespace tesvaro::engine

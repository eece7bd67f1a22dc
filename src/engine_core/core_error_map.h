// The module layer's side of the composition libraries' error value.
#pragma once

#include "binding/error.h"
#include "composition/core_error.h"

namespace tesvaro::engine {

// Schema → NativeError schema form; stale handle → NativeError stale form;
// syntax → SyntaxError "{message} in {filename}".
binding::Error core_error_to_error(core::CoreError error);

// Lifts a CoreResult into the binding layer's Result.
template <typename T>
binding::Result<T> lift(core::CoreResult<T> result) {
  if (!result.ok()) return core_error_to_error(std::move(result).take_error());
  return std::move(result).value();
}
inline binding::Status lift(core::CoreStatus status) {
  if (!status.ok()) return core_error_to_error(std::move(status).take_error());
  return {};
}

}  // namespace tesvaro::engine

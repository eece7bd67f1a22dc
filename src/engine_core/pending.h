// Module functions whose subsystems are not written yet raise
// NotImplementedError "{name} is not implemented yet" after their arguments
// matched. Each subsystem's pending_*.cpp lists its functions still to come;
// a subsystem that implements one removes it from there.
#pragma once

#include <string>

#include "engine_core/function_impls.h"

namespace tesvaro::engine {

inline binding::Error not_implemented(const char* name) {
  return binding::Error::lazy(PyExc_NotImplementedError,
                              std::string(name) + " is not implemented yet");
}

}  // namespace tesvaro::engine

#define TNE_PENDING_FUNCTION(name)                                             \
  binding::Result<binding::Ref> name##_impl(PyObject*, const binding::Args&) { \
    return not_implemented(#name);                                             \
  }

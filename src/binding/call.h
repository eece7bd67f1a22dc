// Calling into Python: imports, attribute lookups and keyword-only calls.
// Every error is the Python error raised, unchanged.
#pragma once

#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"

namespace tesvaro::binding {

// `import name` through the interpreter's import machinery (the module
// cache applies); the module object.
Result<Ref> import_module(const char* name);

// getattr(object, name).
Result<Ref> get_attribute(PyObject* object, const char* name);

// callable(**kwargs): no positional argument, the keywords in the dict's
// order. `kwargs` must be a dict.
Result<Ref> call_with_keywords(PyObject* callable, PyObject* kwargs);

}  // namespace tesvaro::binding

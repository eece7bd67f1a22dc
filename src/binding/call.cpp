/*
 * Wraps C API calls so that a null result becomes an Error holding the raised exception and a new
 * object becomes an owned Ref.
 */
#include "binding/call.h"

namespace tesvaro::binding {

Result<Ref> import_module(const char* name) { return check_new(PyImport_ImportModule(name)); }

Result<Ref> get_attribute(PyObject* object, const char* name) {
  return check_new(PyObject_GetAttrString(object, name));
}

Result<Ref> call_with_keywords(PyObject* callable, PyObject* kwargs) {
  // PyObject_Call requires a tuple even when there are no positional arguments.
  TNE_ASSIGN_OR_RETURN(Ref no_arguments, check_new(PyTuple_New(0)));
  return check_new(PyObject_Call(callable, no_arguments.get(), kwargs));
}

}  // namespace tesvaro::binding

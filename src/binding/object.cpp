// Lazily built type objects, refused instantiation and class checks.
#include "binding/object.h"

#include <string>

namespace tesvaro::binding {

// Builds Python type objects on demand, refuses their construction from Python and checks the
// class of arguments. get() publishes one type per LazyType through an atomic pointer and keeps
// its reference for good; a failed build stores nothing, so a later call tries again. require()
// wraps get() for callers inside a call guard, and check_instance compares against the type they
// obtained.
Result<PyTypeObject*> LazyType::get() {
  if (PyTypeObject* ready = type_.load(std::memory_order_acquire)) return ready;
  PyObject* made = PyType_FromSpec(spec_);
  if (made == nullptr) return Error::fetch();
  auto* type = reinterpret_cast<PyTypeObject*>(made);
  PyTypeObject* expected = nullptr;
  // A failed exchange writes the pointer already published into expected, so the losing thread
  // drops its own type and returns the winner's.
  if (!type_.compare_exchange_strong(expected, type, std::memory_order_acq_rel)) {
    Py_DECREF(made);
    return expected;
  }
  return type;
}

PyTypeObject* LazyType::require() {
  Result<PyTypeObject*> type = get();
  if (type.ok()) return type.value();
  // The error is made current first because the unraisable hook reports, and clears, the current
  // exception.
  std::move(type).take_error().restore();
  PyErr_WriteUnraisable(nullptr);
  throw InternalFault(std::string("failed to create type object for `") + class_name_ + "`");
}

std::string type_qualname(PyTypeObject* type) {
  Ref name = Ref::steal(PyType_GetQualName(type));
  if (!name) throw InternalFault("type without a qualified name");
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (text == nullptr) throw InternalFault("type qualified name is not UTF-8");
  return std::string(text, static_cast<std::size_t>(size));
}

PyObject* refuse_instantiation(PyTypeObject* type, PyObject*, PyObject*) noexcept {
  return call_guard([type]() -> Result<Ref> {
    Ref module =
        Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    if (!module) return Error::fetch();
    TNE_ASSIGN_OR_RETURN(std::string module_name, to_string(module.get()));
    // For EngineHandle this reads "cannot create '_tesvaro_native_engine.EngineHandle' instances".
    return type_error_from_message("cannot create '" + module_name + "." + type_qualname(type) +
                                   "' instances");
  });
}

Status check_instance(PyObject* object, PyTypeObject* type) {
  // An omitted optional argument has no object: the caller must have
  // handled omission before asking for a class check.
  if (object == nullptr) throw InternalFault("class check of an omitted argument");
  if (PyObject_TypeCheck(object, type)) return {};
  return wrong_class_error(object, type_qualname(type));
}

}  // namespace tesvaro::binding

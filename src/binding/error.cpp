// Raising errors and adding argument notes.
#include "binding/error.h"

#include <string>

#include "binding/guard.h"

namespace tesvaro::binding {
namespace {

// Decoding with "replace" lets a message with malformed UTF-8 still be raised, with U+FFFD in
// place of the bad bytes.
void set_exception(PyObject* type, const std::string& message) {
  PyObject* text =
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) throw InternalFault("could not create an exception message");
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

}  // namespace

Error Error::fetch() {
  PyObject* raised = PyErr_GetRaisedException();
  if (raised == nullptr) throw InternalFault("a Python call failed without raising an exception");
  return Error(Ref::steal(raised));
}

void Error::restore() && {
  if (auto* native = std::get_if<NativeError>(&value_)) {
    if (native->form == NativeErrorForm::kSchema) {
      set_exception(PyExc_ValueError, "native schema error: " + native->message);
    } else {
      set_exception(PyExc_RuntimeError, "native stale handle: " + native->message);
    }
  } else if (auto* lazy = std::get_if<Lazy>(&value_)) {
    set_exception(lazy->type, lazy->message);
  } else {
    // PyErr_SetRaisedException steals the reference, so it is released from the Ref and not
    // dropped twice.
    PyErr_SetRaisedException(std::get<Ref>(value_).release());
  }
}

Ref Error::into_exception() && {
  if (auto* captured = std::get_if<Ref>(&value_)) return std::move(*captured);
  // A native or lazy error has no object yet, so it is raised and taken straight back. This passes
  // through the interpreter's error indicator and replaces any exception pending there.
  std::move(*this).restore();
  PyObject* raised = PyErr_GetRaisedException();
  if (raised == nullptr) throw InternalFault("could not create an exception object");
  return Ref::steal(raised);
}

// The returned error is in captured form, so is_native() is false afterwards even when a native
// error came in.
Error with_argument_note(Error error, std::string_view name) {
  Ref exception = std::move(error).into_exception();
  std::string note = "while processing '" + std::string(name) + "'";
  PyObject* result = PyObject_CallMethod(exception.get(), "add_note", "s#", note.data(),
                                         static_cast<Py_ssize_t>(note.size()));
  if (result == nullptr) {
    // The original error is still to be returned, so the indicator must not keep the exception
    // from add_note.
    PyErr_Clear();
  } else {
    Py_DECREF(result);
  }
  return Error::from_exception(std::move(exception));
}

}  // namespace tesvaro::binding

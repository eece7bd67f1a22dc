// Walking Python iterables and dicts.
#pragma once

#include <utility>

#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"

namespace tesvaro::binding {

// Calls `each(Ref item)` (returning Status) for every item of `iterable`,
// taking the next item only after `each` returned; stops at the first
// error. A value that is not iterable raises Python's own TypeError; an
// error raised by the iterator passes unchanged.
template <typename Each>
Status for_each_item(PyObject* iterable, Each&& each) {
  Ref iterator = Ref::steal(PyObject_GetIter(iterable));
  if (!iterator) return Error::fetch();
  while (true) {
    Ref item = Ref::steal(PyIter_Next(iterator.get()));
    if (!item) {
      if (PyErr_Occurred()) return Error::fetch();
      return {};
    }
    TNE_TRY(each(std::move(item)));
  }
}

// Calls `each(PyObject* key, PyObject* value)` (borrowed for the call,
// returning Status) for every item of a dict or dict subclass, in the
// dict's iteration order, through dict's own items view (a subclass's
// items() is not called). A dict that changes its size or keys meanwhile
// ends the walk with the interpreter's RuntimeError ("dictionary changed
// size during iteration" / "dictionary keys changed during iteration").
template <typename Each>
Status for_each_dict_item(PyObject* dict, Each&& each) {
  Ref items = Ref::steal(
      PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyDict_Type), "items", "O", dict));
  if (!items) return Error::fetch();
  return for_each_item(items.get(), [&](Ref pair) -> Status {
    PyObject* key = PyTuple_GetItem(pair.get(), 0);
    if (key == nullptr) return Error::fetch();
    PyObject* value = PyTuple_GetItem(pair.get(), 1);
    if (value == nullptr) return Error::fetch();
    return each(key, value);
  });
}

}  // namespace tesvaro::binding

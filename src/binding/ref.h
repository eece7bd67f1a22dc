// Owned references to Python objects.
#pragma once

#include <utility>

#include "binding/python.h"

namespace tesvaro::binding {

// Hands a reference count decrement to the interpreter, or, when the
// current thread does not hold the GIL through the binding layer (inside
// `without_gil`, see guard.h), queues it until the next guarded entry.
void release_reference(PyObject* object) noexcept;

// An owned (strong) reference to a Python object, or null. Move-only.
// The destructor drops the reference (see `release_reference`).
class Ref {
 public:
  Ref() noexcept = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(); }

  // Takes over a new reference (may be null).
  static Ref steal(PyObject* object) noexcept { return Ref(object); }
  // Adds a reference to a borrowed object (may be null).
  static Ref borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return Ref(object);
  }

  PyObject* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  // Gives up ownership: the caller now owns the reference.
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  // A new reference to the same object (the object must not be null).
  Ref clone() const noexcept { return borrow(object_); }
  void reset() noexcept {
    if (PyObject* old = std::exchange(object_, nullptr)) release_reference(old);
  }

 private:
  explicit Ref(PyObject* object) noexcept : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace tesvaro::binding

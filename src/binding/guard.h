// The call guard: the one road from the interpreter into native code.
//
// Every entry wrapper (module functions, methods, getters, repr, the
// module's execution slot, deallocation) runs its implementation through
// `call_guard`. The guard
//   1. counts the GIL hold of this thread and applies the reference
//      releases that were queued while the GIL was not held;
//   2. runs the implementation, catching every C++ exception;
//   3. returns a successful result as is; raises an `Error` as the current
//      Python exception; turns a caught C++ exception (an internal fault)
//      into the binding layer's fault exception, a class derived from
//      BaseException (not Exception) named
//      "_tesvaro_native_engine.NativeFault", with the fault's text;
//   4. takes back the GIL hold count.
// No C++ exception ever crosses into the interpreter; should raising the
// fault exception itself fail with a C++ exception, the process aborts.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"

namespace tesvaro::binding {

// An internal fault: a broken invariant, or a failure that only memory
// exhaustion could cause. Throw it (or let any C++ exception escape); the
// call guard turns it into the fault exception with this text.
class InternalFault : public std::runtime_error {
 public:
  explicit InternalFault(const std::string& text) : std::runtime_error(text) {}
};

namespace detail {
// Thread-local count of GIL holds taken through the binding layer.
void enter_gil_hold() noexcept;
void leave_gil_hold() noexcept;
// Sets this thread's count to zero and returns the old count / puts it back.
int suspend_gil_holds() noexcept;
void resume_gil_holds(int count) noexcept;
// Raises the fault exception for the exception being handled (call from a
// catch block only).
void raise_fault_from_current_exception() noexcept;
}  // namespace detail

// Makes the fault exception class now; the module's execution step calls it
// before anything else, so that raising a fault never needs to build it.
Status prepare_fault_type();

// True while this thread runs inside a call guard with the GIL held.
bool gil_held_by_binding() noexcept;

// Counts this thread's GIL hold for the lifetime of the object and applies
// queued reference releases on entry.
class GilHold {
 public:
  GilHold() noexcept { detail::enter_gil_hold(); }
  ~GilHold() { detail::leave_gil_hold(); }
  GilHold(const GilHold&) = delete;
  GilHold& operator=(const GilHold&) = delete;
};

// Runs `body` (returning Result<Ref>) and returns the new reference, or
// null with the Python exception set.
template <typename Body>
PyObject* call_guard(Body&& body) noexcept {
  GilHold hold;
  try {
    Result<Ref> result = std::forward<Body>(body)();
    if (result.ok()) {
      Ref value = std::move(result).value();
      if (!value && !PyErr_Occurred()) {
        throw InternalFault("native function returned no result and no error");
      }
      return value.release();
    }
    std::move(result).take_error().restore();
    return nullptr;
  } catch (...) {
    detail::raise_fault_from_current_exception();
    return nullptr;
  }
}

// As `call_guard`, for bodies returning Status: 0 on success, -1 with the
// Python exception set (the execution slot and setters use this form).
template <typename Body>
int call_guard_status(Body&& body) noexcept {
  GilHold hold;
  try {
    Status status = std::forward<Body>(body)();
    if (status.ok()) return 0;
    std::move(status).take_error().restore();
    return -1;
  } catch (...) {
    detail::raise_fault_from_current_exception();
    return -1;
  }
}

// As `call_guard`, for bodies that return nothing (deallocation). A fault
// is reported through the unraisable-exception hook, since a deallocator
// cannot raise.
template <typename Body>
void call_guard_void(Body&& body) noexcept {
  GilHold hold;
  try {
    std::forward<Body>(body)();
  } catch (...) {
    detail::raise_fault_from_current_exception();
    PyErr_WriteUnraisable(nullptr);
  }
}

// Runs `work` with the GIL released and returns its result; the GIL is
// taken back before returning, also when `work` throws. `work` must touch
// no Python object: `Ref`s dropped meanwhile are queued and released on the
// next guarded entry.
template <typename Work>
auto without_gil(Work&& work) -> decltype(std::forward<Work>(work)()) {
  struct Released {
    int holds;
    PyThreadState* state;
    Released() : holds(detail::suspend_gil_holds()), state(PyEval_SaveThread()) {}
    ~Released() {
      PyEval_RestoreThread(state);
      detail::resume_gil_holds(holds);
    }
  } released;
  return std::forward<Work>(work)();
}

}  // namespace tesvaro::binding

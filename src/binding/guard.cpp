// GIL hold counting, queued reference releases and the fault exception.
#include "binding/guard.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "binding/ref.h"

namespace tesvaro::binding {
namespace {

thread_local int gil_holds = 0;

// References released while their thread did not hold the GIL through the
// binding layer; applied by the next guarded entry on any thread.
std::mutex pending_mutex;
std::vector<PyObject*>* pending_releases = nullptr;  // never destroyed
std::atomic<bool> pending_dirty{false};

void apply_pending_releases() noexcept {
  if (!pending_dirty.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> batch;
  {
    std::lock_guard<std::mutex> lock(pending_mutex);
    if (pending_releases != nullptr) batch.swap(*pending_releases);
    pending_dirty.store(false, std::memory_order_release);
  }
  for (PyObject* object : batch) Py_DECREF(object);
}

// The fault exception class, made on first use and kept for the process.
PyObject* fault_type() noexcept {
  static PyObject* type = nullptr;
  if (type == nullptr) {
    PyObject* made =
        PyErr_NewException("_tesvaro_native_engine.NativeFault", PyExc_BaseException, nullptr);
    if (made == nullptr) {
      PyErr_Clear();
      return PyExc_SystemError;
    }
    type = made;
  }
  return type;
}

}  // namespace

void release_reference(PyObject* object) noexcept {
  if (gil_holds > 0) {
    Py_DECREF(object);
    return;
  }
  std::lock_guard<std::mutex> lock(pending_mutex);
  if (pending_releases == nullptr) pending_releases = new std::vector<PyObject*>();
  pending_releases->push_back(object);
  pending_dirty.store(true, std::memory_order_release);
}

bool gil_held_by_binding() noexcept { return gil_holds > 0; }

namespace detail {

void enter_gil_hold() noexcept {
  ++gil_holds;
  apply_pending_releases();
}

void leave_gil_hold() noexcept { --gil_holds; }

int suspend_gil_holds() noexcept { return std::exchange(gil_holds, 0); }

void resume_gil_holds(int count) noexcept {
  gil_holds = count;
  apply_pending_releases();
}

void raise_fault_from_current_exception() noexcept {
  std::string text;
  try {
    throw;
  } catch (const std::exception& fault) {
    text = fault.what();
  } catch (...) {
  }
  if (text.empty()) text = "internal fault in the native engine";
  PyObject* message =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (message == nullptr) {
    PyErr_Clear();
    PyErr_SetString(fault_type(), "internal fault in the native engine");
    return;
  }
  PyErr_SetObject(fault_type(), message);
  Py_DECREF(message);
}

}  // namespace detail
}  // namespace tesvaro::binding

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

// The fault exception class, kept for the process once made. The module's
// execution step makes it (`prepare_fault_type`), so a fault never has to
// build it; should that have failed, BaseException itself stands in.
PyObject* fault_type_object = nullptr;

PyObject* make_fault_type() noexcept {
  if (fault_type_object == nullptr) {
    fault_type_object =
        PyErr_NewException("_tesvaro_native_engine.NativeFault", PyExc_BaseException, nullptr);
  }
  return fault_type_object;
}

PyObject* fault_type() noexcept {
  if (make_fault_type() != nullptr) return fault_type_object;
  PyErr_Clear();
  return PyExc_BaseException;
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

Status prepare_fault_type() {
  if (make_fault_type() == nullptr) return Error::fetch();
  return {};
}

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
  // A Python error left pending by the failed step is replaced by the
  // fault; it is cleared first so that the calls below run without one.
  PyErr_Clear();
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

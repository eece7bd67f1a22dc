// The module's classes: object layout, lazily built type objects, object
// creation, deallocation, argument extractors and member wrappers.
//
// An instance of a class with payload type `P` is a `NativeObject<P>`: the
// object header, the payload, then the borrow flag. No class has an
// instance dict, a weak-reference slot, comparison, hashing or GC support.
//
// Defining a class:
//   PyType_Slot slots[] = {
//       {Py_tp_new, reinterpret_cast<void*>(refuse_instantiation)},
//       {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_native_object<P>)},
//       {Py_tp_getset, getsets}, {Py_tp_methods, methods}, {0, nullptr}};
//   PyType_Spec spec = {"_tesvaro_native_engine.Name",
//                       sizeof(NativeObject<P>), 0, Py_TPFLAGS_DEFAULT, slots};
//   LazyType name_type(&spec, "Name");
// then `name_type.get()` (module registration) or `name_type.require()`
// (everyone else), `create_native_object<P>(type, payload)`,
// `extract_shared<P>(object, type)`, and the `getter_wrapper`,
// `method_noargs_wrapper`, `method_args_wrapper` templates for members.
#pragma once

#include <atomic>
#include <new>
#include <string>
#include <utility>

#include "binding/args.h"
#include "binding/borrow.h"
#include "binding/error.h"
#include "binding/guard.h"
#include "binding/python.h"
#include "binding/ref.h"

namespace tesvaro::binding {

template <typename Payload>
struct NativeObject {
  PyObject_HEAD Payload payload;
  BorrowFlag borrow;
};

template <typename Payload>
NativeObject<Payload>* native_cast(PyObject* object) noexcept {
  return reinterpret_cast<NativeObject<Payload>*>(object);
}

// A type object built from its spec on first successful use and then kept
// for the rest of the process (never released). Calls are serialised by
// the GIL; should two threads race through a GIL switch inside the build,
// one type object is published and the other dropped.
class LazyType {
 public:
  constexpr LazyType(PyType_Spec* spec, const char* class_name) noexcept
      : spec_(spec), class_name_(class_name) {}
  LazyType(const LazyType&) = delete;
  LazyType& operator=(const LazyType&) = delete;

  // The type object (borrowed), or the Python error of the build.
  Result<PyTypeObject*> get();
  // As get(), but a failed build is fatal for the call: the Python error
  // goes to the unraisable-exception hook and an InternalFault
  // "failed to create type object for `{class_name}`" is thrown.
  PyTypeObject* require();
  const char* class_name() const noexcept { return class_name_; }

 private:
  PyType_Spec* spec_;
  const char* class_name_;
  std::atomic<PyTypeObject*> type_{nullptr};
};

// The Py_tp_new slot of every class: TypeError
// "cannot create '{__module__}.{__qualname__}' instances".
PyObject* refuse_instantiation(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept;

// A new instance of `type` (allocated by the type's tp_alloc, as
// object.__new__ would) holding `payload`, borrow flag 0.
template <typename Payload>
Result<Ref> create_native_object(PyTypeObject* type, Payload payload) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  if (alloc == nullptr) return Error::fetch();
  PyObject* object = alloc(type, 0);
  if (object == nullptr) return Error::fetch();
  auto* native = native_cast<Payload>(object);
  new (&native->payload) Payload(std::move(payload));
  new (&native->borrow) BorrowFlag();
  return Ref::steal(object);
}

// The Py_tp_dealloc slot for payload `Payload`: destroys the payload (under
// the fault guard), frees the memory through the type's tp_free and drops
// the instance's reference to its type.
template <typename Payload>
void dealloc_native_object(PyObject* object) noexcept {
  PyTypeObject* type = Py_TYPE(object);
  call_guard_void([object] {
    auto* native = native_cast<Payload>(object);
    native->payload.~Payload();
    native->borrow.~BorrowFlag();
  });
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(object);
  Py_DECREF(type);
}

// The qualified name of a type (e.g. "NativeRecordHandle", "int").
std::string type_qualname(PyTypeObject* type);

// An argument object of class `type` (or a subclass) with a shared borrow
// held, for the rest of the call. Move-only.
template <typename Payload>
class Shared {
 public:
  Shared(Ref object, SharedBorrow borrow)
      : object_(std::move(object)), borrow_(std::move(borrow)) {}
  Shared(Shared&&) noexcept = default;
  Shared& operator=(Shared&& other) noexcept {
    borrow_ = std::move(other.borrow_);
    object_ = std::move(other.object_);
    return *this;
  }
  ~Shared() { borrow_.release(); }  // the borrow goes before the reference

  const Payload& operator*() const { return native_cast<Payload>(object_.get())->payload; }
  const Payload* operator->() const { return &**this; }
  PyObject* object() const { return object_.get(); }

 private:
  Ref object_;
  SharedBorrow borrow_;
};

// As `Shared`, with an exclusive borrow: the payload may be changed.
template <typename Payload>
class Exclusive {
 public:
  Exclusive(Ref object, ExclusiveBorrow borrow)
      : object_(std::move(object)), borrow_(std::move(borrow)) {}
  Exclusive(Exclusive&&) noexcept = default;
  Exclusive& operator=(Exclusive&& other) noexcept {
    borrow_ = std::move(other.borrow_);
    object_ = std::move(other.object_);
    return *this;
  }
  ~Exclusive() { borrow_.release(); }

  Payload& operator*() const { return native_cast<Payload>(object_.get())->payload; }
  Payload* operator->() const { return &**this; }
  PyObject* object() const { return object_.get(); }

 private:
  Ref object_;
  ExclusiveBorrow borrow_;
};

// Class check: `object` is of `type` or a subclass; else the wrong-class
// TypeError naming the type's qualified name.
Status check_instance(PyObject* object, PyTypeObject* type);

// Class check, then a shared borrow (RuntimeError "Already mutably
// borrowed"). The error carries no note: callers add it.
template <typename Payload>
Result<Shared<Payload>> extract_shared(PyObject* object, PyTypeObject* type) {
  TNE_TRY(check_instance(object, type));
  TNE_ASSIGN_OR_RETURN(SharedBorrow borrow,
                       SharedBorrow::take(native_cast<Payload>(object)->borrow));
  return Shared<Payload>(Ref::borrow(object), std::move(borrow));
}

// Class check, then an exclusive borrow (RuntimeError "Already borrowed").
template <typename Payload>
Result<Exclusive<Payload>> extract_exclusive(PyObject* object, PyTypeObject* type) {
  TNE_TRY(check_instance(object, type));
  TNE_ASSIGN_OR_RETURN(ExclusiveBorrow borrow,
                       ExclusiveBorrow::take(native_cast<Payload>(object)->borrow));
  return Exclusive<Payload>(Ref::borrow(object), std::move(borrow));
}

// Shared borrow of `self` (an instance of the class itself).
template <typename Payload>
Result<Shared<Payload>> borrow_self(PyObject* self) {
  TNE_ASSIGN_OR_RETURN(SharedBorrow borrow, SharedBorrow::take(native_cast<Payload>(self)->borrow));
  return Shared<Payload>(Ref::borrow(self), std::move(borrow));
}

// PyGetSetDef getter: shared borrow of self, then Fn(payload).
template <typename Payload, Result<Ref> (*Fn)(const Payload&)>
PyObject* getter_wrapper(PyObject* self, void*) noexcept {
  return call_guard([self]() -> Result<Ref> {
    TNE_ASSIGN_OR_RETURN(auto borrowed, borrow_self<Payload>(self));
    return Fn(*borrowed);
  });
}

// METH_NOARGS method: shared borrow of self, then Fn(self, payload).
template <typename Payload, Result<Ref> (*Fn)(PyObject*, const Payload&)>
PyObject* method_noargs_wrapper(PyObject* self, PyObject*) noexcept {
  return call_guard([self]() -> Result<Ref> {
    TNE_ASSIGN_OR_RETURN(auto borrowed, borrow_self<Payload>(self));
    return Fn(self, *borrowed);
  });
}

// METH_VARARGS | METH_KEYWORDS method: arguments matched against `Spec`,
// shared borrow of self, then Fn(self, payload, args).
template <typename Payload, const ArgSpec& Spec,
          Result<Ref> (*Fn)(PyObject*, const Payload&, const Args&)>
PyObject* method_args_wrapper(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return call_guard([=]() -> Result<Ref> {
    TNE_ASSIGN_OR_RETURN(Args matched, match_arguments(Spec, args, kwargs));
    TNE_ASSIGN_OR_RETURN(auto borrowed, borrow_self<Payload>(self));
    return Fn(self, *borrowed, matched);
  });
}

// Py_tp_repr slot: shared borrow of self, then Fn(payload).
template <typename Payload, Result<Ref> (*Fn)(const Payload&)>
PyObject* repr_wrapper(PyObject* self) noexcept {
  return getter_wrapper<Payload, Fn>(self, nullptr);
}

}  // namespace tesvaro::binding

// Entry wrappers of module functions.
//
// A module function that takes arguments is implemented as
//   Result<Ref> impl(PyObject* module, const Args& args);
// and one that takes none as
//   Result<Ref> impl(PyObject* module);
// `args_entry<Spec, impl>` / `noargs_entry<impl>` are the C functions the
// interpreter calls (METH_VARARGS | METH_KEYWORDS / METH_NOARGS): they
// match the arguments against `Spec` and run the implementation inside the
// call guard. No implementation code runs when matching fails.
#pragma once

#include "binding/args.h"
#include "binding/error.h"
#include "binding/guard.h"
#include "binding/python.h"
#include "binding/ref.h"

namespace tesvaro::binding {

// A C entry function as the PyCFunction of a PyMethodDef (whatever its
// calling form), without a cast-function-type warning.
template <typename Function>
PyCFunction as_cfunction(Function function) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function));
}

using ArgsImpl = Result<Ref> (*)(PyObject* module, const Args& args);
using NoArgsImpl = Result<Ref> (*)(PyObject* module);

template <const ArgSpec& Spec, ArgsImpl Impl>
PyObject* args_entry(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  return call_guard([=]() -> Result<Ref> {
    TNE_ASSIGN_OR_RETURN(Args matched, match_arguments(Spec, args, kwargs));
    return Impl(module, matched);
  });
}

template <NoArgsImpl Impl>
PyObject* noargs_entry(PyObject* module, PyObject*) noexcept {
  return call_guard([=]() -> Result<Ref> { return Impl(module); });
}

}  // namespace tesvaro::binding

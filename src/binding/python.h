// The one place that includes the interpreter's header.
//
// Every file of the module includes this header instead of <Python.h>.
// The build defines Py_LIMITED_API=0x030C0000: only calls of the limited
// (stable) C API of CPython 3.12 may be used anywhere in the module.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

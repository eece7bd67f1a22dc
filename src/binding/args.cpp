// Argument matching and conversions.
#include "binding/args.h"

#include <array>
#include <string>

#include "binding/guard.h"

namespace tesvaro::binding {
namespace {

Error type_error(const std::string& message) { return type_error_from_message(message); }

}  // namespace

// The format string drives the match: for count 3, required 1 and function name "f" it becomes
// "O|OO:f". The result keeps a pointer to `spec` and borrowed argument references, so `spec` must
// outlive it and the caller must keep `args` and `kwargs` alive.
Result<Args> match_arguments(const ArgSpec& spec, PyObject* args, PyObject* kwargs) {
  // Checked before anything is built: a count above 8 would write past the fixed arrays below, and
  // a required number above the count would give the format more "O" codes than there are keyword
  // names.
  if (spec.count > kMaxParameters || spec.required > spec.count)
    throw InternalFault(std::string("bad parameter list of ") + spec.function_name + "()");
  // The interpreter's own matcher does the work, so that every mismatch is
  // reported exactly as the running interpreter reports it for a built-in
  // function: "O" per parameter, "|" before the first one with a default,
  // then ":" and the function name.
  std::string format(spec.required, 'O');
  if (spec.count > spec.required) {
    format += '|';
    format.append(spec.count - spec.required, 'O');
  }
  format += ':';
  format += spec.function_name;
  // The parser finds the end of the names by a null entry. The extra slot keeps that entry present
  // even when all eight parameters are used.
  std::array<char*, kMaxParameters + 1> keywords{};
  for (std::size_t i = 0; i < spec.count; ++i) {
    keywords[i] = const_cast<char*>(spec.parameters[i]);
  }
  // Omitted parameters keep their null value.
  std::array<PyObject*, kMaxParameters> values{};
  // All eight addresses are passed whatever the count is; the parser writes through one per "O" in
  // the format and leaves the rest alone. Raising the constant without extending the call would
  // leave parameters with no slot to be stored in.
  static_assert(kMaxParameters == 8, "the call below passes one slot per parameter");
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), keywords.data(), &values[0],
                                   &values[1], &values[2], &values[3], &values[4], &values[5],
                                   &values[6], &values[7])) {
    return Error::fetch();
  }
  Args matched(spec);
  for (std::size_t i = 0; i < spec.count; ++i) matched.set(i, values[i]);
  return matched;
}

// ---------------------------------------------------------------------------

Error wrong_class_error(PyObject* object, std::string_view class_name) {
  // Handled apart because the general path would print the type name, 'NoneType', instead of
  // 'None'.
  if (object == Py_None) {
    return type_error("'None' is not an instance of '" + std::string(class_name) + "'");
  }
  PyObject* name = PyType_GetQualName(Py_TYPE(object));
  if (name == nullptr) return Error::fetch();
  // `text` below points into the name object's own UTF-8 buffer, so this reference must be held
  // until the text has been copied into the message.
  Ref name_ref = Ref::steal(name);
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name, &size);
  if (text == nullptr) return Error::fetch();
  // Appended piece by piece: GCC 12 at -O3 misreports `"'" + std::string(...)`
  // as an overlapping memcpy (-Werror=restrict).
  std::string message = "'";
  message.append(text, static_cast<std::size_t>(size));
  message += "' object is not an instance of '";
  message += class_name;
  message += "'";
  return type_error(message);
}

Result<std::string_view> to_string_view(PyObject* object) {
  if (!PyUnicode_Check(object)) return wrong_class_error(object, "str");
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);
  if (text == nullptr) return Error::fetch();
  return std::string_view(text, static_cast<std::size_t>(size));
}

Result<std::string> to_string(PyObject* object) {
  // The view is copied into an owned string before returning, so the result no longer depends on
  // the Python object staying alive.
  TNE_ASSIGN_OR_RETURN(std::string_view text, to_string_view(object));
  return std::string(text);
}

Result<std::uint64_t> to_u64(PyObject* object) {
  // Owns the integer made by __index__ until the conversion is done; `value` merely points at it,
  // or at `object` when that is already an int.
  Ref index;
  PyObject* value = object;
  // PyLong_AsUnsignedLongLong does not call __index__ itself and rejects non-int objects, so the
  // integer has to be obtained first.
  if (!PyLong_Check(object)) {
    index = Ref::steal(PyNumber_Index(object));
    if (!index) return Error::fetch();
    value = index.get();
  }
  unsigned long long result = PyLong_AsUnsignedLongLong(value);
  // The failure value is also a legal result: 18446744073709551615 converts to the same bits with
  // no exception set. The error indicator tells the two apart, so an input of -1 ends here as an
  // OverflowError while 2^64-1 passes.
  if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return Error::fetch();
  return static_cast<std::uint64_t>(result);
}

Result<std::int64_t> to_i64(PyObject* object) {
  Ref index;
  PyObject* value = object;
  if (!PyLong_Check(object)) {
    index = Ref::steal(PyNumber_Index(object));
    if (!index) return Error::fetch();
    value = index.get();
  }
  long long result = PyLong_AsLongLong(value);
  // As in to_u64, -1 is both the failure value and an ordinary input, so the error indicator
  // decides.
  if (result == -1 && PyErr_Occurred()) return Error::fetch();
  return static_cast<std::int64_t>(result);
}

Result<std::uint32_t> to_u32(PyObject* object) {
  TNE_ASSIGN_OR_RETURN(std::int64_t value, to_i64(object));
  // The range is tested in 64 bits before narrowing: 4294967296 would otherwise become 0 and -1
  // would become 4294967295. Values beyond the signed 64-bit range, such as 2^63, have already
  // failed in to_i64 with the interpreter's own message.
  if (value < 0 || value > 0xFFFFFFFFLL) {
    return Error::lazy(PyExc_OverflowError, "out of range integral type conversion attempted");
  }
  return static_cast<std::uint32_t>(value);
}

namespace {

// The type of `object` is NumPy's boolean scalar type.
Result<bool> is_numpy_bool(PyObject* object) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
  Ref module = Ref::steal(PyObject_GetAttrString(type, "__module__"));
  if (!module) {
    // The lookup's exception is dropped here; left pending, it would disturb the C API calls that
    // to_bool goes on to make for its own error.
    PyErr_Clear();
    return false;
  }
  // The type check comes first because the comparison requires a str, and a class may set
  // __module__ to any object.
  if (!PyUnicode_Check(module.get()) ||
      PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) {
    return false;
  }
  Ref name = Ref::steal(PyObject_GetAttrString(type, "__name__"));
  if (!name) {
    PyErr_Clear();
    return false;
  }
  if (!PyUnicode_Check(name.get())) return false;
  return PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
         PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0;
}

}  // namespace

Result<bool> to_bool(PyObject* object) {
  // Compared by identity, since True and False are singletons. Truthiness is not consulted, so the
  // integer 1 is rejected.
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  TNE_ASSIGN_OR_RETURN(bool numpy_bool, is_numpy_bool(object));
  if (numpy_bool) {
    // Looked up on the type and called with the object as its argument, the way the interpreter
    // treats special methods, so an attribute set on the instance has no effect.
    Ref method = Ref::steal(
        PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__bool__"));
    if (!method) return Error::fetch();
    Ref result = Ref::steal(PyObject_CallFunctionObjArgs(method.get(), object, nullptr));
    if (!result) return Error::fetch();
    if (result.get() == Py_True) return true;
    if (result.get() == Py_False) return false;
    // The message names the type of what __bool__ returned, not of the argument: a result of 1 is
    // reported as an 'int' object.
    return wrong_class_error(result.get(), "bool");
  }
  return wrong_class_error(object, "bool");
}

Result<PyObject*> to_dict(PyObject* object) {
  if (!PyDict_Check(object)) return wrong_class_error(object, "dict");
  return object;
}

// ---------------------------------------------------------------------------

namespace {

// Passes a success through untouched; the exception object needed to carry the note is made on
// failure alone.
template <typename T>
Result<T> noted(const Args& args, std::size_t index, Result<T> result) {
  if (result.ok()) return result;
  return argument_error(args, index, std::move(result).take_error());
}

// Guards the conversions against a null object. Reaching the throw means that a function reads a
// parameter with a default through an accessor that has no answer for omission, which is a mistake
// in the binding, not in the Python call, so it is a fault and not an Error.
PyObject* given(const Args& args, std::size_t index) {
  PyObject* value = args.get(index);
  if (value == nullptr)
    throw InternalFault(std::string("argument '") + args.name(index) + "' of " +
                        args.spec().function_name + "() is omitted but has no default");
  return value;
}

}  // namespace

Result<std::string> arg_string(const Args& args, std::size_t index) {
  // `given` runs before the conversion, so an omitted argument throws before its null pointer can
  // reach the C API. The other plain accessors follow the same pattern.
  return noted(args, index, to_string(given(args, index)));
}

Result<std::optional<std::string>> arg_optional_string(const Args& args, std::size_t index) {
  if (args.none_or_omitted(index)) return std::optional<std::string>();
  // arg_string has already added the note, so the error is returned as it is; wrapping it in
  // `noted` again would attach the note twice.
  TNE_ASSIGN_OR_RETURN(std::string text, arg_string(args, index));
  return std::optional<std::string>(std::move(text));
}

Result<std::string> arg_string_or(const Args& args, std::size_t index, std::string_view fallback) {
  if (args.omitted(index)) return std::string(fallback);
  return arg_string(args, index);
}

Result<std::uint64_t> arg_u64(const Args& args, std::size_t index) {
  return noted(args, index, to_u64(given(args, index)));
}

Result<std::optional<std::uint64_t>> arg_optional_u64(const Args& args, std::size_t index) {
  if (args.none_or_omitted(index)) return std::optional<std::uint64_t>();
  TNE_ASSIGN_OR_RETURN(std::uint64_t value, arg_u64(args, index));
  // A given 0 becomes an engaged optional holding 0, distinct from the empty one for None or
  // omission.
  return std::optional<std::uint64_t>(value);
}

Result<std::int64_t> arg_i64(const Args& args, std::size_t index) {
  return noted(args, index, to_i64(given(args, index)));
}

Result<std::uint32_t> arg_u32(const Args& args, std::size_t index) {
  return noted(args, index, to_u32(given(args, index)));
}

Result<std::uint32_t> arg_u32_or(const Args& args, std::size_t index, std::uint32_t fallback) {
  // The fallback is returned without any conversion, so it cannot fail.
  if (args.omitted(index)) return fallback;
  return arg_u32(args, index);
}

Result<bool> arg_bool(const Args& args, std::size_t index) {
  return noted(args, index, to_bool(given(args, index)));
}

Result<PyObject*> arg_dict(const Args& args, std::size_t index) {
  // The pointer is borrowed from the caller's arguments; code that keeps the dict beyond the call
  // must take its own reference.
  return noted(args, index, to_dict(given(args, index)));
}

}  // namespace tesvaro::binding

// Errors and results.
//
// Every operation of the module returns a `Result<T>`: its value, or an
// `Error` that travels up unchanged to the module boundary (the call guard,
// guard.h), where it becomes the raised Python exception. An `Error` is one
// of:
//   - a `NativeError`, the engine's own error value: `schema_error(msg)`
//     (raised as ValueError "native schema error: {msg}") or
//     `stale_handle_error(msg)` (raised as RuntimeError
//     "native stale handle: {msg}");
//   - a lazy error: an exception class and its message; the exception
//     object is made only when it is raised (`value_error_from_message`,
//     `value_error_from_static`, `syntax_error_from_message`,
//     `runtime_error_from_message`, `lazy_error`);
//   - a captured Python exception (`Error::fetch()` after a C API call
//     failed), carried with its class, message, notes and traceback.
//
// Internal faults are not `Error`s: they are C++ exceptions (see
// `InternalFault` in guard.h) that the call guard turns into the binding
// layer's fault exception.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "binding/python.h"
#include "binding/ref.h"

namespace tesvaro::binding {

enum class NativeErrorForm { kSchema, kStaleHandle };

// The engine's own error value.
struct NativeError {
  NativeErrorForm form;
  std::string message;
};

inline NativeError schema_error(std::string message) {
  return NativeError{NativeErrorForm::kSchema, std::move(message)};
}
inline NativeError stale_handle_error(std::string message) {
  return NativeError{NativeErrorForm::kStaleHandle, std::move(message)};
}

class Error {
 public:
  Error(NativeError native) : value_(std::move(native)) {}  // NOLINT: implicit on purpose

  // The exception currently raised in the interpreter, taken over (the
  // error indicator is cleared). When none is set, an internal fault.
  static Error fetch();
  // An exception of class `type` (a built-in class such as
  // PyExc_ValueError, kept borrowed: built-in classes live for the whole
  // process) whose only argument is `message`.
  static Error lazy(PyObject* type, std::string message) {
    return Error(Lazy{type, std::move(message)});
  }
  // A captured exception object (must not be null).
  static Error from_exception(Ref exception) { return Error(std::move(exception)); }

  bool is_native() const { return std::holds_alternative<NativeError>(value_); }
  // Only for `is_native()` errors.
  const NativeError& native() const { return std::get<NativeError>(value_); }

  // Makes this error the interpreter's current exception.
  void restore() &&;
  // Makes the exception object (a new reference); the error is consumed.
  // Only an internal fault (memory exhaustion) can keep it from being made.
  Ref into_exception() &&;

 private:
  struct Lazy {
    PyObject* type;
    std::string message;
  };
  explicit Error(Lazy lazy) : value_(std::move(lazy)) {}
  explicit Error(Ref exception) : value_(std::move(exception)) {}
  std::variant<NativeError, Lazy, Ref> value_;
};

// The lazy exception constructors.
inline Error value_error_from_message(std::string message) {
  return Error::lazy(PyExc_ValueError, std::move(message));
}
inline Error value_error_from_static(std::string_view message) {
  return Error::lazy(PyExc_ValueError, std::string(message));
}
inline Error syntax_error_from_message(std::string message) {
  return Error::lazy(PyExc_SyntaxError, std::move(message));
}
inline Error runtime_error_from_message(std::string message) {
  return Error::lazy(PyExc_RuntimeError, std::move(message));
}
inline Error type_error_from_message(std::string message) {
  return Error::lazy(PyExc_TypeError, std::move(message));
}

// Adds the note "while processing '{name}'" to the error through the
// exception's add_note method (the error is made into its exception object
// first). A failure of add_note is dropped and the error kept without the
// note.
Error with_argument_note(Error error, std::string_view name);

// A value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::in_place_index<0>, std::move(value)) {}                   // NOLINT
  Result(Error error) : value_(std::in_place_index<1>, std::move(error)) {}               // NOLINT
  Result(NativeError error) : value_(std::in_place_index<1>, Error(std::move(error))) {}  // NOLINT

  bool ok() const { return value_.index() == 0; }
  T& value() & { return std::get<0>(value_); }
  const T& value() const& { return std::get<0>(value_); }
  T&& value() && { return std::get<0>(std::move(value_)); }
  T* operator->() { return &value(); }
  T& operator*() & { return value(); }
  Error& error() & { return std::get<1>(value_); }
  Error take_error() && { return std::get<1>(std::move(value_)); }

 private:
  std::variant<T, Error> value_;
};

// Success, or an error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::in_place, std::move(error)) {}               // NOLINT
  Result(NativeError error) : error_(std::in_place, Error(std::move(error))) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  Error& error() & { return *error_; }
  Error take_error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};
using Status = Result<void>;

// A failed C API call (null result or -1) with the Python error set.
inline Status check_status(int rc) {
  if (rc < 0) return Error::fetch();
  return {};
}
// A C API call returning a new reference; null means failure with the
// Python error set.
inline Result<Ref> check_new(PyObject* object) {
  if (object == nullptr) return Error::fetch();
  return Ref::steal(object);
}

}  // namespace tesvaro::binding

#define TNE_CONCAT_INNER(a, b) a##b
#define TNE_CONCAT(a, b) TNE_CONCAT_INNER(a, b)

// Returns the error of a failed Result<T> (or Status) expression.
#define TNE_TRY(expr)                                                          \
  do {                                                                         \
    auto&& tne_try_result_ = (expr);                                           \
    if (!tne_try_result_.ok()) return std::move(tne_try_result_).take_error(); \
  } while (0)

// `TNE_ASSIGN_OR_RETURN(auto x, f());` declares x with the value of f(),
// or returns its error.
#define TNE_ASSIGN_OR_RETURN(decl, expr) \
  TNE_ASSIGN_OR_RETURN_IMPL(TNE_CONCAT(tne_result_, __LINE__), decl, expr)
#define TNE_ASSIGN_OR_RETURN_IMPL(tmp, decl, expr)   \
  auto tmp = (expr);                                 \
  if (!tmp.ok()) return std::move(tmp).take_error(); \
  decl = std::move(tmp).value()

// The error value of the composition libraries (template extraction,
// package v2, assembly states, materialization): plain C++, no Python.
//
// A `CoreError` is one of
//   - a schema error: bad content, raised by the module layer as
//     ValueError "native schema error: {message}";
//   - a stale handle: closed engine, foreign or unknown handle, raised as
//     RuntimeError "native stale handle: {message}";
//   - a syntax error: the parser's text and the filename of the source it
//     parsed, raised as SyntaxError "{message} in {filename}".
// The module layer turns one into its Python error with
// `engine::core_error_to_error` (engine_core/core_error_map.h).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tesvaro::core {

enum class CoreErrorKind { kSchema, kStaleHandle, kSyntax };

struct CoreError {
  CoreErrorKind kind = CoreErrorKind::kSchema;
  std::string message;
  std::string filename;  // kSyntax only
};

inline CoreError schema_error(std::string message) {
  return CoreError{CoreErrorKind::kSchema, std::move(message), {}};
}
inline CoreError stale_handle_error(std::string message) {
  return CoreError{CoreErrorKind::kStaleHandle, std::move(message), {}};
}
inline CoreError syntax_error(std::string parser_text, std::string filename) {
  return CoreError{CoreErrorKind::kSyntax, std::move(parser_text), std::move(filename)};
}

// A value or a CoreError.
template <typename T>
class [[nodiscard]] CoreResult {
 public:
  CoreResult(T value) : value_(std::in_place_index<0>, std::move(value)) {}          // NOLINT
  CoreResult(CoreError error) : value_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return value_.index() == 0; }
  T& value() & { return std::get<0>(value_); }
  const T& value() const& { return std::get<0>(value_); }
  T&& value() && { return std::get<0>(std::move(value_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const CoreError& error() const& { return std::get<1>(value_); }
  CoreError take_error() && { return std::get<1>(std::move(value_)); }

 private:
  std::variant<T, CoreError> value_;
};

// Success, or a CoreError.
template <>
class [[nodiscard]] CoreResult<void> {
 public:
  CoreResult() = default;
  CoreResult(CoreError error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  const CoreError& error() const& { return error_; }
  CoreError take_error() && { return std::move(error_); }

 private:
  CoreError error_;
  bool failed_ = false;
};
using CoreStatus = CoreResult<void>;

}  // namespace tesvaro::core

// Returns the error of a failed CoreResult<T> (or CoreStatus) expression.
#define CORE_TRY(expr)                                                           \
  do {                                                                           \
    auto&& core_try_result_ = (expr);                                            \
    if (!core_try_result_.ok()) return std::move(core_try_result_).take_error(); \
  } while (0)

#define CORE_CONCAT_INNER(a, b) a##b
#define CORE_CONCAT(a, b) CORE_CONCAT_INNER(a, b)

// `CORE_ASSIGN_OR_RETURN(auto x, f());` declares x with the value of f(),
// or returns its error.
#define CORE_ASSIGN_OR_RETURN(decl, expr) \
  CORE_ASSIGN_OR_RETURN_IMPL(CORE_CONCAT(core_result_, __LINE__), decl, expr)
#define CORE_ASSIGN_OR_RETURN_IMPL(tmp, decl, expr)  \
  auto tmp = (expr);                                 \
  if (!tmp.ok()) return std::move(tmp).take_error(); \
  decl = std::move(tmp).value()

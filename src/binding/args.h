// Argument matching and argument conversions.
//
// A module function that takes arguments is called with a positional tuple
// and a keyword dict (METH_VARARGS | METH_KEYWORDS). `match_arguments`
// binds them to the function's parameters, all positional-or-keyword, the
// first `required` of them without default. The interpreter's own keyword
// parser does the matching, so mismatches raise TypeError in the running
// interpreter's wording for built-in functions, naming the function, e.g.
// (CPython 3.12)
//   "engine_close() missing required argument 'handle' (pos 1)"
//   "engine_close() takes at most 1 argument (2 given)"
//   "argument for parse_module() given by name ('source') and position (1)"
//   "'x' is an invalid keyword argument for engine_create()"
//
// The implementation then converts its arguments one by one, in parameter
// order, with the `arg_*` functions below: each failure keeps the class and
// message of the conversion's exception and gains the note
// "while processing '{parameter}'".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"

namespace tesvaro::binding {

inline constexpr std::size_t kMaxParameters = 8;

// The parameter list of one function (a static constant).
struct ArgSpec {
  const char* function_name;
  std::array<const char*, kMaxParameters> parameters;  // the first `count` are used
  std::size_t count;
  std::size_t required;  // parameters without default (they come first)
};

// Matched arguments: borrowed references valid for the call, one per
// parameter, null for an omitted parameter (distinct from an explicit None).
class Args {
 public:
  explicit Args(const ArgSpec& spec) : spec_(&spec) {}
  const ArgSpec& spec() const { return *spec_; }
  std::size_t size() const { return spec_->count; }
  // The argument object, or null when omitted.
  PyObject* get(std::size_t index) const { return values_[index]; }
  bool omitted(std::size_t index) const { return values_[index] == nullptr; }
  // Omitted or given as None.
  bool none_or_omitted(std::size_t index) const {
    return values_[index] == nullptr || values_[index] == Py_None;
  }
  const char* name(std::size_t index) const { return spec_->parameters[index]; }
  void set(std::size_t index, PyObject* value) { values_[index] = value; }

 private:
  const ArgSpec* spec_;
  std::array<PyObject*, kMaxParameters> values_{};
};

// Matches a positional tuple and a keyword dict (may be null) to `spec`.
Result<Args> match_arguments(const ArgSpec& spec, PyObject* args, PyObject* kwargs);

// ---------------------------------------------------------------------------
// Conversions of one Python object. Failures are the conversion's own
// Python error, without a note.

// "'{type qualname}' object is not an instance of '{class_name}'", or
// "'None' is not an instance of '{class_name}'" when `object` is None.
Error wrong_class_error(PyObject* object, std::string_view class_name);

// A `str` (or subclass), encoded strictly as UTF-8 (a lone surrogate fails
// with UnicodeEncodeError); any other object: wrong-class TypeError ('str').
Result<std::string> to_string(PyObject* object);
// The UTF-8 text of a str, viewed (valid while the object lives).
Result<std::string_view> to_string_view(PyObject* object);
// An `int` (or subclass, so True is 1), or an object with __index__;
// 0..2^64-1. Errors: the interpreter's TypeError / OverflowError.
Result<std::uint64_t> to_u64(PyObject* object);
// As to_u64, in the signed 64-bit range (OverflowError outside).
Result<std::int64_t> to_i64(PyObject* object);
// Read as signed 64-bit, then 0..4294967295 (OverflowError outside).
Result<std::uint32_t> to_u32(PyObject* object);
// True or False; or a NumPy boolean scalar (type named "bool_" or "bool" in
// module "numpy"), through its __bool__, whose result must be True or False.
// Anything else: wrong-class TypeError ('bool').
Result<bool> to_bool(PyObject* object);
// A `dict` or subclass: the object itself (borrowed); else the wrong-class
// TypeError ('dict').
Result<PyObject*> to_dict(PyObject* object);

// ---------------------------------------------------------------------------
// Argument conversions: as above, for parameter `index` of `args`, with the
// note "while processing '{name}'" on failure. The argument must not be
// omitted unless the function says what omission gives.

Result<std::string> arg_string(const Args& args, std::size_t index);
// Omitted or None: nullopt; else a str.
Result<std::optional<std::string>> arg_optional_string(const Args& args, std::size_t index);
// Omitted: `fallback`; else a str (None is a wrong-class TypeError).
Result<std::string> arg_string_or(const Args& args, std::size_t index, std::string_view fallback);
Result<std::uint64_t> arg_u64(const Args& args, std::size_t index);
// Omitted or None: nullopt; else an unsigned 64-bit integer.
Result<std::optional<std::uint64_t>> arg_optional_u64(const Args& args, std::size_t index);
Result<std::int64_t> arg_i64(const Args& args, std::size_t index);
// An unsigned 32-bit integer (to_u32: OverflowError outside 0..4294967295).
Result<std::uint32_t> arg_u32(const Args& args, std::size_t index);
// Omitted: `fallback`; else as arg_u32 (None is a TypeError).
Result<std::uint32_t> arg_u32_or(const Args& args, std::size_t index, std::uint32_t fallback);
Result<bool> arg_bool(const Args& args, std::size_t index);
// The dict itself, borrowed.
Result<PyObject*> arg_dict(const Args& args, std::size_t index);

// Adds the argument note for parameter `index` to an error.
inline Error argument_error(const Args& args, std::size_t index, Error error) {
  return with_argument_note(std::move(error), args.name(index));
}

}  // namespace tesvaro::binding

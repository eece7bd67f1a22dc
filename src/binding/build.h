// Building result objects.
//
// Results are fresh Python objects made per call. Every builder returns
// the new object or the interpreter's Python error (only memory exhaustion
// can cause one); a partial result is dropped with its builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"

namespace tesvaro::binding {

Result<Ref> new_str(std::string_view utf8);
// A str from generalized UTF-8: a lone surrogate's three-byte encoding
// becomes that surrogate (as the `ast` builder makes string constants).
Result<Ref> new_str_surrogatepass(std::string_view text);
Result<Ref> new_int(std::uint64_t value);
Result<Ref> new_int_signed(std::int64_t value);
Result<Ref> new_float(double value);
Ref new_bool(bool value) noexcept;
Ref new_none() noexcept;

// A dict whose keys keep the order of the `set` calls.
class DictBuilder {
 public:
  static Result<DictBuilder> create();
  // Inserts `value` under the str `key`.
  Status set(std::string_view key, Ref value);
  // Inserts a value still being built: its error is returned as is.
  Status set(std::string_view key, Result<Ref> value);
  // Inserts under a key object made beforehand (for many dicts of one form).
  Status set(PyObject* key, Ref value);
  Status set(PyObject* key, Result<Ref> value);
  PyObject* get() const { return dict_.get(); }
  Ref finish() && { return std::move(dict_); }

 private:
  explicit DictBuilder(Ref dict) : dict_(std::move(dict)) {}
  Ref dict_;
};

// A list built by appending.
class ListBuilder {
 public:
  static Result<ListBuilder> create();
  Status append(Ref value);
  Status append(Result<Ref> value);
  PyObject* get() const { return list_.get(); }
  Ref finish() && { return std::move(list_); }

 private:
  explicit ListBuilder(Ref list) : list_(std::move(list)) {}
  Ref list_;
};

// A tuple of a known length, filled in order.
class TupleBuilder {
 public:
  static Result<TupleBuilder> create(std::size_t size);
  // Sets the next item (every item must be set before `finish`).
  void push(Ref value);
  Ref finish() && { return std::move(tuple_); }

 private:
  explicit TupleBuilder(Ref tuple) : tuple_(std::move(tuple)) {}
  Ref tuple_;
  std::size_t next_ = 0;
};

}  // namespace tesvaro::binding

// Typed readers of dict inputs.
//
// `dict` must be a dict or dict subclass (callers make sure). A reader's
// own failure is a schema error naming the key (the conversion's Python
// error is dropped, not chained); an absent key is "missing field: {key}";
// errors raised by Python code that a read runs (key comparison, an
// iterator, __index__, __bool__) pass unchanged, except where a reader
// replaces a conversion error. List readers take any iterable; a value that
// is not iterable raises Python's own TypeError.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"

namespace tesvaro::engine {

// The value under `key` (a new reference), looked up in the dict's own
// storage (no __getitem__ or __missing__ of a subclass runs).
binding::Result<binding::Ref> get_required_field(PyObject* dict, std::string_view key);
// "{} must be a string"
binding::Result<std::string> read_string_field(PyObject* dict, std::string_view key);
// None: nullopt; else "{} must be a string or None"
binding::Result<std::optional<std::string>> read_optional_string_field(PyObject* dict,
                                                                       std::string_view key);
// "{} must be an unsigned integer" (0..2^64-1)
binding::Result<std::uint64_t> read_u64_field(PyObject* dict, std::string_view key);
// None: nullopt; else "{} must be an unsigned integer or None"
binding::Result<std::optional<std::uint64_t>> read_optional_u64_field(PyObject* dict,
                                                                      std::string_view key);
// "{} must be an unsigned integer" (0..4294967295)
binding::Result<std::uint32_t> read_u32_field(PyObject* dict, std::string_view key);
// "{} must be an integer" (signed 64-bit)
binding::Result<std::int64_t> read_i64_field(PyObject* dict, std::string_view key);
// "{} must be a bool" (True/False or a NumPy bool scalar)
binding::Result<bool> read_bool_field(PyObject* dict, std::string_view key);
// "{} must be a dict"; the dict object itself (a new reference)
binding::Result<binding::Ref> read_dict_field(PyObject* dict, std::string_view key);
// "{} entries must be dicts"; the items in iteration order
binding::Result<std::vector<binding::Ref>> read_dict_list_field(PyObject* dict,
                                                                std::string_view key);
// The same read as read_dict_list_field, one entry at a time: `each` runs
// on an entry before the next one is taken from the iterator.
binding::Status for_each_dict_entry(PyObject* dict, std::string_view key,
                                    const std::function<binding::Status(PyObject*)>& each);
// Over a value (not a dict field): "{} entries must be strings"
binding::Result<std::vector<std::string>> read_string_list(PyObject* value,
                                                           std::string_view field_name);
// Over a value: "{} entries must be unsigned integers"
binding::Result<std::vector<std::uint64_t>> read_u64_list(PyObject* value,
                                                          std::string_view field_name);
// The key "name": None gives nullopt; else "{} must be a string or None"
// filled with name.
binding::Result<std::optional<std::string>> read_request_name(PyObject* dict);

}  // namespace tesvaro::engine

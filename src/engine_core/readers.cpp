// Typed readers of dict inputs.
#include "engine_core/readers.h"

#include <string>

#include "binding/args.h"
#include "binding/iterate.h"

namespace tesvaro::engine {

using binding::Error;
using binding::Ref;
using binding::Result;
using binding::schema_error;

namespace {

// Turns fields of Python dicts and items of Python iterables into C++ values, with errors that
// name the offending key. The field readers start from get_required_field, which returns an owned
// reference, then convert the value and pass a failure through replace_error, which swaps the
// Python error for a schema error. The list readers do the same for each item the iterator yields.
// The Result and Status macros leave a reader at the first failure, so no partly filled list is
// returned.
std::string keyed(std::string_view key, std::string_view text) {
  return std::string(key) + std::string(text);
}

// Replaces a failed conversion by the reader's schema error.
template <typename T>
Result<T> replace_error(Result<T> converted, std::string_view key, std::string_view text) {
  if (converted.ok()) return converted;
  // The pending Python exception must go before the schema error is returned, or two errors would
  // be in play. This also discards an exception raised by user code during the conversion, such as
  // one from __index__.
  PyErr_Clear();
  return schema_error(keyed(key, text));
}

using binding::for_each_item;

}  // namespace

Result<Ref> get_required_field(PyObject* dict, std::string_view key) {
  // The length is passed explicitly because a string_view need not end in a zero byte.
  Ref key_object =
      Ref::steal(PyUnicode_DecodeUTF8(key.data(), static_cast<Py_ssize_t>(key.size()), "strict"));
  if (!key_object) return Error::fetch();
  PyObject* value = PyDict_GetItemWithError(dict, key_object.get());
  if (value == nullptr) {
    // A null result has two meanings: the lookup raised, for example in a key's __eq__, or the key
    // is absent. Only the second is a missing field.
    if (PyErr_Occurred()) return Error::fetch();
    return schema_error("missing field: " + std::string(key));
  }
  // The dict lends its reference. Taking an own one keeps the value alive if later Python code
  // changes the dict.
  return Ref::borrow(value);
}

Result<std::string> read_string_field(PyObject* dict, std::string_view key) {
  TNE_ASSIGN_OR_RETURN(Ref value, get_required_field(dict, key));
  return replace_error(binding::to_string(value.get()), key, " must be a string");
}

Result<std::optional<std::string>> read_optional_string_field(PyObject* dict,
                                                              std::string_view key) {
  TNE_ASSIGN_OR_RETURN(Ref value, get_required_field(dict, key));
  // None must be tested before the conversion, which would report it as a wrong type. An absent
  // key has already failed above, so "optional" means that None is allowed, not that the key may
  // be left out.
  if (value.get() == Py_None) return std::optional<std::string>();
  TNE_ASSIGN_OR_RETURN(std::string text, replace_error(binding::to_string(value.get()), key,
                                                       " must be a string or None"));
  return std::optional<std::string>(std::move(text));
}

Result<std::uint64_t> read_u64_field(PyObject* dict, std::string_view key) {
  TNE_ASSIGN_OR_RETURN(Ref value, get_required_field(dict, key));
  return replace_error(binding::to_u64(value.get()), key, " must be an unsigned integer");
}

Result<std::optional<std::uint64_t>> read_optional_u64_field(PyObject* dict, std::string_view key) {
  TNE_ASSIGN_OR_RETURN(Ref value, get_required_field(dict, key));
  if (value.get() == Py_None) return std::optional<std::uint64_t>();
  TNE_ASSIGN_OR_RETURN(std::uint64_t number, replace_error(binding::to_u64(value.get()), key,
                                                           " must be an unsigned integer or None"));
  return std::optional<std::uint64_t>(number);
}

Result<std::uint32_t> read_u32_field(PyObject* dict, std::string_view key) {
  TNE_ASSIGN_OR_RETURN(Ref value, get_required_field(dict, key));
  // A number that is too large gets the same text as a wrong type: 4294967296 also "must be an
  // unsigned integer".
  return replace_error(binding::to_u32(value.get()), key, " must be an unsigned integer");
}

Result<std::int64_t> read_i64_field(PyObject* dict, std::string_view key) {
  TNE_ASSIGN_OR_RETURN(Ref value, get_required_field(dict, key));
  return replace_error(binding::to_i64(value.get()), key, " must be an integer");
}

Result<bool> read_bool_field(PyObject* dict, std::string_view key) {
  TNE_ASSIGN_OR_RETURN(Ref value, get_required_field(dict, key));
  return replace_error(binding::to_bool(value.get()), key, " must be a bool");
}

Result<Ref> read_dict_field(PyObject* dict, std::string_view key) {
  TNE_ASSIGN_OR_RETURN(Ref value, get_required_field(dict, key));
  if (!PyDict_Check(value.get())) return schema_error(keyed(key, " must be a dict"));
  return value;
}

Result<std::vector<Ref>> read_dict_list_field(PyObject* dict, std::string_view key) {
  TNE_ASSIGN_OR_RETURN(Ref value, get_required_field(dict, key));
  std::vector<Ref> items;
  TNE_TRY(for_each_item(value.get(), [&](Ref item) -> binding::Status {
    // Iterating a dict yields its keys, so a single dict given in place of a list fails here when
    // its keys are strings.
    if (!PyDict_Check(item.get())) return schema_error(keyed(key, " entries must be dicts"));
    items.push_back(std::move(item));
    return {};
  }));
  return items;
}

binding::Status for_each_dict_entry(PyObject* dict, std::string_view key,
                                    const std::function<binding::Status(PyObject*)>& each) {
  TNE_ASSIGN_OR_RETURN(Ref value, get_required_field(dict, key));
  return for_each_item(value.get(), [&](Ref item) -> binding::Status {
    if (!PyDict_Check(item.get())) return schema_error(keyed(key, " entries must be dicts"));
    // The entry is only lent to the callback; item releases it afterwards, so a callback that
    // keeps it needs its own reference.
    return each(item.get());
  });
}

Result<std::vector<std::string>> read_string_list(PyObject* value, std::string_view field_name) {
  std::vector<std::string> texts;
  // A str is itself iterable, so "ab" is read as the two entries "a" and "b".
  TNE_TRY(for_each_item(value, [&](Ref item) -> binding::Status {
    TNE_ASSIGN_OR_RETURN(std::string text, replace_error(binding::to_string(item.get()), field_name,
                                                         " entries must be strings"));
    texts.push_back(std::move(text));
    return {};
  }));
  return texts;
}

Result<std::vector<std::uint64_t>> read_u64_list(PyObject* value, std::string_view field_name) {
  std::vector<std::uint64_t> numbers;
  TNE_TRY(for_each_item(value, [&](Ref item) -> binding::Status {
    // One bad item fails the whole read: [1, -2, 3] gives an error and not [1, 3].
    TNE_ASSIGN_OR_RETURN(std::uint64_t number,
                         replace_error(binding::to_u64(item.get()), field_name,
                                       " entries must be unsigned integers"));
    numbers.push_back(number);
    return {};
  }));
  return numbers;
}

Result<std::optional<std::string>> read_request_name(PyObject* dict) {
  // The key "name" must be present even for an unnamed request, which passes None.
  return read_optional_string_field(dict, "name");
}

}  // namespace tesvaro::engine

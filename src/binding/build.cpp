// Result builders.
#include "binding/build.h"

namespace tesvaro::binding {

// The bytes must be well-formed UTF-8: under "strict" a bad sequence, including an encoded lone
// surrogate, comes back as a UnicodeDecodeError.
Result<Ref> new_str(std::string_view utf8) {
  return check_new(
      PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "strict"));
}

// For example, the bytes ED A0 80 give a one-character str holding U+D800, which new_str would
// refuse.
Result<Ref> new_str_surrogatepass(std::string_view text) {
  return check_new(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass"));
}

// For unsigned values: a signed -1 passed here would turn into 18446744073709551615, so signed
// values go through new_int_signed.
Result<Ref> new_int(std::uint64_t value) {
  return check_new(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value)));
}

Result<Ref> new_int_signed(std::int64_t value) {
  return check_new(PyLong_FromLongLong(static_cast<long long>(value)));
}

Result<Ref> new_float(double value) { return check_new(PyFloat_FromDouble(value)); }

// True and False already exist, so nothing is allocated and no Result is needed.
Ref new_bool(bool value) noexcept { return Ref::borrow(value ? Py_True : Py_False); }

Ref new_none() noexcept { return Ref::borrow(Py_None); }

Result<DictBuilder> DictBuilder::create() {
  TNE_ASSIGN_OR_RETURN(Ref dict, check_new(PyDict_New()));
  return DictBuilder(std::move(dict));
}

// PyDict_SetItem takes its own references, so the key and value held here are released on return.
// Setting a key again replaces its value but keeps its first position.
Status DictBuilder::set(std::string_view key, Ref value) {
  TNE_ASSIGN_OR_RETURN(Ref key_object, new_str(key));
  return check_status(PyDict_SetItem(dict_.get(), key_object.get(), value.get()));
}

Status DictBuilder::set(std::string_view key, Result<Ref> value) {
  // Tested before the key is made, so a failed value leaves the dict unchanged.
  if (!value.ok()) return std::move(value).take_error();
  return set(key, std::move(value).value());
}

Status DictBuilder::set(PyObject* key, Ref value) {
  return check_status(PyDict_SetItem(dict_.get(), key, value.get()));
}

Status DictBuilder::set(PyObject* key, Result<Ref> value) {
  if (!value.ok()) return std::move(value).take_error();
  return set(key, std::move(value).value());
}

Result<ListBuilder> ListBuilder::create() {
  TNE_ASSIGN_OR_RETURN(Ref list, check_new(PyList_New(0)));
  return ListBuilder(std::move(list));
}

Status ListBuilder::append(Ref value) {
  // PyList_Append adds its own reference, unlike the tuple setter used in TupleBuilder::push, so
  // `value` is not released into it.
  return check_status(PyList_Append(list_.get(), value.get()));
}

Status ListBuilder::append(Result<Ref> value) {
  if (!value.ok()) return std::move(value).take_error();
  return append(std::move(value).value());
}

Result<TupleBuilder> TupleBuilder::create(std::size_t size) {
  // The slots of a new tuple start out null, and push fills them from index 0 upwards.
  TNE_ASSIGN_OR_RETURN(Ref tuple, check_new(PyTuple_New(static_cast<Py_ssize_t>(size))));
  return TupleBuilder(std::move(tuple));
}

// Must run while the builder holds the sole reference to the tuple, because PyTuple_SetItem
// refuses a shared one.
void TupleBuilder::push(Ref value) {
  // PyTuple_SetItem steals the reference, also on failure; the index is
  // below the size by the caller's contract.
  PyTuple_SetItem(tuple_.get(), static_cast<Py_ssize_t>(next_++), value.release());
}

}  // namespace tesvaro::binding

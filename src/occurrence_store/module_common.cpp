// Module-layer helpers shared by the assembly-state functions.
#include "occurrence_store/module_common.h"

#include "binding/build.h"
#include "engine_core/engine_access.h"

namespace tesvaro::occurrence_store {

using binding::ListBuilder;
using binding::Ref;
using binding::Result;

// Builds a dict with each name set to None, in the order given, and keeps the key objects beside
// it in the same order. Position i in keys_ therefore belongs to the i-th name.
Result<RowKeys> RowKeys::create(std::initializer_list<std::string_view> names) {
  RowKeys keys;
  keys.keys_.reserve(names.size());
  TNE_ASSIGN_OR_RETURN(keys.prototype_, binding::check_new(PyDict_New()));
  for (std::string_view name : names) {
    TNE_ASSIGN_OR_RETURN(Ref key, binding::new_str(name));
    // PyDict_SetItem takes its own references to key and value, so key can still be moved into
    // keys_ afterwards.
    TNE_TRY(binding::check_status(PyDict_SetItem(keys.prototype_.get(), key.get(), Py_None)));
    keys.keys_.push_back(std::move(key));
  }
  return keys;
}

// The copy is shallow: rows share the key objects and start with the prototype's key order. A key
// that is not set afterwards stays None.
Result<Ref> RowKeys::new_row() const { return binding::check_new(PyDict_Copy(prototype_.get())); }

// Slots are filled on first use, and an index beyond them gets a new int on each call. With 3
// slots, two calls for index 2 share one object, while two calls for index 3 each go through
// new_int.
Result<Ref> IndexInts::get(std::uint64_t index) {
  if (index >= ints_.size()) return binding::new_int(index);
  Ref& slot = ints_[static_cast<std::size_t>(index)];
  if (!slot) {
    TNE_ASSIGN_OR_RETURN(slot, binding::new_int(index));
  }
  // The caller gets its own reference and the slot keeps one for later calls.
  return slot.clone();
}

// Takes the value as a Result so that a call building it can be passed straight in; if that
// failed, its error is returned and the dict is not touched. The dict adds its own reference, and
// the one held by value is released on return.
binding::Status set_item(PyObject* dict, PyObject* key, Result<Ref> value) {
  if (!value.ok()) return std::move(value).take_error();
  return binding::check_status(PyDict_SetItem(dict, key, value.value().get()));
}

namespace {

// Both slots of a new PyList_New(2) list are empty until set, so the list is returned only after
// both are filled. The record {4, 7} becomes [4, 7].
Result<Ref> pair_list(Ref occurrence, RecordRef record) {
  TNE_ASSIGN_OR_RETURN(Ref index, binding::new_int(record.template_record_index));
  TNE_ASSIGN_OR_RETURN(Ref list, binding::check_new(PyList_New(2)));
  // PyList_SetItem takes over the references, also when it fails.
  TNE_TRY(binding::check_status(PyList_SetItem(list.get(), 0, occurrence.release())));
  TNE_TRY(binding::check_status(PyList_SetItem(list.get(), 1, index.release())));
  return list;
}

}  // namespace

Result<Ref> record_ref_to_list(RecordRef record) {
  TNE_ASSIGN_OR_RETURN(Ref occurrence, binding::new_int(record.occurrence_index));
  return pair_list(std::move(occurrence), record);
}

// Only the occurrence index goes through the cache; the record index is a new int each time.
Result<Ref> record_ref_to_list(RecordRef record, IndexInts& ints) {
  TNE_ASSIGN_OR_RETURN(Ref occurrence, ints.get(record.occurrence_index));
  return pair_list(std::move(occurrence), record);
}

Result<Ref> string_list(const std::vector<std::string>& items) {
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  for (const std::string& item : items) TNE_TRY(list.append(binding::new_str(item)));
  return std::move(list).finish();
}

// The engine must be open and the handle its own before the index is looked up, since an index
// from another engine could match an unrelated state.
Result<const AssemblyState*> checked_state(const engine::EngineState& engine,
                                           std::uint64_t owner_id, std::uint64_t index) {
  TNE_TRY(engine::check_open(engine));
  TNE_TRY(engine::check_owner(engine, owner_id));
  return engine::lookup_assembly_state(engine, index);
}

}  // namespace tesvaro::occurrence_store

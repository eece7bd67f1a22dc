// Module-layer helpers shared by the assembly-state functions: result
// pieces and the checks of a state handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"
#include "engine_core/engine_state.h"
#include "occurrence_store/assembly_state.h"

namespace tesvaro::occurrence_store {

// The key objects of the rows of one result, made once per call and shared
// by every row (rows are many; their keys are few), and a prototype row
// holding every key, in order, with the value None.
class RowKeys {
 public:
  static binding::Result<RowKeys> create(std::initializer_list<std::string_view> names);
  PyObject* operator[](std::size_t i) const { return keys_[i].get(); }
  // A fresh dict with every key in order (values None, to be set): a copy
  // of the prototype, so its table has its final size from the start.
  binding::Result<binding::Ref> new_row() const;

 private:
  std::vector<binding::Ref> keys_;
  binding::Ref prototype_;
};

// Python ints for the numbers 0..count-1 (occurrence indexes), each made on
// first use and then shared by every place of one result that holds it:
// ints are immutable, and a result mentions one occurrence many times.
class IndexInts {
 public:
  explicit IndexInts(std::size_t count) : ints_(count) {}
  binding::Result<binding::Ref> get(std::uint64_t index);

 private:
  std::vector<binding::Ref> ints_;
};

// dict[key] = value, or the error of the value or of the insert.
binding::Status set_item(PyObject* dict, PyObject* key, binding::Result<binding::Ref> value);

// [occurrence index, template record index]
binding::Result<binding::Ref> record_ref_to_list(RecordRef record);
// The same list, with the occurrence index taken from `ints`.
binding::Result<binding::Ref> record_ref_to_list(RecordRef record, IndexInts& ints);
// A list of str.
binding::Result<binding::Ref> string_list(const std::vector<std::string>& items);

// The closed check, the owner check of the state handle and the state
// index bound, in this order; the state on success (valid until the
// engine's state list is next appended to).
binding::Result<const AssemblyState*> checked_state(const engine::EngineState& engine,
                                                    std::uint64_t owner_id, std::uint64_t index);

}  // namespace tesvaro::occurrence_store

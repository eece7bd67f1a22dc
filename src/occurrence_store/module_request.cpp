// Reading candidate requests from Python dicts.
#include "occurrence_store/module_request.h"

#include <string>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/iterate.h"
#include "engine_core/readers.h"

namespace tesvaro::occurrence_store {

using binding::Ref;
using binding::Result;
using binding::schema_error;
using binding::Status;

namespace {

constexpr std::string_view kBindingsKey = "identifier_bindings";

// One (occurrence index, source name, target name) triple; the conversion
// errors of rejected items are dropped for the reader's messages.
Status read_binding_triple(PyObject* entry, IdentifierBindingMap& bindings) {
  // The entry is drained into a vector first, so its length is checked before any conversion and a
  // wrong count wins over a wrong type. An error raised by the iteration itself is passed on
  // unchanged.
  std::vector<Ref> items;
  TNE_TRY(binding::for_each_item(entry, [&](Ref item) -> Status {
    items.push_back(std::move(item));
    return {};
  }));
  const std::string key(kBindingsKey);
  if (items.size() != 3) return schema_error(key + " entries must be triples");
  auto occurrence = binding::to_u64(items[0].get());
  if (!occurrence.ok()) {
    return schema_error(key + " occurrence indexes must be unsigned integers");
  }
  auto source = binding::to_string(items[1].get());
  if (!source.ok()) return schema_error(key + " source names must be strings");
  auto target = binding::to_string(items[2].get());
  if (!target.ok()) return schema_error(key + " target names must be strings");
  // Reached only when all three items converted, so a bad triple adds nothing. A repeated
  // occurrence and source name overwrites: (0, "a", "b") followed by (0, "a", "c") leaves "c".
  bindings[*occurrence][std::move(*source)] = std::move(*target);
  return {};
}

}  // namespace

// None and an empty list stay distinct: None gives nullopt, while [] gives a present selector with
// no parts. A missing key is an error, not None.
Result<std::optional<PathSelector>> read_optional_selector(PyObject* dict, std::string_view key) {
  TNE_ASSIGN_OR_RETURN(Ref value, engine::get_required_field(dict, key));
  if (value.get() == Py_None) return std::optional<PathSelector>();
  TNE_ASSIGN_OR_RETURN(PathSelector parts, engine::read_string_list(value.get(), key));
  return std::optional<PathSelector>(std::move(parts));
}

Result<CandidateRequest> read_candidate_request(PyObject* request) {
  CandidateRequest parsed;
  TNE_ASSIGN_OR_RETURN(parsed.name, engine::read_request_name(request));
  TNE_ASSIGN_OR_RETURN(parsed.build_match, read_optional_selector(request, "build_match"));
  TNE_ASSIGN_OR_RETURN(parsed.owner_match, read_optional_selector(request, "owner_match"));
  // Unlike the two selectors, this field has no None case here and goes straight to the string
  // list reader.
  TNE_ASSIGN_OR_RETURN(Ref kinds, engine::get_required_field(request, "target_inventory_kinds"));
  TNE_ASSIGN_OR_RETURN(parsed.target_inventory_kinds,
                       engine::read_string_list(kinds.get(), "target_inventory_kinds"));
  TNE_ASSIGN_OR_RETURN(Ref bindings, engine::get_required_field(request, kBindingsKey));
  // None leaves the map empty, the same as a value with no entries. Otherwise the first bad triple
  // stops the loop and the partly filled request is discarded.
  if (bindings.get() != Py_None) {
    TNE_TRY(binding::for_each_item(bindings.get(), [&](Ref entry) -> Status {
      return read_binding_triple(entry.get(), parsed.identifier_bindings);
    }));
  }
  return parsed;
}

}  // namespace tesvaro::occurrence_store

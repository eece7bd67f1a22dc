// Locator lookups of template records.
#include "materialize_ir/locators.h"

namespace tesvaro::materialize_ir {

namespace {

// Gives back its own copy of the path, so the result does not depend on the template staying
// alive. The id is compared at its full 64-bit width before it is narrowed to size_t: with three
// locators, ids 0 to 2 pass and 3 is stale.
core::CoreResult<std::string> locator_path(const engine::RegisteredTemplate& templ,
                                           std::uint64_t locator_id) {
  if (locator_id >= templ.locators.size())
    return core::stale_handle_error("unknown native locator");
  return templ.locators[static_cast<std::size_t>(locator_id)].ast_path;
}

}  // namespace

core::CoreResult<std::string> locator_of_record_index(const engine::RegisteredTemplate& templ,
                                                      std::uint64_t record_index) {
  // An empty record list rejects every index here, so the subscript below always finds an element.
  if (record_index >= templ.records.size()) {
    return core::stale_handle_error("unknown native template record handle");
  }
  return locator_path(templ, templ.records[static_cast<std::size_t>(record_index)].locator_id);
}

core::CoreResult<std::string> locator_of_unique_record(const engine::RegisteredTemplate& templ,
                                                       std::string_view surface_key) {
  const engine::RegisteredRecord* found = nullptr;
  // The scan goes on after a match, because a second record with the same key must be an error
  // rather than lose silently to the first.
  for (const engine::RegisteredRecord& record : templ.records) {
    if (record.surface_key != surface_key) continue;
    if (found != nullptr) {
      return core::schema_error("native template has multiple `" + std::string(surface_key) +
                                "` records");
    }
    found = &record;
  }
  if (found == nullptr) {
    return core::schema_error("native template has no `" + std::string(surface_key) + "` record");
  }
  return locator_path(templ, found->locator_id);
}

}  // namespace tesvaro::materialize_ir

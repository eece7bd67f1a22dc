#include "template_extract/registration.h"

#include <utility>

namespace tesvaro::template_extract {

std::uint64_t next_locator_id_base(const engine::EngineState& state) {
  // Every template was appended with the sum of the locator counts before
  // it as its base, so the last one gives the sum in constant time (a scan
  // per registration made filling a large engine quadratic).
  if (state.templates.empty()) return 0;
  const engine::RegisteredTemplate& last = state.templates.back();
  return last.locator_id_base + last.locators.size();
}

engine::RegisteredTemplate registered_template_from_records(std::string template_key,
                                                            std::string source_summary,
                                                            std::vector<TemplateRecord> records,
                                                            std::uint64_t locator_id_base) {
  engine::RegisteredTemplate registered;
  registered.template_key = std::move(template_key);
  registered.source_summary = std::move(source_summary);
  registered.locator_id_base = locator_id_base;
  registered.locators.reserve(records.size());
  registered.records.reserve(records.size());
  for (TemplateRecord& record : records) {
    const std::uint64_t position = registered.records.size();
    registered.locators.push_back(engine::TemplateLocator{
        std::nullopt, std::move(record.ast_path), std::move(record.authored_summary),
        std::move(record.materialization_anchor), std::move(record.role_key)});
    registered.records.push_back(engine::RegisteredRecord{
        std::move(record.code_owner), std::move(record.inventory_kind),
        std::move(record.resource_name), std::move(record.semantic_summary),
        std::move(record.surface_key), position});
  }
  return registered;
}

}  // namespace tesvaro::template_extract

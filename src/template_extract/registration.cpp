#include "template_extract/registration.h"

namespace tesvaro::template_extract {

std::uint64_t next_locator_id_base(const engine::EngineState& state) {
  std::uint64_t base = 0;
  for (const engine::RegisteredTemplate& registered : state.templates) {
    base += registered.locators.size();
  }
  return base;
}

std::string compile_source_summary(std::uint32_t line_number, std::uint64_t record_count) {
  std::string summary = "compile line=";
  summary += std::to_string(line_number);
  summary += " records=";
  summary += std::to_string(record_count);
  return summary;
}

}  // namespace tesvaro::template_extract

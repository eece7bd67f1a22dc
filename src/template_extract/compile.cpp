// Template parsing, validation and compile (interface stubs; the bodies
// come next).
#include "template_extract/template_extract.h"

namespace tesvaro::template_extract {

bool is_boundary_directive(const pyparse::Stmt&) { return false; }

core::CoreResult<pyparse::ParsedModulePtr> parse_template_source(std::string_view,
                                                                 std::string_view) {
  return core::schema_error("template compile is not built yet");
}

core::CoreStatus validate_template_source(std::string_view, std::string_view) {
  return core::schema_error("template compile is not built yet");
}

core::CoreResult<std::vector<TemplateRecord>> compile_template_records(
    std::string_view, const pyparse::List<pyparse::Stmt*>&, uint32_t) {
  return core::schema_error("template compile is not built yet");
}

core::CoreResult<CompiledTemplate> compile_template_source(std::string_view, std::string_view,
                                                           uint32_t) {
  return core::schema_error("template compile is not built yet");
}

}  // namespace tesvaro::template_extract

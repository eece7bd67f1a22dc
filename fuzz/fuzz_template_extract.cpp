// libFuzzer target for template compile.
//
// For any input: parse and validate, then compile the records, twice; both
// runs must agree exactly (records, error kind and message). Every record
// must be well formed: a path that starts at a top-level statement ("body[")
// or is the module root ".", a role key equal to the inventory kind, the
// authored summary "{name} at line {line}" with a line inside the source,
// and a semantic summary ending in " build_path=.". validate_template_source
// must agree with parse_template_source on whether the source parses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "template_extract/template_extract.h"

namespace {

namespace te = tesvaro::template_extract;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz_template_extract: %s %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// One compile, described as text.
std::string run(std::string_view source) {
  auto module = te::parse_template_source(source, "<fuzz>");
  if (!module.ok()) {
    return "parse error " + std::to_string(static_cast<int>(module.error().kind)) + " " +
           module.error().message + " " + module.error().filename;
  }
  auto records = te::compile_template_records(source, module.value()->body, 7);
  if (!records.ok()) return "compile error " + records.error().message;
  const uint64_t lines = te::build_line_starts(source).size();
  std::string out;
  for (const te::TemplateRecord& r : records.value()) {
    if (r.ast_path != "." && r.ast_path.rfind("body[", 0) != 0) fail("bad path", r.ast_path);
    if (r.role_key != r.inventory_kind) fail("role key", r.role_key);
    std::string prefix = r.resource_name + " at line ";
    if (r.authored_summary.rfind(prefix, 0) != 0) fail("authored summary", r.authored_summary);
    uint64_t line = std::stoull(r.authored_summary.substr(prefix.size()));
    if (line == 0 || (line > lines && line != 7)) fail("line", r.authored_summary);
    const std::string_view tail = " build_path=.";
    if (r.semantic_summary.size() < tail.size() ||
        r.semantic_summary.compare(r.semantic_summary.size() - tail.size(), tail.size(), tail) != 0) {
      fail("semantic summary", r.semantic_summary);
    }
    out += r.ast_path + "|" + r.inventory_kind + "|" + r.resource_name + "|" + r.authored_summary +
           "|" + r.semantic_summary + "|" + r.materialization_anchor + "|" + r.surface_key + "\n";
  }
  if (records.value().empty() && !module.value()->body.empty()) {
    // Only a lone tesvaro_params def or tesvaro_funcargs statement goes
    // without a block production, and they make records of their own.
    fail("no records");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  std::string first = run(source);
  std::string second = run(source);
  if (first != second) fail("not deterministic", first);
  auto parsed = te::parse_template_source(source, "<fuzz>");
  auto validated = te::validate_template_source(source, "<fuzz>");
  bool parse_failed_syntax = !parsed.ok() && parsed.error().kind == tesvaro::core::CoreErrorKind::kSyntax;
  bool validate_failed_syntax =
      !validated.ok() && validated.error().kind == tesvaro::core::CoreErrorKind::kSyntax;
  if (parse_failed_syntax != validate_failed_syntax) fail("validate and parse disagree");
  if (!parsed.ok() && validated.ok()) fail("validate accepted what parse refused");
  te::compute_template_key(source);
  return 0;
}

// libFuzzer target for recursive materialization.
//
// The input holds up to four template sources separated by lines "#---".
// Those that compile become templates; the first is the root. Every hole
// record of every occurrence gets a child occurrence of the next template
// in turn (the operation chosen by the hole's surface), identifier demands
// get identifier overlays and external demands external overlays, up to a
// bounded number of occurrences; a last edge may point back at the root.
// The state is then materialized. No input may crash; a result must copy
// cleanly and stay within the nesting bound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine_core/engine_state.h"
#include "materialize_ir/nesting.h"
#include "materialize_ir/recursive.h"
#include "pyparse/deep_copy.h"
#include "pyparse/parser.h"
#include "template_extract/registration.h"
#include "template_extract/template_extract.h"

namespace {

using namespace tesvaro;

constexpr std::size_t kMaxTemplates = 4;
constexpr std::size_t kMaxOccurrences = 24;

std::vector<std::string> split_sources(std::string_view input) {
  std::vector<std::string> sources;
  constexpr std::string_view kSeparator = "\n#---\n";
  while (sources.size() < kMaxTemplates) {
    const std::size_t at = input.find(kSeparator);
    sources.emplace_back(input.substr(0, at));
    if (at == std::string_view::npos) break;
    input.remove_prefix(at + kSeparator.size());
  }
  return sources;
}

const char* operation_for(std::string_view surface) {
  if (surface == "tesvaro.surface.block.hole") return "tesvaro.operation.splice_body_at_marker";
  if (surface == "tesvaro.surface.expression.hole") return "tesvaro.operation.replace_expression";
  if (surface == "tesvaro.surface.funcargs.hole") return "tesvaro.operation.splice_call_arguments";
  if (surface == "tesvaro.surface.parameter.hole") return "tesvaro.operation.splice_parameters";
  if (surface == "tesvaro.surface.elif.target") return "tesvaro.operation.append_clause";
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  engine::EngineState engine;
  for (const std::string& source : split_sources(input)) {
    auto compiled = template_extract::compile_template_source(source, "<fuzz>", 1);
    if (!compiled.ok()) continue;
    engine::RegisteredTemplate templ = template_extract::registered_template_from_records(
        compiled->template_key, compiled->source_summary, std::move(compiled->records),
        template_extract::next_locator_id_base(engine));
    templ.parsed_body = std::move(compiled->module);
    engine.templates.push_back(std::move(templ));
  }
  if (engine.templates.empty()) return 0;

  engine::AssemblyState state;
  state.occurrences.push_back(occurrence_store::Occurrence{std::nullopt, {}, 0});
  std::size_t next_template = 0;
  for (std::size_t occurrence = 0; occurrence < state.occurrences.size(); ++occurrence) {
    const auto& records = engine.templates[state.occurrences[occurrence].template_index].records;
    for (std::size_t record = 0; record < records.size(); ++record) {
      const std::string& surface = records[record].surface_key;
      const occurrence_store::RecordRef target{occurrence, record};
      if (surface == "tesvaro.surface.identifier.demand") {
        state.overlays.push_back(occurrence_store::Overlay{"identifier", "renamed", target});
        continue;
      }
      if (surface == "tesvaro.surface.external.demand") {
        state.overlays.push_back(
            occurrence_store::Overlay{"external", records[record].resource_name, target});
        continue;
      }
      const char* operation = operation_for(surface);
      if (operation == nullptr || state.occurrences.size() >= kMaxOccurrences) continue;
      next_template = (next_template + 1) % engine.templates.size();
      state.occurrences.push_back(occurrence_store::Occurrence{occurrence, {}, next_template});
      state.edges.push_back(occurrence_store::Edge{operation, target, state.occurrences.size() - 1,
                                                   static_cast<std::int64_t>(record % 3) - 1});
    }
  }
  // An odd-sized input also closes a loop through the root.
  if (size % 2 == 1 && !state.edges.empty()) {
    occurrence_store::Edge back = state.edges.back();
    back.source_occurrence = 0;
    back.target.occurrence_index = state.occurrences.size() - 1;
    state.edges.push_back(back);
  }
  materialize_ir::ExternalLiteralMap literals;
  for (std::size_t id = 0; id < state.overlays.size(); ++id) {
    if (id % 3 != 2) literals[id] = id % 2 ? "[1, (2, x)]" : "f(y).z";
  }

  auto result = materialize_ir::materialize_assembly_state(engine, state, 0, literals);
  if (!result.ok()) return 0;
  const pyparse::ParsedModule& module = *result.value();
  for (const pyparse::Stmt* statement : module.body) {
    if (!materialize_ir::check_nesting(0, materialize_ir::statement_nesting(*statement)).ok()) {
      std::fprintf(stderr, "fuzz_materialize_state: result nested too deep\n");
      std::abort();
    }
  }
  pyparse::ParsedModulePtr copy = pyparse::clone_module(module);
  if (copy->body.size() != module.body.size()) std::abort();
  return 0;
}

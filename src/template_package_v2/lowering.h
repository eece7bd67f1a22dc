// Lowering a template source into its package-v2 tables.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "composition/core_error.h"
#include "engine_core/engine_state.h"
#include "pyparse/syntax_tree.h"
#include "template_extract/template_extract.h"
#include "template_package_v2/package.h"

namespace tesvaro::template_package_v2 {

// The result of one lowering, owned by the caller: the package, the parsed
// module it was lowered from, and the key, summary and records the compile
// computed (registration stores these, not texts read back from the
// string table).
struct LoweredTemplate {
  std::shared_ptr<TemplatePackageV2> package;
  pyparse::ParsedModulePtr module;
  std::string template_key;
  std::string source_summary;
  std::vector<template_extract::TemplateRecord> records;
};

// Lowers a template source against the engine's surface bundle. Reads only
// the bundle slot (not the closed flag: callers check it). Without a
// filename the compile's default "<tesvaro-native>" is used.
//
// In order: the surface bundle ("surface bundle has not been registered"),
// the template compile (its SyntaxError and validation errors), the head
// strings, locator and record rows, scope rows, the first walk with its
// marker rows, pyimport and managed-import rows, comment rows, and last the
// ref and unroll walk. The first failure ends it and drops everything.
core::CoreResult<LoweredTemplate> lower_template_source(const engine::EngineState& engine,
                                                        std::string_view source,
                                                        std::optional<std::string_view> filename,
                                                        std::uint32_t line_number);

// The same, from a bundle signature and an already compiled template (the
// fuzz target and the C++ tests, which have no engine).
core::CoreResult<LoweredTemplate> lower_compiled_template(
    std::string_view bundle_signature, std::string_view source,
    template_extract::CompiledTemplate compiled, std::uint32_t line_number);

}  // namespace tesvaro::template_package_v2

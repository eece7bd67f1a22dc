// register_template_package_v2_source and extract_template_package_v2_snapshot:
// lower a template source; the first registers it with its parsed body and
// package, the second writes the package snapshot and keeps nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "binding/args.h"
#include "engine_core/classes.h"
#include "engine_core/core_error_map.h"
#include "engine_core/engine_access.h"
#include "engine_core/function_impls.h"
#include "template_extract/registration.h"
#include "template_package_v2/lowering.h"
#include "template_package_v2/module_snapshot.h"

namespace tesvaro::engine {

using binding::Args;
using binding::Ref;
using binding::Result;

namespace {

struct SourceArguments {
  std::string source;
  std::optional<std::string> filename;
  std::uint32_t line_number = 1;
};

// source, filename (None or omitted: none), line_number (omitted: 1).
Result<SourceArguments> read_source_arguments(const Args& args) {
  SourceArguments read;
  TNE_ASSIGN_OR_RETURN(read.source, binding::arg_string(args, 1));
  TNE_ASSIGN_OR_RETURN(read.filename, binding::arg_optional_string(args, 2));
  TNE_ASSIGN_OR_RETURN(read.line_number, binding::arg_u32_or(args, 3, 1));
  return read;
}

core::CoreResult<template_package_v2::LoweredTemplate> lower(const EngineState& engine,
                                                             const SourceArguments& read) {
  std::optional<std::string_view> filename;
  if (read.filename) filename = *read.filename;
  return template_package_v2::lower_template_source(engine, read.source, filename,
                                                    read.line_number);
}

}  // namespace

Result<Ref> register_template_package_v2_source_impl(PyObject*, const Args& args) {
  std::uint64_t owner_id = 0;
  std::uint64_t index = 0;
  {
    TNE_ASSIGN_OR_RETURN(ExclusiveEngine engine, engine_arg_exclusive(args, 0));
    TNE_ASSIGN_OR_RETURN(SourceArguments read, read_source_arguments(args));
    TNE_TRY(check_open(*engine));
    TNE_ASSIGN_OR_RETURN(template_package_v2::LoweredTemplate lowered, lift(lower(*engine, read)));
    // Lowering cannot change either, but both are checked again before the
    // template is appended.
    TNE_TRY(check_open(*engine));
    if (!engine->surface_bundle)
      return binding::schema_error("surface bundle has not been registered");
    RegisteredTemplate registered = template_extract::registered_template_from_records(
        std::move(lowered.template_key), std::move(lowered.source_summary),
        std::move(lowered.records), template_extract::next_locator_id_base(*engine));
    registered.package = std::move(lowered.package);
    registered.parsed_body = std::move(lowered.module);
    TNE_ASSIGN_OR_RETURN(index, append_template(*engine, std::move(registered)));
    owner_id = engine->owner_id;
  }  // the engine borrow ends before the handle object is made
  return new_template_handle(owner_id, index, 0);
}

Result<Ref> extract_template_package_v2_snapshot_impl(PyObject*, const Args& args) {
  TNE_ASSIGN_OR_RETURN(SharedEngine engine, engine_arg_shared(args, 0));
  TNE_ASSIGN_OR_RETURN(SourceArguments read, read_source_arguments(args));
  TNE_TRY(check_open(*engine));
  TNE_ASSIGN_OR_RETURN(template_package_v2::LoweredTemplate lowered, lift(lower(*engine, read)));
  return template_package_v2::template_package_v2_to_dict(*lowered.package);
}

}  // namespace tesvaro::engine

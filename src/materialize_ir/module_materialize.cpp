// assembly_state_materialize_to_python_ast(engine, state, external_literals,
// root_occurrence_index=None, location_policy="fix_missing").
#include <optional>
#include <string>
#include <utility>

#include "binding/args.h"
#include "binding/iterate.h"
#include "engine_core/classes.h"
#include "engine_core/core_error_map.h"
#include "engine_core/engine_access.h"
#include "engine_core/function_impls.h"
#include "materialize_ir/recursive.h"
#include "parser_ir/ast_builder.h"

namespace tesvaro::engine {

using binding::Args;
using binding::Ref;
using binding::Result;

namespace {

// The whole dict, walked in its order, before anything is materialized.
// The conversion errors are dropped for the schema errors; a dict changed
// during the walk ends it with the walk's own error.
Result<materialize_ir::ExternalLiteralMap> read_external_literals(PyObject* dict) {
  materialize_ir::ExternalLiteralMap literals;
  TNE_TRY(binding::for_each_dict_item(dict, [&](PyObject* key, PyObject* value) -> binding::Status {
    auto id = binding::to_u64(key);
    if (!id.ok()) return binding::schema_error("external literal keys must be integers");
    auto text = binding::to_string(value);
    if (!text.ok()) {
      return binding::schema_error("external literal values must be expression source strings");
    }
    literals.insert_or_assign(id.value(), std::move(text).value());
    return {};
  }));
  return literals;
}

}  // namespace

Result<Ref> assembly_state_materialize_to_python_ast_impl(PyObject*, const Args& args) {
  TNE_ASSIGN_OR_RETURN(SharedEngine engine, engine_arg_shared(args, 0));
  TNE_ASSIGN_OR_RETURN(auto state_handle, extract_assembly_state_handle(args.get(1)));
  TNE_ASSIGN_OR_RETURN(PyObject * literals_dict, binding::arg_dict(args, 2));
  TNE_ASSIGN_OR_RETURN(std::optional<std::uint64_t> root_index, binding::arg_optional_u64(args, 3));
  TNE_ASSIGN_OR_RETURN(std::string policy, binding::arg_string_or(args, 4, "fix_missing"));

  TNE_TRY(check_open(*engine));
  TNE_TRY(check_owner(*engine, state_handle->owner_id));
  TNE_ASSIGN_OR_RETURN(const AssemblyState* state,
                       lookup_assembly_state(*engine, state_handle->index));
  TNE_ASSIGN_OR_RETURN(std::uint64_t root,
                       lift(materialize_ir::choose_root_occurrence(*state, root_index)));
  // Python code may run while the dict is read (a key's __index__); the
  // borrows keep it from changing the engine meanwhile.
  TNE_ASSIGN_OR_RETURN(materialize_ir::ExternalLiteralMap literals,
                       read_external_literals(literals_dict));
  TNE_ASSIGN_OR_RETURN(
      pyparse::ParsedModulePtr body,
      lift(materialize_ir::materialize_assembly_state(*engine, *state, root, literals)));
  // The policy is checked by the builder, so a bad one is reported only
  // after a successful materialization.
  TNE_ASSIGN_OR_RETURN(parser_ir::AstBuildOutput built,
                       parser_ir::build_python_ast({}, *body, policy));
  return std::move(built.module);
}

}  // namespace tesvaro::engine

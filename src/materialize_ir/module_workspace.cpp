// The workspace store and readers: materialization_workspace_create,
// _snapshot, _resolve_locator, _resolve_ast_path, _copy_to_python_ast and
// _to_source.
//
// Every function starts the same way: the engine argument is borrowed
// (exclusively for create, shared for the readers), the other arguments
// are converted in parameter order, and then `open_workspace` (or, for
// create, `open_template`) checks the closed flag, the handle's owner and
// its index, in that order.
#include <string>
#include <utility>

#include "binding/args.h"
#include "binding/build.h"
#include "engine_core/classes.h"
#include "engine_core/core_error_map.h"
#include "engine_core/engine_access.h"
#include "engine_core/function_impls.h"
#include "materialize_ir/ast_paths.h"
#include "materialize_ir/module_common.h"
#include "materialize_ir/workspace_store.h"
#include "parser_ir/ast_builder.h"

namespace tesvaro::engine {

using binding::Args;
using binding::Ref;
using binding::Result;

// The owner is checked before the index because an index means something only in the engine that
// issued it: index 0 of another engine would otherwise name this engine's first workspace. Callers
// use the returned pointer only while they still hold the engine borrow.
Result<const MaterializationWorkspace*> open_workspace(const EngineState& engine,
                                                       const WorkspaceHandle& handle) {
  TNE_TRY(check_open(engine));
  TNE_TRY(check_owner(engine, handle.owner_id));
  return lookup_workspace(engine, handle.index);
}

// Takes both borrows by value, so a caller moves its own in and they end with this call. Passing
// references instead would leave the engine borrowed in the caller afterwards.
Result<Ref> build_workspace_module(SharedEngine engine, binding::Shared<WorkspaceHandle> handle,
                                   const std::string& location_policy) {
  // The engine borrow has to last through the build below, which reads the workspace's parsed
  // module directly.
  TNE_ASSIGN_OR_RETURN(const MaterializationWorkspace* workspace, open_workspace(*engine, *handle));
  // The module body is the workspace body, its type ignores the template's
  // (spliced statements bring none). No source text: every location is on
  // line 1 with the node's byte offsets as columns.
  TNE_ASSIGN_OR_RETURN(parser_ir::AstBuildOutput built,
                       parser_ir::build_python_ast({}, *workspace->parsed_module, location_policy));
  return std::move(built.module);
}

namespace {

// Holds the two borrows of a reader together. A reader that keeps this as a local may use pointers
// and references into the engine until it returns; moving the members out ends that.
struct WorkspaceArgs {
  SharedEngine engine;
  binding::Shared<WorkspaceHandle> handle;
};

// Converts only the first two arguments and checks no engine state. A reader can thus convert its
// remaining arguments before it calls `open_workspace`, and a locator id of the wrong type is
// reported even when the engine is closed.
Result<WorkspaceArgs> workspace_args(const Args& args) {
  TNE_ASSIGN_OR_RETURN(SharedEngine engine, engine_arg_shared(args, 0));
  TNE_ASSIGN_OR_RETURN(auto handle, extract_workspace_handle(args.get(1)));
  return WorkspaceArgs{std::move(engine), std::move(handle)};
}

}  // namespace

Result<Ref> materialization_workspace_create_impl(PyObject*, const Args& args) {
  // Declared outside the block because the handle object is built from them once the borrows are
  // gone.
  std::uint64_t owner_id = 0;
  std::uint64_t index = 0;
  {
    // Exclusive, since the block appends to the engine's workspace store.
    TNE_ASSIGN_OR_RETURN(ExclusiveEngine engine, engine_arg_exclusive(args, 0));
    TNE_ASSIGN_OR_RETURN(auto handle, template_handle_arg(args, 1));
    TNE_TRY(check_open(*engine));
    TNE_TRY(check_owner(*engine, handle->owner_id));
    TNE_ASSIGN_OR_RETURN(const RegisteredTemplate* templ, lookup_template(*engine, handle->index));
    // A failure here returns before anything is appended, so the store stays as it was.
    TNE_ASSIGN_OR_RETURN(MaterializationWorkspace workspace,
                         lift(materialize_ir::new_workspace(*templ, handle->index)));
    owner_id = engine->owner_id;
    // Read before the append, so it is the position the new workspace will take: with two stored,
    // the size is 2 and the new one lands at index 2. Handles keep this number, so removing or
    // reordering stored workspaces would make existing handles name the wrong one.
    index = engine->workspaces.size();
    engine->workspaces.push_back(std::move(workspace));
  }
  // The borrows are released before the handle object is made.
  return new_workspace_handle(owner_id, index, 0);
}

Result<Ref> materialization_workspace_snapshot_impl(PyObject*, const Args& args) {
  TNE_ASSIGN_OR_RETURN(WorkspaceArgs in, workspace_args(args));
  TNE_ASSIGN_OR_RETURN(const MaterializationWorkspace* workspace,
                       open_workspace(*in.engine, *in.handle));
  // The subscript has no range check; it relies on the workspace's template keeping its position
  // in `templates`.
  const RegisteredTemplate& templ = in.engine->templates[workspace->template_index];
  TNE_ASSIGN_OR_RETURN(binding::ListBuilder kinds, binding::ListBuilder::create());
  for (std::string_view kind : materialize_ir::workspace_body_kinds(*workspace)) {
    TNE_TRY(kinds.append(binding::new_str(kind)));
  }
  TNE_ASSIGN_OR_RETURN(binding::DictBuilder dict, binding::DictBuilder::create());
  // Counts top-level statements only; a function with ten statements in its body adds one.
  TNE_TRY(dict.set("body_len", binding::new_int(workspace->parsed_module->body.size())));
  TNE_TRY(dict.set("body_kinds", std::move(kinds).finish()));
  TNE_TRY(dict.set("kind", binding::new_str("materialization-workspace")));
  // Taken from the template, not from the workspace body, so it is also the bound that
  // `materialization_workspace_resolve_locator_impl` applies to its ids.
  TNE_TRY(dict.set("locator_count", binding::new_int(templ.locators.size())));
  TNE_TRY(dict.set("template_id", binding::new_int(workspace->template_index)));
  return std::move(dict).finish();
}

Result<Ref> materialization_workspace_copy_to_python_ast_impl(PyObject*, const Args& args) {
  TNE_ASSIGN_OR_RETURN(WorkspaceArgs in, workspace_args(args));
  // Only converted here. The builder judges its value after `open_workspace` has passed, so a
  // stale handle is reported ahead of an unknown policy.
  TNE_ASSIGN_OR_RETURN(std::string policy, binding::arg_string_or(args, 2, "fix_missing"));
  return build_workspace_module(std::move(in.engine), std::move(in.handle), policy);
}

Result<Ref> materialization_workspace_to_source_impl(PyObject*, const Args& args) {
  TNE_ASSIGN_OR_RETURN(WorkspaceArgs in, workspace_args(args));
  TNE_ASSIGN_OR_RETURN(std::string policy, binding::arg_string_or(args, 2, "fix_missing"));
  // Moving both members out of `in` matters: a borrow left in this frame would still be held while
  // Python code runs below, and that code could then not borrow the engine exclusively, as
  // creating a workspace requires.
  TNE_ASSIGN_OR_RETURN(Ref module,
                       build_workspace_module(std::move(in.engine), std::move(in.handle), policy));
  // No borrow is held from here on: ast.unparse runs Python code.
  return unparse_module(std::move(module));
}

}  // namespace tesvaro::engine

namespace tesvaro::engine {

Result<Ref> materialization_workspace_resolve_locator_impl(PyObject*, const Args& args) {
  TNE_ASSIGN_OR_RETURN(WorkspaceArgs in, workspace_args(args));
  // Converted before the workspace is opened, which keeps argument errors ahead of closed, owner
  // and index errors.
  TNE_ASSIGN_OR_RETURN(std::uint64_t locator_id, binding::arg_u64(args, 2));
  TNE_ASSIGN_OR_RETURN(const MaterializationWorkspace* workspace,
                       open_workspace(*in.engine, *in.handle));
  const RegisteredTemplate& templ = in.engine->templates[workspace->template_index];
  if (locator_id >= templ.locators.size()) {
    return binding::stale_handle_error("unknown native locator");
  }
  // A reference into the engine's template, valid because `in` holds the engine borrow until the
  // function returns.
  const std::string& path = templ.locators[locator_id].ast_path;
  // The kind of the node the path reaches in the current body.
  TNE_ASSIGN_OR_RETURN(std::string_view kind, lift(materialize_ir::resolve_ast_path_kind(
                                                  workspace->parsed_module->body, path)));
  TNE_ASSIGN_OR_RETURN(binding::DictBuilder dict, binding::DictBuilder::create());
  TNE_TRY(dict.set("ast_path", binding::new_str(path)));
  TNE_TRY(dict.set("locator_id", binding::new_int(locator_id)));
  TNE_TRY(dict.set("resolved_kind", binding::new_str(kind)));
  TNE_TRY(dict.set("template_id", binding::new_int(workspace->template_index)));
  return std::move(dict).finish();
}

// Unlike the locator variant, this walks a path supplied by the caller, so no template is
// consulted and the result has no `locator_id`.
Result<Ref> materialization_workspace_resolve_ast_path_impl(PyObject*, const Args& args) {
  TNE_ASSIGN_OR_RETURN(WorkspaceArgs in, workspace_args(args));
  TNE_ASSIGN_OR_RETURN(std::string path, binding::arg_string(args, 2));
  TNE_ASSIGN_OR_RETURN(const MaterializationWorkspace* workspace,
                       open_workspace(*in.engine, *in.handle));
  TNE_ASSIGN_OR_RETURN(std::string_view kind, lift(materialize_ir::resolve_ast_path_kind(
                                                  workspace->parsed_module->body, path)));
  TNE_ASSIGN_OR_RETURN(binding::DictBuilder dict, binding::DictBuilder::create());
  // The caller's text goes back unchanged, and only after it has resolved; a path that fails to
  // resolve gives an error and no dict.
  TNE_TRY(dict.set("ast_path", binding::new_str(path)));
  TNE_TRY(dict.set("resolved_kind", binding::new_str(kind)));
  TNE_TRY(dict.set("template_id", binding::new_int(workspace->template_index)));
  return std::move(dict).finish();
}

}  // namespace tesvaro::engine

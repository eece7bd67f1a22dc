// Shared steps of the materialization module functions.
#pragma once

#include <string>

#include "binding/error.h"
#include "binding/object.h"
#include "binding/ref.h"
#include "engine_core/classes.h"
#include "engine_core/engine_access.h"
#include "parser_ir/native_module.h"

namespace tesvaro::engine {

// The checks after argument conversion for a workspace handle: the closed
// flag, the owner, the index ("unknown native materialization workspace
// handle").
binding::Result<const MaterializationWorkspace*> open_workspace(const EngineState& engine,
                                                                const WorkspaceHandle& handle);

// The `ast.Module` of a workspace: open_workspace, then build_python_ast
// with an empty source text under `location_policy` (checked first by the
// builder). Both borrows are released before it returns.
binding::Result<binding::Ref> build_workspace_module(SharedEngine engine,
                                                     binding::Shared<WorkspaceHandle> handle,
                                                     const std::string& location_policy);

}  // namespace tesvaro::engine

namespace tesvaro::engine {
using parser_ir::unparse_module;
}  // namespace tesvaro::engine

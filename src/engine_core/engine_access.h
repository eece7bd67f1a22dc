// Borrowing the engine argument, handle checks and lookups.
//
// Check order of every module function that takes an engine:
//   1. arguments matched (binding layer);
//   2. the engine argument: `engine_arg_exclusive` (functions that change
//      the engine) or `engine_arg_shared` (reading functions);
//   3. the other arguments, in parameter order (handles are borrowed
//      shared by their extractors);
//   4. `check_open`;
//   5. `check_owner` for each required handle, in parameter order;
//   6. the operation's own checks (state membership, index bounds through
//      the lookups below, dict reads, content checks);
//   7. the work.
// Borrows and references are released on every path by their holders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "binding/args.h"
#include "binding/error.h"
#include "binding/object.h"
#include "binding/ref.h"
#include "engine_core/engine_state.h"

namespace tesvaro::engine {

using SharedEngine = binding::Shared<EngineState>;
using ExclusiveEngine = binding::Exclusive<EngineState>;

// The EngineHandle argument at `index`, borrowed shared ("Already mutably
// borrowed" while held exclusively) or exclusively ("Already borrowed" while
// any borrow is held). Errors carry the note naming the parameter.
binding::Result<SharedEngine> engine_arg_shared(const binding::Args& args, std::size_t index);
binding::Result<ExclusiveEngine> engine_arg_exclusive(const binding::Args& args, std::size_t index);

// StaleHandle "engine handle is already closed".
binding::Status check_open(const EngineState& state);
// StaleHandle "handle belongs to another native engine".
binding::Status check_owner(const EngineState& state, std::uint64_t owner_id);

// Closed check first, then the index bound; both StaleHandle:
// "unknown native template handle" / "unknown native assembly state
// handle" / "unknown native materialization workspace handle". The pointer
// is valid until the state's list is next appended to.
binding::Result<const RegisteredTemplate*> lookup_template(const EngineState& state,
                                                           std::uint64_t index);
binding::Result<RegisteredTemplate*> lookup_template(EngineState& state, std::uint64_t index);
binding::Result<const AssemblyState*> lookup_assembly_state(const EngineState& state,
                                                            std::uint64_t index);
binding::Result<AssemblyState*> lookup_assembly_state(EngineState& state, std::uint64_t index);
binding::Result<const MaterializationWorkspace*> lookup_workspace(const EngineState& state,
                                                                  std::uint64_t index);
binding::Result<MaterializationWorkspace*> lookup_workspace(EngineState& state,
                                                            std::uint64_t index);

// Appends a template and returns its index; a closed engine refuses it
// (StaleHandle "engine handle is already closed") and the template is
// dropped.
binding::Result<std::uint64_t> append_template(EngineState& state, RegisteredTemplate templ);

// The engine snapshot dict.
binding::Result<binding::Ref> engine_snapshot_dict(const EngineState& state);

}  // namespace tesvaro::engine

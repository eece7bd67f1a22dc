// The engine state, the engine argument, handle checks and lookups.
#include "engine_core/engine_access.h"

#include <atomic>

#include "binding/build.h"
#include "engine_core/classes.h"

namespace tesvaro::engine {

using binding::DictBuilder;
using binding::new_bool;
using binding::new_int;
using binding::Ref;
using binding::Result;
using binding::stale_handle_error;

namespace {
// Shared by all threads. Starting at 1 keeps the default owner_id of 0 in a handle from matching
// the first engines created.
std::atomic<std::uint64_t> engine_id_counter{1};
}  // namespace

// fetch_add returns the value before the increment, so the first call yields 1 and the next 2; the
// atomic step keeps two concurrent callers from drawing the same id.
std::uint64_t take_owner_id() { return engine_id_counter.fetch_add(1, std::memory_order_seq_cst); }

EngineState new_engine_state() {
  EngineState state;
  state.owner_id = take_owner_id();
  return state;
}

// The borrow lives in the returned holder, so the caller must keep it for as long as it uses the
// state.
Result<SharedEngine> engine_arg_shared(const binding::Args& args, std::size_t index) {
  auto engine =
      binding::extract_shared<EngineState>(args.get(index), engine_handle_type().require());
  if (engine.ok()) return engine;
  return binding::argument_error(args, index, std::move(engine).take_error());
}

Result<ExclusiveEngine> engine_arg_exclusive(const binding::Args& args, std::size_t index) {
  auto engine =
      binding::extract_exclusive<EngineState>(args.get(index), engine_handle_type().require());
  if (engine.ok()) return engine;
  return binding::argument_error(args, index, std::move(engine).take_error());
}

binding::Status check_open(const EngineState& state) {
  if (state.closed) return stale_handle_error("engine handle is already closed");
  return {};
}

binding::Status check_owner(const EngineState& state, std::uint64_t owner_id) {
  if (owner_id != state.owner_id)
    return stale_handle_error("handle belongs to another native engine");
  return {};
}

namespace {

// One body serves const and mutable callers: decltype takes the pointer type from the list, so a
// const state yields a pointer to const. The operand is not evaluated, so an empty list is no
// problem there.
template <typename State, typename List>
auto lookup(State& state, List& list, std::uint64_t index, const char* unknown)
    -> Result<decltype(&list[0])> {
  TNE_TRY(check_open(state));
  // The bound is tested on the full 64-bit index before the cast below, so narrowing cannot turn a
  // large index into a valid one. With three entries, index 2 passes and 3 is refused; an empty
  // list refuses even 0.
  if (index >= list.size()) return stale_handle_error(unknown);
  return &list[static_cast<std::size_t>(index)];
}

}  // namespace

Result<const RegisteredTemplate*> lookup_template(const EngineState& state, std::uint64_t index) {
  return lookup(state, state.templates, index, "unknown native template handle");
}
Result<RegisteredTemplate*> lookup_template(EngineState& state, std::uint64_t index) {
  return lookup(state, state.templates, index, "unknown native template handle");
}
Result<const AssemblyState*> lookup_assembly_state(const EngineState& state, std::uint64_t index) {
  return lookup(state, state.assembly_states, index, "unknown native assembly state handle");
}
Result<AssemblyState*> lookup_assembly_state(EngineState& state, std::uint64_t index) {
  return lookup(state, state.assembly_states, index, "unknown native assembly state handle");
}
Result<const MaterializationWorkspace*> lookup_workspace(const EngineState& state,
                                                         std::uint64_t index) {
  return lookup(state, state.workspaces, index, "unknown native materialization workspace handle");
}
Result<MaterializationWorkspace*> lookup_workspace(EngineState& state, std::uint64_t index) {
  return lookup(state, state.workspaces, index, "unknown native materialization workspace handle");
}

// The closed check comes before the list is touched, so a refused call leaves the state unchanged.
Result<std::uint64_t> append_template(EngineState& state, RegisteredTemplate templ) {
  TNE_TRY(check_open(state));
  // Read before the push, the size is the position the new entry will take: with two templates
  // stored, the new one gets index 2.
  const std::uint64_t index = state.templates.size();
  state.templates.push_back(std::move(templ));
  return index;
}

Result<Ref> engine_snapshot_dict(const EngineState& state) {
  // Null when no bundle is registered. The three counts below then report 0, and
  // surface_bundle_registered is what tells this case from a registered but empty bundle.
  const SurfaceBundle* bundle = state.surface_bundle ? &*state.surface_bundle : nullptr;
  TNE_ASSIGN_OR_RETURN(DictBuilder dict, DictBuilder::create());
  // Each set may fail; TNE_TRY then returns that error and the partly filled dict is dropped.
  TNE_TRY(dict.set("engine_epoch", new_int(state.engine_epoch)));
  TNE_TRY(dict.set("owner_id", new_int(state.owner_id)));
  TNE_TRY(dict.set("kind", binding::new_str("engine")));
  TNE_TRY(dict.set("index", new_int(state.index)));
  TNE_TRY(dict.set("generation", new_int(state.generation)));
  TNE_TRY(dict.set("closed", new_bool(state.closed)));
  TNE_TRY(dict.set("surface_bundle_registered", new_bool(bundle != nullptr)));
  TNE_TRY(dict.set("surface_count", new_int(bundle ? bundle->surfaces.size() : 0)));
  TNE_TRY(dict.set("operation_count", new_int(bundle ? bundle->operations.size() : 0)));
  TNE_TRY(dict.set("pattern_count", new_int(bundle ? bundle->patterns.size() : 0)));
  return std::move(dict).finish();
}

}  // namespace tesvaro::engine

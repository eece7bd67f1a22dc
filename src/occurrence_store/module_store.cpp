// The six functions that create an assembly state and grow it one step at
// a time. Every argument is converted before the first engine check; every
// check precedes the single append or insert, so a failure changes nothing.
// Handles are made after the engine's borrow is released.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/build.h"
#include "engine_core/classes.h"
#include "engine_core/core_error_map.h"
#include "engine_core/engine_access.h"
#include "engine_core/function_impls.h"
#include "engine_core/readers.h"
#include "occurrence_store/store.h"

namespace tesvaro::engine {

using binding::Ref;
using binding::Result;
using binding::schema_error;
using binding::stale_handle_error;
using occurrence_store::RecordRef;

namespace {

// The result drops the handle's owner and state index, so it has meaning only inside the state the
// handle came from. Callers compare owner_id and state_index first; used with another state, the
// same two numbers could name an unrelated record.
RecordRef ref_of(const RecordHandle& handle) {
  return RecordRef{handle.occurrence_index, handle.template_record_index};
}

}  // namespace

// assembly_state_create(engine)
Result<Ref> assembly_state_create_impl(PyObject*, const binding::Args& args) {
  std::uint64_t owner_id = 0;
  std::uint64_t index = 0;
  {
    TNE_ASSIGN_OR_RETURN(ExclusiveEngine engine, engine_arg_exclusive(args, 0));
    TNE_TRY(check_open(*engine));
    owner_id = engine->owner_id;
    // The size is read before the append, so it is the position the new state will take: with two
    // states present, the new one gets index 2. That position is what later calls use to find the
    // state.
    index = engine->assembly_states.size();
    engine->assembly_states.emplace_back();
  }
  return new_assembly_state_handle(owner_id, index, 0);
}

// assembly_state_append_occurrence(engine, state, template, build_path, parent_occurrence=None)
Result<Ref> assembly_state_append_occurrence_impl(PyObject*, const binding::Args& args) {
  // These three are declared outside the block because the engine and the argument handles are
  // gone by the time the new handle is built. Each of the functions that return a handle copies
  // its numbers out in this way.
  std::uint64_t owner_id = 0;
  std::uint64_t state_index = 0;
  std::uint64_t occurrence_index = 0;
  {
    TNE_ASSIGN_OR_RETURN(ExclusiveEngine engine, engine_arg_exclusive(args, 0));
    TNE_ASSIGN_OR_RETURN(auto state, extract_assembly_state_handle(args.get(1)));
    TNE_ASSIGN_OR_RETURN(auto templ, template_handle_arg(args, 2));
    std::optional<binding::Shared<OccurrenceHandle>> parent;
    // None and a missing argument mean the same: the occurrence has no parent. Such an occurrence
    // can later be taken as the default root by build_materialization_plan.
    if (!args.none_or_omitted(4)) {
      TNE_ASSIGN_OR_RETURN(auto parent_handle, occurrence_handle_arg(args, 4));
      parent.emplace(std::move(parent_handle));
    }
    TNE_TRY(check_open(*engine));
    TNE_TRY(check_owner(*engine, state->owner_id));
    TNE_TRY(check_owner(*engine, templ->owner_id));
    // The path list is read after the open and owner checks, so a closed engine or a foreign
    // handle is reported ahead of a malformed list.
    TNE_ASSIGN_OR_RETURN(std::vector<std::string> build_path,
                         read_string_list(args.get(3), "build_path"));
    // The lookup is made for its failure alone. It must come before templ->index is used as a
    // plain subscript further down.
    TNE_TRY(lookup_template(*engine, templ->index));
    std::optional<std::uint64_t> parent_index;
    if (parent) {
      const OccurrenceHandle& p = **parent;
      TNE_TRY(check_owner(*engine, p.owner_id));
      // An occurrence index counts within one state, so a parent from another state could pass the
      // range test below and link to the wrong row. This comparison has to come before the index
      // is used.
      if (p.state_index != state->index) {
        return stale_handle_error("parent occurrence belongs to another native assembly state");
      }
      TNE_ASSIGN_OR_RETURN(const AssemblyState* found,
                           lookup_assembly_state(*engine, state->index));
      // A parent must already be present: with three occurrences, indexes 0 to 2 pass and 3 is
      // refused.
      if (p.index >= found->occurrences.size()) {
        return stale_handle_error("unknown native occurrence handle");
      }
      parent_index = p.index;
    } else {
      // The parent branch looks the state up on its way; without a parent nothing has done so yet.
      // Both branches must end with state->index checked, because the subscript below does no
      // check of its own.
      TNE_TRY(lookup_assembly_state(*engine, state->index));
    }
    AssemblyState& target = engine->assembly_states[static_cast<std::size_t>(state->index)];
    const RegisteredTemplate& registered =
        engine->templates[static_cast<std::size_t>(templ->index)];
    owner_id = engine->owner_id;
    state_index = state->index;
    occurrence_index = occurrence_store::push_occurrence(
        target, templ->index, std::move(build_path), parent_index, registered.records);
  }
  return new_occurrence_handle(owner_id, state_index, occurrence_index, 0);
}

// assembly_state_record_handle(engine, state, occurrence, template_record_index)
Result<Ref> assembly_state_record_handle_impl(PyObject*, const binding::Args& args) {
  std::uint64_t owner_id = 0;
  std::uint64_t state_index = 0;
  std::uint64_t occurrence_index = 0;
  std::uint64_t record_index = 0;
  {
    // Shared access is enough here, since the function only reads the state and its template and
    // then builds a handle from the checked numbers.
    TNE_ASSIGN_OR_RETURN(SharedEngine engine, engine_arg_shared(args, 0));
    TNE_ASSIGN_OR_RETURN(auto state, extract_assembly_state_handle(args.get(1)));
    TNE_ASSIGN_OR_RETURN(auto occurrence, occurrence_handle_arg(args, 2));
    TNE_ASSIGN_OR_RETURN(record_index, binding::arg_u64(args, 3));
    TNE_TRY(check_open(*engine));
    TNE_TRY(check_owner(*engine, state->owner_id));
    TNE_TRY(check_owner(*engine, occurrence->owner_id));
    // A mismatch here is a stale handle error, as it is for a parent occurrence. The edge, overlay
    // and satisfied functions report a record from another state as a schema error instead.
    if (occurrence->state_index != state->index) {
      return stale_handle_error("occurrence belongs to another native assembly state");
    }
    TNE_ASSIGN_OR_RETURN(const AssemblyState* found, lookup_assembly_state(*engine, state->index));
    if (occurrence->index >= found->occurrences.size()) {
      return stale_handle_error("unknown native occurrence handle");
    }
    // A record index counts within the template the occurrence was made from, so the limit comes
    // from that template. If it has five records, 0 to 4 are accepted and 5 is refused.
    const std::uint64_t template_index =
        found->occurrences[static_cast<std::size_t>(occurrence->index)].template_index;
    TNE_ASSIGN_OR_RETURN(const RegisteredTemplate* registered,
                         lookup_template(*engine, template_index));
    if (record_index >= registered->records.size()) {
      return stale_handle_error("unknown native template record handle");
    }
    owner_id = engine->owner_id;
    state_index = state->index;
    occurrence_index = occurrence->index;
  }
  return new_record_handle(owner_id, state_index, occurrence_index, record_index, 0);
}

// assembly_state_append_edge(engine, state, target, source, operation_key, order)
Result<Ref> assembly_state_append_edge_impl(PyObject*, const binding::Args& args) {
  std::uint64_t owner_id = 0;
  std::uint64_t state_index = 0;
  std::uint64_t edge_index = 0;
  {
    TNE_ASSIGN_OR_RETURN(ExclusiveEngine engine, engine_arg_exclusive(args, 0));
    TNE_ASSIGN_OR_RETURN(auto state, extract_assembly_state_handle(args.get(1)));
    TNE_ASSIGN_OR_RETURN(auto target, extract_record_handle(args.get(2), "target"));
    TNE_ASSIGN_OR_RETURN(auto source, occurrence_handle_arg(args, 3));
    TNE_ASSIGN_OR_RETURN(std::string operation_key, binding::arg_string(args, 4));
    TNE_ASSIGN_OR_RETURN(std::int64_t order, binding::arg_i64(args, 5));
    TNE_TRY(check_open(*engine));
    TNE_TRY(check_owner(*engine, state->owner_id));
    TNE_TRY(check_owner(*engine, target->owner_id));
    TNE_TRY(check_owner(*engine, source->owner_id));
    // The second test compares source with target, which is enough because target has just been
    // found equal to the state. With state 1, target 1 and source 2, the first test passes and the
    // second one fails.
    if (target->state_index != state->index || source->state_index != target->state_index) {
      return schema_error("edge handles must belong to the target assembly state");
    }
    TNE_ASSIGN_OR_RETURN(AssemblyState * found, lookup_assembly_state(*engine, state->index));
    const RecordRef target_ref = ref_of(*target);
    TNE_TRY(lift(occurrence_store::check_record_ref(*engine, *found, target_ref)));
    // The source is a whole occurrence rather than a record, so check_record_ref does not cover it
    // and its index needs its own range test.
    if (source->index >= found->occurrences.size()) {
      return stale_handle_error("unknown native occurrence handle");
    }
    owner_id = engine->owner_id;
    state_index = state->index;
    // The operation key is not compared with the registered keys in this function. An unregistered
    // one is reported by check_operation_keys when a plan is built.
    edge_index = occurrence_store::push_edge(*found, target_ref, source->index,
                                             std::move(operation_key), order);
  }
  return new_edge_handle(owner_id, state_index, edge_index, 0);
}

// assembly_state_append_overlay(engine, state, target, kind, source_label)
Result<Ref> assembly_state_append_overlay_impl(PyObject*, const binding::Args& args) {
  std::uint64_t owner_id = 0;
  std::uint64_t state_index = 0;
  std::uint64_t overlay_index = 0;
  {
    TNE_ASSIGN_OR_RETURN(ExclusiveEngine engine, engine_arg_exclusive(args, 0));
    TNE_ASSIGN_OR_RETURN(auto state, extract_assembly_state_handle(args.get(1)));
    TNE_ASSIGN_OR_RETURN(auto target, extract_record_handle(args.get(2), "target"));
    TNE_ASSIGN_OR_RETURN(std::string kind, binding::arg_string(args, 3));
    TNE_ASSIGN_OR_RETURN(std::string source_label, binding::arg_string(args, 4));
    TNE_TRY(check_open(*engine));
    TNE_TRY(check_owner(*engine, state->owner_id));
    TNE_TRY(check_owner(*engine, target->owner_id));
    if (target->state_index != state->index) {
      return schema_error("overlay target belongs to another native assembly state");
    }
    TNE_ASSIGN_OR_RETURN(AssemblyState * found, lookup_assembly_state(*engine, state->index));
    const RecordRef target_ref = ref_of(*target);
    TNE_TRY(lift(occurrence_store::check_record_ref(*engine, *found, target_ref)));
    owner_id = engine->owner_id;
    state_index = state->index;
    // The kind is passed on unexamined. It is turned into an operation key by
    // overlay_operation_key at planning time.
    overlay_index = occurrence_store::push_overlay(*found, std::move(kind), std::move(source_label),
                                                   target_ref);
  }
  return new_overlay_handle(owner_id, state_index, overlay_index, 0);
}

// assembly_state_mark_satisfied(engine, state, record)
Result<Ref> assembly_state_mark_satisfied_impl(PyObject*, const binding::Args& args) {
  // There is no inner block as in the functions above, because the result is None and not a
  // handle. The engine stays borrowed until the return.
  TNE_ASSIGN_OR_RETURN(ExclusiveEngine engine, engine_arg_exclusive(args, 0));
  TNE_ASSIGN_OR_RETURN(auto state, extract_assembly_state_handle(args.get(1)));
  TNE_ASSIGN_OR_RETURN(auto record, extract_record_handle(args.get(2), "record"));
  TNE_TRY(check_open(*engine));
  TNE_TRY(check_owner(*engine, state->owner_id));
  TNE_TRY(check_owner(*engine, record->owner_id));
  if (record->state_index != state->index) {
    return schema_error("record belongs to another native assembly state");
  }
  TNE_ASSIGN_OR_RETURN(AssemblyState * found, lookup_assembly_state(*engine, state->index));
  const RecordRef ref = ref_of(*record);
  TNE_TRY(lift(occurrence_store::check_record_ref(*engine, *found, ref)));
  // Only a checked reference may go in. gate_entry tests membership record by record but takes
  // satisfied_record_count from the size, so a reference to no real record would raise that count
  // without lowering the live count.
  found->satisfied.insert(ref);
  return binding::new_none();
}

}  // namespace tesvaro::engine

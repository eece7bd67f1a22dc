// The module's handle classes and EngineHandle: payloads, type objects,
// creators and argument extractors.
//
// Every handle is a small immutable value (all fields unsigned 64-bit,
// `generation` always 0 and never compared) naming one thing inside an
// engine by the engine's owner id and list positions; it holds no reference
// to its engine. Objects are made only by the `new_*` creators, which return
// the new object or the Python error of the allocation.
#pragma once

#include <cstdint>
#include <string_view>

#include "binding/args.h"
#include "binding/error.h"
#include "binding/object.h"
#include "binding/python.h"
#include "binding/ref.h"
#include "engine_core/engine_state.h"

namespace tesvaro::engine {

struct TemplateHandle {
  std::uint64_t owner_id = 0;
  std::uint64_t index = 0;
  std::uint64_t generation = 0;
};
struct AssemblyStateHandle {
  std::uint64_t owner_id = 0;
  std::uint64_t index = 0;
  std::uint64_t generation = 0;
};
struct WorkspaceHandle {
  std::uint64_t owner_id = 0;
  std::uint64_t index = 0;
  std::uint64_t generation = 0;
};
struct OccurrenceHandle {
  std::uint64_t owner_id = 0;
  std::uint64_t state_index = 0;
  std::uint64_t index = 0;
  std::uint64_t generation = 0;
};
struct EdgeHandle {
  std::uint64_t owner_id = 0;
  std::uint64_t state_index = 0;
  std::uint64_t index = 0;
  std::uint64_t generation = 0;
};
struct OverlayHandle {
  std::uint64_t owner_id = 0;
  std::uint64_t state_index = 0;
  std::uint64_t index = 0;
  std::uint64_t generation = 0;
};
struct RecordHandle {
  std::uint64_t owner_id = 0;
  std::uint64_t state_index = 0;
  std::uint64_t occurrence_index = 0;
  std::uint64_t template_record_index = 0;
  std::uint64_t generation = 0;
};

// Type objects, built on first use (LazyType: `.get()` returns the error,
// `.require()` makes a failure an internal fault).
binding::LazyType& engine_handle_type();
binding::LazyType& workspace_handle_type();
binding::LazyType& template_handle_type();
binding::LazyType& assembly_state_handle_type();
binding::LazyType& occurrence_handle_type();
binding::LazyType& record_handle_type();
binding::LazyType& edge_handle_type();
binding::LazyType& overlay_handle_type();

// Creators.
binding::Result<binding::Ref> new_engine_handle(EngineState state);
binding::Result<binding::Ref> new_template_handle(std::uint64_t owner_id, std::uint64_t index,
                                                  std::uint64_t generation);
binding::Result<binding::Ref> new_assembly_state_handle(std::uint64_t owner_id, std::uint64_t index,
                                                        std::uint64_t generation);
binding::Result<binding::Ref> new_workspace_handle(std::uint64_t owner_id, std::uint64_t index,
                                                   std::uint64_t generation);
binding::Result<binding::Ref> new_occurrence_handle(std::uint64_t owner_id,
                                                    std::uint64_t state_index, std::uint64_t index,
                                                    std::uint64_t generation);
binding::Result<binding::Ref> new_edge_handle(std::uint64_t owner_id, std::uint64_t state_index,
                                              std::uint64_t index, std::uint64_t generation);
binding::Result<binding::Ref> new_overlay_handle(std::uint64_t owner_id, std::uint64_t state_index,
                                                 std::uint64_t index, std::uint64_t generation);
binding::Result<binding::Ref> new_record_handle(std::uint64_t owner_id, std::uint64_t state_index,
                                                std::uint64_t occurrence_index,
                                                std::uint64_t template_record_index,
                                                std::uint64_t generation);

// Argument extractors: the object must be of the class (or a subclass); a
// shared borrow of it is held by the result for the rest of the call.
// Failures: TypeError "'{}' object is not an instance of '{}'" (or
// "'None' is not an instance of '{}'"), RuntimeError "Already mutably
// borrowed". These add the note "while processing '{}'" with the fixed
// argument name shown:
binding::Result<binding::Shared<WorkspaceHandle>> extract_workspace_handle(PyObject* object);
// "workspace"
binding::Result<binding::Shared<AssemblyStateHandle>> extract_assembly_state_handle(
    PyObject* object);                                                               // "state"
binding::Result<binding::Shared<EdgeHandle>> extract_edge_handle(PyObject* object);  // "edge"
binding::Result<binding::Shared<OverlayHandle>> extract_overlay_handle(PyObject* object);
// "overlay"
// With the argument name given by the caller ("target", "record").
binding::Result<binding::Shared<RecordHandle>> extract_record_handle(PyObject* object,
                                                                     std::string_view name);
// Without a note: the caller adds it (binding::argument_error / with_argument_note)
// or replaces the error by its own.
binding::Result<binding::Shared<TemplateHandle>> extract_template_handle(PyObject* object);
binding::Result<binding::Shared<OccurrenceHandle>> extract_occurrence_handle(PyObject* object);

// extract_template_handle / extract_occurrence_handle for parameter `index`
// of `args`, with the note naming that parameter.
binding::Result<binding::Shared<TemplateHandle>> template_handle_arg(const binding::Args& args,
                                                                     std::size_t index);
binding::Result<binding::Shared<OccurrenceHandle>> occurrence_handle_arg(const binding::Args& args,
                                                                         std::size_t index);

// The class check of the engine argument, without a borrow and without a
// note (see engine_access.h for the borrowing forms).
binding::Status extract_engine_handle(PyObject* object);

// The snapshot dict {owner_id, kind, index, generation} of a three-field handle.
binding::Result<binding::Ref> handle_snapshot_dict(std::uint64_t owner_id, std::string_view kind,
                                                   std::uint64_t index, std::uint64_t generation);

}  // namespace tesvaro::engine

// The handle classes and EngineHandle.
#include "engine_core/classes.h"

#include <string>

#include "binding/build.h"
#include "binding/function.h"
#include "engine_core/engine_access.h"

namespace tesvaro::engine {

using binding::DictBuilder;
using binding::Error;
using binding::LazyType;
using binding::new_int;
using binding::new_str;
using binding::Ref;
using binding::Result;
using binding::Shared;

namespace {

// Defines the eight Python classes through which native engine state and handles reach Python, and
// the functions that create and unpack their instances. Each class is a chain of static tables:
// getters and methods feed a slot list, the slot list a spec, and the spec a LazyType that builds
// the type on first use. The new_ functions place a payload in a fresh instance; the extract_
// functions check the class and, except for the engine, hold a shared borrow while the caller
// reads the payload. Extraction proves the class only: owner_id and generation are stored and
// reported here, not compared.
constexpr const char* kEngineKind = "engine";
constexpr const char* kWorkspaceKind = "materialization-workspace";
constexpr const char* kTemplateKind = "template";
constexpr const char* kAssemblyStateKind = "assembly-state";
constexpr const char* kOccurrenceKind = "occurrence";
constexpr const char* kRecordKind = "record";
constexpr const char* kEdgeKind = "edge";
constexpr const char* kOverlayKind = "overlay";

// Slot entries hold void*, hence the cast. Payload must be the type used for the size in the same
// class's spec, because the deallocator finds and destroys the payload through that layout.
template <typename Payload>
void* dealloc_slot() {
  return reinterpret_cast<void*>(binding::dealloc_native_object<Payload>);
}
// Refusing tp_new does not stop native creation: create_native_object calls the type's tp_alloc
// directly. Without this slot the class would inherit object's constructor, and Python could make
// an instance whose payload was never constructed.
void* refuse_slot() { return reinterpret_cast<void*>(binding::refuse_instantiation); }

// Fn is bound at compile time, so every attribute gets its own C function and the closure field in
// the getset tables can stay null.
template <typename Payload, Result<Ref> (*Fn)(const Payload&)>
constexpr getter getter_of() {
  return binding::getter_wrapper<Payload, Fn>;
}

// Fn is a macro argument: a template name with commas in it has to be wrapped in parentheses, as
// the indexed handle macro below does, or the preprocessor splits it.
#define TNE_METHOD_NOARGS(name, Payload, Fn, doc) \
  { name, binding::as_cfunction(binding::method_noargs_wrapper<Payload, Fn>), METH_NOARGS, doc }

// --- getters ---------------------------------------------------------------

template <typename Payload, const char* const* Kind>
Result<Ref> kind_getter(const Payload&) {
  // The payload is not read, but the getter wrapper still borrows self first. Reading kind during
  // an exclusive borrow therefore raises RuntimeError like the other attributes.
  return new_str(*Kind);
}

// Works for a payload with a member called index. RecordHandle is addressed by two indices instead
// and has its own getters below.
template <typename Payload>
Result<Ref> index_getter(const Payload& payload) {
  return new_int(payload.index);
}
template <typename Payload>
Result<Ref> state_index_getter(const Payload& payload) {
  return new_int(payload.state_index);
}
Result<Ref> record_occurrence_index(const RecordHandle& payload) {
  return new_int(payload.occurrence_index);
}
Result<Ref> record_template_record_index(const RecordHandle& payload) {
  return new_int(payload.template_record_index);
}
// Of the handles other than the engine, the workspace alone shows its generation as an attribute;
// the rest report it through snapshot().
Result<Ref> workspace_generation(const WorkspaceHandle& payload) {
  return new_int(payload.generation);
}
// The engine getters read the state held inside the Python object at each access. They do not test
// closed first, so epoch and generation can still be read once closed is true.
Result<Ref> engine_epoch_getter(const EngineState& state) { return new_int(state.engine_epoch); }
Result<Ref> engine_generation_getter(const EngineState& state) { return new_int(state.generation); }
Result<Ref> engine_closed_getter(const EngineState& state) {
  return binding::new_bool(state.closed);
}

// These named pointers exist because a string literal, or a pointer to one, cannot be a template
// argument, while the address of a static object can. kind_getter and indexed_snapshot_method take
// such an address and dereference it to get the text.
constexpr const char* const kEngineKindPtr = kEngineKind;
constexpr const char* const kWorkspaceKindPtr = kWorkspaceKind;
constexpr const char* const kTemplateKindPtr = kTemplateKind;
constexpr const char* const kAssemblyStateKindPtr = kAssemblyStateKind;
constexpr const char* const kOccurrenceKindPtr = kOccurrenceKind;
constexpr const char* const kRecordKindPtr = kRecordKind;
constexpr const char* const kEdgeKindPtr = kEdgeKind;
constexpr const char* const kOverlayKindPtr = kOverlayKind;

// --- snapshot() methods -----------------------------------------------------

Result<Ref> engine_snapshot_method(PyObject*, const EngineState& state) {
  return engine_snapshot_dict(state);
}
// A handle with owner_id 7, index 2 and generation 1 gives owner_id 7, kind "template", index 2,
// generation 1.
Result<Ref> template_snapshot_method(PyObject*, const TemplateHandle& h) {
  return handle_snapshot_dict(h.owner_id, kTemplateKind, h.index, h.generation);
}
Result<Ref> assembly_state_snapshot_method(PyObject*, const AssemblyStateHandle& h) {
  return handle_snapshot_dict(h.owner_id, kAssemblyStateKind, h.index, h.generation);
}

// The four-field handles: owner_id, kind, state_index, index, generation.
template <typename Payload, const char* const* Kind>
Result<Ref> indexed_snapshot_method(PyObject*, const Payload& h) {
  // The first step that fails returns its error at once, so a caller gets either the full set of
  // five keys or an exception. The kind comes from the template argument, which must be the same
  // pointer the class's kind getter uses, or the two would disagree.
  TNE_ASSIGN_OR_RETURN(DictBuilder dict, DictBuilder::create());
  TNE_TRY(dict.set("owner_id", new_int(h.owner_id)));
  TNE_TRY(dict.set("kind", new_str(*Kind)));
  TNE_TRY(dict.set("state_index", new_int(h.state_index)));
  TNE_TRY(dict.set("index", new_int(h.index)));
  TNE_TRY(dict.set("generation", new_int(h.generation)));
  return std::move(dict).finish();
}

// Has no plain index key: a record is named by its occurrence and its position in the template.
// Owner 7, state 0, occurrence 3, template record 5, generation 1 yields those five numbers plus
// kind "record".
Result<Ref> record_snapshot_method(PyObject*, const RecordHandle& h) {
  TNE_ASSIGN_OR_RETURN(DictBuilder dict, DictBuilder::create());
  TNE_TRY(dict.set("owner_id", new_int(h.owner_id)));
  TNE_TRY(dict.set("kind", new_str(kRecordKind)));
  TNE_TRY(dict.set("state_index", new_int(h.state_index)));
  TNE_TRY(dict.set("occurrence_index", new_int(h.occurrence_index)));
  TNE_TRY(dict.set("template_record_index", new_int(h.template_record_index)));
  TNE_TRY(dict.set("generation", new_int(h.generation)));
  return std::move(dict).finish();
}

// CPython reads the part up to the "--" line as the signature and exposes it as
// __text_signature__, "($self)". This works only when the text starts with the method's own name,
// so the constant fits methods called snapshot and no others.
constexpr const char* kSnapshotDoc = "snapshot($self)\n--\n\n";

// --- EngineHandle -------------------------------------------------------------

PyGetSetDef engine_getset[] = {
    {"engine_epoch", getter_of<EngineState, engine_epoch_getter>(), nullptr, nullptr, nullptr},
    {"kind", getter_of<EngineState, kind_getter<EngineState, &kEngineKindPtr>>(), nullptr, nullptr,
     nullptr},
    {"generation", getter_of<EngineState, engine_generation_getter>(), nullptr, nullptr, nullptr},
    {"closed", getter_of<EngineState, engine_closed_getter>(), nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};
// The all-null entry ends the table; the interpreter walks it without a length. The type's
// descriptors point into this array and the getset table, so both must live as long as the type,
// which is the rest of the process.
PyMethodDef engine_methods[] = {
    TNE_METHOD_NOARGS("snapshot", EngineState, engine_snapshot_method, kSnapshotDoc),
    {nullptr, nullptr, 0, nullptr}};
// The two slot helpers are ordinary functions, so this table may be filled only during static
// initialisation. The type must not be built before that has finished.
PyType_Slot engine_slots[] = {{Py_tp_new, refuse_slot()},
                              {Py_tp_dealloc, dealloc_slot<EngineState>()},
                              {Py_tp_getset, engine_getset},
                              {Py_tp_methods, engine_methods},
                              {0, nullptr}};
// The text before the last dot becomes __module__ and the rest the class name. Size, deallocator
// and getters must all name the same payload type. Without the base-type flag Python code cannot
// subclass the class.
PyType_Spec engine_spec = {"_tesvaro_native_engine.EngineHandle",
                           sizeof(binding::NativeObject<EngineState>), 0, Py_TPFLAGS_DEFAULT,
                           engine_slots};

// --- NativeMaterializationWorkspaceHandle ---------------------------------------

PyGetSetDef workspace_getset[] = {
    {"kind", getter_of<WorkspaceHandle, kind_getter<WorkspaceHandle, &kWorkspaceKindPtr>>(),
     nullptr, nullptr, nullptr},
    {"generation", getter_of<WorkspaceHandle, workspace_generation>(), nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};
// There is no methods slot, so a workspace handle has no snapshot(); its owner_id and index are
// not visible from Python.
PyType_Slot workspace_slots[] = {{Py_tp_new, refuse_slot()},
                                 {Py_tp_dealloc, dealloc_slot<WorkspaceHandle>()},
                                 {Py_tp_getset, workspace_getset},
                                 {0, nullptr}};
PyType_Spec workspace_spec = {"_tesvaro_native_engine.NativeMaterializationWorkspaceHandle",
                              sizeof(binding::NativeObject<WorkspaceHandle>), 0, Py_TPFLAGS_DEFAULT,
                              workspace_slots};

// --- NativeTemplateHandle -----------------------------------------------------

PyGetSetDef template_getset[] = {
    {"kind", getter_of<TemplateHandle, kind_getter<TemplateHandle, &kTemplateKindPtr>>(), nullptr,
     nullptr, nullptr},
    {"index", getter_of<TemplateHandle, index_getter<TemplateHandle>>(), nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};
// generation and owner_id are not attributes of this class; snapshot() is the way to read them.
PyMethodDef template_methods[] = {
    TNE_METHOD_NOARGS("snapshot", TemplateHandle, template_snapshot_method, kSnapshotDoc),
    {nullptr, nullptr, 0, nullptr}};
PyType_Slot template_slots[] = {{Py_tp_new, refuse_slot()},
                                {Py_tp_dealloc, dealloc_slot<TemplateHandle>()},
                                {Py_tp_getset, template_getset},
                                {Py_tp_methods, template_methods},
                                {0, nullptr}};
PyType_Spec template_spec = {"_tesvaro_native_engine.NativeTemplateHandle",
                             sizeof(binding::NativeObject<TemplateHandle>), 0, Py_TPFLAGS_DEFAULT,
                             template_slots};

// --- NativeAssemblyStateHandle ------------------------------------------------

PyGetSetDef assembly_state_getset[] = {
    {"kind",
     getter_of<AssemblyStateHandle, kind_getter<AssemblyStateHandle, &kAssemblyStateKindPtr>>(),
     nullptr, nullptr, nullptr},
    {"index", getter_of<AssemblyStateHandle, index_getter<AssemblyStateHandle>>(), nullptr, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};
PyMethodDef assembly_state_methods[] = {
    TNE_METHOD_NOARGS("snapshot", AssemblyStateHandle, assembly_state_snapshot_method,
                      kSnapshotDoc),
    {nullptr, nullptr, 0, nullptr}};
// Each slot id appears once and the zero id ends the list. A new member goes into the getset or
// methods table, not here.
PyType_Slot assembly_state_slots[] = {{Py_tp_new, refuse_slot()},
                                      {Py_tp_dealloc, dealloc_slot<AssemblyStateHandle>()},
                                      {Py_tp_getset, assembly_state_getset},
                                      {Py_tp_methods, assembly_state_methods},
                                      {0, nullptr}};
PyType_Spec assembly_state_spec = {"_tesvaro_native_engine.NativeAssemblyStateHandle",
                                   sizeof(binding::NativeObject<AssemblyStateHandle>), 0,
                                   Py_TPFLAGS_DEFAULT, assembly_state_slots};

// --- the three four-field handles ------------------------------------------------

#define TNE_INDEXED_HANDLE_TYPE(prefix, Payload, KindPtr, type_name)                             \
  PyGetSetDef prefix##_getset[] = {                                                              \
      {"kind", getter_of<Payload, kind_getter<Payload, &KindPtr>>(), nullptr, nullptr, nullptr}, \
      {"index", getter_of<Payload, index_getter<Payload>>(), nullptr, nullptr, nullptr},         \
      {"state_index", getter_of<Payload, state_index_getter<Payload>>(), nullptr, nullptr,       \
       nullptr},                                                                                 \
      {nullptr, nullptr, nullptr, nullptr, nullptr}};                                            \
  PyMethodDef prefix##_methods[] = {                                                             \
      TNE_METHOD_NOARGS("snapshot", Payload, (indexed_snapshot_method<Payload, &KindPtr>),       \
                        kSnapshotDoc),                                                           \
      {nullptr, nullptr, 0, nullptr}};                                                           \
  PyType_Slot prefix##_slots[] = {{Py_tp_new, refuse_slot()},                                    \
                                  {Py_tp_dealloc, dealloc_slot<Payload>()},                      \
                                  {Py_tp_getset, prefix##_getset},                               \
                                  {Py_tp_methods, prefix##_methods},                             \
                                  {0, nullptr}};                                                 \
  PyType_Spec prefix##_spec = {"_tesvaro_native_engine." type_name,                              \
                               sizeof(binding::NativeObject<Payload>), 0, Py_TPFLAGS_DEFAULT,    \
                               prefix##_slots};

// Each use defines four tables named after the prefix, such as occurrence_spec, which the LazyType
// objects below refer to. The class name must be a string literal because it is joined to the
// module prefix by literal concatenation. The expansion ends with its own semicolon.
TNE_INDEXED_HANDLE_TYPE(occurrence, OccurrenceHandle, kOccurrenceKindPtr, "NativeOccurrenceHandle")
TNE_INDEXED_HANDLE_TYPE(edge, EdgeHandle, kEdgeKindPtr, "NativeEdgeHandle")
TNE_INDEXED_HANDLE_TYPE(overlay, OverlayHandle, kOverlayKindPtr, "NativeOverlayHandle")

// --- NativeRecordHandle ---------------------------------------------------------

PyGetSetDef record_getset[] = {
    {"kind", getter_of<RecordHandle, kind_getter<RecordHandle, &kRecordKindPtr>>(), nullptr,
     nullptr, nullptr},
    {"occurrence_index", getter_of<RecordHandle, record_occurrence_index>(), nullptr, nullptr,
     nullptr},
    {"template_record_index", getter_of<RecordHandle, record_template_record_index>(), nullptr,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};
// state_index is missing from the getset table above, so for records it is reachable through
// snapshot() alone, unlike the three indexed handles.
PyMethodDef record_methods[] = {
    TNE_METHOD_NOARGS("snapshot", RecordHandle, record_snapshot_method, kSnapshotDoc),
    {nullptr, nullptr, 0, nullptr}};
PyType_Slot record_slots[] = {{Py_tp_new, refuse_slot()},
                              {Py_tp_dealloc, dealloc_slot<RecordHandle>()},
                              {Py_tp_getset, record_getset},
                              {Py_tp_methods, record_methods},
                              {0, nullptr}};
PyType_Spec record_spec = {"_tesvaro_native_engine.NativeRecordHandle",
                           sizeof(binding::NativeObject<RecordHandle>), 0, Py_TPFLAGS_DEFAULT,
                           record_slots};

// Exactly one LazyType may exist per spec: a second one would build a distinct type, and instances
// of one would fail the class check of the other. The name given here is used in the message of a
// failed build and has to be kept equal to the one in the spec by hand.
LazyType engine_type_object(&engine_spec, "EngineHandle");
LazyType workspace_type_object(&workspace_spec, "NativeMaterializationWorkspaceHandle");
LazyType template_type_object(&template_spec, "NativeTemplateHandle");
LazyType assembly_state_type_object(&assembly_state_spec, "NativeAssemblyStateHandle");
LazyType occurrence_type_object(&occurrence_spec, "NativeOccurrenceHandle");
LazyType record_type_object(&record_spec, "NativeRecordHandle");
LazyType edge_type_object(&edge_spec, "NativeEdgeHandle");
LazyType overlay_type_object(&overlay_spec, "NativeOverlayHandle");

// Nothing ties Payload to the type at compile time; a mismatch would construct the payload in
// memory sized for another. A failed type build throws InternalFault, while a failed allocation
// returns the Python error, so callers must run inside a call guard.
template <typename Payload>
Result<Ref> create(LazyType& type, Payload payload) {
  return binding::create_native_object<Payload>(type.require(), std::move(payload));
}

// The result owns a reference and a shared borrow, both given up when it is destroyed. Keep it
// alive for as long as the payload is read.
template <typename Payload>
Result<Shared<Payload>> extract(LazyType& type, PyObject* object) {
  return binding::extract_shared<Payload>(object, type.require());
}

// Adds the argument's name to a returned error, whether from the class check or from the borrow.
// An InternalFault is thrown past this function and gets no note.
template <typename Payload>
Result<Shared<Payload>> extract_noted(LazyType& type, PyObject* object, std::string_view name) {
  auto result = extract<Payload>(type, object);
  if (result.ok()) return result;
  return binding::with_argument_note(std::move(result).take_error(), name);
}

}  // namespace

// These hand out the LazyType itself, not the built type, so the caller chooses between get(),
// which returns a build error, and require(), which throws.
LazyType& engine_handle_type() { return engine_type_object; }
LazyType& workspace_handle_type() { return workspace_type_object; }
LazyType& template_handle_type() { return template_type_object; }
LazyType& assembly_state_handle_type() { return assembly_state_type_object; }
LazyType& occurrence_handle_type() { return occurrence_type_object; }
LazyType& record_handle_type() { return record_type_object; }
LazyType& edge_handle_type() { return edge_type_object; }
LazyType& overlay_handle_type() { return overlay_type_object; }

// The state is moved into the new object, which owns it from then on and destroys it in its
// deallocator.
Result<Ref> new_engine_handle(EngineState state) {
  return create(engine_type_object, std::move(state));
}
// The parameters share one integer type and fill the payload by position, so swapped arguments
// compile without complaint. The order is owner, index, generation, here and in the next two
// functions.
Result<Ref> new_template_handle(std::uint64_t owner_id, std::uint64_t index,
                                std::uint64_t generation) {
  return create(template_type_object, TemplateHandle{owner_id, index, generation});
}
Result<Ref> new_assembly_state_handle(std::uint64_t owner_id, std::uint64_t index,
                                      std::uint64_t generation) {
  return create(assembly_state_type_object, AssemblyStateHandle{owner_id, index, generation});
}
Result<Ref> new_workspace_handle(std::uint64_t owner_id, std::uint64_t index,
                                 std::uint64_t generation) {
  return create(workspace_type_object, WorkspaceHandle{owner_id, index, generation});
}
// The handles that live within a state take state_index before index: (7, 0, 3, 1) means owner 7,
// state 0, item 3, generation 1.
Result<Ref> new_occurrence_handle(std::uint64_t owner_id, std::uint64_t state_index,
                                  std::uint64_t index, std::uint64_t generation) {
  return create(occurrence_type_object, OccurrenceHandle{owner_id, state_index, index, generation});
}
Result<Ref> new_edge_handle(std::uint64_t owner_id, std::uint64_t state_index, std::uint64_t index,
                            std::uint64_t generation) {
  return create(edge_type_object, EdgeHandle{owner_id, state_index, index, generation});
}
Result<Ref> new_overlay_handle(std::uint64_t owner_id, std::uint64_t state_index,
                               std::uint64_t index, std::uint64_t generation) {
  return create(overlay_type_object, OverlayHandle{owner_id, state_index, index, generation});
}
// Two indices follow state_index: first the occurrence, then the record's place in the template.
Result<Ref> new_record_handle(std::uint64_t owner_id, std::uint64_t state_index,
                              std::uint64_t occurrence_index, std::uint64_t template_record_index,
                              std::uint64_t generation) {
  return create(record_type_object, RecordHandle{owner_id, state_index, occurrence_index,
                                                 template_record_index, generation});
}

// The name in the note is fixed, so this suits only functions whose parameter is called workspace.
// The same holds for the state, edge and overlay versions below.
Result<Shared<WorkspaceHandle>> extract_workspace_handle(PyObject* object) {
  return extract_noted<WorkspaceHandle>(workspace_type_object, object, "workspace");
}
Result<Shared<AssemblyStateHandle>> extract_assembly_state_handle(PyObject* object) {
  return extract_noted<AssemblyStateHandle>(assembly_state_type_object, object, "state");
}
Result<Shared<EdgeHandle>> extract_edge_handle(PyObject* object) {
  return extract_noted<EdgeHandle>(edge_type_object, object, "edge");
}
Result<Shared<OverlayHandle>> extract_overlay_handle(PyObject* object) {
  return extract_noted<OverlayHandle>(overlay_type_object, object, "overlay");
}
// The caller supplies the name, so one function can serve parameters with different names.
Result<Shared<RecordHandle>> extract_record_handle(PyObject* object, std::string_view name) {
  return extract_noted<RecordHandle>(record_type_object, object, name);
}
// Returns the error without a note, as does the occurrence version. Callers that want the argument
// named use the _arg functions below or add the note themselves.
Result<Shared<TemplateHandle>> extract_template_handle(PyObject* object) {
  return extract<TemplateHandle>(template_type_object, object);
}
Result<Shared<OccurrenceHandle>> extract_occurrence_handle(PyObject* object) {
  return extract<OccurrenceHandle>(occurrence_type_object, object);
}

// One index selects both the value and its name, so the note cannot name another argument. A null
// value is not treated as omission: check_instance throws InternalFault for it.
Result<Shared<TemplateHandle>> template_handle_arg(const binding::Args& args, std::size_t index) {
  return extract_noted<TemplateHandle>(template_type_object, args.get(index), args.name(index));
}
Result<Shared<OccurrenceHandle>> occurrence_handle_arg(const binding::Args& args,
                                                       std::size_t index) {
  return extract_noted<OccurrenceHandle>(occurrence_type_object, args.get(index), args.name(index));
}

// Checks the class only. No borrow is taken, so it succeeds even while the engine is exclusively
// borrowed, and the caller must still borrow the object before touching its state.
binding::Status extract_engine_handle(PyObject* object) {
  return binding::check_instance(object, engine_type_object.require());
}

// Shared by template and assembly state handles, which have no state_index. The kind is passed in
// by the caller, and the first failing step returns its error instead of a partly filled dict.
Result<Ref> handle_snapshot_dict(std::uint64_t owner_id, std::string_view kind, std::uint64_t index,
                                 std::uint64_t generation) {
  TNE_ASSIGN_OR_RETURN(DictBuilder dict, DictBuilder::create());
  TNE_TRY(dict.set("owner_id", new_int(owner_id)));
  TNE_TRY(dict.set("kind", new_str(kind)));
  TNE_TRY(dict.set("index", new_int(index)));
  TNE_TRY(dict.set("generation", new_int(generation)));
  return std::move(dict).finish();
}

}  // namespace tesvaro::engine

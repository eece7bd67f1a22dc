// The NativeModule class: payload, type object, members and repr.
#include "parser_ir/native_module.h"

#include <string>
#include <utility>

#include "binding/args.h"
#include "binding/build.h"
#include "binding/function.h"
#include "binding/quoted.h"
#include "parser_ir/ast_builder.h"
#include "parser_ir/parser_group.h"

namespace tesvaro::parser_ir {

using binding::Args;
using binding::Error;
using binding::Ref;
using binding::Result;

// Each call builds a fresh tree from the stored syntax tree, so a caller may change the returned
// module without affecting the contents or a later call. The parsed pointer is dereferenced
// without a check, which rests on the rule that it is never null.
Result<Ref> native_module_to_python_ast(const NativeModuleContents& contents,
                                        std::string_view location_policy) {
  TNE_ASSIGN_OR_RETURN(AstBuildOutput built,
                       build_python_ast(contents.source, *contents.parsed, location_policy));
  // Only the module leaves; the build statistics are dropped with the local. The explicit move is
  // needed because a member of a local is not moved implicitly on return.
  return std::move(built.module);
}

Result<Ref> native_module_to_source(const NativeModuleContents& contents,
                                    std::string_view location_policy) {
  TNE_ASSIGN_OR_RETURN(Ref module, native_module_to_python_ast(contents, location_policy));
  return unparse_module(std::move(module));
}

// Calls ast.unparse through the C API and so needs the GIL. A null from any of the three calls
// means a Python exception is pending, and Error::fetch carries it into the Result.
Result<Ref> unparse_module(Ref module) {
  Ref ast = Ref::steal(PyImport_ImportModule("ast"));
  if (!ast) return Error::fetch();
  Ref unparse = Ref::steal(PyObject_GetAttrString(ast.get(), "unparse"));
  if (!unparse) return Error::fetch();
  // The trailing nullptr ends the variable argument list; without it the call would read past the
  // real arguments.
  Ref text = Ref::steal(PyObject_CallFunctionObjArgs(unparse.get(), module.get(), nullptr));
  if (!text) return Error::fetch();
  // The text no longer depends on the tree. If this is the last reference, the tree is freed here,
  // before the two string copies below are made.
  module.reset();
  TNE_ASSIGN_OR_RETURN(std::string native_text, binding::to_string(text.get()));
  return binding::new_str(native_text);
}

namespace {

// --- members -------------------------------------------------------------------

Result<Ref> filename_getter(const NativeModuleContents& contents) {
  return binding::new_str(contents.filename);
}

Result<Ref> parser_backend_getter(const NativeModuleContents&) {
  return binding::new_str(parser_backend_label());
}

// Reads the counts stored at creation, without walking the tree again. The dict is new on each
// call, so changing it leaves the object as it was.
Result<Ref> node_counts_method(PyObject*, const NativeModuleContents& contents) {
  return node_counts_to_dict(contents.counts);
}

// Both specs serve as template arguments of method_args_wrapper in the method table, so they must
// be compile-time constants.
inline constexpr binding::ArgSpec kCopyMethodArgs{"copy_to_python_ast", {"location_policy"}, 1, 0};
inline constexpr binding::ArgSpec kToSourceMethodArgs{"to_source", {"location_policy"}, 1, 0};

Result<Ref> copy_to_python_ast_method(PyObject*, const NativeModuleContents& contents,
                                      const Args& args) {
  // The fallback "native" is also spelled out in the signature text of the method table; the two
  // must change together. The local string keeps the policy text alive while the build reads it
  // through a string_view.
  TNE_ASSIGN_OR_RETURN(std::string policy, binding::arg_string_or(args, 0, "native"));
  return native_module_to_python_ast(contents, policy);
}

Result<Ref> to_source_method(PyObject*, const NativeModuleContents& contents, const Args& args) {
  TNE_ASSIGN_OR_RETURN(std::string policy, binding::arg_string_or(args, 0, "native"));
  return native_module_to_source(contents, policy);
}

Result<Ref> native_module_repr(const NativeModuleContents& contents) {
  // The figure is the sum of the stored counts, so a repr costs no tree walk however large the
  // module is.
  const std::uint64_t nodes = total_node_count(contents.counts);
  return binding::new_str("NativeModule(filename=" + binding::quoted_form(contents.filename) +
                          ", backend=" + binding::quoted_form(parser_backend_label()) +
                          ", nodes=" + std::to_string(nodes) + ")");
}

// --- type ----------------------------------------------------------------------

PyGetSetDef native_module_getset[] = {
    {"filename", binding::getter_wrapper<NativeModuleContents, filename_getter>, nullptr, nullptr,
     nullptr},
    {"parser_backend", binding::getter_wrapper<NativeModuleContents, parser_backend_getter>,
     nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// In each doc string the part before the "--" line is the signature that CPython exposes as
// __text_signature__. The flags must match the wrapper's calling convention, and the all-null
// entry ends the table.
PyMethodDef native_module_methods[] = {
    {"node_counts",
     binding::as_cfunction(
         binding::method_noargs_wrapper<NativeModuleContents, node_counts_method>),
     METH_NOARGS, "node_counts($self)\n--\n\n"},
    {"copy_to_python_ast",
     binding::as_cfunction(binding::method_args_wrapper<NativeModuleContents, kCopyMethodArgs,
                                                        copy_to_python_ast_method>),
     METH_VARARGS | METH_KEYWORDS, "copy_to_python_ast($self, location_policy=\"native\")\n--\n\n"},
    {"to_source",
     binding::as_cfunction(
         binding::method_args_wrapper<NativeModuleContents, kToSourceMethodArgs, to_source_method>),
     METH_VARARGS | METH_KEYWORDS, "to_source($self, location_policy=\"native\")\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};

PyType_Slot native_module_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(binding::refuse_instantiation)},
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc_native_object<NativeModuleContents>)},
    {Py_tp_repr,
     reinterpret_cast<void*>(binding::repr_wrapper<NativeModuleContents, native_module_repr>)},
    {Py_tp_getset, native_module_getset},
    {Py_tp_methods, native_module_methods},
    {0, nullptr}};

// The instance size covers the object header together with the contents, and must name the same
// NativeObject type as the dealloc slot. The text before the last dot becomes __module__.
PyType_Spec native_module_spec = {"_tesvaro_native_engine.NativeModule",
                                  sizeof(binding::NativeObject<NativeModuleContents>), 0,
                                  Py_TPFLAGS_DEFAULT, native_module_slots};

binding::LazyType native_module_type(&native_module_spec, "NativeModule");

}  // namespace

// Translates a failed Result into the C API convention: the exception is set and null is returned,
// so callers must test the pointer.
PyTypeObject* get_native_module_type() {
  auto type = native_module_type.get();
  if (!type.ok()) {
    std::move(type).take_error().restore();
    return nullptr;
  }
  return type.value();
}

Result<Ref> new_native_module(NativeModuleContents contents) {
  PyTypeObject* type = native_module_type.require();
  return binding::create_native_object<NativeModuleContents>(type, std::move(contents));
}

// On success the Result passes through with its borrow still held. On failure the error is moved
// out and given the argument's name before it goes back.
Result<binding::Shared<NativeModuleContents>> extract_native_module(PyObject* object) {
  auto extracted =
      binding::extract_shared<NativeModuleContents>(object, native_module_type.require());
  if (!extracted.ok()) {
    return binding::with_argument_note(std::move(extracted).take_error(), "composable");
  }
  return extracted;
}

}  // namespace tesvaro::parser_ir

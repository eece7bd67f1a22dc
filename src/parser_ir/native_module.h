// NativeModule: one parsed source with its node counts.
//
// The object owns its source text, filename, syntax tree and node counts,
// independently of any engine; nothing changes them after creation. Its
// members (getters filename and parser_backend; node_counts(),
// copy_to_python_ast(), to_source(); the repr) take a shared borrow of the
// object for the call.
#pragma once

#include <string>
#include <string_view>

#include "binding/error.h"
#include "binding/object.h"
#include "binding/ref.h"
#include "parser_ir/node_counts.h"
#include "pyparse/syntax_tree.h"

namespace tesvaro::parser_ir {

struct NativeModuleContents {
  std::string source;
  std::string filename;
  pyparse::ParsedModulePtr parsed;  // never null
  NodeCounts counts;
};

// A new NativeModule holding `contents`.
binding::Result<binding::Ref> new_native_module(NativeModuleContents contents);

// The `composable` argument: a NativeModule (or subclass) with a shared
// borrow held; errors carry the note "while processing 'composable'".
binding::Result<binding::Shared<NativeModuleContents>> extract_native_module(PyObject* object);

// A new ast.Module built from the contents under `location_policy`.
binding::Result<binding::Ref> native_module_to_python_ast(const NativeModuleContents& contents,
                                                          std::string_view location_policy);
// The text that ast.unparse gives for that module.
binding::Result<binding::Ref> native_module_to_source(const NativeModuleContents& contents,
                                                      std::string_view location_policy);

// A new str holding the text that ast.unparse gives for `module` (an
// `ast.Module`, released before the text is copied). Imports "ast" and
// looks up "unparse" on every call; a result that is not a str is the
// binding layer's TypeError.
binding::Result<binding::Ref> unparse_module(binding::Ref module);

}  // namespace tesvaro::parser_ir

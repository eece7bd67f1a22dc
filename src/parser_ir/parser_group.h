// The parser group of the module's function table.
//
// Contract between the function table (src/engine_core, which adds the
// names to the module) and the parser group (src/parser_ir, which
// implements them):
//   - `get_native_module_type()` gives the NativeModule class (a borrowed
//     reference, built on first use; null with the Python error set when it
//     cannot be built). The class is added to the module as `NativeModule`.
//   - The six module functions are implemented by the functions below. The
//     function table matches the arguments against the `ArgSpec`s declared
//     here (so parameter indexes are fixed by them) and runs the
//     implementation inside the call guard; the implementation converts its
//     arguments in parameter order with the `arg_*` conversions of
//     binding/args.h and returns its result or its error.
//   - `parser_backend_label()` is the parser backend label; `capabilities()`
//     reports the same text under "parser_backend".
#pragma once

#include <string_view>

#include "binding/args.h"
#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"

namespace tesvaro::parser_ir {

// Parameter lists (index = position in `parameters`).
inline constexpr binding::ArgSpec kParseModuleArgs{
    "parse_module", {"source", "filename", "location_policy"}, 3, 1};
inline constexpr binding::ArgSpec kCompileComposableArgs{
    "compile_composable", {"source", "filename"}, 2, 1};
inline constexpr binding::ArgSpec kCopyToPythonAstArgs{
    "copy_to_python_ast", {"composable", "location_policy"}, 2, 1};
inline constexpr binding::ArgSpec kToSourceArgs{
    "to_source", {"composable", "location_policy"}, 2, 1};
inline constexpr binding::ArgSpec kBenchParseConvertArgs{
    "bench_parse_convert", {"source", "iterations", "filename", "location_policy"}, 4, 2};

// The NativeModule type object (borrowed), or null with the Python error set.
PyTypeObject* get_native_module_type();

// parse_module(source, filename=None, location_policy="native")
binding::Result<binding::Ref> parse_module_impl(PyObject* module, const binding::Args& args);
// compile_composable(source, filename=None)
binding::Result<binding::Ref> compile_composable_impl(PyObject* module, const binding::Args& args);
// copy_to_python_ast(composable, location_policy="native")
binding::Result<binding::Ref> copy_to_python_ast_impl(PyObject* module, const binding::Args& args);
// to_source(composable, location_policy="native")
binding::Result<binding::Ref> to_source_impl(PyObject* module, const binding::Args& args);
// bench_parse_convert(source, iterations, filename=None, location_policy="native")
binding::Result<binding::Ref> bench_parse_convert_impl(PyObject* module, const binding::Args& args);
// parser_backend()
binding::Result<binding::Ref> parser_backend_impl(PyObject* module);

// The parser backend label.
std::string_view parser_backend_label();

}  // namespace tesvaro::parser_ir

// The parser group's module functions and the parse road.
#include "parser_ir/parser_group.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "binding/args.h"
#include "binding/build.h"
#include "binding/guard.h"
#include "parser_ir/ast_builder.h"
#include "parser_ir/native_module.h"
#include "parser_ir/node_counts.h"
#include "parser_ir/parse_road.h"

namespace tesvaro::parser_ir {

using binding::Args;
using binding::Error;
using binding::Ref;
using binding::Result;

// Backs the Python-level parser functions: arguments are turned into native strings, the text is
// parsed with the GIL released, and the tree is then built into a Python AST, stored in a
// NativeModule with its node counts, or used for timing. A failed parse leaves as a SyntaxError
// naming the file before the tree pointer is dereferenced. Two further functions start from an
// existing NativeModule and do not parse at all. Python objects are made only once the GIL is held
// again.
pyparse::ParseOutcome parse_source(const std::string& source, const std::string& filename) {
  return pyparse::parse_python_module(source, filename);
}

// Takes the text by value so that it can be extended in place and moved on. The text "bad token"
// with filename "a.py" gives "bad token in a.py".
Error parse_error_to_syntax_error(std::string error_text, std::string_view filename) {
  error_text += " in ";
  error_text += filename;
  return binding::syntax_error_from_message(std::move(error_text));
}

// The view points at a string literal, which has static storage, so callers may keep it for the
// life of the program.
std::string_view parser_backend_label() { return "tesvaro-pyparse 1.0 (Python 3.12 grammar)"; }

namespace {

constexpr std::string_view kGilNotes =
    "native parsing runs inside binding::without_gil, with the GIL released; "
    "CPython AST construction holds the GIL";

// Only an absent value selects kDefaultFilename; an empty string that was given is kept as it is.
Result<std::string> filename_argument(const Args& args, std::size_t index) {
  TNE_ASSIGN_OR_RETURN(std::optional<std::string> given, binding::arg_optional_string(args, index));
  if (given.has_value()) return std::move(*given);
  return std::string(kDefaultFilename);
}

// Parses the two texts with the GIL released. They are the native copies
// that argument conversion made for this call, so no other thread can see
// them: the parse reads them in place, and the caller keeps them afterwards
// (a NativeModule takes its source text from here without a second copy).
pyparse::ParseOutcome parse_without_gil(const std::string& source, const std::string& filename) {
  return binding::without_gil([&] { return parse_source(source, filename); });
}

}  // namespace

Result<Ref> parse_module_impl(PyObject*, const Args& args) {
  TNE_ASSIGN_OR_RETURN(std::string source, binding::arg_string(args, 0));
  TNE_ASSIGN_OR_RETURN(std::string filename, filename_argument(args, 1));
  TNE_ASSIGN_OR_RETURN(std::string policy, binding::arg_string_or(args, 2, "native"));
  pyparse::ParseOutcome parsed = parse_without_gil(source, filename);
  // Must stay ahead of the use of *parsed.module. The filename is only viewed here, so it is still
  // whole when the message is put together.
  if (!parsed.ok()) return parse_error_to_syntax_error(std::move(parsed.error), filename);
  // The policy text is not checked here and is handed on only after a good parse, so broken source
  // is reported before a bad policy could be.
  TNE_ASSIGN_OR_RETURN(AstBuildOutput built, build_python_ast(source, *parsed.module, policy));
  // A member of a local is not moved implicitly on return, hence the explicit move. The build
  // statistics are dropped.
  return std::move(built.module);
}

Result<Ref> compile_composable_impl(PyObject*, const Args& args) {
  TNE_ASSIGN_OR_RETURN(std::string source, binding::arg_string(args, 0));
  TNE_ASSIGN_OR_RETURN(std::string filename, filename_argument(args, 1));
  pyparse::ParseOutcome parsed = parse_without_gil(source, filename);
  if (!parsed.ok()) return parse_error_to_syntax_error(std::move(parsed.error), filename);
  // Counting has to come before the tree is moved into the contents below, because afterwards
  // parsed.module no longer owns it.
  NodeCounts counts = count_module_nodes(*parsed.module);
  return new_native_module(NativeModuleContents{std::move(source), std::move(filename),
                                                std::move(parsed.module), std::move(counts)});
}

Result<Ref> copy_to_python_ast_impl(PyObject*, const Args& args) {
  // Extraction runs first, so a wrong composable is reported before the policy argument is
  // converted.
  TNE_ASSIGN_OR_RETURN(auto composable, extract_native_module(args.get(0)));
  TNE_ASSIGN_OR_RETURN(std::string policy, binding::arg_string_or(args, 1, "native"));
  return native_module_to_python_ast(*composable, policy);
}

Result<Ref> to_source_impl(PyObject*, const Args& args) {
  TNE_ASSIGN_OR_RETURN(auto composable, extract_native_module(args.get(0)));
  TNE_ASSIGN_OR_RETURN(std::string policy, binding::arg_string_or(args, 1, "native"));
  return native_module_to_source(*composable, policy);
}

Result<Ref> parser_backend_impl(PyObject*) { return binding::new_str(parser_backend_label()); }

Result<Ref> bench_parse_convert_impl(PyObject*, const Args& args) {
  TNE_ASSIGN_OR_RETURN(std::string source, binding::arg_string(args, 0));
  TNE_ASSIGN_OR_RETURN(std::uint64_t iterations, binding::arg_u64(args, 1));
  TNE_ASSIGN_OR_RETURN(std::string filename, filename_argument(args, 2));
  TNE_ASSIGN_OR_RETURN(std::string policy, binding::arg_string_or(args, 3, "native"));
  // With zero passes the loop below would leave a default outcome with no tree to count or
  // convert. The test comes after all conversions, so a badly typed later argument is reported
  // first.
  if (iterations == 0)
    return binding::value_error_from_static("iterations must be greater than zero");

  // Parse phase: every iteration without the GIL.
  std::string source_copy = source;
  // The copies are given up to the parse phase, while the originals are still needed for the error
  // text, the conversion and the byte count. Copying happens before the clock starts.
  std::string filename_copy = filename;
  const Nanos parse_start = monotonic_now();
  pyparse::ParseOutcome last = binding::without_gil([&] {
    const std::string parse_source_text = std::move(source_copy);
    const std::string parse_filename = std::move(filename_copy);
    pyparse::ParseOutcome outcome;
    for (std::uint64_t i = 0; i < iterations; ++i) {
      // Assigning over the outcome releases the tree of the previous pass, so that cost is part of
      // the parse time. Only the last tree survives the loop.
      outcome = pyparse::parse_python_module(parse_source_text, parse_filename);
      if (!outcome.ok()) break;
    }
    return outcome;
  });
  if (!last.ok()) return parse_error_to_syntax_error(std::move(last.error), filename);
  const Nanos parse_nanos = elapsed_since(parse_start, monotonic_now());

  const Nanos count_start = monotonic_now();
  // Counting runs once whatever the number of iterations: with 100 iterations the parse and
  // conversion times cover 100 passes, and this one covers a single pass.
  NodeCounts counts = count_module_nodes(*last.module);
  const Nanos count_nanos = elapsed_since(count_start, monotonic_now());

  // Conversion phase, with the GIL held. A pending signal (Ctrl-C) is
  // handled between builds, so a long run can be interrupted.
  const Nanos convert_start = monotonic_now();
  AstBuildStats stats;
  for (std::uint64_t i = 0; i < iterations; ++i) {
    // The first build is not preceded by a check, so 5 iterations check 4 times. A negative result
    // means a signal handler raised, and that exception is passed on.
    if (i > 0 && PyErr_CheckSignals() < 0) return Error::fetch();
    // The built tree dies at the end of each pass, so trees do not pile up and their release
    // counts in the conversion time.
    TNE_ASSIGN_OR_RETURN(AstBuildOutput built, build_python_ast(source, *last.module, policy));
    stats = built.stats;
  }
  const double convert_seconds = nanos_to_seconds(elapsed_since(convert_start, monotonic_now()));

  TNE_ASSIGN_OR_RETURN(binding::DictBuilder dict, binding::DictBuilder::create());
  TNE_TRY(dict.set("parser_backend", binding::new_str(parser_backend_label())));
  TNE_TRY(dict.set("iterations", binding::new_int(iterations)));
  TNE_TRY(dict.set("native_parse_seconds", binding::new_float(nanos_to_seconds(parse_nanos))));
  TNE_TRY(dict.set("native_ast_or_ir_count_seconds",
                   binding::new_float(nanos_to_seconds(count_nanos))));
  // One measurement is reported under both keys, as a total over the iterations and not a mean.
  TNE_TRY(dict.set("artifact_copy_seconds", binding::new_float(convert_seconds)));
  TNE_TRY(dict.set("cpython_ast_construction_seconds", binding::new_float(convert_seconds)));
  TNE_TRY(dict.set("emit_stats", ast_build_stats_to_dict(stats)));
  TNE_TRY(dict.set("node_counts", node_counts_to_dict(counts)));
  TNE_TRY(dict.set("source_bytes", binding::new_int(source.size())));
  TNE_TRY(dict.set("gil_notes", binding::new_str(kGilNotes)));
  return std::move(dict).finish();
}

}  // namespace tesvaro::parser_ir

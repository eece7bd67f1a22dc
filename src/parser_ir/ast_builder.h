// Building CPython `ast` objects from the syntax tree.
//
// `build_python_ast` makes a new `ast.Module` that mirrors a ParsedModule
// node for node: every node is made by looking its class up by name on the
// `ast` module (imported once per build) and calling it with its fields as
// positional arguments in Python 3.12 field order. Nothing is cached between
// nodes or builds.
//
// Location policies:
//   "native"      every located node gets lineno, col_offset, end_lineno and
//                 end_col_offset from its byte range and the source text's
//                 line starts (only line feeds end lines; columns are bytes);
//   "fix_missing" no location is set; the finished module is passed to
//                 ast.fix_missing_locations and its result returned.
//
// The build counts what it makes and times three disjoint spans (node
// construction, list construction, location setting); bench_parse_convert
// reports these figures.
#pragma once

#include <cstdint>
#include <string_view>

#include "binding/error.h"
#include "binding/ref.h"
#include "pyparse/syntax_tree.h"

namespace tesvaro::parser_ir {

__extension__ typedef unsigned __int128 Nanos;

// Monotonic clock readings and elapsed times in whole nanoseconds. An
// elapsed time is 0 when the later reading is smaller than the earlier.
Nanos monotonic_now();
inline Nanos elapsed_since(Nanos earlier, Nanos later) {
  return later >= earlier ? later - earlier : 0;
}
// A nanosecond figure in seconds.
inline double nanos_to_seconds(Nanos nanos) { return static_cast<double>(nanos) / 1000000000.0; }

struct AstBuildStats {
  Nanos constructor_nanos = 0;
  Nanos list_nanos = 0;
  Nanos location_nanos = 0;
  std::uint64_t nodes_constructed = 0;
  std::uint64_t required_default_fields = 0;
  std::uint64_t location_fields = 0;
};

struct AstBuildOutput {
  binding::Ref module;
  AstBuildStats stats;
};

// The ValueError of an unknown location policy (plain, without the schema
// prefix): "unknown location_policy {quoted}; expected 'native' or 'fix_missing'".
binding::Error unknown_location_policy_error(std::string_view policy);

// Builds a new `ast.Module` from `module`. `source` serves only for the
// line-start table of the "native" policy; the tree is only read. The policy
// is checked before anything else.
binding::Result<AstBuildOutput> build_python_ast(std::string_view source,
                                                 const pyparse::ParsedModule& module,
                                                 std::string_view location_policy);

// {"nodes_constructed", "required_default_fields", "location_fields",
//  "constructor_seconds", "required_default_field_population_seconds",
//  "location_population_seconds"}
binding::Result<binding::Ref> ast_build_stats_to_dict(const AstBuildStats& stats);

}  // namespace tesvaro::parser_ir

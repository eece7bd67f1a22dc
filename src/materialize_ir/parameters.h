// Parameter holes: splicing the parameters of a production into a
// function definition in place of a hole parameter, and the gate that
// rejects a parameter list still holding hole parameters.
//
// A hole parameter of hole `h` is an entry of posonlyargs, args or
// kwonlyargs named `h` followed by "__tesvaro_param_hole__".
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "composition/core_error.h"
#include "materialize_ir/ast_paths.h"
#include "pyparse/syntax_tree.h"

namespace tesvaro::materialize_ir {

inline constexpr std::string_view kParameterHoleSuffix = "__tesvaro_param_hole__";

// The parameters of a production: an `arguments` node in its own arena.
// A splice copies what it places into the receiving module's arena.
struct ParameterPayload {
  std::unique_ptr<pyparse::Arena> arena;
  pyparse::Arguments* arguments = nullptr;
};

// A copy of the parameters of the function definition at `path` (exactly
// one segment, "body[i]").
core::CoreResult<ParameterPayload> read_parameter_production(const Body& body,
                                                             std::string_view path);

// Puts the payload's parameters in place of the hole parameter of
// `hole_name`, at the function `path` leads to when it holds that hole
// ("…/args/args[i]" or "…/args/posonlyargs[i]"), else at the first
// function of the body that holds it.
// The payload may belong to any tree: what is placed is copied into the
// module's arena. Every check runs before the change except the "multiple
// varargs" and "multiple kwargs" checks, which come after the hole
// parameter has been replaced.
core::CoreStatus splice_parameters_at_hole(pyparse::ParsedModule& module, std::string_view path,
                                           std::string_view hole_name,
                                           const pyparse::Arguments& payload);

bool arguments_hold_parameter_hole(const pyparse::Arguments& arguments, std::string_view hole_name);
// The arguments of the first function definition (statements in order,
// depth first, expressions not entered) that holds the hole, or null.
pyparse::Arguments* find_parameter_hole_owner(Body& body, std::string_view hole_name);

// The stems of every parameter name ending in "__tesvaro_param_hole__", in
// the order posonlyargs, args, kwonlyargs, vararg, kwarg.
std::vector<std::string> unresolved_parameter_hole_stems(const pyparse::Arguments& arguments);

// Fails with "mandatory parameter holes remain unresolved: {}" listing the
// distinct stems in ascending byte order, joined with ", ".
core::CoreStatus check_parameter_holes_resolved(const pyparse::Arguments& arguments);

}  // namespace tesvaro::materialize_ir

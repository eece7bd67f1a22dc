// Call-argument holes: splicing the arguments of a funcargs production (or
// the keywords made from a dict literal) in place of a starred hole
// argument of a call, a list or tuple display, or a dict display.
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

// Positional arguments (Starred ones included) and keywords, in their own
// arena. The splice copies what it places into the receiving module.
struct CallArgumentPayload {
  std::unique_ptr<pyparse::Arena> arena;
  std::vector<pyparse::Expr*> args;
  std::vector<pyparse::Keyword*> keywords;
};

// The arguments of the `tesvaro_funcargs(...)` call at `path`.
core::CoreResult<CallArgumentPayload> read_funcargs_production(const Body& body,
                                                               std::string_view path);

// Keywords from a dict literal of string keys: {"k": 1} gives k=1.
core::CoreResult<CallArgumentPayload> named_variadic_keywords(const pyparse::Expr& expression);

struct CallArgumentLocator {
  std::string parent_path;
  AstPathSegment last;
};
// The path of the enclosing call or display and the argument's segment
// (a trailing "/value" removed first).
core::CoreResult<CallArgumentLocator> split_call_argument_locator(std::string_view path);

// Puts the arguments in place of the hole argument at `path`
// ("…/args[i]", "…/keywords[i]/value", "…/elts[i]", "…/values[i]"). The
// arguments may belong to any tree; they are copied. Every check runs
// before the body is changed.
core::CoreStatus splice_call_arguments_at_path(pyparse::ParsedModule& module, std::string_view path,
                                               std::span<const pyparse::Expr* const> args,
                                               std::span<const pyparse::Keyword* const> keywords);

}  // namespace tesvaro::materialize_ir

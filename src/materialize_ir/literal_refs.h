// Literal refs: `tesvaro_ref('a.b.c')` stands for the name chain a.b.c.
// Lowering replaces every literal ref of a body by its chain of Name and
// Attribute nodes, and unwraps the identifier markers `tesvaro_pass`,
// `tesvaro_import` and `tesvaro_export` that stand inside expressions.
// Rewrites are made in place in walk order; the first failure stops the
// walk and keeps what was already rewritten.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "composition/core_error.h"
#include "pyparse/syntax_tree.h"

namespace tesvaro::materialize_ir {

// Nothing when `call` is not a literal ref (callee named tesvaro_ref, one
// string argument, no keyword); its dotted path split at "." when it is; a
// schema error when a part of that path is not an ASCII identifier.
core::CoreResult<std::optional<std::vector<std::string_view>>> match_literal_ref_call(
    const pyparse::CallExpr& call);

// True when some part is empty or not an ASCII identifier.
bool has_invalid_dotted_segment(const std::vector<std::string_view>& parts);

// The chain (allocated in `arena`) that the literal ref `call` stands for,
// its outermost node in `context` and every inner one in Load; nullptr when
// `call` is not a literal ref. `above` is the number of levels above the
// place the chain will take, as nesting.h counts them (0 for an expression
// of a top-level statement): a chain whose result would nest deeper than
// the tree depth bound fails with nesting_error() and changes nothing.
core::CoreResult<pyparse::Expr*> build_ref_chain(const pyparse::CallExpr& call,
                                                 pyparse::ExprContext context,
                                                 pyparse::Arena& arena, int above);

// Lowers the expression in `slot` (which may itself be replaced) and
// everything in it; `above` as for build_ref_chain. Returns the number of
// replaced expressions.
core::CoreResult<uint64_t> lower_literal_refs_in_expression(pyparse::Expr*& slot,
                                                            pyparse::Arena& arena, int above);

// Lowers every statement of the list and its nested suites.
core::CoreResult<uint64_t> lower_literal_refs(pyparse::List<pyparse::Stmt*>& statements,
                                              pyparse::Arena& arena);

}  // namespace tesvaro::materialize_ir

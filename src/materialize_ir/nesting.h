// Nesting depth of subtrees, counted as the parser bounds it: one level per
// suite a statement sits in and one per expression that has children (a
// Name or a Constant adds none), so a chain of n attributes is n levels.
// Splices check the depth of their result against pyparse::kMaxTreeDepth
// before changing anything, so every later walk over an edited tree stays
// within the bound.
//
// Each function walks with an explicit stack (no recursion) and stops once
// `budget` is exceeded, returning budget + 1.
#pragma once

#include "composition/core_error.h"
#include "pyparse/parser.h"
#include "pyparse/syntax_tree.h"

namespace tesvaro::materialize_ir {

int expression_nesting(const pyparse::Expr& expression, int budget = pyparse::kMaxTreeDepth);
int statement_nesting(const pyparse::Stmt& statement, int budget = pyparse::kMaxTreeDepth);
int arguments_nesting(const pyparse::Arguments& arguments, int budget = pyparse::kMaxTreeDepth);

// "native materialized body nesting exceeds 2993 levels"
core::CoreError nesting_error();

// Fails with nesting_error() when a subtree of `nesting` levels placed
// under `above` levels would exceed the bound.
core::CoreStatus check_nesting(int above, int nesting);

}  // namespace tesvaro::materialize_ir

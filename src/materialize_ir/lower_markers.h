// Marker lowering: a finished statement list becomes plain Python. Import
// markers `tesvaro_pyimport(...)` become import statements in their place,
// boundary marker statements (`tesvaro_pass`, `tesvaro_import`,
// `tesvaro_export`) go, and a block hole `with tesvaro_hole(h) as
// tesvaro_fallback:` that nothing replaced is dissolved into its body.
// Import hygiene first gives every local binding of the list that clashes
// with a name an import marker binds the fresh name "{name}__tesvaro_scoped_{n}".
// Every nested suite is lowered as a list of its own, and every function
// definition met must have its parameter holes resolved.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "composition/core_error.h"
#include "pyparse/syntax_tree.h"

namespace tesvaro::materialize_ir {

// Names ordered by their bytes.
using NameSet = std::set<std::string, std::less<>>;

// Lowers the list in place (allocating in `arena`, its tree's arena). The
// first failure ends the call and leaves the list partly lowered.
core::CoreStatus lower_markers(pyparse::List<pyparse::Stmt*>& statements, pyparse::Arena& arena);

// Lowers the nested suites of one statement (checking the parameter holes
// of a definition first); a required suite left empty gets one `pass`.
core::CoreStatus lower_nested_suites(pyparse::Stmt& statement, pyparse::Arena& arena);

// Adds the names an assignment target binds: a Name its identifier, a List
// or Tuple those of its elements; anything else nothing.
void collect_target_names(const pyparse::Expr& target, NameSet& names);

// The identifiers of the elements of a "names" tuple, in order; fails at
// the first element that is not a Name.
core::CoreResult<std::vector<std::string>> read_pyimport_names(
    const pyparse::List<pyparse::Expr*>& elements);

}  // namespace tesvaro::materialize_ir

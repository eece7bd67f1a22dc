// The two lowering walks over a template's parsed body.
//
// The first walk visits every node a marker can stand in and hands it to
// the marker recorders, which append the marker rows and queue pyimports
// and comments. The second walk, run once the marker, pyimport, managed
// import and comment rows are complete, adds the ref rows (tesvaro_ref as
// a value or under a sentinel attribute) and the unroll rows (for loops
// over tesvaro_for), finding each marker row by its name and AST path; so
// both walks build identical paths for the same node and visit the same
// nodes. Neither enters async for, async with, match or try/except*.
//
// Both recurse once per level of the tree with small frames, within the
// parser's depth bound.
#pragma once

#include <string_view>

#include "composition/core_error.h"
#include "pyparse/syntax_tree.h"
#include "template_package_v2/markers.h"
#include "template_package_v2/package.h"
#include "template_package_v2/scopes.h"

namespace tesvaro::template_package_v2 {

// The first walk over a module body: statement i at "body[i]", in order;
// stops at the first error (a non-literal boundary keyword).
core::CoreStatus walk_marker_module(const pyparse::List<pyparse::Stmt*>& body,
                                    const ScopeList& scopes, TemplatePackageV2& package,
                                    MarkerCollector& collector);

// The ref and unroll walk over a module body; stops at the first error
// ("unsupported tesvaro_ref statement context", or a missing marker row).
core::CoreStatus walk_ref_module(const pyparse::List<pyparse::Stmt*>& body,
                                 TemplatePackageV2& package);

// True for `with tesvaro_hole(...) ...:`: at least one item, the first
// item's context expression a call of the Name tesvaro_hole.
bool is_hole_form_with(const pyparse::WithStmt& with);

}  // namespace tesvaro::template_package_v2

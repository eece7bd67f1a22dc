// Two small name helpers shared by package-v2 lowering and marker lowering
// in materialization.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pyparse/syntax_tree.h"

namespace tesvaro::template_package_v2 {

// The names of a dotted name: a Name gives [its identifier]; an Attribute
// gives the parts of its value followed by its attribute name, or nothing
// when its value gives nothing; any other expression (or null) gives
// nothing. `a.b.c` gives ["a", "b", "c"]; `a().b` and `a[0]` give nothing.
std::optional<std::vector<std::string>> dotted_name_parts(const pyparse::Expr* expr);

// Non-empty, an ASCII letter or "_" first, then ASCII letters, digits or "_".
bool is_ascii_identifier(std::string_view text);

}  // namespace tesvaro::template_package_v2

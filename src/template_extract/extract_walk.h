// The extraction walk and its pre-pass, as template compile drives them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "composition/core_error.h"
#include "pyparse/syntax_tree.h"
#include "template_extract/template_extract.h"

namespace tesvaro::template_extract {

// Walks every top-level statement of `body` at "body[{i}]" with an empty
// owner path, appending records; the first marker error ends the walk.
core::CoreStatus extract_statements(const pyparse::List<pyparse::Stmt*>& body,
                                    const ExtractionContext& context,
                                    std::vector<TemplateRecord>& records);

// A definition's name with one marker suffix removed ("__tesvaro_arg__",
// else "__tesvaro_param_hole__", else "__tesvaro_keep__"), as owner paths
// carry it.
std::string extend_owner_stem(std::string_view name);

}  // namespace tesvaro::template_extract

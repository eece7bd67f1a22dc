// The package-v2 snapshot dict of one package.
#pragma once

#include <string_view>

#include "binding/error.h"
#include "binding/ref.h"
#include "template_package_v2/package.h"

namespace tesvaro::template_package_v2 {

inline constexpr std::string_view kPackageSnapshotSchema = "tesvaro.lower-template-package.v2";

// A fresh dict: the schema, the three head strings (positions 0 to 2 of
// the string table), the three interning tables and every row table, rows
// with their ids resolved and their keys in alphabetical order. Absent
// values are None for parent_locator_id, parent_scope_id, start_line,
// statement_path, module_path, original_symbol, literal_path and
// orelse_path, and "" for resource_name, as_name and sentinel_attr.
binding::Result<binding::Ref> template_package_v2_to_dict(const TemplatePackageV2& package);

}  // namespace tesvaro::template_package_v2

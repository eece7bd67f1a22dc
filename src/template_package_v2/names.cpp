#include "template_package_v2/names.h"

#include <algorithm>

namespace tesvaro::template_package_v2 {

std::optional<std::vector<std::string>> dotted_name_parts(const pyparse::Expr* expr) {
  // Walk down the attribute chain (iteratively: chains can be as deep as
  // the parser allows), collecting attribute names from the outside in.
  std::vector<std::string> parts;
  while (expr != nullptr && expr->kind == pyparse::ExprKind::Attribute) {
    const auto& attribute = pyparse::as<pyparse::AttributeExpr>(*expr);
    parts.emplace_back(attribute.attr);
    expr = attribute.value;
  }
  if (expr == nullptr || expr->kind != pyparse::ExprKind::Name) return std::nullopt;
  parts.emplace_back(pyparse::as<pyparse::NameExpr>(*expr).id);
  std::reverse(parts.begin(), parts.end());
  return parts;
}

bool is_ascii_identifier(std::string_view text) {
  if (text.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(text[0])) return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

}  // namespace tesvaro::template_package_v2

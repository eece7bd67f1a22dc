// The record kinds of the template marker language: each kind's inventory
// kind (which is also its role key), materialization anchor and surface key.
#pragma once

#include <string_view>

#include "template_extract/template_extract.h"

namespace tesvaro::template_extract {

struct RecordKind {
  std::string_view inventory_kind;
  std::string_view materialization_anchor;
  std::string_view surface_key;
};

namespace kinds {
inline constexpr RecordKind kHoleBlock{"hole.block", "splice-body-at-marker",
                                       "tesvaro.surface.block.hole"};
inline constexpr RecordKind kHoleExpr{"hole.expr", "replace-expression",
                                      "tesvaro.surface.expression.hole"};
inline constexpr RecordKind kHolePositionalVariadic{
    "hole.positional_variadic", "splice-call-arguments", "tesvaro.surface.funcargs.hole"};
inline constexpr RecordKind kHoleNamedVariadic{"hole.named_variadic", "splice-call-arguments",
                                               "tesvaro.surface.funcargs.hole"};
inline constexpr RecordKind kHoleParams{"hole.params", "splice-parameters",
                                        "tesvaro.surface.parameter.hole"};
inline constexpr RecordKind kHoleElif{"hole.elif", "append-clause", "tesvaro.surface.elif.target"};
inline constexpr RecordKind kIdentifierDemand{"identifier.demand", "rewrite-identifier",
                                              "tesvaro.surface.identifier.demand"};
inline constexpr RecordKind kIdentifierSupply{"identifier.supply", "rewrite-identifier",
                                              "tesvaro.surface.identifier.supply"};
inline constexpr RecordKind kExternalBind{"external.bind", "bind-external",
                                          "tesvaro.surface.external.demand"};
inline constexpr RecordKind kProductionSupply{"production.supply", "copy-expression",
                                              "tesvaro.surface.expression.production"};
inline constexpr RecordKind kProductionParams{"production.supply", "copy-parameters",
                                              "tesvaro.surface.parameter.production"};
inline constexpr RecordKind kProductionElif{"production.elif", "copy-clause",
                                            "tesvaro.surface.elif.production"};
inline constexpr RecordKind kProductionFuncargs{"production.funcargs", "copy-call-arguments",
                                                "tesvaro.surface.funcargs.production"};
inline constexpr RecordKind kProductionExpression{"production.expression", "copy-expression",
                                                  "tesvaro.surface.expression.production"};
inline constexpr RecordKind kProductionBlock{"production.block", "copy-block",
                                             "tesvaro.surface.block.production"};
}  // namespace kinds

// The hole kind of tesvaro_hole(...) by the call's MarkerContext.
// The entries are the kinds:: objects themselves, so a kind can be told by
// its address.
inline constexpr const RecordKind* HOLE_KIND_TABLE[5] = {
    &kinds::kHoleBlock, &kinds::kHoleExpr, &kinds::kHoleExpr, &kinds::kHolePositionalVariadic,
    &kinds::kHoleNamedVariadic};

inline const RecordKind& hole_kind(MarkerContext context) {
  return *HOLE_KIND_TABLE[static_cast<int>(context)];
}

// A record of `kind` with the authored summary "{name} at line {line}" and
// the semantic summary built from the kind, the name and the owner path.
TemplateRecord make_template_record(const RecordKind& kind, std::string_view ast_path,
                                    std::string_view resource_name, uint64_t line,
                                    const std::vector<std::string>& code_owner);

}  // namespace tesvaro::template_extract

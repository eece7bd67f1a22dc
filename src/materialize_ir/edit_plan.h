// Applying the incoming edges of one occurrence to its body.
//
// The children of an occurrence (the finished bodies of the occurrences
// that feed it, with their edge ids) are grouped by target record and
// operation key; each group is one entry of the edit plan, applied with one
// of five operations. Entries are applied so that no edit lands anywhere
// but on the node its locator names in the unedited template: first the
// expression, parameter and call-argument entries, latest target position
// first and an inner node before the node around it; then the statement
// entries (body splices and clause chains), deepest and last position
// first; then any entry of an unknown operation, which fails there.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "composition/core_error.h"
#include "engine_core/engine_state.h"
#include "materialize_ir/ast_paths.h"
#include "materialize_ir/call_arguments.h"
#include "materialize_ir/node_budget.h"
#include "materialize_ir/parameters.h"
#include "pyparse/syntax_tree.h"

namespace tesvaro::materialize_ir {

inline constexpr std::string_view kSpliceBodyAtMarker = "tesvaro.operation.splice_body_at_marker";
inline constexpr std::string_view kAppendClause = "tesvaro.operation.append_clause";
inline constexpr std::string_view kSpliceParameters = "tesvaro.operation.splice_parameters";
inline constexpr std::string_view kReplaceExpression = "tesvaro.operation.replace_expression";
inline constexpr std::string_view kSpliceCallArguments = "tesvaro.operation.splice_call_arguments";

// The productions a parent can read from a child, by surface key.
enum class ProductionKind : std::uint8_t { kElif, kParameter, kExpression, kFuncargs };
inline constexpr std::size_t kProductionKinds = 4;

// One production of a finished occurrence, read from its body after its
// own edges and overlays and before its marker lowering: either the
// failure of the locator lookup, or the failure of the read, or the copy
// the read gave (kept in the owning FinishedOccurrence's capture arena).
struct ProductionCapture {
  std::optional<core::CoreError> lookup_error;
  std::optional<core::CoreError> read_error;
  const pyparse::Stmt* statement = nullptr;           // elif: the statement at the path
  const pyparse::Expr* expression = nullptr;          // expression: the expression there
  std::optional<ParameterPayload> parameters;         // parameter
  std::optional<CallArgumentPayload> call_arguments;  // funcargs
  std::uint64_t nodes = 0;                            // size of the copy
};

// A finished occurrence: its body, its size and its captured productions.
struct FinishedOccurrence {
  pyparse::ParsedModulePtr module;
  std::uint64_t nodes = 0;
  pyparse::ParsedModulePtr capture_arena;  // owns the captured statements and expressions
  std::array<std::optional<ProductionCapture>, kProductionKinds> productions;
};

// The result of one incoming edge.
struct MaterializedChild {
  const FinishedOccurrence* finished = nullptr;
  std::uint64_t edge_id = 0;
};

// One entry of the plan.
struct PathKeySegment {
  std::string name;
  std::uint64_t index = 0;  // UINT64_MAX for a segment without index
};
struct EditPlanEntry {
  std::string operation_key;
  std::uint64_t path_depth = 0;
  std::optional<std::vector<PathKeySegment>> path_key;
  std::uint64_t target_occurrence = 0;
  std::uint64_t target_record = 0;
  std::vector<const MaterializedChild*> children;
  std::string target_path;  // the target locator's ast_path
};

// True when `a` is applied before `b` among the statement entries.
bool compare_edit_plan_entries(const EditPlanEntry& a, const EditPlanEntry& b);
// True when target path `a` comes after target path `b` in document order
// (so `a` is edited first); paths that cannot be parsed compare by bytes.
bool later_in_document(std::string_view a, std::string_view b);

// The only child, or schema "native recursive materializer expected one
// `{}` edge".
core::CoreResult<const MaterializedChild*> expect_single_edge(
    std::span<const MaterializedChild* const> children, std::string_view operation_key);

// Applies the children to `body`. Planning failures come before any edit;
// an application failure leaves a partly edited body.
core::CoreStatus apply_incoming_edges(const engine::EngineState& engine,
                                      const engine::AssemblyState& state,
                                      pyparse::ParsedModule& body,
                                      std::span<const MaterializedChild> children,
                                      NodeBudget& budget);

}  // namespace tesvaro::materialize_ir

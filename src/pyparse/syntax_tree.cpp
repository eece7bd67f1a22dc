// The `ast` class names of the syntax tree's kinds.
#include "pyparse/syntax_tree.h"

#include <cstddef>
#include <iterator>

namespace pyparse {
namespace {

// N is deduced from the table, so the bound check follows its real size; a value past the end
// gives "?" instead of reading outside the array.
template <std::size_t N, class Kind>
const char* name_in(const char* const (&names)[N], Kind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < N ? names[index] : "?";
}

// The names are looked up by enumerator value, so their order must be that of StmtKind, read row
// by row across both columns. A kind inserted in the middle needs its name at the same place, or
// each later kind gets its neighbour's name.
constexpr const char* kStmtNames[] = {"FunctionDef", "AsyncFunctionDef",
                                      "ClassDef",    "Return",
                                      "Delete",      "Assign",
                                      "TypeAlias",   "AugAssign",
                                      "AnnAssign",   "For",
                                      "AsyncFor",    "While",
                                      "If",          "With",
                                      "AsyncWith",   "Match",
                                      "Raise",       "Try",
                                      "TryStar",     "Assert",
                                      "Import",      "ImportFrom",
                                      "Global",      "Nonlocal",
                                      "Expr",        "Pass",
                                      "Break",       "Continue"};

// In the order of ExprKind: Attribute has the value 20 and is the last name of the third row.
constexpr const char* kExprNames[] = {
    "BoolOp",    "NamedExpr", "BinOp",   "UnaryOp",        "Lambda",       "IfExp",    "Dict",
    "Set",       "ListComp",  "SetComp", "DictComp",       "GeneratorExp", "Await",    "Yield",
    "YieldFrom", "Compare",   "Call",    "FormattedValue", "JoinedStr",    "Constant", "Attribute",
    "Subscript", "Starred",   "Name",    "List",           "Tuple",        "Slice"};

constexpr const char* kPatternNames[] = {"MatchValue",   "MatchSingleton", "MatchSequence",
                                         "MatchMapping", "MatchClass",     "MatchStar",
                                         "MatchAs",      "MatchOr"};

constexpr const char* kTypeParamNames[] = {"TypeVar", "ParamSpec", "TypeVarTuple"};

// FloorDiv comes last, at 12, and not beside Div at 4, because BinOpKind has it there.
constexpr const char* kBinOpNames[] = {"Add",    "Sub",    "Mult",    "MatMult", "Div",
                                       "Mod",    "Pow",    "LShift",  "RShift",  "BitOr",
                                       "BitXor", "BitAnd", "FloorDiv"};

constexpr const char* kBoolOpNames[] = {"And", "Or"};
constexpr const char* kUnaryOpNames[] = {"Invert", "Not", "UAdd", "USub"};
constexpr const char* kCmpOpNames[] = {"Eq",  "NotEq", "Lt",    "LtE", "Gt",
                                       "GtE", "Is",    "IsNot", "In",  "NotIn"};
constexpr const char* kContextNames[] = {"Load", "Store", "Del"};

// Continue has the value 27, so 28 names are required. The checks compare sizes only: two swapped
// names pass, and a kind added after the last enumerator named here needs its assertion moved to
// it. The short tables for type parameters, boolean and unary operators and contexts are kept in
// step by hand.
static_assert(std::size(kStmtNames) == static_cast<std::size_t>(StmtKind::Continue) + 1);
static_assert(std::size(kExprNames) == static_cast<std::size_t>(ExprKind::Slice) + 1);
static_assert(std::size(kPatternNames) == static_cast<std::size_t>(PatternKind::MatchOr) + 1);
static_assert(std::size(kBinOpNames) == static_cast<std::size_t>(BinOpKind::FloorDiv) + 1);
static_assert(std::size(kCmpOpNames) == static_cast<std::size_t>(CmpOpKind::NotIn) + 1);

}  // namespace

// The returned pointers refer to string literals, so they stay valid for the whole run,
// independent of any tree, and are not to be freed.
const char* stmt_kind_name(StmtKind kind) { return name_in(kStmtNames, kind); }
const char* expr_kind_name(ExprKind kind) { return name_in(kExprNames, kind); }
const char* pattern_kind_name(PatternKind kind) { return name_in(kPatternNames, kind); }
const char* type_param_kind_name(TypeParamKind kind) { return name_in(kTypeParamNames, kind); }
const char* bin_op_name(BinOpKind op) { return name_in(kBinOpNames, op); }
const char* bool_op_name(BoolOpKind op) { return name_in(kBoolOpNames, op); }
const char* unary_op_name(UnaryOpKind op) { return name_in(kUnaryOpNames, op); }
const char* cmp_op_name(CmpOpKind op) { return name_in(kCmpOpNames, op); }
const char* expr_context_name(ExprContext ctx) { return name_in(kContextNames, ctx); }

}  // namespace pyparse

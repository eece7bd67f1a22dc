/*
 * Turns a text path such as `body[2]/value/args[0]` into a place in a parsed Python tree, and
 * hands that place back as a kind name, a clone or a mutable slot. The text is first split into
 * segments, each a name with an optional index. One walk then starts at the module body, goes down
 * through nested suites and may cross from a statement into its expressions. A constexpr variant
 * tells the walk which fields it may enter and which messages to give. The entry points at the end
 * differ in their variant, in how they treat the root path and in what they make of the walk's
 * end.
 */
#include "materialize_ir/ast_paths.h"

#include <utility>

#include "pyparse/deep_copy.h"

namespace tesvaro::materialize_ir {

using namespace pyparse;
using core::CoreError;
using core::CoreResult;
using core::schema_error;

// ---------------------------------------------------------------------------
// Path text.

CoreResult<AstPathSegment> parse_ast_path_segment(std::string_view piece) {
  // The first `[` ends the name, so `body[1][2]` leaves `1][2` as digits and fails on the `]`. A
  // piece without `[` becomes a name as it stands, even an empty one; names are judged by the
  // walk, not here.
  size_t open = piece.find('[');
  if (open == std::string_view::npos) return AstPathSegment{std::string(piece), std::nullopt};
  // A bracket was found, so the piece is not empty and back() is defined.
  if (piece.back() != ']') {
    return schema_error("invalid native AST path segment `" + std::string(piece) + "`");
  }
  // The 2 stands for the two brackets: `args[12]` has size 8 and `open` 4, so 8 - 4 - 2 = 2
  // characters are taken from position 5, giving `12`.
  std::string_view digits = piece.substr(open + 1, piece.size() - open - 2);
  // One leading plus is accepted, so `[+3]` means 3. It is dropped before the empty test so that
  // `[+]` is refused just like `[]`; a second plus fails as a non-digit.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  auto bad_index = [&] {
    return schema_error("invalid native AST path index `" + std::string(piece) + "`");
  };
  if (digits.empty()) return bad_index();
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return bad_index();
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161, digit 5 passes and
    // gives exactly UINT64_MAX, while digit 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return bad_index();
    value = value * 10 + digit;
  }
  return AstPathSegment{std::string(piece.substr(0, open)), value};
}

// Empty text and `.` both mean the module root and give an empty path. Callers must handle that
// case themselves, because the walk reads the first segment without a test.
CoreResult<AstPath> parse_ast_path(std::string_view text) {
  AstPath path;
  if (text.empty() || text == ".") return path;
  size_t start = 0;
  for (;;) {
    size_t slash = text.find('/', start);
    std::string_view piece = text.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    CORE_ASSIGN_OR_RETURN(AstPathSegment segment, parse_ast_path_segment(piece));
    path.push_back(std::move(segment));
    // The test comes after the push, so the last piece is kept too. A trailing slash therefore
    // adds a segment with an empty name instead of being ignored.
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return path;
}

// The walk asks this first to decide between entering a suite and entering a statement field. A
// suite name missing here would go straight to the field code and be refused there, even if
// select_suite knew it.
bool is_suite_field(std::string_view name) {
  return name == "body" || name == "orelse" || name == "finalbody" || name == "handlers" ||
         name == "cases";
}

const char* statement_kind_name(const Stmt& statement) { return stmt_kind_name(statement.kind); }
const char* expression_kind_name(const Expr& expression) { return expr_kind_name(expression.kind); }

// ---------------------------------------------------------------------------
// Suites.

namespace {

// Carries the constness of the statement over to its suite, so one template serves both the const
// and the mutable overloads.
template <class S>
using BodyOf = std::conditional_t<std::is_const_v<S>, const Body, Body>;

// The named plain suite of a statement, or null when it has none.
template <class S>
BodyOf<S>* plain_suite(S& statement, std::string_view name) {
  switch (statement.kind) {
    case StmtKind::FunctionDef:
    case StmtKind::AsyncFunctionDef:
      if (name == "body") return &as<FunctionDefStmt>(statement).body;
      return nullptr;
    case StmtKind::ClassDef:
      if (name == "body") return &as<ClassDefStmt>(statement).body;
      return nullptr;
    case StmtKind::With:
    case StmtKind::AsyncWith:
      if (name == "body") return &as<WithStmt>(statement).body;
      return nullptr;
    case StmtKind::For:
    case StmtKind::AsyncFor:
      if (name == "body") return &as<ForStmt>(statement).body;
      if (name == "orelse") return &as<ForStmt>(statement).orelse;
      return nullptr;
    // While and If share one node type, so one cast serves both kinds. An empty `orelse` still
    // gives a non-null suite; an index into it then fails as out of range, not as a missing suite.
    case StmtKind::While:
    case StmtKind::If:
      if (name == "body") return &as<WhileIfStmt>(statement).body;
      if (name == "orelse") return &as<WhileIfStmt>(statement).orelse;
      return nullptr;
    case StmtKind::Try:
    case StmtKind::TryStar:
      if (name == "body") return &as<TryStmt>(statement).body;
      if (name == "orelse") return &as<TryStmt>(statement).orelse;
      if (name == "finalbody") return &as<TryStmt>(statement).finalbody;
      return nullptr;
    // Match ends here as well: its statements sit inside a case, which needs an index before there
    // is a suite to return. The same holds for the handlers of a Try.
    default:
      return nullptr;
  }
}

// Has three outcomes: an error for a malformed branch path, an empty optional when the statement
// has no such suite, or a suite with the remaining segments. In a selection, `rest` starts at the
// segment whose index picks the statement, and that index is not checked here.
template <class S>
CoreResult<std::optional<SuiteSelection<BodyOf<S>>>> select_suite_impl(S& statement,
                                                                       SegmentSpan segments) {
  using Result = std::optional<SuiteSelection<BodyOf<S>>>;
  if (segments.empty()) return Result();
  const AstPathSegment& head = segments.front();
  bool try_kind = statement.kind == StmtKind::Try || statement.kind == StmtKind::TryStar;
  bool handlers = head.name == "handlers" && try_kind;
  bool cases = head.name == "cases" && statement.kind == StmtKind::Match;
  if (handlers || cases) {
    if (!head.index) return schema_error(head.name + " path segment requires an index");
    BodyOf<S>* suite = nullptr;
    if (handlers) {
      auto& list = as<TryStmt>(statement).handlers;
      if (*head.index >= list.size()) return schema_error("handler index is out of range");
      suite = &list[*head.index]->body;
    } else {
      auto& list = as<MatchStmt>(statement).cases;
      if (*head.index >= list.size()) return schema_error("case index is out of range");
      suite = &list[*head.index]->body;
    }
    // The size is tested first because the path may end at the branch. For `handlers[1]/body[0]`
    // the first segment picks the handler and the second names its body.
    if (segments.size() < 2 || segments[1].name != "body") {
      return schema_error("branch statement path must enter its body");
    }
    // Only the branch segment is dropped. `body[0]` stays at the front, so callers find the
    // statement index in the same place as for a plain suite.
    return Result(SuiteSelection<BodyOf<S>>{suite, segments.subspan(1)});
  }
  BodyOf<S>* suite = plain_suite(statement, head.name);
  if (!suite) return Result();
  return Result(SuiteSelection<BodyOf<S>>{suite, segments});
}

// Goes one step further than select_suite_impl: it requires the statement index, checks its range
// and consumes that segment. An empty optional from below is passed on, so the caller can still
// treat the name as something other than a suite.
template <class S>
CoreResult<std::optional<StatementSelection<S>>> select_suite_statement_impl(S& statement,
                                                                             SegmentSpan segments) {
  using Result = std::optional<StatementSelection<S>>;
  CORE_ASSIGN_OR_RETURN(auto selection, select_suite_impl(statement, segments));
  if (!selection) return Result();
  // front() is valid because a selection's `rest` still holds at least the suite segment.
  const AstPathSegment& indexed = selection->rest.front();
  if (!indexed.index) return schema_error(indexed.name + " path segment requires an index");
  if (*indexed.index >= selection->suite->size()) {
    return schema_error("statement index is out of range");
  }
  return Result(
      StatementSelection<S>{(*selection->suite)[*indexed.index], selection->rest.subspan(1)});
}

}  // namespace

CoreResult<std::optional<SuiteSelection<const Body>>> select_suite(const Stmt& statement,
                                                                   SegmentSpan segments) {
  return select_suite_impl(statement, segments);
}
CoreResult<std::optional<SuiteSelection<Body>>> select_suite(Stmt& statement,
                                                             SegmentSpan segments) {
  return select_suite_impl(statement, segments);
}
CoreResult<std::optional<StatementSelection<const Stmt>>> select_suite_statement(
    const Stmt& statement, SegmentSpan segments) {
  return select_suite_statement_impl(statement, segments);
}
CoreResult<std::optional<StatementSelection<Stmt>>> select_suite_statement(Stmt& statement,
                                                                           SegmentSpan segments) {
  return select_suite_statement_impl(statement, segments);
}

// ---------------------------------------------------------------------------
// The walk.
//
// One walk serves every variant: a Variant says which statement and
// expression fields it may enter and gives its messages. The walk stops at
// a statement, at an expression slot or (for resolve_ast_path_kind) at a
// suite without statement index, and the variant makes its result from
// there. Read variants walk a const body through the same code: the walk
// itself never changes anything.

namespace {

// Statement fields a variant may enter.
enum StatementField : unsigned {
  // Each value is one bit, so a variant can OR several into `statement_fields`. The expression
  // bits below reuse the same numbers, so the two masks must not be mixed.
  kReturnValue = 1u << 0,
  kDeleteTargets = 1u << 1,
  kAssignTargets = 1u << 2,
  kAssignValue = 1u << 3,
  kExprValue = 1u << 4,
};
// Expression fields a variant may enter.
enum ExpressionField : unsigned {
  kBinOpSides = 1u << 0,
  kCallFunc = 1u << 1,
  kCallArgs = 1u << 2,
  kAttributeValue = 1u << 3,
  kSequenceElts = 1u << 4,
  kCompareFields = 1u << 5,
  kCallKeywords = 1u << 6,
  kSubscriptFields = 1u << 7,
  kStarredValue = 1u << 8,
};

}  // namespace

// The variants fill this struct by position, and many neighbours are plain strings. A member added
// or moved here must be added or moved in each variant too, or messages may shift without a
// compile error.
struct WalkVariant {
  // Table A.
  const char* first_not_body;  // followed by the segment name and "`"
  const char* first_no_index;
  const char* first_out_of_range;
  // Table B. A null `lacks_suite` takes a suite name the statement lacks
  // as a statement field; `resolve` answers "StmtList" for a suite without
  // statement index and has its own out-of-range message.
  bool resolve;
  const char* lacks_suite;
  unsigned statement_fields;
  const char* other_statement;  // followed by "{name}` on {kind}"
  // Read only when `statement_fields` holds kReturnValue.
  const char* return_missing;
  // Table C.
  unsigned expression_fields;
  const char* other_expression;   // followed by "{name}` on {kind}"
  const char* list_no_index_pre;  // "{pre}{name}{post}"
  const char* list_no_index_post;
  const char* list_out_of_range;
};

namespace {

// Shared by the resolve, read and replacement variants, so these three can enter the same
// expression fields. Comparisons, keywords, subscripts and starred values are left out.
constexpr unsigned kLocatorExpressionFields =
    kBinOpSides | kCallFunc | kCallArgs | kAttributeValue | kSequenceElts;

// The one variant with `resolve` set, so a path may end at a nested suite without an index. With
// `lacks_suite` null, a suite name the statement does not have is reported through
// `other_statement`.
constexpr WalkVariant kResolveVariant{
    "native locator expected body segment, got `",
    "body locator segment requires an index",
    "native locator body index is out of range",
    true,
    nullptr,
    kReturnValue | kDeleteTargets | kAssignTargets | kAssignValue | kExprValue,
    "native locator cannot resolve statement field `",
    "return locator value is missing",
    kLocatorExpressionFields,
    "native locator cannot resolve expression field `",
    "",
    " locator segment requires an index",
    "native locator expression index is out of range",
};

constexpr WalkVariant kReadExpressionVariant{
    "native expression path expected body segment, got `",
    "body expression segment requires an index",
    "native expression body index is out of range",
    false,
    "statement suite path does not select a body",
    kReturnValue | kDeleteTargets | kAssignTargets | kAssignValue | kExprValue,
    "native expression path cannot enter statement field `",
    "return expression value is missing",
    kLocatorExpressionFields,
    "native expression path cannot enter field `",
    "",
    " locator segment requires an index",
    "native locator expression index is out of range",
};

// Both masks are 0, so this walk can end only at a statement or in an error. The empty strings
// belong to expression steps and return values it cannot reach.
constexpr WalkVariant kReadStatementVariant{
    "native statement path expected body segment, got `",
    "body statement segment requires an index",
    "native statement body index is out of range",
    false,
    nullptr,
    0,
    "native statement path cannot enter field `",
    "",
    0,
    "",
    "",
    "",
    "",
};

// Has the widest expression mask, adding comparisons, call keywords, subscripts and starred values
// to the locator fields. It does not enter the targets of a Delete.
constexpr WalkVariant kExpressionMutVariant{
    "native expression path expected body segment, got `",
    "body expression segment requires an index",
    "native expression body index is out of range",
    false,
    "statement suite path does not select a body",
    kReturnValue | kAssignTargets | kAssignValue | kExprValue,
    "native expression path cannot enter statement field `",
    "return expression value is missing",
    kBinOpSides | kCompareFields | kCallFunc | kCallArgs | kCallKeywords | kAttributeValue |
        kSubscriptFields | kStarredValue | kSequenceElts,
    "native expression path cannot enter field `",
    "",
    " expression segment requires an index",
    "native expression index is out of range",
};

// The narrowest of the expression variants: no assignment or delete targets and no list or tuple
// elements. The prefix `call ` yields messages such as `call args segment requires an index`.
constexpr WalkVariant kCallMutVariant{
    "native call path expected body segment, got `",
    "body call segment requires an index",
    "native call body index is out of range",
    false,
    "statement suite path does not select a body",
    kReturnValue | kAssignValue | kExprValue,
    "native call path cannot enter statement field `",
    "return call value is missing",
    kCallFunc | kCallArgs | kAttributeValue,
    "native call path cannot enter field `",
    "call ",
    " segment requires an index",
    "native call arg index is out of range",
};

// Its masks equal those of kReadExpressionVariant, so both accept the same fields; only the
// messages differ. Change the two together if that should stay true.
constexpr WalkVariant kReplaceExpressionVariant{
    "native expression replacement expected body segment, got `",
    "body expression segment requires an index",
    "native expression body index is out of range",
    false,
    "statement suite path does not select a body",
    kReturnValue | kDeleteTargets | kAssignTargets | kAssignValue | kExprValue,
    "native expression replacement cannot enter statement field `",
    "return expression value is missing",
    kLocatorExpressionFields,
    "native expression replacement cannot enter field `",
    "",
    " expression segment requires an index",
    "native expression index is out of range",
};

enum class WalkEndKind { Statement, Expression, StmtList };

// `kind` tells which pointer is set. For StmtList both stay null, so callers must look at `kind`
// before using either, unless their variant rules the other ends out.
struct WalkEnd {
  WalkEndKind kind = WalkEndKind::Statement;
  Stmt* statement = nullptr;  // Statement
  // The address of the parent's own pointer, not of the node, so a caller can swap the expression
  // by writing through it. It is valid only as long as the parent field or list element stays
  // where it is.
  Expr** slot = nullptr;      // Expression
  // Starts at 0 for a statement of the module body. A nested statement adds one and each step
  // inside an expression adds one, but going from a statement to its expression adds none:
  // `body[2]/orelse[0]/value/func` gives 0, 1, 1, 2.
  int depth = 0;              // levels above the node reached
};

// The prefix ends with an opening backtick, which the text after the name closes.
core::CoreError on_message(const char* prefix, const std::string& name, const char* kind) {
  return schema_error(std::string(prefix) + name + "` on " + kind);
}

// Control goes one way: run() picks the module statement, statement() follows suites,
// statement_field() crosses into an expression and expression() follows it to the end. The only
// state is the variant; position and depth travel as arguments.
class Walk {
 public:
  // Keeps a reference, so the variant must outlive the walk. The constexpr variants above have
  // static storage.
  explicit Walk(const WalkVariant& v) : v_(v) {}

  // `path` is not the root.
  CoreResult<WalkEnd> run(Body& body, const AstPath& path) {
    const AstPathSegment& first = path.front();
    if (first.name != "body") return schema_error(v_.first_not_body + first.name + "`");
    if (!first.index) return schema_error(v_.first_no_index);
    if (*first.index >= body.size()) return schema_error(v_.first_out_of_range);
    // The first segment is used up here, and the chosen statement counts as depth 0.
    return statement(body[*first.index], SegmentSpan(path).subspan(1), 0);
  }

 private:
  const WalkVariant& v_;

  CoreResult<WalkEnd> statement(Stmt* s, SegmentSpan rest, int depth) {
    for (;;) {
      if (rest.empty()) return WalkEnd{WalkEndKind::Statement, s, nullptr, depth};
      const AstPathSegment& seg = rest.front();
      if (is_suite_field(seg.name)) {
        // Uses select_suite rather than select_suite_statement, because the latter makes a missing
        // index an error, while here it is a valid end.
        if (v_.resolve) {
          CORE_ASSIGN_OR_RETURN(auto selection, select_suite(*s, rest));
          if (selection) {
            const AstPathSegment& indexed = selection->rest.front();
            if (!indexed.index) return WalkEnd{WalkEndKind::StmtList, nullptr, nullptr, depth};
            if (*indexed.index >= selection->suite->size()) {
              return schema_error("native locator body index is out of range");
            }
            s = (*selection->suite)[*indexed.index];
            rest = selection->rest.subspan(1);
            ++depth;
            continue;
          }
        } else {
          CORE_ASSIGN_OR_RETURN(auto selection, select_suite_statement(*s, rest));
          if (selection) {
            s = selection->statement;
            rest = selection->rest;
            // One level per nested statement, however many segments it took: `handlers[0]/body[1]`
            // uses two and still counts once.
            ++depth;
            continue;
          }
          if (v_.lacks_suite) return schema_error(v_.lacks_suite);
        }
      }
      // Reached for names that are not suites, and for suite names the statement lacks when
      // `lacks_suite` is null. No field below has a suite's name, so the latter end in the
      // `other_statement` message.
      return statement_field(*s, rest, depth);
    }
  }

  // A field must match in name, statement kind and mask. Each mismatch falls through to the single
  // message at the end, so a field the variant forbids reads the same as one the statement does
  // not have. `rest` must not be empty.
  CoreResult<WalkEnd> statement_field(Stmt& s, SegmentSpan rest, int depth) {
    const AstPathSegment& seg = rest.front();
    unsigned allowed = v_.statement_fields;
    if (seg.name == "value") {
      if (s.kind == StmtKind::Return && (allowed & kReturnValue)) {
        auto& r = as<ReturnStmt>(s);
        // A bare `return` has no value. It must be refused here because expression() and the
        // callers dereference the slot without a null test.
        if (!r.value) return schema_error(v_.return_missing);
        return expression(&r.value, rest.subspan(1), depth);
      }
      if (s.kind == StmtKind::Assign && (allowed & kAssignValue)) {
        return expression(&as<AssignStmt>(s).value, rest.subspan(1), depth);
      }
      if (s.kind == StmtKind::Expr && (allowed & kExprValue)) {
        return expression(&as<ExprStmt>(s).value, rest.subspan(1), depth);
      }
    } else if (seg.name == "targets") {
      if (s.kind == StmtKind::Delete && (allowed & kDeleteTargets)) {
        return list_element(as<DeleteStmt>(s).targets, rest, depth);
      }
      if (s.kind == StmtKind::Assign && (allowed & kAssignTargets)) {
        return list_element(as<AssignStmt>(s).targets, rest, depth);
      }
    }
    return on_message(v_.other_statement, seg.name, statement_kind_name(s));
  }

  // `rest.front()` names the list; its index selects the element.
  CoreResult<WalkEnd> list_element(List<Expr*>& list, SegmentSpan rest, int depth) {
    const AstPathSegment& seg = rest.front();
    // Serves the `targets` lists of statements. expression() repeats these checks for its own
    // lists so that it can stay in its loop.
    if (!seg.index) {
      return schema_error(std::string(v_.list_no_index_pre) + seg.name + v_.list_no_index_post);
    }
    if (*seg.index >= list.size()) return schema_error(v_.list_out_of_range);
    return expression(&list[*seg.index], rest.subspan(1), depth);
  }

  // `slot` holds the expression reached; `depth` counts the levels above.
  CoreResult<WalkEnd> expression(Expr** slot, SegmentSpan rest, int depth) {
    // Each round consumes one step of the path and moves `slot` down to a child. The switch sets
    // `next` for a single child or `list` for an indexed one; if both stay null, the field is
    // unknown or not allowed.
    for (;;) {
      if (rest.empty()) return WalkEnd{WalkEndKind::Expression, nullptr, slot, depth};
      Expr& e = **slot;
      const AstPathSegment& seg = rest.front();
      const std::string& name = seg.name;
      unsigned allowed = v_.expression_fields;
      Expr** next = nullptr;
      List<Expr*>* list = nullptr;
      switch (e.kind) {
        case ExprKind::BinOp:
          if (allowed & kBinOpSides) {
            if (name == "left") next = &as<BinOpExpr>(e).left;
            if (name == "right") next = &as<BinOpExpr>(e).right;
          }
          break;
        case ExprKind::Compare:
          if (allowed & kCompareFields) {
            if (name == "left") next = &as<CompareExpr>(e).left;
            if (name == "comparators") list = &as<CompareExpr>(e).comparators;
          }
          break;
        case ExprKind::Call: {
          auto& call = as<CallExpr>(e);
          if (name == "func" && (allowed & kCallFunc)) next = &call.func;
          if (name == "args" && (allowed & kCallArgs)) list = &call.args;
          // A keyword is no expression itself, so the path must name its value too, as in
          // `keywords[1]/value`. Both segments are taken in one step that counts as one level, and
          // `continue` skips the common code below, which would drop only one segment.
          if (name == "keywords" && (allowed & kCallKeywords)) {
            if (!seg.index) return schema_error("call keywords segment requires an index");
            if (*seg.index >= call.keywords.size()) {
              return schema_error("native call keyword index is out of range");
            }
            // The size test guards rest[1]. The value segment may not carry an index.
            if (rest.size() < 2 || rest[1].name != "value" || rest[1].index) {
              return schema_error("native keyword expression path requires a value field");
            }
            slot = &call.keywords[*seg.index]->value;
            rest = rest.subspan(2);
            ++depth;
            continue;
          }
          break;
        }
        case ExprKind::Attribute:
          if ((allowed & kAttributeValue) && name == "value") next = &as<AttributeExpr>(e).value;
          break;
        case ExprKind::Subscript:
          if (allowed & kSubscriptFields) {
            if (name == "value") next = &as<SubscriptExpr>(e).value;
            if (name == "slice") next = &as<SubscriptExpr>(e).slice;
          }
          break;
        case ExprKind::Starred:
          if ((allowed & kStarredValue) && name == "value") next = &as<StarredExpr>(e).value;
          break;
        case ExprKind::List:
        case ExprKind::Tuple:
          if ((allowed & kSequenceElts) && name == "elts") list = &as<SequenceExpr>(e).elts;
          break;
        default:
          break;
      }
      if (list) {
        if (!seg.index) {
          return schema_error(std::string(v_.list_no_index_pre) + name + v_.list_no_index_post);
        }
        if (*seg.index >= list->size()) return schema_error(v_.list_out_of_range);
        // Takes the address of the list element, so that a write through the final slot changes
        // the list itself.
        next = &(*list)[*seg.index];
      }
      if (!next) return on_message(v_.other_expression, name, expression_kind_name(e));
      slot = next;
      rest = rest.subspan(1);
      ++depth;
    }
  }
};

// The read variants walk a const body with the same code.
Body& unconst(const Body& body) { return const_cast<Body&>(body); }

}  // namespace

// Gives the kind of what the path reaches: `Module` for the root, `StmtList` for a nested suite
// named without an index, otherwise the node's kind name. The first `body` segment still needs its
// index. The view does not own its characters.
CoreResult<std::string_view> resolve_ast_path_kind(const Body& body, std::string_view path) {
  CORE_ASSIGN_OR_RETURN(AstPath segments, parse_ast_path(path));
  if (segments.empty()) return std::string_view("Module");
  // The cast only lets the const body pass through the shared walk, which hands out pointers but
  // writes nothing to the tree. Nothing here may write through `end`.
  CORE_ASSIGN_OR_RETURN(WalkEnd end, Walk(kResolveVariant).run(unconst(body), segments));
  switch (end.kind) {
    case WalkEndKind::Statement:
      return std::string_view(statement_kind_name(*end.statement));
    case WalkEndKind::Expression:
      return std::string_view(expression_kind_name(**end.slot));
    case WalkEndKind::StmtList:
      break;
  }
  return std::string_view("StmtList");
}

// Returns a clone made with the caller's arena, not a pointer into the const body.
CoreResult<Expr*> read_expression_at_path(const Body& body, std::string_view path, Arena& arena) {
  CORE_ASSIGN_OR_RETURN(AstPath segments, parse_ast_path(path));
  if (segments.empty()) {
    // The root path is accepted only when the body is exactly one expression statement, such as a
    // parsed `a + b`; its value is then the expression meant. An empty or longer body is an error.
    if (body.size() == 1 && body.front()->kind == StmtKind::Expr) {
      return clone_expr(*as<ExprStmt>(*body.front()).value, arena);
    }
    return schema_error("expression path must resolve to an expression node");
  }
  CORE_ASSIGN_OR_RETURN(WalkEnd end, Walk(kReadExpressionVariant).run(unconst(body), segments));
  if (end.kind != WalkEndKind::Expression) {
    return schema_error("expression path must include a statement expression field");
  }
  return clone_expr(**end.slot, arena);
}

CoreResult<Stmt*> read_statement_at_path(const Body& body, std::string_view path, Arena& arena) {
  CORE_ASSIGN_OR_RETURN(AstPath segments, parse_ast_path(path));
  if (segments.empty()) return schema_error("statement path cannot be the module root");
  CORE_ASSIGN_OR_RETURN(WalkEnd end, Walk(kReadStatementVariant).run(unconst(body), segments));
  // `end.kind` needs no test: kReadStatementVariant permits no fields, and without `resolve` the
  // walk cannot end at a suite.
  return clone_stmt(*end.statement, arena);
}

// Returns the slot inside the caller's body, with its depth, so changes through it alter the tree
// in place. Unlike read_expression_at_path it refuses the root path even for a single expression
// statement.
CoreResult<ExpressionSlot> expression_at_path_mut(Body& body, std::string_view path) {
  CORE_ASSIGN_OR_RETURN(AstPath segments, parse_ast_path(path));
  if (segments.empty()) return schema_error("expression path cannot be the module root");
  CORE_ASSIGN_OR_RETURN(WalkEnd end, Walk(kExpressionMutVariant).run(body, segments));
  if (end.kind != WalkEndKind::Expression) {
    return schema_error("expression path must include a statement expression field");
  }
  return ExpressionSlot{end.slot, end.depth};
}

CoreResult<CallSlot> call_at_path_mut(Body& body, std::string_view path) {
  CORE_ASSIGN_OR_RETURN(AstPath segments, parse_ast_path(path));
  if (segments.empty()) return schema_error("call expression path cannot be the module root");
  CORE_ASSIGN_OR_RETURN(WalkEnd end, Walk(kCallMutVariant).run(body, segments));
  if (end.kind != WalkEndKind::Expression) {
    return schema_error("call expression path must include a statement expression field");
  }
  Expr& e = **end.slot;
  // The walk checks only the fields passed through, not the kind it ends on, so the cast below
  // depends on this test.
  if (e.kind != ExprKind::Call) {
    return schema_error(std::string("native call path resolved to ") + expression_kind_name(e));
  }
  // Hands out the call node itself rather than its slot: the caller can edit the call, but cannot
  // put another expression in its place through this result.
  return CallSlot{&as<CallExpr>(e), end.depth};
}

// Only finds the slot; writing the new expression is left to the caller. The root is refused
// because there is no parent pointer to overwrite.
CoreResult<ExpressionSlot> expression_slot_for_replacement(Body& body, std::string_view path) {
  CORE_ASSIGN_OR_RETURN(AstPath segments, parse_ast_path(path));
  if (segments.empty()) return schema_error("expression replacement requires an expression path");
  CORE_ASSIGN_OR_RETURN(WalkEnd end, Walk(kReplaceExpressionVariant).run(body, segments));
  if (end.kind != WalkEndKind::Expression) {
    return schema_error("expression replacement path must include a statement expression field");
  }
  return ExpressionSlot{end.slot, end.depth};
}

}  // namespace tesvaro::materialize_ir

// Node counts: a depth-first walk over the syntax tree.
#include "parser_ir/node_counts.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "binding/build.h"

namespace tesvaro::parser_ir {

using namespace pyparse;

namespace {

// Byte order of names: std::string_view compares bytes as unsigned chars.
bool entry_before(const NodeCounts::Entry& entry, std::string_view name) {
  // std::lower_bound passes the entry first and the searched name second, hence the mixed
  // parameter types. Comparing views avoids building a std::string for each probe.
  return std::string_view(entry.first) < name;
}

}  // namespace

// The entries stay sorted by name without duplicates. With entries Call and Name, adding Load
// inserts it between them at zero and then adds the amount; adding Name again only raises its
// count. An amount of zero still creates the entry. The new total is returned.
std::uint64_t NodeCounts::add(std::string_view name, std::uint64_t amount) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name, entry_before);
  // The end test must come first, since the end iterator cannot be dereferenced. Inserting may
  // reallocate the storage, so the iterator is replaced by the one emplace returns.
  if (it == entries_.end() || it->first != name) it = entries_.emplace(it, std::string(name), 0);
  it->second += amount;
  return it->second;
}

// Does no search and no order check: the name must sort after every entry already held. An entry
// out of order would break the binary search in add.
void NodeCounts::append_last(std::string_view name, std::uint64_t amount) {
  entries_.emplace_back(std::string(name), amount);
}

std::uint64_t bump_node_count(NodeCounts& counts, std::string_view name) {
  return counts.add(name, 1);
}

namespace {

// The walk counts into fixed slots (one per name) and fills the ordered map
// once at the end: a map lookup per node would make counting cost as much
// as parsing, and counting runs with the GIL held.
enum Slot : std::size_t {
  // A kind's slot is the base of its family plus the kind's enum value, so finding the counter
  // takes one addition.
  kStmtBase = 0,
  // Each base starts one past the last kind of the family before it. This relies on Continue,
  // Slice, MatchOr and TypeVarTuple having the highest values in their enums: a kind added after
  // Slice, for example, would share a slot with the first pattern.
  kExprBase = kStmtBase + static_cast<std::size_t>(StmtKind::Continue) + 1,
  kPatternBase = kExprBase + static_cast<std::size_t>(ExprKind::Slice) + 1,
  kTypeParamBase = kPatternBase + static_cast<std::size_t>(PatternKind::MatchOr) + 1,
  // From here on each slot stands for a single name, and the order must match the kOthers table in
  // slot_name.
  kModule = kTypeParamBase + static_cast<std::size_t>(TypeParamKind::TypeVarTuple) + 1,
  kTypeIgnore,
  kExceptHandler,
  kAlias,
  kArg,
  kArguments,
  kComprehension,
  kKeyword,
  kMatchCase,
  kWithitem,
  // Sizes the tally and the sorted order, so it must stay last.
  kSlotCount
};

// Turns a slot back into its name. The ranges are tested in ascending order, so one upper bound
// per test is enough: slot kExprBase + 2 fails the first test, passes the second and is read as
// the expression kind of value 2.
const char* slot_name(std::size_t slot) {
  if (slot < kExprBase) return stmt_kind_name(static_cast<StmtKind>(slot - kStmtBase));
  if (slot < kPatternBase) return expr_kind_name(static_cast<ExprKind>(slot - kExprBase));
  if (slot < kTypeParamBase) {
    return pattern_kind_name(static_cast<PatternKind>(slot - kPatternBase));
  }
  if (slot < kModule)
    return type_param_kind_name(static_cast<TypeParamKind>(slot - kTypeParamBase));
  // Indexed by the distance from kModule: kAlias is three slots further on and gives "alias".
  // There is no bounds check, so the slot must be below kSlotCount.
  static constexpr const char* kOthers[] = {"Module",     "TypeIgnore", "ExceptHandler", "alias",
                                            "arg",        "arguments",  "comprehension", "keyword",
                                            "match_case", "withitem"};
  return kOthers[slot - kModule];
}

// The slots in the byte order of their names. Computed once; never changed
// afterwards.
const std::array<std::size_t, kSlotCount>& slots_by_name() {
  // A function-local static is initialised once even when several threads arrive together, and the
  // lambda lets the finished array be const.
  static const std::array<std::size_t, kSlotCount> order = [] {
    std::array<std::size_t, kSlotCount> slots{};
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) slots[slot] = slot;
    // Sorts slot numbers, not names. Capitals precede lower-case letters in byte order, so the
    // slot of "Module" comes before that of "alias".
    std::sort(slots.begin(), slots.end(), [](std::size_t a, std::size_t b) {
      return std::string_view(slot_name(a)) < std::string_view(slot_name(b));
    });
    return slots;
  }();
  return order;
}

// One zeroed counter per slot, held in a fixed array, so counting allocates nothing. The index is
// not checked; callers build it from the Slot bases.
struct Tally {
  std::uint64_t slots[kSlotCount] = {};
  void bump(std::size_t slot) { ++slots[slot]; }
  // Adds the tally to the map and skips zero slots, so a name that never occurred gets no entry.
  // Existing counts are kept: a Name count of 5 with 3 in the tally becomes 8.
  void merge_into(NodeCounts& counts) const {
    const auto& order = slots_by_name();
    if (counts.empty()) {
      // Every name comes in order: append, one allocation in all.
      std::size_t present = 0;
      // Each comparison adds 0 or 1, which gives the exact number of entries to reserve.
      for (std::uint64_t count : slots) present += count != 0;
      counts.reserve(present);
      for (std::size_t slot : order) {
        if (slots[slot] != 0) counts.append_last(slot_name(slot), slots[slot]);
      }
      return;
    }
    // The map already holds names that may fall between the new ones, so each name has to be
    // searched for and appending is ruled out.
    for (std::size_t slot : order) {
      if (slots[slot] != 0) counts.add(slot_name(slot), slots[slot]);
    }
  }
};

// Declared ahead because the walks call each other: a lambda leads to its arguments, whose
// defaults are expressions again. The walk functions take a node that must exist; the optional and
// list helpers handle absent children and sequences.
void walk_expr(const Expr& e, Tally& counts);
void walk_stmt(const Stmt& s, Tally& counts);
void walk_pattern(const Pattern& p, Tally& counts);
void walk_arguments(const Arguments& a, Tally& counts);

// The walk is bound by memory latency: the tree is mostly cold by the time
// it is counted. Before a node's children are walked, the other children are
// prefetched, so their cache misses overlap with the walk of the first.
inline void prefetch(const void* node) { __builtin_prefetch(node); }

// The parser allocates a tree's nodes one after another in its arena,
// roughly in the order this walk visits them, so the nodes visited soon lie
// a little beyond the current one: each visit prefetches the memory that
// far ahead. (A prefetch never faults, so the address may lie past the end
// of the arena's memory.)
constexpr std::uintptr_t kPrefetchAhead = 4096;
inline void prefetch_ahead(const void* node) {
  // The address is computed as an integer because pointer arithmetic beyond the allocated object
  // would be undefined behaviour.
  __builtin_prefetch(
      reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(node) + kPrefetchAhead));
}

template <class T>
void prefetch_all(const List<T*>& items) {
  // A null entry, such as an absent dict key, does no harm here because the pointer is only a hint
  // and is not read through.
  for (const T* item : items) prefetch(item);
}

void walk_expr_children(const Expr& e, Tally& counts);

// Names and constants (almost half of all nodes) and chains of attributes
// are counted here without a call per node.
[[gnu::always_inline]] inline void count_optional_expr(const Expr* e, Tally& counts) {
  // A null pointer means an absent child and counts nothing. The loop goes round again only for
  // attributes: a.b.c bumps Attribute twice and Name once without recursion.
  while (e != nullptr) {
    prefetch_ahead(e);
    counts.bump(kExprBase + static_cast<std::size_t>(e->kind));
    switch (e->kind) {
      case ExprKind::Name:
      case ExprKind::Constant:
        return;
      case ExprKind::Attribute:
        e = as<AttributeExpr>(*e).value;
        continue;
      default:
        // The node was bumped above, and walk_expr_children leaves its own kind out, so it is
        // counted once.
        walk_expr_children(*e, counts);
        return;
    }
  }
}

void count_exprs(const List<Expr*>& items, Tally& counts) {
  prefetch_all(items);
  for (const Expr* e : items) count_optional_expr(e, counts);
}

// Unlike count_exprs, this dereferences each entry, so a statement list must not hold null.
void count_stmts(const List<Stmt*>& items, Tally& counts) {
  prefetch_all(items);
  for (const Stmt* s : items) walk_stmt(*s, counts);
}

void count_patterns(const List<Pattern*>& items, Tally& counts) {
  prefetch_all(items);
  for (const Pattern* p : items) walk_pattern(*p, counts);
}

// A keyword is a node of its own besides its value: f(x=1) gives Call, Name, keyword and Constant
// one each.
void count_keywords(const List<Keyword*>& items, Tally& counts) {
  for (const Keyword* k : items) {
    counts.bump(kKeyword);
    count_optional_expr(k->value, counts);
  }
}

// Each for clause counts as one comprehension. For [x for a in b for x in a if x] the result is
// one ListComp, two comprehension and six Name nodes.
void count_generators(const List<Comprehension*>& items, Tally& counts) {
  for (const Comprehension* c : items) {
    counts.bump(kComprehension);
    count_optional_expr(c->target, counts);
    count_optional_expr(c->iter, counts);
    count_exprs(c->ifs, counts);
  }
}

void count_type_params(const List<TypeParam*>& items, Tally& counts) {
  for (const TypeParam* t : items) {
    counts.bump(kTypeParamBase + static_cast<std::size_t>(t->kind));
    count_optional_expr(t->bound, counts);
  }
}

void count_arg(const Arg& a, Tally& counts) {
  counts.bump(kArg);
  count_optional_expr(a.annotation, counts);
}

// Only the length of the list matters, because an alias has no child nodes; the entries are not
// read.
void count_aliases(const List<Alias*>& items, Tally& counts) {
  for (std::size_t i = 0; i < items.size(); ++i) counts.bump(kAlias);
}

// The arguments node is counted even when there are no parameters. For lambda x, y=1 this gives
// one arguments, two arg and one Constant.
void walk_arguments(const Arguments& a, Tally& counts) {
  counts.bump(kArguments);
  for (const List<Parameter>* group : {&a.posonlyargs, &a.args, &a.kwonlyargs}) {
    // A default is stored beside its parameter and is counted with it. Either pointer may be null,
    // and the two are tested independently.
    for (const Parameter& p : *group) {
      if (p.arg != nullptr) count_arg(*p.arg, counts);
      count_optional_expr(p.default_value, counts);
    }
  }
  if (a.vararg != nullptr) count_arg(*a.vararg, counts);
  if (a.kwarg != nullptr) count_arg(*a.kwarg, counts);
}

// Entry point for a root expression, used by count_expr_nodes. Nested expressions go through
// count_optional_expr, which bumps the kind itself.
void walk_expr(const Expr& e, Tally& counts) {
  counts.bump(kExprBase + static_cast<std::size_t>(e.kind));
  walk_expr_children(e, counts);
}

// The children of `e`, whose own name is already counted.
[[gnu::noinline]] void walk_expr_children(const Expr& e, Tally& counts) {
  // The kind of e must not be bumped here, since both callers have done so. With no default case,
  // a compiler that checks enum switches can point out a kind that is not handled.
  switch (e.kind) {
    case ExprKind::BoolOp:
      count_exprs(as<BoolOpExpr>(e).values, counts);
      break;
    case ExprKind::NamedExpr:
      count_optional_expr(as<NamedExprExpr>(e).target, counts);
      count_optional_expr(as<NamedExprExpr>(e).value, counts);
      break;
    // Operators have no slot, so a + b counts one BinOp and two Name nodes. The same holds for
    // BoolOp, UnaryOp and Compare.
    case ExprKind::BinOp:
      prefetch(as<BinOpExpr>(e).right);
      count_optional_expr(as<BinOpExpr>(e).left, counts);
      count_optional_expr(as<BinOpExpr>(e).right, counts);
      break;
    case ExprKind::UnaryOp:
      count_optional_expr(as<UnaryOpExpr>(e).operand, counts);
      break;
    case ExprKind::Lambda: {
      const auto& n = as<LambdaExpr>(e);
      if (n.args != nullptr) walk_arguments(*n.args, counts);
      count_optional_expr(n.body, counts);
      break;
    }
    case ExprKind::IfExp: {
      const auto& n = as<IfExpExpr>(e);
      count_optional_expr(n.test, counts);
      count_optional_expr(n.body, counts);
      count_optional_expr(n.orelse, counts);
      break;
    }
    // The keys may hold nulls for unpacked entries: {**m} counts one Dict and one Name.
    case ExprKind::Dict:
      count_exprs(as<DictExpr>(e).keys, counts);  // absent keys are skipped
      count_exprs(as<DictExpr>(e).values, counts);
      break;
    case ExprKind::Set:
      count_exprs(as<SetExpr>(e).elts, counts);
      break;
    case ExprKind::ListComp:
    case ExprKind::SetComp:
    case ExprKind::GeneratorExp:
      count_optional_expr(as<ComprehensionExpr>(e).elt, counts);
      count_generators(as<ComprehensionExpr>(e).generators, counts);
      break;
    case ExprKind::DictComp: {
      const auto& n = as<DictCompExpr>(e);
      count_optional_expr(n.key, counts);
      count_optional_expr(n.value, counts);
      count_generators(n.generators, counts);
      break;
    }
    case ExprKind::Await:
      count_optional_expr(as<AwaitExpr>(e).value, counts);
      break;
    case ExprKind::Yield:
      count_optional_expr(as<YieldExpr>(e).value, counts);
      break;
    case ExprKind::YieldFrom:
      count_optional_expr(as<YieldFromExpr>(e).value, counts);
      break;
    case ExprKind::Compare:
      // This fetches the list's array of pointers, not the nodes. count_exprs has to read that
      // array before it can prefetch the nodes themselves.
      prefetch(as<CompareExpr>(e).comparators.data());
      count_optional_expr(as<CompareExpr>(e).left, counts);
      count_exprs(as<CompareExpr>(e).comparators, counts);
      break;
    case ExprKind::Call:
      prefetch(as<CallExpr>(e).args.data());
      prefetch(as<CallExpr>(e).keywords.data());
      count_optional_expr(as<CallExpr>(e).func, counts);
      count_exprs(as<CallExpr>(e).args, counts);
      count_keywords(as<CallExpr>(e).keywords, counts);
      break;
    case ExprKind::FormattedValue:
      count_optional_expr(as<FormattedValueExpr>(e).value, counts);
      count_optional_expr(as<FormattedValueExpr>(e).format_spec, counts);
      break;
    case ExprKind::JoinedStr:
      count_exprs(as<JoinedStrExpr>(e).values, counts);
      break;
    // Reached only when a root passed to walk_expr is such a leaf; nested ones return early in
    // count_optional_expr. The Attribute case below is likewise only for a root.
    case ExprKind::Constant:
    case ExprKind::Name:
      break;
    case ExprKind::Attribute:
      count_optional_expr(as<AttributeExpr>(e).value, counts);
      break;
    case ExprKind::Subscript:
      prefetch(as<SubscriptExpr>(e).slice);
      count_optional_expr(as<SubscriptExpr>(e).value, counts);
      count_optional_expr(as<SubscriptExpr>(e).slice, counts);
      break;
    case ExprKind::Starred:
      count_optional_expr(as<StarredExpr>(e).value, counts);
      break;
    case ExprKind::List:
    case ExprKind::Tuple:
      count_exprs(as<SequenceExpr>(e).elts, counts);
      break;
    // Each bound may be absent: in x[1:] the Slice contributes itself and one Constant.
    case ExprKind::Slice: {
      const auto& n = as<SliceExpr>(e);
      count_optional_expr(n.lower, counts);
      count_optional_expr(n.upper, counts);
      count_optional_expr(n.step, counts);
      break;
    }
  }
}

void walk_pattern(const Pattern& p, Tally& counts) {
  counts.bump(kPatternBase + static_cast<std::size_t>(p.kind));
  switch (p.kind) {
    case PatternKind::MatchValue:
      count_optional_expr(as<MatchValuePattern>(p).value, counts);
      break;
    // Neither kind has child nodes; the singleton's value is not counted as a Constant.
    case PatternKind::MatchSingleton:
    case PatternKind::MatchStar:
      break;
    case PatternKind::MatchSequence:
      count_patterns(as<MatchSequencePattern>(p).patterns, counts);
      break;
    case PatternKind::MatchMapping:
      // Mapping keys are expressions and go to the expression slots, while the values are
      // patterns.
      count_exprs(as<MatchMappingPattern>(p).keys, counts);
      count_patterns(as<MatchMappingPattern>(p).patterns, counts);
      break;
    case PatternKind::MatchClass: {
      const auto& n = as<MatchClassPattern>(p);
      count_optional_expr(n.cls, counts);
      count_patterns(n.patterns, counts);
      count_patterns(n.kwd_patterns, counts);
      break;
    }
    case PatternKind::MatchAs: {
      // The inner pattern is null for a wildcard or a plain capture, which then counts as a single
      // MatchAs.
      const Pattern* sub = as<MatchAsPattern>(p).pattern;
      if (sub != nullptr) walk_pattern(*sub, counts);
      break;
    }
    case PatternKind::MatchOr:
      count_patterns(as<MatchOrPattern>(p).patterns, counts);
      break;
  }
}

void walk_stmt(const Stmt& s, Tally& counts) {
  prefetch_ahead(&s);
  // The slot comes from the kind and not from the struct, so pairs that share a struct below, such
  // as For and AsyncFor, are still counted apart.
  counts.bump(kStmtBase + static_cast<std::size_t>(s.kind));
  switch (s.kind) {
    case StmtKind::FunctionDef:
    case StmtKind::AsyncFunctionDef: {
      const auto& n = as<FunctionDefStmt>(s);
      // The body is walked last, so its pointer array has the time of the signature and decorators
      // to arrive in the cache.
      prefetch(n.body.data());
      if (n.args != nullptr) walk_arguments(*n.args, counts);
      count_type_params(n.type_params, counts);
      count_exprs(n.decorator_list, counts);
      count_optional_expr(n.returns, counts);
      count_stmts(n.body, counts);
      break;
    }
    case StmtKind::ClassDef: {
      const auto& n = as<ClassDefStmt>(s);
      count_type_params(n.type_params, counts);
      count_exprs(n.bases, counts);
      count_keywords(n.keywords, counts);
      count_exprs(n.decorator_list, counts);
      count_stmts(n.body, counts);
      break;
    }
    case StmtKind::Return:
      count_optional_expr(as<ReturnStmt>(s).value, counts);
      break;
    case StmtKind::Delete:
      count_exprs(as<DeleteStmt>(s).targets, counts);
      break;
    // Targets form a list because assignments can be chained: a = b = 1 counts one Assign, two
    // Name and one Constant.
    case StmtKind::Assign:
      prefetch(as<AssignStmt>(s).value);
      count_exprs(as<AssignStmt>(s).targets, counts);
      count_optional_expr(as<AssignStmt>(s).value, counts);
      break;
    case StmtKind::TypeAlias: {
      const auto& n = as<TypeAliasStmt>(s);
      count_optional_expr(n.name, counts);
      count_type_params(n.type_params, counts);
      count_optional_expr(n.value, counts);
      break;
    }
    case StmtKind::AugAssign:
      count_optional_expr(as<AugAssignStmt>(s).target, counts);
      count_optional_expr(as<AugAssignStmt>(s).value, counts);
      break;
    case StmtKind::AnnAssign: {
      const auto& n = as<AnnAssignStmt>(s);
      count_optional_expr(n.target, counts);
      count_optional_expr(n.annotation, counts);
      // Null for a bare annotation such as x: int, which then counts one AnnAssign and two Name
      // nodes.
      count_optional_expr(n.value, counts);
      break;
    }
    case StmtKind::For:
    case StmtKind::AsyncFor: {
      const auto& n = as<ForStmt>(s);
      count_optional_expr(n.target, counts);
      count_optional_expr(n.iter, counts);
      count_stmts(n.body, counts);
      count_stmts(n.orelse, counts);
      break;
    }
    case StmtKind::While:
    case StmtKind::If: {
      const auto& n = as<WhileIfStmt>(s);
      prefetch(n.body.data());
      count_optional_expr(n.test, counts);
      count_stmts(n.body, counts);
      count_stmts(n.orelse, counts);
      break;
    }
    case StmtKind::With:
    case StmtKind::AsyncWith: {
      const auto& n = as<WithStmt>(s);
      // Each item is a node of its own: with a as b, c gives one With, two withitem and three Name
      // nodes before the body.
      for (const WithItem* item : n.items) {
        counts.bump(kWithitem);
        count_optional_expr(item->context_expr, counts);
        count_optional_expr(item->optional_vars, counts);
      }
      count_stmts(n.body, counts);
      break;
    }
    case StmtKind::Match: {
      const auto& n = as<MatchStmt>(s);
      count_optional_expr(n.subject, counts);
      // Each case adds a match_case besides its pattern, its guard if there is one, and its body.
      for (const MatchCase* c : n.cases) {
        counts.bump(kMatchCase);
        if (c->pattern != nullptr) walk_pattern(*c->pattern, counts);
        count_optional_expr(c->guard, counts);
        count_stmts(c->body, counts);
      }
      break;
    }
    case StmtKind::Raise:
      count_optional_expr(as<RaiseStmt>(s).exc, counts);
      count_optional_expr(as<RaiseStmt>(s).cause, counts);
      break;
    case StmtKind::Try:
    case StmtKind::TryStar: {
      const auto& n = as<TryStmt>(s);
      count_stmts(n.body, counts);
      // A bare except has a null type, so only the handler and its body are counted.
      for (const ExceptHandler* h : n.handlers) {
        counts.bump(kExceptHandler);
        count_optional_expr(h->type, counts);
        count_stmts(h->body, counts);
      }
      count_stmts(n.orelse, counts);
      count_stmts(n.finalbody, counts);
      break;
    }
    case StmtKind::Assert:
      count_optional_expr(as<AssertStmt>(s).test, counts);
      count_optional_expr(as<AssertStmt>(s).msg, counts);
      break;
    case StmtKind::Import:
      count_aliases(as<ImportStmt>(s).names, counts);
      break;
    case StmtKind::ImportFrom:
      count_aliases(as<ImportFromStmt>(s).names, counts);
      break;
    case StmtKind::Expr:
      count_optional_expr(as<ExprStmt>(s).value, counts);
      break;
    // The names listed by global and nonlocal are not nodes, so these statements count only
    // themselves, as do the three simple ones after them.
    case StmtKind::Global:
    case StmtKind::Nonlocal:
    case StmtKind::Pass:
    case StmtKind::Break:
    case StmtKind::Continue:
      break;
  }
}

}  // namespace

// Counts the statement with everything below it and adds the result to what the map already holds,
// so calls for several statements accumulate.
void count_stmt_nodes(const Stmt& statement, NodeCounts& counts) {
  Tally tally;
  walk_stmt(statement, tally);
  tally.merge_into(counts);
}

void count_expr_nodes(const Expr& expression, NodeCounts& counts) {
  Tally tally;
  walk_expr(expression, tally);
  tally.merge_into(counts);
}

void count_pattern_nodes(const Pattern& pattern, NodeCounts& counts) {
  Tally tally;
  walk_pattern(pattern, tally);
  tally.merge_into(counts);
}

void count_arguments_nodes(const Arguments& arguments, NodeCounts& counts) {
  Tally tally;
  walk_arguments(arguments, tally);
  tally.merge_into(counts);
}

// The module node itself is included, so an empty source gives a single Module entry and a total
// of 1. The map starts empty, so merge_into takes its append path.
NodeCounts count_module_nodes(const ParsedModule& module) {
  Tally tally;
  tally.bump(kModule);
  count_stmts(module.body, tally);
  for (std::size_t i = 0; i < module.type_ignores.size(); ++i) tally.bump(kTypeIgnore);
  NodeCounts counts;
  tally.merge_into(counts);
  return counts;
}

// Sums the entries of all names: Module 1, Expr 1 and Name 1 give 3.
std::uint64_t total_node_count(const NodeCounts& counts) {
  std::uint64_t total = 0;
  for (const auto& entry : counts) total += entry.second;
  return total;
}

// Python dicts keep insertion order, so iterating over the result yields the names in the map's
// byte order. A failure to create the dict, make a number or store it ends the conversion with
// that error.
binding::Result<binding::Ref> node_counts_to_dict(const NodeCounts& counts) {
  TNE_ASSIGN_OR_RETURN(binding::DictBuilder dict, binding::DictBuilder::create());
  for (const auto& [name, count] : counts) TNE_TRY(dict.set(name, binding::new_int(count)));
  return std::move(dict).finish();
}

}  // namespace tesvaro::parser_ir

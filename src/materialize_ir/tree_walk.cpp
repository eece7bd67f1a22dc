/*
 * Computes how many expression levels are nested in an expression, counting the expression itself
 * as one. expression_depth() and children_depth() call each other: the first adds the level, the
 * second picks the deepest child, and small helpers cover lists, optional children, parameters and
 * generators without adding levels of their own. The descent uses the call stack, so the nesting
 * of a tree has to be bounded before it gets here; only attribute chains are followed in a loop.
 * The tree is read and no state is kept between calls.
 */
#include "materialize_ir/tree_walk.h"

#include <algorithm>

namespace tesvaro::materialize_ir {

using namespace pyparse;

namespace {

// Gives 0 for an empty list. Null entries are skipped because the keys of a Dict hold one for each
// `**mapping` entry.
uint32_t max_of(const List<Expr*>& list) {
  uint32_t deepest = 0;
  for (const Expr* e : list)
    if (e != nullptr) deepest = std::max(deepest, expression_depth(*e));
  return deepest;
}

// An absent child counts as 0, so it never wins a maximum against a present one, which is at least
// 1.
uint32_t opt(const Expr* e) { return e == nullptr ? 0 : expression_depth(*e); }

// Annotations and defaults are optional and go through opt(), but each parameter's arg is
// dereferenced directly and must not be null. The loop runs over pointers to the three lists, so
// no list is copied.
uint32_t arguments_depth(const Arguments& a) {
  uint32_t deepest = 0;
  for (const List<Parameter>* list : {&a.posonlyargs, &a.args, &a.kwonlyargs})
    for (const Parameter& p : *list)
      deepest = std::max({deepest, opt(p.arg->annotation), opt(p.default_value)});
  if (a.vararg) deepest = std::max(deepest, opt(a.vararg->annotation));
  if (a.kwarg) deepest = std::max(deepest, opt(a.kwarg->annotation));
  return deepest;
}

// Target and iterable are dereferenced without a test, so both must be present; the conditions may
// be empty.
uint32_t generators_depth(const List<Comprehension*>& generators) {
  uint32_t deepest = 0;
  for (const Comprehension* g : generators)
    deepest = std::max(
        {deepest, expression_depth(*g->target), expression_depth(*g->iter), max_of(g->ifs)});
  return deepest;
}

// Depth below `e`, without `e` itself; 0 for a leaf. For `f(x + 1)` the callee gives 1 and the
// BinOp 2, so this returns 2 and expression_depth() 3.
uint32_t children_depth(const Expr& e) {
  switch (e.kind) {
    case ExprKind::BoolOp:
      return max_of(as<BoolOpExpr>(e).values);
    case ExprKind::NamedExpr:
      return std::max(opt(as<NamedExprExpr>(e).target), opt(as<NamedExprExpr>(e).value));
    case ExprKind::BinOp:
      return std::max(opt(as<BinOpExpr>(e).left), opt(as<BinOpExpr>(e).right));
    case ExprKind::UnaryOp:
      return opt(as<UnaryOpExpr>(e).operand);
    case ExprKind::Lambda:
      return std::max(arguments_depth(*as<LambdaExpr>(e).args), opt(as<LambdaExpr>(e).body));
    case ExprKind::IfExp: {
      const auto& x = as<IfExpExpr>(e);
      return std::max({opt(x.test), opt(x.body), opt(x.orelse)});
    }
    case ExprKind::Dict:
      return std::max(max_of(as<DictExpr>(e).keys), max_of(as<DictExpr>(e).values));
    case ExprKind::Set:
      return max_of(as<SetExpr>(e).elts);
    case ExprKind::ListComp:
    case ExprKind::SetComp:
    case ExprKind::GeneratorExp: {
      const auto& x = as<ComprehensionExpr>(e);
      return std::max(opt(x.elt), generators_depth(x.generators));
    }
    case ExprKind::DictComp: {
      const auto& x = as<DictCompExpr>(e);
      return std::max({opt(x.key), opt(x.value), generators_depth(x.generators)});
    }
    case ExprKind::Await:
      return opt(as<AwaitExpr>(e).value);
    case ExprKind::Yield:
      return opt(as<YieldExpr>(e).value);
    case ExprKind::YieldFrom:
      return opt(as<YieldFromExpr>(e).value);
    case ExprKind::Compare:
      return std::max(opt(as<CompareExpr>(e).left), max_of(as<CompareExpr>(e).comparators));
    case ExprKind::Call: {
      const auto& x = as<CallExpr>(e);
      uint32_t deepest = std::max(opt(x.func), max_of(x.args));
      for (const Keyword* k : x.keywords) deepest = std::max(deepest, opt(k->value));
      return deepest;
    }
    case ExprKind::FormattedValue:
      return std::max(opt(as<FormattedValueExpr>(e).value),
                      opt(as<FormattedValueExpr>(e).format_spec));
    case ExprKind::JoinedStr:
      return max_of(as<JoinedStrExpr>(e).values);
    case ExprKind::Constant:
    case ExprKind::Name:
      return 0;
    case ExprKind::Attribute: {
      // Attribute chains are the deepest trees in practice: count them
      // without recursing, then continue below the chain.
      uint32_t links = 0;
      // The walk starts at `e` itself, so links is at least 1 when the loop ends.
      const Expr* cur = &e;
      while (cur->kind == ExprKind::Attribute) {
        ++links;
        cur = as<AttributeExpr>(*cur).value;
      }
      // `e` is among the links but expression_depth() adds its level again, hence the minus one.
      // For `a.b.c` links is 2 and `a` has depth 1, so this returns 2 and the whole expression has
      // depth 3.
      return links - 1 + expression_depth(*cur);
    }
    case ExprKind::Subscript:
      return std::max(opt(as<SubscriptExpr>(e).value), opt(as<SubscriptExpr>(e).slice));
    case ExprKind::Starred:
      return opt(as<StarredExpr>(e).value);
    case ExprKind::List:
    case ExprKind::Tuple:
      return max_of(as<SequenceExpr>(e).elts);
    case ExprKind::Slice: {
      const auto& x = as<SliceExpr>(e);
      return std::max({opt(x.lower), opt(x.upper), opt(x.step)});
    }
  }
  // Each case above returns, so this is reached only for a kind that has no case; such a node is
  // measured as a leaf.
  return 0;
}

}  // namespace

// The one place where a level is added, which keeps the wrapper helpers from counting levels
// twice.
uint32_t expression_depth(const Expr& expr) { return 1 + children_depth(expr); }

}  // namespace tesvaro::materialize_ir

/*
 * Measures how deeply a syntax subtree nests, and turns a depth beyond the bound into an error.
 * Each public measuring function builds a new Nesting, which seeds its stack with the root and
 * drains it, pushing children with their level and keeping the greatest level seen in reach_.
 * Since the result is a maximum, the order in which children are pushed does not matter. The walk
 * gives up as soon as the budget is passed, so budget + 1 means "too deep" and not an exact depth.
 * A caller combines a measured depth with the levels above the insertion point in check_nesting.
 */
#include "materialize_ir/nesting.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tesvaro::materialize_ir {

using namespace pyparse;

namespace {

// An explicit-stack walk (no recursion, so no stack limit whatever the
// tree): each entry is a node with the number of levels above it.
// A statement at `above` has its expressions at `above` and the statements
// of its suites at above + 1; an expression with children reaches above + 1
// and has its children there; a pattern likewise; the annotations and
// defaults of a parameter list sit one level below its owner.
class Nesting {
 public:
  // One object serves one walk: neither reach_ nor the stack is reset, so a second run would start
  // from the first one's result.
  explicit Nesting(int budget) : budget_(budget) {}

  int run_expr(const Expr& e) {
    expr(&e, 0);
    return drain();
  }
  int run_stmt(const Stmt& s) {
    stack_.push_back({Tag::kStmt, &s, 0});
    return drain();
  }
  // The parameter list is no stack item; its annotations and defaults are seeded directly. A list
  // with neither leaves the stack empty and gives 0, while `x: int` gives 1.
  int run_arguments(const Arguments& a) {
    arguments(a, 0);
    return drain();
  }

 private:
  enum class Tag : uint8_t { kStmt, kExpr, kPattern };
  // The tag is the only record of the type behind `node`, and drain casts by it, so each push must
  // pair the two correctly.
  struct Item {
    Tag tag;
    const void* node;
    int above;
  };
  int budget_;
  int reach_ = 0;
  std::vector<Item> stack_;

  // Null is dropped here, so callers can pass optional children such as a missing return value or
  // slice bound without testing them.
  void expr(const Expr* e, int above) {
    if (e) stack_.push_back({Tag::kExpr, e, above});
  }
  void exprs(const List<Expr*>& l, int above) {
    for (const Expr* e : l) expr(e, above);
  }
  // Adds the suite's level itself, so callers pass the owner's level and not above + 1. Unlike
  // expr, it has no null test: list entries must be non-null because drain dereferences them.
  void stmts(const List<Stmt*>& l, int above) {
    for (const Stmt* s : l) stack_.push_back({Tag::kStmt, s, above + 1});
  }
  void pattern(const Pattern* p, int above) {
    if (p) stack_.push_back({Tag::kPattern, p, above});
  }
  void patterns(const List<Pattern*>& l, int above) {
    for (const Pattern* p : l) pattern(p, above);
  }
  // The extra level applies even when the annotation or default is a bare Name or Constant, which
  // would add none by itself. With above at 0, `x=1` reaches 1 and `x=a.b` reaches 2.
  void arguments(const Arguments& a, int above) {
    auto one = [&](const Expr* e) {
      if (!e) return;
      reach(above + 1);
      expr(e, above + 1);
    };
    for (const auto* l : {&a.posonlyargs, &a.args, &a.kwonlyargs}) {
      for (const Parameter& p : *l) {
        one(p.arg->annotation);
        one(p.default_value);
      }
    }
    if (a.vararg) one(a.vararg->annotation);
    if (a.kwarg) one(a.kwarg->annotation);
  }
  // A keyword adds no level of its own: its value sits where a positional argument would. Type
  // parameters and comprehension clauses below are treated the same way.
  void keywords(const List<Keyword*>& l, int above) {
    for (const Keyword* k : l) expr(k->value, above);
  }
  void type_params(const List<TypeParam*>& l, int above) {
    for (const TypeParam* t : l) expr(t->bound, above);
  }
  void comprehensions(const List<Comprehension*>& l, int above) {
    for (const Comprehension* c : l) {
      expr(c->target, above);
      expr(c->iter, above);
      exprs(c->ifs, above);
    }
  }
  void reach(int level) { reach_ = std::max(reach_, level); }

  int drain() {
    while (!stack_.empty()) {
      Item item = stack_.back();
      stack_.pop_back();
      // Counting on pop is what makes a suite count even when its statements have no children: for
      // `if x: pass` the `pass` is popped at 1, so the result is 1.
      reach(item.above);
      // Leaves the remaining items unvisited, which is fine because the level can only grow. With
      // a budget of 3, the first item that brings reach_ to 4 ends the walk with 4.
      if (reach_ > budget_) return budget_ + 1;
      switch (item.tag) {
        case Tag::kStmt:
          stmt(*static_cast<const Stmt*>(item.node), item.above);
          break;
        case Tag::kExpr:
          expression(*static_cast<const Expr*>(item.node), item.above);
          break;
        // Each pattern adds a level, even one without children, so there is no leaf exemption like
        // the one for Name and Constant.
        case Tag::kPattern:
          reach(item.above + 1);
          pattern_children(*static_cast<const Pattern*>(item.node), item.above + 1);
          break;
      }
    }
    // The test is repeated because the last item may raise reach_ after the check in the loop and
    // push nothing. An empty tuple with a budget of 0 does this: it reaches 1 and leaves the stack
    // empty.
    return reach_ > budget_ ? budget_ + 1 : reach_;
  }

  // `at` is already the level below the pattern, so children are pushed at it unchanged.
  void pattern_children(const Pattern& p, int at) {
    switch (p.kind) {
      case PatternKind::MatchValue:
        expr(as<MatchValuePattern>(p).value, at);
        break;
      case PatternKind::MatchSequence:
        patterns(as<MatchSequencePattern>(p).patterns, at);
        break;
      case PatternKind::MatchMapping:
        exprs(as<MatchMappingPattern>(p).keys, at);
        patterns(as<MatchMappingPattern>(p).patterns, at);
        break;
      case PatternKind::MatchClass:
        expr(as<MatchClassPattern>(p).cls, at);
        patterns(as<MatchClassPattern>(p).patterns, at);
        patterns(as<MatchClassPattern>(p).kwd_patterns, at);
        break;
      case PatternKind::MatchAs:
        pattern(as<MatchAsPattern>(p).pattern, at);
        break;
      case PatternKind::MatchOr:
        patterns(as<MatchOrPattern>(p).patterns, at);
        break;
      default:
        break;
    }
  }

  // A statement kind that holds expressions or suites needs its own case: the default adds
  // nothing, so depth under an unlisted kind would go unmeasured and the bound could be passed
  // unnoticed.
  void stmt(const Stmt& s, int above) {
    switch (s.kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef: {
        auto& f = as<FunctionDefStmt>(s);
        arguments(*f.args, above);
        stmts(f.body, above);
        exprs(f.decorator_list, above);
        expr(f.returns, above);
        type_params(f.type_params, above);
        break;
      }
      case StmtKind::ClassDef: {
        auto& c = as<ClassDefStmt>(s);
        exprs(c.bases, above);
        keywords(c.keywords, above);
        stmts(c.body, above);
        exprs(c.decorator_list, above);
        type_params(c.type_params, above);
        break;
      }
      case StmtKind::Return:
        expr(as<ReturnStmt>(s).value, above);
        break;
      case StmtKind::Delete:
        exprs(as<DeleteStmt>(s).targets, above);
        break;
      case StmtKind::Assign:
        exprs(as<AssignStmt>(s).targets, above);
        expr(as<AssignStmt>(s).value, above);
        break;
      case StmtKind::TypeAlias:
        expr(as<TypeAliasStmt>(s).name, above);
        type_params(as<TypeAliasStmt>(s).type_params, above);
        expr(as<TypeAliasStmt>(s).value, above);
        break;
      case StmtKind::AugAssign:
        expr(as<AugAssignStmt>(s).target, above);
        expr(as<AugAssignStmt>(s).value, above);
        break;
      case StmtKind::AnnAssign:
        expr(as<AnnAssignStmt>(s).target, above);
        expr(as<AnnAssignStmt>(s).annotation, above);
        expr(as<AnnAssignStmt>(s).value, above);
        break;
      case StmtKind::For:
      case StmtKind::AsyncFor:
        expr(as<ForStmt>(s).target, above);
        expr(as<ForStmt>(s).iter, above);
        stmts(as<ForStmt>(s).body, above);
        stmts(as<ForStmt>(s).orelse, above);
        break;
      case StmtKind::While:
      // An If held in orelse is one level deeper than its owner, as in any suite, so a chain of n
      // Ifs linked through orelse grows by a level per link.
      case StmtKind::If:
        expr(as<WhileIfStmt>(s).test, above);
        stmts(as<WhileIfStmt>(s).body, above);
        stmts(as<WhileIfStmt>(s).orelse, above);
        break;
      case StmtKind::With:
      case StmtKind::AsyncWith:
        for (const WithItem* item : as<WithStmt>(s).items) {
          expr(item->context_expr, above);
          expr(item->optional_vars, above);
        }
        stmts(as<WithStmt>(s).body, above);
        break;
      case StmtKind::Match:
        expr(as<MatchStmt>(s).subject, above);
        // The case itself adds no level: its pattern and guard are at the match statement's level,
        // and its body is one below that, not two.
        for (const MatchCase* c : as<MatchStmt>(s).cases) {
          pattern(c->pattern, above);
          expr(c->guard, above);
          stmts(c->body, above);
        }
        break;
      case StmtKind::Raise:
        expr(as<RaiseStmt>(s).exc, above);
        expr(as<RaiseStmt>(s).cause, above);
        break;
      case StmtKind::Try:
      case StmtKind::TryStar: {
        auto& t = as<TryStmt>(s);
        stmts(t.body, above);
        // Handlers likewise add no level, so a handler's body is as deep as the try body.
        for (const ExceptHandler* h : t.handlers) {
          expr(h->type, above);
          stmts(h->body, above);
        }
        stmts(t.orelse, above);
        stmts(t.finalbody, above);
        break;
      }
      case StmtKind::Assert:
        expr(as<AssertStmt>(s).test, above);
        expr(as<AssertStmt>(s).msg, above);
        break;
      case StmtKind::Expr:
        expr(as<ExprStmt>(s).value, above);
        break;
      default:
        break;
    }
  }

  // A Name or a Constant adds no level; any other expression one.
  void expression(const Expr& e, int above) {
    // Returning early loses nothing, since drain has already recorded the leaf's own level. For
    // `a.b.c` the outer Attribute reaches 1, the inner one 2, and the Name `a`, popped at 2, adds
    // none: the result is 2.
    if (e.kind == ExprKind::Name || e.kind == ExprKind::Constant) return;
    int at = above + 1;
    reach(at);
    switch (e.kind) {
      // All operands share one level, so `a and b and c` held as one BoolOp is 1 level, while `a +
      // b + c`, a BinOp within a BinOp, is 2.
      case ExprKind::BoolOp:
        exprs(as<BoolOpExpr>(e).values, at);
        break;
      case ExprKind::NamedExpr:
        expr(as<NamedExprExpr>(e).target, at);
        expr(as<NamedExprExpr>(e).value, at);
        break;
      case ExprKind::BinOp:
        expr(as<BinOpExpr>(e).left, at);
        expr(as<BinOpExpr>(e).right, at);
        break;
      case ExprKind::UnaryOp:
        expr(as<UnaryOpExpr>(e).operand, at);
        break;
      // Defaults end up one level deeper than the body: in `lambda x=1: x` the body is at 1 and
      // the default at 2, so the result is 2.
      case ExprKind::Lambda:
        arguments(*as<LambdaExpr>(e).args, at);
        expr(as<LambdaExpr>(e).body, at);
        break;
      case ExprKind::IfExp:
        expr(as<IfExpExpr>(e).test, at);
        expr(as<IfExpExpr>(e).body, at);
        expr(as<IfExpExpr>(e).orelse, at);
        break;
      case ExprKind::Dict:
        exprs(as<DictExpr>(e).keys, at);
        exprs(as<DictExpr>(e).values, at);
        break;
      case ExprKind::Set:
        exprs(as<SetExpr>(e).elts, at);
        break;
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp:
        expr(as<ComprehensionExpr>(e).elt, at);
        comprehensions(as<ComprehensionExpr>(e).generators, at);
        break;
      case ExprKind::DictComp:
        expr(as<DictCompExpr>(e).key, at);
        expr(as<DictCompExpr>(e).value, at);
        comprehensions(as<DictCompExpr>(e).generators, at);
        break;
      case ExprKind::Await:
        expr(as<AwaitExpr>(e).value, at);
        break;
      case ExprKind::Yield:
        expr(as<YieldExpr>(e).value, at);
        break;
      case ExprKind::YieldFrom:
        expr(as<YieldFromExpr>(e).value, at);
        break;
      case ExprKind::Compare:
        expr(as<CompareExpr>(e).left, at);
        exprs(as<CompareExpr>(e).comparators, at);
        break;
      case ExprKind::Call:
        expr(as<CallExpr>(e).func, at);
        exprs(as<CallExpr>(e).args, at);
        keywords(as<CallExpr>(e).keywords, at);
        break;
      case ExprKind::FormattedValue:
        expr(as<FormattedValueExpr>(e).value, at);
        expr(as<FormattedValueExpr>(e).format_spec, at);
        break;
      case ExprKind::JoinedStr:
        exprs(as<JoinedStrExpr>(e).values, at);
        break;
      case ExprKind::Attribute:
        expr(as<AttributeExpr>(e).value, at);
        break;
      case ExprKind::Subscript:
        expr(as<SubscriptExpr>(e).value, at);
        expr(as<SubscriptExpr>(e).slice, at);
        break;
      case ExprKind::Starred:
        expr(as<StarredExpr>(e).value, at);
        break;
      case ExprKind::List:
      case ExprKind::Tuple:
        exprs(as<SequenceExpr>(e).elts, at);
        break;
      case ExprKind::Slice:
        expr(as<SliceExpr>(e).lower, at);
        expr(as<SliceExpr>(e).upper, at);
        expr(as<SliceExpr>(e).step, at);
        break;
      default:
        break;
    }
  }
};

}  // namespace

int expression_nesting(const Expr& expression, int budget) {
  return Nesting(budget).run_expr(expression);
}
int statement_nesting(const Stmt& statement, int budget) {
  return Nesting(budget).run_stmt(statement);
}
int arguments_nesting(const Arguments& arguments, int budget) {
  return Nesting(budget).run_arguments(arguments);
}

// The figure is built from kMaxTreeDepth, so the text follows the bound that check_nesting
// applies.
core::CoreError nesting_error() {
  return core::schema_error("native materialized body nesting exceeds " +
                            std::to_string(kMaxTreeDepth) + " levels");
}

// The bound is inclusive: 2990 levels above plus 3 nested is accepted at 2993, while 4 nested
// fails. A depth cut off at the default budget is kMaxTreeDepth + 1, which fails even with nothing
// above it.
core::CoreStatus check_nesting(int above, int nesting) {
  if (above + nesting > kMaxTreeDepth) return nesting_error();
  return {};
}

}  // namespace tesvaro::materialize_ir

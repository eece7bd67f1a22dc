#include "materialize_ir/nesting.h"

#include <algorithm>
#include <string>

namespace tesvaro::materialize_ir {

using namespace pyparse;

namespace {

class Nesting {
 public:
  explicit Nesting(int budget) : budget_(budget) {}

  // Levels of `e` and below (0 for a leaf).
  int expr(const Expr* e, int above) {
    if (!e) return 0;
    if (above > budget_) return budget_ + 1;
    int inner = children(*e, above + 1);
    return inner < 0 ? 0 : 1 + inner;
  }
  int exprs(const List<Expr*>& l, int above) {
    int m = 0;
    for (const Expr* e : l) m = std::max(m, expr(e, above));
    return m;
  }
  int stmts(const List<Stmt*>& l, int above) {
    if (l.empty()) return 0;
    if (above + 1 > budget_) return budget_ + 1;
    int m = 0;
    for (const Stmt* s : l) m = std::max(m, stmt(*s, above + 1));
    return 1 + m;
  }
  int arguments(const Arguments& a, int above) {
    int m = 0;
    for (const auto* l : {&a.posonlyargs, &a.args, &a.kwonlyargs}) {
      for (const Parameter& p : *l) {
        m = std::max(m, expr(p.arg->annotation, above));
        m = std::max(m, expr(p.default_value, above));
      }
    }
    if (a.vararg) m = std::max(m, expr(a.vararg->annotation, above));
    if (a.kwarg) m = std::max(m, expr(a.kwarg->annotation, above));
    return m;
  }
  int keywords(const List<Keyword*>& l, int above) {
    int m = 0;
    for (const Keyword* k : l) m = std::max(m, expr(k->value, above));
    return m;
  }
  int type_params(const List<TypeParam*>& l, int above) {
    int m = 0;
    for (const TypeParam* t : l) m = std::max(m, expr(t->bound, above));
    return m;
  }
  int pattern(const Pattern* p, int above) {
    if (!p) return 0;
    if (above > budget_) return budget_ + 1;
    int inner = 0;
    switch (p->kind) {
      case PatternKind::MatchValue:
        inner = expr(as<MatchValuePattern>(*p).value, above + 1);
        break;
      case PatternKind::MatchSequence:
        inner = patterns(as<MatchSequencePattern>(*p).patterns, above + 1);
        break;
      case PatternKind::MatchMapping:
        inner = std::max(exprs(as<MatchMappingPattern>(*p).keys, above + 1),
                         patterns(as<MatchMappingPattern>(*p).patterns, above + 1));
        break;
      case PatternKind::MatchClass: {
        auto& c = as<MatchClassPattern>(*p);
        inner = std::max({expr(c.cls, above + 1), patterns(c.patterns, above + 1),
                          patterns(c.kwd_patterns, above + 1)});
        break;
      }
      case PatternKind::MatchAs:
        inner = pattern(as<MatchAsPattern>(*p).pattern, above + 1);
        break;
      case PatternKind::MatchOr:
        inner = patterns(as<MatchOrPattern>(*p).patterns, above + 1);
        break;
      default:
        break;
    }
    return 1 + inner;
  }
  int patterns(const List<Pattern*>& l, int above) {
    int m = 0;
    for (const Pattern* p : l) m = std::max(m, pattern(p, above));
    return m;
  }

  int stmt(const Stmt& s, int above) {
    switch (s.kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef: {
        auto& f = as<FunctionDefStmt>(s);
        return std::max({arguments(*f.args, above), stmts(f.body, above),
                         exprs(f.decorator_list, above), expr(f.returns, above),
                         type_params(f.type_params, above)});
      }
      case StmtKind::ClassDef: {
        auto& c = as<ClassDefStmt>(s);
        return std::max({exprs(c.bases, above), keywords(c.keywords, above), stmts(c.body, above),
                         exprs(c.decorator_list, above), type_params(c.type_params, above)});
      }
      case StmtKind::Return:
        return expr(as<ReturnStmt>(s).value, above);
      case StmtKind::Delete:
        return exprs(as<DeleteStmt>(s).targets, above);
      case StmtKind::Assign:
        return std::max(exprs(as<AssignStmt>(s).targets, above),
                        expr(as<AssignStmt>(s).value, above));
      case StmtKind::TypeAlias: {
        auto& t = as<TypeAliasStmt>(s);
        return std::max(
            {expr(t.name, above), type_params(t.type_params, above), expr(t.value, above)});
      }
      case StmtKind::AugAssign:
        return std::max(expr(as<AugAssignStmt>(s).target, above),
                        expr(as<AugAssignStmt>(s).value, above));
      case StmtKind::AnnAssign: {
        auto& a = as<AnnAssignStmt>(s);
        return std::max({expr(a.target, above), expr(a.annotation, above), expr(a.value, above)});
      }
      case StmtKind::For:
      case StmtKind::AsyncFor: {
        auto& f = as<ForStmt>(s);
        return std::max({expr(f.target, above), expr(f.iter, above), stmts(f.body, above),
                         stmts(f.orelse, above)});
      }
      case StmtKind::While:
      case StmtKind::If: {
        auto& w = as<WhileIfStmt>(s);
        return std::max({expr(w.test, above), stmts(w.body, above), stmts(w.orelse, above)});
      }
      case StmtKind::With:
      case StmtKind::AsyncWith: {
        auto& w = as<WithStmt>(s);
        int m = stmts(w.body, above);
        for (const WithItem* item : w.items) {
          m = std::max({m, expr(item->context_expr, above), expr(item->optional_vars, above)});
        }
        return m;
      }
      case StmtKind::Match: {
        auto& m = as<MatchStmt>(s);
        int r = expr(m.subject, above);
        for (const MatchCase* c : m.cases) {
          r = std::max(
              {r, pattern(c->pattern, above), expr(c->guard, above), stmts(c->body, above)});
        }
        return r;
      }
      case StmtKind::Raise:
        return std::max(expr(as<RaiseStmt>(s).exc, above), expr(as<RaiseStmt>(s).cause, above));
      case StmtKind::Try:
      case StmtKind::TryStar: {
        auto& t = as<TryStmt>(s);
        int m = std::max({stmts(t.body, above), stmts(t.orelse, above), stmts(t.finalbody, above)});
        for (const ExceptHandler* h : t.handlers) {
          m = std::max({m, expr(h->type, above), stmts(h->body, above)});
        }
        return m;
      }
      case StmtKind::Assert:
        return std::max(expr(as<AssertStmt>(s).test, above), expr(as<AssertStmt>(s).msg, above));
      case StmtKind::Expr:
        return expr(as<ExprStmt>(s).value, above);
      default:
        return 0;
    }
  }

 private:
  int budget_;

  int comprehensions(const List<Comprehension*>& l, int above) {
    int m = 0;
    for (const Comprehension* c : l) {
      m = std::max({m, expr(c->target, above), expr(c->iter, above), exprs(c->ifs, above)});
    }
    return m;
  }

  // The levels below `e`, or -1 when it has no children.
  int children(const Expr& e, int above) {
    switch (e.kind) {
      case ExprKind::BoolOp:
        return exprs(as<BoolOpExpr>(e).values, above);
      case ExprKind::NamedExpr:
        return std::max(expr(as<NamedExprExpr>(e).target, above),
                        expr(as<NamedExprExpr>(e).value, above));
      case ExprKind::BinOp:
        return std::max(expr(as<BinOpExpr>(e).left, above), expr(as<BinOpExpr>(e).right, above));
      case ExprKind::UnaryOp:
        return expr(as<UnaryOpExpr>(e).operand, above);
      case ExprKind::Lambda:
        return std::max(arguments(*as<LambdaExpr>(e).args, above),
                        expr(as<LambdaExpr>(e).body, above));
      case ExprKind::IfExp:
        return std::max({expr(as<IfExpExpr>(e).test, above), expr(as<IfExpExpr>(e).body, above),
                         expr(as<IfExpExpr>(e).orelse, above)});
      case ExprKind::Dict:
        return std::max(exprs(as<DictExpr>(e).keys, above), exprs(as<DictExpr>(e).values, above));
      case ExprKind::Set:
        return exprs(as<SetExpr>(e).elts, above);
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp:
        return std::max(expr(as<ComprehensionExpr>(e).elt, above),
                        comprehensions(as<ComprehensionExpr>(e).generators, above));
      case ExprKind::DictComp:
        return std::max({expr(as<DictCompExpr>(e).key, above),
                         expr(as<DictCompExpr>(e).value, above),
                         comprehensions(as<DictCompExpr>(e).generators, above)});
      case ExprKind::Await:
        return expr(as<AwaitExpr>(e).value, above);
      case ExprKind::Yield:
        return expr(as<YieldExpr>(e).value, above);
      case ExprKind::YieldFrom:
        return expr(as<YieldFromExpr>(e).value, above);
      case ExprKind::Compare:
        return std::max(expr(as<CompareExpr>(e).left, above),
                        exprs(as<CompareExpr>(e).comparators, above));
      case ExprKind::Call:
        return std::max({expr(as<CallExpr>(e).func, above), exprs(as<CallExpr>(e).args, above),
                         keywords(as<CallExpr>(e).keywords, above)});
      case ExprKind::FormattedValue:
        return std::max(expr(as<FormattedValueExpr>(e).value, above),
                        expr(as<FormattedValueExpr>(e).format_spec, above));
      case ExprKind::JoinedStr:
        return exprs(as<JoinedStrExpr>(e).values, above);
      case ExprKind::Attribute:
        return expr(as<AttributeExpr>(e).value, above);
      case ExprKind::Subscript:
        return std::max(expr(as<SubscriptExpr>(e).value, above),
                        expr(as<SubscriptExpr>(e).slice, above));
      case ExprKind::Starred:
        return expr(as<StarredExpr>(e).value, above);
      case ExprKind::List:
      case ExprKind::Tuple:
        return exprs(as<SequenceExpr>(e).elts, above);
      case ExprKind::Slice:
        return std::max({expr(as<SliceExpr>(e).lower, above), expr(as<SliceExpr>(e).upper, above),
                         expr(as<SliceExpr>(e).step, above)});
      case ExprKind::Constant:
      case ExprKind::Name:
        return -1;
    }
    return -1;
  }
};

int capped(int value, int budget) { return value > budget ? budget + 1 : value; }

}  // namespace

int expression_nesting(const Expr& expression, int budget) {
  return capped(Nesting(budget).expr(&expression, 0), budget);
}
int statement_nesting(const Stmt& statement, int budget) {
  return capped(Nesting(budget).stmt(statement, 0), budget);
}
int arguments_nesting(const Arguments& arguments, int budget) {
  return capped(Nesting(budget).arguments(arguments, 0), budget);
}

core::CoreError nesting_error() {
  return core::schema_error("native materialized body nesting exceeds " +
                            std::to_string(kMaxTreeDepth) + " levels");
}

core::CoreStatus check_nesting(int above, int nesting) {
  if (above + nesting > kMaxTreeDepth) return nesting_error();
  return {};
}

}  // namespace tesvaro::materialize_ir

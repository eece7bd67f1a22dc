#include "materialize_ir/external_literal.h"

#include <algorithm>
#include <vector>

#include "materialize_ir/editors.h"
#include "materialize_ir/nesting.h"
#include "materialize_ir/tree_walk.h"
#include "pyparse/deep_copy.h"
#include "pyparse/parser.h"

namespace tesvaro::materialize_ir {

using namespace pyparse;

namespace {

constexpr std::string_view kExternalFilename = "<tesvaro-external>";

bool is_load_use(const Expr* e, std::string_view name) {
  return e != nullptr && e->kind == ExprKind::Name && as<NameExpr>(*e).ctx == ExprContext::Load &&
         as<NameExpr>(*e).id == name;
}

bool is_bind_call(const Expr* e, std::string_view name) {
  if (!is_call_named(e, "tesvaro_bind_external")) return false;
  const auto& call = as<CallExpr>(*e);
  return call.args.size() == 1 && call.keywords.empty() && is_load_use(call.args[0], name);
}

bool is_bind_statement(const Stmt& s, std::string_view name) {
  return s.kind == StmtKind::Expr && is_bind_call(as<ExprStmt>(s).value, name);
}

bool any_expression_binds(const List<Expr*>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const Expr* e) {
    return e != nullptr && expression_binds_name(*e, name);
  });
}
bool opt_binds(const Expr* e, std::string_view name) {
  return e != nullptr && expression_binds_name(*e, name);
}

// The substitution walk. It changes nothing while it walks: it records
// every edit and the deepest nesting a copy of the literal would reach, so
// that a too deep result is refused before anything changes, and `apply`
// then makes the edits.
class Substituter {
 public:
  Substituter(std::string_view name, const Expr& literal, Arena& arena)
      : name_(name),
        literal_(literal),
        literal_nesting_(expression_nesting(literal)),
        arena_(arena) {}

  int deepest() const { return deepest_; }

  // `depth`: the depth of the statements of the list.
  uint64_t statements(List<Stmt*>& list, bool shadowed, uint32_t depth) {
    if (shadowed) return 0;  // nothing is replaced or removed below
    const bool keep_single = list.size() == 1 && is_bind_statement(*list[0], name_);
    uint64_t count = 0;
    // This list's removals; nested lists record theirs while it is walked.
    std::vector<size_t> removed;
    for (size_t i = 0; i < list.size(); ++i) {
      Stmt* s = list[i];
      if (!keep_single && is_bind_statement(*s, name_)) {
        removed.push_back(i);  // the declaration goes
        ++count;
        continue;
      }
      count += statement(*s, depth);
    }
    if (!removed.empty()) {
      lists_.push_back({&list, removals_.size(), removals_.size() + removed.size()});
      removals_.insert(removals_.end(), removed.begin(), removed.end());
    }
    return count;
  }

  core::CoreStatus apply() {
    for (Expr** slot : slots_) *slot = clone_expr(literal_, arena_);
    for (const KeywordEdit& edit : keyword_edits_) {
      auto& keywords = edit.call->keywords;
      keywords.erase(keywords.begin() + static_cast<std::ptrdiff_t>(edit.keyword));
      edit.call->args.push_back(clone_expr(literal_, arena_));
    }
    for (const ListEdit& edit : lists_) {
      List<Stmt*>& list = *edit.list;
      size_t kept = 0;
      size_t next = edit.first;
      for (size_t i = 0; i < list.size(); ++i) {
        if (next < edit.last && removals_[next] == i) {
          ++next;
          continue;
        }
        list[kept++] = list[i];
      }
      list.resize(kept);
    }
    // A required suite that lost all its statements gets a `pass`.
    for (Stmt* owner : owners_) CORE_TRY(fill_emptied_suites(*owner, arena_));
    return {};
  }

 private:
  struct KeywordEdit {
    CallExpr* call;
    size_t keyword;
  };
  struct ListEdit {
    List<Stmt*>* list;
    size_t first;  // its removals: removals_[first, last), ascending
    size_t last;
  };

  std::string_view name_;
  const Expr& literal_;
  int literal_nesting_;  // levels of the literal, as nesting.h counts them
  Arena& arena_;
  int deepest_ = 0;  // the deepest level a copy would reach
  std::vector<Expr**> slots_;
  std::vector<KeywordEdit> keyword_edits_;
  std::vector<size_t> removals_;
  std::vector<ListEdit> lists_;
  std::vector<Stmt*> owners_;

  // Depths here count one level per statement and expression on the way
  // down (a top-level statement is at 1); an expression at depth d has
  // d - 2 levels above it as nesting.h counts them.
  static int levels_above(uint32_t depth) { return static_cast<int>(depth) - 2; }

  // A copy of the literal goes in `slot`, which stands at `depth`.
  void place(Expr*& slot, uint32_t depth) {
    deepest_ = std::max(deepest_, levels_above(depth) + literal_nesting_);
    slots_.push_back(&slot);
  }

  uint64_t statement(Stmt& s, uint32_t depth) {
    const size_t lists_before = lists_.size();
    const uint64_t count = statement_parts(s, depth);
    if (lists_.size() != lists_before) owners_.push_back(&s);
    return count;
  }

  uint64_t type_param_bounds(List<TypeParam*>& params, uint32_t depth) {
    uint64_t count = 0;
    for (TypeParam* p : params)
      if (p->kind == TypeParamKind::TypeVar && p->bound) count += expr(p->bound, false, depth);
    return count;
  }

  uint64_t statement_parts(Stmt& s, uint32_t depth) {
    const uint32_t inner = depth + 1;
    switch (s.kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef: {
        auto& x = as<FunctionDefStmt>(s);
        uint64_t count = exprs(x.decorator_list, inner) + arguments(*x.args, false, inner + 1);
        if (x.returns) count += expr(x.returns, false, inner);
        count += type_param_bounds(x.type_params, inner);
        const bool body_shadowed =
            arguments_bind_name(*x.args, name_) || statements_bind_name(x.body, name_);
        uint64_t body = statements(x.body, body_shadowed, inner);
        return count + body;
      }
      case StmtKind::ClassDef: {
        auto& x = as<ClassDefStmt>(s);
        uint64_t count = exprs(x.decorator_list, inner) + exprs(x.bases, inner);
        for (Keyword* k : x.keywords) count += expr(k->value, false, inner);
        count += type_param_bounds(x.type_params, inner);
        uint64_t body = statements(x.body, statements_bind_name(x.body, name_), inner);
        return count + body;
      }
      case StmtKind::Return:
        return opt(as<ReturnStmt>(s).value, inner);
      case StmtKind::Delete:
        return exprs(as<DeleteStmt>(s).targets, inner);
      case StmtKind::Assign:
        return exprs(as<AssignStmt>(s).targets, inner) +
               expr(as<AssignStmt>(s).value, false, inner);
      case StmtKind::AugAssign:
        return expr(as<AugAssignStmt>(s).target, false, inner) +
               expr(as<AugAssignStmt>(s).value, false, inner);
      case StmtKind::AnnAssign: {
        auto& x = as<AnnAssignStmt>(s);
        return expr(x.target, false, inner) + expr(x.annotation, false, inner) +
               opt(x.value, inner);
      }
      case StmtKind::For:
      case StmtKind::AsyncFor: {
        auto& x = as<ForStmt>(s);
        uint64_t count = expr(x.target, false, inner) + expr(x.iter, false, inner);
        const bool suites_shadowed = target_binds_name(*x.target, name_);
        uint64_t body = statements(x.body, suites_shadowed, inner);
        uint64_t orelse = statements(x.orelse, suites_shadowed, inner);
        return count + body + orelse;
      }
      case StmtKind::While:
      case StmtKind::If: {
        auto& x = as<WhileIfStmt>(s);
        uint64_t count = expr(x.test, false, inner);
        uint64_t body = statements(x.body, false, inner);
        uint64_t orelse = statements(x.orelse, false, inner);
        return count + body + orelse;
      }
      case StmtKind::With:
      case StmtKind::AsyncWith: {
        auto& x = as<WithStmt>(s);
        uint64_t count = 0;
        for (WithItem* item : x.items) {
          count += expr(item->context_expr, false, inner);
          count += opt(item->optional_vars, inner);
        }
        uint64_t body = statements(x.body, false, inner);
        return count + body;
      }
      case StmtKind::Match: {
        auto& x = as<MatchStmt>(s);
        uint64_t count = expr(x.subject, false, inner);
        for (MatchCase* c : x.cases) {
          const bool case_shadowed = pattern_binds_name(*c->pattern, name_);
          if (c->guard) count += expr(c->guard, case_shadowed, inner);
          uint64_t body = statements(c->body, case_shadowed, inner);
          count += body;
        }
        return count;
      }
      case StmtKind::Raise:
        return opt(as<RaiseStmt>(s).exc, inner) + opt(as<RaiseStmt>(s).cause, inner);
      case StmtKind::Try:
      case StmtKind::TryStar: {
        auto& x = as<TryStmt>(s);
        uint64_t count = statements(x.body, false, inner);
        for (ExceptHandler* h : x.handlers) {
          count += opt(h->type, inner);
          const bool handler_shadowed = h->has_name && h->name == name_;
          uint64_t body = statements(h->body, handler_shadowed, inner);
          count += body;
        }
        uint64_t orelse = statements(x.orelse, false, inner);
        uint64_t finalbody = statements(x.finalbody, false, inner);
        return count + orelse + finalbody;
      }
      case StmtKind::Assert:
        return expr(as<AssertStmt>(s).test, false, inner) + opt(as<AssertStmt>(s).msg, inner);
      case StmtKind::Expr:
        return expr(as<ExprStmt>(s).value, false, inner);
      case StmtKind::TypeAlias:
      case StmtKind::Import:
      case StmtKind::ImportFrom:
      case StmtKind::Global:
      case StmtKind::Nonlocal:
      case StmtKind::Pass:
      case StmtKind::Break:
      case StmtKind::Continue:
        return 0;
    }
    return 0;
  }

  uint64_t exprs(List<Expr*>& list, uint32_t depth) {
    uint64_t count = 0;
    for (Expr*& e : list)
      if (e != nullptr) count += expr(e, false, depth);
    return count;
  }
  uint64_t opt(Expr*& e, uint32_t depth) { return e == nullptr ? 0 : expr(e, false, depth); }

  // Annotations and defaults of a parameter list; `depth` is that of the
  // expressions in it.
  uint64_t arguments(Arguments& a, bool shadowed, uint32_t depth) {
    if (shadowed) return 0;
    uint64_t count = 0;
    for (List<Parameter>* list : {&a.posonlyargs, &a.args, &a.kwonlyargs}) {
      for (Parameter& p : *list) {
        count += opt(p.arg->annotation, depth);
        count += opt(p.default_value, depth);
      }
    }
    if (a.vararg) count += opt(a.vararg->annotation, depth);
    if (a.kwarg) count += opt(a.kwarg->annotation, depth);
    return count;
  }

  // Returns the count; sets `bound` when a generator target binds the name.
  uint64_t generators(List<Comprehension*>& list, bool shadowed, uint32_t depth, bool& bound) {
    bound = false;
    uint64_t count = 0;
    for (Comprehension* g : list) {
      count += expr(g->iter, shadowed || bound, depth);
      count += expr(g->target, shadowed || bound, depth);
      bound = bound || target_binds_name(*g->target, name_);
      for (Expr*& cond : g->ifs) count += expr(cond, shadowed || bound, depth);
    }
    return count;
  }

  uint64_t expr(Expr*& slot, bool shadowed, uint32_t depth) {
    if (shadowed) return 0;
    Expr& e = *slot;
    if (e.kind == ExprKind::Call) {
      auto& call = as<CallExpr>(e);
      if (!call.keywords.empty() && callee_named(call, "tesvaro_ref")) {
        auto external = std::find_if(call.keywords.begin(), call.keywords.end(),
                                     [](Keyword* k) { return k->has_arg && k->arg == "external"; });
        if (external != call.keywords.end() &&
            (is_load_use((*external)->value, name_) || is_bind_call((*external)->value, name_))) {
          deepest_ = std::max(deepest_, levels_above(depth + 1) + literal_nesting_);
          keyword_edits_.push_back({&call, static_cast<size_t>(external - call.keywords.begin())});
          return 1;
        }
      }
      if (is_bind_call(&e, name_)) {
        place(slot, depth);
        return 1;
      }
    } else if (is_load_use(&e, name_)) {
      place(slot, depth);
      return 1;
    }
    const uint32_t inner = depth + 1;
    switch (e.kind) {
      case ExprKind::BoolOp:
        return exprs(as<BoolOpExpr>(e).values, inner);
      case ExprKind::JoinedStr:
        return exprs(as<JoinedStrExpr>(e).values, inner);
      case ExprKind::NamedExpr:
        return expr(as<NamedExprExpr>(e).target, false, inner) +
               expr(as<NamedExprExpr>(e).value, false, inner);
      case ExprKind::BinOp:
        return expr(as<BinOpExpr>(e).left, false, inner) +
               expr(as<BinOpExpr>(e).right, false, inner);
      case ExprKind::UnaryOp:
        return expr(as<UnaryOpExpr>(e).operand, false, inner);
      case ExprKind::Await:
        return expr(as<AwaitExpr>(e).value, false, inner);
      case ExprKind::YieldFrom:
        return expr(as<YieldFromExpr>(e).value, false, inner);
      case ExprKind::Starred:
        return expr(as<StarredExpr>(e).value, false, inner);
      case ExprKind::Yield:
        return opt(as<YieldExpr>(e).value, inner);
      case ExprKind::Lambda: {
        auto& x = as<LambdaExpr>(e);
        uint64_t count = arguments(*x.args, false, inner);
        return count + expr(x.body, arguments_bind_name(*x.args, name_), inner);
      }
      case ExprKind::IfExp: {
        auto& x = as<IfExpExpr>(e);
        return expr(x.test, false, inner) + expr(x.body, false, inner) +
               expr(x.orelse, false, inner);
      }
      case ExprKind::Dict:
        return exprs(as<DictExpr>(e).keys, inner) + exprs(as<DictExpr>(e).values, inner);
      case ExprKind::Set:
        return exprs(as<SetExpr>(e).elts, inner);
      case ExprKind::List:
      case ExprKind::Tuple:
        return exprs(as<SequenceExpr>(e).elts, inner);
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp: {
        auto& x = as<ComprehensionExpr>(e);
        bool bound = false;
        uint64_t count = generators(x.generators, false, inner, bound);
        return count + expr(x.elt, bound, inner);
      }
      case ExprKind::DictComp: {
        auto& x = as<DictCompExpr>(e);
        bool bound = false;
        uint64_t count = generators(x.generators, false, inner, bound);
        return count + expr(x.key, bound, inner) + expr(x.value, bound, inner);
      }
      case ExprKind::Compare:
        return expr(as<CompareExpr>(e).left, false, inner) +
               exprs(as<CompareExpr>(e).comparators, inner);
      case ExprKind::Call: {
        auto& x = as<CallExpr>(e);
        uint64_t count = expr(x.func, false, inner) + exprs(x.args, inner);
        for (Keyword* k : x.keywords) count += expr(k->value, false, inner);
        return count;
      }
      case ExprKind::FormattedValue:
        return expr(as<FormattedValueExpr>(e).value, false, inner) +
               opt(as<FormattedValueExpr>(e).format_spec, inner);
      case ExprKind::Attribute: {
        // Down an attribute chain without recursing on each link.
        Expr** cur = &as<AttributeExpr>(e).value;
        uint32_t at = inner;
        while ((*cur)->kind == ExprKind::Attribute) {
          cur = &as<AttributeExpr>(**cur).value;
          ++at;
        }
        return expr(*cur, false, at);
      }
      case ExprKind::Subscript:
        return expr(as<SubscriptExpr>(e).value, false, inner) +
               expr(as<SubscriptExpr>(e).slice, false, inner);
      case ExprKind::Slice: {
        auto& x = as<SliceExpr>(e);
        return opt(x.lower, inner) + opt(x.upper, inner) + opt(x.step, inner);
      }
      case ExprKind::Constant:
      case ExprKind::Name:
        return 0;
    }
    return 0;
  }
};

}  // namespace

core::CoreResult<ParsedExpression> parse_external_literal(std::string_view source) {
  std::string text(source);
  if (text.empty() || text.back() != '\n') text += '\n';
  ParseOutcome parsed = parse_python_module(text, kExternalFilename);
  if (!parsed.ok())
    return core::syntax_error(std::move(parsed.error), std::string(kExternalFilename));
  if (parsed.module->body.size() != 1)
    return core::schema_error("external literal source must contain exactly one expression");
  const Stmt* statement = parsed.module->body[0];
  if (statement->kind != StmtKind::Expr)
    return core::schema_error("external literal source must be an expression");
  ParsedExpression result;
  result.expression = as<ExprStmt>(*statement).value;
  result.module = std::move(parsed.module);
  return result;
}

core::CoreResult<uint64_t> substitute_external_literal(List<Stmt*>& statements,
                                                       std::string_view name, const Expr& literal,
                                                       bool shadowed, Arena& arena) {
  if (shadowed) return uint64_t{0};
  Substituter walk(name, literal, arena);
  const uint64_t count = walk.statements(statements, false, 1);
  if (walk.deepest() > kMaxTreeDepth) return nesting_error();
  CORE_TRY(walk.apply());
  return count;
}

// ---------------------------------------------------------------------------
// Binding predicates.

bool target_binds_name(const Expr& target, std::string_view name) {
  const Expr* t = &target;
  while (t->kind == ExprKind::Starred) t = as<StarredExpr>(*t).value;
  switch (t->kind) {
    case ExprKind::Name:
      return as<NameExpr>(*t).ctx != ExprContext::Load && as<NameExpr>(*t).id == name;
    case ExprKind::List:
    case ExprKind::Tuple:
      for (const Expr* e : as<SequenceExpr>(*t).elts)
        if (target_binds_name(*e, name)) return true;
      return false;
    default:
      return false;
  }
}

bool expression_binds_name(const Expr& e, std::string_view name) {
  switch (e.kind) {
    case ExprKind::NamedExpr: {
      const auto& x = as<NamedExprExpr>(e);
      return target_binds_name(*x.target, name) || expression_binds_name(*x.value, name);
    }
    case ExprKind::Lambda:
    case ExprKind::ListComp:
    case ExprKind::SetComp:
    case ExprKind::DictComp:
    case ExprKind::GeneratorExp:
    case ExprKind::Constant:
    case ExprKind::Name:
      return false;
    case ExprKind::BoolOp:
      return any_expression_binds(as<BoolOpExpr>(e).values, name);
    case ExprKind::BinOp:
      return opt_binds(as<BinOpExpr>(e).left, name) || opt_binds(as<BinOpExpr>(e).right, name);
    case ExprKind::UnaryOp:
      return opt_binds(as<UnaryOpExpr>(e).operand, name);
    case ExprKind::IfExp: {
      const auto& x = as<IfExpExpr>(e);
      return opt_binds(x.test, name) || opt_binds(x.body, name) || opt_binds(x.orelse, name);
    }
    case ExprKind::Dict:
      return any_expression_binds(as<DictExpr>(e).keys, name) ||
             any_expression_binds(as<DictExpr>(e).values, name);
    case ExprKind::Set:
      return any_expression_binds(as<SetExpr>(e).elts, name);
    case ExprKind::List:
    case ExprKind::Tuple:
      return any_expression_binds(as<SequenceExpr>(e).elts, name);
    case ExprKind::Await:
      return opt_binds(as<AwaitExpr>(e).value, name);
    case ExprKind::Yield:
      return opt_binds(as<YieldExpr>(e).value, name);
    case ExprKind::YieldFrom:
      return opt_binds(as<YieldFromExpr>(e).value, name);
    case ExprKind::Compare:
      return opt_binds(as<CompareExpr>(e).left, name) ||
             any_expression_binds(as<CompareExpr>(e).comparators, name);
    case ExprKind::Call: {
      const auto& x = as<CallExpr>(e);
      if (opt_binds(x.func, name) || any_expression_binds(x.args, name)) return true;
      for (const Keyword* k : x.keywords)
        if (opt_binds(k->value, name)) return true;
      return false;
    }
    case ExprKind::FormattedValue:
      return opt_binds(as<FormattedValueExpr>(e).value, name) ||
             opt_binds(as<FormattedValueExpr>(e).format_spec, name);
    case ExprKind::JoinedStr:
      return any_expression_binds(as<JoinedStrExpr>(e).values, name);
    case ExprKind::Attribute: {
      const Expr* cur = &e;
      while (cur->kind == ExprKind::Attribute) cur = as<AttributeExpr>(*cur).value;
      return expression_binds_name(*cur, name);
    }
    case ExprKind::Subscript:
      return opt_binds(as<SubscriptExpr>(e).value, name) ||
             opt_binds(as<SubscriptExpr>(e).slice, name);
    case ExprKind::Starred:
      return opt_binds(as<StarredExpr>(e).value, name);
    case ExprKind::Slice: {
      const auto& x = as<SliceExpr>(e);
      return opt_binds(x.lower, name) || opt_binds(x.upper, name) || opt_binds(x.step, name);
    }
  }
  return false;
}

bool pattern_binds_name(const Pattern& p, std::string_view name) {
  auto any = [&](const List<Pattern*>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](const Pattern* q) { return pattern_binds_name(*q, name); });
  };
  switch (p.kind) {
    case PatternKind::MatchAs: {
      const auto& x = as<MatchAsPattern>(p);
      return (x.has_name && x.name == name) || (x.pattern && pattern_binds_name(*x.pattern, name));
    }
    case PatternKind::MatchStar:
      return as<MatchStarPattern>(p).has_name && as<MatchStarPattern>(p).name == name;
    case PatternKind::MatchMapping: {
      const auto& x = as<MatchMappingPattern>(p);
      return (x.has_rest && x.rest == name) || any(x.patterns);
    }
    case PatternKind::MatchSequence:
      return any(as<MatchSequencePattern>(p).patterns);
    case PatternKind::MatchOr:
      return any(as<MatchOrPattern>(p).patterns);
    case PatternKind::MatchClass:
      return any(as<MatchClassPattern>(p).patterns) || any(as<MatchClassPattern>(p).kwd_patterns);
    case PatternKind::MatchValue:
    case PatternKind::MatchSingleton:
      return false;
  }
  return false;
}

bool arguments_bind_name(const Arguments& a, std::string_view name) {
  for (const List<Parameter>* list : {&a.posonlyargs, &a.args, &a.kwonlyargs})
    for (const Parameter& p : *list)
      if (p.arg->arg == name) return true;
  return (a.vararg && a.vararg->arg == name) || (a.kwarg && a.kwarg->arg == name);
}

namespace {

bool import_binds(const ImportStmt& s, std::string_view name) {
  for (const Alias* a : s.names) {
    if (a->has_asname) {
      if (a->asname == name) return true;
    } else if (std::string_view(a->name).substr(0, a->name.find('.')) == name) {
      return true;
    }
  }
  return false;
}

bool import_from_binds(const ImportFromStmt& s, std::string_view name) {
  for (const Alias* a : s.names)
    if ((a->has_asname ? a->asname : a->name) == name) return true;
  return false;
}

bool statement_binds(const Stmt& s, std::string_view name) {
  switch (s.kind) {
    case StmtKind::FunctionDef:
    case StmtKind::AsyncFunctionDef: {
      const auto& x = as<FunctionDefStmt>(s);
      return x.name == name || any_expression_binds(x.decorator_list, name) ||
             opt_binds(x.returns, name);
    }
    case StmtKind::ClassDef: {
      const auto& x = as<ClassDefStmt>(s);
      if (x.name == name || any_expression_binds(x.decorator_list, name) ||
          any_expression_binds(x.bases, name))
        return true;
      for (const Keyword* k : x.keywords)
        if (opt_binds(k->value, name)) return true;
      return false;
    }
    case StmtKind::Return:
      return opt_binds(as<ReturnStmt>(s).value, name);
    case StmtKind::Expr:
      return opt_binds(as<ExprStmt>(s).value, name);
    case StmtKind::Delete:
      for (const Expr* t : as<DeleteStmt>(s).targets)
        if (target_binds_name(*t, name)) return true;
      return false;
    case StmtKind::Assign: {
      const auto& x = as<AssignStmt>(s);
      for (const Expr* t : x.targets)
        if (target_binds_name(*t, name)) return true;
      return opt_binds(x.value, name);
    }
    case StmtKind::TypeAlias: {
      const auto& x = as<TypeAliasStmt>(s);
      return target_binds_name(*x.name, name) || opt_binds(x.value, name);
    }
    case StmtKind::AugAssign: {
      const auto& x = as<AugAssignStmt>(s);
      return target_binds_name(*x.target, name) || opt_binds(x.value, name);
    }
    case StmtKind::AnnAssign: {
      const auto& x = as<AnnAssignStmt>(s);
      return target_binds_name(*x.target, name) || opt_binds(x.annotation, name) ||
             opt_binds(x.value, name);
    }
    case StmtKind::For:
    case StmtKind::AsyncFor: {
      const auto& x = as<ForStmt>(s);
      return opt_binds(x.iter, name) || statements_bind_name(x.body, name) ||
             statements_bind_name(x.orelse, name);
    }
    case StmtKind::While:
    case StmtKind::If: {
      const auto& x = as<WhileIfStmt>(s);
      return opt_binds(x.test, name) || statements_bind_name(x.body, name) ||
             statements_bind_name(x.orelse, name);
    }
    case StmtKind::With:
    case StmtKind::AsyncWith: {
      const auto& x = as<WithStmt>(s);
      for (const WithItem* item : x.items) {
        if (opt_binds(item->context_expr, name)) return true;
        if (item->optional_vars && target_binds_name(*item->optional_vars, name)) return true;
      }
      return statements_bind_name(x.body, name);
    }
    case StmtKind::Match: {
      const auto& x = as<MatchStmt>(s);
      if (opt_binds(x.subject, name)) return true;
      for (const MatchCase* c : x.cases)
        if (pattern_binds_name(*c->pattern, name) || opt_binds(c->guard, name) ||
            statements_bind_name(c->body, name))
          return true;
      return false;
    }
    case StmtKind::Raise:
      return opt_binds(as<RaiseStmt>(s).exc, name) || opt_binds(as<RaiseStmt>(s).cause, name);
    case StmtKind::Try:
    case StmtKind::TryStar: {
      const auto& x = as<TryStmt>(s);
      if (statements_bind_name(x.body, name)) return true;
      for (const ExceptHandler* h : x.handlers)
        if (opt_binds(h->type, name) || statements_bind_name(h->body, name)) return true;
      return statements_bind_name(x.orelse, name) || statements_bind_name(x.finalbody, name);
    }
    case StmtKind::Assert:
      return opt_binds(as<AssertStmt>(s).test, name) || opt_binds(as<AssertStmt>(s).msg, name);
    case StmtKind::Import:
      return import_binds(as<ImportStmt>(s), name);
    case StmtKind::ImportFrom:
      return import_from_binds(as<ImportFromStmt>(s), name);
    case StmtKind::Global:
    case StmtKind::Nonlocal:
    case StmtKind::Pass:
    case StmtKind::Break:
    case StmtKind::Continue:
      return false;
  }
  return false;
}

}  // namespace

bool statements_bind_name(const List<Stmt*>& statements, std::string_view name) {
  return std::any_of(statements.begin(), statements.end(),
                     [&](const Stmt* s) { return statement_binds(*s, name); });
}

}  // namespace tesvaro::materialize_ir

/*
 * Replaces the uses of one name in a statement list by copies of a literal expression and drops
 * the statements that only declare it. The literal comes from parsing its source; a Substituter
 * then walks the tree and records edits, the nesting is checked, and only after that are the edits
 * applied. Scopes that bind the name themselves are left alone: the walk asks the binding
 * predicates in the second half, which search targets, patterns, parameters and statements. The
 * recorded edits are addresses into the tree, so nothing may alter it between the walk and apply.
 */
#include "materialize_ir/external_literal.h"

#include <algorithm>
#include <cstdint>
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

// Only a load counts. A name being assigned or deleted keeps its place, since a literal cannot
// stand there. A null expression gives false, so optional fields can be passed as they are.
bool is_load_use(const Expr* e, std::string_view name) {
  return e != nullptr && e->kind == ExprKind::Name && as<NameExpr>(*e).ctx == ExprContext::Load &&
         as<NameExpr>(*e).id == name;
}

// Matches exactly one positional argument that is a plain load of the name; a starred argument, a
// second argument or a keyword makes it an ordinary call.
bool is_bind_call(const Expr* e, std::string_view name) {
  if (!is_call_named(e, "tesvaro_bind_external")) return false;
  const auto& call = as<CallExpr>(*e);
  return call.args.size() == 1 && call.keywords.empty() && is_load_use(call.args[0], name);
}

// The call has to be the whole statement: `x = tesvaro_bind_external(n)` is not a declaration to
// remove, and its call is replaced by the literal.
bool is_bind_statement(const Stmt& s, std::string_view name) {
  return s.kind == StmtKind::Expr && is_bind_call(as<ExprStmt>(s).value, name);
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

  uint64_t count() const { return count_; }

  // `depth`: the depth of the statements of the list. A list is walked in
  // two small frames per statement (statements, statement) plus one of the
  // kind's own helper, so deep nesting stays cheap on the stack.
  void statements(List<Stmt*>& list, bool shadowed, uint32_t depth) {
    if (shadowed) return;  // nothing is replaced or removed below
    // A list whose single statement is the declaration keeps it; the walk then puts the literal in
    // place of the call, so the list stays non-empty without a `pass`. With two declarations and
    // nothing else, both are removed, and fill_emptied_suites later supplies a `pass` where the
    // suite needs one.
    const bool keep_single = list.size() == 1 && is_bind_statement(*list[0], name_);
    size_t first_removed = SIZE_MAX;
    for (size_t i = 0; i < list.size(); ++i) {
      if (!keep_single && is_bind_statement(*list[i], name_)) {
        if (first_removed == SIZE_MAX) first_removed = i;
        ++count_;  // the declaration goes
        continue;
      }
      statement(*list[i], depth);
    }
    // Recorded after the loop, because statements inside the list may have added removals of their
    // own to removals_, and each list needs an unbroken range there.
    if (first_removed != SIZE_MAX) record_removals(list, first_removed, keep_single);
  }

  core::CoreStatus apply() {
    for (Expr** slot : slots_) *slot = clone_expr(literal_, arena_);
    for (const KeywordEdit& edit : keyword_edits_) {
      // The literal moves from the keyword to the end of the positional arguments: with the
      // literal 5, `tesvaro_ref(a, external=n)` becomes `tesvaro_ref(a, 5)`. A call has at most
      // one such edit, so the stored index still fits, and its args were not walked, so no slot
      // points into the list that push_back may move.
      auto& keywords = edit.call->keywords;
      keywords.erase(keywords.begin() + static_cast<std::ptrdiff_t>(edit.keyword));
      edit.call->args.push_back(clone_expr(literal_, arena_));
    }
    for (const ListEdit& edit : lists_) {
      List<Stmt*>& list = *edit.list;
      // Closes the gaps in place in one sweep and relies on ascending removals. With five
      // statements and removals 1 and 3, statements 0, 2 and 4 move to 0, 1 and 2 and the list is
      // cut to three.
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
  uint64_t count_ = 0;
  // Addresses of the fields that hold the expressions, not of the expressions, so that apply can
  // hang a new node there. They stay valid because the walk itself resizes no list of the tree.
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
    // An expression of a top-level statement is at depth 2 with 0 levels above it, so a literal of
    // 3 levels reaches 3; in the body of a top-level if it is at depth 3 and reaches 4.
    deepest_ = std::max(deepest_, levels_above(depth) + literal_nesting_);
    slots_.push_back(&slot);
    ++count_;
  }

  // Records the list's removals (found again from the first one: nested
  // lists have recorded theirs meanwhile, so they are gathered here).
  void record_removals(List<Stmt*>& list, size_t first, bool keep_single) {
    const size_t start = removals_.size();
    for (size_t i = first; i < list.size(); ++i)
      if (!keep_single && is_bind_statement(*list[i], name_)) removals_.push_back(i);
    lists_.push_back({&list, start, removals_.size()});
  }

  void statement(Stmt& s, uint32_t depth) {
    // If any list below records a removal, this statement is noted as an owner. That also catches
    // statements further out whose own suites lost nothing; for them fill_emptied_suites finds
    // nothing empty and returns.
    const size_t lists_before = lists_.size();
    statement_parts(s, depth);
    if (lists_.size() != lists_before) owners_.push_back(&s);
  }

  void statement_parts(Stmt& s, uint32_t depth) {
    const uint32_t inner = depth + 1;
    switch (s.kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef:
        return function_def(as<FunctionDefStmt>(s), inner);
      case StmtKind::ClassDef:
        return class_def(as<ClassDefStmt>(s), inner);
      case StmtKind::Return:
        return opt(as<ReturnStmt>(s).value, inner);
      case StmtKind::Delete:
        return exprs(as<DeleteStmt>(s).targets, inner);
      case StmtKind::Assign:
        exprs(as<AssignStmt>(s).targets, inner);
        return expr(as<AssignStmt>(s).value, false, inner);
      case StmtKind::AugAssign:
        expr(as<AugAssignStmt>(s).target, false, inner);
        return expr(as<AugAssignStmt>(s).value, false, inner);
      case StmtKind::AnnAssign:
        expr(as<AnnAssignStmt>(s).target, false, inner);
        expr(as<AnnAssignStmt>(s).annotation, false, inner);
        return opt(as<AnnAssignStmt>(s).value, inner);
      case StmtKind::For:
      case StmtKind::AsyncFor:
        return for_loop(as<ForStmt>(s), inner);
      case StmtKind::While:
      case StmtKind::If:
        expr(as<WhileIfStmt>(s).test, false, inner);
        statements(as<WhileIfStmt>(s).body, false, inner);
        return statements(as<WhileIfStmt>(s).orelse, false, inner);
      case StmtKind::With:
      case StmtKind::AsyncWith:
        return with(as<WithStmt>(s), inner);
      case StmtKind::Match:
        return match(as<MatchStmt>(s), inner);
      case StmtKind::Raise:
        opt(as<RaiseStmt>(s).exc, inner);
        return opt(as<RaiseStmt>(s).cause, inner);
      case StmtKind::Try:
      case StmtKind::TryStar:
        return try_statement(as<TryStmt>(s), inner);
      case StmtKind::Assert:
        expr(as<AssertStmt>(s).test, false, inner);
        return opt(as<AssertStmt>(s).msg, inner);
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
        return;
    }
  }

  void type_param_bounds(List<TypeParam*>& params, uint32_t depth) {
    for (TypeParam* p : params)
      if (p->kind == TypeParamKind::TypeVar && p->bound) expr(p->bound, false, depth);
  }

  // Decorators, defaults and annotations are walked as part of the surrounding scope, even when
  // the function binds the name. The body is skipped whole if a parameter or a statement in it
  // binds the name, since Python treats such a name as local throughout the function: in `def
  // f(n=n): return n` the default is replaced and the returned n stays.
  void function_def(FunctionDefStmt& x, uint32_t inner) {
    exprs(x.decorator_list, inner);
    arguments(*x.args, inner + 1);
    opt(x.returns, inner);
    type_param_bounds(x.type_params, inner);
    statements(x.body, arguments_bind_name(*x.args, name_) || statements_bind_name(x.body, name_),
               inner);
  }

  // Bases, keywords and decorators belong to the surrounding scope. One binding found in the class
  // body leaves the whole body alone, methods and earlier statements included.
  void class_def(ClassDefStmt& x, uint32_t inner) {
    exprs(x.decorator_list, inner);
    exprs(x.bases, inner);
    for (Keyword* k : x.keywords) expr(k->value, false, inner);
    type_param_bounds(x.type_params, inner);
    statements(x.body, statements_bind_name(x.body, name_), inner);
  }

  // The iterable is walked whatever the target binds, so in `for n in n: use(n)` the second n is
  // replaced and the body is not. The target is walked too, for loads inside it such as the index
  // in `a[n]`.
  void for_loop(ForStmt& x, uint32_t inner) {
    expr(x.target, false, inner);
    expr(x.iter, false, inner);
    const bool shadowed = target_binds_name(*x.target, name_);
    statements(x.body, shadowed, inner);
    statements(x.orelse, shadowed, inner);
  }

  void with(WithStmt& x, uint32_t inner) {
    for (WithItem* item : x.items) {
      expr(item->context_expr, false, inner);
      opt(item->optional_vars, inner);
    }
    statements(x.body, false, inner);  // the item variables do not shadow
  }

  void match(MatchStmt& x, uint32_t inner) {
    expr(x.subject, false, inner);
    // Each case is judged alone: a capture of the name in one pattern shields that case's guard
    // and body, and the next case is walked as usual.
    for (MatchCase* c : x.cases) {
      const bool shadowed = pattern_binds_name(*c->pattern, name_);
      if (c->guard) expr(c->guard, shadowed, inner);
      statements(c->body, shadowed, inner);
    }
  }

  void try_statement(TryStmt& x, uint32_t inner) {
    statements(x.body, false, inner);
    // The exception type is walked even when the handler binds the name; `except E as n` shields
    // that handler's body and nothing else.
    for (ExceptHandler* h : x.handlers) {
      opt(h->type, inner);
      statements(h->body, h->has_name && h->name == name_, inner);
    }
    statements(x.orelse, false, inner);
    statements(x.finalbody, false, inner);
  }

  void exprs(List<Expr*>& list, uint32_t depth) {
    for (Expr*& e : list)
      if (e != nullptr) expr(e, false, depth);
  }
  void opt(Expr*& e, uint32_t depth) {
    if (e != nullptr) expr(e, false, depth);
  }

  // Annotations and defaults of a parameter list; `depth` is that of the
  // expressions in it.
  void arguments(Arguments& a, uint32_t depth) {
    for (List<Parameter>* list : {&a.posonlyargs, &a.args, &a.kwonlyargs}) {
      for (Parameter& p : *list) {
        opt(p.arg->annotation, depth);
        opt(p.default_value, depth);
      }
    }
    if (a.vararg) opt(a.vararg->annotation, depth);
    if (a.kwarg) opt(a.kwarg->annotation, depth);
  }

  // Walks the generators; true when one of their targets binds the name.
  bool generators(List<Comprehension*>& list, uint32_t depth) {
    // `bound` turns true at the first target that binds the name and stays so for the rest. In `[n
    // for x in n for n in x if n]` the first iterable is replaced, while the condition and the
    // element are left alone.
    bool bound = false;
    for (Comprehension* g : list) {
      expr(g->iter, bound, depth);
      expr(g->target, bound, depth);
      bound = bound || target_binds_name(*g->target, name_);
      for (Expr*& cond : g->ifs) expr(cond, bound, depth);
    }
    return bound;
  }

  // The `external=` keyword of a tesvaro_ref call naming the bound name:
  // true when the keyword was taken (the call is then not walked further).
  bool external_keyword(CallExpr& call, uint32_t depth) {
    // The first keyword called `external` decides. If its value is neither the name nor its bind
    // call, the result is false and the call is walked like any other. A `**` argument has no name
    // and is passed over.
    for (size_t i = 0; i < call.keywords.size(); ++i) {
      const Keyword& k = *call.keywords[i];
      if (!k.has_arg || k.arg != "external") continue;
      if (!is_load_use(k.value, name_) && !is_bind_call(k.value, name_)) return false;
      deepest_ = std::max(deepest_, levels_above(depth + 1) + literal_nesting_);
      keyword_edits_.push_back({&call, i});
      ++count_;
      return true;
    }
    return false;
  }

  void call(CallExpr& x, uint32_t inner) {
    expr(x.func, false, inner);
    exprs(x.args, inner);
    for (Keyword* k : x.keywords) expr(k->value, false, inner);
  }

  void comprehension(ComprehensionExpr& x, uint32_t inner) {
    // The generators go first although they stand after the element in the source, because their
    // targets decide whether the element is shadowed.
    const bool bound = generators(x.generators, inner);
    expr(x.elt, bound, inner);
  }

  void dict_comprehension(DictCompExpr& x, uint32_t inner) {
    const bool bound = generators(x.generators, inner);
    expr(x.key, bound, inner);
    expr(x.value, bound, inner);
  }

  void lambda(LambdaExpr& x, uint32_t inner) {
    // Defaults are evaluated outside the lambda, so they are walked whatever its parameters are
    // called; the body is walked only if no parameter binds the name.
    arguments(*x.args, inner);
    expr(x.body, arguments_bind_name(*x.args, name_), inner);
  }

  void attribute(AttributeExpr& x, uint32_t inner) {
    // Down an attribute chain without recursing on each link.
    Expr** cur = &x.value;
    // `at` grows with each link, so the depth is the one recursion would have given: for `n.a.b`
    // at depth 2 the inner attribute is at 3 and n at 4. `cur` is the address of the field, so
    // that n can be replaced there.
    uint32_t at = inner;
    while ((*cur)->kind == ExprKind::Attribute) {
      cur = &as<AttributeExpr>(**cur).value;
      ++at;
    }
    expr(*cur, false, at);
  }

  void expr(Expr*& slot, bool shadowed, uint32_t depth) {
    // Shadowing ends the walk of the whole subtree. Below this point the name is therefore
    // unshadowed, and children are passed false until a construct that binds names works it out
    // again.
    if (shadowed) return;
    Expr& e = *slot;
    // The order matters. A tesvaro_ref call is first tried for its keyword, because walking it as
    // a plain call would put the literal in the keyword's value and leave the keyword there. A
    // bind call is replaced whole before its children are seen, or only the name inside it would
    // be.
    if (e.kind == ExprKind::Call) {
      if (!as<CallExpr>(e).keywords.empty() && callee_named(as<CallExpr>(e), "tesvaro_ref") &&
          external_keyword(as<CallExpr>(e), depth))
        return;
      if (is_bind_call(&e, name_)) return place(slot, depth);
    } else if (is_load_use(&e, name_)) {
      return place(slot, depth);
    }
    const uint32_t inner = depth + 1;
    switch (e.kind) {
      case ExprKind::BoolOp:
        return exprs(as<BoolOpExpr>(e).values, inner);
      case ExprKind::JoinedStr:
        return exprs(as<JoinedStrExpr>(e).values, inner);
      case ExprKind::NamedExpr:
        expr(as<NamedExprExpr>(e).target, false, inner);
        return expr(as<NamedExprExpr>(e).value, false, inner);
      case ExprKind::BinOp:
        expr(as<BinOpExpr>(e).left, false, inner);
        return expr(as<BinOpExpr>(e).right, false, inner);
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
      case ExprKind::Lambda:
        return lambda(as<LambdaExpr>(e), inner);
      case ExprKind::IfExp:
        expr(as<IfExpExpr>(e).test, false, inner);
        expr(as<IfExpExpr>(e).body, false, inner);
        return expr(as<IfExpExpr>(e).orelse, false, inner);
      case ExprKind::Dict:
        exprs(as<DictExpr>(e).keys, inner);
        return exprs(as<DictExpr>(e).values, inner);
      case ExprKind::Set:
        return exprs(as<SetExpr>(e).elts, inner);
      case ExprKind::List:
      case ExprKind::Tuple:
        return exprs(as<SequenceExpr>(e).elts, inner);
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp:
        return comprehension(as<ComprehensionExpr>(e), inner);
      case ExprKind::DictComp:
        return dict_comprehension(as<DictCompExpr>(e), inner);
      case ExprKind::Compare:
        expr(as<CompareExpr>(e).left, false, inner);
        return exprs(as<CompareExpr>(e).comparators, inner);
      case ExprKind::Call:
        return call(as<CallExpr>(e), inner);
      case ExprKind::FormattedValue:
        expr(as<FormattedValueExpr>(e).value, false, inner);
        return opt(as<FormattedValueExpr>(e).format_spec, inner);
      case ExprKind::Attribute:
        return attribute(as<AttributeExpr>(e), inner);
      case ExprKind::Subscript:
        expr(as<SubscriptExpr>(e).value, false, inner);
        return expr(as<SubscriptExpr>(e).slice, false, inner);
      case ExprKind::Slice:
        opt(as<SliceExpr>(e).lower, inner);
        opt(as<SliceExpr>(e).upper, inner);
        return opt(as<SliceExpr>(e).step, inner);
      case ExprKind::Constant:
      case ExprKind::Name:
        return;
    }
  }
};

}  // namespace

core::CoreResult<ParsedExpression> parse_external_literal(std::string_view source) {
  std::string text(source);
  if (text.empty() || text.back() != '\n') text += '\n';
  ParseOutcome parsed = parse_python_module(text, kExternalFilename);
  if (!parsed.ok())
    return core::syntax_error(std::move(parsed.error), std::string(kExternalFilename));
  // Empty text, a lone comment and `1; 2` all fail here, as they hold no statement or two.
  if (parsed.module->body.size() != 1)
    return core::schema_error("external literal source must contain exactly one expression");
  const Stmt* statement = parsed.module->body[0];
  if (statement->kind != StmtKind::Expr)
    return core::schema_error("external literal source must be an expression");
  ParsedExpression result;
  // The expression is a node inside the parsed module, so the module travels with it in the
  // result, which has to be kept for as long as the expression is used.
  result.expression = as<ExprStmt>(*statement).value;
  result.module = std::move(parsed.module);
  return result;
}

core::CoreResult<uint64_t> substitute_external_literal(List<Stmt*>& statements,
                                                       std::string_view name, const Expr& literal,
                                                       bool shadowed, Arena& arena) {
  if (shadowed) return uint64_t{0};
  Substituter walk(name, literal, arena);
  walk.statements(statements, false, 1);
  // The walk began at depth 1, the level of a top-level statement. The limit is tested while the
  // tree is still untouched, so a literal that would go too deep is refused with no edit made.
  if (walk.deepest() > kMaxTreeDepth) return nesting_error();
  CORE_TRY(walk.apply());
  // Placed copies, keyword edits and removed declarations are counted together; a list with one
  // declaration to drop and two loads gives 3.
  return walk.count();
}

// ---------------------------------------------------------------------------
// Binding predicates. Each is an any-search, so they walk with explicit
// worklists in whatever order: no recursion, whatever the nesting.

bool target_binds_name(const Expr& target, std::string_view name) {
  // Lists, tuples and stars are opened, as their elements are targets too: `(a, *n)` binds n.
  // Attribute and subscript targets such as `n.x` or `n[0]` bind no name and are dropped.
  std::vector<const Expr*> work{&target};
  while (!work.empty()) {
    const Expr* t = work.back();
    work.pop_back();
    while (t->kind == ExprKind::Starred) t = as<StarredExpr>(*t).value;
    if (t->kind == ExprKind::Name) {
      // Anything but a load counts, so `del n` is a binding as well, as it is in Python's scope
      // rules.
      if (as<NameExpr>(*t).ctx != ExprContext::Load && as<NameExpr>(*t).id == name) return true;
    } else if (t->kind == ExprKind::List || t->kind == ExprKind::Tuple) {
      for (const Expr* e : as<SequenceExpr>(*t).elts) work.push_back(e);
    }
  }
  return false;
}

bool pattern_binds_name(const Pattern& pattern, std::string_view name) {
  std::vector<const Pattern*> work{&pattern};
  auto push = [&](const List<Pattern*>& list) {
    work.insert(work.end(), list.begin(), list.end());
  };
  while (!work.empty()) {
    const Pattern& p = *work.back();
    work.pop_back();
    switch (p.kind) {
      case PatternKind::MatchAs: {
        const auto& x = as<MatchAsPattern>(p);
        // `case n` and `case P() as n` both come here with a name; the wildcard `_` has none. An
        // inner pattern is searched in turn.
        if (x.has_name && x.name == name) return true;
        if (x.pattern) work.push_back(x.pattern);
        break;
      }
      case PatternKind::MatchStar:
        if (as<MatchStarPattern>(p).has_name && as<MatchStarPattern>(p).name == name) return true;
        break;
      case PatternKind::MatchMapping:
        if (as<MatchMappingPattern>(p).has_rest && as<MatchMappingPattern>(p).rest == name)
          return true;
        push(as<MatchMappingPattern>(p).patterns);
        break;
      case PatternKind::MatchSequence:
        push(as<MatchSequencePattern>(p).patterns);
        break;
      case PatternKind::MatchOr:
        push(as<MatchOrPattern>(p).patterns);
        break;
      case PatternKind::MatchClass:
        push(as<MatchClassPattern>(p).patterns);
        push(as<MatchClassPattern>(p).kwd_patterns);
        break;
      case PatternKind::MatchValue:
      case PatternKind::MatchSingleton:
        break;
    }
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
    // `import a.b` binds `a`, and `import a.b as c` binds `c` alone. Without a dot, find gives
    // npos and substr keeps the whole name.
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

// Searches statements (through their suites) and expressions (not into
// lambdas or comprehensions) for a binding of the name.
class BindSearch {
 public:
  explicit BindSearch(std::string_view name) : name_(name) {}

  void push(const Expr* e) {
    if (e != nullptr) exprs_.push_back(e);
  }
  void push(const List<Expr*>& list) {
    for (const Expr* e : list) push(e);
  }
  void push(const List<Stmt*>& list) { stmts_.insert(stmts_.end(), list.begin(), list.end()); }

  bool run() {
    // Statements are taken first while there are some. A binding ends the search at once and
    // leaves the rest queued, so an object serves one search.
    while (!stmts_.empty() || !exprs_.empty()) {
      if (!stmts_.empty()) {
        const Stmt* s = stmts_.back();
        stmts_.pop_back();
        if (statement(*s)) return true;
      } else {
        const Expr* e = exprs_.back();
        exprs_.pop_back();
        if (expression(*e)) return true;
      }
    }
    return false;
  }

 private:
  std::string_view name_;
  std::vector<const Stmt*> stmts_;
  std::vector<const Expr*> exprs_;

  bool targets(const List<Expr*>& list) const {
    for (const Expr* t : list)
      if (target_binds_name(*t, name_)) return true;
    return false;
  }

  // True when the statement itself binds; otherwise queues its parts.
  bool statement(const Stmt& s) {
    switch (s.kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef: {
        const auto& x = as<FunctionDefStmt>(s);
        // A def binds its own name in the scope being searched. Its body is a scope of its own and
        // is not queued, while decorators and the return annotation are searched for a walrus.
        if (x.name == name_) return true;
        push(x.decorator_list);
        push(x.returns);
        return false;
      }
      case StmtKind::ClassDef: {
        const auto& x = as<ClassDefStmt>(s);
        if (x.name == name_) return true;
        push(x.decorator_list);
        push(x.bases);
        for (const Keyword* k : x.keywords) push(k->value);
        return false;
      }
      case StmtKind::Return:
        push(as<ReturnStmt>(s).value);
        return false;
      case StmtKind::Expr:
        push(as<ExprStmt>(s).value);
        return false;
      case StmtKind::Delete:
        return targets(as<DeleteStmt>(s).targets);
      case StmtKind::Assign:
        if (targets(as<AssignStmt>(s).targets)) return true;
        push(as<AssignStmt>(s).value);
        return false;
      case StmtKind::TypeAlias:
        if (target_binds_name(*as<TypeAliasStmt>(s).name, name_)) return true;
        push(as<TypeAliasStmt>(s).value);
        return false;
      case StmtKind::AugAssign:
        if (target_binds_name(*as<AugAssignStmt>(s).target, name_)) return true;
        push(as<AugAssignStmt>(s).value);
        return false;
      case StmtKind::AnnAssign:
        // `n: int` without a value is a binding too, as Python makes the name local by the
        // annotation alone. The missing value reaches push as null and is dropped.
        if (target_binds_name(*as<AnnAssignStmt>(s).target, name_)) return true;
        push(as<AnnAssignStmt>(s).annotation);
        push(as<AnnAssignStmt>(s).value);
        return false;
      case StmtKind::For:
      case StmtKind::AsyncFor:  // the loop target is not examined
        push(as<ForStmt>(s).iter);
        push(as<ForStmt>(s).body);
        push(as<ForStmt>(s).orelse);
        return false;
      case StmtKind::While:
      case StmtKind::If:
        push(as<WhileIfStmt>(s).test);
        push(as<WhileIfStmt>(s).body);
        push(as<WhileIfStmt>(s).orelse);
        return false;
      case StmtKind::With:
      case StmtKind::AsyncWith:
        for (const WithItem* item : as<WithStmt>(s).items) {
          // `with f() as n` binds n for the enclosing scope, so a function body that holds it is
          // shadowed as a whole, whereas Substituter::with does not count it for its own block.
          if (item->optional_vars && target_binds_name(*item->optional_vars, name_)) return true;
          push(item->context_expr);
        }
        push(as<WithStmt>(s).body);
        return false;
      case StmtKind::Match:
        push(as<MatchStmt>(s).subject);
        for (const MatchCase* c : as<MatchStmt>(s).cases) {
          if (pattern_binds_name(*c->pattern, name_)) return true;
          push(c->guard);
          push(c->body);
        }
        return false;
      case StmtKind::Raise:
        push(as<RaiseStmt>(s).exc);
        push(as<RaiseStmt>(s).cause);
        return false;
      case StmtKind::Try:
      case StmtKind::TryStar:  // a handler's own name is not examined
        push(as<TryStmt>(s).body);
        for (const ExceptHandler* h : as<TryStmt>(s).handlers) {
          push(h->type);
          push(h->body);
        }
        push(as<TryStmt>(s).orelse);
        push(as<TryStmt>(s).finalbody);
        return false;
      case StmtKind::Assert:
        push(as<AssertStmt>(s).test);
        push(as<AssertStmt>(s).msg);
        return false;
      case StmtKind::Import:
        return import_binds(as<ImportStmt>(s), name_);
      case StmtKind::ImportFrom:
        return import_from_binds(as<ImportFromStmt>(s), name_);
      // `global n` declares and does not bind; an assignment to n elsewhere in the list is still
      // found and gives true.
      case StmtKind::Global:
      case StmtKind::Nonlocal:
      case StmtKind::Pass:
      case StmtKind::Break:
      case StmtKind::Continue:
        return false;
    }
    return false;
  }

  // True for a walrus that binds the name; otherwise queues the parts.
  bool expression(const Expr& e) {
    switch (e.kind) {
      case ExprKind::NamedExpr:
        // The walrus stores in the scope around it, so one `(n := f())` in a searched expression
        // is enough.
        if (target_binds_name(*as<NamedExprExpr>(e).target, name_)) return true;
        push(as<NamedExprExpr>(e).value);
        return false;
      case ExprKind::Lambda:
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::DictComp:
      case ExprKind::GeneratorExp:
      case ExprKind::Constant:
      case ExprKind::Name:
        return false;
      case ExprKind::BoolOp:
        push(as<BoolOpExpr>(e).values);
        return false;
      case ExprKind::BinOp:
        push(as<BinOpExpr>(e).left);
        push(as<BinOpExpr>(e).right);
        return false;
      case ExprKind::UnaryOp:
        push(as<UnaryOpExpr>(e).operand);
        return false;
      case ExprKind::IfExp:
        push(as<IfExpExpr>(e).test);
        push(as<IfExpExpr>(e).body);
        push(as<IfExpExpr>(e).orelse);
        return false;
      case ExprKind::Dict:
        push(as<DictExpr>(e).keys);
        push(as<DictExpr>(e).values);
        return false;
      case ExprKind::Set:
        push(as<SetExpr>(e).elts);
        return false;
      case ExprKind::List:
      case ExprKind::Tuple:
        push(as<SequenceExpr>(e).elts);
        return false;
      case ExprKind::Await:
        push(as<AwaitExpr>(e).value);
        return false;
      case ExprKind::Yield:
        push(as<YieldExpr>(e).value);
        return false;
      case ExprKind::YieldFrom:
        push(as<YieldFromExpr>(e).value);
        return false;
      case ExprKind::Compare:
        push(as<CompareExpr>(e).left);
        push(as<CompareExpr>(e).comparators);
        return false;
      case ExprKind::Call:
        push(as<CallExpr>(e).func);
        push(as<CallExpr>(e).args);
        for (const Keyword* k : as<CallExpr>(e).keywords) push(k->value);
        return false;
      case ExprKind::FormattedValue:
        push(as<FormattedValueExpr>(e).value);
        push(as<FormattedValueExpr>(e).format_spec);
        return false;
      case ExprKind::JoinedStr:
        push(as<JoinedStrExpr>(e).values);
        return false;
      case ExprKind::Attribute:
        push(as<AttributeExpr>(e).value);
        return false;
      case ExprKind::Subscript:
        push(as<SubscriptExpr>(e).value);
        push(as<SubscriptExpr>(e).slice);
        return false;
      case ExprKind::Starred:
        push(as<StarredExpr>(e).value);
        return false;
      case ExprKind::Slice:
        push(as<SliceExpr>(e).lower);
        push(as<SliceExpr>(e).upper);
        push(as<SliceExpr>(e).step);
        return false;
    }
    return false;
  }
};

}  // namespace

bool expression_binds_name(const Expr& expression, std::string_view name) {
  // Only a walrus can make this true, as no statements are queued.
  BindSearch search(name);
  search.push(&expression);
  return search.run();
}

bool statements_bind_name(const List<Stmt*>& statements, std::string_view name) {
  // An empty list gives false. A binding in a nested block counts, since an if or a loop opens no
  // scope in Python: `if c: n = 2` gives true for n.
  BindSearch search(name);
  search.push(statements);
  return search.run();
}

}  // namespace tesvaro::materialize_ir

#include "materialize_ir/literal_refs.h"

#include <string>

#include "materialize_ir/nesting.h"
#include "materialize_ir/tree_walk.h"
#include "pyparse/deep_copy.h"
#include "pyparse/parser.h"
#include "template_package_v2/names.h"

namespace tesvaro::materialize_ir {

using namespace pyparse;

namespace {

constexpr std::string_view kRefFilename = "<tesvaro-ref>";

core::CoreError not_name_or_attribute() {
  return core::schema_error("native ref chain did not parse as a name or attribute");
}

bool is_sentinel_attribute(const Expr& e) {
  if (e.kind != ExprKind::Attribute) return false;
  const Str& attr = as<AttributeExpr>(e).attr;
  return attr == "tesvaro_v" || attr == "_";
}

bool is_identifier_marker_call(const Expr& e) {
  return e.kind == ExprKind::Call && (callee_named(as<CallExpr>(e), "tesvaro_pass") ||
                                      callee_named(as<CallExpr>(e), "tesvaro_import") ||
                                      callee_named(as<CallExpr>(e), "tesvaro_export"));
}

// Puts the top of a Name / Attribute chain in `context` and everything
// below it in Load (a chain ending in something else keeps that part).
// False when `top` is neither a Name nor an Attribute.
bool set_chain_contexts(Expr& top, ExprContext context) {
  if (top.kind == ExprKind::Name) {
    as<NameExpr>(top).ctx = context;
    return true;
  }
  if (top.kind != ExprKind::Attribute) return false;
  as<AttributeExpr>(top).ctx = context;
  Expr* cur = as<AttributeExpr>(top).value;
  while (cur->kind == ExprKind::Attribute) {
    as<AttributeExpr>(*cur).ctx = ExprContext::Load;
    cur = as<AttributeExpr>(*cur).value;
  }
  if (cur->kind == ExprKind::Name) as<NameExpr>(*cur).ctx = ExprContext::Load;
  return true;
}

// Depths here count one level per statement and expression on the way down
// (a top-level statement is at 1); an expression at depth d has d - 2
// levels above it as nesting.h counts them.
int levels_above(uint32_t depth) { return static_cast<int>(depth) - 2; }

// build_ref_chain with the chain's depth in the walkers' count.
core::CoreResult<Expr*> build_chain(const CallExpr& call, ExprContext context, Arena& arena,
                                    uint32_t depth);

// The lowering walk. Each visit returns nothing and keeps small frames (the
// walk recurses along the tree's nesting): the count and the first error
// are members, and once an error is recorded every further visit returns
// at once, so nothing after it is rewritten.
class RefLowerer {
 public:
  explicit RefLowerer(Arena& arena) : arena_(arena) {}

  core::CoreResult<uint64_t> result() && {
    if (failed_) return std::move(error_);
    return count_;
  }

  void statements(List<Stmt*>& list, uint32_t depth) {
    for (Stmt* s : list) statement(*s, depth);
  }

  void expr(Expr*& slot, uint32_t depth) {
    if (failed_) return;
    const ExprKind kind = slot->kind;
    if ((kind == ExprKind::Call || kind == ExprKind::Attribute) && site(slot, depth)) return;
    children(*slot, depth + 1);
  }

 private:
  Arena& arena_;
  uint64_t count_ = 0;
  bool failed_ = false;
  core::CoreError error_;

  // The ref and marker rules at one Call or Attribute, in their order:
  // true when the node was replaced or failed (it is then not walked).
  // Kept out of `expr` (never inlined into it) so that the results and
  // errors it handles take no room in the frames of the recursion.
  [[gnu::noinline]] bool site(Expr*& slot, uint32_t depth) {
    Expr& e = *slot;
    // Sentinel ref: `tesvaro_ref('a.b').tesvaro_v` takes the attribute's context.
    if (is_sentinel_attribute(e) && as<AttributeExpr>(e).value->kind == ExprKind::Call) {
      const auto& call = as<CallExpr>(*as<AttributeExpr>(e).value);
      if (replace(slot, build_chain(call, as<AttributeExpr>(e).ctx, arena_, depth))) return true;
      if (failed_) return true;
    }
    // Bare ref.
    if (e.kind == ExprKind::Call) {
      if (replace(slot, build_chain(as<CallExpr>(e), ExprContext::Load, arena_, depth)))
        return true;
      if (failed_) return true;
    }
    // Sentinel marker: `tesvaro_export(n).tesvaro_v` is n in the attribute's context.
    if (is_sentinel_attribute(e)) {
      Expr* value = as<AttributeExpr>(e).value;
      if (is_identifier_marker_call(*value) && !as<CallExpr>(*value).args.empty()) {
        Expr* first = as<CallExpr>(*value).args[0];
        if (!set_chain_contexts(*first, as<AttributeExpr>(e).ctx)) {
          fail(not_name_or_attribute());
          return true;
        }
        slot = first;
        ++count_;
        return true;
      }
    }
    // Bare marker: the call is its first argument.
    if (is_identifier_marker_call(e) && !as<CallExpr>(e).args.empty()) {
      slot = as<CallExpr>(e).args[0];
      ++count_;
      return true;
    }
    return false;
  }

  void fail(core::CoreError error) {
    error_ = std::move(error);
    failed_ = true;
  }

  // Puts a built chain in `slot`; false when there was none (not a ref) or
  // when building failed (the error is then recorded).
  bool replace(Expr*& slot, core::CoreResult<Expr*> chain) {
    if (!chain.ok()) {
      fail(std::move(chain).take_error());
      return false;
    }
    if (chain.value() == nullptr) return false;
    slot = chain.value();
    ++count_;
    return true;
  }

  void exprs(List<Expr*>& list, uint32_t depth) {
    for (Expr*& e : list)
      if (e != nullptr) expr(e, depth);
  }
  void opt(Expr*& e, uint32_t depth) {
    if (e != nullptr) expr(e, depth);
  }

  void generators(List<Comprehension*>& list, uint32_t depth) {
    for (Comprehension* g : list) {
      expr(g->target, depth);
      expr(g->iter, depth);
      exprs(g->ifs, depth);
    }
  }

  void children(Expr& e, uint32_t d) {
    switch (e.kind) {
      case ExprKind::BoolOp:
        return exprs(as<BoolOpExpr>(e).values, d);
      case ExprKind::JoinedStr:
        return exprs(as<JoinedStrExpr>(e).values, d);
      case ExprKind::Set:
        return exprs(as<SetExpr>(e).elts, d);
      case ExprKind::List:
      case ExprKind::Tuple:
        return exprs(as<SequenceExpr>(e).elts, d);
      case ExprKind::NamedExpr:
        expr(as<NamedExprExpr>(e).target, d);
        return expr(as<NamedExprExpr>(e).value, d);
      case ExprKind::BinOp:
        expr(as<BinOpExpr>(e).left, d);
        return expr(as<BinOpExpr>(e).right, d);
      case ExprKind::Subscript:
        expr(as<SubscriptExpr>(e).value, d);
        return expr(as<SubscriptExpr>(e).slice, d);
      case ExprKind::UnaryOp:
        return expr(as<UnaryOpExpr>(e).operand, d);
      case ExprKind::Await:
        return expr(as<AwaitExpr>(e).value, d);
      case ExprKind::YieldFrom:
        return expr(as<YieldFromExpr>(e).value, d);
      case ExprKind::Starred:
        return expr(as<StarredExpr>(e).value, d);
      case ExprKind::Yield:
        return opt(as<YieldExpr>(e).value, d);
      case ExprKind::Lambda:
        return expr(as<LambdaExpr>(e).body, d);
      case ExprKind::IfExp: {
        auto& x = as<IfExpExpr>(e);
        expr(x.test, d);
        expr(x.body, d);
        return expr(x.orelse, d);
      }
      case ExprKind::Dict:
        exprs(as<DictExpr>(e).keys, d);
        return exprs(as<DictExpr>(e).values, d);
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp:
        expr(as<ComprehensionExpr>(e).elt, d);
        return generators(as<ComprehensionExpr>(e).generators, d);
      case ExprKind::DictComp:
        expr(as<DictCompExpr>(e).key, d);
        expr(as<DictCompExpr>(e).value, d);
        return generators(as<DictCompExpr>(e).generators, d);
      case ExprKind::Compare:
        expr(as<CompareExpr>(e).left, d);
        return exprs(as<CompareExpr>(e).comparators, d);
      case ExprKind::Call: {
        auto& x = as<CallExpr>(e);
        expr(x.func, d);
        exprs(x.args, d);
        for (Keyword* k : x.keywords) expr(k->value, d);
        return;
      }
      case ExprKind::FormattedValue:
        expr(as<FormattedValueExpr>(e).value, d);
        return opt(as<FormattedValueExpr>(e).format_spec, d);
      case ExprKind::Attribute: {
        // Down a plain attribute chain without recursing on each link; a
        // sentinel attribute in it is a ref or marker site of its own.
        Expr** cur = &as<AttributeExpr>(e).value;
        uint32_t at = d;
        while ((*cur)->kind == ExprKind::Attribute && !is_sentinel_attribute(**cur)) {
          cur = &as<AttributeExpr>(**cur).value;
          ++at;
        }
        return expr(*cur, at);
      }
      case ExprKind::Slice: {
        auto& x = as<SliceExpr>(e);
        opt(x.lower, d);
        opt(x.upper, d);
        return opt(x.step, d);
      }
      case ExprKind::Name:
      case ExprKind::Constant:
        return;
    }
  }

  void statement(Stmt& s, uint32_t depth) {
    if (failed_) return;
    const uint32_t d = depth + 1;
    switch (s.kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef:
        exprs(as<FunctionDefStmt>(s).decorator_list, d);
        return statements(as<FunctionDefStmt>(s).body, d);
      case StmtKind::ClassDef: {
        auto& x = as<ClassDefStmt>(s);
        exprs(x.decorator_list, d);
        exprs(x.bases, d);
        for (Keyword* k : x.keywords) expr(k->value, d);
        return statements(x.body, d);
      }
      case StmtKind::Return:
        return opt(as<ReturnStmt>(s).value, d);
      case StmtKind::Delete:
        return exprs(as<DeleteStmt>(s).targets, d);
      case StmtKind::Assign:
        exprs(as<AssignStmt>(s).targets, d);
        return expr(as<AssignStmt>(s).value, d);
      case StmtKind::AugAssign:
        expr(as<AugAssignStmt>(s).target, d);
        return expr(as<AugAssignStmt>(s).value, d);
      case StmtKind::AnnAssign: {
        auto& x = as<AnnAssignStmt>(s);
        expr(x.target, d);
        expr(x.annotation, d);
        return opt(x.value, d);
      }
      case StmtKind::For:
      case StmtKind::AsyncFor: {
        auto& x = as<ForStmt>(s);
        expr(x.target, d);
        expr(x.iter, d);
        statements(x.body, d);
        return statements(x.orelse, d);
      }
      case StmtKind::While:
      case StmtKind::If: {
        auto& x = as<WhileIfStmt>(s);
        expr(x.test, d);
        statements(x.body, d);
        return statements(x.orelse, d);
      }
      case StmtKind::With:
      case StmtKind::AsyncWith: {
        auto& x = as<WithStmt>(s);
        for (WithItem* item : x.items) {
          expr(item->context_expr, d);
          opt(item->optional_vars, d);
        }
        return statements(x.body, d);
      }
      case StmtKind::Match: {
        auto& x = as<MatchStmt>(s);
        expr(x.subject, d);
        for (MatchCase* c : x.cases) {
          opt(c->guard, d);
          statements(c->body, d);
        }
        return;
      }
      case StmtKind::Raise:
        opt(as<RaiseStmt>(s).exc, d);
        return opt(as<RaiseStmt>(s).cause, d);
      case StmtKind::Try:
      case StmtKind::TryStar: {
        auto& x = as<TryStmt>(s);
        statements(x.body, d);
        for (ExceptHandler* h : x.handlers) {
          opt(h->type, d);
          statements(h->body, d);
        }
        statements(x.orelse, d);
        return statements(x.finalbody, d);
      }
      case StmtKind::Assert:
        expr(as<AssertStmt>(s).test, d);
        return opt(as<AssertStmt>(s).msg, d);
      case StmtKind::Expr:
        return expr(as<ExprStmt>(s).value, d);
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
};

}  // namespace

bool has_invalid_dotted_segment(const std::vector<std::string_view>& parts) {
  for (std::string_view part : parts)
    if (!template_package_v2::is_ascii_identifier(part)) return true;
  return false;
}

core::CoreResult<std::optional<std::vector<std::string_view>>> match_literal_ref_call(
    const CallExpr& call) {
  using Match = std::optional<std::vector<std::string_view>>;
  if (!callee_named(call, "tesvaro_ref") || call.args.size() != 1 || !call.keywords.empty())
    return Match{};
  const Expr* arg = call.args[0];
  if (arg->kind != ExprKind::Constant || as<ConstantExpr>(*arg).value.kind != ConstantKind::Str)
    return Match{};
  std::string_view text = as<ConstantExpr>(*arg).value.text;
  std::vector<std::string_view> parts;
  while (true) {
    const size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text = text.substr(dot + 1);
  }
  if (has_invalid_dotted_segment(parts))
    return core::schema_error("native literal tesvaro_ref path is not a valid dotted reference");
  return Match{std::move(parts)};
}

core::CoreResult<Expr*> build_ref_chain(const CallExpr& call, ExprContext context, Arena& arena,
                                        int above) {
  return build_chain(call, context, arena, static_cast<uint32_t>(above + 2));
}

namespace {

core::CoreResult<Expr*> build_chain(const CallExpr& call, ExprContext context, Arena& arena,
                                    uint32_t depth) {
  CORE_ASSIGN_OR_RETURN(auto parts, match_literal_ref_call(call));
  if (!parts) return static_cast<Expr*>(nullptr);
  const uint32_t links = static_cast<uint32_t>(parts->size());

  if (call.func->kind == ExprKind::Name) {
    // A chain of k parts is k - 1 attributes over a name.
    CORE_TRY(check_nesting(levels_above(depth), static_cast<int>(links) - 1));
    std::string text;
    for (size_t i = 0; i < parts->size(); ++i) {
      if (i) text += '.';
      text += (*parts)[i];
    }
    text += '\n';
    ParseOutcome parsed = parse_python_module(text, kRefFilename);
    if (!parsed.ok()) return core::syntax_error(std::move(parsed.error), std::string(kRefFilename));
    const List<Stmt*>& body = parsed.module->body;
    if (body.empty() || body[0]->kind != StmtKind::Expr)
      return core::schema_error("failed to build native ref chain");
    const Expr& value = *as<ExprStmt>(*body[0]).value;
    if (value.kind != ExprKind::Name && value.kind != ExprKind::Attribute)
      return not_name_or_attribute();
    Expr* chain = clone_expr(value, arena);
    set_chain_contexts(*chain, context);
    return chain;
  }

  // `base.tesvaro_ref('a.b')` hangs the path onto a copy of the base, whose
  // own refs are lowered (without counting them).
  const uint32_t base_depth = depth + links;
  Expr* base = clone_expr(*as<AttributeExpr>(*call.func).value, arena);
  {
    RefLowerer inner(arena);
    inner.expr(base, base_depth);
    CORE_TRY(std::move(inner).result());
  }
  const int above = levels_above(depth);
  CORE_TRY(check_nesting(
      above, static_cast<int>(links) + expression_nesting(*base, kMaxTreeDepth - above)));
  if (base->kind == ExprKind::Attribute || base->kind == ExprKind::Name)
    set_chain_contexts(*base, ExprContext::Load);
  Expr* chain = base;
  for (size_t i = 0; i < parts->size(); ++i) {
    auto* link = arena.make<AttributeExpr>();
    link->value = chain;
    link->attr = (*parts)[i];
    link->ctx = i + 1 == parts->size() ? context : ExprContext::Load;
    chain = link;
  }
  return chain;
}

}  // namespace

core::CoreResult<uint64_t> lower_literal_refs_in_expression(Expr*& slot, Arena& arena, int above) {
  RefLowerer walk(arena);
  walk.expr(slot, static_cast<uint32_t>(above + 2));
  return std::move(walk).result();
}

core::CoreResult<uint64_t> lower_literal_refs(List<Stmt*>& statements, Arena& arena) {
  RefLowerer walk(arena);
  walk.statements(statements, 1);
  return std::move(walk).result();
}

}  // namespace tesvaro::materialize_ir

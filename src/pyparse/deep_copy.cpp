// Deep copies of syntax trees into an arena.
#include "pyparse/deep_copy.h"

namespace pyparse {
namespace {

// Copies syntax trees node by node into a target arena, so that the copy shares no node with its
// source. clone_expr and clone_stmt choose a group function by kind; that function makes a node of
// the same kind, carries over the source range and recurses into the children through
// clone_optional_expr and the list helpers. clone_module runs this over a whole module, using an
// arena that belongs to the new module. In the other entry points the caller supplies the arena,
// which must outlive the returned nodes. Recursion is as deep as the tree.
void copy_str(Str& to, const Str& from) { to.assign(from.data(), from.size()); }

// Appends to the destination, which callers pass freshly made and empty. Each element is
// dereferenced, so these lists must not hold null; lists that may do so go through copy_exprs.
template <class T, class Fn>
void copy_nodes(List<T*>& to, const List<T*>& from, Fn clone_one) {
  to.reserve(from.size());
  for (const T* node : from) to.push_back(clone_one(*node));
}

// Unlike copy_nodes this accepts null entries and keeps them in place, so the list has the same
// length and the same positions as the source.
void copy_exprs(List<Expr*>& to, const List<Expr*>& from, Arena& arena) {
  to.reserve(from.size());
  for (const Expr* node : from) to.push_back(clone_optional_expr(node, arena));
}

void copy_stmts(List<Stmt*>& to, const List<Stmt*>& from, Arena& arena) {
  copy_nodes(to, from, [&](const Stmt& s) { return clone_stmt(s, arena); });
}

// Patterns inside a list must not be null; the single optional pattern of a node is tested by its
// owner instead.
void copy_patterns(List<Pattern*>& to, const List<Pattern*>& from, Arena& arena) {
  copy_nodes(to, from, [&](const Pattern& p) { return clone_pattern(p, arena); });
}

// A plain loop: keyword values can nest as deep as call arguments (trees
// built by splicing are not held to the parser's bracket limit), so each
// level costs no more frames than an argument does.
void copy_keywords(List<Keyword*>& to, const List<Keyword*>& from, Arena& arena) {
  to.reserve(from.size());
  for (const Keyword* k : from) to.push_back(clone_keyword(*k, arena));
}

void copy_generators(List<Comprehension*>& to, const List<Comprehension*>& from, Arena& arena) {
  copy_nodes(to, from, [&](const Comprehension& c) { return clone_comprehension(c, arena); });
}

void copy_type_params(List<TypeParam*>& to, const List<TypeParam*>& from, Arena& arena) {
  copy_nodes(to, from, [&](const TypeParam& t) { return clone_type_param(t, arena); });
}

// Parameters are held by value, not by pointer, so each one is built inside the list with the
// arena's resource and then filled in.
void copy_parameters(List<Parameter>& to, const List<Parameter>& from, Arena& arena) {
  to.reserve(from.size());
  for (const Parameter& parameter : from) {
    // This reference stays valid through the loop body because the reserve above rules out a
    // reallocation and nothing else appends to the list meanwhile.
    Parameter& copy = to.emplace_back(arena.resource());
    copy.arg = parameter.arg == nullptr ? nullptr : clone_arg(*parameter.arg, arena);
    // The default travels with its own parameter, and null means there is none: for (a, b=1) the
    // copy of a keeps null and the copy of b gets its own constant.
    copy.default_value = clone_optional_expr(parameter.default_value, arena);
  }
}

// Holds the strings themselves rather than nodes, so no clone function is involved.
void copy_str_list(List<Str>& to, const List<Str>& from) {
  to.reserve(from.size());
  for (const Str& text : from) to.emplace_back(text);  // uses the list's allocator
}

// Makes an empty node and sets only its range; every other field is left for the caller to fill. T
// comes from the static type of the argument, so pass the result of as<...>, not the base
// reference, or only a base node would be made.
template <class T>
T* start_copy(const T& from, Arena& arena) {
  T* copy = arena.make<T>();
  copy->range = from.range;
  return copy;
}

// For classes that serve several kinds, such as ForStmt for both For and AsyncFor. The kind goes
// to the constructor, because the class alone does not settle it.
template <class T, class Kind>
T* start_copy_kind(const T& from, Arena& arena, Kind kind) {
  T* copy = arena.make<T>(kind);
  copy->range = from.range;
  return copy;
}

// One function per group of expression kinds keeps the frame of each
// recursion level small.
[[gnu::noinline]] Expr* clone_operator_expr(const Expr& e, Arena& arena) {
  switch (e.kind) {
    case ExprKind::BoolOp: {
      const auto& from = as<BoolOpExpr>(e);
      auto* to = start_copy(from, arena);
      to->op = from.op;
      // A chain of one operator is a single node: `a and b and c` has three values here, not two
      // nested nodes.
      copy_exprs(to->values, from.values, arena);
      return to;
    }
    case ExprKind::NamedExpr: {
      const auto& from = as<NamedExprExpr>(e);
      auto* to = start_copy(from, arena);
      to->target = clone_optional_expr(from.target, arena);
      to->value = clone_optional_expr(from.value, arena);
      return to;
    }
    case ExprKind::BinOp: {
      const auto& from = as<BinOpExpr>(e);
      auto* to = start_copy(from, arena);
      to->left = clone_optional_expr(from.left, arena);
      to->op = from.op;
      to->right = clone_optional_expr(from.right, arena);
      return to;
    }
    case ExprKind::UnaryOp: {
      const auto& from = as<UnaryOpExpr>(e);
      auto* to = start_copy(from, arena);
      to->op = from.op;
      to->operand = clone_optional_expr(from.operand, arena);
      return to;
    }
    case ExprKind::Lambda: {
      const auto& from = as<LambdaExpr>(e);
      auto* to = start_copy(from, arena);
      // clone_arguments takes a reference, so a null pointer has to be caught before the call.
      to->args = from.args == nullptr ? nullptr : clone_arguments(*from.args, arena);
      to->body = clone_optional_expr(from.body, arena);
      return to;
    }
    case ExprKind::IfExp: {
      const auto& from = as<IfExpExpr>(e);
      auto* to = start_copy(from, arena);
      to->test = clone_optional_expr(from.test, arena);
      to->body = clone_optional_expr(from.body, arena);
      to->orelse = clone_optional_expr(from.orelse, arena);
      return to;
    }
    case ExprKind::Compare: {
      const auto& from = as<CompareExpr>(e);
      auto* to = start_copy(from, arena);
      to->left = clone_optional_expr(from.left, arena);
      // Operators are plain values and are copied as a block. They pair with the comparators by
      // index: `a < b <= c` has left a, two operators and the comparators b and c, so both lists
      // must keep their length.
      to->ops.assign(from.ops.begin(), from.ops.end());
      copy_exprs(to->comparators, from.comparators, arena);
      return to;
    }
    case ExprKind::Await: {
      const auto& from = as<AwaitExpr>(e);
      auto* to = start_copy(from, arena);
      to->value = clone_optional_expr(from.value, arena);
      return to;
    }
    case ExprKind::Yield: {
      const auto& from = as<YieldExpr>(e);
      auto* to = start_copy(from, arena);
      to->value = clone_optional_expr(from.value, arena);
      return to;
    }
    case ExprKind::YieldFrom: {
      const auto& from = as<YieldFromExpr>(e);
      auto* to = start_copy(from, arena);
      to->value = clone_optional_expr(from.value, arena);
      return to;
    }
    // Not reached through clone_expr, which sends only the kinds listed above to this function. A
    // kind routed here without its own case would silently become a null child.
    default:
      return nullptr;
  }
}

[[gnu::noinline]] Expr* clone_display_expr(const Expr& e, Arena& arena) {
  switch (e.kind) {
    case ExprKind::Dict: {
      const auto& from = as<DictExpr>(e);
      auto* to = start_copy(from, arena);
      // Keys and values pair by index, and a `**` entry has a null key. For `{**a, k: v}` the keys
      // are null and k, the values a and v; dropping the null would pair k with a.
      copy_exprs(to->keys, from.keys, arena);
      copy_exprs(to->values, from.values, arena);
      return to;
    }
    case ExprKind::Set: {
      const auto& from = as<SetExpr>(e);
      auto* to = start_copy(from, arena);
      copy_exprs(to->elts, from.elts, arena);
      return to;
    }
    case ExprKind::ListComp:
    case ExprKind::SetComp:
    case ExprKind::GeneratorExp: {
      const auto& from = as<ComprehensionExpr>(e);
      // Three kinds share this class and differ only in the kind value, so it must come from the
      // source node.
      auto* to = start_copy_kind(from, arena, from.kind);
      to->elt = clone_optional_expr(from.elt, arena);
      copy_generators(to->generators, from.generators, arena);
      return to;
    }
    case ExprKind::DictComp: {
      const auto& from = as<DictCompExpr>(e);
      auto* to = start_copy(from, arena);
      to->key = clone_optional_expr(from.key, arena);
      to->value = clone_optional_expr(from.value, arena);
      copy_generators(to->generators, from.generators, arena);
      return to;
    }
    case ExprKind::List:
    case ExprKind::Tuple: {
      const auto& from = as<SequenceExpr>(e);
      auto* to = start_copy_kind(from, arena, from.kind);
      copy_exprs(to->elts, from.elts, arena);
      // The context is copied, not worked out again, so a tuple that was an assignment target is
      // still one in the copy.
      to->ctx = from.ctx;
      return to;
    }
    default:
      return nullptr;
  }
}

[[gnu::noinline]] Expr* clone_primary_expr(const Expr& e, Arena& arena) {
  switch (e.kind) {
    case ExprKind::Call: {
      const auto& from = as<CallExpr>(e);
      auto* to = start_copy(from, arena);
      to->func = clone_optional_expr(from.func, arena);
      copy_exprs(to->args, from.args, arena);
      // Positional arguments and keywords are two separate lists. Their relative order in the
      // source text can be told only from the ranges, which are copied with the nodes.
      copy_keywords(to->keywords, from.keywords, arena);
      return to;
    }
    case ExprKind::FormattedValue: {
      const auto& from = as<FormattedValueExpr>(e);
      auto* to = start_copy(from, arena);
      to->value = clone_optional_expr(from.value, arena);
      to->conversion = from.conversion;
      // The format spec is an expression of its own and may hold further replacement fields, as in
      // `{x:>{w}}`, so it is cloned recursively. It stays null when there is none.
      to->format_spec = clone_optional_expr(from.format_spec, arena);
      return to;
    }
    case ExprKind::JoinedStr: {
      const auto& from = as<JoinedStrExpr>(e);
      auto* to = start_copy(from, arena);
      copy_exprs(to->values, from.values, arena);
      return to;
    }
    case ExprKind::Constant: {
      const auto& from = as<ConstantExpr>(e);
      auto* to = start_copy(from, arena);
      // The constant is built with the same arena as the node that receives it, so its text and
      // nested elements have the same lifetime as the node.
      to->value = clone_constant(from.value, arena);
      to->kind_u = from.kind_u;
      return to;
    }
    case ExprKind::Attribute: {
      const auto& from = as<AttributeExpr>(e);
      auto* to = start_copy(from, arena);
      to->value = clone_optional_expr(from.value, arena);
      copy_str(to->attr, from.attr);
      to->ctx = from.ctx;
      return to;
    }
    case ExprKind::Subscript: {
      const auto& from = as<SubscriptExpr>(e);
      auto* to = start_copy(from, arena);
      to->value = clone_optional_expr(from.value, arena);
      to->slice = clone_optional_expr(from.slice, arena);
      to->ctx = from.ctx;
      return to;
    }
    case ExprKind::Starred: {
      const auto& from = as<StarredExpr>(e);
      auto* to = start_copy(from, arena);
      to->value = clone_optional_expr(from.value, arena);
      to->ctx = from.ctx;
      return to;
    }
    case ExprKind::Name: {
      const auto& from = as<NameExpr>(e);
      auto* to = start_copy(from, arena);
      copy_str(to->id, from.id);
      to->ctx = from.ctx;
      return to;
    }
    case ExprKind::Slice: {
      const auto& from = as<SliceExpr>(e);
      auto* to = start_copy(from, arena);
      // Each bound may be missing on its own: `x[1:]` has a lower bound and null for the other
      // two, and the copy keeps those nulls.
      to->lower = clone_optional_expr(from.lower, arena);
      to->upper = clone_optional_expr(from.upper, arena);
      to->step = clone_optional_expr(from.step, arena);
      return to;
    }
    default:
      return nullptr;
  }
}

// Handles the statements that contain other statements, directly or through match cases and
// handlers. Nesting of blocks therefore recurses through this function and not through
// clone_simple_stmt.
[[gnu::noinline]] Stmt* clone_compound_stmt(const Stmt& s, Arena& arena) {
  switch (s.kind) {
    case StmtKind::FunctionDef:
    case StmtKind::AsyncFunctionDef: {
      const auto& from = as<FunctionDefStmt>(s);
      auto* to = start_copy_kind(from, arena, from.kind);
      copy_str(to->name, from.name);
      to->args = from.args == nullptr ? nullptr : clone_arguments(*from.args, arena);
      copy_stmts(to->body, from.body, arena);
      copy_exprs(to->decorator_list, from.decorator_list, arena);
      to->returns = clone_optional_expr(from.returns, arena);
      // The flag and the text are separate fields and both are copied, so presence never has to be
      // guessed from whether the text is empty.
      to->has_type_comment = from.has_type_comment;
      copy_str(to->type_comment, from.type_comment);
      copy_type_params(to->type_params, from.type_params, arena);
      return to;
    }
    case StmtKind::ClassDef: {
      const auto& from = as<ClassDefStmt>(s);
      auto* to = start_copy(from, arena);
      copy_str(to->name, from.name);
      // Base classes and class keywords are kept apart in the same way as call arguments, and go
      // through the same helpers.
      copy_exprs(to->bases, from.bases, arena);
      copy_keywords(to->keywords, from.keywords, arena);
      copy_stmts(to->body, from.body, arena);
      copy_exprs(to->decorator_list, from.decorator_list, arena);
      copy_type_params(to->type_params, from.type_params, arena);
      return to;
    }
    case StmtKind::For:
    case StmtKind::AsyncFor: {
      const auto& from = as<ForStmt>(s);
      auto* to = start_copy_kind(from, arena, from.kind);
      to->target = clone_optional_expr(from.target, arena);
      to->iter = clone_optional_expr(from.iter, arena);
      copy_stmts(to->body, from.body, arena);
      copy_stmts(to->orelse, from.orelse, arena);
      to->has_type_comment = from.has_type_comment;
      copy_str(to->type_comment, from.type_comment);
      return to;
    }
    case StmtKind::While:
    case StmtKind::If: {
      const auto& from = as<WhileIfStmt>(s);
      auto* to = start_copy_kind(from, arena, from.kind);
      to->test = clone_optional_expr(from.test, arena);
      copy_stmts(to->body, from.body, arena);
      // An `elif` is an If nested in the orelse list of the one before it, so a chain of three
      // `elif` branches goes three levels deeper rather than looping. A missing else is an empty
      // list.
      copy_stmts(to->orelse, from.orelse, arena);
      return to;
    }
    case StmtKind::With:
    case StmtKind::AsyncWith: {
      const auto& from = as<WithStmt>(s);
      auto* to = start_copy_kind(from, arena, from.kind);
      // Items and match cases have no clone helper of their own among the list functions, so they
      // pass their lambda straight to copy_nodes.
      copy_nodes(to->items, from.items,
                 [&](const WithItem& item) { return clone_with_item(item, arena); });
      copy_stmts(to->body, from.body, arena);
      to->has_type_comment = from.has_type_comment;
      copy_str(to->type_comment, from.type_comment);
      return to;
    }
    case StmtKind::Match: {
      const auto& from = as<MatchStmt>(s);
      auto* to = start_copy(from, arena);
      to->subject = clone_optional_expr(from.subject, arena);
      copy_nodes(to->cases, from.cases,
                 [&](const MatchCase& c) { return clone_match_case(c, arena); });
      return to;
    }
    case StmtKind::Try:
    case StmtKind::TryStar: {
      const auto& from = as<TryStmt>(s);
      // Try and TryStar have the same fields; the kind is all that separates `except` from
      // `except*`, so losing it would change the meaning of the handlers.
      auto* to = start_copy_kind(from, arena, from.kind);
      copy_stmts(to->body, from.body, arena);
      copy_nodes(to->handlers, from.handlers,
                 [&](const ExceptHandler& h) { return clone_except_handler(h, arena); });
      copy_stmts(to->orelse, from.orelse, arena);
      copy_stmts(to->finalbody, from.finalbody, arena);
      return to;
    }
    default:
      return nullptr;
  }
}

[[gnu::noinline]] Stmt* clone_simple_stmt(const Stmt& s, Arena& arena) {
  switch (s.kind) {
    case StmtKind::Return: {
      const auto& from = as<ReturnStmt>(s);
      auto* to = start_copy(from, arena);
      // A bare `return` has no value and stays null, which keeps it distinct from `return None`,
      // whose value is a constant node.
      to->value = clone_optional_expr(from.value, arena);
      return to;
    }
    case StmtKind::Delete: {
      const auto& from = as<DeleteStmt>(s);
      auto* to = start_copy(from, arena);
      copy_exprs(to->targets, from.targets, arena);
      return to;
    }
    case StmtKind::Assign: {
      const auto& from = as<AssignStmt>(s);
      auto* to = start_copy(from, arena);
      // Chained assignment has one target per `=`: `a = b = 1` gives two targets and a single
      // value.
      copy_exprs(to->targets, from.targets, arena);
      to->value = clone_optional_expr(from.value, arena);
      to->has_type_comment = from.has_type_comment;
      copy_str(to->type_comment, from.type_comment);
      return to;
    }
    case StmtKind::TypeAlias: {
      const auto& from = as<TypeAliasStmt>(s);
      auto* to = start_copy(from, arena);
      to->name = clone_optional_expr(from.name, arena);
      copy_type_params(to->type_params, from.type_params, arena);
      to->value = clone_optional_expr(from.value, arena);
      return to;
    }
    case StmtKind::AugAssign: {
      const auto& from = as<AugAssignStmt>(s);
      auto* to = start_copy(from, arena);
      to->target = clone_optional_expr(from.target, arena);
      to->op = from.op;
      to->value = clone_optional_expr(from.value, arena);
      return to;
    }
    case StmtKind::AnnAssign: {
      const auto& from = as<AnnAssignStmt>(s);
      auto* to = start_copy(from, arena);
      to->target = clone_optional_expr(from.target, arena);
      to->annotation = clone_optional_expr(from.annotation, arena);
      // Null for a bare annotation such as `x: int`, which declares without assigning.
      to->value = clone_optional_expr(from.value, arena);
      // Must be copied, because it tells `x: int` from `(x): int`; the parentheses leave no other
      // mark on the shape of the tree.
      to->simple = from.simple;
      return to;
    }
    case StmtKind::Raise: {
      const auto& from = as<RaiseStmt>(s);
      auto* to = start_copy(from, arena);
      to->exc = clone_optional_expr(from.exc, arena);
      to->cause = clone_optional_expr(from.cause, arena);
      return to;
    }
    case StmtKind::Assert: {
      const auto& from = as<AssertStmt>(s);
      auto* to = start_copy(from, arena);
      to->test = clone_optional_expr(from.test, arena);
      to->msg = clone_optional_expr(from.msg, arena);
      return to;
    }
    case StmtKind::Import: {
      const auto& from = as<ImportStmt>(s);
      auto* to = start_copy(from, arena);
      copy_nodes(to->names, from.names, [&](const Alias& a) { return clone_alias(a, arena); });
      return to;
    }
    case StmtKind::ImportFrom: {
      const auto& from = as<ImportFromStmt>(s);
      auto* to = start_copy(from, arena);
      // Module and level are independent: `from . import a` has no module and level 1, while `from
      // ..b import c` has module b and level 2.
      to->has_module = from.has_module;
      copy_str(to->module, from.module);
      copy_nodes(to->names, from.names, [&](const Alias& a) { return clone_alias(a, arena); });
      to->level = from.level;
      return to;
    }
    case StmtKind::Global:
    case StmtKind::Nonlocal: {
      const auto& from = as<GlobalStmt>(s);
      auto* to = start_copy_kind(from, arena, from.kind);
      // The names are plain strings here, not Name nodes, so they have neither a range nor a
      // context to carry over.
      copy_str_list(to->names, from.names);
      return to;
    }
    case StmtKind::Expr: {
      const auto& from = as<ExprStmt>(s);
      auto* to = start_copy(from, arena);
      to->value = clone_optional_expr(from.value, arena);
      return to;
    }
    case StmtKind::Pass:
    case StmtKind::Break:
    case StmtKind::Continue:
      // These kinds have nothing beyond kind and range, so the started copy is already complete.
      return start_copy_kind(as<SimpleStmt>(s), arena, s.kind);
    // clone_stmt sends everything it does not list as compound to this function, so a new
    // statement kind without a case ends here and copy_stmts would store the null in the list.
    default:
      return nullptr;
  }
}

}  // namespace

// Copies every field whatever the kind, so no switch has to be kept in step with the constant
// kinds. Tuples recurse through elts: (1, (2, 3)) makes an outer value with two elements, the
// second holding two more.
ConstantValue clone_constant(const ConstantValue& value, Arena& arena) {
  ConstantValue copy(arena.resource());
  copy.kind = value.kind;
  copy.boolean = value.boolean;
  copy_str(copy.text, value.text);
  copy.int_negative = value.int_negative;
  copy.int_hex = value.int_hex;
  copy.real = value.real;
  copy.imag = value.imag;
  copy.elts.reserve(value.elts.size());
  for (const ConstantValue& element : value.elts)
    copy.elts.push_back(clone_constant(element, arena));
  return copy;
}

// Routes by kind to the function that has the matching case; the two lists must agree, since a
// mismatch yields null. There is no default on purpose of coverage: compilers can then warn about
// an enumerator that is not listed.
Expr* clone_expr(const Expr& e, Arena& arena) {
  switch (e.kind) {
    case ExprKind::BoolOp:
    case ExprKind::NamedExpr:
    case ExprKind::BinOp:
    case ExprKind::UnaryOp:
    case ExprKind::Lambda:
    case ExprKind::IfExp:
    case ExprKind::Compare:
    case ExprKind::Await:
    case ExprKind::Yield:
    case ExprKind::YieldFrom:
      return clone_operator_expr(e, arena);
    case ExprKind::Dict:
    case ExprKind::Set:
    case ExprKind::ListComp:
    case ExprKind::SetComp:
    case ExprKind::GeneratorExp:
    case ExprKind::DictComp:
    case ExprKind::List:
    case ExprKind::Tuple:
      return clone_display_expr(e, arena);
    case ExprKind::Call:
    case ExprKind::FormattedValue:
    case ExprKind::JoinedStr:
    case ExprKind::Constant:
    case ExprKind::Attribute:
    case ExprKind::Subscript:
    case ExprKind::Starred:
    case ExprKind::Name:
    case ExprKind::Slice:
      return clone_primary_expr(e, arena);
  }
  // Reached only when the kind matches none of the enumerators listed above.
  return nullptr;
}

// Null in gives null out, so callers can copy an optional child without testing it first. A null
// result therefore normally means that the source had no child there.
Expr* clone_optional_expr(const Expr* expression, Arena& arena) {
  return expression == nullptr ? nullptr : clone_expr(*expression, arena);
}

Stmt* clone_stmt(const Stmt& s, Arena& arena) {
  switch (s.kind) {
    case StmtKind::FunctionDef:
    case StmtKind::AsyncFunctionDef:
    case StmtKind::ClassDef:
    case StmtKind::For:
    case StmtKind::AsyncFor:
    case StmtKind::While:
    case StmtKind::If:
    case StmtKind::With:
    case StmtKind::AsyncWith:
    case StmtKind::Match:
    case StmtKind::Try:
    case StmtKind::TryStar:
      return clone_compound_stmt(s, arena);
    default:
      return clone_simple_stmt(s, arena);
  }
}

// The list is returned by value, but its storage and its nodes come from the arena, so it must not
// be used after the arena is gone.
List<Stmt*> clone_stmt_list(const List<Stmt*>& statements, Arena& arena) {
  List<Stmt*> copy(arena.resource());
  copy_stmts(copy, statements, arena);
  return copy;
}

// Patterns recurse among themselves and cross into expressions for values, mapping keys and class
// names.
Pattern* clone_pattern(const Pattern& p, Arena& arena) {
  switch (p.kind) {
    case PatternKind::MatchValue: {
      const auto& from = as<MatchValuePattern>(p);
      auto* to = start_copy(from, arena);
      to->value = clone_optional_expr(from.value, arena);
      return to;
    }
    case PatternKind::MatchSingleton: {
      const auto& from = as<MatchSingletonPattern>(p);
      auto* to = start_copy(from, arena);
      to->value = clone_constant(from.value, arena);
      return to;
    }
    case PatternKind::MatchSequence: {
      const auto& from = as<MatchSequencePattern>(p);
      auto* to = start_copy(from, arena);
      copy_patterns(to->patterns, from.patterns, arena);
      return to;
    }
    case PatternKind::MatchMapping: {
      const auto& from = as<MatchMappingPattern>(p);
      auto* to = start_copy(from, arena);
      // Each key belongs to the pattern at the same index. The name that takes the remaining items
      // is held apart, in rest, and has no entry in either list.
      copy_exprs(to->keys, from.keys, arena);
      copy_patterns(to->patterns, from.patterns, arena);
      to->has_rest = from.has_rest;
      copy_str(to->rest, from.rest);
      return to;
    }
    case PatternKind::MatchClass: {
      const auto& from = as<MatchClassPattern>(p);
      auto* to = start_copy(from, arena);
      to->cls = clone_optional_expr(from.cls, arena);
      copy_patterns(to->patterns, from.patterns, arena);
      // Keyword names and their patterns are parallel lists: `Point(0, y=1)` has one positional
      // pattern, the name y, and one keyword pattern at the same index as y.
      copy_str_list(to->kwd_attrs, from.kwd_attrs);
      copy_patterns(to->kwd_patterns, from.kwd_patterns, arena);
      return to;
    }
    case PatternKind::MatchStar: {
      const auto& from = as<MatchStarPattern>(p);
      auto* to = start_copy(from, arena);
      // `*_` captures nothing and is stored without a name, so the flag has to be copied along
      // with the text.
      to->has_name = from.has_name;
      copy_str(to->name, from.name);
      return to;
    }
    case PatternKind::MatchAs: {
      const auto& from = as<MatchAsPattern>(p);
      auto* to = start_copy(from, arena);
      // Pattern and name are each optional: `_` has neither, a plain capture `x` has only the
      // name, and `p as x` has both. The null test is needed because clone_pattern takes a
      // reference.
      to->pattern = from.pattern == nullptr ? nullptr : clone_pattern(*from.pattern, arena);
      to->has_name = from.has_name;
      copy_str(to->name, from.name);
      return to;
    }
    case PatternKind::MatchOr: {
      const auto& from = as<MatchOrPattern>(p);
      auto* to = start_copy(from, arena);
      copy_patterns(to->patterns, from.patterns, arena);
      return to;
    }
  }
  return nullptr;
}

// Made directly from the arena and not with start_copy, as no range is copied for the argument
// list as a whole. The star parameters are single optional pointers, apart from the three lists.
Arguments* clone_arguments(const Arguments& from, Arena& arena) {
  auto* to = arena.make<Arguments>();
  copy_parameters(to->posonlyargs, from.posonlyargs, arena);
  copy_parameters(to->args, from.args, arena);
  to->vararg = from.vararg == nullptr ? nullptr : clone_arg(*from.vararg, arena);
  copy_parameters(to->kwonlyargs, from.kwonlyargs, arena);
  to->kwarg = from.kwarg == nullptr ? nullptr : clone_arg(*from.kwarg, arena);
  return to;
}

Arg* clone_arg(const Arg& from, Arena& arena) {
  auto* to = start_copy(from, arena);
  copy_str(to->arg, from.arg);
  to->annotation = clone_optional_expr(from.annotation, arena);
  to->has_type_comment = from.has_type_comment;
  copy_str(to->type_comment, from.type_comment);
  return to;
}

Keyword* clone_keyword(const Keyword& from, Arena& arena) {
  auto* to = start_copy(from, arena);
  // False for a `**mapping` argument, which has a value but no name.
  to->has_arg = from.has_arg;
  copy_str(to->arg, from.arg);
  // Tests for null and calls clone_expr directly, which saves a stack frame per level compared
  // with clone_optional_expr when keyword values nest deeply.
  to->value = from.value == nullptr ? nullptr : clone_expr(*from.value, arena);
  return to;
}

Alias* clone_alias(const Alias& from, Arena& arena) {
  auto* to = start_copy(from, arena);
  copy_str(to->name, from.name);
  // Tells `import a` from `import a as b` without relying on an empty asname.
  to->has_asname = from.has_asname;
  copy_str(to->asname, from.asname);
  return to;
}

WithItem* clone_with_item(const WithItem& from, Arena& arena) {
  auto* to = arena.make<WithItem>();
  to->context_expr = clone_optional_expr(from.context_expr, arena);
  // Null when the item has no `as` part; otherwise a target expression, which may be a tuple.
  to->optional_vars = clone_optional_expr(from.optional_vars, arena);
  return to;
}

MatchCase* clone_match_case(const MatchCase& from, Arena& arena) {
  auto* to = arena.make<MatchCase>();
  to->pattern = from.pattern == nullptr ? nullptr : clone_pattern(*from.pattern, arena);
  // Null when the case has no `if` guard.
  to->guard = clone_optional_expr(from.guard, arena);
  copy_stmts(to->body, from.body, arena);
  return to;
}

Comprehension* clone_comprehension(const Comprehension& from, Arena& arena) {
  auto* to = arena.make<Comprehension>();
  to->target = clone_optional_expr(from.target, arena);
  to->iter = clone_optional_expr(from.iter, arena);
  // Each `if` clause is its own entry: `for x in y if a if b` has two conditions, kept in order.
  copy_exprs(to->ifs, from.ifs, arena);
  to->is_async = from.is_async;
  return to;
}

ExceptHandler* clone_except_handler(const ExceptHandler& from, Arena& arena) {
  auto* to = start_copy(from, arena);
  // A bare `except:` has a null type and no name, and both facts survive the copy.
  to->type = clone_optional_expr(from.type, arena);
  to->has_name = from.has_name;
  copy_str(to->name, from.name);
  copy_stmts(to->body, from.body, arena);
  return to;
}

TypeParam* clone_type_param(const TypeParam& from, Arena& arena) {
  auto* to = arena.make<TypeParam>(from.kind);
  to->range = from.range;
  copy_str(to->name, from.name);
  // Null when the parameter has no bound, as in `[T]` compared with `[T: int]`.
  to->bound = clone_optional_expr(from.bound, arena);
  return to;
}

// Allocates the new nodes from the arena inside the new module, so the result owns what it points
// to and does not depend on the source staying alive. Only body and type_ignores are carried over;
// a field added to ParsedModule needs its own copy step here.
ParsedModulePtr clone_module(const ParsedModule& module) {
  auto copy = std::make_unique<ParsedModule>();
  copy_stmts(copy->body, module.body, copy->arena);
  copy->type_ignores.reserve(module.type_ignores.size());
  for (const TypeIgnore& entry : module.type_ignores) {
    // Entries are held by value and built in place with the new module's resource; the reference
    // is used only until the next entry is added.
    TypeIgnore& to = copy->type_ignores.emplace_back(copy->arena.resource());
    to.lineno = entry.lineno;
    copy_str(to.tag, entry.tag);
  }
  return copy;
}

}  // namespace pyparse

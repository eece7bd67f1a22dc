// The traversal both lowering walks share: which children of a statement
// or expression are visited, in which order, under which AST path. The
// walks differ only in their hooks (the derived class): definitions,
// classes, for and with statements, imports, expression statements,
// calls, names, attributes and parameters.
//
// Each node kind has its own small out-of-line visitor, so that a level of
// recursion costs a few small frames even in unoptimised builds: trees go
// as deep as the parser's bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "composition/core_error.h"
#include "pyparse/syntax_tree.h"
#include "template_package_v2/walk_path.h"

namespace tesvaro::template_package_v2 {

// Visits a syntax tree depth first while path_ spells the position of the current node: each step
// appends a field or index, visits the child and cuts the path back, on failure too. Some node
// kinds, and each parameter, go to a hook of Derived; the rest are handled here. A hook replaces
// the default visit, so the children are reached only if it calls back into helpers such as
// call_fields or suite. Visitors return false to stop, and the && chains carry that up to run,
// which hands out the stored error.
template <class Derived>
class TreeWalk {
 public:
  // Walks statement i of the module body at "body[i]", in order; the first
  // error ends the walk.
  core::CoreStatus run(const pyparse::List<pyparse::Stmt*>& body) {
    // The first field has no slash; later ones bring their own, giving paths such as
    // "body[2]/value".
    PathBuffer::Mark mark = path_.field("body");
    bool ok = statements(body);
    path_.truncate(mark);
    // A false result must come with a stored error, because the optional is dereferenced without a
    // test. Hooks should therefore fail through fail() or check() and not return a bare false.
    if (!ok) return std::move(*error_);
    return {};
  }

 protected:
  using Expr = pyparse::Expr;
  using Stmt = pyparse::Stmt;
  template <class T>
  using List = pyparse::List<T>;

  // Hooks are found at compile time through this cast, without virtual calls. Derived must inherit
  // from TreeWalk<Derived>, and its hooks must be accessible from here, either public or through a
  // friend declaration.
  Derived& self() { return static_cast<Derived&>(*this); }

  // The path of the innermost statement around the current node: a prefix
  // of the current path.
  std::string_view statement_path() const { return path_.view().substr(0, statement_length_); }

  // Returns false in every case, so a visitor can write `return fail(...)`. A later call would
  // overwrite the stored error; the first one survives because the walk stops on false.
  bool fail(core::CoreError error) {
    error_ = std::move(error);
    return false;
  }
  // Turns a status into the walk's bool, so that a call returning a status can be used in an &&
  // chain. The error is moved out of the status into error_.
  bool check(core::CoreStatus status) {
    if (status.ok()) return true;
    return fail(std::move(status).take_error());
  }

  // --- paths --------------------------------------------------------------

  bool statements(const List<Stmt*>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      PathBuffer::Mark mark = path_.index(i);
      bool ok = statement(list[i]);
      // The path is cut back before the result is tested, so a failed visit leaves it as it was on
      // entry. The other helpers follow the same order.
      path_.truncate(mark);
      if (!ok) return false;
    }
    return true;
  }
  // An empty list succeeds without visiting anything, so an absent else or finally suite needs no
  // test by the caller.
  bool suite(std::string_view field, const List<Stmt*>& list) {
    PathBuffer::Mark mark = path_.field(field);
    bool ok = statements(list);
    path_.truncate(mark);
    return ok;
  }
  bool child(std::string_view field, const Expr* expr) {
    // An absent optional part counts as success. Visitors can therefore chain optional fields with
    // &&, and expression() does not receive null from here.
    if (expr == nullptr) return true;
    PathBuffer::Mark mark = path_.field(field);
    bool ok = expression(expr);
    path_.truncate(mark);
    return ok;
  }
  // The index comes from the caller, so a skipped null still uses up its number: in `{**a, 'k':
  // 1}` the first key is null and 'k' is visited at "/keys[1]".
  bool child_at(std::string_view field, std::size_t index, const Expr* expr) {
    if (expr == nullptr) return true;
    PathBuffer::Mark mark = path_.field_index(field, index);
    bool ok = expression(expr);
    path_.truncate(mark);
    return ok;
  }
  bool children(std::string_view field, const List<Expr*>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!child_at(field, i, list[i])) return false;
    }
    return true;
  }
  // The values of keywords at "{}/keywords[i]/value".
  bool keyword_values(const List<pyparse::Keyword*>& list) {
    // Only the value is visited. The keyword's name reaches no hook by this route, so a call hook
    // that needs it must read the node itself.
    for (std::size_t i = 0; i < list.size(); ++i) {
      PathBuffer::Mark mark = path_.field_index("/keywords", i);
      bool ok = child("/value", list[i]->value);
      path_.truncate(mark);
      if (!ok) return false;
    }
    return true;
  }
  // The with items at "{}/items[i]/context_expr" and ".../optional_vars".
  bool with_items(const List<pyparse::WithItem*>& items) {
    // With statements go whole to the with_stmt hook, which can call this for the items and then
    // suite() for the body. In each item the context expression comes before the target it is
    // bound to.
    for (std::size_t i = 0; i < items.size(); ++i) {
      PathBuffer::Mark mark = path_.field_index("/items", i);
      bool ok = child("/context_expr", items[i]->context_expr) &&
                child("/optional_vars", items[i]->optional_vars);
      path_.truncate(mark);
      if (!ok) return false;
    }
    return true;
  }
  // The parameter list at "{}/args" of a def or lambda.
  bool parameters_at_args(const pyparse::Arguments& args) {
    // This level comes on top of the parameter groups, so the first ordinary parameter of a lambda
    // ends in "/args/args[0]" and its first default in "/args/defaults[0]".
    PathBuffer::Mark mark = path_.field("/args");
    bool ok = arguments(args);
    path_.truncate(mark);
    return ok;
  }

  // --- statements ---------------------------------------------------------

  bool statement(const Stmt* stmt) {
    // Statements nest, so the outer length is saved and put back. Inside "body[0]/body[1]" the
    // length is 15, and afterwards it is 7 again for "body[0]". Without this, a handler type
    // visited after the try body would report a statement inside that body as its own.
    std::size_t outer = statement_length_;
    statement_length_ = path_.size();
    bool ok = statement_fields(stmt);
    statement_length_ = outer;
    return ok;
  }

  bool statement_fields(const Stmt* stmt) {
    using pyparse::as;
    using pyparse::StmtKind;
    // Kinds sent through self() are left entirely to the derived walk, including their nested
    // suites. The others are visited in the fixed field order below.
    switch (stmt->kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef:
        return self().function_def(as<pyparse::FunctionDefStmt>(*stmt));
      case StmtKind::ClassDef:
        return self().class_def(as<pyparse::ClassDefStmt>(*stmt));
      case StmtKind::Return:
        return child("/value", as<pyparse::ReturnStmt>(*stmt).value);
      case StmtKind::Delete:
        return children("/targets", as<pyparse::DeleteStmt>(*stmt).targets);
      case StmtKind::Assign:
        return assign(as<pyparse::AssignStmt>(*stmt));
      case StmtKind::AugAssign:
        return aug_assign(as<pyparse::AugAssignStmt>(*stmt));
      case StmtKind::AnnAssign:
        return ann_assign(as<pyparse::AnnAssignStmt>(*stmt));
      case StmtKind::For:
        return self().for_stmt(as<pyparse::ForStmt>(*stmt));
      case StmtKind::While:
      case StmtKind::If:
        return branch(as<pyparse::WhileIfStmt>(*stmt));
      case StmtKind::With:
        return self().with_stmt(as<pyparse::WithStmt>(*stmt));
      case StmtKind::Raise:
        return raise(as<pyparse::RaiseStmt>(*stmt));
      case StmtKind::Try:
        return try_stmt(as<pyparse::TryStmt>(*stmt));
      case StmtKind::Assert:
        return assert_stmt(as<pyparse::AssertStmt>(*stmt));
      case StmtKind::Import:
        return self().import_stmt(as<pyparse::ImportStmt>(*stmt));
      case StmtKind::ImportFrom:
        return self().import_from(as<pyparse::ImportFromStmt>(*stmt));
      case StmtKind::Expr:
        return self().expr_stmt(as<pyparse::ExprStmt>(*stmt));
      default:
        // TypeAlias, AsyncFor, AsyncWith, Match, TryStar, Global, Nonlocal,
        // Pass, Break, Continue: nothing inside them is visited.
        return true;
    }
  }

  // The order within a chain is the order in which hooks run and decides which error is met first.
  // Targets come before the value, as in the source text, although Python evaluates the value
  // first.
  [[gnu::noinline]] bool assign(const pyparse::AssignStmt& s) {
    return children("/targets", s.targets) && child("/value", s.value);
  }
  [[gnu::noinline]] bool aug_assign(const pyparse::AugAssignStmt& s) {
    return child("/target", s.target) && child("/value", s.value);
  }
  // A bare `x: int` has no value, and child() lets that pass.
  [[gnu::noinline]] bool ann_assign(const pyparse::AnnAssignStmt& s) {
    return child("/target", s.target) && child("/annotation", s.annotation) &&
           child("/value", s.value);
  }
  // statement_fields does not call this; it sends For to the for_stmt hook. A hook calls it to get
  // the plain visit of all four fields, with its own work before or after.
  [[gnu::noinline]] bool for_fields(const pyparse::ForStmt& s) {
    return child("/target", s.target) && child("/iter", s.iter) && suite("/body", s.body) &&
           suite("/orelse", s.orelse);
  }
  [[gnu::noinline]] bool branch(const pyparse::WhileIfStmt& s) {
    return child("/test", s.test) && suite("/body", s.body) && suite("/orelse", s.orelse);
  }
  // A bare `raise` has neither part, so both calls succeed without a visit.
  [[gnu::noinline]] bool raise(const pyparse::RaiseStmt& s) {
    return child("/exc", s.exc) && child("/cause", s.cause);
  }
  [[gnu::noinline]] bool try_stmt(const pyparse::TryStmt& s) {
    if (!suite("/body", s.body)) return false;
    // Handlers are visited between the body and the else suite, in source order. A bare `except:`
    // has a null type, which is skipped, and its body is still walked.
    for (std::size_t i = 0; i < s.handlers.size(); ++i) {
      PathBuffer::Mark mark = path_.field_index("/handlers", i);
      bool ok = child("/type", s.handlers[i]->type) && suite("/body", s.handlers[i]->body);
      path_.truncate(mark);
      if (!ok) return false;
    }
    return suite("/orelse", s.orelse) && suite("/finalbody", s.finalbody);
  }
  [[gnu::noinline]] bool assert_stmt(const pyparse::AssertStmt& s) {
    return child("/test", s.test) && child("/msg", s.msg);
  }

  // --- parameters ---------------------------------------------------------

  // Positional-only and ordinary parameters, each followed by its default
  // at "defaults[d]" (d counting the defaults met so far); the * parameter;
  // keyword-only parameters with their defaults at "kw_defaults[i]"; the **
  // parameter. Each parameter goes to the derived walk's `parameter`.
  [[gnu::noinline]] bool arguments(const pyparse::Arguments& args) {
    // One counter runs across both positional groups, while keyword-only defaults use their
    // parameter's own index. For `def f(a, b=1, /, c=2, *, d, e=3)` the defaults 1, 2 and 3 are at
    // "/defaults[0]", "/defaults[1]" and "/kw_defaults[1]".
    std::size_t defaults = 0;
    if (!positional("/posonlyargs", args.posonlyargs, defaults) ||
        !positional("/args", args.args, defaults)) {
      return false;
    }
    if (args.vararg != nullptr && !named_parameter("/vararg", *args.vararg)) return false;
    for (std::size_t i = 0; i < args.kwonlyargs.size(); ++i) {
      PathBuffer::Mark mark = path_.field_index("/kwonlyargs", i);
      bool ok = self().parameter(*args.kwonlyargs[i].arg);
      path_.truncate(mark);
      if (!ok || !child_at("/kw_defaults", i, args.kwonlyargs[i].default_value)) return false;
    }
    return args.kwarg == nullptr || named_parameter("/kwarg", *args.kwarg);
  }
  bool positional(std::string_view field, const List<pyparse::Parameter>& list,
                  std::size_t& defaults) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      PathBuffer::Mark mark = path_.field_index(field, i);
      bool ok = self().parameter(*list[i].arg);
      path_.truncate(mark);
      if (!ok) return false;
      // The null test must stay in front of the increment. child_at would accept a null default,
      // but the counter would still advance and shift the path of each default after it.
      if (list[i].default_value != nullptr &&
          !child_at("/defaults", defaults++, list[i].default_value)) {
        return false;
      }
    }
    return true;
  }
  // For the parameters that occur at most once, so the path has no index. The callers test for
  // null before they dereference the argument.
  bool named_parameter(std::string_view field, const pyparse::Arg& arg) {
    PathBuffer::Mark mark = path_.field(field);
    bool ok = self().parameter(arg);
    path_.truncate(mark);
    return ok;
  }

  // --- expressions --------------------------------------------------------

  bool expression(const Expr* expr) {
    using pyparse::as;
    using pyparse::ExprKind;
    // `expr` must not be null; child and child_at filter that out. Targets are visited as ordinary
    // expressions, so the name and attribute hooks also run for names and attributes being
    // assigned or deleted, not just for those being read.
    switch (expr->kind) {
      case ExprKind::BoolOp:
        return children("/values", as<pyparse::BoolOpExpr>(*expr).values);
      case ExprKind::NamedExpr:
        return named_expr(as<pyparse::NamedExprExpr>(*expr));
      case ExprKind::BinOp:
        return bin_op(as<pyparse::BinOpExpr>(*expr));
      case ExprKind::UnaryOp:
        return unary_op(as<pyparse::UnaryOpExpr>(*expr));
      case ExprKind::Lambda:
        return lambda(as<pyparse::LambdaExpr>(*expr));
      case ExprKind::IfExp:
        return if_exp(as<pyparse::IfExpExpr>(*expr));
      case ExprKind::Dict:
        return dict(as<pyparse::DictExpr>(*expr));
      case ExprKind::Set:
        return children("/elts", as<pyparse::SetExpr>(*expr).elts);
      case ExprKind::List:
      case ExprKind::Tuple:
        return children("/elts", as<pyparse::SequenceExpr>(*expr).elts);
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp:
        return comprehension(as<pyparse::ComprehensionExpr>(*expr));
      case ExprKind::DictComp:
        return dict_comp(as<pyparse::DictCompExpr>(*expr));
      case ExprKind::Await:
        return value_of(as<pyparse::AwaitExpr>(*expr).value);
      case ExprKind::Yield:
        return value_of(as<pyparse::YieldExpr>(*expr).value);
      case ExprKind::YieldFrom:
        return value_of(as<pyparse::YieldFromExpr>(*expr).value);
      case ExprKind::Starred:
        return value_of(as<pyparse::StarredExpr>(*expr).value);
      case ExprKind::Compare:
        return compare(as<pyparse::CompareExpr>(*expr));
      case ExprKind::Call:
        return self().call(as<pyparse::CallExpr>(*expr));
      case ExprKind::FormattedValue:
        return formatted_value(as<pyparse::FormattedValueExpr>(*expr));
      case ExprKind::JoinedStr:
        return children("/values", as<pyparse::JoinedStrExpr>(*expr).values);
      case ExprKind::Attribute:
        return self().attribute(as<pyparse::AttributeExpr>(*expr));
      case ExprKind::Subscript:
        return subscript(as<pyparse::SubscriptExpr>(*expr));
      case ExprKind::Slice:
        return slice(as<pyparse::SliceExpr>(*expr));
      case ExprKind::Name:
        return self().name(as<pyparse::NameExpr>(*expr));
      case ExprKind::Constant:
        return true;
    }
    // Reached only if `kind` holds a value outside the cases above; such a node is passed over as
    // success.
    return true;
  }

  // Shared by await, yield, yield from and starred nodes, which have a single "/value" child. A
  // bare `yield` has none and succeeds.
  [[gnu::noinline]] bool value_of(const Expr* value) { return child("/value", value); }
  [[gnu::noinline]] bool named_expr(const pyparse::NamedExprExpr& e) {
    return child("/target", e.target) && child("/value", e.value);
  }
  [[gnu::noinline]] bool bin_op(const pyparse::BinOpExpr& e) {
    return child("/left", e.left) && child("/right", e.right);
  }
  [[gnu::noinline]] bool unary_op(const pyparse::UnaryOpExpr& e) {
    return child("/operand", e.operand);
  }
  // Parameters, with their defaults, come before the body, so a hook meets them before any use in
  // the body. Lambdas have no hook of their own, and a derived walk sees them through `parameter`.
  [[gnu::noinline]] bool lambda(const pyparse::LambdaExpr& e) {
    return parameters_at_args(*e.args) && child("/body", e.body);
  }
  [[gnu::noinline]] bool if_exp(const pyparse::IfExpExpr& e) {
    return child("/test", e.test) && child("/body", e.body) && child("/orelse", e.orelse);
  }
  // Every present key, then every value; the index counts `**` entries too.
  [[gnu::noinline]] bool dict(const pyparse::DictExpr& e) {
    return children("/keys", e.keys) && children("/values", e.values);
  }
  // The element comes before the generators that bind its names. For `[x for x in y]` the name
  // hook gets the x being read, then the target x, then y, so a hook cannot expect a target to
  // come before its uses.
  [[gnu::noinline]] bool comprehension(const pyparse::ComprehensionExpr& e) {
    return child("/elt", e.elt) && generators(e.generators);
  }
  [[gnu::noinline]] bool dict_comp(const pyparse::DictCompExpr& e) {
    return child("/key", e.key) && child("/value", e.value) && generators(e.generators);
  }
  // A chained comparison is one node: `a < b < c` gives "/left" for a, "/comparators[0]" for b and
  // "/comparators[1]" for c. The operators are not visited.
  [[gnu::noinline]] bool compare(const pyparse::CompareExpr& e) {
    return child("/left", e.left) && children("/comparators", e.comparators);
  }
  [[gnu::noinline]] bool formatted_value(const pyparse::FormattedValueExpr& e) {
    return child("/value", e.value) && child("/format_spec", e.format_spec);
  }
  [[gnu::noinline]] bool subscript(const pyparse::SubscriptExpr& e) {
    return child("/value", e.value) && child("/slice", e.slice);
  }
  // Each bound may be missing: for `a[1:]` only "/lower" is visited.
  [[gnu::noinline]] bool slice(const pyparse::SliceExpr& e) {
    return child("/lower", e.lower) && child("/upper", e.upper) && child("/step", e.step);
  }
  [[gnu::noinline]] bool generators(const List<pyparse::Comprehension*>& list) {
    for (std::size_t g = 0; g < list.size(); ++g) {
      PathBuffer::Mark mark = path_.field_index("/generators", g);
      // In each generator the target precedes the iterable and the conditions, as written in the
      // source. The second condition of the first generator ends in "/generators[0]/ifs[1]".
      bool ok = child("/target", list[g]->target) && child("/iter", list[g]->iter) &&
                children("/ifs", list[g]->ifs);
      path_.truncate(mark);
      if (!ok) return false;
    }
    return true;
  }
  // The callee, the positional arguments and the keyword values of a call.
  bool call_fields(const pyparse::CallExpr& call) {
    // The plain visit of a call, for the call hook to use. A hook that returns true without it
    // leaves the callee and the arguments unvisited, including calls nested in them.
    return child("/func", call.func) && children("/args", call.args) &&
           keyword_values(call.keywords);
  }

  // Shared with the hooks, which must leave it at the length they found it, because callers go on
  // appending after a hook returns.
  PathBuffer path_;
  // Length of the path up to the innermost statement. It is 0 outside any statement, where
  // statement_path() is empty.
  std::size_t statement_length_ = 0;
  // Set by fail() and moved out by run(); it has meaning only once a visitor has returned false.
  std::optional<core::CoreError> error_;
};

}  // namespace tesvaro::template_package_v2

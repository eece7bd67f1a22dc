// Node counts: one depth-first walk over an explicit stack.
#include "materialize_ir/node_budget.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tesvaro::materialize_ir {

using namespace pyparse;

namespace {

// One tag for each kind of node that counts. Arguments, keywords, aliases, with items, cases,
// comprehension clauses, handlers and type parameters have tags because each costs one node
// besides its children.
enum class Tag : std::uint8_t {
  kStmt,
  kExpr,
  kPattern,
  kArguments,
  kArg,
  kKeyword,
  kAlias,
  kWithItem,
  kMatchCase,
  kComprehension,
  kHandler,
  kTypeParam
};

// Carries no level, as only the number of nodes matters. The tag must name the real type of
// `node`, since visit casts by it.
struct Item {
  Tag tag;
  const void* node;
};

// Counts the nodes reachable from whatever was pushed before run. Callers seed it through node,
// stmts or expr, then call run once. For example `x = a.b` gives 4: the Assign, the Name `x`, the
// Attribute and the Name `a`.
class Walker {
 public:
  // Visited nodes are not remembered, so a subtree reachable through two parents is counted once
  // for each of them.
  std::uint64_t run() {
    while (!stack_.empty()) {
      Item item = stack_.back();
      stack_.pop_back();
      visit(item);
    }
    return nodes_;
  }

  // Every push goes through here, so an absent optional child costs nothing and visit never
  // receives a null pointer.
  void node(Tag tag, const void* node) {
    if (node != nullptr) stack_.push_back(Item{tag, node});
  }
  // Pushed in reverse so that the first statement is popped first. The other lists are pushed
  // forwards; the total is the same either way.
  void stmts(const List<Stmt*>& list) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) node(Tag::kStmt, *it);
  }
  void expr(const Expr* e) { node(Tag::kExpr, e); }

 private:
  void exprs(const List<Expr*>& list) {
    for (const Expr* e : list) expr(e);
  }
  void patterns(const List<Pattern*>& list) {
    for (const Pattern* p : list) node(Tag::kPattern, p);
  }
  void keywords(const List<Keyword*>& list) {
    for (const Keyword* k : list) node(Tag::kKeyword, k);
  }
  void type_params(const List<TypeParam*>& list) {
    for (const TypeParam* t : list) node(Tag::kTypeParam, t);
  }
  void generators(const List<Comprehension*>& list) {
    for (const Comprehension* c : list) node(Tag::kComprehension, c);
  }
  // The Parameter wrapper is not counted, only what it holds: `x: int = 1` costs 3, for the Arg,
  // its annotation and its default.
  void parameters(const List<Parameter>& list) {
    for (const Parameter& p : list) {
      node(Tag::kArg, p.arg);
      expr(p.default_value);
    }
  }

  // The node is counted before its kind is looked at, so the cases only push children and a leaf
  // that returns at once has still cost 1.
  void visit(const Item& item) {
    nodes_ += 1;
    switch (item.tag) {
      case Tag::kStmt:
        statement(*static_cast<const Stmt*>(item.node));
        return;
      case Tag::kExpr:
        expression(*static_cast<const Expr*>(item.node));
        return;
      case Tag::kPattern:
        pattern(*static_cast<const Pattern*>(item.node));
        return;
      // The list costs a node even when it has no parameters: `lambda: 0` is 3, for the Lambda,
      // its Arguments and the Constant. vararg and kwarg may be null, which node drops.
      case Tag::kArguments: {
        const auto& a = *static_cast<const Arguments*>(item.node);
        parameters(a.posonlyargs);
        parameters(a.args);
        node(Tag::kArg, a.vararg);
        parameters(a.kwonlyargs);
        node(Tag::kArg, a.kwarg);
        return;
      }
      case Tag::kArg:
        expr(static_cast<const Arg*>(item.node)->annotation);
        return;
      case Tag::kKeyword:
        expr(static_cast<const Keyword*>(item.node)->value);
        return;
      // An alias is a leaf: its names are not nodes, so `import a, b` costs 3.
      case Tag::kAlias:
        return;
      case Tag::kWithItem: {
        const auto& w = *static_cast<const WithItem*>(item.node);
        expr(w.context_expr);
        expr(w.optional_vars);
        return;
      }
      case Tag::kMatchCase: {
        const auto& c = *static_cast<const MatchCase*>(item.node);
        node(Tag::kPattern, c.pattern);
        expr(c.guard);
        stmts(c.body);
        return;
      }
      case Tag::kComprehension: {
        const auto& c = *static_cast<const Comprehension*>(item.node);
        expr(c.target);
        expr(c.iter);
        exprs(c.ifs);
        return;
      }
      case Tag::kHandler: {
        const auto& h = *static_cast<const ExceptHandler*>(item.node);
        expr(h.type);
        stmts(h.body);
        return;
      }
      case Tag::kTypeParam:
        expr(static_cast<const TypeParam*>(item.node)->bound);
        return;
    }
  }

  // There is no default on purpose of coverage: a kind without a case would count as 1 and its
  // children would be missed, so a new kind with children must push them here.
  void statement(const Stmt& s) {
    switch (s.kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef: {
        const auto& f = as<FunctionDefStmt>(s);
        node(Tag::kArguments, f.args);
        stmts(f.body);
        exprs(f.decorator_list);
        expr(f.returns);
        type_params(f.type_params);
        return;
      }
      case StmtKind::ClassDef: {
        const auto& c = as<ClassDefStmt>(s);
        exprs(c.bases);
        // Each keyword costs its own node plus its value: `class C(metaclass=M): pass` is 4, for
        // the ClassDef, the Keyword, the Name and the Pass.
        keywords(c.keywords);
        stmts(c.body);
        exprs(c.decorator_list);
        type_params(c.type_params);
        return;
      }
      case StmtKind::Return:
        expr(as<ReturnStmt>(s).value);
        return;
      case StmtKind::Delete:
        exprs(as<DeleteStmt>(s).targets);
        return;
      case StmtKind::Assign: {
        const auto& a = as<AssignStmt>(s);
        exprs(a.targets);
        expr(a.value);
        return;
      }
      case StmtKind::TypeAlias: {
        const auto& t = as<TypeAliasStmt>(s);
        expr(t.name);
        type_params(t.type_params);
        expr(t.value);
        return;
      }
      case StmtKind::AugAssign: {
        const auto& a = as<AugAssignStmt>(s);
        expr(a.target);
        expr(a.value);
        return;
      }
      case StmtKind::AnnAssign: {
        const auto& a = as<AnnAssignStmt>(s);
        expr(a.target);
        expr(a.annotation);
        expr(a.value);
        return;
      }
      case StmtKind::For:
      case StmtKind::AsyncFor: {
        const auto& f = as<ForStmt>(s);
        expr(f.target);
        expr(f.iter);
        stmts(f.body);
        stmts(f.orelse);
        return;
      }
      case StmtKind::While:
      case StmtKind::If: {
        const auto& w = as<WhileIfStmt>(s);
        expr(w.test);
        stmts(w.body);
        stmts(w.orelse);
        return;
      }
      case StmtKind::With:
      case StmtKind::AsyncWith: {
        const auto& w = as<WithStmt>(s);
        // The item is pushed whole and its expressions only when it is popped, so `with a as b:
        // pass` costs 5: the With, the item, two Names and the Pass.
        for (const WithItem* item : w.items) node(Tag::kWithItem, item);
        stmts(w.body);
        return;
      }
      case StmtKind::Match: {
        const auto& m = as<MatchStmt>(s);
        expr(m.subject);
        // Subject and cases are siblings here; each case costs a node and then adds its pattern,
        // guard and body in visit.
        for (const MatchCase* c : m.cases) node(Tag::kMatchCase, c);
        return;
      }
      case StmtKind::Raise: {
        const auto& r = as<RaiseStmt>(s);
        expr(r.exc);
        expr(r.cause);
        return;
      }
      case StmtKind::Try:
      case StmtKind::TryStar: {
        const auto& t = as<TryStmt>(s);
        stmts(t.body);
        // A handler costs a node of its own, even a bare one whose null type adds nothing.
        for (const ExceptHandler* h : t.handlers) node(Tag::kHandler, h);
        stmts(t.orelse);
        stmts(t.finalbody);
        return;
      }
      case StmtKind::Assert: {
        const auto& a = as<AssertStmt>(s);
        expr(a.test);
        expr(a.msg);
        return;
      }
      case StmtKind::Import:
        for (const Alias* a : as<ImportStmt>(s).names) node(Tag::kAlias, a);
        return;
      case StmtKind::ImportFrom:
        for (const Alias* a : as<ImportFromStmt>(s).names) node(Tag::kAlias, a);
        return;
      case StmtKind::Expr:
        expr(as<ExprStmt>(s).value);
        return;
      // Statements that cost exactly 1. The names listed by global and nonlocal are not nodes, so
      // their number does not change the count.
      case StmtKind::Global:
      case StmtKind::Nonlocal:
      case StmtKind::Pass:
      case StmtKind::Break:
      case StmtKind::Continue:
        return;
    }
  }

  // Same rule as for statements: each case must push every child the kind has. As an example,
  // `f(x, k=1)` gives 5: the Call, the Names `f` and `x`, the Keyword and the Constant.
  void expression(const Expr& e) {
    switch (e.kind) {
      case ExprKind::BoolOp:
        exprs(as<BoolOpExpr>(e).values);
        return;
      case ExprKind::NamedExpr: {
        const auto& n = as<NamedExprExpr>(e);
        expr(n.target);
        expr(n.value);
        return;
      }
      case ExprKind::BinOp: {
        const auto& b = as<BinOpExpr>(e);
        expr(b.left);
        expr(b.right);
        return;
      }
      case ExprKind::UnaryOp:
        expr(as<UnaryOpExpr>(e).operand);
        return;
      case ExprKind::Lambda: {
        const auto& l = as<LambdaExpr>(e);
        node(Tag::kArguments, l.args);
        expr(l.body);
        return;
      }
      case ExprKind::IfExp: {
        const auto& i = as<IfExpExpr>(e);
        expr(i.test);
        expr(i.body);
        expr(i.orelse);
        return;
      }
      case ExprKind::Dict: {
        const auto& d = as<DictExpr>(e);
        // Keys and values are counted independently, so a null key costs nothing while its value
        // still counts.
        exprs(d.keys);
        exprs(d.values);
        return;
      }
      case ExprKind::Set:
        exprs(as<SetExpr>(e).elts);
        return;
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp: {
        const auto& c = as<ComprehensionExpr>(e);
        expr(c.elt);
        generators(c.generators);
        return;
      }
      case ExprKind::DictComp: {
        const auto& c = as<DictCompExpr>(e);
        expr(c.key);
        expr(c.value);
        generators(c.generators);
        return;
      }
      case ExprKind::Await:
        expr(as<AwaitExpr>(e).value);
        return;
      case ExprKind::Yield:
        expr(as<YieldExpr>(e).value);
        return;
      case ExprKind::YieldFrom:
        expr(as<YieldFromExpr>(e).value);
        return;
      // Only operands are pushed, not the operators: `a < b < c` is 4, the Compare and three
      // Names.
      case ExprKind::Compare: {
        const auto& c = as<CompareExpr>(e);
        expr(c.left);
        exprs(c.comparators);
        return;
      }
      case ExprKind::Call: {
        const auto& c = as<CallExpr>(e);
        expr(c.func);
        exprs(c.args);
        keywords(c.keywords);
        return;
      }
      case ExprKind::FormattedValue: {
        const auto& f = as<FormattedValueExpr>(e);
        expr(f.value);
        expr(f.format_spec);
        return;
      }
      case ExprKind::JoinedStr:
        exprs(as<JoinedStrExpr>(e).values);
        return;
      case ExprKind::Constant:
      case ExprKind::Name:
        return;
      case ExprKind::Attribute:
        expr(as<AttributeExpr>(e).value);
        return;
      case ExprKind::Subscript: {
        const auto& s = as<SubscriptExpr>(e);
        expr(s.value);
        expr(s.slice);
        return;
      }
      case ExprKind::Starred:
        expr(as<StarredExpr>(e).value);
        return;
      case ExprKind::List:
      case ExprKind::Tuple:
        exprs(as<SequenceExpr>(e).elts);
        return;
      case ExprKind::Slice: {
        const auto& s = as<SliceExpr>(e);
        expr(s.lower);
        expr(s.upper);
        expr(s.step);
        return;
      }
    }
  }

  // Patterns and the expressions inside them both count: a MatchValue holding a Constant is 2.
  void pattern(const Pattern& p) {
    switch (p.kind) {
      case PatternKind::MatchValue:
        expr(as<MatchValuePattern>(p).value);
        return;
      // Leaves here, already counted as 1 by visit.
      case PatternKind::MatchSingleton:
      case PatternKind::MatchStar:
        return;
      case PatternKind::MatchSequence:
        patterns(as<MatchSequencePattern>(p).patterns);
        return;
      case PatternKind::MatchMapping: {
        const auto& m = as<MatchMappingPattern>(p);
        exprs(m.keys);
        patterns(m.patterns);
        return;
      }
      case PatternKind::MatchClass: {
        const auto& c = as<MatchClassPattern>(p);
        expr(c.cls);
        patterns(c.patterns);
        patterns(c.kwd_patterns);
        return;
      }
      // The inner pattern may be null, and then the MatchAs is a single node.
      case PatternKind::MatchAs:
        node(Tag::kPattern, as<MatchAsPattern>(p).pattern);
        return;
      case PatternKind::MatchOr:
        patterns(as<MatchOrPattern>(p).patterns);
        return;
    }
  }

  std::vector<Item> stack_;
  // 64 bits wide, the same type NodeBudget::charge takes, so a count can be charged without
  // narrowing.
  std::uint64_t nodes_ = 0;
};

}  // namespace

// Counts the statements and what lies below them but nothing for the list, so an empty list gives
// 0.
std::uint64_t statements_node_count(const List<Stmt*>& statements) {
  Walker walker;
  walker.stmts(statements);
  return walker.run();
}

// The root is included, so the result is at least 1.
std::uint64_t statement_node_count(const Stmt& statement) {
  Walker walker;
  walker.node(Tag::kStmt, &statement);
  return walker.run();
}

std::uint64_t expression_node_count(const Expr& expression) {
  Walker walker;
  walker.expr(&expression);
  return walker.run();
}

// Includes the Arguments node itself, so an empty list gives 1, the same amount it adds when
// counted as part of a function or lambda.
std::uint64_t arguments_node_count(const Arguments& arguments) {
  Walker walker;
  walker.node(Tag::kArguments, &arguments);
  return walker.run();
}

// An empty module gives 1; a body of three Pass statements with one type ignore gives 5.
std::uint64_t module_node_count(const ParsedModule& module) {
  // The module itself and its type ignores, then the body.
  return 1 + module.type_ignores.size() + statements_node_count(module.body);
}

// The figure is fixed text and is not read from limit_, so the message does not follow a change of
// the limit.
core::CoreError node_budget_error() {
  return core::schema_error("native materialization exceeds 16777216 nodes");
}

// Compares with what is left instead of adding first, because used_ + nodes could wrap around for
// a huge count. The subtraction relies on used_ never exceeding limit_, which each accepted charge
// preserves. With a limit of 10 and 7 used, a charge of 3 is accepted and 4 is refused. A refused
// charge leaves used_ as it was.
core::CoreStatus NodeBudget::charge(std::uint64_t nodes) {
  if (nodes > limit_ - used_) return node_budget_error();
  used_ += nodes;
  return {};
}

}  // namespace tesvaro::materialize_ir

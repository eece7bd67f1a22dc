// Node count and nesting of syntax trees: one depth-first walk over an
// explicit stack.
#include "materialize_ir/tree_measure.h"

#include "pyparse/parser.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tesvaro::materialize_ir {

using namespace pyparse;

namespace {

// Says which struct the untyped pointer in an Item refers to. visit() casts on this value alone,
// so a node pushed under the wrong tag would be read as another type. Only kStmt, kExpr and
// kPattern raise the depth; the other tags are wrappers that just count.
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

// One node waiting to be visited. The pointer is borrowed from the tree, so the tree has to stay
// alive and unchanged until run() returns.
struct Item {
  Tag tag;
  const void* node;
  // Level of the node itself (statements, expressions, patterns) or of the
  // node enclosing it (wrappers).
  std::uint64_t level;
};

// Seed it with node(), stmts() or expr(), then call run() once. The totals build up in the object,
// so each measurement uses a fresh Walker.
class Walker {
 public:
  // Visits until no node is pending. The item is copied and popped before visit(), because visit()
  // pushes children and a growing vector would invalidate a reference into it. With nothing seeded
  // the result is 0 nodes and depth 0.
  TreeMeasure run() {
    while (!stack_.empty()) {
      Item item = stack_.back();
      stack_.pop_back();
      visit(item);
    }
    return measure_;
  }

  // Every push passes through here, and null is dropped. That lets the callers hand over optional
  // children (a missing return value, annotation or guard) without testing them. The level is
  // stored as given, so the caller decides whether to add one.
  void node(Tag tag, const void* node, std::uint64_t level) {
    if (node != nullptr) stack_.push_back(Item{tag, node, level});
  }
  // Pushed last to first, so that the first statement is on top of the stack and is popped first.
  // The totals do not depend on this order. `base` is the level of the enclosing node, and the
  // statements land one below it.
  void stmts(const List<Stmt*>& list, std::uint64_t base) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) node(Tag::kStmt, *it, base + 1);
  }
  void expr(const Expr* e, std::uint64_t base) { node(Tag::kExpr, e, base + 1); }

 private:
  void exprs(const List<Expr*>& list, std::uint64_t base) {
    for (const Expr* e : list) expr(e, base);
  }
  void patterns(const List<Pattern*>& list, std::uint64_t base) {
    for (const Pattern* p : list) node(Tag::kPattern, p, base + 1);
  }
  // A keyword takes the enclosing level unchanged, and its value gets one more when the keyword is
  // visited. For a call at level 2 the keyword carries 2 and its value sits at 3, the same level
  // as a positional argument.
  void keywords(const List<Keyword*>& list, std::uint64_t base) {
    for (const Keyword* k : list) node(Tag::kKeyword, k, base);
  }
  void type_params(const List<TypeParam*>& list, std::uint64_t base) {
    for (const TypeParam* t : list) node(Tag::kTypeParam, t, base);
  }
  void generators(const List<Comprehension*>& list, std::uint64_t base) {
    for (const Comprehension* c : list) node(Tag::kComprehension, c, base);
  }
  // A Parameter is not counted itself; its arg and its default are. The annotation is pushed later
  // from the arg with the same base, so annotation and default end up on the same level.
  void parameters(const List<Parameter>& list, std::uint64_t base) {
    for (const Parameter& p : list) {
      node(Tag::kArg, p.arg, base);
      expr(p.default_value, base);
    }
  }

  // Counts a node when it is popped, so each pushed item counts once. For `x = f(k=1)` the Assign
  // is at level 1, `x` and the Call at 2, `f` and the constant at 3, and the keyword wrapper
  // carries 2 without raising anything: 6 nodes, depth 3.
  void visit(const Item& item) {
    measure_.nodes += 1;
    const std::uint64_t level = item.level;
    switch (item.tag) {
      case Tag::kStmt:
        measure_.depth = std::max(measure_.depth, level);
        statement(*static_cast<const Stmt*>(item.node), level);
        return;
      case Tag::kExpr:
        measure_.depth = std::max(measure_.depth, level);
        expression(*static_cast<const Expr*>(item.node), level);
        return;
      case Tag::kPattern:
        measure_.depth = std::max(measure_.depth, level);
        pattern(*static_cast<const Pattern*>(item.node), level);
        return;
      // The level here is that of the enclosing def or lambda, so annotations and defaults are one
      // deeper than the function, like its body. An Arguments node with no parameters still counts
      // as one node.
      case Tag::kArguments: {
        const auto& a = *static_cast<const Arguments*>(item.node);
        parameters(a.posonlyargs, level);
        parameters(a.args, level);
        node(Tag::kArg, a.vararg, level);
        parameters(a.kwonlyargs, level);
        node(Tag::kArg, a.kwarg, level);
        return;
      }
      case Tag::kArg:
        expr(static_cast<const Arg*>(item.node)->annotation, level);
        return;
      case Tag::kKeyword:
        expr(static_cast<const Keyword*>(item.node)->value, level);
        return;
      // An alias pushes no children; the increment at the top of visit() is all it contributes.
      case Tag::kAlias:
        return;
      case Tag::kWithItem: {
        const auto& w = *static_cast<const WithItem*>(item.node);
        expr(w.context_expr, level);
        expr(w.optional_vars, level);
        return;
      }
      // The single pattern is pushed through node() directly, so the extra level is added by hand;
      // expr() and stmts() add it themselves. Pattern, guard and body statements therefore share
      // one level, directly below the match statement.
      case Tag::kMatchCase: {
        const auto& c = *static_cast<const MatchCase*>(item.node);
        node(Tag::kPattern, c.pattern, level + 1);
        expr(c.guard, level);
        stmts(c.body, level);
        return;
      }
      case Tag::kComprehension: {
        const auto& c = *static_cast<const Comprehension*>(item.node);
        expr(c.target, level);
        expr(c.iter, level);
        exprs(c.ifs, level);
        return;
      }
      // Handler statements land on the same level as those of the try body, because the handler
      // passes on the level of the try statement. A bare `except:` has no type, and the null is
      // dropped.
      case Tag::kHandler: {
        const auto& h = *static_cast<const ExceptHandler*>(item.node);
        expr(h.type, level);
        stmts(h.body, level);
        return;
      }
      case Tag::kTypeParam:
        expr(static_cast<const TypeParam*>(item.node)->bound, level);
        return;
    }
  }

  // Pushes the direct children of a statement and never descends itself, so native stack use stays
  // constant however deep the tree is. Children get the statement's own level as base. A kind
  // without a case would push nothing, and its whole subtree would be missing from both totals, so
  // a new StmtKind needs a case here.
  void statement(const Stmt& s, std::uint64_t level) {
    switch (s.kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef: {
        const auto& f = as<FunctionDefStmt>(s);
        node(Tag::kArguments, f.args, level);
        stmts(f.body, level);
        exprs(f.decorator_list, level);
        expr(f.returns, level);
        type_params(f.type_params, level);
        return;
      }
      case StmtKind::ClassDef: {
        const auto& c = as<ClassDefStmt>(s);
        exprs(c.bases, level);
        keywords(c.keywords, level);
        stmts(c.body, level);
        exprs(c.decorator_list, level);
        type_params(c.type_params, level);
        return;
      }
      case StmtKind::Return:
        expr(as<ReturnStmt>(s).value, level);
        return;
      case StmtKind::Delete:
        exprs(as<DeleteStmt>(s).targets, level);
        return;
      case StmtKind::Assign: {
        const auto& a = as<AssignStmt>(s);
        exprs(a.targets, level);
        expr(a.value, level);
        return;
      }
      case StmtKind::TypeAlias: {
        const auto& t = as<TypeAliasStmt>(s);
        expr(t.name, level);
        type_params(t.type_params, level);
        expr(t.value, level);
        return;
      }
      case StmtKind::AugAssign: {
        const auto& a = as<AugAssignStmt>(s);
        expr(a.target, level);
        expr(a.value, level);
        return;
      }
      // The value is null for a bare annotation such as `x: int`, which then counts three nodes:
      // the statement, the target and the annotation.
      case StmtKind::AnnAssign: {
        const auto& a = as<AnnAssignStmt>(s);
        expr(a.target, level);
        expr(a.annotation, level);
        expr(a.value, level);
        return;
      }
      case StmtKind::For:
      case StmtKind::AsyncFor: {
        const auto& f = as<ForStmt>(s);
        expr(f.target, level);
        expr(f.iter, level);
        stmts(f.body, level);
        stmts(f.orelse, level);
        return;
      }
      // An `elif` is an If inside the orelse list of the one before it, so each adds a level: in
      // if/elif/elif the three statements sit at levels 1, 2 and 3. Long chains can thus reach the
      // nesting bound although the source looks flat.
      case StmtKind::While:
      case StmtKind::If: {
        const auto& w = as<WhileIfStmt>(s);
        expr(w.test, level);
        stmts(w.body, level);
        stmts(w.orelse, level);
        return;
      }
      // The with items are wrappers and get the unchanged level, so context expressions and body
      // statements are both one below the with statement.
      case StmtKind::With:
      case StmtKind::AsyncWith: {
        const auto& w = as<WithStmt>(s);
        for (const WithItem* item : w.items) node(Tag::kWithItem, item, level);
        stmts(w.body, level);
        return;
      }
      case StmtKind::Match: {
        const auto& m = as<MatchStmt>(s);
        expr(m.subject, level);
        for (const MatchCase* c : m.cases) node(Tag::kMatchCase, c, level);
        return;
      }
      case StmtKind::Raise: {
        const auto& r = as<RaiseStmt>(s);
        expr(r.exc, level);
        expr(r.cause, level);
        return;
      }
      // All four parts of a try statement end up one level deeper than it: three through stmts(),
      // the handler bodies by way of the handler wrapper.
      case StmtKind::Try:
      case StmtKind::TryStar: {
        const auto& t = as<TryStmt>(s);
        stmts(t.body, level);
        for (const ExceptHandler* h : t.handlers) node(Tag::kHandler, h, level);
        stmts(t.orelse, level);
        stmts(t.finalbody, level);
        return;
      }
      case StmtKind::Assert: {
        const auto& a = as<AssertStmt>(s);
        expr(a.test, level);
        expr(a.msg, level);
        return;
      }
      case StmtKind::Import:
        for (const Alias* a : as<ImportStmt>(s).names) node(Tag::kAlias, a, level);
        return;
      case StmtKind::ImportFrom:
        for (const Alias* a : as<ImportFromStmt>(s).names) node(Tag::kAlias, a, level);
        return;
      case StmtKind::Expr:
        expr(as<ExprStmt>(s).value, level);
        return;
      // Leaves of this walk: already counted in visit(), with nothing to push.
      case StmtKind::Global:
      case StmtKind::Nonlocal:
      case StmtKind::Pass:
      case StmtKind::Break:
      case StmtKind::Continue:
        return;
    }
  }

  // Works like statement(): only direct children are pushed, with this expression's level as base.
  // The child fields followed here have to agree with children_depth() in tree_walk.cpp, or the
  // two depth measures would drift apart for the same expression.
  void expression(const Expr& e, std::uint64_t level) {
    switch (e.kind) {
      case ExprKind::BoolOp:
        exprs(as<BoolOpExpr>(e).values, level);
        return;
      case ExprKind::NamedExpr: {
        const auto& n = as<NamedExprExpr>(e);
        expr(n.target, level);
        expr(n.value, level);
        return;
      }
      // Operators are not counted as nodes. A chain leans to the left, so `a + b + c` is a BinOp
      // at level 1, another at 2 beside `c`, and `a` and `b` at 3: 5 nodes, depth 3.
      case ExprKind::BinOp: {
        const auto& b = as<BinOpExpr>(e);
        expr(b.left, level);
        expr(b.right, level);
        return;
      }
      case ExprKind::UnaryOp:
        expr(as<UnaryOpExpr>(e).operand, level);
        return;
      case ExprKind::Lambda: {
        const auto& l = as<LambdaExpr>(e);
        node(Tag::kArguments, l.args, level);
        expr(l.body, level);
        return;
      }
      case ExprKind::IfExp: {
        const auto& i = as<IfExpExpr>(e);
        expr(i.test, level);
        expr(i.body, level);
        expr(i.orelse, level);
        return;
      }
      // The key of a `**mapping` entry is null and is skipped, while its value still counts.
      // `{**a}` is therefore two nodes, the Dict and the Name.
      case ExprKind::Dict: {
        const auto& d = as<DictExpr>(e);
        exprs(d.keys, level);
        exprs(d.values, level);
        return;
      }
      case ExprKind::Set:
        exprs(as<SetExpr>(e).elts, level);
        return;
      // The generators are wrappers, so targets, iterables and conditions are on the same level as
      // the element expression.
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp: {
        const auto& c = as<ComprehensionExpr>(e);
        expr(c.elt, level);
        generators(c.generators, level);
        return;
      }
      case ExprKind::DictComp: {
        const auto& c = as<DictCompExpr>(e);
        expr(c.key, level);
        expr(c.value, level);
        generators(c.generators, level);
        return;
      }
      case ExprKind::Await:
        expr(as<AwaitExpr>(e).value, level);
        return;
      case ExprKind::Yield:
        expr(as<YieldExpr>(e).value, level);
        return;
      case ExprKind::YieldFrom:
        expr(as<YieldFromExpr>(e).value, level);
        return;
      case ExprKind::Compare: {
        const auto& c = as<CompareExpr>(e);
        expr(c.left, level);
        exprs(c.comparators, level);
        return;
      }
      case ExprKind::Call: {
        const auto& c = as<CallExpr>(e);
        expr(c.func, level);
        exprs(c.args, level);
        keywords(c.keywords, level);
        return;
      }
      case ExprKind::FormattedValue: {
        const auto& f = as<FormattedValueExpr>(e);
        expr(f.value, level);
        expr(f.format_spec, level);
        return;
      }
      case ExprKind::JoinedStr:
        exprs(as<JoinedStrExpr>(e).values, level);
        return;
      case ExprKind::Constant:
      case ExprKind::Name:
        return;
      // Each link pushes just the next one, so a long attribute chain keeps a single pending item
      // for itself while its depth grows by one per link.
      case ExprKind::Attribute:
        expr(as<AttributeExpr>(e).value, level);
        return;
      case ExprKind::Subscript: {
        const auto& s = as<SubscriptExpr>(e);
        expr(s.value, level);
        expr(s.slice, level);
        return;
      }
      case ExprKind::Starred:
        expr(as<StarredExpr>(e).value, level);
        return;
      case ExprKind::List:
      case ExprKind::Tuple:
        exprs(as<SequenceExpr>(e).elts, level);
        return;
      case ExprKind::Slice: {
        const auto& s = as<SliceExpr>(e);
        expr(s.lower, level);
        expr(s.upper, level);
        expr(s.step, level);
        return;
      }
    }
  }

  // Patterns mix both kinds of children: values, mapping keys and class names go through expr(),
  // subpatterns through patterns(). Both add one level.
  void pattern(const Pattern& p, std::uint64_t level) {
    switch (p.kind) {
      case PatternKind::MatchValue:
        expr(as<MatchValuePattern>(p).value, level);
        return;
      case PatternKind::MatchSingleton:
      case PatternKind::MatchStar:
        return;
      case PatternKind::MatchSequence:
        patterns(as<MatchSequencePattern>(p).patterns, level);
        return;
      case PatternKind::MatchMapping: {
        const auto& m = as<MatchMappingPattern>(p);
        exprs(m.keys, level);
        patterns(m.patterns, level);
        return;
      }
      case PatternKind::MatchClass: {
        const auto& c = as<MatchClassPattern>(p);
        expr(c.cls, level);
        patterns(c.patterns, level);
        patterns(c.kwd_patterns, level);
        return;
      }
      // The inner pattern is null for a plain capture or the wildcard, and node() drops it. The
      // level is raised here because node() does not do so.
      case PatternKind::MatchAs:
        node(Tag::kPattern, as<MatchAsPattern>(p).pattern, level + 1);
        return;
      case PatternKind::MatchOr:
        patterns(as<MatchOrPattern>(p).patterns, level);
        return;
    }
  }

  // Pending nodes are held on the heap, so a very deep tree costs memory instead of exhausting the
  // call stack.
  std::vector<Item> stack_;
  TreeMeasure measure_;
};

}  // namespace

// Base 0 puts the top-level statements at level 1. An empty list gives 0 nodes and depth 0.
TreeMeasure measure_statements(const List<Stmt*>& statements) {
  Walker walker;
  walker.stmts(statements, 0);
  return walker.run();
}

// node() adds no level, so 1 is passed outright; the result equals that of a list holding just
// this statement.
TreeMeasure measure_statement(const Stmt& statement) {
  Walker walker;
  walker.node(Tag::kStmt, &statement, 1);
  return walker.run();
}

TreeMeasure measure_expression(const Expr& expression) {
  Walker walker;
  walker.expr(&expression, 0);
  return walker.run();
}

// Only the node count is corrected. The module adds no level, so the depth stays that of its
// statements: a module holding one `pass` and no type ignores gives 2 nodes and depth 1.
TreeMeasure measure_module(const ParsedModule& module) {
  TreeMeasure measure = measure_statements(module.body);
  measure.nodes += 1 + module.type_ignores.size();  // the module and its type ignores
  return measure;
}

// The number is written out in the text, so it has to change together with kMaxMaterializedNodes.
core::CoreError node_budget_error() {
  return core::schema_error("native materialization exceeds 16777216 nodes");
}

// Expects a depth as measured above. A depth equal to the bound passes; the first one above it is
// refused. The bound is cast so that the comparison is between unsigned values of one width.
core::CoreStatus check_nesting(std::uint64_t depth) {
  if (depth > static_cast<std::uint64_t>(pyparse::kMaxTreeDepth)) {
    return core::schema_error("native materialized body nesting exceeds " +
                              std::to_string(pyparse::kMaxTreeDepth) + " levels");
  }
  return {};
}

// Compares against what is left instead of adding first, because used_ + nodes could wrap around
// for a huge count. The subtraction cannot wrap, since used_ never passes limit_. With a limit of
// 10 and 7 used, 3 more are accepted, while 4 are refused and used_ stays at 7.
core::CoreStatus NodeBudget::charge(std::uint64_t nodes) {
  if (nodes > limit_ - used_) return node_budget_error();
  used_ += nodes;
  return {};
}

}  // namespace tesvaro::materialize_ir

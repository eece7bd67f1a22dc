// Deep copies of syntax trees: equal to the original, sharing nothing with it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "pyparse/deep_copy.h"
#include "pyparse/parser.h"

namespace pyparse {
namespace {

// A full text dump of a tree: every field, every byte range.
class Dumper {
 public:
  // The dump is built by methods that call each other down the tree and append to the one stream
  // out_. Nothing clears that stream, so a Dumper serves for a single dump; a second call would
  // return the first text again in front of its own.
  std::string module(const ParsedModule& m) {
    out_ << "Module(";
    stmts(m.body);
    // The type ignores belong to the module and not to a statement, so they are written only here
    // and are missing from the dumps made by of().
    for (const TypeIgnore& t : m.type_ignores)
      out_ << " ignore(" << t.lineno << "," << t.tag << ")";
    out_ << ")";
    return out_.str();
  }
  std::string of(const Stmt& s) {
    stmt(s);
    return out_.str();
  }
  // expr() takes a pointer because optional children may be null; the root given here never is.
  std::string of(const Expr& e) {
    expr(&e);
    return out_.str();
  }

 private:
  // Ranges are part of the text, so two trees of the same shape but from different source
  // positions give different dumps.
  void range(const Range& r) { out_ << "@" << r.start << ":" << r.end; }
  // The flag, not the string, decides: an absent text is written as -, a present but empty one as
  // a pair of quotes. A copy that lost only the flag would therefore show.
  void text(bool present, const Str& s) {
    if (present) {
      out_ << "'" << s << "'";
    } else {
      out_ << "-";
    }
  }
  // Elements may be null and are then written as None. The brackets and the comma after each
  // element show where a list ends, so `[a], [b]` cannot read like `[a, b], []`.
  void exprs(const List<Expr*>& items) {
    out_ << "[";
    for (const Expr* e : items) {
      expr(e);
      out_ << ",";
    }
    out_ << "]";
  }
  // Each statement is dereferenced, so the list must hold no null. An empty block is written as
  // {}.
  void stmts(const List<Stmt*>& items) {
    out_ << "{";
    for (const Stmt* s : items) {
      stmt(*s);
      out_ << ";";
    }
    out_ << "}";
  }
  void patterns(const List<Pattern*>& items) {
    out_ << "[";
    for (const Pattern* p : items) {
      pattern(p);
      out_ << ",";
    }
    out_ << "]";
  }
  // Every field is written whatever the kind, so a copy that dropped a field unused by its kind
  // would still differ. The nested elements go through the same method, to any depth.
  void constant(const ConstantValue& c) {
    out_ << "C" << static_cast<int>(c.kind) << (c.boolean ? "t" : "f") << "'" << c.text << "'"
         << c.int_negative << c.int_hex << c.real << "/" << c.imag << "(";
    for (const ConstantValue& e : c.elts) {
      constant(e);
      out_ << ",";
    }
    out_ << ")";
  }
  // Null stands for a parameter that is not there, such as a missing *args or **kwargs, and is
  // written as -.
  void arg(const Arg* a) {
    if (a == nullptr) {
      out_ << "-";
      return;
    }
    out_ << "arg(" << a->arg;
    range(a->range);
    expr(a->annotation);
    text(a->has_type_comment, a->type_comment);
    out_ << ")";
  }
  // A parameter without a default ends in =None, while a default that is the literal None is
  // written as a constant with its range, so the two stay apart.
  void params(const List<Parameter>& items) {
    out_ << "[";
    for (const Parameter& p : items) {
      arg(p.arg);
      out_ << "=";
      expr(p.default_value);
      out_ << ",";
    }
    out_ << "]";
  }
  // A null pointer has its own word, which keeps it apart from an argument list that is present
  // but empty.
  void arguments(const Arguments* a) {
    if (a == nullptr) {
      out_ << "noargs";
      return;
    }
    out_ << "arguments(";
    params(a->posonlyargs);
    params(a->args);
    arg(a->vararg);
    params(a->kwonlyargs);
    arg(a->kwarg);
    out_ << ")";
  }
  // The name of a `**kw` entry is absent and shows as -, so it differs from every named keyword.
  void keywords(const List<Keyword*>& items) {
    out_ << "[";
    for (const Keyword* k : items) {
      out_ << "kw(";
      text(k->has_arg, k->arg);
      range(k->range);
      expr(k->value);
      out_ << "),";
    }
    out_ << "]";
  }
  // is_async is written right after the word, so a plain clause starts with for0 and an async one
  // with for1.
  void generators(const List<Comprehension*>& items) {
    for (const Comprehension* c : items) {
      out_ << " for" << c->is_async << "(";
      expr(c->target);
      expr(c->iter);
      exprs(c->ifs);
      out_ << ")";
    }
  }
  // The bound is optional: in `[T: int, *Ts]` the first parameter writes its int expression and
  // the second writes None.
  void type_params(const List<TypeParam*>& items) {
    out_ << "<";
    for (const TypeParam* t : items) {
      out_ << type_param_kind_name(t->kind) << " " << t->name;
      range(t->range);
      expr(t->bound);
      out_ << ",";
    }
    out_ << ">";
  }
  // `import a.b as c, d` gives "a.b as 'c'" and "d as -", each followed by its range.
  void aliases(const List<Alias*>& items) {
    for (const Alias* a : items) {
      out_ << a->name << " as ";
      text(a->has_asname, a->asname);
      range(a->range);
      out_ << ",";
    }
  }

  // Writes the kind name, the range and then the fields in parentheses. A null child becomes None,
  // which is why the cases below pass optional fields on without testing them. The switch has no
  // default, so a compiler that warns about unhandled enumerators will point at a kind added
  // later.
  void expr(const Expr* e) {
    if (e == nullptr) {
      out_ << "None";
      return;
    }
    out_ << expr_kind_name(e->kind);
    range(e->range);
    out_ << "(";
    switch (e->kind) {
      case ExprKind::BoolOp:
        out_ << bool_op_name(as<BoolOpExpr>(*e).op);
        exprs(as<BoolOpExpr>(*e).values);
        break;
      case ExprKind::NamedExpr:
        expr(as<NamedExprExpr>(*e).target);
        expr(as<NamedExprExpr>(*e).value);
        break;
      case ExprKind::BinOp:
        expr(as<BinOpExpr>(*e).left);
        out_ << bin_op_name(as<BinOpExpr>(*e).op);
        expr(as<BinOpExpr>(*e).right);
        break;
      case ExprKind::UnaryOp:
        out_ << unary_op_name(as<UnaryOpExpr>(*e).op);
        expr(as<UnaryOpExpr>(*e).operand);
        break;
      case ExprKind::Lambda:
        arguments(as<LambdaExpr>(*e).args);
        expr(as<LambdaExpr>(*e).body);
        break;
      case ExprKind::IfExp:
        expr(as<IfExpExpr>(*e).test);
        expr(as<IfExpExpr>(*e).body);
        expr(as<IfExpExpr>(*e).orelse);
        break;
      case ExprKind::Dict:
        // An entry such as `**m` has no key; the null is written as None, so keys and values still
        // line up by position.
        exprs(as<DictExpr>(*e).keys);
        exprs(as<DictExpr>(*e).values);
        break;
      case ExprKind::Set:
        exprs(as<SetExpr>(*e).elts);
        break;
      // These three share one node type, and only the kind name written above tells them apart.
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp:
        expr(as<ComprehensionExpr>(*e).elt);
        generators(as<ComprehensionExpr>(*e).generators);
        break;
      case ExprKind::DictComp:
        expr(as<DictCompExpr>(*e).key);
        expr(as<DictCompExpr>(*e).value);
        generators(as<DictCompExpr>(*e).generators);
        break;
      case ExprKind::Await:
        expr(as<AwaitExpr>(*e).value);
        break;
      case ExprKind::Yield:
        expr(as<YieldExpr>(*e).value);
        break;
      case ExprKind::YieldFrom:
        expr(as<YieldFromExpr>(*e).value);
        break;
      case ExprKind::Compare:
        expr(as<CompareExpr>(*e).left);
        // Operators come before all comparators: `1 < 2 <= 3` writes the left 1, both operators,
        // and then the list of 2 and 3.
        for (CmpOpKind op : as<CompareExpr>(*e).ops) out_ << cmp_op_name(op) << " ";
        exprs(as<CompareExpr>(*e).comparators);
        break;
      case ExprKind::Call:
        expr(as<CallExpr>(*e).func);
        exprs(as<CallExpr>(*e).args);
        keywords(as<CallExpr>(*e).keywords);
        break;
      case ExprKind::FormattedValue:
        expr(as<FormattedValueExpr>(*e).value);
        out_ << "!" << as<FormattedValueExpr>(*e).conversion;
        // Null when there is no format specification, as for `{y}`.
        expr(as<FormattedValueExpr>(*e).format_spec);
        break;
      case ExprKind::JoinedStr:
        exprs(as<JoinedStrExpr>(*e).values);
        break;
      case ExprKind::Constant:
        constant(as<ConstantExpr>(*e).value);
        // Sets `u'str'` apart from `'str'`, which have the same value.
        out_ << (as<ConstantExpr>(*e).kind_u ? "u" : "");
        break;
      case ExprKind::Attribute:
        expr(as<AttributeExpr>(*e).value);
        // The context is written too, since the same text is a different tree when read, assigned
        // or deleted.
        out_ << "." << as<AttributeExpr>(*e).attr << expr_context_name(as<AttributeExpr>(*e).ctx);
        break;
      case ExprKind::Subscript:
        expr(as<SubscriptExpr>(*e).value);
        expr(as<SubscriptExpr>(*e).slice);
        out_ << expr_context_name(as<SubscriptExpr>(*e).ctx);
        break;
      case ExprKind::Starred:
        expr(as<StarredExpr>(*e).value);
        out_ << expr_context_name(as<StarredExpr>(*e).ctx);
        break;
      case ExprKind::Name:
        out_ << as<NameExpr>(*e).id << expr_context_name(as<NameExpr>(*e).ctx);
        break;
      // Lists and tuples share a node type as well, again told apart by the kind name.
      case ExprKind::List:
      case ExprKind::Tuple:
        exprs(as<SequenceExpr>(*e).elts);
        out_ << expr_context_name(as<SequenceExpr>(*e).ctx);
        break;
      case ExprKind::Slice:
        // Any of the three may be null: `y[::]` writes None three times.
        expr(as<SliceExpr>(*e).lower);
        expr(as<SliceExpr>(*e).upper);
        expr(as<SliceExpr>(*e).step);
        break;
    }
    out_ << ")";
  }

  // Patterns may lack a subpattern, so null is accepted as in expr(). A wildcard `_` has neither
  // subpattern nor name and shows None- in its parentheses.
  void pattern(const Pattern* p) {
    if (p == nullptr) {
      out_ << "None";
      return;
    }
    out_ << pattern_kind_name(p->kind);
    range(p->range);
    out_ << "(";
    switch (p->kind) {
      case PatternKind::MatchValue:
        expr(as<MatchValuePattern>(*p).value);
        break;
      case PatternKind::MatchSingleton:
        // A singleton holds a bare constant and not an expression, so it has no range of its own
        // beyond that of the pattern.
        constant(as<MatchSingletonPattern>(*p).value);
        break;
      case PatternKind::MatchSequence:
        patterns(as<MatchSequencePattern>(*p).patterns);
        break;
      case PatternKind::MatchMapping:
        exprs(as<MatchMappingPattern>(*p).keys);
        patterns(as<MatchMappingPattern>(*p).patterns);
        text(as<MatchMappingPattern>(*p).has_rest, as<MatchMappingPattern>(*p).rest);
        break;
      case PatternKind::MatchClass:
        expr(as<MatchClassPattern>(*p).cls);
        patterns(as<MatchClassPattern>(*p).patterns);
        // Names and their patterns are parallel lists: for `Point(x, y=0)` the positional list
        // holds x, the names hold y and the last list holds the pattern 0.
        for (const Str& s : as<MatchClassPattern>(*p).kwd_attrs) out_ << s << ",";
        patterns(as<MatchClassPattern>(*p).kwd_patterns);
        break;
      case PatternKind::MatchStar:
        text(as<MatchStarPattern>(*p).has_name, as<MatchStarPattern>(*p).name);
        break;
      case PatternKind::MatchAs:
        pattern(as<MatchAsPattern>(*p).pattern);
        text(as<MatchAsPattern>(*p).has_name, as<MatchAsPattern>(*p).name);
        break;
      case PatternKind::MatchOr:
        patterns(as<MatchOrPattern>(*p).patterns);
        break;
    }
    out_ << ")";
  }

  // Statements follow the same scheme as expressions but are taken by reference, as a statement is
  // never optional in these trees.
  void stmt(const Stmt& s) {
    out_ << stmt_kind_name(s.kind);
    range(s.range);
    out_ << "(";
    switch (s.kind) {
      // The async form uses the same struct, so only the kind name keeps `async def` and `def`
      // apart. The same holds for the for, with and try pairs below.
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef: {
        const auto& n = as<FunctionDefStmt>(s);
        out_ << n.name;
        arguments(n.args);
        stmts(n.body);
        exprs(n.decorator_list);
        expr(n.returns);
        text(n.has_type_comment, n.type_comment);
        type_params(n.type_params);
        break;
      }
      case StmtKind::ClassDef: {
        const auto& n = as<ClassDefStmt>(s);
        out_ << n.name;
        exprs(n.bases);
        keywords(n.keywords);
        stmts(n.body);
        exprs(n.decorator_list);
        type_params(n.type_params);
        break;
      }
      case StmtKind::Return:
        // A bare `return` has no value and writes None.
        expr(as<ReturnStmt>(s).value);
        break;
      case StmtKind::Delete:
        exprs(as<DeleteStmt>(s).targets);
        break;
      case StmtKind::Assign:
        exprs(as<AssignStmt>(s).targets);
        expr(as<AssignStmt>(s).value);
        text(as<AssignStmt>(s).has_type_comment, as<AssignStmt>(s).type_comment);
        break;
      case StmtKind::TypeAlias:
        expr(as<TypeAliasStmt>(s).name);
        type_params(as<TypeAliasStmt>(s).type_params);
        expr(as<TypeAliasStmt>(s).value);
        break;
      case StmtKind::AugAssign:
        expr(as<AugAssignStmt>(s).target);
        out_ << bin_op_name(as<AugAssignStmt>(s).op);
        expr(as<AugAssignStmt>(s).value);
        break;
      case StmtKind::AnnAssign:
        expr(as<AnnAssignStmt>(s).target);
        expr(as<AnnAssignStmt>(s).annotation);
        // An annotation without assignment has a null value. The flag after it is 1 for `x: int =
        // 1` and 0 for a target in parentheses such as `(y): str`.
        expr(as<AnnAssignStmt>(s).value);
        out_ << as<AnnAssignStmt>(s).simple;
        break;
      case StmtKind::For:
      case StmtKind::AsyncFor: {
        const auto& n = as<ForStmt>(s);
        expr(n.target);
        expr(n.iter);
        stmts(n.body);
        stmts(n.orelse);
        text(n.has_type_comment, n.type_comment);
        break;
      }
      // One struct serves both. An elif is an If statement nested in orelse, so it shows as a
      // block inside the braces of the else part.
      case StmtKind::While:
      case StmtKind::If:
        expr(as<WhileIfStmt>(s).test);
        stmts(as<WhileIfStmt>(s).body);
        stmts(as<WhileIfStmt>(s).orelse);
        break;
      case StmtKind::With:
      case StmtKind::AsyncWith: {
        const auto& n = as<WithStmt>(s);
        for (const WithItem* w : n.items) {
          expr(w->context_expr);
          out_ << " as ";
          expr(w->optional_vars);
          out_ << ",";
        }
        stmts(n.body);
        text(n.has_type_comment, n.type_comment);
        break;
      }
      case StmtKind::Match:
        expr(as<MatchStmt>(s).subject);
        for (const MatchCase* c : as<MatchStmt>(s).cases) {
          out_ << " case ";
          pattern(c->pattern);
          // The guard is null for a case without an if.
          expr(c->guard);
          stmts(c->body);
        }
        break;
      case StmtKind::Raise:
        expr(as<RaiseStmt>(s).exc);
        expr(as<RaiseStmt>(s).cause);
        break;
      case StmtKind::Try:
      case StmtKind::TryStar: {
        const auto& n = as<TryStmt>(s);
        stmts(n.body);
        for (const ExceptHandler* h : n.handlers) {
          out_ << " except";
          range(h->range);
          // A bare `except:` has neither type nor name and writes None followed by the range-free
          // -.
          expr(h->type);
          text(h->has_name, h->name);
          stmts(h->body);
        }
        stmts(n.orelse);
        stmts(n.finalbody);
        break;
      }
      case StmtKind::Assert:
        expr(as<AssertStmt>(s).test);
        expr(as<AssertStmt>(s).msg);
        break;
      case StmtKind::Import:
        aliases(as<ImportStmt>(s).names);
        break;
      case StmtKind::ImportFrom:
        // `from . import e` has no module and writes - with level 1 at the end, while `from ..h
        // import *` writes 'h' with level 2.
        text(as<ImportFromStmt>(s).has_module, as<ImportFromStmt>(s).module);
        aliases(as<ImportFromStmt>(s).names);
        out_ << as<ImportFromStmt>(s).level;
        break;
      case StmtKind::Global:
      case StmtKind::Nonlocal:
        for (const Str& name : as<GlobalStmt>(s).names) out_ << name << ",";
        break;
      case StmtKind::Expr:
        expr(as<ExprStmt>(s).value);
        break;
      // These have no fields, so kind and range are all there is to compare.
      case StmtKind::Pass:
      case StmtKind::Break:
      case StmtKind::Continue:
        break;
    }
    out_ << ")";
  }

  // Shared by all methods and only ever appended to.
  std::ostringstream out_;
};

// Uses a new Dumper each time, so the stream starts empty.
std::string dump(const ParsedModule& m) { return Dumper().module(m); }

// The ASSERT macros return from the function without a value and so cannot be used here. A failed
// parse is reported but still returns, which is why the tests check the pointer before using it.
ParsedModulePtr parse(const std::string& source) {
  ParseOutcome outcome = parse_python_module(source, "<test>");
  EXPECT_TRUE(outcome.ok()) << source << ": " << outcome.error;
  return std::move(outcome.module);
}

// Sources that together use every node kind and field.
const char* const kSources[] = {
    "",
    "x = 1  # type: ignore[tag]\n",
    "@dec(1)\nasync def f[T: int, *Ts, **P](a, /, b=1, *c, d, e=2, **g) -> T:\n"
    "    async with a as (b, c), d:\n        await x\n"
    "    async for i in y:\n        yield i\n    else:\n        yield from z\n"
    "    return [i async for i in x if i if not i]\n",
    "class C[T](B, metaclass=M, **kw):\n    x: int = 1\n    (y): str\n"
    "    def g(self): return lambda a, *b, c=1, **d: (a, b, c, d)\n",
    "try:\n    pass\nexcept (A, B) as e:\n    raise X from e\nexcept:\n    pass\n"
    "else:\n    pass\nfinally:\n    del a, b[0], c.d\n",
    "try:\n    pass\nexcept* E:\n    pass\n",
    "while a and b or c:\n    if x is not None:\n        break\n    elif y:\n"
    "        continue\n    else:\n        pass\n",
    "import a.b as c, d\nfrom . import (e, f as g)\nfrom ..h import *\n",
    "global q, r\ndef n():\n    nonlocal r\n    assert x, 'm'\n",
    "x += 1\nx[1:2:3] = y[::]\n*a, b = c\n(x := 5)\n",
    "f(*args, k=v, **kw)\nf'{x!r:>{w}} {y}'\nb'by' + u'str' + '\\ud800'\n",
    "{x: y for x, y in z}\n{x for x in y}\n(x for x in y)\n{**m, 'k': v}\n",
    "a if b else c\n-x\n~y\n+z\n1 < 2 <= 3 != 4 in y not in z\n",
    "type Alias[T] = list[T]\n",
    "match p:\n    case 1 | -2:\n        pass\n    case [a, *rest, *_]:\n        pass\n"
    "    case {'k': v, **rest}:\n        pass\n    case Point(x, y=0):\n        pass\n"
    "    case None | True | False:\n        pass\n    case (x as y) if y:\n        pass\n"
    "    case _:\n        pass\n",
    "x = 0xffffffffffffffffffffffff + 123456789012345678901234567890 + 1.5 + 2j + ...\n",
};

TEST(DeepCopy, CloneModuleEqualsOriginal) {
  for (const char* source : kSources) {
    // Adds the source to a failure message, as the loop would otherwise not show which entry
    // failed.
    SCOPED_TRACE(source);
    ParsedModulePtr original = parse(source);
    ASSERT_TRUE(original);
    ParsedModulePtr copy = clone_module(*original);
    // Equality covers byte ranges too, so a clone must carry them over and not only the structure.
    EXPECT_EQ(dump(*copy), dump(*original));
  }
}

TEST(DeepCopy, CloneOutlivesOriginal) {
  for (const char* source : kSources) {
    SCOPED_TRACE(source);
    ParsedModulePtr original = parse(source);
    ASSERT_TRUE(original);
    // Kept as a string because the original is gone by the time of the comparison.
    const std::string before = dump(*original);
    ParsedModulePtr copy = clone_module(*original);
    original.reset();  // frees every node of the original
    // A pointer or string still held in the original's memory would be read after it was freed
    // here, so this line reaches every node of the copy.
    EXPECT_EQ(dump(*copy), before);
  }
}

TEST(DeepCopy, EditingTheCopyLeavesTheOriginal) {
  ParsedModulePtr original = parse("def f(a=1):\n    return a + [b][0]\n");
  ASSERT_TRUE(original);
  const std::string before = dump(*original);
  ParsedModulePtr copy = clone_module(*original);
  auto& def = as<FunctionDefStmt>(*copy->body[0]);
  // The new text is made in the copy's own arena, in keeping with the rule that a tree refers only
  // to its own memory.
  def.name = copy->arena.str("renamed");
  // The only body statement is the return, and its value is the sum `a + [b][0]`, whose left side
  // is the Name a.
  auto& ret = as<ReturnStmt>(*def.body[0]);
  auto& sum = as<BinOpExpr>(*ret.value);
  as<NameExpr>(*sum.left).id = copy->arena.str("other");
  // Removing the default touches the parameter list, which lies deeper than the statement and must
  // have been copied as well.
  def.args->args[0].default_value = nullptr;
  // Grows the list by a second pointer to the same return statement; if the original shared this
  // list, its dump would gain a statement.
  def.body.push_back(def.body[0]);
  EXPECT_EQ(dump(*original), before);
  // Shows that the edits took effect; without this the check above could pass with nothing
  // changed.
  EXPECT_NE(dump(*copy), before);
}

TEST(DeepCopy, CopiesLiveInTheTargetArena) {
  ParsedModulePtr original = parse("def f(a: int) -> str:\n    g(x, k=y)\n");
  ASSERT_TRUE(original);
  ParsedModule target;
  Stmt* copy = clone_stmt(*original->body[0], target.arena);
  auto& def = as<FunctionDefStmt>(*copy);
  // A copied polymorphic container does not take over the source's memory resource but falls back
  // to the default one, so a clone has to name the target arena for each string and list.
  // Comparing the resource pointers catches a missed one even for a string as short as "f", which
  // may need no allocation at all.
  EXPECT_EQ(def.name.get_allocator().resource(), target.arena.resource());
  EXPECT_EQ(def.body.get_allocator().resource(), target.arena.resource());
  EXPECT_EQ(def.args->args.get_allocator().resource(), target.arena.resource());
  EXPECT_EQ(def.args->args[0].arg->arg.get_allocator().resource(), target.arena.resource());
  // The sample has a function, a parameter and a call with a keyword, so the checks reach strings
  // at several depths.
  const auto& call = as<CallExpr>(*as<ExprStmt>(*def.body[0]).value);
  EXPECT_EQ(call.keywords[0]->arg.get_allocator().resource(), target.arena.resource());
  EXPECT_NE(copy, original->body[0]);

  // Must be taken before the reset below. The copy is then read through the target module alone,
  // whose arena holds it.
  const std::string expected = Dumper().of(*original->body[0]);
  target.body.push_back(copy);
  original.reset();
  EXPECT_EQ(Dumper().of(*target.body[0]), expected);
}

TEST(DeepCopy, StatementListsAndExpressions) {
  ParsedModulePtr original = parse("a = 1\nif b:\n    c(d)\nelse:\n    pass\n");
  ASSERT_TRUE(original);
  ParsedModule target;
  List<Stmt*> copies = clone_stmt_list(original->body, target.arena);
  // Fatal on mismatch, because the loop below indexes both lists with the same i.
  ASSERT_EQ(copies.size(), original->body.size());
  EXPECT_EQ(copies.get_allocator().resource(), target.arena.resource());
  for (std::size_t i = 0; i < copies.size(); ++i) {
    // Each side gets its own Dumper, as one stream would run the two texts together.
    EXPECT_EQ(Dumper().of(*copies[i]), Dumper().of(*original->body[i]));
  }
  const Expr& value = *as<AssignStmt>(*original->body[0]).value;
  Expr* expr_copy = clone_expr(value, target.arena);
  EXPECT_EQ(Dumper().of(*expr_copy), Dumper().of(value));
  // The optional variant passes null through, so callers can use it for fields that may be absent.
  EXPECT_EQ(clone_optional_expr(nullptr, target.arena), nullptr);
}

// Builds a constant by hand with a different mix of fields per element: "0" with no flag, "1000"
// marked negative and "2000" marked hex. Each element in turn holds a Complex constant, so the
// clone must descend two levels.
TEST(DeepCopy, NestedTupleConstants) {
  Arena source_arena;
  ConstantValue tuple(source_arena.resource());
  tuple.kind = ConstantKind::Tuple;
  for (int i = 0; i < 3; ++i) {
    // The reference is used only within this round, since the next emplace_back may move the
    // elements.
    ConstantValue& element = tuple.elts.emplace_back(source_arena.resource());
    element.kind = ConstantKind::Int;
    element.text = source_arena.str(std::to_string(i * 1000));
    element.int_negative = i == 1;
    element.int_hex = i == 2;
    // Nested under an Int on purpose of the check: the copy must take over elts whatever the kind
    // says.
    ConstantValue& inner = element.elts.emplace_back(source_arena.resource());
    inner.kind = ConstantKind::Complex;
    inner.real = 1.5;
    inner.imag = -2.0;
  }
  Arena target;
  // The copy itself is returned by value, while its list and strings must draw on the target
  // arena, as the resource checks below test.
  ConstantValue copy = clone_constant(tuple, target);
  ASSERT_EQ(copy.elts.size(), 3u);
  EXPECT_EQ(copy.kind, ConstantKind::Tuple);
  EXPECT_EQ(copy.elts.get_allocator().resource(), target.resource());
  for (int i = 0; i < 3; ++i) {
    const ConstantValue& element = copy.elts[static_cast<std::size_t>(i)];
    EXPECT_EQ(std::string_view(element.text), std::to_string(i * 1000));
    EXPECT_EQ(element.text.get_allocator().resource(), target.resource());
    EXPECT_EQ(element.int_negative, i == 1);
    EXPECT_EQ(element.int_hex, i == 2);
    // Fatal, because the next lines read elts[0].
    ASSERT_EQ(element.elts.size(), 1u);
    EXPECT_EQ(element.elts[0].kind, ConstantKind::Complex);
    EXPECT_EQ(element.elts[0].real, 1.5);
    EXPECT_EQ(element.elts[0].imag, -2.0);
  }
}

// Three shapes that nest one level per operator, each with kMaxTreeDepth operators. The parser
// must accept them, and clone_module as well as the Dumper, which calls itself once per level,
// must get through them.
TEST(DeepCopy, DeepestTrees) {
  const std::string sources[] = {
      [] {
        std::string s = "a";
        // Sums group to the left, so two rounds give `a+a+a`, read as `(a+a)+a`: the depth grows
        // along the left operand.
        for (int i = 0; i < kMaxTreeDepth; ++i) s += "+a";
        return s;
      }(),
      std::string(kMaxTreeDepth, '-') + "x",
      [] {
        std::string s = "a";
        // Each round wraps the chain so far in one more attribute, so `a.b.b` is two levels above
        // the Name.
        for (int i = 0; i < kMaxTreeDepth; ++i) s += ".b";
        return s;
      }(),
  };
  for (const std::string& source : sources) {
    ParsedModulePtr original = parse(source);
    ASSERT_TRUE(original);
    ParsedModulePtr copy = clone_module(*original);
    EXPECT_EQ(dump(*copy), dump(*original));
  }
}

}  // namespace
}  // namespace pyparse

// libFuzzer target for the Python parser.
//
// For any input the parser must return either a tree or an error text of the
// form "{description} at byte offset {n}" with n within the input. A tree
// must be well formed: required children present, every byte range inside
// the source and ordered, and parsing must be deterministic. A deep copy of
// the tree (clone_module) must describe the same tree once the original is
// gone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pyparse/deep_copy.h"
#include "pyparse/parser.h"
#include "pyparse/syntax_tree.h"

namespace {

using namespace pyparse;

// Parses each fuzz input and aborts through fail() on the first broken rule, since an abort is how
// libFuzzer notices a finding. A parsed tree goes through describe(), which builds a fresh
// Describer and walks statements, expressions and patterns by mutual recursion, appending to one
// string while it checks their shape. Equal strings then stand for equal trees, so the second
// parse and the clone are compared with the first by text alone. A failed parse takes the other
// path: check_error_text() takes its message apart, and a repeat parse has to give the same
// message.
[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  // The precision of %.*s must be an int. It also bounds the read, as a string_view need not end
  // in a null character.
  std::fprintf(stderr, "fuzz_parser: %s %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// Writes a canonical description of a tree while checking its shape.
class Describer {
 public:
  explicit Describer(uint32_t source_size) : size_(source_size) {}

  // Moves the text out, so call it once, after module().
  std::string take() { return std::move(out_); }

  // The root has no tag or range of its own. Type ignores follow the body without a count, which
  // works because nothing comes after them. A module with no statements and no ignores gives "0,".
  void module(const ParsedModule& m) {
    stmts(m.body);
    for (const TypeIgnore& t : m.type_ignores) {
      num(t.lineno);
      str(t.tag);
    }
  }

 private:
  // Accepts an empty range and one that ends exactly at the end of the source: with size_ 5, 5..5
  // passes, while 4..6 and 3..2 abort. The two tests together bound start as well. Parent and
  // child ranges are not compared with each other.
  void range(Range r) {
    if (r.start > r.end || r.end > size_) fail("bad node range");
    num(r.start);
    num(r.end);
  }
  void num(uint64_t v) {
    out_ += std::to_string(v);
    // The comma ends the number; without it 1 then 23 and 12 then 3 would both read "123".
    out_ += ',';
  }
  // The length goes first so that the edges of adjacent strings stay visible: "a", "bc" gives
  // "1,a2,bc", but "ab", "c" gives "2,ab1,c". It also keeps commas and brackets inside the text
  // from passing for structure.
  void str(std::string_view s) {
    num(s.size());
    out_ += s;
  }
  // Opens a node that close() has to end. An early return added between the two would leave the
  // bracket open and blur where the node stops.
  void tag(const char* name) {
    out_ += name;
    out_ += '(';
  }
  void close() { out_ += ')'; }

  template <class T>
  void need(const T* p, const char* what) {
    // fail() does not return, so callers may dereference the pointer straight after need().
    if (p == nullptr) fail("missing required child:", what);
  }

  // The count precedes the items, so a statement that moves from a body to the orelse after it
  // changes the text. An empty list is accepted and writes "0,"; blocks that must hold something
  // go through nonempty().
  void stmts(const List<Stmt*>& list) {
    num(list.size());
    for (const Stmt* s : list) {
      need(s, "statement");
      stmt(*s);
    }
  }
  void exprs(const List<Expr*>& list) {
    num(list.size());
    for (const Expr* e : list) {
      need(e, "list element");
      expr(*e);
    }
  }
  // A dash holds the place of an absent child. For a slice it tells a lone lower bound (node,
  // dash, dash) from a lone upper one (dash, node, dash).
  void opt(const Expr* e) {
    if (e == nullptr) {
      out_ += '-';
    } else {
      expr(*e);
    }
  }
  void req(const Expr* e, const char* what) {
    need(e, what);
    expr(*e);
  }
  void patterns(const List<Pattern*>& list) {
    num(list.size());
    for (const Pattern* p : list) {
      need(p, "pattern");
      pattern(*p);
    }
  }
  // Null is legal for vararg and kwarg, which come straight from arguments(); params() rules it
  // out before calling here.
  void arg(const Arg* a) {
    if (a == nullptr) {
      out_ += '-';
      return;
    }
    tag("arg");
    range(a->range);
    str(a->arg);
    opt(a->annotation);
    num(a->has_type_comment);
    close();
  }
  void params(const List<Parameter>& list) {
    num(list.size());
    for (const Parameter& p : list) {
      need(p.arg, "parameter arg");
      arg(p.arg);
      // Written beside its own parameter, so a default attached to the wrong one changes the text.
      opt(p.default_value);
    }
  }
  // The groups go out in a fixed order, with a count for the lists and a dash for an absent vararg
  // or kwarg, so a parameter that lands in the wrong group shows up.
  void arguments(const Arguments* a) {
    need(a, "arguments");
    tag("arguments");
    params(a->posonlyargs);
    params(a->args);
    arg(a->vararg);
    params(a->kwonlyargs);
    arg(a->kwarg);
    close();
  }
  void keywords(const List<Keyword*>& list) {
    num(list.size());
    for (const Keyword* k : list) {
      need(k, "keyword");
      tag("keyword");
      range(k->range);
      // An argument such as **d has no name. The flag keeps that apart from a name that is present
      // but empty: the first writes "0,", the second "1,0,".
      num(k->has_arg);
      if (k->has_arg) str(k->arg);
      req(k->value, "keyword value");
      close();
    }
  }
  void comprehensions(const List<Comprehension*>& list) {
    if (list.empty()) fail("comprehension without generators");
    num(list.size());
    for (const Comprehension* c : list) {
      need(c, "comprehension");
      tag("comprehension");
      req(c->target, "comprehension target");
      req(c->iter, "comprehension iter");
      exprs(c->ifs);
      num(c->is_async);
      close();
    }
  }
  void type_params(const List<TypeParam*>& list) {
    num(list.size());
    for (const TypeParam* t : list) {
      need(t, "type param");
      tag(type_param_kind_name(t->kind));
      range(t->range);
      str(t->name);
      opt(t->bound);
      close();
    }
  }
  void constant(const ConstantValue& c) {
    // The kind goes first, so the text "a" as Str does not compare equal to "a" as Bytes.
    num(static_cast<int>(c.kind));
    switch (c.kind) {
      case ConstantKind::Bool:
        num(c.boolean);
        break;
      case ConstantKind::Str:
      case ConstantKind::Bytes:
        str(c.text);
        break;
      case ConstantKind::Int:
        if (c.text.empty()) fail("empty integer digits");
        str(c.text);
        num(c.int_negative);
        num(c.int_hex);
        break;
      case ConstantKind::Float:
      case ConstantKind::Complex: {
        // Compare bit patterns: NaN never arises but inf does.
        char buf[64];
        // %a prints the exact binary value, so neighbouring doubles, and 0.0 and -0.0, stay
        // distinct where a short decimal form could merge them. In the usual form a double takes
        // at most 24 characters, as in -0x1.fffffffffffffp+1023, so two with a slash and the
        // terminator need 50 of the 64 bytes. Float writes imag too, so that field must hold a
        // steady value there.
        std::snprintf(buf, sizeof buf, "%a/%a", c.real, c.imag);
        out_ += buf;
        break;
      }
      case ConstantKind::Tuple:
        // Constants get no brackets, so this count is what marks where a nested tuple ends.
        num(c.elts.size());
        for (const ConstantValue& e : c.elts) constant(e);
        break;
      case ConstantKind::None:
      case ConstantKind::Ellipsis:
        break;
    }
  }

  // Tag and range come first; then the case picks the struct for as<>(), and kinds that share a
  // struct share a case. There is no default branch, so a kind without a case would be described
  // by tag and range alone and its children would go unchecked.
  void expr(const Expr& e) {
    tag(expr_kind_name(e.kind));
    range(e.range);
    switch (e.kind) {
      case ExprKind::BoolOp: {
        const auto& x = as<BoolOpExpr>(e);
        num(static_cast<int>(x.op));
        // Two is the floor rather than the exact count, as a or b or c can be one node with three
        // values.
        if (x.values.size() < 2) fail("BoolOp with fewer than two values");
        exprs(x.values);
        break;
      }
      case ExprKind::NamedExpr: {
        const auto& x = as<NamedExprExpr>(e);
        req(x.target, "NamedExpr target");
        req(x.value, "NamedExpr value");
        break;
      }
      case ExprKind::BinOp: {
        const auto& x = as<BinOpExpr>(e);
        req(x.left, "BinOp left");
        num(static_cast<int>(x.op));
        req(x.right, "BinOp right");
        break;
      }
      case ExprKind::UnaryOp: {
        const auto& x = as<UnaryOpExpr>(e);
        num(static_cast<int>(x.op));
        req(x.operand, "UnaryOp operand");
        break;
      }
      case ExprKind::Lambda: {
        const auto& x = as<LambdaExpr>(e);
        arguments(x.args);
        req(x.body, "Lambda body");
        break;
      }
      case ExprKind::IfExp: {
        const auto& x = as<IfExpExpr>(e);
        req(x.test, "IfExp test");
        req(x.body, "IfExp body");
        req(x.orelse, "IfExp orelse");
        break;
      }
      case ExprKind::Dict: {
        const auto& x = as<DictExpr>(e);
        if (x.keys.size() != x.values.size()) fail("Dict keys and values differ in length");
        num(x.keys.size());
        // A null key is legal and stands for an unpacked mapping: {**d} has one null key, paired
        // by index with the value d. The values themselves may not be null, which exprs() checks.
        for (const Expr* k : x.keys) opt(k);
        exprs(x.values);
        break;
      }
      case ExprKind::Set:
        exprs(as<SetExpr>(e).elts);
        break;
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp: {
        const auto& x = as<ComprehensionExpr>(e);
        req(x.elt, "comprehension elt");
        comprehensions(x.generators);
        break;
      }
      case ExprKind::DictComp: {
        const auto& x = as<DictCompExpr>(e);
        req(x.key, "DictComp key");
        req(x.value, "DictComp value");
        comprehensions(x.generators);
        break;
      }
      case ExprKind::Await:
        req(as<AwaitExpr>(e).value, "Await value");
        break;
      case ExprKind::Yield:
        opt(as<YieldExpr>(e).value);
        break;
      case ExprKind::YieldFrom:
        req(as<YieldFromExpr>(e).value, "YieldFrom value");
        break;
      case ExprKind::Compare: {
        const auto& x = as<CompareExpr>(e);
        req(x.left, "Compare left");
        // a < b < c is one node with left a, two ops and two comparators, so both lists need the
        // same length and at least one entry.
        if (x.ops.empty() || x.ops.size() != x.comparators.size()) fail("Compare ops mismatch");
        for (CmpOpKind op : x.ops) num(static_cast<int>(op));
        exprs(x.comparators);
        break;
      }
      case ExprKind::Call: {
        const auto& x = as<CallExpr>(e);
        req(x.func, "Call func");
        exprs(x.args);
        keywords(x.keywords);
        break;
      }
      case ExprKind::FormattedValue: {
        const auto& x = as<FormattedValueExpr>(e);
        req(x.value, "FormattedValue value");
        if (x.conversion != -1 && x.conversion != 's' && x.conversion != 'r' &&
            x.conversion != 'a') {
          fail("bad conversion");
        }
        // Adding one maps -1, meaning no conversion, to 0 before the unsigned cast, which would
        // otherwise turn it into 18446744073709551615. An 's' (115) becomes 116.
        num(static_cast<uint64_t>(x.conversion + 1));
        if (x.format_spec != nullptr && x.format_spec->kind != ExprKind::JoinedStr) {
          fail("format_spec is not a JoinedStr");
        }
        opt(x.format_spec);
        break;
      }
      case ExprKind::JoinedStr:
        exprs(as<JoinedStrExpr>(e).values);
        break;
      case ExprKind::Constant: {
        const auto& x = as<ConstantExpr>(e);
        constant(x.value);
        num(x.kind_u);
        break;
      }
      case ExprKind::Attribute: {
        const auto& x = as<AttributeExpr>(e);
        req(x.value, "Attribute value");
        str(x.attr);
        num(static_cast<int>(x.ctx));
        break;
      }
      case ExprKind::Subscript: {
        const auto& x = as<SubscriptExpr>(e);
        req(x.value, "Subscript value");
        req(x.slice, "Subscript slice");
        num(static_cast<int>(x.ctx));
        break;
      }
      case ExprKind::Starred: {
        const auto& x = as<StarredExpr>(e);
        req(x.value, "Starred value");
        num(static_cast<int>(x.ctx));
        break;
      }
      case ExprKind::Name: {
        const auto& x = as<NameExpr>(e);
        if (x.id.empty()) fail("empty Name id");
        str(x.id);
        num(static_cast<int>(x.ctx));
        break;
      }
      case ExprKind::List:
      case ExprKind::Tuple: {
        const auto& x = as<SequenceExpr>(e);
        exprs(x.elts);
        num(static_cast<int>(x.ctx));
        break;
      }
      case ExprKind::Slice: {
        const auto& x = as<SliceExpr>(e);
        opt(x.lower);
        opt(x.upper);
        opt(x.step);
        break;
      }
    }
    close();
  }

  // Same scheme as expr(). It crosses into expr() for values, mapping keys and class references,
  // and comes back to itself through patterns().
  void pattern(const Pattern& p) {
    tag(pattern_kind_name(p.kind));
    range(p.range);
    switch (p.kind) {
      case PatternKind::MatchValue:
        req(as<MatchValuePattern>(p).value, "MatchValue value");
        break;
      case PatternKind::MatchSingleton:
        constant(as<MatchSingletonPattern>(p).value);
        break;
      case PatternKind::MatchSequence:
        patterns(as<MatchSequencePattern>(p).patterns);
        break;
      case PatternKind::MatchMapping: {
        const auto& x = as<MatchMappingPattern>(p);
        if (x.keys.size() != x.patterns.size()) fail("MatchMapping keys and patterns differ");
        exprs(x.keys);
        patterns(x.patterns);
        num(x.has_rest);
        if (x.has_rest) str(x.rest);
        break;
      }
      case PatternKind::MatchClass: {
        const auto& x = as<MatchClassPattern>(p);
        req(x.cls, "MatchClass cls");
        patterns(x.patterns);
        // Names and patterns are parallel lists paired by index: C(x=1, y=2) gives the names x and
        // y and two patterns.
        if (x.kwd_attrs.size() != x.kwd_patterns.size()) fail("MatchClass keywords differ");
        num(x.kwd_attrs.size());
        for (const Str& s : x.kwd_attrs) str(s);
        patterns(x.kwd_patterns);
        break;
      }
      case PatternKind::MatchStar: {
        const auto& x = as<MatchStarPattern>(p);
        num(x.has_name);
        if (x.has_name) str(x.name);
        break;
      }
      case PatternKind::MatchAs: {
        const auto& x = as<MatchAsPattern>(p);
        // pattern() takes a reference, so null is handled here the way opt() does it for
        // expressions. Pattern and name may both be absent, as for the wildcard _.
        if (x.pattern != nullptr) {
          pattern(*x.pattern);
        } else {
          out_ += '-';
        }
        num(x.has_name);
        if (x.has_name) str(x.name);
        break;
      }
      case PatternKind::MatchOr:
        patterns(as<MatchOrPattern>(p).patterns);
        break;
    }
    close();
  }

  // Nested blocks recurse, so stack depth follows the nesting of the source. Parts that may be
  // left out, such as orelse and finalbody, go through stmts(); blocks that need a statement go
  // through nonempty().
  void stmt(const Stmt& s) {
    tag(stmt_kind_name(s.kind));
    range(s.range);
    switch (s.kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef: {
        const auto& x = as<FunctionDefStmt>(s);
        str(x.name);
        arguments(x.args);
        nonempty(x.body, "function body");
        exprs(x.decorator_list);
        opt(x.returns);
        num(x.has_type_comment);
        type_params(x.type_params);
        break;
      }
      case StmtKind::ClassDef: {
        const auto& x = as<ClassDefStmt>(s);
        str(x.name);
        exprs(x.bases);
        keywords(x.keywords);
        nonempty(x.body, "class body");
        exprs(x.decorator_list);
        type_params(x.type_params);
        break;
      }
      case StmtKind::Return:
        opt(as<ReturnStmt>(s).value);
        break;
      case StmtKind::Delete:
        exprs(as<DeleteStmt>(s).targets);
        break;
      case StmtKind::Assign: {
        const auto& x = as<AssignStmt>(s);
        // a = b = 1 is one Assign with two targets and one value.
        if (x.targets.empty()) fail("Assign without targets");
        exprs(x.targets);
        req(x.value, "Assign value");
        num(x.has_type_comment);
        break;
      }
      case StmtKind::TypeAlias: {
        const auto& x = as<TypeAliasStmt>(s);
        req(x.name, "TypeAlias name");
        type_params(x.type_params);
        req(x.value, "TypeAlias value");
        break;
      }
      case StmtKind::AugAssign: {
        const auto& x = as<AugAssignStmt>(s);
        req(x.target, "AugAssign target");
        num(static_cast<int>(x.op));
        req(x.value, "AugAssign value");
        break;
      }
      case StmtKind::AnnAssign: {
        const auto& x = as<AnnAssignStmt>(s);
        req(x.target, "AnnAssign target");
        req(x.annotation, "AnnAssign annotation");
        opt(x.value);
        num(x.simple);
        break;
      }
      case StmtKind::For:
      case StmtKind::AsyncFor: {
        const auto& x = as<ForStmt>(s);
        req(x.target, "For target");
        req(x.iter, "For iter");
        nonempty(x.body, "for body");
        stmts(x.orelse);
        num(x.has_type_comment);
        break;
      }
      case StmtKind::While:
      case StmtKind::If: {
        const auto& x = as<WhileIfStmt>(s);
        req(x.test, "test");
        nonempty(x.body, "body");
        stmts(x.orelse);
        break;
      }
      case StmtKind::With:
      case StmtKind::AsyncWith: {
        const auto& x = as<WithStmt>(s);
        if (x.items.empty()) fail("With without items");
        num(x.items.size());
        // Items are written without tag or range; the count, the required expression and the dash
        // for a missing target keep them apart.
        for (const WithItem* item : x.items) {
          need(item, "withitem");
          req(item->context_expr, "withitem context_expr");
          opt(item->optional_vars);
        }
        nonempty(x.body, "with body");
        num(x.has_type_comment);
        break;
      }
      case StmtKind::Match: {
        const auto& x = as<MatchStmt>(s);
        req(x.subject, "Match subject");
        if (x.cases.empty()) fail("Match without cases");
        num(x.cases.size());
        for (const MatchCase* c : x.cases) {
          need(c, "match_case");
          // Has to precede the dereference that follows. The guard may be null and then writes a
          // dash.
          need(c->pattern, "match_case pattern");
          pattern(*c->pattern);
          opt(c->guard);
          nonempty(c->body, "case body");
        }
        break;
      }
      case StmtKind::Raise: {
        const auto& x = as<RaiseStmt>(s);
        opt(x.exc);
        opt(x.cause);
        break;
      }
      case StmtKind::Try:
      case StmtKind::TryStar: {
        const auto& x = as<TryStmt>(s);
        nonempty(x.body, "try body");
        num(x.handlers.size());
        // Zero handlers are accepted, as try/finally has none. A bare except writes a dash for its
        // type.
        for (const ExceptHandler* h : x.handlers) {
          need(h, "ExceptHandler");
          tag("ExceptHandler");
          range(h->range);
          opt(h->type);
          num(h->has_name);
          if (h->has_name) str(h->name);
          nonempty(h->body, "handler body");
          close();
        }
        stmts(x.orelse);
        stmts(x.finalbody);
        break;
      }
      case StmtKind::Assert: {
        const auto& x = as<AssertStmt>(s);
        req(x.test, "Assert test");
        opt(x.msg);
        break;
      }
      case StmtKind::Import:
        aliases(as<ImportStmt>(s).names);
        break;
      case StmtKind::ImportFrom: {
        const auto& x = as<ImportFromStmt>(s);
        // from . import x has no module and level 1, so a missing module is a flag here and not an
        // error.
        num(x.has_module);
        if (x.has_module) str(x.module);
        aliases(x.names);
        num(x.level);
        break;
      }
      case StmtKind::Global:
      case StmtKind::Nonlocal: {
        const auto& x = as<GlobalStmt>(s);
        num(x.names.size());
        for (const Str& n : x.names) str(n);
        break;
      }
      case StmtKind::Expr:
        req(as<ExprStmt>(s).value, "Expr value");
        break;
      case StmtKind::Pass:
      case StmtKind::Break:
      case StmtKind::Continue:
        break;
    }
    close();
  }

  // The second argument names the block in the abort message, since this one check serves many
  // statement kinds.
  void nonempty(const List<Stmt*>& body, const char* what) {
    if (body.empty()) fail("empty block:", what);
    stmts(body);
  }
  // Serves both import forms, neither of which may have an empty list. asname goes out only under
  // its flag, so import a and import a as a stay distinct.
  void aliases(const List<Alias*>& list) {
    if (list.empty()) fail("import without names");
    num(list.size());
    for (const Alias* a : list) {
      need(a, "alias");
      tag("alias");
      range(a->range);
      str(a->name);
      num(a->has_asname);
      if (a->has_asname) str(a->asname);
      close();
    }
  }

  // Source length in bytes; a range may end at it but not past it.
  uint32_t size_;
  // Grows through the whole walk and is not cleared between calls, so a second tree needs a second
  // Describer.
  std::string out_;
};

std::string describe(const ParsedModule& m, uint32_t size) {
  Describer d(size);
  d.module(m);
  return d.take();
}

void check_error_text(const std::string& error, size_t size) {
  static constexpr std::string_view kMarker = " at byte offset ";
  // Searches from the end, so a description that happens to contain the marker is still split at
  // the last one. A match at 0 means the description is empty.
  const size_t at = error.rfind(kMarker);
  if (at == std::string::npos || at == 0) fail("error text without offset:", error);
  const std::string_view digits = std::string_view(error).substr(at + kMarker.size());
  // Ten digits are enough for 4294967295, the largest uint32_t, and keep the sum below far from
  // overflowing uint64_t.
  if (digits.empty() || digits.size() > 10) fail("bad offset in error text:", error);
  uint64_t offset = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') fail("bad offset in error text:", error);
    offset = offset * 10 + static_cast<uint64_t>(c - '0');
  }
  // An offset equal to size passes, so an error may sit at the very end. For empty input, 0 is the
  // only offset accepted.
  if (offset > size) fail("error offset past the end of the source:", error);
}

}  // namespace

// The outcome of the first parse picks the path. The view only points into data, which libFuzzer
// owns, so it must not be kept beyond this call.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  ParseOutcome outcome = parse_python_module(source, "<fuzz>");
  if (!outcome.ok()) {
    check_error_text(outcome.error, size);
    // A failed parse must fail the same way every time.
    ParseOutcome again = parse_python_module(source, "<fuzz>");
    if (again.ok() || again.error != outcome.error) fail("parse is not deterministic");
    return 0;
  }
  if (!outcome.error.empty()) fail("tree together with an error text:", outcome.error);
  const auto source_size = static_cast<uint32_t>(size);
  // Taken before the original tree is released; the string owns its text and outlives it.
  const std::string first = describe(*outcome.module, source_size);

  // The different file name checks that the tree's description does not depend on it. ok() is
  // tested first, so a failed second parse is not dereferenced.
  ParseOutcome again = parse_python_module(source, "<other>");
  if (!again.ok() || describe(*again.module, source_size) != first) {
    fail("parse is not deterministic");
  }

  ParsedModulePtr copy = clone_module(*outcome.module);
  outcome.module.reset();  // the copy must not share memory with the original
  // The null test guards the dereference. Describing the copy only after the reset makes the walk
  // read its nodes and strings with the original already released.
  if (copy == nullptr || describe(*copy, source_size) != first) fail("clone differs from original");
  return 0;
}

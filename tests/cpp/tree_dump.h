// Text dump of a parsed module for tests: the form of
// tests/cpp/ast_dump.py, which writes the same text for CPython's ast.
//
//   Kind(field=value, ...)@start-end   located nodes (byte offsets)
//   Kind(field=value, ...)             other nodes
// A dumper made with `with_ranges` false leaves out every "@start-end", so
// trees that differ only in byte ranges (an edited body and the parse of
// its expected source) dump alike.
// Strings are quoted with ' and every byte outside printable ASCII (and
// the quote and backslash) written as \xHH; floats with %.17g.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "pyparse/syntax_tree.h"

namespace pyparse::testing {

// Writes a parsed module as one line of text by walking the tree recursively and appending to a
// single string. dump() starts the walk; stmt(), expr() and pattern() each print the kind name,
// switch on the kind to write its fields in a fixed order, then close the parenthesis and add the
// byte range. List helpers handle the brackets and commas, and field() decides on separators by
// looking at the last character written, so pieces must be appended strictly in output order.
// Because tests compare dumps as text, a change in field order or spelling affects every
// comparison with text made elsewhere.
class TreeDumper {
 public:
  explicit TreeDumper(bool with_ranges = true) : with_ranges_(with_ranges) {}

  std::string dump(const ParsedModule& m) {
    // Clearing the buffer first lets one dumper be used for several modules in turn.
    out_.clear();
    out_ += "Module(body=";
    stmts(m.body);
    out_ += ", type_ignores=[";
    for (size_t i = 0; i < m.type_ignores.size(); ++i) {
      if (i) out_ += ", ";
      out_ += "TypeIgnore(lineno=" + std::to_string(m.type_ignores[i].lineno) + ", tag=";
      // Tags can hold a line ending, which quoting turns into \x0a, so the dump stays on one line.
      quote(m.type_ignores[i].tag);
      out_ += ")";
    }
    out_ += "])";
    return out_;
  }

 private:
  std::string out_;
  // Read only in loc(), so every range in the output is switched on or off together.
  bool with_ranges_ = true;

  // Writes text between single quotes, after the prefix character if there is one. Bytes are
  // escaped one at a time without decoding, so an é stored as UTF-8 comes out as \xc3\xa9.
  void quote(std::string_view s, char prefix = 0) {
    if (prefix) out_ += prefix;
    out_ += '\'';
    // The bytes are taken as unsigned because a plain char may be signed: values from 0x80 up
    // would then be negative and be printed by %02x with extra leading digits.
    for (unsigned char c : s) {
      if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
        out_ += static_cast<char>(c);
      } else {
        // An escape takes four characters and the terminating null, which fits in the eight bytes.
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out_ += buf;
      }
    }
    out_ += '\'';
  }
  void loc(Range r) {
    if (!with_ranges_) return;
    out_ += "@" + std::to_string(r.start) + "-" + std::to_string(r.end);
  }
  // Starts a "name=" entry and puts a comma before it unless the last character is an opening
  // parenthesis, which marks the first field of a node. The caller must have written the "Kind("
  // part already, since back() needs a non-empty string. A quoted value can't confuse the test,
  // because it ends with its closing quote even if its text ends in a parenthesis.
  void field(const char* name) {
    if (out_.back() != '(') out_ += ", ";
    out_ += name;
    out_ += '=';
  }
  void none() { out_ += "None"; }
  void ctx(ExprContext c) { out_ += expr_context_name(c); }
  // The flag, not the text, decides whether a name is present, so a missing name prints None and
  // an empty one prints ''.
  void opt_name(bool has, const Str& s) {
    if (has) {
      quote(s);
    } else {
      none();
    }
  }

  // Converts a hexadecimal string of any length to decimal without a big-integer type, by
  // multiplying the digits so far by 16 and adding the next one. Input is expected as bare
  // lowercase digits with no 0x prefix. For "1f" the digits go from 0 to 1; then 1 * 16 + 15 = 31
  // leaves 1 with carry 3, and the stored 1, 3 is read backwards as "31".
  static std::string hex_to_decimal(std::string_view hex) {
    std::vector<int> digits{0};  // little-endian decimal digits
    for (char h : hex) {
      int v = h <= '9' ? h - '0' : h - 'a' + 10;
      // The new hex digit enters as the initial carry, so one pass over the digits does both the
      // multiplication and the addition. The largest step is 9 * 16 + 15 = 159, so the carry stays
      // at 15 or below and an int is ample.
      int carry = v;
      for (int& d : digits) {
        int x = d * 16 + carry;
        d = x % 10;
        carry = x / 10;
      }
      // What is left after the top digit can be as high as 15 and so may need two new digits,
      // hence a loop and not a single push.
      while (carry) {
        digits.push_back(carry % 10);
        carry /= 10;
      }
    }
    std::string s;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) s += static_cast<char>('0' + *it);
    size_t nz = s.find_first_not_of('0');
    // Zero has no non-zero digit to start from and must still print as "0"; an empty input ends up
    // here as well.
    return nz == std::string::npos ? "0" : s.substr(nz);
  }
  // Seventeen significant digits are enough to tell any two different finite doubles apart, so 0.1
  // prints as 0.10000000000000001. A literal too large for a double, such as 1e999, is held as
  // infinity and prints as inf.
  void real(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    out_ += buf;
  }
  // Writes a literal value. It calls itself for tuples, whose elements are constants too, and
  // serves both constant expressions and singleton patterns.
  void constant(const ConstantValue& v) {
    switch (v.kind) {
      case ConstantKind::None:
        out_ += "None";
        break;
      case ConstantKind::Bool:
        out_ += v.boolean ? "True" : "False";
        break;
      case ConstantKind::Str:
        quote(v.text);
        break;
      case ConstantKind::Bytes:
        // The b prefix keeps the bytes b'a' distinct from the string 'a'.
        quote(v.text, 'b');
        break;
      case ConstantKind::Int:
        // The sign is stored apart from the digits, so it is written first whichever form the
        // digits have.
        if (v.int_negative) out_ += '-';
        // The flag says how the digits are stored. Hexadecimal ones are converted so that the dump
        // is decimal in both cases; other digits are copied as they are.
        out_ += v.int_hex ? hex_to_decimal(v.text) : std::string(v.text);
        break;
      case ConstantKind::Float:
        real(v.real);
        break;
      case ConstantKind::Complex:
        out_ += "complex(";
        real(v.real);
        out_ += ", ";
        real(v.imag);
        out_ += ")";
        break;
      case ConstantKind::Ellipsis:
        out_ += "...";
        break;
      case ConstantKind::Tuple:
        out_ += "(";
        // A tuple with one element prints as "(1)", without the trailing comma Python would use.
        for (size_t i = 0; i < v.elts.size(); ++i) {
          if (i) out_ += ", ";
          constant(v.elts[i]);
        }
        out_ += ")";
        break;
    }
  }

  // Elements are dereferenced directly, so a statement list must not contain null pointers. An
  // empty list prints as [].
  void stmts(const List<Stmt*>& l) {
    out_ += '[';
    for (size_t i = 0; i < l.size(); ++i) {
      if (i) out_ += ", ";
      stmt(*l[i]);
    }
    out_ += ']';
  }
  // Unlike stmts() and patterns(), this accepts null elements and prints them as None. Dictionary
  // keys need that: in Python's ast the key of a ** entry is None, so {**a, 'b': 1} has two keys,
  // the first of them None.
  void exprs(const List<Expr*>& l) {
    out_ += '[';
    for (size_t i = 0; i < l.size(); ++i) {
      if (i) out_ += ", ";
      opt_expr(l[i]);
    }
    out_ += ']';
  }
  void patterns(const List<Pattern*>& l) {
    out_ += '[';
    for (size_t i = 0; i < l.size(); ++i) {
      if (i) out_ += ", ";
      pattern(*l[i]);
    }
    out_ += ']';
  }
  void names(const List<Str>& l) {
    out_ += '[';
    for (size_t i = 0; i < l.size(); ++i) {
      if (i) out_ += ", ";
      quote(l[i]);
    }
    out_ += ']';
  }
  void opt_expr(const Expr* e) {
    if (e) {
      expr(*e);
    } else {
      none();
    }
  }
  // A null pointer prints None, which lets the * and ** parameters go through here whether or not
  // the function has them.
  void arg(const Arg* a) {
    if (!a) return none();
    out_ += "arg(";
    field("arg");
    quote(a->arg);
    field("annotation");
    opt_expr(a->annotation);
    field("type_comment");
    opt_name(a->has_type_comment, a->type_comment);
    out_ += ')';
    loc(a->range);
  }
  // Prints parameters in the layout of Python's ast, where defaults are kept in lists apart from
  // the parameters, while this tree stores each default with its parameter. For "a, b=1, *, c,
  // d=2" it writes kw_defaults with None and 2, and defaults with just 1.
  void arguments(const Arguments& a) {
    out_ += "arguments(";
    auto arglist = [&](const List<Parameter>& l) {
      out_ += '[';
      for (size_t i = 0; i < l.size(); ++i) {
        if (i) out_ += ", ";
        arg(l[i].arg);
      }
      out_ += ']';
    };
    field("posonlyargs");
    arglist(a.posonlyargs);
    field("args");
    arglist(a.args);
    field("vararg");
    arg(a.vararg);
    field("kwonlyargs");
    arglist(a.kwonlyargs);
    // One entry for each keyword-only parameter, with None where there is no default, so position
    // links a default to its parameter.
    field("kw_defaults");
    out_ += '[';
    for (size_t i = 0; i < a.kwonlyargs.size(); ++i) {
      if (i) out_ += ", ";
      opt_expr(a.kwonlyargs[i].default_value);
    }
    out_ += ']';
    field("kwarg");
    arg(a.kwarg);
    field("defaults");
    out_ += '[';
    // Parameters without a default are skipped, so an index can't tell whether a comma is due and
    // a flag does it instead.
    bool first = true;
    // Positional-only parameters come first because both groups share one defaults list, which
    // Python's ast matches to the last parameters of the two groups taken together.
    for (const auto* l : {&a.posonlyargs, &a.args}) {
      for (const auto& p : *l) {
        if (!p.default_value) continue;
        if (!first) out_ += ", ";
        first = false;
        expr(*p.default_value);
      }
    }
    out_ += "])";
  }
  void keywords(const List<Keyword*>& l) {
    out_ += '[';
    for (size_t i = 0; i < l.size(); ++i) {
      if (i) out_ += ", ";
      out_ += "keyword(";
      field("arg");
      // A ** argument in a call has no name and prints arg=None; its expression follows as the
      // value.
      opt_name(l[i]->has_arg, l[i]->arg);
      field("value");
      expr(*l[i]->value);
      out_ += ')';
      loc(l[i]->range);
    }
    out_ += ']';
  }
  void type_params(const List<TypeParam*>& l) {
    out_ += '[';
    for (size_t i = 0; i < l.size(); ++i) {
      if (i) out_ += ", ";
      const TypeParam& t = *l[i];
      out_ += type_param_kind_name(t.kind);
      out_ += '(';
      field("name");
      quote(t.name);
      // Only a TypeVar can carry a bound, so the field is left out for the other kinds rather than
      // printed as None.
      if (t.kind == TypeParamKind::TypeVar) {
        field("bound");
        opt_expr(t.bound);
      }
      out_ += ')';
      loc(t.range);
    }
    out_ += ']';
  }
  // Writes the for clauses of a comprehension in source order. They get no byte range, as Python's
  // ast gives them none, and is_async is a 1 or 0 rather than a bool for the same reason.
  void comprehensions(const List<Comprehension*>& l) {
    out_ += '[';
    for (size_t i = 0; i < l.size(); ++i) {
      if (i) out_ += ", ";
      out_ += "comprehension(";
      field("target");
      expr(*l[i]->target);
      field("iter");
      expr(*l[i]->iter);
      field("ifs");
      exprs(l[i]->ifs);
      field("is_async");
      out_ += l[i]->is_async ? "1" : "0";
      out_ += ')';
    }
    out_ += ']';
  }

  // Kinds that share a node type, such as the plain and async forms, also share a case; the name
  // written first is what tells them apart. Each cast has to name the type that belongs to the
  // kind in its case label.
  void stmt(const Stmt& s) {
    out_ += stmt_kind_name(s.kind);
    out_ += '(';
    switch (s.kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef: {
        auto& f = as<FunctionDefStmt>(s);
        field("name");
        quote(f.name);
        field("args");
        arguments(*f.args);
        field("body");
        stmts(f.body);
        field("decorator_list");
        exprs(f.decorator_list);
        field("returns");
        opt_expr(f.returns);
        field("type_comment");
        opt_name(f.has_type_comment, f.type_comment);
        field("type_params");
        type_params(f.type_params);
        break;
      }
      case StmtKind::ClassDef: {
        auto& c = as<ClassDefStmt>(s);
        field("name");
        quote(c.name);
        field("bases");
        exprs(c.bases);
        field("keywords");
        keywords(c.keywords);
        field("body");
        stmts(c.body);
        field("decorator_list");
        exprs(c.decorator_list);
        field("type_params");
        type_params(c.type_params);
        break;
      }
      case StmtKind::Return:
        field("value");
        opt_expr(as<ReturnStmt>(s).value);
        break;
      case StmtKind::Delete:
        field("targets");
        exprs(as<DeleteStmt>(s).targets);
        break;
      case StmtKind::Assign: {
        auto& a = as<AssignStmt>(s);
        field("targets");
        exprs(a.targets);
        field("value");
        expr(*a.value);
        field("type_comment");
        opt_name(a.has_type_comment, a.type_comment);
        break;
      }
      case StmtKind::TypeAlias: {
        auto& a = as<TypeAliasStmt>(s);
        field("name");
        expr(*a.name);
        field("type_params");
        type_params(a.type_params);
        field("value");
        expr(*a.value);
        break;
      }
      case StmtKind::AugAssign: {
        auto& a = as<AugAssignStmt>(s);
        field("target");
        expr(*a.target);
        field("op");
        out_ += bin_op_name(a.op);
        field("value");
        expr(*a.value);
        break;
      }
      case StmtKind::AnnAssign: {
        auto& a = as<AnnAssignStmt>(s);
        field("target");
        expr(*a.target);
        field("annotation");
        expr(*a.annotation);
        field("value");
        opt_expr(a.value);
        field("simple");
        // Python's ast stores this as a number. A parenthesised target such as (w): str isn't
        // simple and has 0.
        out_ += a.simple ? "1" : "0";
        break;
      }
      case StmtKind::For:
      case StmtKind::AsyncFor: {
        auto& f = as<ForStmt>(s);
        field("target");
        expr(*f.target);
        field("iter");
        expr(*f.iter);
        field("body");
        stmts(f.body);
        field("orelse");
        stmts(f.orelse);
        field("type_comment");
        opt_name(f.has_type_comment, f.type_comment);
        break;
      }
      case StmtKind::While:
      case StmtKind::If: {
        auto& w = as<WhileIfStmt>(s);
        field("test");
        expr(*w.test);
        field("body");
        stmts(w.body);
        field("orelse");
        stmts(w.orelse);
        break;
      }
      case StmtKind::With:
      case StmtKind::AsyncWith: {
        auto& w = as<WithStmt>(s);
        field("items");
        out_ += '[';
        for (size_t i = 0; i < w.items.size(); ++i) {
          if (i) out_ += ", ";
          // With items and match cases have no byte range, unlike the exception handlers further
          // down.
          out_ += "withitem(";
          field("context_expr");
          expr(*w.items[i]->context_expr);
          field("optional_vars");
          opt_expr(w.items[i]->optional_vars);
          out_ += ')';
        }
        out_ += ']';
        field("body");
        stmts(w.body);
        field("type_comment");
        opt_name(w.has_type_comment, w.type_comment);
        break;
      }
      case StmtKind::Match: {
        auto& m = as<MatchStmt>(s);
        field("subject");
        expr(*m.subject);
        field("cases");
        out_ += '[';
        for (size_t i = 0; i < m.cases.size(); ++i) {
          if (i) out_ += ", ";
          out_ += "match_case(";
          field("pattern");
          pattern(*m.cases[i]->pattern);
          field("guard");
          opt_expr(m.cases[i]->guard);
          field("body");
          stmts(m.cases[i]->body);
          out_ += ')';
        }
        out_ += ']';
        break;
      }
      case StmtKind::Raise:
        field("exc");
        opt_expr(as<RaiseStmt>(s).exc);
        field("cause");
        opt_expr(as<RaiseStmt>(s).cause);
        break;
      case StmtKind::Try:
      case StmtKind::TryStar: {
        auto& t = as<TryStmt>(s);
        field("body");
        stmts(t.body);
        field("handlers");
        out_ += '[';
        for (size_t i = 0; i < t.handlers.size(); ++i) {
          if (i) out_ += ", ";
          const ExceptHandler& h = *t.handlers[i];
          out_ += "ExceptHandler(";
          field("type");
          // A bare except has no type and prints None.
          opt_expr(h.type);
          field("name");
          opt_name(h.has_name, h.name);
          field("body");
          stmts(h.body);
          out_ += ')';
          loc(h.range);
        }
        out_ += ']';
        field("orelse");
        stmts(t.orelse);
        field("finalbody");
        stmts(t.finalbody);
        break;
      }
      case StmtKind::Assert:
        field("test");
        expr(*as<AssertStmt>(s).test);
        field("msg");
        opt_expr(as<AssertStmt>(s).msg);
        break;
      case StmtKind::Import:
      case StmtKind::ImportFrom: {
        // This local list hides the names() helper inside the block. The braces around the case
        // end its scope, which the Global case below relies on when it calls the helper.
        const List<Alias*>& names =
            s.kind == StmtKind::Import ? as<ImportStmt>(s).names : as<ImportFromStmt>(s).names;
        if (s.kind == StmtKind::ImportFrom) {
          field("module");
          // "from . import x" has no module and prints None; the dots are counted in level,
          // written last. For "from ..m import y" the module is 'm' and the level is 2.
          opt_name(as<ImportFromStmt>(s).has_module, as<ImportFromStmt>(s).module);
        }
        field("names");
        out_ += '[';
        for (size_t i = 0; i < names.size(); ++i) {
          if (i) out_ += ", ";
          out_ += "alias(";
          field("name");
          quote(names[i]->name);
          field("asname");
          opt_name(names[i]->has_asname, names[i]->asname);
          out_ += ')';
          loc(names[i]->range);
        }
        out_ += ']';
        if (s.kind == StmtKind::ImportFrom) {
          field("level");
          out_ += std::to_string(as<ImportFromStmt>(s).level);
        }
        break;
      }
      case StmtKind::Global:
      case StmtKind::Nonlocal:
        field("names");
        names(as<GlobalStmt>(s).names);
        break;
      case StmtKind::Expr:
        field("value");
        expr(*as<ExprStmt>(s).value);
        break;
      // These have no fields, so they print as a name with empty parentheses and then the range.
      case StmtKind::Pass:
      case StmtKind::Break:
      case StmtKind::Continue:
        break;
    }
    out_ += ')';
    loc(s.range);
  }

  // Prints an expression and, through the helpers, everything below it. Children that may be
  // missing go through opt_expr(); the rest are dereferenced and must be set.
  void expr(const Expr& e) {
    out_ += expr_kind_name(e.kind);
    out_ += '(';
    switch (e.kind) {
      case ExprKind::BoolOp:
        field("op");
        out_ += bool_op_name(as<BoolOpExpr>(e).op);
        field("values");
        exprs(as<BoolOpExpr>(e).values);
        break;
      case ExprKind::NamedExpr:
        field("target");
        expr(*as<NamedExprExpr>(e).target);
        field("value");
        expr(*as<NamedExprExpr>(e).value);
        break;
      case ExprKind::BinOp:
        field("left");
        expr(*as<BinOpExpr>(e).left);
        field("op");
        out_ += bin_op_name(as<BinOpExpr>(e).op);
        field("right");
        expr(*as<BinOpExpr>(e).right);
        break;
      case ExprKind::UnaryOp:
        field("op");
        out_ += unary_op_name(as<UnaryOpExpr>(e).op);
        field("operand");
        expr(*as<UnaryOpExpr>(e).operand);
        break;
      case ExprKind::Lambda:
        field("args");
        arguments(*as<LambdaExpr>(e).args);
        field("body");
        expr(*as<LambdaExpr>(e).body);
        break;
      case ExprKind::IfExp:
        // The condition comes first although Python writes it in the middle: "a if b else c" dumps
        // b, then a, then c.
        field("test");
        expr(*as<IfExpExpr>(e).test);
        field("body");
        expr(*as<IfExpExpr>(e).body);
        field("orelse");
        expr(*as<IfExpExpr>(e).orelse);
        break;
      case ExprKind::Dict:
        field("keys");
        exprs(as<DictExpr>(e).keys);
        field("values");
        exprs(as<DictExpr>(e).values);
        break;
      case ExprKind::Set:
        field("elts");
        exprs(as<SetExpr>(e).elts);
        break;
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp:
        field("elt");
        expr(*as<ComprehensionExpr>(e).elt);
        field("generators");
        comprehensions(as<ComprehensionExpr>(e).generators);
        break;
      case ExprKind::DictComp:
        field("key");
        expr(*as<DictCompExpr>(e).key);
        field("value");
        expr(*as<DictCompExpr>(e).value);
        field("generators");
        comprehensions(as<DictCompExpr>(e).generators);
        break;
      case ExprKind::Await:
        field("value");
        expr(*as<AwaitExpr>(e).value);
        break;
      case ExprKind::Yield:
        field("value");
        opt_expr(as<YieldExpr>(e).value);
        break;
      case ExprKind::YieldFrom:
        field("value");
        expr(*as<YieldFromExpr>(e).value);
        break;
      case ExprKind::Compare: {
        auto& c = as<CompareExpr>(e);
        field("left");
        expr(*c.left);
        field("ops");
        out_ += '[';
        // Operators and comparators run in parallel after the left operand: x < y <= z gives left
        // x, two operators, and the comparators y and z.
        for (size_t i = 0; i < c.ops.size(); ++i) {
          if (i) out_ += ", ";
          out_ += cmp_op_name(c.ops[i]);
        }
        out_ += ']';
        field("comparators");
        exprs(c.comparators);
        break;
      }
      case ExprKind::Call:
        field("func");
        expr(*as<CallExpr>(e).func);
        field("args");
        exprs(as<CallExpr>(e).args);
        field("keywords");
        keywords(as<CallExpr>(e).keywords);
        break;
      case ExprKind::FormattedValue:
        field("value");
        expr(*as<FormattedValueExpr>(e).value);
        field("conversion");
        // The conversion is written as a number, as in Python's ast, where !r is 114, the
        // character code of r.
        out_ += std::to_string(as<FormattedValueExpr>(e).conversion);
        field("format_spec");
        opt_expr(as<FormattedValueExpr>(e).format_spec);
        break;
      case ExprKind::JoinedStr:
        field("values");
        exprs(as<JoinedStrExpr>(e).values);
        break;
      case ExprKind::Constant:
        field("value");
        constant(as<ConstantExpr>(e).value);
        field("kind");
        // Records whether the literal had a u prefix, which doesn't change its value and would
        // otherwise be lost.
        out_ += as<ConstantExpr>(e).kind_u ? "'u'" : "None";
        break;
      case ExprKind::Attribute:
        field("value");
        expr(*as<AttributeExpr>(e).value);
        field("attr");
        quote(as<AttributeExpr>(e).attr);
        field("ctx");
        ctx(as<AttributeExpr>(e).ctx);
        break;
      case ExprKind::Subscript:
        field("value");
        expr(*as<SubscriptExpr>(e).value);
        field("slice");
        expr(*as<SubscriptExpr>(e).slice);
        field("ctx");
        ctx(as<SubscriptExpr>(e).ctx);
        break;
      case ExprKind::Starred:
        field("value");
        expr(*as<StarredExpr>(e).value);
        field("ctx");
        ctx(as<StarredExpr>(e).ctx);
        break;
      case ExprKind::Name:
        field("id");
        quote(as<NameExpr>(e).id);
        field("ctx");
        ctx(as<NameExpr>(e).ctx);
        break;
      case ExprKind::List:
      case ExprKind::Tuple:
        field("elts");
        exprs(as<SequenceExpr>(e).elts);
        field("ctx");
        ctx(as<SequenceExpr>(e).ctx);
        break;
      case ExprKind::Slice:
        // Each part of a slice is optional, so "::" prints None three times.
        field("lower");
        opt_expr(as<SliceExpr>(e).lower);
        field("upper");
        opt_expr(as<SliceExpr>(e).upper);
        field("step");
        opt_expr(as<SliceExpr>(e).step);
        break;
    }
    out_ += ')';
    loc(e.range);
  }

  // The counterpart of expr() for match patterns, which can contain both further patterns and
  // ordinary expressions.
  void pattern(const Pattern& p) {
    out_ += pattern_kind_name(p.kind);
    out_ += '(';
    switch (p.kind) {
      case PatternKind::MatchValue:
        field("value");
        expr(*as<MatchValuePattern>(p).value);
        break;
      case PatternKind::MatchSingleton:
        field("value");
        constant(as<MatchSingletonPattern>(p).value);
        break;
      case PatternKind::MatchSequence:
        field("patterns");
        patterns(as<MatchSequencePattern>(p).patterns);
        break;
      case PatternKind::MatchMapping: {
        auto& m = as<MatchMappingPattern>(p);
        // Keys and patterns are matched by position; the name after ** is kept apart in rest.
        field("keys");
        exprs(m.keys);
        field("patterns");
        patterns(m.patterns);
        field("rest");
        opt_name(m.has_rest, m.rest);
        break;
      }
      case PatternKind::MatchClass: {
        auto& c = as<MatchClassPattern>(p);
        field("cls");
        expr(*c.cls);
        field("patterns");
        patterns(c.patterns);
        // Attribute names and their patterns are parallel lists. C(1, a=b) has one positional
        // pattern, the attribute 'a' and one keyword pattern for b.
        field("kwd_attrs");
        names(c.kwd_attrs);
        field("kwd_patterns");
        patterns(c.kwd_patterns);
        break;
      }
      case PatternKind::MatchStar:
        field("name");
        opt_name(as<MatchStarPattern>(p).has_name, as<MatchStarPattern>(p).name);
        break;
      case PatternKind::MatchAs: {
        auto& a = as<MatchAsPattern>(p);
        field("pattern");
        // Both parts can be missing. The wildcard _ has neither, a plain capture x has only a
        // name, and "p as x" has both.
        if (a.pattern) {
          pattern(*a.pattern);
        } else {
          none();
        }
        field("name");
        opt_name(a.has_name, a.name);
        break;
      }
      case PatternKind::MatchOr:
        field("patterns");
        patterns(as<MatchOrPattern>(p).patterns);
        break;
    }
    out_ += ')';
    loc(p.range);
  }
};

inline std::string dump_tree(const ParsedModule& m) { return TreeDumper().dump(m); }
// Meant for comparing trees whose layout may differ, such as a tree and the parse of its unparsed
// text.
inline std::string dump_tree_without_ranges(const ParsedModule& m) {
  return TreeDumper(false).dump(m);
}

}  // namespace pyparse::testing

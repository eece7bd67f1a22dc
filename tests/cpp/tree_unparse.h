// Source text of a parsed module for tests, good enough for our parser to
// read back: every compound expression is written in parentheses, so no
// precedence rules are needed, and suites are written as indented blocks.
// A tree that no Python source can express (an empty required suite, a
// parameter without default after one with a default, a keyword named by
// a non-identifier) gives text that does not parse, which is what the
// "every edited body re-parses" checks of the tests look for.
//
// Comments and type comments are not written; `if` chains come out as
// nested `else:` blocks. Recursion follows the tree's nesting, which the
// parser and the editors bound.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "pyparse/parser.h"
#include "pyparse/syntax_tree.h"

namespace pyparse::testing {

// Walks a parsed module's tree and appends Python source to one string buffer that the methods
// share, so the order of calls is the order of the text. stmt() writes statements that own suites
// and passes the nesting level down; for the rest it adds the indentation and newline around
// simple_stmt(). Both hand expressions to expr(), and match cases go through pattern(), which has
// its own rules because patterns accept less syntax than expressions. The operator tables are
// indexed by enum value, so their order must stay in step with the enums in the syntax tree
// header.
class TreeUnparser {
 public:
  std::string module(const ParsedModule& m) {
    // Clearing first lets one object write several modules in turn; without it the second result
    // would begin with the text of the first.
    out_.clear();
    block(m.body, 0);
    return out_;
  }

 private:
  std::string out_;

  // --- text pieces -----------------------------------------------------
  void text_literal(std::string_view s, char prefix, bool in_fstring) {
    // A prefix of 0 means none. Only 'b' changes how the body is escaped; 'u' is just written in
    // front.
    if (prefix) out_ += prefix;
    out_ += '\'';
    literal_body(s, prefix == 'b', in_fstring);
    out_ += '\'';
  }
  // Writes the inside of a single-quoted literal. Quotes, backslashes and control characters
  // become escapes, so the result stays on one line and cannot end the literal early: a newline
  // comes out as \x0a and a quote as \x27.
  void literal_body(std::string_view s, bool bytes, bool in_fstring) {
    for (size_t i = 0; i < s.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      char buf[16];
      // In the literal part of an f-string a single brace would open or close a replacement field,
      // so it is doubled: {a} is written as {{a}}.
      if (in_fstring && (c == '{' || c == '}')) {
        out_ += static_cast<char>(c);
        out_ += static_cast<char>(c);
      } else if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
        out_ += static_cast<char>(c);
      } else if (c < 0x80 || bytes) {
        // Two hex digits are always written, so a digit that follows in the text is not taken into
        // the escape. In bytes this branch also covers values from 0x80 up, because a bytes
        // literal may hold only ASCII characters.
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out_ += buf;
      } else if (c == 0xed && i + 2 < s.size() && (static_cast<unsigned char>(s[i + 1]) >= 0xa0)) {
        // A lone surrogate kept as its three-byte form: write it as \uXXXX.
        unsigned cp = ((c & 0x0fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3fu) << 6) |
                      (static_cast<unsigned char>(s[i + 2]) & 0x3fu);
        std::snprintf(buf, sizeof buf, "\\u%04x", cp);
        out_ += buf;
        // Skips the two continuation bytes just used; the loop's own increment steps over the
        // first byte.
        i += 2;
      } else {
        // Other non-ASCII text is copied byte by byte as UTF-8. Escaping each byte with \x would
        // turn one character into several, since in a str literal \xc3\xa9 is two characters.
        out_ += static_cast<char>(c);
      }
    }
  }
  void real(double v) {
    char buf[64];
    // Only NaN differs from itself. Python has no literal for it, so it is written as infinity
    // minus infinity, which parses as a subtraction and not as a constant.
    if (v != v) {
      out_ += "(1e999 - 1e999)";
      return;
    }
    // The bound is the largest finite double, so only the infinities pass this test. 1e999
    // overflows to infinity when it is read back.
    if (v > 1.7976931348623157e308 || v < -1.7976931348623157e308) {
      out_ += v > 0 ? "1e999" : "(-1e999)";
      return;
    }
    // 17 significant digits are enough for a double to read back as the same value.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string t(buf);
    // %g drops the point from whole numbers, and 1.0 would come back as the integer 1. Text with a
    // point or an exponent is already a float: 100.0 prints as 100 and gets .0, while 1e+20 is
    // left alone.
    if (t.find_first_of(".en") == std::string::npos) t += ".0";
    // Negative zero is not less than zero, so the leading minus is tested too; it ends up as
    // (-0.0). The parentheses keep the sign with the number in cases such as a power, where -2.0
    // ** 2 would negate last.
    if (v < 0 || t[0] == '-') t = "(" + t + ")";
    out_ += t;
  }
  // Writes a constant as a literal. kind_u matters only for strings, and elements of a constant
  // tuple are written without it.
  void constant(const ConstantValue& v, bool kind_u = false) {
    switch (v.kind) {
      case ConstantKind::None:
        out_ += "None";
        break;
      case ConstantKind::Bool:
        out_ += v.boolean ? "True" : "False";
        break;
      case ConstantKind::Str:
        text_literal(v.text, kind_u ? 'u' : 0, false);
        break;
      case ConstantKind::Bytes:
        text_literal(v.text, 'b', false);
        break;
      case ConstantKind::Int:
        // The text holds the digits without sign or base prefix, so both are added here: the
        // digits ff with both flags set become (-0xff).
        if (v.int_negative) out_ += "(-";
        if (v.int_hex) out_ += "0x";
        out_ += v.text;
        if (v.int_negative) out_ += ")";
        break;
      case ConstantKind::Float:
        real(v.real);
        break;
      case ConstantKind::Complex: {
        char buf[64];
        // printf would write an infinite value as inf, and infj reads as a name, so the
        // overflowing literal is used here too.
        if (std::isinf(v.imag)) {
          std::snprintf(buf, sizeof buf, "%s1e999j", v.imag < 0 ? "-" : "");
        } else {
          std::snprintf(buf, sizeof buf, "%.17gj", v.imag);
        }
        // The real part is left out only when it is positive zero. A negative zero is kept, since
        // dropping it would lose the sign: real -0.0 with imaginary 2 gives ((-0.0) + 2j).
        if (v.real == 0.0 && !std::signbit(v.real)) {
          out_ += buf;
        } else {
          out_ += "(";
          real(v.real);
          out_ += " + ";
          out_ += buf;
          out_ += ")";
        }
        break;
      }
      case ConstantKind::Ellipsis:
        out_ += "...";
        break;
      case ConstantKind::Tuple:
        // The comma after each element makes a one-element tuple come out as (1, ) and not as a
        // parenthesized 1. An empty tuple has no comma and is written as ().
        out_ += "(";
        for (const ConstantValue& e : v.elts) {
          constant(e);
          out_ += ", ";
        }
        out_ += ")";
        break;
    }
  }

  // --- expressions -----------------------------------------------------
  template <class L, class F>
  void join(const L& list, const char* sep, F each) {
    // The separator goes before each element but the first, so an empty list writes nothing and
    // there is no trailing separator. The callback appends the element to the buffer itself.
    bool first = true;
    for (const auto& x : list) {
      if (!first) out_ += sep;
      first = false;
      each(x);
    }
  }
  void exprs(const List<Expr*>& l) {
    join(l, ", ", [&](const Expr* e) { expr(*e); });
  }
  void keyword(const Keyword& k) {
    // A keyword without a name is a mapping unpacked into the call, as in f(**d).
    if (k.has_arg) {
      out_ += k.arg;
      out_ += '=';
    } else {
      out_ += "**";
    }
    expr(*k.value);
  }
  void parameter(const Arg& a, const Expr* def, bool annotate) {
    out_ += a.arg;
    if (annotate && a.annotation) {
      out_ += ": ";
      expr(*a.annotation);
    }
    if (def) {
      out_ += '=';
      expr(*def);
    }
  }
  // Writes a parameter list without its parentheses, so that functions and lambdas can share it.
  // With positional-only a, an ordinary b defaulting to 1 and keyword-only c, the result is a, /,
  // b=1, *, c.
  void arguments(const Arguments& a, bool annotate) {
    bool first = true;
    auto sep = [&] {
      if (!first) out_ += ", ";
      first = false;
    };
    for (const Parameter& p : a.posonlyargs) {
      sep();
      parameter(*p.arg, p.default_value, annotate);
    }
    // The slash closes the positional-only group, so it comes after those parameters and is left
    // out when there are none.
    if (!a.posonlyargs.empty()) {
      sep();
      out_ += '/';
    }
    for (const Parameter& p : a.args) {
      sep();
      parameter(*p.arg, p.default_value, annotate);
    }
    // Keyword-only parameters need a star before them. *args serves as that star when present;
    // otherwise a bare one is written, and only if keyword-only parameters follow, because a bare
    // star at the end does not parse.
    if (a.vararg) {
      sep();
      out_ += '*';
      parameter(*a.vararg, nullptr, annotate);
    } else if (!a.kwonlyargs.empty()) {
      sep();
      out_ += '*';
    }
    for (const Parameter& p : a.kwonlyargs) {
      sep();
      parameter(*p.arg, p.default_value, annotate);
    }
    if (a.kwarg) {
      sep();
      out_ += "**";
      parameter(*a.kwarg, nullptr, annotate);
    }
  }
  void comprehensions(const List<Comprehension*>& l) {
    // Clauses are written in tree order, since a later for may use names bound by an earlier one.
    // Conditions follow the clause they belong to.
    for (const Comprehension* c : l) {
      out_ += c->is_async ? " async for " : " for ";
      expr(*c->target);
      out_ += " in ";
      expr(*c->iter);
      for (const Expr* cond : c->ifs) {
        out_ += " if ";
        expr(*cond);
      }
    }
  }
  // A primary of a postfix form (attribute, call, subscript).
  void primary(const Expr& e) {
    // The four bare kinds can take a postfix directly. The others get parentheses, which a number
    // needs: in 1.real the point would be read as part of the number. Kinds that already write
    // their own get a second, harmless pair.
    bool bare = e.kind == ExprKind::Name || e.kind == ExprKind::Attribute ||
                e.kind == ExprKind::Call || e.kind == ExprKind::Subscript;
    if (!bare) out_ += '(';
    expr(e);
    if (!bare) out_ += ')';
  }
  // Writes the inside of the square brackets of a subscript, where the start:stop:step form is
  // allowed. Missing bounds are left out, so a slice with nothing set is a single colon.
  void slice(const Expr& e) {
    if (e.kind == ExprKind::Slice) {
      auto& s = as<SliceExpr>(e);
      if (s.lower) expr(*s.lower);
      out_ += ':';
      if (s.upper) expr(*s.upper);
      if (s.step) {
        out_ += ':';
        expr(*s.step);
      }
    } else if (e.kind == ExprKind::Tuple && !as<SequenceExpr>(e).elts.empty()) {
      // The tuple is written without parentheses because a slice cannot stand inside them: x[1:2,
      // 3, ] parses and x[(1:2, 3)] does not. The trailing comma keeps a one-element tuple a
      // tuple. An empty tuple takes the last branch and becomes (), as empty brackets do not
      // parse.
      for (const Expr* x : as<SequenceExpr>(e).elts) {
        if (x->kind == ExprKind::Slice) {
          slice(*x);
        } else {
          expr(*x);
        }
        out_ += ", ";
      }
    } else {
      expr(e);
    }
  }
  // Writes one piece of an f-string between quotes that the caller has already written. Strings
  // inside a replacement field use single quotes again, so the parser has to accept the outer
  // quote character within a field.
  void fstring_part(const Expr& e) {
    if (e.kind == ExprKind::Constant) {
      literal_body(as<ConstantExpr>(e).value.text, false, true);
      return;
    }
    // A space after "{", so that a display such as {x: y} is not read as
    // an escaped brace.
    if (e.kind != ExprKind::FormattedValue) {
      out_ += "{ ";
      expr(e);
      out_ += "}";
      return;
    }
    auto& f = as<FormattedValueExpr>(e);
    out_ += "{ ";
    // A lambda or := in the value comes with its own parentheses, so its colon is not taken for
    // the start of the format spec.
    expr(*f.value);
    // The conversion is stored as a character code, and zero or less means none: 114 is written as
    // !r.
    if (f.conversion > 0) {
      out_ += '!';
      out_ += static_cast<char>(f.conversion);
    }
    if (f.format_spec) {
      out_ += ':';
      if (f.format_spec->kind == ExprKind::JoinedStr) {
        // The parts of the spec go through this same method, so the spec can hold nested fields,
        // as in { x:{ width}}. Its own f and quotes must not be written here.
        for (const Expr* v : as<JoinedStrExpr>(*f.format_spec).values) fstring_part(*v);
      } else {
        fstring_part(*f.format_spec);
      }
    }
    out_ += "}";
  }

  void expr(const Expr& e) {
    switch (e.kind) {
      case ExprKind::BoolOp:
        out_ += '(';
        // One node can hold more than two operands, which share one pair of parentheses. A nested
        // node of the same operator gets its own pair, so (a and b and c) and ((a and b) and c)
        // stay distinct.
        join(as<BoolOpExpr>(e).values, as<BoolOpExpr>(e).op == BoolOpKind::And ? " and " : " or ",
             [&](const Expr* v) { expr(*v); });
        out_ += ')';
        break;
      case ExprKind::NamedExpr:
        out_ += '(';
        expr(*as<NamedExprExpr>(e).target);
        out_ += " := ";
        expr(*as<NamedExprExpr>(e).value);
        out_ += ')';
        break;
      case ExprKind::BinOp: {
        static const char* const ops[] = {"+",  "-",  "*", "@", "/", "%", "**",
                                          "<<", ">>", "|", "^", "&", "//"};
        out_ += '(';
        expr(*as<BinOpExpr>(e).left);
        out_ += ' ';
        out_ += ops[static_cast<int>(as<BinOpExpr>(e).op)];
        out_ += ' ';
        expr(*as<BinOpExpr>(e).right);
        out_ += ')';
        break;
      }
      case ExprKind::UnaryOp: {
        static const char* const ops[] = {"~", "not ", "+", "-"};
        out_ += '(';
        out_ += ops[static_cast<int>(as<UnaryOpExpr>(e).op)];
        expr(*as<UnaryOpExpr>(e).operand);
        out_ += ')';
        break;
      }
      case ExprKind::Lambda:
        out_ += "(lambda ";
        // Annotations are turned off because a lambda has no syntax for them: the colon would end
        // its parameter list.
        arguments(*as<LambdaExpr>(e).args, false);
        out_ += ": ";
        expr(*as<LambdaExpr>(e).body);
        out_ += ')';
        break;
      case ExprKind::IfExp:
        out_ += '(';
        expr(*as<IfExpExpr>(e).body);
        out_ += " if ";
        expr(*as<IfExpExpr>(e).test);
        out_ += " else ";
        expr(*as<IfExpExpr>(e).orelse);
        out_ += ')';
        break;
      case ExprKind::Dict: {
        auto& d = as<DictExpr>(e);
        out_ += '{';
        for (size_t i = 0; i < d.values.size(); ++i) {
          if (i) out_ += ", ";
          // A null or absent key marks an unpacked mapping, written as **value.
          if (i < d.keys.size() && d.keys[i]) {
            expr(*d.keys[i]);
            out_ += ": ";
          } else {
            out_ += "**";
          }
          expr(*d.values[i]);
        }
        out_ += '}';
        break;
      }
      case ExprKind::Set:
        // Empty braces would be read as a dict. Unpacking an empty tuple gives a set with nothing
        // in it, though it reads back as a display holding one starred element.
        if (as<SetExpr>(e).elts.empty()) {
          out_ += "{*()}";
          break;
        }
        out_ += '{';
        exprs(as<SetExpr>(e).elts);
        out_ += '}';
        break;
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp: {
        const char* open = e.kind == ExprKind::ListComp  ? "["
                           : e.kind == ExprKind::SetComp ? "{"
                                                         : "(";
        const char* close = e.kind == ExprKind::ListComp  ? "]"
                            : e.kind == ExprKind::SetComp ? "}"
                                                          : ")";
        out_ += open;
        expr(*as<ComprehensionExpr>(e).elt);
        comprehensions(as<ComprehensionExpr>(e).generators);
        out_ += close;
        break;
      }
      case ExprKind::DictComp:
        out_ += '{';
        expr(*as<DictCompExpr>(e).key);
        out_ += ": ";
        expr(*as<DictCompExpr>(e).value);
        comprehensions(as<DictCompExpr>(e).generators);
        out_ += '}';
        break;
      case ExprKind::Await:
        out_ += "(await ";
        expr(*as<AwaitExpr>(e).value);
        out_ += ')';
        break;
      case ExprKind::Yield:
        out_ += "(yield";
        if (as<YieldExpr>(e).value) {
          out_ += ' ';
          expr(*as<YieldExpr>(e).value);
        }
        out_ += ')';
        break;
      case ExprKind::YieldFrom:
        out_ += "(yield from ";
        expr(*as<YieldFromExpr>(e).value);
        out_ += ')';
        break;
      case ExprKind::Compare: {
        static const char* const ops[] = {"==", "!=", "<",      "<=", ">",
                                          ">=", "is", "is not", "in", "not in"};
        auto& c = as<CompareExpr>(e);
        out_ += '(';
        expr(*c.left);
        // The whole chain stays in one pair of parentheses, because (a < b < c) and ((a < b) < c)
        // mean different things.
        for (size_t i = 0; i < c.comparators.size(); ++i) {
          out_ += ' ';
          out_ += i < c.ops.size() ? ops[static_cast<int>(c.ops[i])] : "==";
          out_ += ' ';
          expr(*c.comparators[i]);
        }
        out_ += ')';
        break;
      }
      case ExprKind::Call: {
        auto& c = as<CallExpr>(e);
        primary(*c.func);
        out_ += '(';
        exprs(c.args);
        // Positional and starred arguments come first and keywords after them. The comma between
        // the groups is needed only when neither is empty.
        if (!c.args.empty() && !c.keywords.empty()) out_ += ", ";
        join(c.keywords, ", ", [&](const Keyword* k) { keyword(*k); });
        out_ += ')';
        break;
      }
      case ExprKind::FormattedValue:
      case ExprKind::JoinedStr:
        // A formatted value found outside an f-string has no syntax of its own, so it is wrapped
        // in one and reads back as a joined string with a single part.
        out_ += "f'";
        if (e.kind == ExprKind::JoinedStr) {
          for (const Expr* v : as<JoinedStrExpr>(e).values) fstring_part(*v);
        } else {
          fstring_part(e);
        }
        out_ += '\'';
        break;
      case ExprKind::Constant:
        constant(as<ConstantExpr>(e).value, as<ConstantExpr>(e).kind_u);
        break;
      case ExprKind::Attribute: {
        const Expr& v = *as<AttributeExpr>(e).value;
        if (v.kind == ExprKind::Constant) {
          out_ += '(';
          expr(v);
          out_ += ')';
        } else {
          primary(v);
        }
        out_ += '.';
        out_ += as<AttributeExpr>(e).attr;
        break;
      }
      case ExprKind::Subscript:
        primary(*as<SubscriptExpr>(e).value);
        out_ += '[';
        slice(*as<SubscriptExpr>(e).slice);
        out_ += ']';
        break;
      case ExprKind::Starred:
        // No parentheses here, unlike the other operators: a starred item is valid directly in a
        // call, list or tuple, but (*a) does not parse.
        out_ += '*';
        expr(*as<StarredExpr>(e).value);
        break;
      case ExprKind::Name:
        out_ += as<NameExpr>(e).id;
        break;
      case ExprKind::List:
        out_ += '[';
        exprs(as<SequenceExpr>(e).elts);
        out_ += ']';
        break;
      case ExprKind::Tuple:
        out_ += '(';
        for (const Expr* x : as<SequenceExpr>(e).elts) {
          expr(*x);
          out_ += ", ";
        }
        out_ += ')';
        break;
      case ExprKind::Slice:
        slice(e);
        break;
    }
  }

  // --- patterns --------------------------------------------------------
  // The value of a value pattern: a literal, a signed number, a complex
  // literal or a dotted name, written without parentheses.
  void pattern_value(const Expr& e) {
    switch (e.kind) {
      case ExprKind::UnaryOp:
        // The operator is not looked at, since minus is the only sign the pattern grammar allows
        // before a number.
        out_ += '-';
        pattern_value(*as<UnaryOpExpr>(e).operand);
        break;
      case ExprKind::BinOp:
        pattern_value(*as<BinOpExpr>(e).left);
        out_ += as<BinOpExpr>(e).op == BinOpKind::Sub ? " - " : " + ";
        pattern_value(*as<BinOpExpr>(e).right);
        break;
      case ExprKind::Constant: {
        const ConstantValue& v = as<ConstantExpr>(e).value;
        if (v.kind == ConstantKind::Complex) {
          char buf[64];
          // Only the imaginary part is written. In a pattern such as 3 - 2j the real part is the
          // left operand of the surrounding BinOp.
          std::snprintf(buf, sizeof buf, "%.17gj", v.imag);
          out_ += buf;
        } else {
          constant(v);
        }
        break;
      }
      case ExprKind::Attribute:
        pattern_value(*as<AttributeExpr>(e).value);
        out_ += '.';
        out_ += as<AttributeExpr>(e).attr;
        break;
      default:
        expr(e);
    }
  }
  void pattern(const Pattern& p) {
    switch (p.kind) {
      case PatternKind::MatchValue:
        pattern_value(*as<MatchValuePattern>(p).value);
        break;
      case PatternKind::MatchSingleton:
        constant(as<MatchSingletonPattern>(p).value);
        break;
      case PatternKind::MatchSequence:
        out_ += '[';
        join(as<MatchSequencePattern>(p).patterns, ", ", [&](const Pattern* q) { pattern(*q); });
        out_ += ']';
        break;
      case PatternKind::MatchMapping: {
        auto& m = as<MatchMappingPattern>(p);
        out_ += '{';
        // Keys and patterns are parallel lists, and patterns is indexed without a check, so it
        // must be at least as long as keys. The same holds for kwd_attrs and kwd_patterns of a
        // class pattern.
        for (size_t i = 0; i < m.keys.size(); ++i) {
          if (i) out_ += ", ";
          pattern_value(*m.keys[i]);
          out_ += ": ";
          pattern(*m.patterns[i]);
        }
        if (m.has_rest) {
          if (!m.keys.empty()) out_ += ", ";
          out_ += "**";
          out_ += m.rest;
        }
        out_ += '}';
        break;
      }
      case PatternKind::MatchClass: {
        auto& c = as<MatchClassPattern>(p);
        pattern_value(*c.cls);
        out_ += '(';
        join(c.patterns, ", ", [&](const Pattern* q) { pattern(*q); });
        for (size_t i = 0; i < c.kwd_attrs.size(); ++i) {
          if (i || !c.patterns.empty()) out_ += ", ";
          out_ += c.kwd_attrs[i];
          out_ += '=';
          pattern(*c.kwd_patterns[i]);
        }
        out_ += ')';
        break;
      }
      case PatternKind::MatchStar:
        out_ += '*';
        out_ += as<MatchStarPattern>(p).has_name ? std::string_view(as<MatchStarPattern>(p).name)
                                                 : std::string_view("_");
        break;
      case PatternKind::MatchAs: {
        auto& a = as<MatchAsPattern>(p);
        std::string_view name = a.has_name ? std::string_view(a.name) : std::string_view("_");
        // Without an inner pattern this is a plain capture, or the wildcard _ when there is no
        // name. With one, the parentheses let the as form stand inside an alternative or a
        // sequence.
        if (a.pattern) {
          out_ += '(';
          pattern(*a.pattern);
          out_ += " as ";
          out_ += name;
          out_ += ')';
        } else {
          out_ += name;
        }
        break;
      }
      case PatternKind::MatchOr:
        out_ += '(';
        join(as<MatchOrPattern>(p).patterns, " | ", [&](const Pattern* q) { pattern(*q); });
        out_ += ')';
        break;
    }
  }

  // --- statements ------------------------------------------------------
  void indent(int level) { out_.append(static_cast<size_t>(level) * 4, ' '); }
  void block(const List<Stmt*>& body, int level) {
    // An empty body writes nothing at all, not even pass, so a required suite that has been
    // emptied shows up as a parse error.
    for (const Stmt* s : body) stmt(*s, level);
  }
  void suite(const char* head, const List<Stmt*>& body, int level) {
    indent(level);
    out_ += head;
    out_ += ":\n";
    block(body, level + 1);
  }
  void type_params(const List<TypeParam*>& l) {
    // Empty square brackets after a name do not parse, so nothing is written for an empty list.
    if (l.empty()) return;
    out_ += '[';
    join(l, ", ", [&](const TypeParam* t) {
      if (t->kind == TypeParamKind::TypeVarTuple) out_ += '*';
      if (t->kind == TypeParamKind::ParamSpec) out_ += "**";
      out_ += t->name;
      if (t->bound) {
        out_ += ": ";
        expr(*t->bound);
      }
    });
    out_ += ']';
  }
  void aliases(const List<Alias*>& l) {
    join(l, ", ", [&](const Alias* a) {
      out_ += a->name;
      if (a->has_asname) {
        out_ += " as ";
        out_ += a->asname;
      }
    });
  }

  // Writes one statement with its indentation and line end. Cases for compound statements return
  // on their own, since their text ends with the last line of a suite; the others leave the switch
  // and get the newline below it.
  void stmt(const Stmt& s, int level) {
    switch (s.kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef: {
        auto& f = as<FunctionDefStmt>(s);
        for (const Expr* d : f.decorator_list) {
          indent(level);
          out_ += '@';
          expr(*d);
          out_ += '\n';
        }
        indent(level);
        out_ += s.kind == StmtKind::AsyncFunctionDef ? "async def " : "def ";
        out_ += f.name;
        type_params(f.type_params);
        out_ += '(';
        arguments(*f.args, true);
        out_ += ')';
        if (f.returns) {
          out_ += " -> ";
          expr(*f.returns);
        }
        out_ += ":\n";
        block(f.body, level + 1);
        return;
      }
      case StmtKind::ClassDef: {
        auto& c = as<ClassDefStmt>(s);
        for (const Expr* d : c.decorator_list) {
          indent(level);
          out_ += '@';
          expr(*d);
          out_ += '\n';
        }
        indent(level);
        out_ += "class ";
        out_ += c.name;
        type_params(c.type_params);
        // The parentheses are written even with no bases or keywords, as class C(): is valid.
        out_ += '(';
        exprs(c.bases);
        if (!c.bases.empty() && !c.keywords.empty()) out_ += ", ";
        join(c.keywords, ", ", [&](const Keyword* k) { keyword(*k); });
        out_ += "):\n";
        block(c.body, level + 1);
        return;
      }
      case StmtKind::For:
      case StmtKind::AsyncFor: {
        auto& f = as<ForStmt>(s);
        indent(level);
        out_ += s.kind == StmtKind::AsyncFor ? "async for " : "for ";
        expr(*f.target);
        out_ += " in ";
        expr(*f.iter);
        out_ += ":\n";
        block(f.body, level + 1);
        // An else with an empty suite would not parse, so the clause is written only when it has
        // statements. Here and for while it belongs to the loop and sits at the loop's level.
        if (!f.orelse.empty()) suite("else", f.orelse, level);
        return;
      }
      case StmtKind::While:
      case StmtKind::If: {
        auto& w = as<WhileIfStmt>(s);
        indent(level);
        out_ += s.kind == StmtKind::While ? "while " : "if ";
        expr(*w.test);
        out_ += ":\n";
        block(w.body, level + 1);
        if (!w.orelse.empty()) suite("else", w.orelse, level);
        return;
      }
      case StmtKind::With:
      case StmtKind::AsyncWith: {
        auto& w = as<WithStmt>(s);
        indent(level);
        out_ += s.kind == StmtKind::AsyncWith ? "async with " : "with ";
        join(w.items, ", ", [&](const WithItem* item) {
          expr(*item->context_expr);
          if (item->optional_vars) {
            out_ += " as ";
            expr(*item->optional_vars);
          }
        });
        out_ += ":\n";
        block(w.body, level + 1);
        return;
      }
      case StmtKind::Match: {
        auto& m = as<MatchStmt>(s);
        indent(level);
        out_ += "match ";
        expr(*m.subject);
        out_ += ":\n";
        for (const MatchCase* c : m.cases) {
          // Cases sit one level below match and their bodies two: for a match at level 0 that is 4
          // and 8 spaces.
          indent(level + 1);
          out_ += "case ";
          pattern(*c->pattern);
          if (c->guard) {
            out_ += " if ";
            expr(*c->guard);
          }
          out_ += ":\n";
          block(c->body, level + 2);
        }
        return;
      }
      case StmtKind::Try:
      case StmtKind::TryStar: {
        auto& t = as<TryStmt>(s);
        suite("try", t.body, level);
        for (const ExceptHandler* h : t.handlers) {
          indent(level);
          out_ += s.kind == StmtKind::TryStar ? "except*" : "except";
          // A handler without a type is a bare except, which cannot bind a name, so the name is
          // looked at only when there is a type.
          if (h->type) {
            out_ += ' ';
            expr(*h->type);
            if (h->has_name) {
              out_ += " as ";
              out_ += h->name;
            }
          }
          out_ += ":\n";
          block(h->body, level + 1);
        }
        if (!t.orelse.empty()) suite("else", t.orelse, level);
        if (!t.finalbody.empty()) suite("finally", t.finalbody, level);
        return;
      }
      default:
        break;
    }
    indent(level);
    simple_stmt(s);
    out_ += '\n';
  }

  // Writes a statement that fits on one line, without indentation or newline, which stmt() adds.
  // Compound kinds are dealt with there, so the default case has nothing to write.
  void simple_stmt(const Stmt& s) {
    switch (s.kind) {
      case StmtKind::Return:
        out_ += "return";
        if (as<ReturnStmt>(s).value) {
          out_ += ' ';
          expr(*as<ReturnStmt>(s).value);
        }
        break;
      case StmtKind::Delete:
        out_ += "del ";
        exprs(as<DeleteStmt>(s).targets);
        break;
      case StmtKind::Assign:
        // Each target is followed by its own equals sign, so two targets give a = b = value.
        for (const Expr* t : as<AssignStmt>(s).targets) {
          expr(*t);
          out_ += " = ";
        }
        expr(*as<AssignStmt>(s).value);
        break;
      case StmtKind::TypeAlias:
        out_ += "type ";
        expr(*as<TypeAliasStmt>(s).name);
        type_params(as<TypeAliasStmt>(s).type_params);
        out_ += " = ";
        expr(*as<TypeAliasStmt>(s).value);
        break;
      case StmtKind::AugAssign: {
        static const char* const ops[] = {
            "+=", "-=", "*=", "@=", "/=", "%=", "**=", "<<=", ">>=", "|=", "^=", "&=", "//="};
        expr(*as<AugAssignStmt>(s).target);
        out_ += ' ';
        out_ += ops[static_cast<int>(as<AugAssignStmt>(s).op)];
        out_ += ' ';
        expr(*as<AugAssignStmt>(s).value);
        break;
      }
      case StmtKind::AnnAssign: {
        auto& a = as<AnnAssignStmt>(s);
        // Python marks x: int as simple and (x): int as not. The parentheses keep that flag for a
        // bare name; other targets, such as attributes, are never simple and need none.
        bool wrap = !a.simple && a.target->kind == ExprKind::Name;
        if (wrap) out_ += '(';
        expr(*a.target);
        if (wrap) out_ += ')';
        out_ += ": ";
        expr(*a.annotation);
        if (a.value) {
          out_ += " = ";
          expr(*a.value);
        }
        break;
      }
      case StmtKind::Raise:
        out_ += "raise";
        if (as<RaiseStmt>(s).exc) {
          out_ += ' ';
          expr(*as<RaiseStmt>(s).exc);
          // The cause is looked at only when there is an exception, because raise from x has no
          // meaning without one.
          if (as<RaiseStmt>(s).cause) {
            out_ += " from ";
            expr(*as<RaiseStmt>(s).cause);
          }
        }
        break;
      case StmtKind::Assert:
        out_ += "assert ";
        expr(*as<AssertStmt>(s).test);
        if (as<AssertStmt>(s).msg) {
          out_ += ", ";
          expr(*as<AssertStmt>(s).msg);
        }
        break;
      case StmtKind::Import:
        out_ += "import ";
        aliases(as<ImportStmt>(s).names);
        break;
      case StmtKind::ImportFrom: {
        auto& f = as<ImportFromStmt>(s);
        out_ += "from ";
        // One dot per level of relative import: level 2 with module a gives from ..a, and level 1
        // without a module gives from . alone.
        out_.append(f.level, '.');
        if (f.has_module) out_ += f.module;
        out_ += " import ";
        // The star form is split off because import (*) does not parse, while a list of names may
        // stand in parentheses.
        if (f.names.size() == 1 && f.names[0]->name == "*") {
          out_ += '*';
        } else {
          out_ += '(';
          aliases(f.names);
          out_ += ')';
        }
        break;
      }
      case StmtKind::Global:
      case StmtKind::Nonlocal:
        out_ += s.kind == StmtKind::Global ? "global " : "nonlocal ";
        join(as<GlobalStmt>(s).names, ", ", [&](const Str& n) { out_ += n; });
        break;
      case StmtKind::Expr:
        expr(*as<ExprStmt>(s).value);
        break;
      case StmtKind::Pass:
        out_ += "pass";
        break;
      case StmtKind::Break:
        out_ += "break";
        break;
      case StmtKind::Continue:
        out_ += "continue";
        break;
      default:
        break;
    }
  }
};

// Uses a new writer for each call, so calls share no buffer.
inline std::string unparse_tree(const ParsedModule& m) { return TreeUnparser().module(m); }

// Empty when the module's source text re-parses with our parser, else the
// parser's error followed by the text.
inline std::string reparse_failure(const ParsedModule& m) {
  // This checks only that the text parses; the new tree is not compared with the given one. The
  // text is added to the error so that a failing test shows the source the message refers to.
  std::string text = unparse_tree(m);
  ParseOutcome outcome = parse_python_module(text, "<reparse>");
  if (outcome.ok()) return {};
  return outcome.error + "\n" + text;
}

}  // namespace pyparse::testing

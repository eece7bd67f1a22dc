// Patterns of `case` clauses.
#include "parser_internal.h"

namespace pyparse::detail {

// `case` patterns: an open sequence `a, *b` or one pattern.
Pattern* Parser::patterns_top() {
  uint32_t start = cur_start();
  Pattern* first = maybe_star_pattern();
  if (!at_op(OpKind::Comma)) {
    // `case *a:` is rejected here, while `case *a,:` goes on to become a sequence holding one star
    // item.
    if (first->kind == PatternKind::MatchStar) invalid_syntax();
    return first;
  }
  Nest nest(*this);
  auto* seq = mk<MatchSequencePattern>(start, start);
  seq->patterns.push_back(first);
  while (accept_op(OpKind::Comma)) {
    // A comma may be the last token before the `:` or the `if` guard, so `case a,:` gives a
    // one-item sequence.
    if (at_op(OpKind::Colon) || at_kw(kIf)) break;
    seq->patterns.push_back(maybe_star_pattern());
  }
  // The previous token may be that trailing comma, which then belongs to the range.
  seq->range.end = prev_end();
  return seq;
}

// Used wherever a sequence item may stand. Mapping values and class arguments call pattern()
// directly, so a `*` there ends in closed_pattern's syntax error.
Pattern* Parser::maybe_star_pattern() {
  if (at_op(OpKind::Star)) {
    uint32_t start = cur_start();
    advance();
    auto* s = mk<MatchStarPattern>(start, tok().end);
    if (!at_ident()) invalid_syntax();
    // `*_` binds nothing: has_name stays false and the name stays empty.
    if (kw() != kUnderscore) {
      s->has_name = true;
      s->name = str(tok().text);
    }
    advance();
    return s;
  }
  return pattern();
}

// `as` binds looser than `|`: in `1 | 2 as x` the name covers both alternatives, because
// or_pattern has taken them before `as` is looked for.
Pattern* Parser::pattern() {
  Nest nest(*this);
  // Taken from the token, not from the inner pattern: in `(a) as b` the range begins at the
  // parenthesis, while the node for `a` begins after it.
  uint32_t start = cur_start();
  Pattern* p = or_pattern();
  if (at_kw(kAs)) {
    advance();
    if (!at_ident()) {
      // A hard keyword after `as` is a plain syntax error; a token that is no name at all, such as
      // a number, gets the more specific message.
      if (at_kind(TokenKind::Name)) invalid_syntax();
      fail_here("invalid pattern target");
    }
    if (kw() == kUnderscore) fail_here("cannot use '_' as a target");
    // Looks one token past the name so that `as a.b`, `as a()` and `as a=` are reported at the
    // name, not at the token behind it.
    if (op_at(p_ + 1, OpKind::Dot) || op_at(p_ + 1, OpKind::LPar) || op_at(p_ + 1, OpKind::Equal)) {
      fail_here("invalid pattern target");
    }
    auto* a = mk<MatchAsPattern>(start, tok().end);
    a->pattern = p;
    a->has_name = true;
    a->name = str(tok().text);
    advance();
    return a;
  }
  return p;
}

// Alternatives are closed patterns, so one with its own `as` needs parentheses. `1 | 2 | 3` gives
// one flat node with three entries, and a lone pattern comes back without a wrapper.
Pattern* Parser::or_pattern() {
  uint32_t start = cur_start();
  Pattern* first = closed_pattern();
  if (!at_op(OpKind::VBar)) return first;
  Nest nest(*this);
  auto* o = mk<MatchOrPattern>(start, start);
  o->patterns.push_back(first);
  while (accept_op(OpKind::VBar)) o->patterns.push_back(closed_pattern());
  o->range.end = prev_end();
  return o;
}

// NUMBER or '-' NUMBER.
Expr* Parser::signed_number() {
  uint32_t start = cur_start();
  bool neg = accept_op(OpKind::Minus);
  if (!at_kind(TokenKind::Number)) invalid_syntax();
  // The reference stays valid across advance(), which moves only the index into the token array.
  const Token& t = tok();
  advance();
  Expr* n = number(t);
  if (!neg) return n;
  // The sign is kept as a node around the constant, so `-1` is USub applied to 1. The number has
  // been passed already, so prev_end() is its end.
  auto* u = mk<UnaryOpExpr>(start, prev_end());
  u->op = UnaryOpKind::USub;
  u->operand = n;
  return u;
}

// Looks through one sign, the most signed_number() can add, so that `-2j` counts as imaginary too.
static bool is_imaginary(const Expr* e) {
  if (e->kind == ExprKind::UnaryOp) e = static_cast<const UnaryOpExpr*>(e)->operand;
  return e->kind == ExprKind::Constant &&
         static_cast<const ConstantExpr*>(e)->value.kind == ConstantKind::Complex;
}

Expr* Parser::complex_or_signed_number() {
  Expr* left = signed_number();
  // Without a second part either sort of number is accepted, so `2j` alone is fine; the
  // real-then-imaginary order matters only for a sum or difference.
  if (!at_op(OpKind::Plus) && !at_op(OpKind::Minus)) return left;
  BinOpKind op = at_op(OpKind::Plus) ? BinOpKind::Add : BinOpKind::Sub;
  if (is_imaginary(left)) fail("real number required in complex literal", left->range.start);
  advance();
  // The second part takes no sign of its own: `1 - 2j` is accepted, `1 - -2j` is not. `-1+2j`
  // becomes Add with USub(1) on the left and 2j on the right.
  if (!at_kind(TokenKind::Number)) invalid_syntax();
  const Token& t = tok();
  advance();
  Expr* right = number(t);
  if (!is_imaginary(right)) fail("imaginary number required in complex literal", t.start);
  auto* b = mk<BinOpExpr>(left->range.start, prev_end());
  b->left = left;
  b->op = op;
  b->right = right;
  return b;
}

// A literal expression or a dotted name: the keys of mapping patterns.
Expr* Parser::pattern_value_expr() {
  const Token& t = tok();
  if (t.kind == TokenKind::Number || (t.kind == TokenKind::Op && t.op == OpKind::Minus)) {
    return complex_or_signed_number();
  }
  if (t.kind == TokenKind::String || t.kind == TokenKind::FStringStart) return strings();
  if (t.kind == TokenKind::Name) {
    Kw k = kw();
    if (k == kNone || k == kTrue || k == kFalse) return atom();
    if (at_ident()) {
      Expr* e = name_or_attr();
      // A key has to be a value, so `{m.a: x}` is accepted and `{a: x}` is an error.
      if (e->kind != ExprKind::Attribute) invalid_syntax();
      return e;
    }
  }
  invalid_syntax();
}

// The current token must be an identifier; callers check that, as nothing here does.
Expr* Parser::name_or_attr() {
  const Token& t = tok();
  Expr* e = make_name(t, ExprContext::Load);
  advance();
  // The loop nests one Attribute per dot without recursing, so the chain accounts for the depth:
  // at level 5, `a.b.c.d` has 3 links and close() records level 8. close() has to be called
  // explicitly, as no destructor does it.
  Chain chain(*this);
  while (at_op(OpKind::Dot)) {
    chain.link();
    advance();
    if (!at_ident()) invalid_syntax();
    auto* a = mk<AttributeExpr>(e->range.start, tok().end);
    a->value = e;
    a->attr = str(tok().text);
    advance();
    e = a;
  }
  chain.close();
  return e;
}

Pattern* Parser::closed_pattern() {
  // A group builds no node but still takes a level, so a long run of `(` ends at the kMaxTreeDepth
  // check, not in unbounded recursion.
  Nest nest(*this);
  const Token& t = tok();
  uint32_t start = t.start;
  switch (t.kind) {
    case TokenKind::Number: {
      Expr* v = complex_or_signed_number();
      auto* m = mk<MatchValuePattern>(v->range.start, v->range.end);
      m->value = v;
      return m;
    }
    case TokenKind::String:
    case TokenKind::FStringStart: {
      Expr* v = strings();
      auto* m = mk<MatchValuePattern>(v->range.start, v->range.end);
      m->value = v;
      return m;
    }
    case TokenKind::Name: {
      // Read before advance(), after which kw() would describe the next token.
      Kw k = kw();
      if (k == kNone || k == kTrue || k == kFalse) {
        advance();
        auto* m = mk<MatchSingletonPattern>(t.start, t.end);
        if (k == kNone) {
          m->value.kind = ConstantKind::None;
        } else {
          m->value.kind = ConstantKind::Bool;
          m->value.boolean = k == kTrue;
        }
        return m;
      }
      if (!at_ident()) invalid_syntax();
      // `_` is always the wildcard here (`_.a` and `_()` are errors).
      if (k == kUnderscore || (!op_at(p_ + 1, OpKind::Dot) && !op_at(p_ + 1, OpKind::LPar))) {
        advance();
        // A bare name is a capture: a MatchAs without an inner pattern. The wildcard is the same
        // node with has_name false.
        auto* m = mk<MatchAsPattern>(t.start, t.end);
        if (k != kUnderscore) {
          m->has_name = true;
          m->name = str(t.text);
        }
        return m;
      }
      Expr* e = name_or_attr();
      // A name without a dot gets here only when `(` follows, so whatever is left after this test
      // is a dotted name, compared by value.
      if (at_op(OpKind::LPar)) return class_pattern_rest(e);
      auto* m = mk<MatchValuePattern>(e->range.start, e->range.end);
      m->value = e;
      return m;
    }
    case TokenKind::Op:
      switch (t.op) {
        case OpKind::Minus: {
          Expr* v = complex_or_signed_number();
          auto* m = mk<MatchValuePattern>(v->range.start, v->range.end);
          m->value = v;
          return m;
        }
        case OpKind::LSqb:
          advance();
          return sequence_pattern(OpKind::RSqb);
        case OpKind::LPar: {
          advance();
          if (at_op(OpKind::RPar)) {
            auto* s = mk<MatchSequencePattern>(start, tok().end);
            advance();
            return s;
          }
          Pattern* first = maybe_star_pattern();
          if (at_op(OpKind::RPar)) {
            // A group (the parentheses belong to no node); `(*a)` is no
            // sequence without a comma.
            if (first->kind == PatternKind::MatchStar) invalid_syntax();
            advance();
            return first;
          }
          auto* s = mk<MatchSequencePattern>(start, start);
          s->patterns.push_back(first);
          if (!at_op(OpKind::RPar)) {
            if (!accept_op(OpKind::Comma)) invalid_syntax();
            // `(a,)` skips the loop and stays a one-item sequence; `(a, b,)` leaves it at this
            // test after the trailing comma.
            while (!at_op(OpKind::RPar)) {
              s->patterns.push_back(maybe_star_pattern());
              if (!accept_op(OpKind::Comma)) break;
            }
          }
          if (!at_op(OpKind::RPar)) invalid_syntax();
          s->range.end = tok().end;
          advance();
          return s;
        }
        case OpKind::LBrace:
          return mapping_pattern();
        default:
          break;
      }
      break;
    default:
      break;
  }
  invalid_syntax();
}

// After `[`: items up to `close`.
Pattern* Parser::sequence_pattern(OpKind close) {
  // The caller has already consumed the opening bracket, which is one byte long. Unlike
  // parentheses, brackets need no comma: `[a]` is a sequence of one item and `[]` an empty one.
  uint32_t start = prev_end() - 1;
  auto* s = mk<MatchSequencePattern>(start, start);
  while (!at_op(close)) {
    s->patterns.push_back(maybe_star_pattern());
    if (!accept_op(OpKind::Comma)) break;
  }
  if (!at_op(close)) invalid_syntax();
  s->range.end = tok().end;
  advance();
  return s;
}

Pattern* Parser::mapping_pattern() {
  uint32_t start = cur_start();
  advance();  // {
  auto* m = mk<MatchMappingPattern>(start, start);
  while (!at_op(OpKind::RBrace)) {
    if (at_op(OpKind::DoubleStar)) {
      advance();
      if (!at_ident()) invalid_syntax();
      if (kw() == kUnderscore) invalid_syntax();
      m->has_rest = true;
      m->rest = str(tok().text);
      advance();
      // One trailing comma may follow the rest name; anything but `}` after it means that `**rest`
      // was not last.
      accept_op(OpKind::Comma);
      if (!at_op(OpKind::RBrace)) fail_here("double star pattern must be the last item");
      break;
    }
    Expr* key = pattern_value_expr();
    expect_op(OpKind::Colon, ":");
    // Both lists grow together, so keys[i] always belongs to patterns[i].
    m->keys.push_back(key);
    m->patterns.push_back(pattern());
    if (!accept_op(OpKind::Comma)) break;
  }
  if (!at_op(OpKind::RBrace)) invalid_syntax();
  m->range.end = tok().end;
  advance();
  return m;
}

Pattern* Parser::class_pattern_rest(Expr* cls) {
  advance();  // (
  auto* c = mk<MatchClassPattern>(cls->range.start, cls->range.start);
  c->cls = cls;
  bool seen_keyword = false;
  while (!at_op(OpKind::RPar)) {
    // The lookahead is needed because an identifier alone may just as well begin a positional
    // pattern.
    if (at_ident() && op_at(p_ + 1, OpKind::Equal)) {
      // After positional patterns `_` is the wildcard (the grammar's
      // positional list takes it greedily), so `_=` cannot start a keyword.
      if (kw() == kUnderscore && !seen_keyword && !c->patterns.empty()) {
        // Steps onto the `=` so that it is the current token when the error is raised. `C(1, _=2)`
        // fails here, while `C(_=2)` and `C(a=1, _=2)` pass as keywords.
        advance();
        invalid_syntax();
      }
      c->kwd_attrs.push_back(str(tok().text));
      advance();
      advance();
      c->kwd_patterns.push_back(pattern());
      seen_keyword = true;
    } else {
      uint32_t pstart = cur_start();
      Pattern* p = pattern();
      // Checked after the pattern is parsed, so an error inside the pattern is reported first; the
      // saved offset points back to its beginning.
      if (seen_keyword) fail("positional patterns follow keyword patterns", pstart);
      c->patterns.push_back(p);
    }
    if (!accept_op(OpKind::Comma)) break;
  }
  if (!at_op(OpKind::RPar)) invalid_syntax();
  c->range.end = tok().end;
  advance();
  return c;
}

}  // namespace pyparse::detail

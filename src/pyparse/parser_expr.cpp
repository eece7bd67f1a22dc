// Expressions, assignment targets, calls, displays and string literals.
#include <cstring>

#include "parser_internal.h"

namespace pyparse::detail {

namespace {

// Recursive-descent parsing of Python expressions from a token array, where p_ is the current
// token. Control runs from the loosest level, named_expression, through expression, the boolean
// levels, comparison, binary, factor, power and primary down to atom, which turns to brackets and
// strings and re-enters the top. Assignment targets are first parsed as ordinary expressions, and
// set_store or set_del then checks them and rewrites their context. Literal decoding goes through
// the shared scratch_ and lit_error_, and item lists build up in gather_ and gather2_. An error
// ends the parse through fail or invalid_syntax, so code after such a call relies on it not
// returning.
bool binop_of(const Token& t, int& prec, BinOpKind& op) {
  if (t.kind != TokenKind::Op) return false;
  // Higher numbers bind tighter: 1 for `|` up to 6 for the multiplicative group. Comparison
  // operators and `**` are missing on purpose of the grammar, since comparison() and power()
  // handle them; adding them here would make them left-associative binary nodes.
  switch (t.op) {
    case OpKind::VBar:
      prec = 1;
      op = BinOpKind::BitOr;
      return true;
    case OpKind::Circumflex:
      prec = 2;
      op = BinOpKind::BitXor;
      return true;
    case OpKind::Amper:
      prec = 3;
      op = BinOpKind::BitAnd;
      return true;
    case OpKind::LeftShift:
      prec = 4;
      op = BinOpKind::LShift;
      return true;
    case OpKind::RightShift:
      prec = 4;
      op = BinOpKind::RShift;
      return true;
    case OpKind::Plus:
      prec = 5;
      op = BinOpKind::Add;
      return true;
    case OpKind::Minus:
      prec = 5;
      op = BinOpKind::Sub;
      return true;
    case OpKind::Star:
      prec = 6;
      op = BinOpKind::Mult;
      return true;
    case OpKind::Slash:
      prec = 6;
      op = BinOpKind::Div;
      return true;
    case OpKind::DoubleSlash:
      prec = 6;
      op = BinOpKind::FloorDiv;
      return true;
    case OpKind::Percent:
      prec = 6;
      op = BinOpKind::Mod;
      return true;
    case OpKind::At:
      prec = 6;
      op = BinOpKind::MatMult;
      return true;
    default:
      // prec and op are left unwritten on a false result, so a caller must test the result before
      // it reads them.
      return false;
  }
}

}  // namespace

// Whether the current token can begin an expression.
static bool starts_expression(const Parser& p) {
  const Token& t = p.tok();
  switch (t.kind) {
    case TokenKind::Name: {
      // Keywords from kFirstSoft upwards count as plain names, so this test depends on the order
      // of the Kw enumerators. `yield` is not in the list, because it cannot start an ordinary
      // item; the places that allow it test for it themselves.
      Kw k = p.kw();
      return k == kIdent || k >= kFirstSoft || k == kTrue || k == kFalse || k == kNone ||
             k == kLambda || k == kNot || k == kAwait;
    }
    case TokenKind::Number:
    case TokenKind::String:
    case TokenKind::FStringStart:
      return true;
    case TokenKind::Op:
      switch (t.op) {
        case OpKind::LPar:
        case OpKind::LSqb:
        case OpKind::LBrace:
        case OpKind::Minus:
        case OpKind::Plus:
        case OpKind::Tilde:
        // A star counts because tuple items may be starred. `**` does not, since it is only
        // meaningful in dict displays and calls, which look for it before they parse an item.
        case OpKind::Star:
        case OpKind::Ellipsis:
          return true;
        default:
          return false;
      }
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Precedence levels.

Expr* Parser::named_expression() {
  // Two tokens of lookahead decide this, so nothing has to be undone when a name turns out to
  // start an ordinary expression. The value is a plain expression(), which means that in `a := b
  // := 1` the second `:=` is left for the caller to refuse.
  if (at_ident() && op_at(p_ + 1, OpKind::ColonEqual)) {
    const Token& name = tok();
    advance();
    advance();
    Nest nest(*this);
    auto* n = mk<NamedExprExpr>(name.start, name.start);
    n->target = make_name(name, ExprContext::Store);
    n->value = expression();
    n->range.end = prev_end();
    return n;
  }
  Expr* e = expression();
  // Reached when the left side is more than a bare name. `a.b := 1` reports "attribute", and `(a)
  // := 1` reports "name", because the parenthesis keeps the lookahead above from matching.
  if (at_op(OpKind::ColonEqual)) {
    fail(std::string("cannot use assignment expressions with ") + expr_description(e),
         e->range.start);
  }
  return e;
}

// A lambda or a conditional expression. The condition is a disjunction while the else branch calls
// expression() again, so chains group to the right: `a if b else c if d else e` has the second
// conditional as its orelse.
Expr* Parser::expression() {
  if (at_kw(kLambda)) return lambda_expression();
  uint32_t start = cur_start();
  Chain chain(*this);
  Expr* body = disjunction();
  if (at_kw(kIf)) {
    advance();
    // The body is already parsed when `if` shows up, and it now sinks one level below the new
    // node. link() accounts for that afterwards, while the Nest scopes below cover operands that
    // are parsed once the parent is known.
    chain.link();
    Expr* test;
    {
      Nest nest(*this);
      test = disjunction();
    }
    // The error points at the start of the body, not at the token where `else` was expected.
    if (!at_kw(kElse)) fail("expected 'else' after 'if' expression", start);
    advance();
    Expr* orelse;
    {
      Nest nest(*this);
      orelse = expression();
    }
    auto* e = mk<IfExpExpr>(start, prev_end());
    e->test = test;
    e->body = body;
    e->orelse = orelse;
    body = e;
  }
  chain.close();
  return body;
}

// Shared by `or` and `and`. A run of one keyword becomes a single flat node: `a or b or c` is one
// BoolOp with three values, whereas `a or (b or c)` keeps its inner BoolOp because the parentheses
// are parsed in atom(). Without the keyword the operand is handed back unwrapped.
template <Expr* (Parser::*Operand)()>
Expr* Parser::bool_op_chain(Kw keyword, BoolOpKind op) {
  uint32_t start = cur_start();
  Chain chain(*this);
  Expr* first = (this->*Operand)();
  if (!at_kw(keyword)) {
    chain.close();
    return first;
  }
  auto* b = mk<BoolOpExpr>(start, start);
  b->op = op;
  // Operands parsed in the loop can open a Gather of their own on the same gather_ before this one
  // is finished, so items should reach the node through finish() and not by reading gather_
  // directly.
  Gather<Expr> values(gather_);
  values.add(first);
  // One link is enough for the whole run, since the values all sit at the same depth under the
  // flat node.
  chain.link();
  while (accept_kw(keyword)) {
    Nest nest(*this);
    values.add((this->*Operand)());
  }
  values.finish(b->values);
  b->range.end = prev_end();
  chain.close();
  return b;
}

Expr* Parser::disjunction() { return bool_op_chain<&Parser::conjunction>(kOr, BoolOpKind::Or); }

Expr* Parser::conjunction() { return bool_op_chain<&Parser::inversion>(kAnd, BoolOpKind::And); }

// `not` binds looser than comparisons, so `not a == b` negates the whole comparison. The Nest is
// taken before the recursive call so that a long row of `not` is counted on the way down.
Expr* Parser::inversion() {
  if (at_kw(kNot)) {
    uint32_t start = cur_start();
    advance();
    Nest nest(*this);
    Expr* operand = inversion();
    auto* u = mk<UnaryOpExpr>(start, prev_end());
    u->op = UnaryOpKind::Not;
    u->operand = operand;
    return u;
  }
  return comparison();
}

// Builds one Compare for a whole chain: `a < b <= c` gets left a, ops Lt and LtE, and comparators
// b and c. Operands come from binary(1), which stops at comparison operators.
Expr* Parser::comparison() {
  uint32_t start = cur_start();
  Chain chain(*this);
  Expr* left = binary(1);
  CompareExpr* cmp = nullptr;
  for (;;) {
    const Token& t = tok();
    CmpOpKind op;
    if (t.kind == TokenKind::Op) {
      switch (t.op) {
        case OpKind::EqEqual:
          op = CmpOpKind::Eq;
          break;
        case OpKind::NotEqual:
          op = CmpOpKind::NotEq;
          break;
        case OpKind::Less:
          op = CmpOpKind::Lt;
          break;
        case OpKind::LessEqual:
          op = CmpOpKind::LtE;
          break;
        case OpKind::Greater:
          op = CmpOpKind::Gt;
          break;
        case OpKind::GreaterEqual:
          op = CmpOpKind::GtE;
          break;
        default:
          goto done;
      }
      advance();
    } else if (t.kind == TokenKind::Name) {
      Kw k = kw();
      if (k == kIn) {
        op = CmpOpKind::In;
        advance();
      } else if (k == kIs) {
        advance();
        // `is not` is taken as one operator whenever `not` follows, so `a is not b` never means `a
        // is (not b)`.
        if (accept_kw(kNot)) {
          op = CmpOpKind::IsNot;
        } else {
          op = CmpOpKind::Is;
        }
      } else if (k == kNot && kw_at(p_ + 1) == kIn) {
        advance();
        advance();
        op = CmpOpKind::NotIn;
      } else {
        goto done;
      }
    } else {
      goto done;
    }
    // The node is made at the first operator, so a lone operand is returned as it is. Each round
    // then adds one operator and one comparator, which keeps the two lists the same length.
    if (!cmp) {
      cmp = mk<CompareExpr>(start, start);
      cmp->left = left;
      chain.link();
    }
    cmp->ops.push_back(op);
    Nest nest(*this);
    cmp->comparators.push_back(binary(1));
  }
done:
  chain.close();
  if (!cmp) return left;
  cmp->range.end = prev_end();
  return cmp;
}

// Precedence climbing: operators looser than min_prec are left to the caller. For `a - b * c - d`,
// the right side of the first minus is binary(6), which takes `b * c` and stops at the second
// minus; the loop then wraps `a - b * c` as the left operand of that minus.
Expr* Parser::binary(int min_prec) {
  uint32_t start = cur_start();
  Chain chain(*this);
  Expr* left = factor();
  int prec;
  BinOpKind op;
  // The short-circuit matters: prec holds a value only when binop_of returned true.
  while (binop_of(tok(), prec, op) && prec >= min_prec) {
    advance();
    // Every round pushes the existing left operand one level further down, so a long `a + b + c +
    // ...` deepens the tree although this function does not recurse for it. The link therefore
    // belongs inside the loop.
    chain.link();
    Expr* right;
    {
      Nest nest(*this);
      // Asking for prec + 1 makes equal operators group to the left. With prec alone, `a - b - c`
      // would become `a - (b - c)`.
      right = binary(prec + 1);
    }
    auto* b = mk<BinOpExpr>(start, prev_end());
    b->left = left;
    b->op = op;
    b->right = right;
    left = b;
  }
  chain.close();
  return left;
}

// A sign wraps another factor, and so ends up outside a power: `-x ** 2` is the negation of `x **
// 2`.
Expr* Parser::factor() {
  const Token& t = tok();
  if (t.kind == TokenKind::Op &&
      (t.op == OpKind::Plus || t.op == OpKind::Minus || t.op == OpKind::Tilde)) {
    UnaryOpKind op = t.op == OpKind::Plus    ? UnaryOpKind::UAdd
                     : t.op == OpKind::Minus ? UnaryOpKind::USub
                                             : UnaryOpKind::Invert;
    advance();
    Nest nest(*this);
    Expr* operand = factor();
    // t still refers to the sign token here, even though advance() has moved on, so the range
    // starts at the sign.
    auto* u = mk<UnaryOpExpr>(t.start, prev_end());
    u->op = op;
    u->operand = operand;
    return u;
  }
  return power();
}

// `await` binds tighter than `**`, so `await x ** 2` raises the awaited value to a power.
Expr* Parser::power() {
  uint32_t start0 = cur_start();
  Chain chain(*this);
  Expr* base;
  if (at_kw(kAwait)) {
    uint32_t start = cur_start();
    advance();
    Nest nest(*this);
    Expr* v = primary();
    auto* a = mk<AwaitExpr>(start, prev_end());
    a->value = v;
    base = a;
  } else {
    base = primary();
  }
  if (at_op(OpKind::DoubleStar)) {
    advance();
    chain.link();
    Expr* right;
    {
      Nest nest(*this);
      // The exponent is a factor, which permits a sign as in `2 ** -1`. Since factor() leads back
      // to power(), `a ** b ** c` groups as `a ** (b ** c)`.
      right = factor();
    }
    auto* b = mk<BinOpExpr>(start0, prev_end());
    b->left = base;
    b->op = BinOpKind::Pow;
    b->right = right;
    base = b;
  }
  chain.close();
  return base;
}

// Folds trailers onto an atom from left to right, so `a.b(c)[d]` is a Subscript of a Call of an
// Attribute. Every node built here begins at the first token of the whole primary, which for
// `(a).b` is the parenthesis, although the Name inside begins after it.
Expr* Parser::primary() {
  uint32_t start = cur_start();
  Chain chain(*this);
  Expr* e = atom();
  for (;;) {
    const Token& t = tok();
    if (t.kind != TokenKind::Op) break;
    if (t.op == OpKind::Dot) {
      chain.link();
      advance();
      if (!at_ident()) invalid_syntax();
      auto* a = mk<AttributeExpr>(start, tok().end);
      a->value = e;
      a->attr = str(tok().text);
      advance();
      e = a;
    } else if (t.op == OpKind::LPar) {
      chain.link();
      // call() starts on the open parenthesis and consumes the closing one as well, so there is no
      // advance() in this branch.
      e = call(e, start);
    } else if (t.op == OpKind::LSqb) {
      chain.link();
      advance();
      Expr* slice;
      {
        Nest nest(*this);
        slice = subscript_slices();
      }
      if (!at_op(OpKind::RSqb)) invalid_syntax();
      // The end is read from `]` while it is still the current token; advancing first would give
      // the end of the token that follows.
      auto* s = mk<SubscriptExpr>(start, tok().end);
      advance();
      s->value = e;
      s->slice = slice;
      e = s;
    } else {
      break;
    }
  }
  chain.close();
  return e;
}

// The caller has already moved past the token, so positions come from t and not from the cursor. A
// refused number is reported at the offset the decoder put in lit_error_, which may differ from
// the start of the token.
Expr* Parser::number(const Token& t) {
  auto* c = mk<ConstantExpr>(t.start, t.end);
  if (!decode_number_token(src_.substr(t.start, t.end - t.start), t.start, c->value, lit_error_)) {
    fail(lit_error_.message, lit_error_.offset);
  }
  return c;
}

Expr* Parser::atom() {
  const Token& t = tok();
  switch (t.kind) {
    case TokenKind::Name: {
      Kw k = kw();
      // Soft keywords such as `match` are ordinary names in expression position, which is why they
      // take the same path as identifiers.
      if (k == kIdent || k >= kFirstSoft) {
        advance();
        return make_name(t, ExprContext::Load);
      }
      if (k == kTrue || k == kFalse || k == kNone) {
        advance();
        auto* c = mk<ConstantExpr>(t.start, t.end);
        if (k == kNone) {
          c->value.kind = ConstantKind::None;
        } else {
          c->value.kind = ConstantKind::Bool;
          c->value.boolean = k == kTrue;
        }
        return c;
      }
      // The remaining keywords cannot begin an expression. This call does not return, so control
      // does not run on into the Number case.
      invalid_syntax();
    }
    case TokenKind::Number:
      advance();
      return number(t);
    case TokenKind::String:
    case TokenKind::FStringStart:
      return strings();
    case TokenKind::Op:
      switch (t.op) {
        case OpKind::LPar:
          return paren_atom();
        case OpKind::LSqb:
          return list_atom();
        case OpKind::LBrace:
          return brace_atom();
        case OpKind::Ellipsis: {
          advance();
          auto* c = mk<ConstantExpr>(t.start, t.end);
          c->value.kind = ConstantKind::Ellipsis;
          return c;
        }
        // A star gets this far only where the caller did not accept a starred item, as in the else
        // branch of `a if b else *c`. Callers that allow one test for it before they descend.
        case OpKind::Star:
          fail_here("can't use starred expression here");
        default:
          break;
      }
      break;
    default:
      break;
  }
  invalid_syntax();
}

Expr* Parser::lambda_expression() {
  uint32_t start = cur_start();
  advance();  // lambda
  Nest nest(*this);
  auto* l = mk<LambdaExpr>(start, start);
  l->args = parameters(true, OpKind::Colon);
  expect_op(OpKind::Colon, ":");
  // The body is one expression() and takes no comma, so `lambda: a, b` is a tuple whose first item
  // is the lambda.
  l->body = expression();
  l->range.end = prev_end();
  return l;
}

// The operand stops at the bitwise level: in `*a or b` the star covers only `a`, and `or` is left
// for the caller. Starred call arguments and subscript items are wider, because they parse a full
// expression().
Expr* Parser::starred_bitwise_or() {
  uint32_t start = cur_start();
  advance();  // *
  Nest nest(*this);
  Expr* v = binary(1);
  auto* s = mk<StarredExpr>(start, prev_end());
  s->value = v;
  return s;
}

Expr* Parser::star_expression() {
  return at_op(OpKind::Star) ? starred_bitwise_or() : expression();
}

Expr* Parser::star_named_expression() {
  return at_op(OpKind::Star) ? starred_bitwise_or() : named_expression();
}

// Without a comma this returns the item itself, and with one it returns a Tuple. A trailing comma
// is enough: for `a,` the loop takes the comma, sees nothing that can start an item, and leaves a
// tuple of one.
Expr* Parser::star_expressions() {
  uint32_t start = cur_start();
  Chain chain(*this);
  Expr* first = star_expression();
  if (!at_op(OpKind::Comma)) {
    chain.close();
    return first;
  }
  chain.link();
  auto* t = mk<SequenceExpr>(start, start, ExprKind::Tuple);
  Gather<Expr> elts(gather_);
  elts.add(first);
  Nest nest(*this);
  while (accept_op(OpKind::Comma)) {
    if (!starts_expression(*this)) break;
    elts.add(star_expression());
  }
  elts.finish(t->elts);
  t->range.end = prev_end();
  chain.close();
  // Marks the tuple as written without parentheses; paren_atom() does not set this. The assignment
  // comes after the items are parsed, because an item such as `(yield a, b)` runs this function
  // too and would otherwise leave its own tuple recorded.
  last_bare_tuple_ = t;
  return t;
}

// Tuple of star_named_expression items starting at `first` (or at the
// current token when `first` is null); used by the match subject.
Expr* Parser::star_named_expressions_tuple(Expr* first, uint32_t start) {
  Nest nest(*this);
  auto* t = mk<SequenceExpr>(start, start, ExprKind::Tuple);
  // Unlike star_expressions(), the result is a Tuple even when no comma follows, so a caller has
  // to know beforehand that it wants a tuple.
  if (!first) first = star_named_expression();
  Gather<Expr> elts(gather_);
  elts.add(first);
  while (accept_op(OpKind::Comma)) {
    if (!starts_expression(*this)) break;
    elts.add(star_named_expression());
  }
  elts.finish(t->elts);
  t->range.end = prev_end();
  return t;
}

Expr* Parser::yield_expression() {
  uint32_t start = cur_start();
  advance();  // yield
  Nest nest(*this);
  // `yield from` takes exactly one expression, while a plain `yield` may be followed by a bare
  // tuple with starred items.
  if (accept_kw(kFrom)) {
    Expr* v = expression();
    auto* y = mk<YieldFromExpr>(start, prev_end());
    y->value = v;
    return y;
  }
  auto* y = mk<YieldExpr>(start, prev_end());
  // In `x = yield` or `(yield)` nothing follows that can start an expression, so no value is
  // assigned and the range covers just the keyword.
  if (starts_expression(*this)) {
    y->value = star_expressions();
    y->range.end = prev_end();
  }
  return y;
}

Expr* Parser::yield_or_star_expressions() {
  if (at_kw(kYield)) return yield_expression();
  return star_expressions();
}

// ---------------------------------------------------------------------------
// Displays.

// A display or argument list that does not go on after the item starting
// at `last`.
void Parser::bad_item_end(uint32_t last) {
  // The order picks the most specific message. `[a = 1]` gets the hint about `=`, `[a b]` the one
  // about a comma, both pointing at `a`, and other tokens fall through to the plain error.
  if (at_op(OpKind::Equal))
    fail("invalid syntax. Maybe you meant '==' or ':=' instead of '='?", last);
  if (starts_expression(*this)) fail("invalid syntax. Perhaps you forgot a comma?", last);
  invalid_syntax();
}

// Parentheses around a single expression leave no trace in the tree: `(a)` returns the Name with
// its own range, without the brackets. Tuples and generator expressions do include the brackets in
// theirs. Other code here uses that difference to tell `(a := 1)` from `a := 1`.
Expr* Parser::paren_atom() {
  const Token& open = tok();
  advance();
  if (at_op(OpKind::RPar)) {
    auto* t = mk<SequenceExpr>(open.start, tok().end, ExprKind::Tuple);
    advance();
    return t;
  }
  if (at_kw(kYield)) {
    Expr* y = yield_expression();
    if (!at_op(OpKind::RPar)) invalid_syntax();
    advance();
    return y;
  }
  // A Chain and not a Nest, because grouping parentheses add no tree level. Only when the item
  // turns out to belong to a generator expression or a tuple does it move down by one, and then
  // link() is called.
  Chain chain(*this);
  uint32_t last = cur_start();
  Expr* first = star_named_expression();
  if (at_op(OpKind::RPar)) {
    chain.close();
    // `(*a)` is refused here, whereas `(*a,)` passes since the comma makes it a tuple.
    if (first->kind == ExprKind::Starred) {
      fail("cannot use starred expression here", first->range.start);
    }
    advance();
    return first;
  }
  chain.link();
  // `async` counts as a clause start only with `for` right behind it, so a stray `async` falls
  // through to the item checks.
  if (at_kw(kFor) || (at_kw(kAsync) && kw_at(p_ + 1) == kFor)) {
    if (first->kind == ExprKind::Starred) {
      fail("iterable unpacking cannot be used in comprehension", first->range.start);
    }
    auto* g = mk<ComprehensionExpr>(open.start, open.start, ExprKind::GeneratorExp);
    g->elt = first;
    comprehension_clauses(g->generators);
    if (!at_op(OpKind::RPar)) invalid_syntax();
    g->range.end = tok().end;
    advance();
    chain.close();
    return g;
  }
  if (!at_op(OpKind::Comma)) bad_item_end(last);
  auto* t = mk<SequenceExpr>(open.start, open.start, ExprKind::Tuple);
  Gather<Expr> elts(gather_);
  elts.add(first);
  Nest nest(*this);
  while (accept_op(OpKind::Comma)) {
    // Allows one trailing comma. A second comma would be handed to star_named_expression(), which
    // fails on it.
    if (at_op(OpKind::RPar)) break;
    last = cur_start();
    elts.add(star_named_expression());
  }
  if (!at_op(OpKind::RPar)) bad_item_end(last);
  elts.finish(t->elts);
  t->range.end = tok().end;
  advance();
  chain.close();
  return t;
}

Expr* Parser::list_atom() {
  const Token& open = tok();
  advance();
  // Brackets always produce a List or ListComp node, so the extra level is taken at once, unlike
  // in paren_atom().
  Nest nest(*this);
  if (at_op(OpKind::RSqb)) {
    auto* l = mk<SequenceExpr>(open.start, tok().end, ExprKind::List);
    advance();
    return l;
  }
  uint32_t last = cur_start();
  Expr* first = star_named_expression();
  if (at_kw(kFor) || (at_kw(kAsync) && kw_at(p_ + 1) == kFor)) {
    if (first->kind == ExprKind::Starred) {
      fail("iterable unpacking cannot be used in comprehension", first->range.start);
    }
    auto* c = mk<ComprehensionExpr>(open.start, open.start, ExprKind::ListComp);
    c->elt = first;
    comprehension_clauses(c->generators);
    if (!at_op(OpKind::RSqb)) invalid_syntax();
    c->range.end = tok().end;
    advance();
    return c;
  }
  auto* l = mk<SequenceExpr>(open.start, open.start, ExprKind::List);
  Gather<Expr> elts(gather_);
  elts.add(first);
  while (accept_op(OpKind::Comma)) {
    if (at_op(OpKind::RSqb)) break;
    last = cur_start();
    elts.add(star_named_expression());
  }
  if (!at_op(OpKind::RSqb)) bad_item_end(last);
  elts.finish(l->elts);
  l->range.end = tok().end;
  advance();
  return l;
}

// The first item decides the kind of display: `**` or a key followed by a colon leads to a dict,
// and anything else to a set. Empty braces are a Dict.
Expr* Parser::brace_atom() {
  const Token& open = tok();
  advance();
  Nest nest(*this);
  if (at_op(OpKind::RBrace)) {
    auto* d = mk<DictExpr>(open.start, tok().end);
    advance();
    return d;
  }
  Expr* first_key = nullptr;
  Expr* first_value = nullptr;
  if (at_op(OpKind::DoubleStar)) {
    advance();
    first_value = binary(1);
  } else {
    uint32_t item_start = cur_start();
    Expr* first = star_named_expression();
    // A key may be a named expression only in parentheses. In `{(a := 1): 2}` item_start is 1 but
    // the node starts at 2, so it is accepted as a key. In `{a := 1: 2}` both are 1, so the item
    // goes down the set path and fails at the colon.
    if (at_op(OpKind::Colon) && first->kind != ExprKind::Starred &&
        !(first->kind == ExprKind::NamedExpr && first->range.start == item_start)) {
      advance();
      first_key = first;
      if (at_op(OpKind::Star)) fail_here("cannot use a starred expression in a dictionary value");
      first_value = expression();
    } else {
      // A set display or set comprehension.
      if (at_kw(kFor) || (at_kw(kAsync) && kw_at(p_ + 1) == kFor)) {
        if (first->kind == ExprKind::Starred) {
          fail("iterable unpacking cannot be used in comprehension", first->range.start);
        }
        auto* c = mk<ComprehensionExpr>(open.start, open.start, ExprKind::SetComp);
        c->elt = first;
        comprehension_clauses(c->generators);
        if (!at_op(OpKind::RBrace)) invalid_syntax();
        c->range.end = tok().end;
        advance();
        return c;
      }
      auto* s = mk<SetExpr>(open.start, open.start);
      Gather<Expr> elts(gather_);
      elts.add(first);
      while (accept_op(OpKind::Comma)) {
        if (at_op(OpKind::RBrace)) break;
        item_start = cur_start();
        elts.add(star_named_expression());
      }
      if (!at_op(OpKind::RBrace)) bad_item_end(item_start);
      elts.finish(s->elts);
      s->range.end = tok().end;
      advance();
      return s;
    }
  }
  if (at_kw(kFor) || (at_kw(kAsync) && kw_at(p_ + 1) == kFor)) {
    // A null first_key at this point means that the first item was `**`, which has no key to build
    // each entry from.
    if (!first_key) fail("dict unpacking cannot be used in dict comprehension", open.end);
    auto* c = mk<DictCompExpr>(open.start, open.start);
    c->key = first_key;
    c->value = first_value;
    comprehension_clauses(c->generators);
    if (!at_op(OpKind::RBrace)) invalid_syntax();
    c->range.end = tok().end;
    advance();
    return c;
  }
  auto* d = mk<DictExpr>(open.start, open.start);
  uint32_t last = first_key ? first_key->range.start : open.end;
  // Keys and values grow in step and are both open while the items are parsed, so they use two
  // separate buffers.
  Gather<Expr> keys(gather_);
  Gather<Expr> values(gather2_);
  keys.add(first_key);
  values.add(first_value);
  while (accept_op(OpKind::Comma)) {
    if (at_op(OpKind::RBrace)) break;
    last = cur_start();
    if (accept_op(OpKind::DoubleStar)) {
      // A `**` item is stored with a null key to keep both lists the same length: `{**a, 'b': 1}`
      // has keys null and 'b', and values a and 1. Code that walks the keys must expect null.
      keys.add(nullptr);
      values.add(binary(1));
    } else {
      keys.add(expression());
      if (at_op(OpKind::Colon) && op_at(p_ + 1, OpKind::Star)) {
        fail("cannot use a starred expression in a dictionary value", tok_at(p_ + 1).start);
      }
      if (!at_op(OpKind::Colon)) {
        // An item without a colon, such as the 3 in `{1: 2, 3}`, gets its own message when a comma
        // or the closing brace follows. Other tokens give the plain syntax error.
        if (at_op(OpKind::Comma) || at_op(OpKind::RBrace)) {
          fail_here("':' expected after dictionary key");
        }
        invalid_syntax();
      }
      advance();
      values.add(expression());
    }
  }
  if (!at_op(OpKind::RBrace)) bad_item_end(last);
  keys.finish(d->keys);
  values.finish(d->values);
  d->range.end = tok().end;
  advance();
  return d;
}

void Parser::comprehension_clauses(List<Comprehension*>& out) {
  Nest nest(*this);
  // Each pass handles one `for` with its filters, and clauses are stored in source order, so the
  // outermost loop comes first. Callers have already seen a `for`, so the list ends up with at
  // least one entry.
  while (at_kw(kFor) || (at_kw(kAsync) && kw_at(p_ + 1) == kFor)) {
    auto* c = arena_.make<Comprehension>();
    if (accept_kw(kAsync)) c->is_async = true;
    advance();  // for
    // Targets are parsed below the comparison level; otherwise `x in y` would be swallowed as a
    // comparison and the `in` expected next would be gone.
    c->target = star_targets();
    expect_kw(kIn, "in");
    // The iterable is a disjunction so that a following `if` is left over as a filter. With
    // expression(), `[x for x in a if b]` would read `a if b` as a conditional and demand an
    // `else`. The filters use disjunction() for the same reason, which allows `if b if c`.
    c->iter = disjunction();
    while (accept_kw(kIf)) c->ifs.push_back(disjunction());
    out.push_back(c);
  }
}

// ---------------------------------------------------------------------------
// Subscripts and calls.

Expr* Parser::slice_item() {
  uint32_t start = cur_start();
  if (at_op(OpKind::Star)) {
    advance();
    Nest nest(*this);
    Expr* v = expression();
    auto* s = mk<StarredExpr>(start, prev_end());
    s->value = v;
    return s;
  }
  Expr* lower = nullptr;
  if (!at_op(OpKind::Colon)) {
    lower = named_expression();
    // Without a colon this is a plain index, and a named expression is fine there.
    if (!at_op(OpKind::Colon)) return lower;
    // The range start tells whether the named expression had parentheses: `x[a := 1:2]` is refused
    // and `x[(a := 1):2]` is accepted.
    if (lower->kind == ExprKind::NamedExpr && lower->range.start == start) invalid_syntax();
  }
  Nest nest(*this);
  auto* s = mk<SliceExpr>(start, start);
  s->lower = lower;
  advance();  // :
  // Each part of a slice may be left out. `x[1:]` sets only lower, `x[::2]` only step, and `x[:]`
  // none of the three; a second colon with nothing after it leaves step unset.
  if (!at_op(OpKind::Colon) && !at_op(OpKind::Comma) && !at_op(OpKind::RSqb)) {
    s->upper = expression();
  }
  if (accept_op(OpKind::Colon)) {
    if (!at_op(OpKind::Comma) && !at_op(OpKind::RSqb)) s->step = expression();
  }
  s->range.end = prev_end();
  return s;
}

Expr* Parser::subscript_slices() {
  uint32_t start = cur_start();
  Expr* first = slice_item();
  if (!at_op(OpKind::Comma)) {
    // A lone starred item still makes a tuple, so `x[*a]` yields a one-item Tuple, while `x[a]`
    // yields just `a`.
    if (first->kind != ExprKind::Starred) return first;
    auto* t = mk<SequenceExpr>(start, prev_end(), ExprKind::Tuple);
    t->elts.push_back(first);
    return t;
  }
  Nest nest(*this);
  auto* t = mk<SequenceExpr>(start, start, ExprKind::Tuple);
  Gather<Expr> elts(gather_);
  elts.add(first);
  while (accept_op(OpKind::Comma)) {
    if (at_op(OpKind::RSqb)) break;
    elts.add(slice_item());
  }
  elts.finish(t->elts);
  t->range.end = prev_end();
  return t;
}

// Call arguments after `func` (func null: class bases, no bare generator).
Expr* Parser::call(Expr* func, uint32_t start0) {
  const Token& open = tok();
  advance();
  Nest nest(*this);
  // A call starts where its function expression starts. For class bases func is null and the range
  // begins at the parenthesis.
  auto* c = mk<CallExpr>(func ? start0 : open.start, open.start);
  c->func = func;
  // These flags enforce argument order. After `k=v` a positional argument is refused but `*args`
  // is still allowed; after `**kw` both are refused, while further keywords remain legal.
  bool seen_keyword = false, seen_double_star = false;
  uint32_t last = cur_start();
  Gather<Expr> args(gather_);
  Gather<Keyword> keywords(gather2_);
  while (!at_op(OpKind::RPar)) {
    uint32_t start = cur_start();
    last = start;
    if (at_op(OpKind::Star)) {
      advance();
      Expr* v;
      {
        Nest n2(*this);
        v = expression();
      }
      if (seen_double_star) {
        fail("iterable argument unpacking follows keyword argument unpacking", start);
      }
      auto* s = mk<StarredExpr>(start, prev_end());
      s->value = v;
      // Starred arguments go into args even when they come after a keyword, so for `f(k=1, *a)`
      // the order between the two lists can be recovered only from the ranges.
      args.add(s);
    } else if (at_op(OpKind::DoubleStar)) {
      advance();
      Expr* v = expression();
      auto* k = mk<Keyword>(start, prev_end());
      k->value = v;
      keywords.add(k);
      seen_double_star = true;
    } else if (at_ident() && op_at(p_ + 1, OpKind::Equal)) {
      auto* k = mk<Keyword>(start, start);
      k->has_arg = true;
      k->arg = str(tok().text);
      advance();
      advance();
      k->value = expression();
      k->range.end = prev_end();
      keywords.add(k);
      seen_keyword = true;
    } else {
      Expr* e = named_expression();
      if (at_kw(kFor) || (at_kw(kAsync) && kw_at(p_ + 1) == kFor)) {
        auto* g = mk<ComprehensionExpr>(open.start, open.start, ExprKind::GeneratorExp);
        g->elt = e;
        comprehension_clauses(g->generators);
        // A bare generator must be the only argument, with `)` directly after it. `f(x for x in y,
        // 1)` fails, and so does `f(x for x in y,)` because of the comma; class bases fail on the
        // null func.
        bool alone = func && args.empty() && keywords.empty() && at_op(OpKind::RPar);
        if (!alone) fail("Generator expression must be parenthesized", e->range.start);
        // The call's own parentheses double as those of the generator, so its range runs from the
        // open bracket to the closing one.
        g->range.end = tok().end;
        e = g;
      } else if (at_op(OpKind::Equal)) {
        // `f(None=1)` or `f(True=1)` names the constant in the message, while `f(a.b=1)` gets the
        // general hint.
        if (e->kind == ExprKind::Constant) {
          const auto& v = as<ConstantExpr>(*e).value;
          if (v.kind == ConstantKind::None || v.kind == ConstantKind::Bool) {
            fail(std::string("cannot assign to ") + expr_description(e), e->range.start);
          }
        }
        fail("expression cannot contain assignment, perhaps you meant \"==\"?", e->range.start);
      }
      if (seen_double_star) {
        fail("positional argument follows keyword argument unpacking", e->range.start);
      }
      if (seen_keyword) fail("positional argument follows keyword argument", e->range.start);
      args.add(e);
    }
    // After a trailing comma the loop condition sees `)` and ends the list normally.
    if (!accept_op(OpKind::Comma)) break;
  }
  if (!at_op(OpKind::RPar)) bad_item_end(last);
  args.finish(c->args);
  keywords.finish(c->keywords);
  c->range.end = tok().end;
  advance();
  return c;
}

// ---------------------------------------------------------------------------
// Targets.

Expr* Parser::target_element() {
  if (at_op(OpKind::Star)) {
    uint32_t start = cur_start();
    advance();
    if (at_op(OpKind::Star)) invalid_syntax();  // `* *a`: a starred target holds no starred
    Nest nest(*this);
    Expr* v = target_element();
    auto* s = mk<StarredExpr>(start, prev_end());
    s->value = v;
    return s;
  }
  // Stops before `in` and before `=`, as both callers in a `for` clause and in assignments need.
  // Whether the result can be assigned to is not decided here but in set_store().
  return binary(1);
}

Expr* Parser::star_targets() {
  uint32_t start = cur_start();
  Expr* first = target_element();
  Expr* result = first;
  if (at_op(OpKind::Comma)) {
    Nest nest(*this);
    auto* t = mk<SequenceExpr>(start, start, ExprKind::Tuple);
    Gather<Expr> elts(gather_);
    elts.add(first);
    while (accept_op(OpKind::Comma)) {
      // A trailing comma is allowed in front of the token that ends the target list, so `for x, in
      // y` has a one-item tuple as its target.
      if (at_kw(kIn) || at_op(OpKind::Equal)) break;
      elts.add(target_element());
    }
    elts.finish(t->elts);
    t->range.end = prev_end();
    result = t;
  }
  set_store(result, ExprContext::Store);
  return result;
}

// The returned text is pasted into messages such as "cannot assign to ...", so changing a string
// here changes the error text callers produce. Constants are described by value, which makes
// `None`, `True` and `False` appear under their own names.
const char* Parser::expr_description(const Expr* e) const {
  switch (e->kind) {
    case ExprKind::Attribute:
      return "attribute";
    case ExprKind::Subscript:
      return "subscript";
    case ExprKind::Starred:
      return "starred";
    case ExprKind::Name:
      return "name";
    case ExprKind::List:
      return "list";
    case ExprKind::Tuple:
      return "tuple";
    case ExprKind::Lambda:
      return "lambda";
    case ExprKind::Call:
      return "function call";
    case ExprKind::BoolOp:
    case ExprKind::BinOp:
    case ExprKind::UnaryOp:
      return "expression";
    case ExprKind::GeneratorExp:
      return "generator expression";
    case ExprKind::Yield:
    case ExprKind::YieldFrom:
      return "yield expression";
    case ExprKind::Await:
      return "await expression";
    case ExprKind::ListComp:
      return "list comprehension";
    case ExprKind::SetComp:
      return "set comprehension";
    case ExprKind::DictComp:
      return "dict comprehension";
    case ExprKind::Dict:
      return "dict literal";
    case ExprKind::Set:
      return "set display";
    case ExprKind::JoinedStr:
    case ExprKind::FormattedValue:
      return "f-string expression";
    case ExprKind::Constant: {
      const auto& v = as<ConstantExpr>(*e).value;
      if (v.kind == ConstantKind::None) return "None";
      if (v.kind == ConstantKind::Bool) return v.boolean ? "True" : "False";
      if (v.kind == ConstantKind::Ellipsis) return "ellipsis";
      return "literal";
    }
    case ExprKind::Compare:
      return "comparison";
    case ExprKind::IfExp:
      return "conditional expression";
    case ExprKind::NamedExpr:
      return "named expression";
    case ExprKind::Slice:
      return "slice";
  }
  return "expression";
}

// The first target of an assignment statement: an invalid target there,
// or in a bare tuple there, gets the hint about `==`.
void Parser::check_first_target(Expr* e, bool bare_tuple) {
  auto check = [&](Expr* x) {
    switch (x->kind) {
      case ExprKind::Name:
      case ExprKind::Attribute:
      case ExprKind::Subscript:
      case ExprKind::Starred:
      case ExprKind::Tuple:
      case ExprKind::List:
      // Lambda and IfExp are no valid targets either, but they get no hint about `==`; set_store()
      // refuses them with the shorter message. The same holds for None, True and False below.
      case ExprKind::Lambda:
      case ExprKind::IfExp:
        return;
      case ExprKind::Constant: {
        auto k = as<ConstantExpr>(*x).value.kind;
        if (k == ConstantKind::None || k == ConstantKind::Bool) return;
        break;
      }
      default:
        break;
    }
    fail(std::string("cannot assign to ") + expr_description(x) +
             " here. Maybe you meant '==' instead of '='?",
         x->range.start);
  };
  // With bare_tuple set, e must be a Tuple node. Only its direct items are checked; a nested tuple
  // or list passes without a look inside.
  if (bare_tuple) {
    for (Expr* x : as<SequenceExpr>(*e).elts) check(x);
  } else {
    check(e);
  }
}

// Turns an expression parsed for loading into a target. Only the outermost node of an attribute or
// subscript changes: in `a[i] = 1` both `a` and `i` stay loads. Tuples, lists and starred items
// are followed down to each element, and the first one that cannot be a target ends the parse at
// its own offset.
void Parser::set_store(Expr* e, ExprContext ctx) {
  switch (e->kind) {
    case ExprKind::Name:
      as<NameExpr>(*e).ctx = ctx;
      return;
    case ExprKind::Attribute:
      as<AttributeExpr>(*e).ctx = ctx;
      return;
    case ExprKind::Subscript:
      as<SubscriptExpr>(*e).ctx = ctx;
      return;
    case ExprKind::Starred:
      as<StarredExpr>(*e).ctx = ctx;
      set_store(as<StarredExpr>(*e).value, ctx);
      return;
    case ExprKind::Tuple:
    case ExprKind::List: {
      auto& s = as<SequenceExpr>(*e);
      s.ctx = ctx;
      for (Expr* x : s.elts) set_store(x, ctx);
      return;
    }
    default:
      break;
  }
  std::string msg = std::string("cannot assign to ") + expr_description(e);
  fail(std::move(msg), e->range.start);
}

// Follows the same pattern as set_store() but has no Starred case, so `del *a` fails with "cannot
// delete starred".
void Parser::set_del(Expr* e) {
  switch (e->kind) {
    case ExprKind::Name:
      as<NameExpr>(*e).ctx = ExprContext::Del;
      return;
    case ExprKind::Attribute:
      as<AttributeExpr>(*e).ctx = ExprContext::Del;
      return;
    case ExprKind::Subscript:
      as<SubscriptExpr>(*e).ctx = ExprContext::Del;
      return;
    case ExprKind::Tuple:
    case ExprKind::List: {
      auto& s = as<SequenceExpr>(*e);
      s.ctx = ExprContext::Del;
      for (Expr* x : s.elts) set_del(x);
      return;
    }
    default:
      break;
  }
  fail(std::string("cannot delete ") + expr_description(e), e->range.start);
}

// Narrower than set_store(): tuples, lists and starred items are refused before it is called, so
// `a, b += 1` reports 'tuple' as the illegal expression.
void Parser::check_aug_target(Expr* e) {
  switch (e->kind) {
    case ExprKind::Name:
    case ExprKind::Attribute:
    case ExprKind::Subscript:
      set_store(e, ExprContext::Store);
      return;
    default:
      break;
  }
  fail(std::string("'") + expr_description(e) +
           "' is an illegal expression for augmented assignment",
       e->range.start);
}

// ---------------------------------------------------------------------------
// Strings and f-strings.

Expr* Parser::strings() {
  const Token& first = tok();
  // The common case: one plain string literal.
  if (first.kind == TokenKind::String && peek().kind != TokenKind::String &&
      peek().kind != TokenKind::FStringStart) {
    advance();
    StringPrefix prefix;
    // scratch_ is shared by the string code here and is cleared ahead of each decode, so that text
    // from an earlier literal cannot end up in this one.
    scratch_.clear();
    if (!decode_string_token(src_.substr(first.start, first.end - first.start), first.start, prefix,
                             scratch_, lit_error_)) {
      fail(lit_error_.message, lit_error_.offset);
    }
    auto* c = mk<ConstantExpr>(first.start, first.end);
    c->value.kind = prefix.bytes ? ConstantKind::Bytes : ConstantKind::Str;
    c->value.text = str(scratch_);
    // Only a lowercase `u` as the very first character sets the flag; `U'x'` does not.
    c->kind_u = src_[first.start] == 'u';
    return c;
  }
  uint32_t start = first.start;
  bool any_f = false, any_bytes = false, any_str = false;
  // Looks ahead over the whole run of adjacent literals without consuming any, since the mix of
  // kinds has to be known before the result node is chosen.
  for (uint32_t i = p_;; ++i) {
    const Token& t = tok_at(i);
    if (t.kind == TokenKind::String) {
      StringPrefix pr = read_string_prefix(src_.substr(t.start, t.end - t.start));
      (pr.bytes ? any_bytes : any_str) = true;
    } else if (t.kind == TokenKind::FStringStart) {
      any_f = true;
      any_str = true;
      // Skips to the end of this f-string, counting nested ones. Literals inside its fields are
      // thus not classified: `f'{b"x"}'` does not count as mixing bytes and text.
      int level = 0;
      for (; i < n_; ++i) {
        if (toks_[i].kind == TokenKind::FStringStart) ++level;
        if (toks_[i].kind == TokenKind::FStringEnd && --level == 0) break;
      }
    } else {
      break;
    }
  }
  if (any_bytes && any_str) fail("cannot mix bytes and nonbytes literals", start);
  if (!any_f) {
    std::string all;
    bool u = false, bytes = false;
    bool first_tok = true;
    uint32_t end = start;
    while (at_kind(TokenKind::String)) {
      const Token& t = tok();
      StringPrefix prefix;
      scratch_.clear();
      if (!decode_string_token(src_.substr(t.start, t.end - t.start), t.start, prefix, scratch_,
                               lit_error_)) {
        fail(lit_error_.message, lit_error_.offset);
      }
      // The first literal settles both flags. For bytes any token would do, as mixed runs were
      // refused above, but the `u` flag depends on position: `u'a' 'b'` has it and `'a' u'b'` does
      // not.
      if (first_tok) {
        u = src_[t.start] == 'u';
        bytes = prefix.bytes;
        first_tok = false;
      }
      all += scratch_;
      end = t.end;
      advance();
    }
    auto* c = mk<ConstantExpr>(start, end);
    c->value.kind = bytes ? ConstantKind::Bytes : ConstantKind::Str;
    c->value.text = str(all);
    c->kind_u = u;
    return c;
  }
  // Text is merged across literal borders and only cut at fields: `'a' f'b{x}c' 'd'` gives the
  // Constant 'ab', the field, and the Constant 'cd'.
  Gather<Expr> pieces(gather_);
  TextRun run;
  while (at_kind(TokenKind::String) || at_kind(TokenKind::FStringStart)) {
    string_piece(pieces, run);
  }
  // Text after the last field is still waiting in run and would be lost without this call.
  flush_run(pieces, run);
  auto* j = mk<JoinedStrExpr>(start, prev_end());
  pieces.finish(j->values);
  return j;
}

// Closes the current run, adding a Constant if it holds text. The run is reset even when it is
// empty, so the next text sets a new start position and `u` flag.
void Parser::flush_run(Gather<Expr>& pieces, TextRun& run) {
  if (run.open && !run.text.empty()) {
    auto* c = mk<ConstantExpr>(run.start, run.end);
    c->value.kind = ConstantKind::Str;
    c->value.text = str(run.text);
    c->kind_u = run.u;
    pieces.add(c);
  }
  run.open = false;
  run.text.clear();
}

void Parser::add_text(TextRun& run, uint32_t start, uint32_t end, std::string_view text, bool u) {
  // The first piece fixes start and the `u` flag, even if its text is empty: in `u'' f'a'` the
  // Constant 'a' starts at the `u` and carries the flag. Later pieces only move the end.
  if (!run.open) {
    run.open = true;
    run.u = u;
    run.start = start;
  }
  run.end = end;
  run.text.append(text.data(), text.size());
}

// One String token or one whole f-string of an implicit concatenation.
// Adjacent literal text merges into one Constant (`run`); a run whose text
// is empty gives no Constant.
void Parser::string_piece(Gather<Expr>& pieces, TextRun& run) {
  const Token& t = tok();
  if (t.kind == TokenKind::String) {
    StringPrefix prefix;
    scratch_.clear();
    if (!decode_string_token(src_.substr(t.start, t.end - t.start), t.start, prefix, scratch_,
                             lit_error_)) {
      fail(lit_error_.message, lit_error_.offset);
    }
    add_text(run, t.start, t.end, scratch_, src_[t.start] == 'u');
    advance();
    return;
  }
  StringPrefix prefix = read_string_prefix(src_.substr(t.start, t.end - t.start));
  advance();
  Nest nest(*this);
  for (;;) {
    const Token& m = tok();
    if (m.kind == TokenKind::FStringEnd) {
      advance();
      return;
    }
    if (m.kind == TokenKind::FStringMiddle) {
      scratch_.clear();
      if (!decode_fstring_middle(m.text, prefix.raw, m.start, scratch_, lit_error_)) {
        fail(lit_error_.message, lit_error_.offset);
      }
      add_text(run, m.start, m.end, scratch_, false);
      advance();
      continue;
    }
    if (m.kind == TokenKind::Op && m.op == OpKind::LBrace) {
      DebugField debug;
      Expr* fv = fstring_field(prefix.raw, debug);
      // Must come before flush_run, because the source text of a debug field belongs to the
      // literal in front of it: `f'a{x=}'` gives the Constant 'ax=' followed by the field.
      if (debug.end != 0) {
        add_text(run, debug.start, debug.end, debug_text(debug, prefix.raw), false);
      }
      flush_run(pieces, run);
      pieces.add(fv);
      continue;
    }
    invalid_syntax();
  }
}

// Source text of a debug field `{expr=}` from after `{` through the
// whitespace after `=`, as CPython keeps it: comments and backslash line
// continuations between tokens are left out, line ends become LF.
std::string Parser::debug_text(const DebugField& d, bool raw_fstring) {
  // Uses text_end, which can lie before end; end only serves as the end of the Constant's range.
  Range r{d.start, d.text_end};
  std::string text = debug_source_text(r);
  if (raw_fstring || text.find('\\') == std::string::npos) return text;
  // Outside raw f-strings CPython also processes the escapes of the text
  // (braces stay as written): double the braces that are not part of a
  // \N{...} escape so that the f-string decoder gives them back unchanged.
  std::string doubled;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Copies a backslash together with the character after it, so that an escaped backslash is not
    // mistaken for the start of another escape.
    if (c == '\\' && i + 1 < text.size()) {
      doubled += c;
      doubled += text[++i];
      if (text[i] == 'N' && i + 1 < text.size() && text[i + 1] == '{') {
        size_t close = text.find('}', i + 1);
        if (close == std::string::npos) close = text.size() - 1;
        // Copies the name with both braces undoubled. In `\N{DASH}` i is 1 and close is 7, so six
        // characters from index 2 are taken, and the loop goes on behind the brace. If no closing
        // brace exists, the rest of the text is taken.
        doubled.append(text, i + 1, close - i);
        i = close;
      }
      continue;
    }
    doubled += c;
    if (c == '{' || c == '}') doubled += c;
  }
  std::string out;
  if (!decode_fstring_middle(doubled, false, r.start, out, lit_error_)) {
    fail(lit_error_.message, lit_error_.offset);
  }
  return out;
}

std::string Parser::debug_source_text(Range r) {
  std::string_view raw = src_.substr(r.start, r.end - r.start);
  // Without any of these three characters there is no comment, continuation or CR to treat, so the
  // source can be used as it stands.
  if (raw.find_first_of("#\\\r") == std::string_view::npos) return std::string(raw);
  std::string out;
  auto put = [&](uint32_t from, uint32_t to) {  // verbatim, CRLF and CR as LF
    for (; from < to; ++from) {
      char c = src_[from];
      if (c == '\r') {
        if (from + 1 < to && src_[from + 1] == '\n') ++from;
        c = '\n';
      }
      out += c;
    }
  };
  // Handles the stretches between tokens, where a comment is dropped but its line end is kept, and
  // a backslash continuation is dropped together with its line end. Token text goes straight to
  // put(), so a `#` inside a string literal survives.
  auto gap = [&](uint32_t from, uint32_t to) {
    while (from < to) {
      char c = src_[from];
      if (c == '#') {
        while (from < to && src_[from] != '\n' && src_[from] != '\r') ++from;
        continue;
      }
      if (c == '\\' && from + 1 < to && (src_[from + 1] == '\n' || src_[from + 1] == '\r')) {
        // Skips the backslash and one line-end character; if that was a CR with an LF behind it,
        // the LF is skipped as well.
        from += 2;
        if (src_[from - 1] == '\r' && from < to && src_[from] == '\n') ++from;
        continue;
      }
      // A CRLF is passed to put() as a pair so that it comes out as one LF. The step below must
      // advance by the same amount, or the LF would be written twice.
      put(from, from + 1 < to && c == '\r' && src_[from + 1] == '\n' ? from + 2 : from + 1);
      from += (c == '\r' && from + 1 < to && src_[from + 1] == '\n') ? 2 : 1;
    }
  };
  uint32_t lo = 0, hi = n_;  // first token starting at or after r.start
  // Binary search, which relies on the tokens being ordered by start offset.
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (toks_[mid].start < r.start) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  uint32_t pos = r.start;
  for (uint32_t i = lo; i < n_ && toks_[i].end <= r.end; ++i) {
    if (toks_[i].start < pos) continue;  // empty tokens at the same place
    gap(pos, toks_[i].start);
    put(toks_[i].start, toks_[i].end);
    pos = toks_[i].end;
  }
  // Adds what follows the last token, such as the blanks after `=`.
  gap(pos, r.end);
  return out;
}

// A replacement field `{...}`. The text of a debug `=` field is reported in
// `debug` (end 0 when none).
Expr* Parser::fstring_field(bool raw, DebugField& debug) {
  const Token& lbrace = tok();
  advance();
  Nest nest(*this);
  auto* f = mk<FormattedValueExpr>(lbrace.start, lbrace.start);
  if (at_op(OpKind::RBrace)) fail_here("f-string: valid expression required before '}'");
  // The colon of an unparenthesized lambda would be ambiguous with the one that opens a format
  // spec, so it is caught before the expression is parsed.
  if (at_kw(kLambda)) {
    fail_here("f-string: lambda expressions are not allowed without parentheses");
  }
  uint32_t first_expr_token = p_;
  f->value = yield_or_star_expressions();
  bool is_debug = false;
  if (at_op(OpKind::Equal)) {
    advance();
    is_debug = true;
    debug.start = lbrace.end;
    // The start of the next token is used, so blanks after `=` belong to the text: `{x = }` keeps
    // `x = `. It lies past the `{`, so it cannot be 0, the value that stands for no debug field.
    debug.end = cur_start();
    debug.text_end = debug.end;
    int level = 0;
    // The bound i + 1 < p_ leaves out the debug `=` itself. A `!=` outside brackets cuts the kept
    // text: `{a!=b=}` keeps just `a`, while `{(a!=b)=}` keeps everything, as level is 1 at the
    // operator.
    for (uint32_t i = first_expr_token; i + 1 < p_; ++i) {
      const Token& t = toks_[i];
      if (t.kind != TokenKind::Op) continue;
      if (t.op == OpKind::LPar || t.op == OpKind::LSqb || t.op == OpKind::LBrace) ++level;
      if (t.op == OpKind::RPar || t.op == OpKind::RSqb || t.op == OpKind::RBrace) --level;
      if (level == 0 && t.op == OpKind::NotEqual) {
        debug.text_end = t.start;
        break;
      }
    }
  }
  if (at_op(OpKind::Exclamation)) {
    const Token& bang = tok();
    advance();
    const Token& c = tok();
    if (c.kind != TokenKind::Name) fail("f-string: missing conversion character", c.start);
    // No blank may stand between `!` and its letter, so `{x! r}` is refused although the tokens
    // are the right ones.
    if (c.start != bang.end) {
      fail("f-string: conversion type must come right after the exclamanation mark", c.start);
    }
    if (c.text != "s" && c.text != "r" && c.text != "a") {
      fail("f-string: invalid conversion character '" + std::string(c.text) +
               "': expected 's', 'r', or 'a'",
           c.start);
    }
    f->conversion = c.text[0];
    advance();
    if (!at_op(OpKind::Colon) && !at_op(OpKind::RBrace))
      fail_here("f-string: expecting ':' or '}'");
  }
  if (at_op(OpKind::Colon)) {
    uint32_t colon = cur_start();
    advance();
    f->format_spec = fstring_format_spec(colon, raw);
  }
  if (!at_op(OpKind::RBrace)) {
    if (at_kind(TokenKind::FStringEnd) || at_kind(TokenKind::FStringMiddle)) {
      fail_here("f-string: expecting '}'");
    }
    invalid_syntax();
  }
  f->range.end = tok().end;
  advance();
  // A debug field defaults to repr only if nothing else was asked for: `{x=}` gets 'r', while
  // `{x=:>5}` keeps -1, the value for no conversion.
  if (is_debug && f->conversion == -1 && f->format_spec == nullptr) f->conversion = 'r';
  return f;
}

// The format spec after `:`, up to (not including) the closing `}`. Each
// literal piece the tokenizer gives is its own Constant (empty ones too),
// except that a format spec of one empty piece is an empty JoinedStr.
Expr* Parser::fstring_format_spec(uint32_t colon_start, bool raw) {
  // The range starts at the colon. The loop stops at the first token that is neither text nor a
  // nested field, and fstring_field() then checks that it is the closing brace.
  auto* j = mk<JoinedStrExpr>(colon_start, colon_start);
  Nest nest(*this);
  for (;;) {
    const Token& m = tok();
    if (m.kind == TokenKind::FStringMiddle) {
      scratch_.clear();
      // CPython 3.12 processes escapes in format specs even of raw f-strings.
      if (!decode_fstring_middle(m.text, false, m.start, scratch_, lit_error_)) {
        fail(lit_error_.message, lit_error_.offset);
      }
      auto* c = mk<ConstantExpr>(m.start, m.end);
      c->value.kind = ConstantKind::Str;
      c->value.text = str(scratch_);
      j->values.push_back(c);
      advance();
      continue;
    }
    if (m.kind == TokenKind::Op && m.op == OpKind::LBrace) {
      DebugField debug;
      // Fields inside a spec, as in `{x:{w}}`, call back into fstring_field(), which may parse a
      // spec again; the Nest in both functions counts that recursion. raw is passed on because it
      // affects the debug text, though not the literal pieces here.
      Expr* fv = fstring_field(raw, debug);
      if (debug.end != 0) {
        // CPython 3.12 leaves this Constant without a value (ast.parse
        // fails); the text joins the literal before it, as in 3.13.
        std::string text = debug_text(debug, raw);
        Expr* last = j->values.empty() ? nullptr : j->values.back();
        // For `{x:>{w=}}` the text `w=` is appended to the Constant '>' and its range is extended
        // to match. After another field, or at the start of the spec, there is no literal to
        // extend and a new Constant is made.
        if (last && last->kind == ExprKind::Constant) {
          auto& c = as<ConstantExpr>(*last);
          c.value.text.append(text);
          c.range.end = debug.end;
        } else {
          auto* c = mk<ConstantExpr>(debug.start, debug.end);
          c->value.kind = ConstantKind::Str;
          c->value.text = str(text);
          j->values.push_back(c);
        }
      }
      j->values.push_back(fv);
      continue;
    }
    break;
  }
  if (j->values.size() == 1 && j->values[0]->kind == ExprKind::Constant &&
      as<ConstantExpr>(*j->values[0]).value.text.empty()) {
    j->values.clear();
  }
  // The format spec ends with its last piece (a line break before the closing
  // brace of a single-quoted f-string is in no piece).
  j->range.end = prev_end();
  return j;
}

}  // namespace pyparse::detail

// Module and statement parsing, and the entry point parse_python_module.
#include <cstring>
#include <exception>
#include <limits>
#include <new>

#include "parser_internal.h"

namespace pyparse {
namespace detail {

// Keyword code of a name's source text: a switch on length and first
// letter, then one comparison.
Kw classify_name(std::string_view s) {
  // The memcmp reads n bytes from s, so each call must sit under the switch case for that same
  // length. The first letter only narrows the candidates; the whole word is still compared, so
  // `if`, `in` and `is` are told apart here.
  auto is = [&](const char* k, std::size_t n) { return std::memcmp(s.data(), k, n) == 0; };
  switch (s.size()) {
    case 1:
      // A lone underscore has its own code, like `match`, `case` and `type`, so that callers can
      // treat it differently from an ordinary identifier where the context asks for it.
      switch (s[0]) {
        case '_':
          return kUnderscore;
      }
      break;
    case 2:
      switch (s[0]) {
        case 'a':
          if (is("as", 2)) return kAs;
          break;
        case 'i':
          if (is("if", 2)) return kIf;
          if (is("in", 2)) return kIn;
          if (is("is", 2)) return kIs;
          break;
        case 'o':
          if (is("or", 2)) return kOr;
          break;
      }
      break;
    case 3:
      switch (s[0]) {
        case 'a':
          if (is("and", 3)) return kAnd;
          break;
        case 'd':
          if (is("def", 3)) return kDef;
          if (is("del", 3)) return kDel;
          break;
        case 'f':
          if (is("for", 3)) return kFor;
          break;
        case 'n':
          if (is("not", 3)) return kNot;
          break;
        case 't':
          if (is("try", 3)) return kTry;
          break;
      }
      break;
    case 4:
      switch (s[0]) {
        case 'N':
          if (is("None", 4)) return kNone;
          break;
        case 'T':
          if (is("True", 4)) return kTrue;
          break;
        case 'c':
          if (is("case", 4)) return kCase;
          break;
        case 'e':
          if (is("elif", 4)) return kElif;
          if (is("else", 4)) return kElse;
          break;
        case 'f':
          if (is("from", 4)) return kFrom;
          break;
        case 'p':
          if (is("pass", 4)) return kPass;
          break;
        case 't':
          if (is("type", 4)) return kType;
          break;
        case 'w':
          if (is("with", 4)) return kWith;
          break;
      }
      break;
    case 5:
      switch (s[0]) {
        case 'F':
          if (is("False", 5)) return kFalse;
          break;
        case 'a':
          if (is("async", 5)) return kAsync;
          if (is("await", 5)) return kAwait;
          break;
        case 'b':
          if (is("break", 5)) return kBreak;
          break;
        case 'c':
          if (is("class", 5)) return kClass;
          break;
        case 'm':
          if (is("match", 5)) return kMatch;
          break;
        case 'r':
          if (is("raise", 5)) return kRaise;
          break;
        case 'w':
          if (is("while", 5)) return kWhile;
          break;
        case 'y':
          if (is("yield", 5)) return kYield;
          break;
      }
      break;
    case 6:
      switch (s[0]) {
        case 'a':
          if (is("assert", 6)) return kAssert;
          break;
        case 'e':
          if (is("except", 6)) return kExcept;
          break;
        case 'g':
          if (is("global", 6)) return kGlobal;
          break;
        case 'i':
          if (is("import", 6)) return kImport;
          break;
        case 'l':
          if (is("lambda", 6)) return kLambda;
          break;
        case 'r':
          if (is("return", 6)) return kReturn;
          break;
      }
      break;
    case 7:
      switch (s[0]) {
        case 'f':
          if (is("finally", 7)) return kFinally;
          break;
      }
      break;
    case 8:
      switch (s[0]) {
        case 'c':
          if (is("continue", 8)) return kContinue;
          break;
        case 'n':
          if (is("nonlocal", 8)) return kNonlocal;
          break;
      }
      break;
  }
  // Words of a known length and first letter that fail the comparison also end here, since the
  // inner cases break instead of returning. For example `iffy` has length 4 and no case for `i`.
  return kIdent;
}

// Keeps a raw pointer into `tokens`, so the vector must outlive the parser and must not grow
// meanwhile. The scanning loops look for an EndMarker rather than check bounds, so the token list
// has to end with one; parse_python_module appends it when it is absent.
Parser::Parser(std::string_view source, const std::vector<Token>& tokens, ParsedModule& module)
    : src_(source),
      toks_(tokens.data()),
      n_(static_cast<uint32_t>(tokens.size())),
      module_(module),
      arena_(module.arena),
      al_(module.arena.resource()) {
  // kw_ runs parallel to the token array: entry i belongs to token i. That lets lookahead such as
  // kw_at(p_ + 1) test a keyword without touching the source text again.
  kw_.resize(n_);
  // One scratch buffer backs the statement, expression, handler and alias lists, and several of
  // them can be open at once when blocks nest. An inner Gather is finished before the enclosing
  // one adds its next item.
  gather_.reserve(256);
  gather2_.reserve(64);
  for (uint32_t i = 0; i < n_; ++i) {
    // Keywords and soft keywords are recognised on the source text before
    // normalisation: a name that only becomes `if` through NFKC is an
    // identifier.
    const Token& t = tokens[i];
    // Tokens that are not names get kIdent, so kw_ has a defined value at each index. A kIdent
    // code alone therefore does not prove that the token is a name.
    kw_[i] =
        t.kind == TokenKind::Name ? classify_name(source.substr(t.start, t.end - t.start)) : kIdent;
  }
}

// Does not return: it throws SyntaxFailure, which parse_python_module turns into the error text.
// match_statement and with_items_parenthesized also catch it to abandon a trial parse, so a
// message raised inside those trials may never reach the user.
void Parser::fail(std::string message, uint32_t offset) const {
  throw SyntaxFailure{std::move(message), offset};
}

void Parser::invalid_syntax() const {
  const Token& t = tok();
  // An Indent token that no rule accepted gets its own message, because the fault lies in the
  // layout and not in the token that follows it.
  if (t.kind == TokenKind::Indent) fail("unexpected indent", t.start);
  fail("invalid syntax", t.start);
}

void Parser::too_deep() const {
  fail("too complex: expression nesting exceeds " + std::to_string(kMaxTreeDepth) + " levels",
       cur_start());
}

// For a colon the `text` argument is not used; the message is fixed. On success the operator is
// consumed, and on failure the error points at the token found in its place.
void Parser::expect_op(OpKind op, const char* text) {
  if (!accept_op(op)) {
    if (op == OpKind::Colon) fail_here("expected ':'");
    fail_here(std::string("expected '") + text + "'");
  }
}

void Parser::expect_kw(Kw k, const char* text) {
  if (!accept_kw(k)) fail_here(std::string("expected '") + text + "'");
}

// Consumes one identifier and returns its text. A name token that is refused must be a keyword,
// which earns a message naming the role in `what`; a token of another kind gets the general error.
Str Parser::take_name(const char* what) {
  if (!at_ident()) {
    if (tok().kind == TokenKind::Name)
      fail_here(std::string("invalid syntax: keyword cannot be used as ") + what);
    invalid_syntax();
  }
  Str s = str(tok().text);
  advance();
  return s;
}

NameExpr* Parser::make_name(const Token& t, ExprContext ctx) {
  auto* n = mk<NameExpr>(t.start, t.end);
  n->id = str(t.text);
  n->ctx = ctx;
  return n;
}

// ---------------------------------------------------------------------------
// Module and blocks.

void Parser::parse_module() {
  // Statements are collected here first and moved to module_.body by finish, after the loop. An
  // empty source, whose only token is the EndMarker, gives an empty body.
  Gather<Stmt> body(gather_);
  while (!at_kind(TokenKind::EndMarker)) {
    if (at_kind(TokenKind::Newline)) {
      advance();
      continue;
    }
    // A block consumes the Indent that opens it, so one seen between top-level statements belongs
    // to no block.
    if (at_kind(TokenKind::Indent)) fail_here("unexpected indent");
    statement(body);
  }
  body.finish(module_.body);
}

// Reads the statements of one block whose Indent is already consumed, and takes the single Dedent
// that closes it. When nested blocks close together, each level consumes its own Dedent. The
// EndMarker also ends the block but stays in place for the outer loops.
void Parser::statements_until_dedent(Gather<Stmt>& out) {
  while (!at_kind(TokenKind::Dedent) && !at_kind(TokenKind::EndMarker)) {
    if (at_kind(TokenKind::Indent)) fail_here("unexpected indent");
    statement(out);
  }
  if (at_kind(TokenKind::Dedent)) advance();
}

// Gives the 1-based line of a byte offset by scanning from the start of the source, which is
// affordable because it is called only while building an error. CRLF counts once, at its LF: for
// "a\r\nb" and offset 3 the CR is skipped, the LF counts, and the result is 2.
uint32_t Parser::line_of(uint32_t offset) const {
  uint32_t line = 1;
  for (uint32_t i = 0; i < offset && i < src_.size(); ++i) {
    if (src_[i] == '\n' || (src_[i] == '\r' && (i + 1 >= src_.size() || src_[i + 1] != '\n'))) {
      ++line;
    }
  }
  return line;
}

// The body after `:`: an indented block or simple statements on the line.
// `owner` names the statement for the error of a missing indented block.
void Parser::block(List<Stmt*>& out, uint32_t& end, const char* owner, uint32_t owner_pos) {
  Gather<Stmt> body(gather_);
  // A Newline right after the colon means that an indented block must follow; otherwise the body
  // is on the same line, as in `if x: a; b`. Only the indented form adds a nesting level here.
  if (at_kind(TokenKind::Newline)) {
    advance();
    if (!at_kind(TokenKind::Indent)) {
      fail_here(std::string("expected an indented block after ") + owner + " on line " +
                std::to_string(line_of(owner_pos)));
    }
    advance();
    Nest nest(*this);
    statements_until_dedent(body);
  } else {
    simple_statements(body);
  }
  if (body.empty()) invalid_syntax();
  body.finish(out);
  // By now the closing Newline and Dedent are consumed, so the end of the previous token would lie
  // past the body. The end is found by walking back over the layout tokens.
  end = last_significant_end();
}

// End of the last token before the current one that is not a line break
// or an indentation change: a block ends there (a trailing `;` included).
uint32_t Parser::last_significant_end() const {
  // In "if x:\n    pass;\n" the tokens before the EndMarker end with `;`, Newline and Dedent. The
  // walk skips the last two and returns the end of `;`, offset 15. It returns 0 if there is no
  // significant token before the current one.
  uint32_t i = p_;
  while (i > 0) {
    --i;
    TokenKind k = toks_[i].kind;
    if (k != TokenKind::Newline && k != TokenKind::Indent && k != TokenKind::Dedent &&
        k != TokenKind::EndMarker) {
      return toks_[i].end;
    }
  }
  return 0;
}

// compound_statement returns null only with the position unchanged, so the same tokens can then be
// read as simple statements. A new compound form has to keep to that.
void Parser::statement(Gather<Stmt>& out) {
  Stmt* s = compound_statement();
  if (s) {
    out.add(s);
    return;
  }
  simple_statements(out);
}

void Parser::simple_statements(Gather<Stmt>& out) {
  for (;;) {
    out.add(simple_statement());
    // A semicolon may be followed by another statement or by the end of the line: `a; b;` gives
    // two statements, and the final `;` adds none.
    if (accept_op(OpKind::Semi)) {
      if (at_kind(TokenKind::Newline)) break;
      continue;
    }
    break;
  }
  // Simple statement parsers stop at the first token they cannot use. This check is what rejects
  // leftovers such as the `b` in `a b`, and the Newline is consumed here once for the whole line.
  if (!at_kind(TokenKind::Newline)) {
    invalid_syntax();
  }
  advance();
}

Stmt* Parser::compound_statement() {
  const Token& t = tok();
  if (t.kind == TokenKind::Op) {
    // `@` is the only operator that opens a compound statement; a line beginning with another one,
    // such as `(` or `-`, is an expression.
    if (t.op == OpKind::At) return decorated();
    return nullptr;
  }
  if (t.kind != TokenKind::Name) return nullptr;
  switch (kw()) {
    case kIf:
      return if_statement(false);
    case kWhile:
      return while_statement();
    case kFor:
      return for_statement(t.start, false);
    case kWith:
      return with_statement(t.start, false);
    case kTry:
      return try_statement();
    case kDef:
      return function_def(t.start, false, nullptr);
    case kClass:
      return class_def(nullptr);
    case kAsync: {
      // The start is taken at `async`, then the position moves on to the inner keyword, because
      // function_def, for_statement and with_statement each begin by consuming their own keyword.
      // The node's range thus includes `async`.
      uint32_t start = t.start;
      Kw next = kw_at(p_ + 1);
      if (next == kDef) {
        advance();
        return function_def(start, true, nullptr);
      }
      if (next == kFor) {
        advance();
        return for_statement(start, true);
      }
      if (next == kWith) {
        advance();
        return with_statement(start, true);
      }
      advance();
      invalid_syntax();
    }
    case kMatch:
      // May return null when `match` turns out to be an ordinary name, which the caller handles
      // just like the default case.
      return match_statement();
    // These clauses are consumed by the if, while, for or try parser they belong to, so one that
    // arrives here has no statement to attach to.
    case kElif:
    case kElse:
    case kExcept:
    case kFinally:
      invalid_syntax();
    default:
      return nullptr;
  }
}

Stmt* Parser::decorated() {
  List<Expr*> decorators(al_);
  {
    // The inner scope ends this Gather before function_def or class_def opens lists on the same
    // buffer. Each decorator must be followed by a Newline, so `@a @b` on one line is refused.
    Gather<Expr> items(gather_);
    while (accept_op(OpKind::At)) {
      items.add(named_expression());
      if (!at_kind(TokenKind::Newline)) invalid_syntax();
      advance();
    }
    items.finish(decorators);
  }
  // The range of a decorated definition starts at `def`, `async` or `class` and not at the first
  // `@`. The decorator list is handed over by pointer and moved into the new node.
  if (at_kw(kDef)) return function_def(cur_start(), false, &decorators);
  if (at_kw(kAsync) && kw_at(p_ + 1) == kDef) {
    uint32_t start = cur_start();
    advance();
    return function_def(start, true, &decorators);
  }
  if (at_kw(kClass)) return class_def(&decorators);
  invalid_syntax();
}

Stmt* Parser::if_statement(bool is_elif) {
  uint32_t start = cur_start();
  advance();  // if / elif
  // The node is made with an empty range, as its end is unknown until the last clause is parsed.
  // The other statement parsers do the same and set range.end at the end.
  auto* s = mk<WhileIfStmt>(start, start, StmtKind::If);
  s->test = named_expression();
  // named_expression stops before a plain `=`, so seeing one here means that `if x = 1:` was
  // written. The error points at the start of the test instead of at the `=`.
  if (at_op(OpKind::Equal)) {
    fail("invalid syntax. Maybe you meant '==' or ':=' instead of '='?", s->test->range.start);
  }
  expect_op(OpKind::Colon, ":");
  uint32_t end = 0;
  block(s->body, end, is_elif ? "'elif' statement" : "'if' statement", start);
  if (at_kw(kElif)) {
    Nest nest(*this);  // each elif is one level deeper in the tree
    // An elif becomes an If node as the single entry of the outer node's orelse: `if a: … elif b:
    // … else: …` gives If(a) holding If(b), which holds the else body. The recursion reads the
    // rest of the chain, so the outer node takes its end from the inner one.
    Stmt* e = if_statement(true);
    s->orelse.push_back(e);
    end = e->range.end;
  } else if (at_kw(kElse)) {
    uint32_t else_pos = cur_start();
    advance();
    expect_op(OpKind::Colon, ":");
    block(s->orelse, end, "'else' statement", else_pos);
  }
  s->range.end = end;
  return s;
}

Stmt* Parser::while_statement() {
  uint32_t start = cur_start();
  advance();
  auto* s = mk<WhileIfStmt>(start, start, StmtKind::While);
  s->test = named_expression();
  if (at_op(OpKind::Equal)) {
    fail("invalid syntax. Maybe you meant '==' or ':=' instead of '='?", s->test->range.start);
  }
  expect_op(OpKind::Colon, ":");
  uint32_t end = 0;
  block(s->body, end, "'while' statement", start);
  if (at_kw(kElse)) {
    uint32_t else_pos = cur_start();
    advance();
    expect_op(OpKind::Colon, ":");
    // Overwrites the `end` set by the loop body, so that the range reaches to the end of the else
    // clause when there is one.
    block(s->orelse, end, "'else' statement", else_pos);
  }
  s->range.end = end;
  return s;
}

// Expects the current token to be `for`; `start` is passed separately because for an async loop it
// lies earlier, at `async`.
Stmt* Parser::for_statement(uint32_t start, bool is_async) {
  advance();  // for
  auto* s = mk<ForStmt>(start, start, is_async ? StmtKind::AsyncFor : StmtKind::For);
  s->target = star_targets();
  expect_kw(kIn, "in");
  s->iter = star_expressions();
  expect_op(OpKind::Colon, ":");
  uint32_t end = 0;
  block(s->body, end, "'for' statement", start);
  if (at_kw(kElse)) {
    uint32_t else_pos = cur_start();
    advance();
    expect_op(OpKind::Colon, ":");
    block(s->orelse, end, "'else' statement", else_pos);
  }
  s->range.end = end;
  return s;
}

void Parser::with_item(WithStmt* w) {
  // The finished item goes straight into w->items, without a Gather. A trial parse that fails
  // after some items must therefore clear that list, as with_items_parenthesized does.
  auto* item = arena_.make<WithItem>();
  item->context_expr = expression();
  if (accept_kw(kAs)) {
    Expr* target = target_element();
    set_store(target, ExprContext::Store);
    item->optional_vars = target;
    // A target must be followed by a comma, a closing parenthesis or the colon. Checking it here
    // makes a trial parse of the parenthesized form fail early, so that the fallback can take
    // over.
    if (!at_op(OpKind::Comma) && !at_op(OpKind::RPar) && !at_op(OpKind::Colon)) invalid_syntax();
  }
  w->items.push_back(item);
}

// `with ( item, ... ) :` where the parenthesis closes right before the
// colon. Returns false (position restored) when the form does not apply.
bool Parser::with_items_parenthesized(WithStmt* w) {
  // The current token must be `(`. The scan finds its matching bracket without parsing: `with (a,
  // b):` goes on as two items, while in `with (a, b) as c:` the bracket is followed by `as`, so
  // false is returned and the tuple is read as one expression.
  uint32_t open = p_;
  int level = 0;
  uint32_t i = p_;
  for (; i < n_; ++i) {
    const Token& t = toks_[i];
    if (t.kind == TokenKind::Op) {
      if (t.op == OpKind::LPar || t.op == OpKind::LSqb || t.op == OpKind::LBrace) ++level;
      if (t.op == OpKind::RPar || t.op == OpKind::RSqb || t.op == OpKind::RBrace) {
        if (--level == 0) break;
      }
    } else if (t.kind == TokenKind::Newline || t.kind == TokenKind::EndMarker) {
      return false;
    }
  }
  if (i >= n_ || !op_at(i + 1, OpKind::Colon)) return false;
  int saved_depth = depth_, saved_max = max_seen_;
  // The bracket test alone does not settle the form. In `with (x for x in y):` the item `x`
  // parses, then `for` is neither a comma nor `)`, and the failure leads back to reading the whole
  // parenthesis as an expression.
  try {
    advance();  // (
    for (;;) {
      with_item(w);
      if (accept_op(OpKind::Comma)) {
        if (at_op(OpKind::RPar)) break;
        continue;
      }
      break;
    }
    if (!at_op(OpKind::RPar)) invalid_syntax();
    advance();
    return true;
  } catch (SyntaxFailure&) {
    // The exception can leave from deep inside an expression, so the position, both depth counters
    // and the partly filled item list are all put back before the second reading.
    p_ = open;
    depth_ = saved_depth;
    max_seen_ = saved_max;
    w->items.clear();
    return false;
  }
}

Stmt* Parser::with_statement(uint32_t start, bool is_async) {
  advance();  // with
  auto* s = mk<WithStmt>(start, start, is_async ? StmtKind::AsyncWith : StmtKind::With);
  // When the parenthesized form is refused, the position is again at `(` and the loop reads the
  // items from there. Outside parentheses a trailing comma is not accepted, since another item is
  // parsed after each comma.
  if (!(at_op(OpKind::LPar) && with_items_parenthesized(s))) {
    for (;;) {
      with_item(s);
      if (!accept_op(OpKind::Comma)) break;
    }
  }
  expect_op(OpKind::Colon, ":");
  uint32_t end = 0;
  block(s->body, end, "'with' statement", start);
  s->range.end = end;
  return s;
}

Stmt* Parser::try_statement() {
  uint32_t start = cur_start();
  advance();
  expect_op(OpKind::Colon, ":");
  auto* s = mk<TryStmt>(start, start, StmtKind::Try);
  uint32_t end = 0;
  block(s->body, end, "'try' statement", start);
  // Handlers of one try must all be of the same sort. The first handler sets the value and a later
  // one that differs is an error, reported at that later `except`.
  int star_kind = -1;  // -1 none yet, 0 except, 1 except*
  Gather<ExceptHandler> handlers(gather_);
  while (at_kw(kExcept)) {
    uint32_t hstart = cur_start();
    advance();
    auto* h = mk<ExceptHandler>(hstart, hstart);
    int this_star = 0;
    if (at_op(OpKind::Star)) {
      this_star = 1;
      advance();
    }
    if (star_kind != -1 && star_kind != this_star) {
      fail("cannot have both 'except' and 'except*' on the same 'try'", hstart);
    }
    star_kind = this_star;
    // A bare `except:` has no type, which is allowed; `except*:` is not. The start of the type is
    // kept so that the error for `except A, B:` points at `A`.
    if (!at_op(OpKind::Colon)) {
      uint32_t tstart = cur_start();
      h->type = expression();
      if (at_op(OpKind::Comma)) {
        fail("multiple exception types must be parenthesized", tstart);
      }
      if (accept_kw(kAs)) {
        h->has_name = true;
        h->name = take_name("a name");
      }
    } else if (this_star) {
      fail_here("expected one or more exception types");
    }
    expect_op(OpKind::Colon, ":");
    block(h->body, end, this_star ? "'except*' statement" : "'except' statement", hstart);
    h->range.end = end;
    handlers.add(h);
  }
  handlers.finish(s->handlers);
  // The node was made as a plain Try, because the sort is known only once a handler has been read.
  if (star_kind == 1) s->kind = StmtKind::TryStar;
  if (at_kw(kElse)) {
    // An else clause needs at least one handler before it, even if a finally clause follows, so
    // this is checked before the else body is parsed. The error points at `try`.
    if (s->handlers.empty()) fail("expected 'except' or 'finally' block", start);
    uint32_t else_pos = cur_start();
    advance();
    expect_op(OpKind::Colon, ":");
    block(s->orelse, end, "'else' statement", else_pos);
  }
  if (at_kw(kFinally)) {
    uint32_t fin_pos = cur_start();
    advance();
    expect_op(OpKind::Colon, ":");
    block(s->finalbody, end, "'finally' statement", fin_pos);
  }
  // Either handlers or a finally clause must be present. The test waits until both have had their
  // chance, because `try` with only `finally` is valid.
  if (s->handlers.empty() && s->finalbody.empty())
    fail_here("expected 'except' or 'finally' block");
  s->range.end = end;
  return s;
}

void Parser::type_params(List<TypeParam*>& out) {
  advance();  // [
  Nest nest(*this);
  if (at_op(OpKind::RSqb)) fail_here("Type parameter list cannot be empty");
  Gather<TypeParam> items(gather_);
  // Reads `T`, `*Ts` and `**P` entries. Only the plain form may have a bound, as in `T: int`. A
  // comma may precede the closing bracket, so `[T,]` gives one parameter.
  for (;;) {
    uint32_t start = cur_start();
    TypeParam* tp;
    if (accept_op(OpKind::Star)) {
      tp = mk<TypeParam>(start, start, TypeParamKind::TypeVarTuple);
      tp->name = take_name("a type parameter");
      if (at_op(OpKind::Colon)) fail_here("cannot use bound with TypeVarTuple");
    } else if (accept_op(OpKind::DoubleStar)) {
      tp = mk<TypeParam>(start, start, TypeParamKind::ParamSpec);
      tp->name = take_name("a type parameter");
      if (at_op(OpKind::Colon)) fail_here("cannot use bound with ParamSpec");
    } else {
      tp = mk<TypeParam>(start, start, TypeParamKind::TypeVar);
      tp->name = take_name("a type parameter");
      if (accept_op(OpKind::Colon)) tp->bound = expression();
    }
    tp->range.end = prev_end();
    items.add(tp);
    if (accept_op(OpKind::Comma)) {
      if (at_op(OpKind::RSqb)) break;
      continue;
    }
    break;
  }
  items.finish(out);
  expect_op(OpKind::RSqb, "]");
}

// Expects the current token to be `def`, with `start` at `async` for a coroutine. `decorators` may
// be null; otherwise its contents are moved out and the caller's list must not be used again.
Stmt* Parser::function_def(uint32_t start, bool is_async, List<Expr*>* decorators) {
  advance();  // def
  auto* s = mk<FunctionDefStmt>(start, start,
                                is_async ? StmtKind::AsyncFunctionDef : StmtKind::FunctionDef);
  if (decorators) s->decorator_list = std::move(*decorators);
  s->name = take_name("a function name");
  if (at_op(OpKind::LSqb)) type_params(s->type_params);
  if (!at_op(OpKind::LPar)) fail_here("expected '('");
  advance();
  // parameters stops at the closing token without consuming it, because a lambda ends its list
  // with `:` and the caller knows which token to take.
  s->args = parameters(false, OpKind::RPar);
  expect_op(OpKind::RPar, ")");
  if (accept_op(OpKind::RArrow)) s->returns = expression();
  expect_op(OpKind::Colon, ":");
  uint32_t end = 0;
  Nest nest(*this);
  block(s->body, end, "function definition", start);
  s->range.end = end;
  return s;
}

Stmt* Parser::class_def(List<Expr*>* decorators) {
  uint32_t start = cur_start();
  advance();  // class
  auto* s = mk<ClassDefStmt>(start, start);
  if (decorators) s->decorator_list = std::move(*decorators);
  s->name = take_name("a class name");
  if (at_op(OpKind::LSqb)) type_params(s->type_params);
  if (at_op(OpKind::LPar)) {
    // The base list has the same syntax as call arguments, so the call parser reads it, with no
    // callee. Its positional and keyword arguments are then moved into the class node, and the
    // temporary CallExpr is not used further. `class A(B, metaclass=M)` gives one base and one
    // keyword.
    Expr* c = call(nullptr, 0);
    auto& ce = as<CallExpr>(*c);
    s->bases = std::move(ce.args);
    s->keywords = std::move(ce.keywords);
  }
  expect_op(OpKind::Colon, ":");
  uint32_t end = 0;
  Nest nest(*this);
  block(s->body, end, "class definition", start);
  s->range.end = end;
  return s;
}

// Parameters of a def (close `)`) or a lambda (close `:`).
Arg* Parser::parameter_arg(bool lambda, bool star_annotation) {
  uint32_t start = cur_start();
  auto* a = mk<Arg>(start, start);
  a->arg = take_name("a parameter name");
  // In a lambda the colon ends the parameter list, so it is never read as an annotation there. A
  // star annotation, as in `*args: *Ts`, is accepted only for the var-positional parameter.
  if (!lambda && accept_op(OpKind::Colon)) {
    a->annotation = star_annotation ? star_expression() : expression();
  }
  a->range.end = prev_end();
  return a;
}

Arguments* Parser::parameters(bool lambda, OpKind close) {
  auto* args = arena_.make<Arguments>();
  Nest nest(*this);
  // These flags record what has been passed so far and so fix the order: positional-only
  // parameters, `/`, ordinary ones, `*`, keyword-only ones, then `**`.
  bool seen_slash = false, seen_star = false, seen_default = false;
  bool kwonly_needed = false;  // bare `*` waits for a keyword-only parameter
  while (!at_op(close)) {
    if (at_op(OpKind::Slash)) {
      if (seen_slash) fail_here("/ may appear only once");
      if (seen_star) fail_here("/ must be ahead of *");
      if (args->args.empty()) fail_here("at least one argument must precede /");
      advance();
      seen_slash = true;
      // What was read before the slash only now proves to be positional-only. For `(a, b, /, c)`
      // the list holds a and b at this point; they move to posonlyargs, and a new empty list then
      // receives c.
      args->posonlyargs = std::move(args->args);
      args->args = List<Parameter>(al_);
    } else if (at_op(OpKind::Star)) {
      if (seen_star) fail_here("* argument may appear only once");
      uint32_t star_pos = cur_start();
      advance();
      seen_star = true;
      if (at_op(OpKind::Comma) || at_op(close)) {
        kwonly_needed = true;
        if (at_op(close)) fail("named arguments must follow bare *", star_pos);
        // The current token is the comma after a bare `*`. Looking one token further catches
        // `(*,)` and `(*, **kw)`, where no keyword-only parameter follows, and reports the error
        // at the star.
        if (op_at(p_ + 1, close) || op_at(p_ + 1, OpKind::DoubleStar)) {
          fail("named arguments must follow bare *", star_pos);
        }
      } else {
        args->vararg = parameter_arg(lambda, true);
        if (at_op(OpKind::Equal)) fail_here("var-positional argument cannot have default value");
      }
    } else if (at_op(OpKind::DoubleStar)) {
      advance();
      args->kwarg = parameter_arg(lambda, false);
      if (at_op(OpKind::Equal)) fail_here("var-keyword argument cannot have default value");
      // `**kwargs` must come last: one trailing comma is allowed after it, and then only the
      // closing token.
      accept_op(OpKind::Comma);
      if (!at_op(close)) fail_here("arguments cannot follow var-keyword argument");
      break;
    } else {
      if (at_op(OpKind::LPar)) {
        fail_here(lambda ? "Lambda expression parameters cannot be parenthesized"
                         : "Function parameters cannot be parenthesized");
      }
      Parameter prm(al_);
      prm.arg = parameter_arg(lambda, false);
      if (accept_op(OpKind::Equal)) {
        prm.default_value = expression();
        // Defaults are ordered only among the parameters before the star. `(a=1, b)` is an error
        // at b, and so is `(a=1, /, b)` because the flag survives the slash, but `(*, a=1, b)` is
        // valid.
        if (!seen_star) seen_default = true;
      } else if (seen_default && !seen_star) {
        fail("parameter without a default follows parameter with a default", prm.arg->range.start);
      }
      if (seen_star) {
        args->kwonlyargs.push_back(std::move(prm));
        kwonly_needed = false;
      } else {
        args->args.push_back(std::move(prm));
      }
    }
    if (!accept_op(OpKind::Comma)) break;
  }
  if (kwonly_needed) fail_here("named arguments must follow bare *");
  // The loop also ends when no comma follows a parameter, so `(a b)` is caught here, at b.
  if (!at_op(close)) invalid_syntax();
  return args;
}

Stmt* Parser::import_statement() {
  uint32_t start = cur_start();
  advance();
  auto* s = mk<ImportStmt>(start, start);
  Gather<Alias> names(gather_);
  for (;;) {
    uint32_t astart = cur_start();
    auto* a = mk<Alias>(astart, astart);
    // The text is read before take_name, which checks it and moves past the token. The parts are
    // joined with bare dots, so `os . path` also gives "os.path".
    std::string dotted(tok().text);
    take_name("a module name");
    while (at_op(OpKind::Dot)) {
      advance();
      if (!at_ident()) invalid_syntax();
      dotted += '.';
      dotted += tok().text;
      advance();
    }
    a->name = str(dotted);
    if (accept_kw(kAs)) {
      a->has_asname = true;
      a->asname = take_name("a name");
    }
    a->range.end = prev_end();
    names.add(a);
    if (!accept_op(OpKind::Comma)) break;
  }
  names.finish(s->names);
  // The names are parsed first because `from` comes after them in `import a from b`; the hint then
  // points at the start of the statement.
  if (at_kw(kFrom)) fail("Did you mean to use 'from ... import ...' instead?", start);
  s->range.end = prev_end();
  return s;
}

Stmt* Parser::from_import_statement() {
  uint32_t start = cur_start();
  advance();
  auto* s = mk<ImportFromStmt>(start, start);
  uint32_t level = 0;
  // Three adjacent dots arrive as one Ellipsis token, so the level adds up over both kinds: in
  // `from ....a import b` an Ellipsis and a Dot give 3 + 1 = 4.
  for (;;) {
    if (at_op(OpKind::Dot)) {
      ++level;
    } else if (at_op(OpKind::Ellipsis)) {
      level += 3;
    } else {
      break;
    }
    advance();
  }
  s->level = level;
  // If `import` comes at once, the module is absent and only the dots name the package, as in
  // `from . import x`. With no dots either, as in `from import x`, the statement is invalid.
  if (!at_kw(kImport)) {
    std::string dotted(tok().text);
    take_name("a module name");
    while (at_op(OpKind::Dot)) {
      advance();
      if (!at_ident()) invalid_syntax();
      dotted += '.';
      dotted += tok().text;
      advance();
    }
    s->has_module = true;
    s->module = str(dotted);
  } else if (level == 0) {
    invalid_syntax();
  }
  expect_kw(kImport, "import");
  if (at_op(OpKind::Star)) {
    auto* a = mk<Alias>(cur_start(), tok().end);
    a->name = str("*");
    advance();
    s->names.push_back(a);
  } else {
    bool paren = accept_op(OpKind::LPar);
    Gather<Alias> names(gather_);
    for (;;) {
      uint32_t astart = cur_start();
      auto* a = mk<Alias>(astart, astart);
      a->name = take_name("a name");
      if (accept_kw(kAs)) {
        a->has_asname = true;
        a->asname = take_name("a name");
      }
      a->range.end = prev_end();
      names.add(a);
      if (!accept_op(OpKind::Comma)) break;
      // A comma before `)` ends the list inside parentheses. Without them the same comma at the
      // end of the statement is an error, and prev_end() - 1 is the offset of that one-byte comma.
      if (paren && at_op(OpKind::RPar)) break;
      if (!paren && (at_kind(TokenKind::Newline) || at_op(OpKind::Semi))) {
        fail("trailing comma not allowed without surrounding parentheses", prev_end() - 1);
      }
    }
    names.finish(s->names);
    if (paren) expect_op(OpKind::RPar, ")");
  }
  s->range.end = prev_end();
  return s;
}

Stmt* Parser::global_statement(StmtKind kind) {
  uint32_t start = cur_start();
  advance();
  auto* s = mk<GlobalStmt>(start, start, kind);
  for (;;) {
    s->names.push_back(take_name("a name"));
    if (!accept_op(OpKind::Comma)) break;
  }
  s->range.end = prev_end();
  return s;
}

Stmt* Parser::raise_statement() {
  uint32_t start = cur_start();
  advance();
  auto* s = mk<RaiseStmt>(start, start);
  // A bare `raise` ends at a line break or a semicolon. A `from` clause is looked for only after
  // an exception expression, so `raise from x` is not taken as a cause without an exception.
  if (!at_kind(TokenKind::Newline) && !at_op(OpKind::Semi)) {
    s->exc = expression();
    if (accept_kw(kFrom)) s->cause = expression();
  }
  s->range.end = prev_end();
  return s;
}

Stmt* Parser::return_statement() {
  uint32_t start = cur_start();
  advance();
  auto* s = mk<ReturnStmt>(start, start);
  if (!at_kind(TokenKind::Newline) && !at_op(OpKind::Semi)) s->value = star_expressions();
  s->range.end = prev_end();
  return s;
}

Stmt* Parser::del_statement() {
  uint32_t start = cur_start();
  advance();
  auto* s = mk<DeleteStmt>(start, start);
  Gather<Expr> targets(gather_);
  for (;;) {
    if (at_op(OpKind::Star)) fail_here("cannot delete starred");
    Expr* e = binary(0);
    // If binary(0) stops at one of these tokens, what was read is only the first part of a longer
    // expression, as in `del a if b else c`. It is refused before set_del sees it.
    if (at_kw(kIf) || at_op(OpKind::ColonEqual) || at_kw(kIn) || at_kw(kIs) || at_kw(kAnd) ||
        at_kw(kOr)) {
      invalid_syntax();
    }
    set_del(e);
    targets.add(e);
    if (!accept_op(OpKind::Comma)) break;
    // A comma may end the list, so `del a,` has a single target.
    if (at_kind(TokenKind::Newline) || at_op(OpKind::Semi)) break;
  }
  targets.finish(s->targets);
  s->range.end = prev_end();
  return s;
}

Stmt* Parser::assert_statement() {
  uint32_t start = cur_start();
  advance();
  auto* s = mk<AssertStmt>(start, start);
  s->test = expression();
  if (accept_op(OpKind::Comma)) s->msg = expression();
  s->range.end = prev_end();
  return s;
}

Stmt* Parser::type_alias_statement() {
  uint32_t start = cur_start();
  advance();  // type
  auto* s = mk<TypeAliasStmt>(start, start);
  // The caller has already checked that an identifier follows `type`, so the token is used here
  // without a test. Call this function only after such a lookahead.
  s->name = make_name(tok(), ExprContext::Store);
  advance();
  if (at_op(OpKind::LSqb)) type_params(s->type_params);
  expect_op(OpKind::Equal, "=");
  s->value = expression();
  s->range.end = prev_end();
  return s;
}

Stmt* Parser::simple_statement() {
  const Token& t = tok();
  if (t.kind == TokenKind::Name) {
    switch (kw()) {
      case kPass:
      case kBreak:
      case kContinue: {
        // kw() refers to the current token, so the kind has to be settled before advance(). The
        // reference `t` still denotes the keyword afterwards and supplies the range.
        StmtKind k = kw() == kPass ? StmtKind::Pass
                                   : (kw() == kBreak ? StmtKind::Break : StmtKind::Continue);
        advance();
        return mk<SimpleStmt>(t.start, t.end, k);
      }
      case kReturn:
        return return_statement();
      case kRaise:
        return raise_statement();
      case kGlobal:
        return global_statement(StmtKind::Global);
      case kNonlocal:
        return global_statement(StmtKind::Nonlocal);
      case kDel:
        return del_statement();
      case kAssert:
        return assert_statement();
      case kImport:
        return import_statement();
      case kFrom:
        return from_import_statement();
      case kType:
        // `type` is a keyword only before a name followed by `=` or `[`, as in `type X = int` or
        // `type X[T] = …`. `type(x)` and `type = 3` fail this lookahead and are read as expression
        // statements.
        if (ident_at(p_ + 1) && (op_at(p_ + 2, OpKind::Equal) || op_at(p_ + 2, OpKind::LSqb))) {
          return type_alias_statement();
        }
        break;
      default:
        break;
    }
  }
  return expression_statement();
}

// Maps an augmented assignment operator to its binary operator. When it returns false `out` is
// left unset, so the caller may read it only after a true result.
static bool aug_op(OpKind op, BinOpKind& out) {
  switch (op) {
    case OpKind::PlusEqual:
      out = BinOpKind::Add;
      return true;
    case OpKind::MinEqual:
      out = BinOpKind::Sub;
      return true;
    case OpKind::StarEqual:
      out = BinOpKind::Mult;
      return true;
    case OpKind::AtEqual:
      out = BinOpKind::MatMult;
      return true;
    case OpKind::SlashEqual:
      out = BinOpKind::Div;
      return true;
    case OpKind::PercentEqual:
      out = BinOpKind::Mod;
      return true;
    case OpKind::AmperEqual:
      out = BinOpKind::BitAnd;
      return true;
    case OpKind::VBarEqual:
      out = BinOpKind::BitOr;
      return true;
    case OpKind::CircumflexEqual:
      out = BinOpKind::BitXor;
      return true;
    case OpKind::LeftShiftEqual:
      out = BinOpKind::LShift;
      return true;
    case OpKind::RightShiftEqual:
      out = BinOpKind::RShift;
      return true;
    case OpKind::DoubleStarEqual:
      out = BinOpKind::Pow;
      return true;
    case OpKind::DoubleSlashEqual:
      out = BinOpKind::FloorDiv;
      return true;
    default:
      return false;
  }
}

Stmt* Parser::expression_statement() {
  uint32_t start = cur_start();
  uint32_t start_index = p_;
  // The first expression is read before the kind of statement is known; the token after it then
  // decides between assignment, augmented assignment, annotation and plain expression.
  Expr* first = yield_or_star_expressions();
  const Token& t = tok();
  if (t.kind == TokenKind::Op) {
    if (t.op == OpKind::Equal) {
      auto* s = mk<AssignStmt>(start, start);
      Expr* value = first;
      uint32_t target_start = start;
      bool first_target = true;
      // Each expression followed by another `=` becomes a target, and the last one is the value.
      // For `a = b = c`, a is stored and b is read, then b is stored and c is read; the targets
      // are a and b, and the value is c.
      while (at_op(OpKind::Equal)) {
        // The two starts agree only for a yield without parentheses, since a parenthesis puts the
        // target's first token before the yield's own range. A parenthesized yield goes on to the
        // checks below.
        if ((value->kind == ExprKind::Yield || value->kind == ExprKind::YieldFrom) &&
            value->range.start == target_start) {
          fail("assignment to yield expression not possible", value->range.start);
        }
        if (first_target) check_first_target(value, value == last_bare_tuple_);
        first_target = false;
        set_store(value, ExprContext::Store);
        s->targets.push_back(value);
        advance();
        target_start = cur_start();
        value = yield_or_star_expressions();
      }
      s->value = value;
      s->range.end = prev_end();
      return s;
    }
    BinOpKind op;
    if (aug_op(t.op, op)) {
      check_aug_target(first);
      advance();
      auto* s = mk<AugAssignStmt>(start, start);
      s->target = first;
      s->op = op;
      s->value = yield_or_star_expressions();
      s->range.end = prev_end();
      return s;
    }
    if (t.op == OpKind::Colon) {
      // Only a name, an attribute or a subscript can be annotated. The failing cases need no break
      // because fail throws.
      switch (first->kind) {
        case ExprKind::Name:
        case ExprKind::Attribute:
        case ExprKind::Subscript:
          break;
        case ExprKind::Tuple:
          fail("only single target (not tuple) can be annotated", first->range.start);
        case ExprKind::List:
          fail("only single target (not list) can be annotated", first->range.start);
        default:
          fail("illegal target for annotation", first->range.start);
      }
      check_parenthesized_annotation_target(first, start_index);
      set_store(first, ExprContext::Store);
      advance();
      auto* s = mk<AnnAssignStmt>(start, start);
      s->target = first;
      // `x: int` is simple, while `(x): int` is not: the name's range then starts one byte or more
      // after the statement, at the token inside the parenthesis.
      s->simple = first->kind == ExprKind::Name && first->range.start == start;
      s->annotation = expression();
      s->range.end = prev_end();
      if (accept_op(OpKind::Equal)) {
        s->value = yield_or_star_expressions();
        s->range.end = prev_end();
      }
      return s;
    }
  }
  // A yield is accepted whatever token follows it, and simple_statements then rejects anything but
  // a semicolon or line break. From here on the function only chooses an error message.
  if (first->kind == ExprKind::Yield || first->kind == ExprKind::YieldFrom ||
      t.kind == TokenKind::Newline || (t.kind == TokenKind::Op && t.op == OpKind::Semi)) {
    auto* s = mk<ExprStmt>(start, prev_end());
    s->value = first;
    return s;
  }
  // Diagnose the usual mistakes, else plain invalid syntax.
  if (t.kind == TokenKind::Op && t.op == OpKind::ColonEqual && first->kind != ExprKind::Name &&
      first != last_bare_tuple_) {
    fail(std::string("cannot use assignment expressions with ") + expr_description(first),
         first->range.start);
  }
  // Two expressions side by side after `print` or `exec`, as in `print "x"`, suggest a Python 2
  // statement, so the message proposes the call form.
  if (first->kind == ExprKind::Name &&
      (t.kind == TokenKind::Name || t.kind == TokenKind::Number || t.kind == TokenKind::String ||
       t.kind == TokenKind::FStringStart)) {
    std::string_view id = as<NameExpr>(*first).id;
    if (id == "print" || id == "exec") {
      fail("Missing parentheses in call to '" + std::string(id) + "'. Did you mean " +
               std::string(id) + "(...)?",
           first->range.start);
    }
  }
  invalid_syntax();
}

// An annotation target that begins with a parenthesised single target,
// as in `(x).y: int`, is refused by CPython's grammar: `(x)` is taken as the
// whole target and then the colon is missing.
void Parser::check_parenthesized_annotation_target(Expr* target, uint32_t start_index) {
  if (!op_at(start_index, OpKind::LPar)) return;
  int level = 0;
  uint32_t close = start_index;
  for (; close < n_; ++close) {
    const Token& t = toks_[close];
    if (t.kind != TokenKind::Op) continue;
    if (t.op == OpKind::LPar || t.op == OpKind::LSqb || t.op == OpKind::LBrace) ++level;
    if (t.op == OpKind::RPar || t.op == OpKind::RSqb || t.op == OpKind::RBrace) {
      if (--level == 0) break;
    }
  }
  // When the colon follows the matching parenthesis directly, the parentheses enclose the whole
  // target, as in `(x): int`, and that form is allowed.
  if (close >= n_ || op_at(close + 1, OpKind::Colon)) return;
  // The expression inside the parentheses: the outermost node of the
  // target's primary chain that ends before the closing parenthesis.
  uint32_t close_start = toks_[close].start;
  // Trace for `(x).y: int`: the closing parenthesis is at offset 2. The attribute ends at 5, so
  // the walk goes to its value x, which ends at 2 and is a Name, hence the error. For `(f()).y:
  // int` the inner node is a Call, so the target is accepted.
  for (Expr* e = target; e;) {
    if (e->range.end <= close_start) {
      if (e->kind == ExprKind::Name || e->kind == ExprKind::Attribute ||
          e->kind == ExprKind::Subscript) {
        fail("illegal target for annotation", toks_[start_index].start);
      }
      return;
    }
    switch (e->kind) {
      case ExprKind::Attribute:
        e = as<AttributeExpr>(*e).value;
        break;
      case ExprKind::Subscript:
        e = as<SubscriptExpr>(*e).value;
        break;
      case ExprKind::Call:
        e = as<CallExpr>(*e).func;
        break;
      default:
        e = nullptr;
    }
  }
}

// ---------------------------------------------------------------------------
// match statement.

Stmt* Parser::match_statement() {
  uint32_t start = cur_start();
  // `match` is a statement only when followed by a subject, a colon and an
  // indented block of cases; otherwise it is an ordinary name.
  const Token& next = peek();
  // These tokens cannot begin a subject, so `match = 1`, `match.x` and `match, a = b` are settled
  // without a trial parse. `(`, `[`, `*` and `-` are left out because they can begin a subject as
  // well as continue an expression.
  if (next.kind == TokenKind::Newline || next.kind == TokenKind::EndMarker ||
      (next.kind == TokenKind::Op &&
       (next.op == OpKind::Equal || next.op == OpKind::Dot || next.op == OpKind::Comma ||
        next.op == OpKind::RPar || next.op == OpKind::Colon || next.op == OpKind::Semi))) {
    return nullptr;
  }
  uint32_t saved = p_;
  int saved_depth = depth_, saved_max = max_seen_;
  auto* s = mk<MatchStmt>(start, start);
  try {
    advance();
    uint32_t sstart = cur_start();
    Expr* subject;
    if (at_op(OpKind::Star)) {
      subject = star_named_expressions_tuple(nullptr, sstart);
      // A lone starred subject needs a comma: `match *a:` is no statement.
      if (as<SequenceExpr>(*subject).elts.size() == 1 && !op_at(p_ - 1, OpKind::Comma)) {
        // This exception carries no message because it is never shown; it only leads to the catch
        // block below, which rewinds.
        throw SyntaxFailure{};
      }
    } else {
      subject = named_expression();
      if (at_op(OpKind::Comma)) subject = star_named_expressions_tuple(subject, sstart);
    }
    s->subject = subject;
    // A call such as `match(x)` parses as a subject too, so a colon followed by a line break is
    // what makes it a statement.
    if (!at_op(OpKind::Colon) || peek().kind != TokenKind::Newline) throw SyntaxFailure{};
  } catch (SyntaxFailure&) {
    // Position and depth counters return to their state at `match`, so that the caller can parse
    // the same tokens as an expression. The node made above is simply dropped.
    p_ = saved;
    depth_ = saved_depth;
    max_seen_ = saved_max;
    return nullptr;
  }
  // With the subject, the colon and the line break all seen, there is no way back to a plain name,
  // so a missing indent is a real error. Moving by 2 from the colon makes the error point at the
  // token after the Newline.
  if (peek(2).kind != TokenKind::Indent) {
    p_ += 2;
    fail_here("expected an indented block after 'match' statement on line " +
              std::to_string(line_of(start)));
  }
  // Steps over the colon, the Newline and the Indent, which were all checked by lookahead above.
  advance();
  advance();
  advance();
  Nest nest(*this);
  uint32_t end = start;
  Gather<MatchCase> cases(gather_);
  while (at_kw(kCase)) {
    uint32_t case_pos = cur_start();
    advance();
    auto* c = arena_.make<MatchCase>();
    c->pattern = patterns_top();
    if (accept_kw(kIf)) c->guard = named_expression();
    expect_op(OpKind::Colon, ":");
    block(c->body, end, "'case' statement", case_pos);
    cases.add(c);
  }
  cases.finish(s->cases);
  if (s->cases.empty()) fail_here("expected 'case' block");
  // The last case block has consumed only its own Dedent, so one more remains for the match body
  // itself. Anything else here, such as a statement at the level of the cases, is invalid.
  if (!at_kind(TokenKind::Dedent)) {
    if (at_kind(TokenKind::EndMarker)) {
      // fine
    } else {
      invalid_syntax();
    }
  } else {
    advance();
  }
  s->range.end = end;
  return s;
}

}  // namespace detail

namespace {

// The first arena block of a parse holds this many bytes per source byte,
// a little more than the tree of typical code takes (about 7), so that
// most trees fit in one block: one large allocation per parse instead of a
// series of growing ones, which the C allocator serves from its heap once
// it has seen one block of that size freed, rather than mapping fresh,
// zeroed pages for every parse.
// Capped, so that a huge source does not claim its whole estimate at once
// (the C allocator maps blocks this large afresh anyway).
constexpr std::size_t kArenaBytesPerSourceByte = 8;
// This is 32 MiB, reached at a source of 4 MiB with 8 bytes per source byte; a source of 1 MiB
// asks for 8 MiB.
constexpr std::size_t kMaxFirstArenaBlock = std::size_t{32} << 20;

std::size_t first_arena_block(std::size_t source_size) {
  std::size_t estimate = source_size * kArenaBytesPerSourceByte;  // < 2^35: no overflow
  return estimate < kMaxFirstArenaBlock ? estimate : kMaxFirstArenaBlock;
}

}  // namespace

ParseOutcome parse_python_module(std::string_view source, std::string_view /*filename*/) {
  ParseOutcome out;
  // Offsets are held in 32 bits throughout, so this test must precede the tokenizer and the
  // narrowing casts below.
  if (source.size() >= (uint64_t{1} << 32)) {
    out.error = "source too large: 4 GiB or more at byte offset 0";
    return out;
  }
  TokenizeResult tokens = tokenize(source);
  if (!tokens.ok) {
    out.error = tokens.error.message + " at byte offset " + std::to_string(tokens.error.offset);
    return out;
  }
  // Guarantees the final EndMarker on which the parser's loops rely. It has to be appended before
  // the Parser is made, since the parser keeps a pointer into this vector and push_back may move
  // the storage.
  if (tokens.tokens.empty() || tokens.tokens.back().kind != TokenKind::EndMarker) {
    Token end;
    end.kind = TokenKind::EndMarker;
    end.start = end.end = static_cast<uint32_t>(source.size());
    tokens.tokens.push_back(end);
  }
  try {
    auto module = std::make_unique<ParsedModule>(first_arena_block(source.size()));
    for (const TypeIgnoreComment& c : tokens.type_ignores) {
      TypeIgnore t(module->arena.resource());
      t.lineno = c.lineno;
      // The tag is stored by way of the module's arena, because `tokens` is local and ends with
      // this function while the module is returned.
      t.tag = module->arena.str(c.tag);
      module->type_ignores.push_back(std::move(t));
    }
    detail::Parser parser(source, tokens.tokens, *module);
    parser.parse_module();
    // The module is handed over only after the whole parse has succeeded. On an exception the
    // local pointer frees the partial tree, so a failed outcome holds an error and no module.
    out.module = std::move(module);
  } catch (detail::SyntaxFailure& f) {
    out.error = f.message + " at byte offset " + std::to_string(f.offset);
  } catch (std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler must stay ahead of the general
    // one, or running out of memory would be reported as an internal error.
    out.module.reset();
    out.error = "out of memory while parsing at byte offset 0";
  } catch (std::exception& e) {
    out.module.reset();
    out.error = std::string("internal parser error: ") + e.what() + " at byte offset 0";
  }
  return out;
}

}  // namespace pyparse

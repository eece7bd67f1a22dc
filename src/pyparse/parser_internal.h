// Internals of the Python 3.12 parser: one recursive-descent Parser over the
// token vector. Shared by parser.cpp (module, statements), parser_expr.cpp
// (expressions, targets, strings) and parser_pattern.cpp (match patterns).
//
// NEEDED FROM TOKENIZER
//  * (nothing outstanding: the parser relies on the FStringMiddle rules at
//    the top of tokenizer.cpp, empty format-spec pieces included)
//
// Errors are thrown as SyntaxFailure and caught in parse_python_module; the
// only other catch sites are the few speculative parses (soft keyword
// `match`, parenthesised with-items) which restore the position and retry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "literals.h"
#include "parser.h"
#include "syntax_tree.h"
#include "tokens.h"

namespace pyparse::detail {

struct SyntaxFailure {
  std::string message;
  uint32_t offset = 0;
};

// Keyword codes of Name tokens; codes from kFirstSoft on are soft keywords,
// which are ordinary identifiers outside their special places.
enum Kw : uint8_t {
  kIdent = 0,
  kFalse,
  kNone,
  kTrue,
  kAnd,
  kAs,
  kAssert,
  kAsync,
  kAwait,
  kBreak,
  kClass,
  kContinue,
  kDef,
  kDel,
  kElif,
  kElse,
  kExcept,
  kFinally,
  kFor,
  kFrom,
  kGlobal,
  kIf,
  kImport,
  kIn,
  kIs,
  kLambda,
  kNonlocal,
  kNot,
  kOr,
  kPass,
  kRaise,
  kReturn,
  kTry,
  kWhile,
  kWith,
  kYield,
  kFirstSoft,
  kMatch = kFirstSoft,
  kCase,
  kType,
  kUnderscore,
};

Kw classify_name(std::string_view text);

// The `=` of a replacement field: the Constant's range and where its text
// ends (CPython cuts the text at a top-level `!=`).
struct DebugField {
  uint32_t start = 0;
  uint32_t end = 0;  // 0: no `=`
  uint32_t text_end = 0;
};

// Literal text of an implicit concatenation being merged into one Constant.
struct TextRun {
  bool open = false;
  bool u = false;
  uint32_t start = 0;
  uint32_t end = 0;
  std::string text;
};

// The items of one list of the tree while the list is parsed. An arena
// vector grown item by item would abandon its old buffer at every regrowth
// (the arena never reuses memory), so the items wait on a scratch stack of
// the parser and `finish` allocates the tree's list once, at its exact
// size. Lists nest: the lists inside an item are gathered and finished
// while the item is parsed, before the item joins its own list, so one
// stack serves every level. Two lists gathered side by side (a call's
// arguments and keywords, a dict's keys and values) use two stacks. The
// destructor drops what is still gathered, so a syntax error or a failed
// speculative parse leaves the stack as it found it.
template <class T>
class Gather {
 public:
  explicit Gather(std::vector<void*>& stack) : stack_(stack), mark_(stack.size()) {}
  Gather(const Gather&) = delete;
  Gather& operator=(const Gather&) = delete;
  ~Gather() {
    if (stack_.size() > mark_) stack_.resize(mark_);
  }

  void add(T* item) { stack_.push_back(item); }
  std::size_t size() const { return stack_.size() - mark_; }
  bool empty() const { return stack_.size() == mark_; }

  // Appends the items to `out`, which grows once, and empties this gathering.
  void finish(List<T*>& out) {
    out.reserve(out.size() + size());
    for (std::size_t i = mark_; i < stack_.size(); ++i) out.push_back(static_cast<T*>(stack_[i]));
    stack_.resize(mark_);
  }

 private:
  std::vector<void*>& stack_;
  std::size_t mark_;
};

class Parser {
 public:
  Parser(std::string_view source, const std::vector<Token>& tokens, ParsedModule& module);
  void parse_module();

  // --- token access -------------------------------------------------------
  const Token& tok() const { return toks_[p_]; }
  const Token& tok_at(uint32_t i) const { return toks_[i < n_ ? i : n_ - 1]; }
  const Token& peek(uint32_t k = 1) const { return tok_at(p_ + k); }
  Kw kw() const { return kw_[p_]; }
  Kw kw_at(uint32_t i) const { return kw_[i < n_ ? i : n_ - 1]; }
  bool at_op(OpKind op) const { return toks_[p_].op == op && toks_[p_].kind == TokenKind::Op; }
  bool op_at(uint32_t i, OpKind op) const {
    const Token& t = tok_at(i);
    return t.kind == TokenKind::Op && t.op == op;
  }
  bool at_kw(Kw k) const { return kw_[p_] == k; }
  bool at_kind(TokenKind k) const { return toks_[p_].kind == k; }
  // An identifier (soft keywords included).
  bool at_ident() const {
    return toks_[p_].kind == TokenKind::Name && (kw_[p_] == kIdent || kw_[p_] >= kFirstSoft);
  }
  bool ident_at(uint32_t i) const {
    return tok_at(i).kind == TokenKind::Name && (kw_at(i) == kIdent || kw_at(i) >= kFirstSoft);
  }
  void advance() {
    if (p_ + 1 < n_) ++p_;
  }
  bool accept_op(OpKind op) {
    if (at_op(op)) {
      advance();
      return true;
    }
    return false;
  }
  bool accept_kw(Kw k) {
    if (at_kw(k)) {
      advance();
      return true;
    }
    return false;
  }
  uint32_t prev_end() const { return toks_[p_ > 0 ? p_ - 1 : 0].end; }
  uint32_t cur_start() const { return toks_[p_].start; }

  // --- errors -------------------------------------------------------------
  [[noreturn]] void fail(std::string message, uint32_t offset) const;
  [[noreturn]] void fail_here(std::string message) const { fail(std::move(message), cur_start()); }
  [[noreturn]] void invalid_syntax() const;
  void expect_op(OpKind op, const char* text);
  void expect_kw(Kw k, const char* text);
  Str take_name(const char* what);  // identifier or error

  // --- depth accounting ---------------------------------------------------
  // depth_ counts the nesting of the node being built; max_seen_ the
  // deepest level reached since the innermost open chain began. A
  // left-associative chain of k links makes everything built inside it up
  // to k levels deeper: ChainScope adds that on close.
  void enter() {
    if (++depth_ > max_seen_) max_seen_ = depth_;
    if (depth_ > kMaxTreeDepth) too_deep();
  }
  void leave() { --depth_; }
  [[noreturn]] void too_deep() const;
  struct Nest {
    Parser& p;
    explicit Nest(Parser& parser) : p(parser) { p.enter(); }
    ~Nest() { p.leave(); }
  };
  // Call link() as each link begins (before its right-hand parts, which
  // are parsed nested): the leftmost operand ends up `links` levels deeper,
  // a right-hand part of link i only links - i.
  struct Chain {
    Parser& p;
    int saved;
    int links = 0;
    int left = 0;
    explicit Chain(Parser& parser) : p(parser), saved(parser.max_seen_) { p.max_seen_ = p.depth_; }
    void link() {
      if (links++ == 0) {
        left = p.max_seen_;
        p.max_seen_ = p.depth_;
      }
    }
    void close() {
      int reach = p.max_seen_;
      if (links) {
        int a = left + links, b = p.max_seen_ + links - 1;
        reach = a > b ? a : b;
      }
      p.max_seen_ = reach > saved ? reach : saved;
      if (reach > kMaxTreeDepth) p.too_deep();
    }
  };

  // --- node construction --------------------------------------------------
  template <class T, class... Args>
  T* mk(uint32_t start, uint32_t end, Args&&... args) {
    T* node = arena_.make<T>(std::forward<Args>(args)...);
    node->range = Range{start, end};
    return node;
  }
  Str str(std::string_view s) { return arena_.str(s); }
  NameExpr* make_name(const Token& t, ExprContext ctx);

  // --- statements (parser.cpp) --------------------------------------------
  void statements_until_dedent(Gather<Stmt>& out);
  void statement(Gather<Stmt>& out);
  void simple_statements(Gather<Stmt>& out);
  Stmt* simple_statement();
  Stmt* expression_statement();
  void check_parenthesized_annotation_target(Expr* target, uint32_t start_index);
  Stmt* compound_statement();
  void block(List<Stmt*>& out, uint32_t& end, const char* owner, uint32_t owner_pos);
  uint32_t line_of(uint32_t offset) const;
  Expr* last_bare_tuple_ = nullptr;
  void check_first_target(Expr* e, bool bare_tuple);
  Stmt* if_statement(bool is_elif);
  Stmt* while_statement();
  Stmt* for_statement(uint32_t start, bool is_async);
  Stmt* with_statement(uint32_t start, bool is_async);
  bool with_items_parenthesized(WithStmt* w);
  void with_item(WithStmt* w);
  Stmt* try_statement();
  Stmt* function_def(uint32_t start, bool is_async, List<Expr*>* decorators);
  Stmt* class_def(List<Expr*>* decorators);
  Stmt* decorated();
  Stmt* import_statement();
  Stmt* from_import_statement();
  Stmt* global_statement(StmtKind kind);
  Stmt* raise_statement();
  Stmt* return_statement();
  Stmt* del_statement();
  Stmt* assert_statement();
  Stmt* type_alias_statement();
  Stmt* match_statement();  // nullptr when `match` is an ordinary name here
  void type_params(List<TypeParam*>& out);
  Arguments* parameters(bool lambda, OpKind close);
  Arg* parameter_arg(bool lambda, bool star_annotation);

  // --- expressions (parser_expr.cpp) --------------------------------------
  Expr* named_expression();
  Expr* expression();
  Expr* disjunction();
  Expr* conjunction();
  // `operand (keyword operand)*` as one BoolOp, or the lone operand.
  template <Expr* (Parser::*Operand)()>
  Expr* bool_op_chain(Kw keyword, BoolOpKind op);
  Expr* inversion();
  Expr* comparison();
  Expr* binary(int min_prec);
  Expr* factor();
  Expr* power();
  Expr* primary();
  Expr* trailers(Expr* e);
  Expr* atom();
  Expr* lambda_expression();
  // `*` bitwise_or, as a Starred expression (the current token is `*`).
  Expr* starred_bitwise_or();
  Expr* star_expression();        // '*' bitwise_or | expression
  Expr* star_named_expression();  // '*' bitwise_or | named_expression
  Expr* star_expressions();       // statement-level list, a Tuple when commas
  Expr* star_named_expressions_tuple(Expr* first, uint32_t start);
  Expr* yield_expression();
  Expr* yield_or_star_expressions();
  Expr* paren_atom();
  [[noreturn]] void bad_item_end(uint32_t last);
  Expr* list_atom();
  Expr* brace_atom();
  Expr* subscript_slices();
  Expr* slice_item();
  Expr* call(Expr* func, uint32_t start);
  void comprehension_clauses(List<Comprehension*>& out);
  Expr* star_targets();  // for-loop and comprehension targets, Store
  Expr* target_element();
  Expr* strings();
  void string_piece(Gather<Expr>& pieces, TextRun& run);
  void flush_run(Gather<Expr>& pieces, TextRun& run);
  void add_text(TextRun& run, uint32_t start, uint32_t end, std::string_view text, bool u);
  Expr* fstring_field(bool raw, DebugField& debug);
  Expr* fstring_format_spec(uint32_t colon_start, bool raw);
  std::string debug_text(const DebugField& d, bool raw_fstring);
  std::string debug_source_text(Range r);
  uint32_t last_significant_end() const;

  // target conversion
  void set_store(Expr* e, ExprContext ctx);
  void set_del(Expr* e);
  const char* expr_description(const Expr* e) const;
  void check_aug_target(Expr* e);

  // --- patterns (parser_pattern.cpp) --------------------------------------
  Pattern* patterns_top();  // open sequence or a single pattern
  Pattern* pattern();
  Pattern* or_pattern();
  Pattern* closed_pattern();
  Pattern* maybe_star_pattern();
  Expr* pattern_value_expr();
  Expr* signed_number();
  Expr* complex_or_signed_number();
  Expr* name_or_attr();
  Pattern* class_pattern_rest(Expr* cls);
  Pattern* mapping_pattern();
  Pattern* sequence_pattern(OpKind close);

  // --- literals -------------------------------------------------------------
  Expr* number(const Token& t);

  std::string_view src_;
  const Token* toks_;
  uint32_t n_;
  std::vector<Kw> kw_;
  uint32_t p_ = 0;
  ParsedModule& module_;
  Arena& arena_;
  Alloc al_;
  int depth_ = 0;
  int max_seen_ = 0;
  std::string scratch_;
  LiteralError lit_error_;
  // Scratch stacks of the lists being gathered (see Gather).
  std::vector<void*> gather_;
  std::vector<void*> gather2_;
};

}  // namespace pyparse::detail

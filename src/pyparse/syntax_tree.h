// The syntax tree of one Python 3.12 module.
//
// Every node of a tree lives in the tree's Arena: nodes are allocated with
// Arena::make<T>() and their lists and strings use the arena's memory
// resource. Nothing inside a tree is ever destroyed one by one: the whole
// arena is released at once when its ParsedModule goes away, so no
// destructor of a node runs and no recursion happens on release.
//
// Rules for code that builds or edits trees:
//  * every node, list and string of a tree must come from that tree's arena;
//    a subtree taken from another tree is copied with clone_* (deep_copy.h);
//  * pointers to nodes are non-owning; an absent optional child is nullptr;
//  * byte ranges are [start, end) offsets into the UTF-8 source text;
//  * never copy-construct a Str, a List or a ConstantValue of a tree (the
//    copy would allocate outside the arena and leak): construct new ones with
//    the arena's resource and assign, or use the clone_* functions.
//
// Field names follow Python's `ast` module; the differences are noted where
// they occur (parameters carry their own defaults, enumerations are plain
// enums, a Constant's `kind` is a flag).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pyparse {

using Alloc = std::pmr::memory_resource*;
template <class T>
using List = std::pmr::vector<T>;
using Str = std::pmr::string;

// Owner of all memory of one tree.
class Arena {
 public:
  Arena() : resource_(kFirstBlock) {}
  // An arena whose first block holds `first_block` bytes (at least the
  // default). A parser sizes it from the source length, so that a large
  // tree lives in one or two big blocks rather than a long series of
  // geometrically growing ones.
  explicit Arena(std::size_t first_block)
      : resource_(first_block > kFirstBlock ? first_block : kFirstBlock) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  Alloc resource() { return &resource_; }

  // Allocates a T constructed from (resource(), args...). Nodes and the
  // small aggregates of the tree all take the arena's resource first.
  template <class T, class... Args>
  T* make(Args&&... args) {
    void* memory = resource_.allocate(sizeof(T), alignof(T));
    return new (memory) T(resource(), std::forward<Args>(args)...);
  }

  Str str(std::string_view text) { return Str(text, resource()); }

 private:
  static constexpr std::size_t kFirstBlock = 16 * 1024;
  std::pmr::monotonic_buffer_resource resource_;
};

struct Range {
  uint32_t start = 0;
  uint32_t end = 0;
};

// ---------------------------------------------------------------------------
// Enumerations (never located, never counted).

enum class ExprContext : uint8_t { Load, Store, Del };
enum class BoolOpKind : uint8_t { And, Or };
enum class BinOpKind : uint8_t {
  Add,
  Sub,
  Mult,
  MatMult,
  Div,
  Mod,
  Pow,
  LShift,
  RShift,
  BitOr,
  BitXor,
  BitAnd,
  FloorDiv
};
enum class UnaryOpKind : uint8_t { Invert, Not, UAdd, USub };
enum class CmpOpKind : uint8_t { Eq, NotEq, Lt, LtE, Gt, GtE, Is, IsNot, In, NotIn };

// ---------------------------------------------------------------------------
// Constant values.

enum class ConstantKind : uint8_t { None, Bool, Str, Bytes, Int, Tuple, Float, Complex, Ellipsis };

struct ConstantValue {
  explicit ConstantValue(Alloc a) : text(a), elts(a) {}
  // A copy would take its memory from outside the arena: use clone_constant.
  ConstantValue(const ConstantValue&) = delete;
  ConstantValue& operator=(const ConstantValue&) = delete;
  ConstantValue(ConstantValue&&) = default;
  ConstantValue& operator=(ConstantValue&&) = default;

  ConstantKind kind = ConstantKind::None;
  bool boolean = false;  // Bool
  // Str: the text as generalized UTF-8 (a lone surrogate is kept as its
  //      three-byte encoding, so it decodes with "surrogatepass").
  // Bytes: the raw bytes.
  // Int: the magnitude's digits, no sign, no underscores, no leading zeros
  //      ("0" for zero); decimal digits, or lowercase hexadecimal digits when
  //      `int_hex` is set.
  Str text;
  bool int_negative = false;  // Int
  bool int_hex = false;       // Int
  double real = 0.0;          // Float value; Complex real part
  double imag = 0.0;          // Complex imaginary part
  List<ConstantValue> elts;   // Tuple
};

// ---------------------------------------------------------------------------
// Expressions.

enum class ExprKind : uint8_t {
  BoolOp,
  NamedExpr,
  BinOp,
  UnaryOp,
  Lambda,
  IfExp,
  Dict,
  Set,
  ListComp,
  SetComp,
  DictComp,
  GeneratorExp,
  Await,
  Yield,
  YieldFrom,
  Compare,
  Call,
  FormattedValue,
  JoinedStr,
  Constant,
  Attribute,
  Subscript,
  Starred,
  Name,
  List,
  Tuple,
  Slice
};

struct Expr {
  explicit Expr(ExprKind k) : kind(k) {}
  ExprKind kind;
  Range range;
};

struct Arguments;
struct Keyword;
struct Comprehension;

struct BoolOpExpr : Expr {
  explicit BoolOpExpr(Alloc a) : Expr(ExprKind::BoolOp), values(a) {}
  BoolOpKind op = BoolOpKind::And;
  List<Expr*> values;
};
struct NamedExprExpr : Expr {
  explicit NamedExprExpr(Alloc) : Expr(ExprKind::NamedExpr) {}
  Expr* target = nullptr;
  Expr* value = nullptr;
};
struct BinOpExpr : Expr {
  explicit BinOpExpr(Alloc) : Expr(ExprKind::BinOp) {}
  Expr* left = nullptr;
  BinOpKind op = BinOpKind::Add;
  Expr* right = nullptr;
};
struct UnaryOpExpr : Expr {
  explicit UnaryOpExpr(Alloc) : Expr(ExprKind::UnaryOp) {}
  UnaryOpKind op = UnaryOpKind::Not;
  Expr* operand = nullptr;
};
struct LambdaExpr : Expr {
  explicit LambdaExpr(Alloc) : Expr(ExprKind::Lambda) {}
  Arguments* args = nullptr;  // never null
  Expr* body = nullptr;
};
struct IfExpExpr : Expr {
  explicit IfExpExpr(Alloc) : Expr(ExprKind::IfExp) {}
  Expr* test = nullptr;
  Expr* body = nullptr;
  Expr* orelse = nullptr;
};
struct DictExpr : Expr {
  explicit DictExpr(Alloc a) : Expr(ExprKind::Dict), keys(a), values(a) {}
  List<Expr*> keys;  // nullptr for a `**` entry
  List<Expr*> values;
};
struct SetExpr : Expr {
  explicit SetExpr(Alloc a) : Expr(ExprKind::Set), elts(a) {}
  List<Expr*> elts;
};
// ListComp, SetComp and GeneratorExp share one layout.
struct ComprehensionExpr : Expr {
  ComprehensionExpr(Alloc a, ExprKind k) : Expr(k), generators(a) {}
  Expr* elt = nullptr;
  List<Comprehension*> generators;
};
struct DictCompExpr : Expr {
  explicit DictCompExpr(Alloc a) : Expr(ExprKind::DictComp), generators(a) {}
  Expr* key = nullptr;
  Expr* value = nullptr;
  List<Comprehension*> generators;
};
struct AwaitExpr : Expr {
  explicit AwaitExpr(Alloc) : Expr(ExprKind::Await) {}
  Expr* value = nullptr;
};
struct YieldExpr : Expr {
  explicit YieldExpr(Alloc) : Expr(ExprKind::Yield) {}
  Expr* value = nullptr;  // optional
};
struct YieldFromExpr : Expr {
  explicit YieldFromExpr(Alloc) : Expr(ExprKind::YieldFrom) {}
  Expr* value = nullptr;
};
struct CompareExpr : Expr {
  explicit CompareExpr(Alloc a) : Expr(ExprKind::Compare), ops(a), comparators(a) {}
  Expr* left = nullptr;
  List<CmpOpKind> ops;
  List<Expr*> comparators;
};
struct CallExpr : Expr {
  explicit CallExpr(Alloc a) : Expr(ExprKind::Call), args(a), keywords(a) {}
  Expr* func = nullptr;
  List<Expr*> args;
  List<Keyword*> keywords;
};
struct FormattedValueExpr : Expr {
  explicit FormattedValueExpr(Alloc) : Expr(ExprKind::FormattedValue) {}
  Expr* value = nullptr;
  int conversion = -1;          // -1, 's', 'r' or 'a'
  Expr* format_spec = nullptr;  // optional, a JoinedStr
};
struct JoinedStrExpr : Expr {
  explicit JoinedStrExpr(Alloc a) : Expr(ExprKind::JoinedStr), values(a) {}
  List<Expr*> values;
};
struct ConstantExpr : Expr {
  explicit ConstantExpr(Alloc a) : Expr(ExprKind::Constant), value(a) {}
  ConstantValue value;
  bool kind_u = false;  // `kind` is "u" when set, None otherwise
};
struct AttributeExpr : Expr {
  explicit AttributeExpr(Alloc a) : Expr(ExprKind::Attribute), attr(a) {}
  Expr* value = nullptr;
  Str attr;
  ExprContext ctx = ExprContext::Load;
};
struct SubscriptExpr : Expr {
  explicit SubscriptExpr(Alloc) : Expr(ExprKind::Subscript) {}
  Expr* value = nullptr;
  Expr* slice = nullptr;
  ExprContext ctx = ExprContext::Load;
};
struct StarredExpr : Expr {
  explicit StarredExpr(Alloc) : Expr(ExprKind::Starred) {}
  Expr* value = nullptr;
  ExprContext ctx = ExprContext::Load;
};
struct NameExpr : Expr {
  explicit NameExpr(Alloc a) : Expr(ExprKind::Name), id(a) {}
  Str id;
  ExprContext ctx = ExprContext::Load;
};
// List and Tuple share one layout.
struct SequenceExpr : Expr {
  SequenceExpr(Alloc a, ExprKind k) : Expr(k), elts(a) {}
  List<Expr*> elts;
  ExprContext ctx = ExprContext::Load;
};
struct SliceExpr : Expr {
  explicit SliceExpr(Alloc) : Expr(ExprKind::Slice) {}
  Expr* lower = nullptr;
  Expr* upper = nullptr;
  Expr* step = nullptr;
};

// ---------------------------------------------------------------------------
// Patterns.

enum class PatternKind : uint8_t {
  MatchValue,
  MatchSingleton,
  MatchSequence,
  MatchMapping,
  MatchClass,
  MatchStar,
  MatchAs,
  MatchOr
};

struct Pattern {
  explicit Pattern(PatternKind k) : kind(k) {}
  PatternKind kind;
  Range range;
};

struct MatchValuePattern : Pattern {
  explicit MatchValuePattern(Alloc) : Pattern(PatternKind::MatchValue) {}
  Expr* value = nullptr;
};
struct MatchSingletonPattern : Pattern {
  explicit MatchSingletonPattern(Alloc a) : Pattern(PatternKind::MatchSingleton), value(a) {}
  ConstantValue value;  // None, True or False
};
struct MatchSequencePattern : Pattern {
  explicit MatchSequencePattern(Alloc a) : Pattern(PatternKind::MatchSequence), patterns(a) {}
  List<Pattern*> patterns;
};
struct MatchMappingPattern : Pattern {
  explicit MatchMappingPattern(Alloc a)
      : Pattern(PatternKind::MatchMapping), keys(a), patterns(a), rest(a) {}
  List<Expr*> keys;
  List<Pattern*> patterns;
  bool has_rest = false;
  Str rest;
};
struct MatchClassPattern : Pattern {
  explicit MatchClassPattern(Alloc a)
      : Pattern(PatternKind::MatchClass), patterns(a), kwd_attrs(a), kwd_patterns(a) {}
  Expr* cls = nullptr;
  List<Pattern*> patterns;
  List<Str> kwd_attrs;
  List<Pattern*> kwd_patterns;
};
struct MatchStarPattern : Pattern {
  explicit MatchStarPattern(Alloc a) : Pattern(PatternKind::MatchStar), name(a) {}
  bool has_name = false;
  Str name;
};
struct MatchAsPattern : Pattern {
  explicit MatchAsPattern(Alloc a) : Pattern(PatternKind::MatchAs), name(a) {}
  Pattern* pattern = nullptr;  // optional
  bool has_name = false;
  Str name;
};
struct MatchOrPattern : Pattern {
  explicit MatchOrPattern(Alloc a) : Pattern(PatternKind::MatchOr), patterns(a) {}
  List<Pattern*> patterns;
};

// ---------------------------------------------------------------------------
// Other nodes.

struct Arg {  // located
  explicit Arg(Alloc a) : arg(a), type_comment(a) {}
  Range range;
  Str arg;
  Expr* annotation = nullptr;  // optional
  bool has_type_comment = false;
  Str type_comment;
};

// One parameter of a def or lambda: its `arg` and its own default.
struct Parameter {
  explicit Parameter(Alloc) {}
  Arg* arg = nullptr;
  Expr* default_value = nullptr;  // optional
};

struct Arguments {  // not located
  explicit Arguments(Alloc a) : posonlyargs(a), args(a), kwonlyargs(a) {}
  List<Parameter> posonlyargs;
  List<Parameter> args;
  Arg* vararg = nullptr;  // optional
  List<Parameter> kwonlyargs;
  Arg* kwarg = nullptr;  // optional
};

struct Keyword {  // located
  explicit Keyword(Alloc a) : arg(a) {}
  Range range;
  bool has_arg = false;  // false for `**value`
  Str arg;
  Expr* value = nullptr;
};

struct Alias {  // located
  explicit Alias(Alloc a) : name(a), asname(a) {}
  Range range;
  Str name;
  bool has_asname = false;
  Str asname;
};

struct WithItem {  // not located
  explicit WithItem(Alloc) {}
  Expr* context_expr = nullptr;
  Expr* optional_vars = nullptr;  // optional
};

struct Stmt;

struct MatchCase {  // not located
  explicit MatchCase(Alloc a) : body(a) {}
  Pattern* pattern = nullptr;
  Expr* guard = nullptr;  // optional
  List<Stmt*> body;
};

struct Comprehension {  // not located
  explicit Comprehension(Alloc a) : ifs(a) {}
  Expr* target = nullptr;
  Expr* iter = nullptr;
  List<Expr*> ifs;
  bool is_async = false;
};

struct ExceptHandler {  // located
  explicit ExceptHandler(Alloc a) : name(a), body(a) {}
  Range range;
  Expr* type = nullptr;  // optional
  bool has_name = false;
  Str name;
  List<Stmt*> body;
};

enum class TypeParamKind : uint8_t { TypeVar, ParamSpec, TypeVarTuple };

struct TypeParam {  // located
  TypeParam(Alloc a, TypeParamKind k) : kind(k), name(a) {}
  TypeParamKind kind;
  Range range;
  Str name;
  Expr* bound = nullptr;  // TypeVar only, optional
};

// ---------------------------------------------------------------------------
// Statements.

enum class StmtKind : uint8_t {
  FunctionDef,
  AsyncFunctionDef,
  ClassDef,
  Return,
  Delete,
  Assign,
  TypeAlias,
  AugAssign,
  AnnAssign,
  For,
  AsyncFor,
  While,
  If,
  With,
  AsyncWith,
  Match,
  Raise,
  Try,
  TryStar,
  Assert,
  Import,
  ImportFrom,
  Global,
  Nonlocal,
  Expr,
  Pass,
  Break,
  Continue
};

struct Stmt {
  explicit Stmt(StmtKind k) : kind(k) {}
  StmtKind kind;
  Range range;
};

// FunctionDef and AsyncFunctionDef share one layout.
struct FunctionDefStmt : Stmt {
  FunctionDefStmt(Alloc a, StmtKind k)
      : Stmt(k), name(a), body(a), decorator_list(a), type_comment(a), type_params(a) {}
  Str name;
  Arguments* args = nullptr;  // never null
  List<Stmt*> body;
  List<Expr*> decorator_list;
  Expr* returns = nullptr;  // optional
  bool has_type_comment = false;
  Str type_comment;
  List<TypeParam*> type_params;
};
struct ClassDefStmt : Stmt {
  explicit ClassDefStmt(Alloc a)
      : Stmt(StmtKind::ClassDef),
        name(a),
        bases(a),
        keywords(a),
        body(a),
        decorator_list(a),
        type_params(a) {}
  Str name;
  List<Expr*> bases;
  List<Keyword*> keywords;
  List<Stmt*> body;
  List<Expr*> decorator_list;
  List<TypeParam*> type_params;
};
struct ReturnStmt : Stmt {
  explicit ReturnStmt(Alloc) : Stmt(StmtKind::Return) {}
  Expr* value = nullptr;  // optional
};
struct DeleteStmt : Stmt {
  explicit DeleteStmt(Alloc a) : Stmt(StmtKind::Delete), targets(a) {}
  List<Expr*> targets;
};
struct AssignStmt : Stmt {
  explicit AssignStmt(Alloc a) : Stmt(StmtKind::Assign), targets(a), type_comment(a) {}
  List<Expr*> targets;
  Expr* value = nullptr;
  bool has_type_comment = false;
  Str type_comment;
};
struct TypeAliasStmt : Stmt {
  explicit TypeAliasStmt(Alloc a) : Stmt(StmtKind::TypeAlias), type_params(a) {}
  Expr* name = nullptr;  // a Name in Store context
  List<TypeParam*> type_params;
  Expr* value = nullptr;
};
struct AugAssignStmt : Stmt {
  explicit AugAssignStmt(Alloc) : Stmt(StmtKind::AugAssign) {}
  Expr* target = nullptr;
  BinOpKind op = BinOpKind::Add;
  Expr* value = nullptr;
};
struct AnnAssignStmt : Stmt {
  explicit AnnAssignStmt(Alloc) : Stmt(StmtKind::AnnAssign) {}
  Expr* target = nullptr;
  Expr* annotation = nullptr;
  Expr* value = nullptr;  // optional
  bool simple = false;
};
// For and AsyncFor share one layout.
struct ForStmt : Stmt {
  ForStmt(Alloc a, StmtKind k) : Stmt(k), body(a), orelse(a), type_comment(a) {}
  Expr* target = nullptr;
  Expr* iter = nullptr;
  List<Stmt*> body;
  List<Stmt*> orelse;
  bool has_type_comment = false;
  Str type_comment;
};
// While and If share one layout.
struct WhileIfStmt : Stmt {
  WhileIfStmt(Alloc a, StmtKind k) : Stmt(k), body(a), orelse(a) {}
  Expr* test = nullptr;
  List<Stmt*> body;
  List<Stmt*> orelse;
};
// With and AsyncWith share one layout.
struct WithStmt : Stmt {
  WithStmt(Alloc a, StmtKind k) : Stmt(k), items(a), body(a), type_comment(a) {}
  List<WithItem*> items;
  List<Stmt*> body;
  bool has_type_comment = false;
  Str type_comment;
};
struct MatchStmt : Stmt {
  explicit MatchStmt(Alloc a) : Stmt(StmtKind::Match), cases(a) {}
  Expr* subject = nullptr;
  List<MatchCase*> cases;
};
struct RaiseStmt : Stmt {
  explicit RaiseStmt(Alloc) : Stmt(StmtKind::Raise) {}
  Expr* exc = nullptr;    // optional
  Expr* cause = nullptr;  // optional
};
// Try and TryStar share one layout.
struct TryStmt : Stmt {
  TryStmt(Alloc a, StmtKind k) : Stmt(k), body(a), handlers(a), orelse(a), finalbody(a) {}
  List<Stmt*> body;
  List<ExceptHandler*> handlers;
  List<Stmt*> orelse;
  List<Stmt*> finalbody;
};
struct AssertStmt : Stmt {
  explicit AssertStmt(Alloc) : Stmt(StmtKind::Assert) {}
  Expr* test = nullptr;
  Expr* msg = nullptr;  // optional
};
struct ImportStmt : Stmt {
  explicit ImportStmt(Alloc a) : Stmt(StmtKind::Import), names(a) {}
  List<Alias*> names;
};
struct ImportFromStmt : Stmt {
  explicit ImportFromStmt(Alloc a) : Stmt(StmtKind::ImportFrom), module(a), names(a) {}
  bool has_module = false;
  Str module;
  List<Alias*> names;
  uint32_t level = 0;
};
// Global and Nonlocal share one layout.
struct GlobalStmt : Stmt {
  GlobalStmt(Alloc a, StmtKind k) : Stmt(k), names(a) {}
  List<Str> names;
};
struct ExprStmt : Stmt {
  explicit ExprStmt(Alloc) : Stmt(StmtKind::Expr) {}
  Expr* value = nullptr;
};
// Pass, Break and Continue.
struct SimpleStmt : Stmt {
  SimpleStmt(Alloc, StmtKind k) : Stmt(k) {}
};

// ---------------------------------------------------------------------------
// Module.

struct TypeIgnore {
  explicit TypeIgnore(Alloc a) : tag(a) {}
  uint32_t lineno = 0;
  Str tag;
};

// The parse of one source in module mode. Owns its arena and so every node.
// Neither copyable nor movable (its lists point into its own arena): it is
// handed around as a ParsedModulePtr and copied only through clone_module.
struct ParsedModule {
  ParsedModule() : body(arena.resource()), type_ignores(arena.resource()) {}
  // `arena_first_block`: the size of the arena's first block (see Arena).
  explicit ParsedModule(std::size_t arena_first_block)
      : arena(arena_first_block), body(arena.resource()), type_ignores(arena.resource()) {}
  ParsedModule(const ParsedModule&) = delete;
  ParsedModule& operator=(const ParsedModule&) = delete;

  Arena arena;
  List<Stmt*> body;
  List<TypeIgnore> type_ignores;
};
using ParsedModulePtr = std::unique_ptr<ParsedModule>;

// ---------------------------------------------------------------------------
// Checked downcasts. `as<T>(node)` with the matching kind; callers switch on
// `kind` first.
template <class T, class Base>
inline T& as(Base& node) {
  return static_cast<T&>(node);
}
template <class T, class Base>
inline const T& as(const Base& node) {
  return static_cast<const T&>(node);
}

// The ast class name of each kind ("FunctionDef", "Name", "MatchAs", ...).
const char* stmt_kind_name(StmtKind kind);
const char* expr_kind_name(ExprKind kind);
const char* pattern_kind_name(PatternKind kind);
const char* type_param_kind_name(TypeParamKind kind);
const char* bin_op_name(BinOpKind op);
const char* bool_op_name(BoolOpKind op);
const char* unary_op_name(UnaryOpKind op);
const char* cmp_op_name(CmpOpKind op);
const char* expr_context_name(ExprContext ctx);

}  // namespace pyparse

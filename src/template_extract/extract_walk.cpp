// The extraction walk: every statement and expression of a template is
// visited depth-first with its AST path, its MarkerContext and the current
// owner path, and the marker language's records are appended where its
// rules apply. Also the import/export pre-pass that fills the context's
// name sets.
//
// The AST path lives in one buffer: a child appends its segment and the
// buffer is cut back when the child is done; only a record copies it. The
// two searches over the records made so far (rule A's supply test and the
// insert decorator's earlier hole) read indexes kept beside the list.
// Recursion follows the tree's nesting, which the parser bounds, and the
// recursive frames hold no more than a few pointers; the rarer marker steps
// live in functions of their own so that their locals stay off the
// recursive path.
#include "template_extract/extract_walk.h"

#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "template_extract/record_kinds.h"
#include "template_extract/tree_tests.h"

namespace tesvaro::template_extract {

using namespace pyparse;

namespace {

constexpr std::string_view kArgSuffix = "__tesvaro_arg__";               // 15 bytes
constexpr std::string_view kParamHoleSuffix = "__tesvaro_param_hole__";  // 22 bytes
constexpr std::string_view kKeepSuffix = "__tesvaro_keep__";             // 16 bytes
constexpr std::string_view kAssignPrefix = "__tesvaro_assign__";         // 18 bytes
constexpr std::string_view kPlaceholderPrefix = "__tesvaro_ph_";         // 13 bytes
// Has no leading underscores, so names built from the affixes above, such as
// "__tesvaro_assign__x", do not count as marker callees.
constexpr std::string_view kMarkerPrefix = "tesvaro_";

// The size test must come first: without it the subtraction would wrap around for a name shorter
// than the suffix.
bool has_suffix(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}
bool has_prefix(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && name.substr(0, prefix.size()) == prefix;
}
// Precondition: has_suffix(name, suffix) has already held. The subtraction is unchecked and would
// wrap for a shorter name.
std::string_view without_suffix(std::string_view name, std::string_view suffix) {
  return name.substr(0, name.size() - suffix.size());
}

// "__tesvaro_ph_{N}__" with N decimal, no leading zero but "0" itself, and
// within 64 bits.
bool parse_placeholder(std::string_view name, uint64_t* number) {
  if (!has_prefix(name, kPlaceholderPrefix) || !has_suffix(name, "__")) return false;
  // Prefix and suffix can share an underscore. "__tesvaro_ph__" is 14 bytes and passes both tests
  // above, but 14 - 13 - 2 would wrap around in the substr below. At least 15 bytes are needed,
  // and 15 leaves an empty digit string that is rejected next.
  if (name.size() < kPlaceholderPrefix.size() + 2) return false;
  // "__tesvaro_ph_12__" is 17 bytes, so 17 - 13 - 2 = 2 bytes are kept, "12".
  std::string_view digits =
      name.substr(kPlaceholderPrefix.size(), name.size() - kPlaceholderPrefix.size() - 2);
  // Gives each number one spelling: "0" and "10" pass, "00" and "07" do not.
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // The loop above has left digits alone, so what can still fail here is the range: a value above
  // 2^64 - 1 yields an error code and leaves *number as it was.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), *number);
  return error == std::errc() && end == digits.data() + digits.size();
}

// The name pre-pass and the tesvaro_funcargs rules share this test, so a directive added here
// changes both.
bool is_directive_callee(std::string_view name) {
  return name == "tesvaro_import" || name == "tesvaro_export";
}

// --- nested-expression visits ----------------------------------------------

// Pushes the expressions directly nested in `expr` (a lambda's parameter
// defaults excepted) onto `stack`.
void push_children(const Expr& expr, std::vector<const Expr*>& stack) {
  // Absent children are dropped here and in `list`, so a visitor never gets a null. Optional parts
  // such as slice bounds, and the null key of a `**` dict entry, rely on this.
  auto one = [&stack](const Expr* child) {
    if (child != nullptr) stack.push_back(child);
  };
  auto list = [&stack](const List<Expr*>& children) {
    for (const Expr* child : children) {
      if (child != nullptr) stack.push_back(child);
    }
  };
  auto comprehension = [&](const List<Comprehension*>& generators) {
    for (const Comprehension* g : generators) {
      one(g->target);
      one(g->iter);
      list(g->ifs);
    }
  };
  switch (expr.kind) {
    case ExprKind::BoolOp:
      list(as<BoolOpExpr>(expr).values);
      return;
    case ExprKind::NamedExpr:
      one(as<NamedExprExpr>(expr).target);
      one(as<NamedExprExpr>(expr).value);
      return;
    case ExprKind::BinOp:
      one(as<BinOpExpr>(expr).left);
      one(as<BinOpExpr>(expr).right);
      return;
    case ExprKind::UnaryOp:
      one(as<UnaryOpExpr>(expr).operand);
      return;
    // Pushes the body alone, so a directive call in a lambda's parameter default is not seen by
    // the searches built on this function.
    case ExprKind::Lambda:
      one(as<LambdaExpr>(expr).body);
      return;
    case ExprKind::IfExp:
      one(as<IfExpExpr>(expr).test);
      one(as<IfExpExpr>(expr).body);
      one(as<IfExpExpr>(expr).orelse);
      return;
    case ExprKind::Dict:
      list(as<DictExpr>(expr).keys);
      list(as<DictExpr>(expr).values);
      return;
    case ExprKind::Set:
      list(as<SetExpr>(expr).elts);
      return;
    case ExprKind::ListComp:
    case ExprKind::SetComp:
    case ExprKind::GeneratorExp:
      one(as<ComprehensionExpr>(expr).elt);
      comprehension(as<ComprehensionExpr>(expr).generators);
      return;
    case ExprKind::DictComp:
      one(as<DictCompExpr>(expr).key);
      one(as<DictCompExpr>(expr).value);
      comprehension(as<DictCompExpr>(expr).generators);
      return;
    case ExprKind::Await:
      one(as<AwaitExpr>(expr).value);
      return;
    case ExprKind::Yield:
      one(as<YieldExpr>(expr).value);
      return;
    case ExprKind::YieldFrom:
      one(as<YieldFromExpr>(expr).value);
      return;
    case ExprKind::Compare:
      one(as<CompareExpr>(expr).left);
      list(as<CompareExpr>(expr).comparators);
      return;
    case ExprKind::Call:
      one(as<CallExpr>(expr).func);
      list(as<CallExpr>(expr).args);
      // The values of `**mapping` arguments are pushed too; the keyword's name plays no part.
      for (const Keyword* keyword : as<CallExpr>(expr).keywords) one(keyword->value);
      return;
    case ExprKind::FormattedValue:
      one(as<FormattedValueExpr>(expr).value);
      one(as<FormattedValueExpr>(expr).format_spec);
      return;
    case ExprKind::JoinedStr:
      list(as<JoinedStrExpr>(expr).values);
      return;
    case ExprKind::Attribute:
      one(as<AttributeExpr>(expr).value);
      return;
    case ExprKind::Subscript:
      one(as<SubscriptExpr>(expr).value);
      one(as<SubscriptExpr>(expr).slice);
      return;
    case ExprKind::Starred:
      one(as<StarredExpr>(expr).value);
      return;
    case ExprKind::List:
    case ExprKind::Tuple:
      list(as<SequenceExpr>(expr).elts);
      return;
    case ExprKind::Slice:
      one(as<SliceExpr>(expr).lower);
      one(as<SliceExpr>(expr).upper);
      one(as<SliceExpr>(expr).step);
      return;
    case ExprKind::Constant:
    case ExprKind::Name:
      return;
  }
}

// Calls `visit` on `expr` and every expression nested in it (a lambda's
// parameter defaults excepted), in no particular order, until `visit`
// returns true; returns whether it did. Iterative: an explicit stack.
template <class Visit>
bool any_nested(const Expr* expr, std::vector<const Expr*>& stack, Visit&& visit) {
  // Lets callers pass optional children, such as the value of a bare `return`, without a test of
  // their own.
  if (expr == nullptr) return false;
  // The buffer is the caller's and is kept between searches for its capacity. It is wiped on
  // entry, so `visit` must not start another search on the same stack.
  stack.clear();
  stack.push_back(expr);
  while (!stack.empty()) {
    // The node is taken off before its children go on, so the stack holds just the nodes still to
    // visit, and its depth does not depend on the call stack.
    const Expr* e = stack.back();
    stack.pop_back();
    if (visit(*e)) return true;
    push_children(*e, stack);
  }
  return false;
}

// Looks at `expr` itself as well as what is nested in it, so a directive passed directly is found
// too. `stack` is scratch space whose earlier contents are lost.
bool contains_directive_call(const Expr* expr, std::vector<const Expr*>& stack) {
  return any_nested(expr, stack,
                    [](const Expr& e) { return is_directive_callee(called_name(&e)); });
}

// --- import/export pre-pass ------------------------------------------------

class NameCollector {
 public:
  // Keeps a reference to the context and adds to its sets without clearing them, so names build up
  // over several collectors.
  explicit NameCollector(ExtractionContext& context) : context_(context) {}

  // Adds the first argument of each directive call found in `e`. The visitor returns false on
  // every path, which keeps any_nested going over the whole expression, so a directive nested in
  // another's arguments is collected as well.
  void expr(const Expr* e) {
    auto visit = [this](const Expr& node) {
      std::string_view callee = called_name(&node);
      if (!is_directive_callee(callee)) return false;
      const auto& call = as<CallExpr>(node);
      // A call without a bare-identifier argument is passed over silently. Reporting it is left to
      // the extraction walk, where marker_name_argument turns it into an error.
      if (call.args.empty() || call.args[0]->kind != ExprKind::Name) return false;
      auto& names = callee == "tesvaro_import" ? context_.imported_names : context_.exported_names;
      // The identifier is stored whole, affixes included. rule_k looks names up in the same whole
      // form, so stripping here would break the match.
      std::string_view id = as<NameExpr>(*call.args[0]).id;
      // Looking up first spares building a set element for a name that is already there.
      if (names.find(id) == names.end()) names.emplace(id);
      return false;
    };
    any_nested(e, stack_, visit);
  }
  void exprs(const List<Expr*>& list) {
    for (const Expr* e : list) expr(e);
  }
  void statements(const List<Stmt*>& list) {
    for (const Stmt* s : list) statement(*s);
  }

  // Decides which statements are searched. Definitions, `if` and `with` lead on into their bodies;
  // the kinds under `default`, among them loops, `try` and `match`, add no names to the sets.
  void statement(const Stmt& s) {
    switch (s.kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef: {
        const auto& node = as<FunctionDefStmt>(s);
        // Of a function, the decorators and the body are searched, not its parameters' defaults or
        // annotations.
        exprs(node.decorator_list);
        statements(node.body);
        return;
      }
      case StmtKind::ClassDef: {
        const auto& node = as<ClassDefStmt>(s);
        exprs(node.bases);
        for (const Keyword* keyword : node.keywords) expr(keyword->value);
        exprs(node.decorator_list);
        statements(node.body);
        return;
      }
      case StmtKind::Return:
        expr(as<ReturnStmt>(s).value);
        return;
      case StmtKind::Assign:
        exprs(as<AssignStmt>(s).targets);
        expr(as<AssignStmt>(s).value);
        return;
      case StmtKind::AugAssign:
        expr(as<AugAssignStmt>(s).target);
        expr(as<AugAssignStmt>(s).value);
        return;
      case StmtKind::AnnAssign:
        expr(as<AnnAssignStmt>(s).target);
        expr(as<AnnAssignStmt>(s).annotation);
        expr(as<AnnAssignStmt>(s).value);
        return;
      case StmtKind::If:
        expr(as<WhileIfStmt>(s).test);
        statements(as<WhileIfStmt>(s).body);
        statements(as<WhileIfStmt>(s).orelse);
        return;
      case StmtKind::With:
        for (const WithItem* item : as<WithStmt>(s).items) {
          expr(item->context_expr);
          expr(item->optional_vars);
        }
        statements(as<WithStmt>(s).body);
        return;
      case StmtKind::Expr:
        expr(as<ExprStmt>(s).value);
        return;
      default:
        return;
    }
  }

 private:
  ExtractionContext& context_;
  std::vector<const Expr*> stack_;
};

}  // namespace

// Handles one statement and adds to the sets. Run it over all the statements before
// extract_statements: rule_k decides on a tesvaro_keep from these sets, and the matching import or
// export may come later in the template than the keep.
void collect_import_export_names(const Stmt& statement, ExtractionContext& context) {
  NameCollector(context).statement(statement);
}

// Turns a definition's name into its owner path segment: "f__tesvaro_arg__" gives "f", and "f"
// stays "f". No name can end in two of the three suffixes at once, so the order of the tests does
// not matter. One suffix is removed, not repeated ones.
std::string extend_owner_stem(std::string_view name) {
  if (has_suffix(name, kArgSuffix)) return std::string(without_suffix(name, kArgSuffix));
  if (has_suffix(name, kParamHoleSuffix)) {
    return std::string(without_suffix(name, kParamHoleSuffix));
  }
  if (has_suffix(name, kKeepSuffix)) return std::string(without_suffix(name, kKeepSuffix));
  return std::string(name);
}

// Builds a record from its kind's constants and the place it was found. It reads no walk state and
// updates no index, so records that later searches must see have to go through Extractor::add.
TemplateRecord make_template_record(const RecordKind& kind, std::string_view ast_path,
                                    std::string_view resource_name, uint64_t line,
                                    const std::vector<std::string>& code_owner) {
  TemplateRecord record;
  record.ast_path.assign(ast_path);
  // " at line " takes 9 bytes and a 64-bit number at most 20 digits, so 30 extra bytes cover the
  // whole text with a single allocation.
  record.authored_summary.reserve(resource_name.size() + 30);
  record.authored_summary.assign(resource_name);
  record.authored_summary += " at line ";
  record.authored_summary += std::to_string(line);
  record.role_key.assign(kind.inventory_kind);
  record.materialization_anchor.assign(kind.materialization_anchor);
  record.inventory_kind.assign(kind.inventory_kind);
  record.resource_name.assign(resource_name);
  // For name x and owner {A, f} the result is the inventory kind followed by " name=x owner=A/f
  // build_path=.".
  std::string& summary = record.semantic_summary;
  summary.assign(kind.inventory_kind);
  summary += " name=";
  summary += resource_name;
  summary += " owner=";
  // A record outside any definition gets "owner=.", so the field is not left empty.
  if (code_owner.empty()) {
    summary += '.';
  } else {
    for (std::size_t i = 0; i < code_owner.size(); ++i) {
      if (i != 0) summary += '/';
      summary += code_owner[i];
    }
  }
  summary += " build_path=.";
  record.surface_key.assign(kind.surface_key);
  // The walk passes its live owner path, which grows and shrinks as definitions are entered and
  // left, so the record must hold the path as it is now.
  record.code_owner = code_owner;
  return record;
}

// ---------------------------------------------------------------------------
// The walk.

namespace {

// Given for the tesvaro_elif and tesvaro_params production records, which are reported without an
// owner wherever the definition stands.
const std::vector<std::string> kNoOwner;

// One instance serves a whole template: the indexes of supplies and holes must carry over from one
// top-level statement to the next. The walk methods return false once message_ is set, and each
// caller has to pass that on at once, since nothing resets the message or resumes the walk.
class Extractor {
 public:
  Extractor(const ExtractionContext& context, std::vector<TemplateRecord>& records)
      : context_(context), records_(records) {}

  // Walks one top-level statement at "body[{index}]".
  bool top_level(const Stmt& s, std::size_t index) {
    // Assigning instead of appending starts the path afresh for each statement. The root segment
    // has no leading slash; children add theirs, as in "body[1]/body[0]/value" for an expression
    // statement inside the second top-level statement.
    path_.assign("body[");
    append_index(index);
    path_ += ']';
    return statement(s);
  }

  // Valid after a walk method has returned false. The message is moved out, so a second call would
  // not return it again.
  core::CoreError take_error() { return core::schema_error(std::move(message_)); }

 private:
  // --- path buffer -----------------------------------------------------------

  // Cuts the path back to its length at construction.
  class Mark {
   public:
    // Must be constructed before anything is appended, since the length at this moment is what is
    // restored. It keeps a length and no pointer into the text, so the buffer may reallocate in
    // between. Early `return false` paths are restored as well.
    explicit Mark(std::string& path) : path_(path), size_(path.size()) {}
    ~Mark() { path_.resize(size_); }
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;

   private:
    std::string& path_;
    std::size_t size_;
  };

  void append_index(std::size_t index) {
    // A 64-bit index has at most 20 digits, so the conversion fits and its error code need not be
    // read. No terminator is written; result.ptr gives the end.
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, index);
    path_.append(digits, result.ptr);
  }
  // Appends without undoing it; the caller must already hold a Mark.
  void push(std::string_view field) {
    path_ += '/';
    path_ += field;
  }
  // push("body", 2) appends "/body[2]".
  void push(std::string_view field, std::size_t index) {
    path_ += '/';
    path_ += field;
    path_ += '[';
    append_index(index);
    path_ += ']';
  }

  // --- records ---------------------------------------------------------------

  uint64_t line(uint32_t offset) const { return line_of_offset(context_.line_starts, offset); }

  // Appends a record at the current path followed by `suffix`.
  void add(const RecordKind& kind, std::string_view name, uint32_t offset,
           const std::vector<std::string>& owner, std::string_view suffix = {}) {
    // The suffix lasts for this record alone. It lets a record point at a child, such as "/test",
    // without the walk going down into it.
    Mark mark(path_);
    path_ += suffix;
    records_.push_back(make_template_record(kind, path_, name, line(offset), owner));
    // Kinds are told apart by address, not content, so callers must pass the objects in `kinds`
    // themselves. A copy of one would still make a record but would be left out of the indexes.
    if (&kind == &kinds::kIdentifierSupply) {
      supplied_.emplace(name);
    } else if (&kind == &kinds::kHoleElif || &kind == &kinds::kHoleParams ||
               &kind == &kinds::kHoleBlock) {
      // emplace leaves an existing entry alone, so the first hole of a name decides its kind and
      // later ones change nothing. The map keeps the pointer, so the kind object must outlive the
      // walk.
      first_hole_.emplace(std::string(name), &kind);
    }
  }
  // The usual form: the record belongs to the definition the walk is in now.
  void add(const RecordKind& kind, std::string_view name, uint32_t offset) {
    add(kind, name, offset, owner_);
  }

  // Returns false so that `return fail(...)` both stores the message and stops the walk.
  bool fail(std::string message) {
    message_ = std::move(message);
    return false;
  }

  // --- marker language -------------------------------------------------------

  // The identifier of the call's first positional argument.
  bool marker_name_argument(const CallExpr& call, std::string_view callee, std::string_view* name) {
    // Callers pass their own marker name as `callee`, so the message names the marker at fault. On
    // failure *name is left untouched.
    if (call.args.empty()) return fail(std::string(callee) + " requires a name argument");
    const Expr* first = call.args[0];
    if (first->kind != ExprKind::Name) {
      return fail(std::string(callee) + " name argument must be a bare identifier");
    }
    *name = as<NameExpr>(*first).id;
    return true;
  }

  // Checks an insert call and records nothing. The decorator form `@tesvaro_insert(x)` takes one
  // positional argument, the expression form `tesvaro_insert(x, value)` two, and ref=, kind= and
  // pyimport= each belong to one of the forms.
  [[gnu::noinline]] bool check_insert_arguments(const CallExpr& call, bool decorator_form) {
    if (call.args.size() != (decorator_form ? 1u : 2u)) {
      return fail(
          "tesvaro_insert expects 1 positional argument (decorator) or 2 positional arguments "
          "(expression)");
    }
    std::string_view name;
    if (!marker_name_argument(call, "tesvaro_insert", &name)) return false;
    for (const Keyword* keyword : call.keywords) {
      if (!keyword->has_arg) return fail("tesvaro_insert does not accept **kwargs");
      std::string_view arg = keyword->arg;
      const Expr* value = keyword->value;
      // The value of ref= is not looked at, just whether the keyword is allowed in this form.
      if (arg == "ref") {
        if (!decorator_form)
          return fail("tesvaro_insert ref= is only valid on decorator-form shells");
      } else if (arg == "kind") {
        if (!decorator_form) {
          return fail("tesvaro_insert kind= is only valid on decorator-form shells");
        }
        // Looks over all the call's keywords and not this one alone, so a bad later kind= is
        // reported ahead of faults in the keywords between them.
        if (!check_insert_kinds(call)) return false;
      } else if (arg == "order") {
        if (value->kind != ExprKind::Constant ||
            as<ConstantExpr>(*value).value.kind != ConstantKind::Int) {
          return fail("tesvaro_insert order must be an integer constant");
        }
      } else if (arg == "pyimport") {
        if (decorator_form) {
          return fail("tesvaro_insert pyimport= is only valid on expression-form inserts");
        }
        // A single entry needs its trailing comma: `pyimport=(tesvaro_pyimport(...),)` is a tuple,
        // while the same without the comma is a plain call and fails. An empty tuple passes.
        if (value->kind != ExprKind::Tuple) return fail("tesvaro_insert pyimport= must be a tuple");
        for (const Expr* element : as<SequenceExpr>(*value).elts) {
          if (called_name(element) != "tesvaro_pyimport") {
            return fail("tesvaro_insert pyimport= entries must be tesvaro_pyimport(...) calls");
          }
        }
      } else {
        return fail("tesvaro_insert does not accept keyword `" + std::string(arg) + "`");
      }
    }
    return true;
  }

  // Every kind= keyword of a decorator insert holds a string constant, and
  // the last one names a hole kind.
  bool check_insert_kinds(const CallExpr& call) {
    // If kind= is repeated, each value must be a string but the last alone must be a known kind:
    // kind="x", kind="block" passes, and the reverse order fails.
    const ConstantValue* last = nullptr;
    for (const Keyword* keyword : call.keywords) {
      if (!keyword->has_arg || keyword->arg != "kind") continue;
      const Expr* value = keyword->value;
      if (value->kind != ExprKind::Constant ||
          as<ConstantExpr>(*value).value.kind != ConstantKind::Str) {
        return fail("tesvaro_insert kind= must be a string constant");
      }
      last = &as<ConstantExpr>(*value).value;
    }
    if (last != nullptr && last->text != "block" && last->text != "elif" &&
        last->text != "params") {
      return fail("tesvaro_insert kind= must be the literal string 'block', 'elif', or 'params'");
    }
    return true;
  }

  // Enforces that directives inside tesvaro_funcargs stand directly as the value of a numbered
  // placeholder, with the numbers running 0, 1, 2 in source order. It makes no records: those for
  // the directives come afterwards, when call_arguments walks the same keywords.
  [[gnu::noinline]] bool funcargs_rules(const CallExpr& call) {
    static constexpr const char* kMisplacedDirective =
        "tesvaro_import(...) / tesvaro_export(...) are only valid as direct __tesvaro_ph_{N}__= "
        "carriers inside tesvaro_funcargs(...)";
    // The search goes to any depth, so a directive buried in a positional argument's own call is
    // refused too.
    for (const Expr* arg : call.args) {
      if (contains_directive_call(arg, stack_)) return fail(kMisplacedDirective);
    }
    bool contiguous = true;
    // Counts the placeholders met so far, which is also the number the next one must carry.
    uint64_t next = 0;
    for (const Keyword* keyword : call.keywords) {
      std::string_view arg = keyword->arg;
      // `**mapping` has no name to test, so it goes through the search before any of the name
      // rules apply.
      if (!keyword->has_arg) {
        if (contains_directive_call(keyword->value, stack_)) return fail(kMisplacedDirective);
      } else if (arg == "_") {
        return fail(
            "keyword `_` is reserved inside tesvaro_funcargs(...); use "
            "__tesvaro_ph_{N}__=tesvaro_import/export(...) for payload-local directives");
      } else if (has_prefix(arg, kPlaceholderPrefix)) {
        uint64_t number = 0;
        // A keyword that merely starts like a placeholder is an error and not an ordinary keyword,
        // so "__tesvaro_ph_01__" is refused here.
        if (!parse_placeholder(arg, &number)) {
          return fail("tesvaro_funcargs directive placeholder names must match __tesvaro_ph_{N}__");
        }
        // The value itself must be the directive call; one wrapped in another expression does not
        // qualify.
        if (!is_directive_callee(called_name(keyword->value))) {
          return fail(
              "tesvaro_funcargs directive placeholders may only carry direct tesvaro_import(...) "
              "or tesvaro_export(...) calls");
        }
        // With placeholders 0 and 2, the second finds number 2 against next 1 and clears the flag.
        // The error waits until the loop is done, so a more specific fault in a later keyword is
        // reported first.
        if (number != next) contiguous = false;
        ++next;
      } else if (contains_directive_call(keyword->value, stack_)) {
        return fail(kMisplacedDirective);
      }
    }
    if (!contiguous) {
      return fail(
          "tesvaro_funcargs directive placeholders must be contiguous and ordered from "
          "__tesvaro_ph_0__");
    }
    return true;
  }

  // tesvaro_pass / tesvaro_import.
  bool rule_a(const CallExpr& call, std::string_view callee) {
    std::string_view name;
    if (!marker_name_argument(call, callee, &name)) return false;
    // Both records use the stem: "__tesvaro_assign__x__tesvaro_arg__" becomes
    // "__tesvaro_assign__x", which still has the assign prefix tested below.
    std::string_view stem = has_suffix(name, kArgSuffix) ? without_suffix(name, kArgSuffix) : name;
    add(kinds::kIdentifierDemand, stem, call.range.start);
    // For "__tesvaro_assign__x", a pass before any supply gives a demand alone. After a
    // tesvaro_import of that name, the same pass gives a demand and a supply.
    if (has_prefix(stem, kAssignPrefix) &&
        (callee == "tesvaro_import" || supplied_.count(std::string(stem)) != 0)) {
      add(kinds::kIdentifierSupply, stem, call.range.start);
    }
    return true;
  }

  // tesvaro_keep as a statement.
  void rule_k(const CallExpr& call, std::string_view name) {
    // An assign name always gives a demand, plus a supply if it is exported. A plain name gives a
    // supply if exported, else a demand if imported, else nothing; when it is both, the export
    // wins.
    bool assign = has_prefix(name, kAssignPrefix);
    if (assign) add(kinds::kIdentifierDemand, name, call.range.start);
    if (context_.exported_names.find(name) != context_.exported_names.end()) {
      add(kinds::kIdentifierSupply, name, call.range.start);
    } else if (!assign && context_.imported_names.find(name) != context_.imported_names.end()) {
      add(kinds::kIdentifierDemand, name, call.range.start);
    }
  }

  // A call whose callee is the Name `callee` (or an attribute tesvaro_ref),
  // at the current path.
  [[gnu::noinline]] bool marker_call(std::string_view callee, const CallExpr& call,
                                     MarkerContext context) {
    // Ordinary calls leave here successfully; past this point a name that no case accepts is an
    // error.
    if (!has_prefix(callee, kMarkerPrefix)) return true;
    std::string_view name;
    const uint32_t start = call.range.start;
    // The length narrows the choice to a few string comparisons. A new marker must go under the
    // case for its exact byte count: "tesvaro_ref" is 8 + 3 = 11. Under another case it would end
    // in the unsupported-marker error.
    switch (callee.size()) {
      case 11:
        if (callee == "tesvaro_ref") {
          for (const Keyword* keyword : call.keywords) {
            if (!keyword->has_arg || keyword->arg != "external") continue;
            if (keyword->value->kind != ExprKind::Name) {
              return fail("tesvaro_ref external argument must be a bare identifier");
            }
            // The name is taken from the external= keyword, but the record's path ends in
            // "/args[0]" of the call. The first external= found settles it, and a tesvaro_ref
            // without one is accepted with no record.
            add(kinds::kExternalBind, as<NameExpr>(*keyword->value).id, start, owner_, "/args[0]");
            return true;
          }
          return true;
        }
        if (callee == "tesvaro_for") return true;
        break;
      case 12:
        if (callee == "tesvaro_hole") {
          if (!marker_name_argument(call, callee, &name)) return false;
          // The same marker stands for different holes: the context handed down by the parent node
          // selects the kind.
          add(hole_kind(context), name, start);
          return true;
        }
        if (callee == "tesvaro_pass") return rule_a(call, callee);
        if (callee == "tesvaro_keep") {
          if (!marker_name_argument(call, callee, &name)) return false;
          // Elsewhere than as a statement, the name argument is still checked but no record is
          // made.
          if (context == MarkerContext::kStatement) rule_k(call, name);
          return true;
        }
        break;
      case 14:
        if (callee == "tesvaro_import") return rule_a(call, callee);
        if (callee == "tesvaro_export") {
          if (!marker_name_argument(call, callee, &name)) return false;
          // The demand goes before the supply, as in rule_a and rule_k, so an exported assign name
          // yields two records at the same path in that order.
          if (has_prefix(name, kAssignPrefix)) add(kinds::kIdentifierDemand, name, start);
          add(kinds::kIdentifierSupply, name, start);
          return true;
        }
        if (callee == "tesvaro_insert") {
          if (!check_insert_arguments(call, false)) return false;
          // The check above has already accepted this argument; the second call serves to fetch
          // the name.
          if (!marker_name_argument(call, callee, &name)) return false;
          // In an argument position an insert is also a hole, so `f(tesvaro_insert(x, v))` gives a
          // hole record and then a production record. As a statement it gives the production
          // record alone.
          if (context == MarkerContext::kArgument || context == MarkerContext::kStarred ||
              context == MarkerContext::kDoubleStar) {
            add(hole_kind(context), name, start);
          }
          add(kinds::kProductionSupply, name, start);
          return true;
        }
        break;
      case 15:
        if (callee == "tesvaro_comment") return true;
        break;
      case 16:
        if (callee == "tesvaro_funcargs") return funcargs_rules(call);
        if (callee == "tesvaro_pyimport") return true;
        break;
      case 21:
        if (callee == "tesvaro_bind_external") {
          if (!marker_name_argument(call, callee, &name)) return false;
          add(kinds::kExternalBind, name, start);
          return true;
        }
        break;
      default:
        break;
    }
    // Also reached by tesvaro_elif called anywhere but as the direct test of an `if`, because
    // if_statement handles that one itself and never sends it here.
    return fail("unsupported native direct call marker: " + std::string(callee));
  }

  // --- definitions and parameters --------------------------------------------

  [[gnu::noinline]] bool insert_decorators(const List<Expr*>& decorators) {
    for (std::size_t i = 0; i < decorators.size(); ++i) {
      const Expr* decorator = decorators[i];
      if (called_name(decorator) != "tesvaro_insert") continue;
      const auto& call = as<CallExpr>(*decorator);
      if (!check_insert_arguments(call, true)) return false;
      std::string_view name;
      if (!marker_name_argument(call, "tesvaro_insert", &name)) return false;
      auto hole = first_hole_.find(std::string(name));
      // With no hole of that name so far, the decorator leaves no record. A hole that comes later
      // in the walk does not bring it back.
      if (hole == first_hole_.end()) continue;
      Mark mark(path_);
      push("decorator_list", i);
      // The record repeats the kind of the hole it fills, placed at the decorator's own path and
      // line.
      add(*hole->second, name, decorator->range.start);
    }
    return true;
  }

  bool decorators(const List<Expr*>& decorators) {
    for (std::size_t i = 0; i < decorators.size(); ++i) {
      // insert_decorators has dealt with these. Walked as expressions, they would be held to the
      // two-argument expression form and fail.
      if (called_name(decorators[i]) == "tesvaro_insert") continue;
      if (!expr_at("decorator_list", i, decorators[i], MarkerContext::kExpression)) return false;
    }
    return true;
  }

  // One parameter at the current path.
  bool parameter(const Arg& arg) {
    std::string_view name = arg.arg;
    if (has_suffix(name, kParamHoleSuffix)) {
      add(kinds::kHoleParams, without_suffix(name, kParamHoleSuffix), arg.range.start);
    } else if (has_suffix(name, kArgSuffix)) {
      add(kinds::kIdentifierDemand, without_suffix(name, kArgSuffix), arg.range.start);
    }
    if (arg.annotation == nullptr) return true;
    return expr_at("annotation", arg.annotation, MarkerContext::kExpression);
  }

  // Segments follow the shape of the tree: "args" is the definition's parameter node and `field` a
  // list inside it, so the first ordinary parameter is at "args/args[0]".
  bool parameter_at(std::string_view field, std::size_t index, const Arg& arg) {
    Mark mark(path_);
    push("args");
    push(field, index);
    return parameter(arg);
  }

  bool default_at(std::string_view field, std::size_t index, const Expr* value) {
    Mark mark(path_);
    push("args");
    push(field, index);
    return expression(*value, MarkerContext::kExpression);
  }

  // The parameters of the def or lambda at the current path.
  [[gnu::noinline]] bool arguments(const Arguments& args) {
    // Positional-only and ordinary parameters share one numbering of defaults, counting just those
    // that have one. For `def f(a, /, b=1, c=2)`, b's default is at "args/defaults[0]" and c's at
    // "args/defaults[1]".
    std::size_t d = 0;
    for (std::size_t i = 0; i < args.posonlyargs.size(); ++i) {
      const Parameter& p = args.posonlyargs[i];
      if (!parameter_at("posonlyargs", i, *p.arg)) return false;
      if (p.default_value != nullptr && !default_at("defaults", d++, p.default_value)) return false;
    }
    for (std::size_t i = 0; i < args.args.size(); ++i) {
      const Parameter& p = args.args[i];
      if (!parameter_at("args", i, *p.arg)) return false;
      if (p.default_value != nullptr && !default_at("defaults", d++, p.default_value)) return false;
    }
    for (std::size_t i = 0; i < args.kwonlyargs.size(); ++i) {
      const Parameter& p = args.kwonlyargs[i];
      if (!parameter_at("kwonlyargs", i, *p.arg)) return false;
      // Keyword-only defaults are numbered by parameter and not by count: in `def f(*, a, b=1)`,
      // b's default is at "args/kw_defaults[1]".
      if (p.default_value != nullptr && !default_at("kw_defaults", i, p.default_value))
        return false;
    }
    // At most one of each can exist, so their segments carry no index. Either may be absent.
    for (const auto& [field, arg] :
         {std::pair{"vararg", args.vararg}, std::pair{"kwarg", args.kwarg}}) {
      if (arg == nullptr) continue;
      Mark mark(path_);
      push("args");
      push(field);
      if (!parameter(*arg)) return false;
    }
    return true;
  }

  // Demand for a suffixed definition or module name, at the current path.
  void suffixed_name(std::string_view name, uint32_t offset,
                     const std::vector<std::string>& owner) {
    if (has_suffix(name, kArgSuffix)) {
      add(kinds::kIdentifierDemand, without_suffix(name, kArgSuffix), offset, owner);
    }
  }

  // Pushes the owner path extended by a definition's name; pops it when
  // destroyed.
  class OwnerScope {
   public:
    // Create it after recording the definition's own name, which belongs to the enclosing owner.
    // Scopes must end in reverse order of creation, as locals do, because the destructor pops
    // whatever is last.
    OwnerScope(std::vector<std::string>& owner, std::string_view name) : owner_(owner) {
      owner_.push_back(extend_owner_stem(name));
    }
    ~OwnerScope() { owner_.pop_back(); }
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;

   private:
    std::vector<std::string>& owner_;
  };

  [[gnu::noinline]] bool function_def(const FunctionDefStmt& node) {
    std::string_view name = node.name;
    const uint32_t start = node.range.start;
    // The record is extra: the definition is then walked in full like any other, with
    // "tesvaro_elif" as an owner segment.
    if (name == "tesvaro_elif") {
      add(kinds::kProductionElif, "tesvaro_elif", start, kNoOwner);
    } else if (name == "tesvaro_params") {
      // Here the parameters are what matters, so the walk ends with them: the body and the
      // decorators are not visited.
      add(kinds::kProductionParams, "tesvaro_params", start, kNoOwner);
      OwnerScope scope(owner_, name);
      return arguments(*node.args);
    } else {
      suffixed_name(name, start, owner_);
    }
    OwnerScope scope(owner_, name);
    // The order matters. Insert decorators are matched before the parameters and body are walked,
    // so they can refer just to holes recorded before that; other decorators come last. All of
    // these are credited to the definition itself, decorators included.
    return insert_decorators(node.decorator_list) && arguments(*node.args) &&
           statements_at("body", node.body) && decorators(node.decorator_list);
  }

  [[gnu::noinline]] bool class_def(const ClassDefStmt& node) {
    suffixed_name(node.name, node.range.start, owner_);
    OwnerScope scope(owner_, node.name);
    // Bases and keywords are walked inside the scope, so their records name the class as owner.
    if (!exprs_at("bases", node.bases, MarkerContext::kExpression)) return false;
    for (std::size_t i = 0; i < node.keywords.size(); ++i) {
      const Keyword& keyword = *node.keywords[i];
      Mark mark(path_);
      push("keywords", i);
      // The keyword's name is recorded at "keywords[i]" and its value is walked one segment
      // deeper, at "keywords[i]/value".
      if (keyword.has_arg) suffixed_name(keyword.arg, keyword.range.start, owner_);
      if (!expr_at("value", keyword.value, MarkerContext::kExpression)) return false;
    }
    return insert_decorators(node.decorator_list) && statements_at("body", node.body) &&
           decorators(node.decorator_list);
  }

  // `if tesvaro_elif(x):` marks a hole. Its test is recorded at "/test" and not walked, since
  // marker_call would refuse the name. Any other test is an ordinary expression.
  [[gnu::noinline]] bool if_statement(const WhileIfStmt& node) {
    if (called_name(node.test) == "tesvaro_elif") {
      std::string_view name;
      if (!marker_name_argument(as<CallExpr>(*node.test), "tesvaro_elif", &name)) return false;
      add(kinds::kHoleElif, name, node.test->range.start, owner_, "/test");
    } else if (!expr_at("test", node.test, MarkerContext::kExpression)) {
      return false;
    }
    // An `elif` is an `if` nested in orelse, so its test lands at "orelse[0]/test" and goes
    // through the same hole check.
    return statements_at("body", node.body) && statements_at("orelse", node.orelse);
  }

  [[gnu::noinline]] bool with_statement(const WithStmt& node) {
    // The first item alone decides whether this is a block hole with a default. The items are not
    // walked as expressions, so a tesvaro_hole here never reaches marker_call.
    const WithItem* first = node.items.empty() ? nullptr : node.items[0];
    if (first != nullptr && called_name(first->context_expr) == "tesvaro_hole") {
      if (name_id(first->optional_vars) != "tesvaro_fallback") {
        return fail("defaulted block holes require `as tesvaro_fallback`");
      }
      std::string_view name;
      if (!marker_name_argument(as<CallExpr>(*first->context_expr), "tesvaro_hole", &name)) {
        return false;
      }
      // The hole is placed at the `with` statement itself, not at the item, and the body is then
      // walked as usual.
      add(kinds::kHoleBlock, name, node.range.start);
    }
    return statements_at("body", node.body);
  }

  [[gnu::noinline]] bool import_aliases(const List<Alias*>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const Alias& alias = *names[i];
      Mark mark(path_);
      push("names", i);
      // A dotted name is tested as a whole, so its last part decides. The imported name and its
      // alias share one path and line, and `import a__tesvaro_arg__ as b__tesvaro_arg__` gives
      // demands for a, then b.
      suffixed_name(alias.name, alias.range.start, owner_);
      if (alias.has_asname) suffixed_name(alias.asname, alias.range.start, owner_);
    }
    return true;
  }

  // --- statements ------------------------------------------------------------

  bool statements_at(std::string_view field, const List<Stmt*>& statements) {
    for (std::size_t i = 0; i < statements.size(); ++i) {
      // A Mark per pass cuts the path back before the next sibling; one outside the loop would let
      // the segments pile up.
      Mark mark(path_);
      push(field, i);
      if (!statement(*statements[i])) return false;
    }
    return true;
  }

  bool handlers(const List<ExceptHandler*>& handlers) {
    for (std::size_t i = 0; i < handlers.size(); ++i) {
      Mark mark(path_);
      push("handlers", i);
      // A bare `except:` has no type.
      if (handlers[i]->type != nullptr &&
          !expr_at("type", handlers[i]->type, MarkerContext::kExpression)) {
        return false;
      }
      if (!statements_at("body", handlers[i]->body)) return false;
    }
    return true;
  }

  bool match_cases(const List<MatchCase*>& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      Mark mark(path_);
      push("cases", i);
      // The bodies are what is walked; patterns and guards produce no records.
      if (!statements_at("body", cases[i]->body)) return false;
    }
    return true;
  }

  // Dispatches to one small function per statement kind (see expression).
  bool statement(const Stmt& s) {
    switch (s.kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef:
        return function_def(as<FunctionDefStmt>(s));
      case StmtKind::ClassDef:
        return class_def(as<ClassDefStmt>(s));
      case StmtKind::Return:
        return value_of(as<ReturnStmt>(s).value, MarkerContext::kExpression);
      case StmtKind::Delete:
        return targets_of(as<DeleteStmt>(s).targets);
      case StmtKind::Assign:
        return assign(as<AssignStmt>(s));
      case StmtKind::AugAssign:
        return aug_assign(as<AugAssignStmt>(s));
      case StmtKind::AnnAssign:
        return ann_assign(as<AnnAssignStmt>(s));
      case StmtKind::For:
      case StmtKind::AsyncFor:
        return for_statement(as<ForStmt>(s));
      case StmtKind::While:
        return while_statement(as<WhileIfStmt>(s));
      case StmtKind::If:
        return if_statement(as<WhileIfStmt>(s));
      case StmtKind::With:
        return with_statement(as<WithStmt>(s));
      case StmtKind::AsyncWith:
        // Goes straight to the body, so the block-hole rule in with_statement does not apply to
        // `async with`.
        return body_of(as<WithStmt>(s).body);
      case StmtKind::Match:
        return match_cases(as<MatchStmt>(s).cases);
      case StmtKind::Raise:
        return raise(as<RaiseStmt>(s));
      case StmtKind::Try:
      case StmtKind::TryStar:
        return try_statement(as<TryStmt>(s));
      case StmtKind::Assert:
        return assert_statement(as<AssertStmt>(s));
      case StmtKind::Import:
        return import_aliases(as<ImportStmt>(s).names);
      case StmtKind::ImportFrom:
        return import_from(as<ImportFromStmt>(s));
      case StmtKind::Expr:
        // The one place that hands down the statement context, which tesvaro_keep needs to make
        // records. It reaches the outermost expression alone, since nested nodes are given
        // contexts of their own.
        return value_of(as<ExprStmt>(s).value, MarkerContext::kStatement);
      case StmtKind::TypeAlias:
      case StmtKind::Global:
      case StmtKind::Nonlocal:
      case StmtKind::Pass:
      case StmtKind::Break:
      case StmtKind::Continue:
        return true;
    }
    return true;
  }

  // Like its neighbours, kept out of line so that its Mark and loop variables do not enlarge the
  // frame of `statement`.
  [[gnu::noinline]] bool body_of(const List<Stmt*>& body) { return statements_at("body", body); }
  [[gnu::noinline]] bool targets_of(const List<Expr*>& targets) {
    return exprs_at("targets", targets, MarkerContext::kExpression);
  }
  // Targets are walked before the value. That fixes the order of records, and with it what a later
  // tesvaro_pass finds already supplied.
  [[gnu::noinline]] bool assign(const AssignStmt& node) {
    return targets_of(node.targets) && expr_at("value", node.value, MarkerContext::kExpression);
  }
  [[gnu::noinline]] bool aug_assign(const AugAssignStmt& node) {
    return expr_at("target", node.target, MarkerContext::kExpression) &&
           expr_at("value", node.value, MarkerContext::kExpression);
  }
  [[gnu::noinline]] bool ann_assign(const AnnAssignStmt& node) {
    // A bare `x: int` has no value; expr_at skips it.
    return expr_at("target", node.target, MarkerContext::kExpression) &&
           expr_at("annotation", node.annotation, MarkerContext::kExpression) &&
           expr_at("value", node.value, MarkerContext::kExpression);
  }
  [[gnu::noinline]] bool for_statement(const ForStmt& node) {
    return expr_at("target", node.target, MarkerContext::kExpression) &&
           expr_at("iter", node.iter, MarkerContext::kExpression) &&
           statements_at("body", node.body) && statements_at("orelse", node.orelse);
  }
  [[gnu::noinline]] bool while_statement(const WhileIfStmt& node) {
    return expr_at("test", node.test, MarkerContext::kExpression) &&
           statements_at("body", node.body) && statements_at("orelse", node.orelse);
  }
  [[gnu::noinline]] bool raise(const RaiseStmt& node) {
    return expr_at("exc", node.exc, MarkerContext::kExpression) &&
           expr_at("cause", node.cause, MarkerContext::kExpression);
  }
  [[gnu::noinline]] bool try_statement(const TryStmt& node) {
    return statements_at("body", node.body) && handlers(node.handlers) &&
           statements_at("orelse", node.orelse) && statements_at("finalbody", node.finalbody);
  }
  [[gnu::noinline]] bool assert_statement(const AssertStmt& node) {
    return expr_at("test", node.test, MarkerContext::kExpression) &&
           expr_at("msg", node.msg, MarkerContext::kExpression);
  }
  [[gnu::noinline]] bool import_from(const ImportFromStmt& node) {
    // `from . import x` has no module name. A suffixed module is recorded at the statement's own
    // path, ahead of its aliases.
    if (node.has_module) suffixed_name(node.module, node.range.start, owner_);
    return import_aliases(node.names);
  }

  // --- expressions -----------------------------------------------------------

  // `e` (skipped when absent) at the current path followed by "/{field}".
  bool expr_at(std::string_view field, const Expr* e, MarkerContext context) {
    if (e == nullptr) return true;
    Mark mark(path_);
    push(field);
    return expression(*e, context);
  }
  // Unlike the overload above, this one dereferences `e` without a test, so the caller must rule
  // out null, as `dict` does for its keys.
  bool expr_at(std::string_view field, std::size_t index, const Expr* e, MarkerContext context) {
    Mark mark(path_);
    push(field, index);
    return expression(*e, context);
  }
  bool exprs_at(std::string_view field, const List<Expr*>& exprs, MarkerContext context) {
    for (std::size_t i = 0; i < exprs.size(); ++i) {
      if (!expr_at(field, i, exprs[i], context)) return false;
    }
    return true;
  }

  bool generators(const List<Comprehension*>& generators) {
    constexpr MarkerContext kExpr = MarkerContext::kExpression;
    for (std::size_t g = 0; g < generators.size(); ++g) {
      Mark mark(path_);
      push("generators", g);
      const Comprehension& generator = *generators[g];
      if (!expr_at("target", generator.target, kExpr) || !expr_at("iter", generator.iter, kExpr) ||
          !exprs_at("ifs", generator.ifs, kExpr)) {
        return false;
      }
    }
    return true;
  }

  bool dict(const DictExpr& node) {
    // Keys are all walked before the values. The null key of a `**` entry is skipped but still
    // uses up its index: `{a: 1, **b}` has "keys[0]", "values[0]" and "values[1]".
    for (std::size_t i = 0; i < node.keys.size(); ++i) {
      if (node.keys[i] != nullptr &&
          !expr_at("keys", i, node.keys[i], MarkerContext::kExpression)) {
        return false;
      }
    }
    for (std::size_t i = 0; i < node.values.size(); ++i) {
      // The null key is the sign of a `**` entry, whose value gets the double-star context.
      // Indexing keys by i relies on the two lists having the same length.
      MarkerContext context =
          node.keys[i] == nullptr ? MarkerContext::kDoubleStar : MarkerContext::kExpression;
      if (!expr_at("values", i, node.values[i], context)) return false;
    }
    return true;
  }

  bool call(const CallExpr& node, MarkerContext context) {
    // The marker rules run before the callee and arguments are walked, so a marker's records
    // precede those of its contents. `tesvaro_import(x__tesvaro_arg__)` gives a demand at the call
    // and then another at "args[0]", from the name itself.
    if (node.func->kind == ExprKind::Name && !name_call(node, context)) return false;
    if (!expr_at("func", node.func, MarkerContext::kExpression)) return false;
    return call_arguments(node, context);
  }

  [[gnu::noinline]] bool name_call(const CallExpr& node, MarkerContext context) {
    return marker_call(as<NameExpr>(*node.func).id, node, context);
  }

  // What follows the callee: the tesvaro_ref marker through an attribute,
  // then the arguments.
  [[gnu::noinline]] bool call_arguments(const CallExpr& node, MarkerContext context) {
    // Of the markers, tesvaro_ref alone is also recognised as an attribute, as in
    // `obj.tesvaro_ref(external=x)`. Other marker names reached through an attribute are ordinary
    // calls.
    if (node.func->kind == ExprKind::Attribute &&
        as<AttributeExpr>(*node.func).attr == "tesvaro_ref" &&
        !marker_call("tesvaro_ref", node, context)) {
      return false;
    }
    for (std::size_t i = 0; i < node.args.size(); ++i) {
      const Expr* arg = node.args[i];
      // Tells a marker in `f(m)` from one in `f(*m)`, which lets hole_kind choose by position. The
      // Starred case below hands the same context on to the value under the star.
      MarkerContext arg_context =
          arg->kind == ExprKind::Starred ? MarkerContext::kStarred : MarkerContext::kArgument;
      if (!expr_at("args", i, arg, arg_context)) return false;
    }
    for (std::size_t i = 0; i < node.keywords.size(); ++i) {
      const Keyword& keyword = *node.keywords[i];
      Mark mark(path_);
      push("keywords", i);
      // `f(x__tesvaro_arg__=1)` makes a demand for x at "keywords[0]", before the value is walked.
      if (keyword.has_arg) suffixed_name(keyword.arg, keyword.range.start, owner_);
      if (!expr_at("value", keyword.value,
                   keyword.has_arg ? MarkerContext::kArgument : MarkerContext::kDoubleStar)) {
        return false;
      }
    }
    return true;
  }

  // Dispatches to one small function per node kind, so that the frames on
  // the recursive path stay small in every build.
  bool expression(const Expr& e, MarkerContext context) {
    switch (e.kind) {
      case ExprKind::Call:
        return call(as<CallExpr>(e), context);
      case ExprKind::Name:
        return name(as<NameExpr>(e));
      case ExprKind::Constant:
        return true;
      case ExprKind::BoolOp:
        return values_of(as<BoolOpExpr>(e).values);
      case ExprKind::JoinedStr:
        return values_of(as<JoinedStrExpr>(e).values);
      case ExprKind::Set:
        return elements_of(as<SetExpr>(e).elts);
      case ExprKind::List:
      case ExprKind::Tuple:
        return elements_of(as<SequenceExpr>(e).elts);
      case ExprKind::Dict:
        return dict(as<DictExpr>(e));
      case ExprKind::Await:
        return value_of(as<AwaitExpr>(e).value, MarkerContext::kExpression);
      case ExprKind::Yield:
        return value_of(as<YieldExpr>(e).value, MarkerContext::kExpression);
      case ExprKind::YieldFrom:
        return value_of(as<YieldFromExpr>(e).value, MarkerContext::kExpression);
      case ExprKind::Attribute:
        return value_of(as<AttributeExpr>(e).value, MarkerContext::kExpression);
      case ExprKind::Starred:
        // Passes the starred context on whatever context the star itself had, so
        // `[*tesvaro_hole(x)]` is treated like `f(*tesvaro_hole(x))`.
        return value_of(as<StarredExpr>(e).value, MarkerContext::kStarred);
      case ExprKind::UnaryOp:
        return operand_of(as<UnaryOpExpr>(e));
      case ExprKind::NamedExpr:
        return named_expr(as<NamedExprExpr>(e));
      case ExprKind::BinOp:
        return bin_op(as<BinOpExpr>(e));
      case ExprKind::Lambda:
        return lambda(as<LambdaExpr>(e));
      case ExprKind::IfExp:
        return if_exp(as<IfExpExpr>(e));
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp:
        return comprehension(as<ComprehensionExpr>(e));
      case ExprKind::DictComp:
        return dict_comprehension(as<DictCompExpr>(e));
      case ExprKind::Compare:
        return compare(as<CompareExpr>(e));
      case ExprKind::FormattedValue:
        return formatted_value(as<FormattedValueExpr>(e));
      case ExprKind::Subscript:
        return subscript(as<SubscriptExpr>(e));
      case ExprKind::Slice:
        return slice(as<SliceExpr>(e));
    }
    return true;
  }

  // Cannot fail; it returns a bool to match the other functions `expression` dispatches to.
  [[gnu::noinline]] bool name(const NameExpr& node) {
    suffixed_name(node.id, node.range.start, owner_);
    return true;
  }
  [[gnu::noinline]] bool values_of(const List<Expr*>& values) {
    return exprs_at("values", values, MarkerContext::kExpression);
  }
  [[gnu::noinline]] bool elements_of(const List<Expr*>& elts) {
    return exprs_at("elts", elts, MarkerContext::kExpression);
  }
  [[gnu::noinline]] bool value_of(const Expr* value, MarkerContext context) {
    return expr_at("value", value, context);
  }
  [[gnu::noinline]] bool operand_of(const UnaryOpExpr& node) {
    return expr_at("operand", node.operand, MarkerContext::kExpression);
  }
  [[gnu::noinline]] bool named_expr(const NamedExprExpr& node) {
    return expr_at("target", node.target, MarkerContext::kExpression) &&
           expr_at("value", node.value, MarkerContext::kExpression);
  }
  [[gnu::noinline]] bool bin_op(const BinOpExpr& node) {
    return expr_at("left", node.left, MarkerContext::kExpression) &&
           expr_at("right", node.right, MarkerContext::kExpression);
  }
  // Opens no OwnerScope, so records inside a lambda belong to the enclosing definition.
  [[gnu::noinline]] bool lambda(const LambdaExpr& node) {
    return arguments(*node.args) && expr_at("body", node.body, MarkerContext::kExpression);
  }
  [[gnu::noinline]] bool if_exp(const IfExpExpr& node) {
    return expr_at("test", node.test, MarkerContext::kExpression) &&
           expr_at("body", node.body, MarkerContext::kExpression) &&
           expr_at("orelse", node.orelse, MarkerContext::kExpression);
  }
  [[gnu::noinline]] bool comprehension(const ComprehensionExpr& node) {
    // The element goes before the generators, though Python evaluates them the other way round;
    // the order here sets the order of the records.
    return expr_at("elt", node.elt, MarkerContext::kExpression) && generators(node.generators);
  }
  [[gnu::noinline]] bool dict_comprehension(const DictCompExpr& node) {
    return expr_at("key", node.key, MarkerContext::kExpression) &&
           expr_at("value", node.value, MarkerContext::kExpression) && generators(node.generators);
  }
  [[gnu::noinline]] bool compare(const CompareExpr& node) {
    return expr_at("left", node.left, MarkerContext::kExpression) &&
           exprs_at("comparators", node.comparators, MarkerContext::kExpression);
  }
  [[gnu::noinline]] bool formatted_value(const FormattedValueExpr& node) {
    // Without a format spec the second child is null and is skipped.
    return expr_at("value", node.value, MarkerContext::kExpression) &&
           expr_at("format_spec", node.format_spec, MarkerContext::kExpression);
  }
  [[gnu::noinline]] bool subscript(const SubscriptExpr& node) {
    return expr_at("value", node.value, MarkerContext::kExpression) &&
           expr_at("slice", node.slice, MarkerContext::kExpression);
  }
  [[gnu::noinline]] bool slice(const SliceExpr& node) {
    // Any of the three bounds may be missing, as in `a[:]`.
    return expr_at("lower", node.lower, MarkerContext::kExpression) &&
           expr_at("upper", node.upper, MarkerContext::kExpression) &&
           expr_at("step", node.step, MarkerContext::kExpression);
  }

  const ExtractionContext& context_;
  std::vector<TemplateRecord>& records_;
  // Path of the node being visited. Each function must leave it as it found it, which the Marks
  // take care of.
  std::string path_;
  // Names of the enclosing definitions, outermost first, without their suffixes; empty at module
  // level. OwnerScope alone changes it.
  std::vector<std::string> owner_;
  // Set by `fail` and meaningful after a walk method has returned false.
  std::string message_;
  std::vector<const Expr*> stack_;  // for the nested-expression searches
  // Resource names of the identifier.supply records made so far.
  std::unordered_set<std::string> supplied_;
  // Per resource name, the kind of its first hole.elif, hole.params or
  // hole.block record.
  std::unordered_map<std::string, const RecordKind*> first_hole_;
};

}  // namespace

// Walks the statements in order and stops at the first error. Records made before the error stay
// in `records`, so a caller that gets a failure should not take the list as complete. `context`
// must already hold the names collected by the pre-pass.
core::CoreStatus extract_statements(const List<Stmt*>& body, const ExtractionContext& context,
                                    std::vector<TemplateRecord>& records) {
  Extractor extractor(context, records);
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (!extractor.top_level(*body[i], i)) return extractor.take_error();
  }
  return {};
}

}  // namespace tesvaro::template_extract

// Template parsing and the validation passes every template must pass: the
// tesvaro_pyimport(...) prefix rule, the tesvaro_elif(...) position rule,
// and (compile_validate_source only) the refusal of authored
// tesvaro_insert(...) calls.
#include <cstring>
#include <optional>

#include "pyparse/parser.h"
#include "template_extract/template_extract.h"
#include "template_extract/tree_tests.h"

namespace tesvaro::template_extract {

using namespace pyparse;

// The call must be the whole statement and its callee a plain Name: x = tesvaro_keep(...) and
// m.tesvaro_keep(...) both give false, because called_name_of_statement returns an empty name for
// them.
bool is_boundary_directive(const Stmt& statement) {
  std::string_view name = called_name_of_statement(statement);
  return name == "tesvaro_pyimport" || name == "tesvaro_export" || name == "tesvaro_import" ||
         name == "tesvaro_keep";
}

namespace {

// Nothing is put between the parts, so callers supply the spaces: "tesvaro_elif(...) at line ", 12
// and " is valid only in real elif position" join into one sentence.
std::string line_message(std::string_view before, uint64_t line, std::string_view after) {
  std::string message(before);
  message += std::to_string(line);
  message += after;
  return message;
}

// The suites both validation passes enter below a def, class, with or try
// statement, in the order they are checked; `visit` returns false to stop
// the pass. If statements are entered by each pass itself, other statements
// hold no suite the passes look into. Returns false once a visit stopped.
template <class Visit>
bool visit_entered_suites(const Stmt& statement, Visit&& visit) {
  switch (statement.kind) {
    case StmtKind::FunctionDef:
    case StmtKind::AsyncFunctionDef:
      return visit(as<FunctionDefStmt>(statement).body);
    case StmtKind::ClassDef:
      return visit(as<ClassDefStmt>(statement).body);
    case StmtKind::With:
      return visit(as<WithStmt>(statement).body);
    case StmtKind::Try: {
      const auto& node = as<TryStmt>(statement);
      // The else and finally suites are visited before the handlers, although handlers stand
      // earlier in the source. With one misplaced marker in an except suite and another in the
      // else suite, the one in the else suite is reported.
      if (!visit(node.body) || !visit(node.orelse) || !visit(node.finalbody)) return false;
      for (const ExceptHandler* handler : node.handlers) {
        if (!visit(handler->body)) return false;
      }
      return true;
    }
    // True means that the pass goes on, so a statement without an entered suite does not stop it.
    // For, While, AsyncWith, Match and TryStar statements also end up here.
    default:
      return true;
  }
}

// --- tesvaro_pyimport(...) prefix ------------------------------------------

bool keeps_prefix(const Stmt& statement) {
  if (is_boundary_directive(statement)) return true;
  std::string_view name = called_name_of_statement(statement);
  if (name == "tesvaro_comment" || name == "tesvaro_bind_external") return true;
  // A bare string such as a docstring leaves the prefix open wherever it stands in it, not just as
  // the first statement. An f-string is a JoinedStr and not a Constant, so it closes the prefix.
  if (statement.kind == StmtKind::Expr) {
    const Expr* value = as<ExprStmt>(statement).value;
    if (value->kind == ExprKind::Constant &&
        as<ConstantExpr>(*value).value.kind == ConstantKind::Str) {
      return true;
    }
  }
  // from __future__ import annotations must come early in a Python module, so it may stand before
  // a pyimport. has_module is tested first because a relative import such as from . import x names
  // no module. Other imports close the prefix.
  if (statement.kind == StmtKind::ImportFrom) {
    const auto& import = as<ImportFromStmt>(statement);
    if (import.has_module && import.module == "__future__") return true;
  }
  return false;
}

// Walks the suites depth first and gives each one a prefix of its own, stopping at the first
// tesvaro_pyimport(...) that comes after its prefix has closed. The line index is held by
// reference and must outlive the pass; failed_line_ is not reset, so one object serves one run.
class PyimportPrefixPass {
 public:
  explicit PyimportPrefixPass(const LineIndex& line_starts) : line_starts_(line_starts) {}

  core::CoreStatus run(const List<Stmt*>& body) {
    // The result can be dropped because check_list returns false only after failed_line_ has been
    // set.
    check_list(body);
    if (failed_line_) {
      return core::schema_error(
          line_message("tesvaro_pyimport(...) at line ", *failed_line_,
                       " must appear in the contiguous top-of-Tesvaro-scope prefix"));
    }
    return {};
  }

 private:
  // Returns false once the pass has failed.
  bool check_list(const List<Stmt*>& statements) {
    // Being local, the flag starts open again for each suite. A pyimport at the top of a def body
    // is therefore accepted, although the def itself has closed the prefix of the suite around it.
    bool prefix_open = true;
    for (const Stmt* statement : statements) {
      if (called_name_of_statement(*statement) == "tesvaro_pyimport") {
        if (!prefix_open) {
          failed_line_ = statement_line(*statement, line_starts_);
          return false;
        }
      } else if (!keeps_prefix(*statement)) {
        prefix_open = false;
      }
      // Nested suites are checked before the next statement of this list, so a failure inside a
      // def is reported ahead of one that follows the def.
      if (!check_nested(*statement)) return false;
    }
    return true;
  }

  bool check_nested(const Stmt& statement) {
    // The two branches are separate lists, so the else branch starts with an open prefix whatever
    // the if branch held. An elif is an If statement inside orelse and comes back here through
    // check_list.
    if (statement.kind == StmtKind::If) {
      const auto& node = as<WhileIfStmt>(statement);
      return check_list(node.body) && check_list(node.orelse);
    }
    return visit_entered_suites(statement,
                                [this](const List<Stmt*>& suite) { return check_list(suite); });
  }

  // A reference and not a copy: the callers keep the index alive while the temporary pass object
  // runs.
  const LineIndex& line_starts_;
  std::optional<uint64_t> failed_line_;
};

// --- tesvaro_elif(...) positions -------------------------------------------

class ElifPositionPass {
 public:
  explicit ElifPositionPass(const LineIndex& line_starts) : line_starts_(line_starts) {}

  // A statement at the top level is never in elif position, hence the false. The loop ends at the
  // first failure, so message_ holds the first one found.
  core::CoreStatus run(const List<Stmt*>& body) {
    for (const Stmt* statement : body) {
      if (!check(*statement, false)) break;
    }
    // An empty message_ means success, which works because the texts given to fail are never
    // empty.
    if (message_.empty()) return {};
    return core::schema_error(std::move(message_));
  }

 private:
  // Returns false so that a check can record its message and stop the walk in a single return
  // statement.
  bool fail(std::string_view before, uint64_t line, std::string_view after) {
    message_ = line_message(before, line, after);
    return false;
  }

  // A docstring, an ellipsis or another directive such as tesvaro_keep(...) does not count as
  // empty; only pass and tesvaro_comment(...) do.
  static bool empty_equivalent(const Stmt& statement) {
    return statement.kind == StmtKind::Pass ||
           called_name_of_statement(statement) == "tesvaro_comment";
  }

  // Even the first statement of a suite gets false here. Elif position is granted only by the
  // orelse loop in check.
  bool check_list(const List<Stmt*>& statements) {
    for (const Stmt* statement : statements) {
      if (!check(*statement, false)) return false;
    }
    return true;
  }

  // in_elif_position is true just for the first statement in the orelse of an If. It matters only
  // when that statement is itself an If whose test is a tesvaro_elif(...) call.
  bool check(const Stmt& statement, bool in_elif_position) {
    switch (statement.kind) {
      case StmtKind::If: {
        const auto& node = as<WhileIfStmt>(statement);
        // The call has to be the whole test: if not tesvaro_elif(...) is an ordinary If for this
        // pass.
        if (called_name(node.test) == "tesvaro_elif") {
          if (!in_elif_position) {
            return fail("tesvaro_elif(...) at line ", statement_line(statement, line_starts_),
                        " is valid only in real elif position");
          }
          // The line reported is that of the offending inner statement, not that of the marker.
          // The position was checked first, so a misplaced marker with a filled body gets the
          // position message.
          for (const Stmt* inner : node.body) {
            if (!empty_equivalent(*inner)) {
              return fail("tesvaro_elif marker body at line ", statement_line(*inner, line_starts_),
                          " must be empty-equivalent");
            }
          }
        }
        if (!check_list(node.body)) return false;
        // Python's tree stores an elif as an If that stands first in the orelse of the If before
        // it. In a chain of if, elif tesvaro_elif(...), elif tesvaro_elif(...), the first marker
        // is orelse[0] of the if and the second is orelse[0] of the first marker, so both are
        // checked with true. A marker If that comes second in an else suite gets false and fails.
        for (std::size_t i = 0; i < node.orelse.size(); ++i) {
          if (!check(*node.orelse[i], i == 0)) return false;
        }
        return true;
      }
      default:
        // Elif position does not carry through other statements: a marker If inside a with block
        // that opens an else suite is checked with false.
        return visit_entered_suites(statement,
                                    [this](const List<Stmt*>& suite) { return check_list(suite); });
    }
  }

  const LineIndex& line_starts_;
  std::string message_;
};

// --- authored tesvaro_insert(...) ------------------------------------------

// Depth-first over every statement and expression, in the field order of
// Python's ast, stopping at the first call of the Name tesvaro_insert.
class AuthoredInsertSearch {
 public:
  // The start offset of the first authored insert call, if any.
  std::optional<uint32_t> run(const List<Stmt*>& body) {
    // Stops at the first statement that reports a find; if none does, found_ stays empty and the
    // caller takes the source as free of insert calls.
    for (const Stmt* statement : body) {
      if (!statement_ok(*statement)) break;
    }
    return found_;
  }

 private:
  // Each visitor returns false once the call is found.
  bool statements_ok(const List<Stmt*>& statements) {
    for (const Stmt* statement : statements) {
      if (!statement_ok(*statement)) return false;
    }
    return true;
  }
  // Entries may be null, since expr_ok accepts null; a ** entry of a dict display has no key
  // expression, for example.
  bool exprs_ok(const List<Expr*>& exprs) {
    for (const Expr* expr : exprs) {
      if (!expr_ok(expr)) return false;
    }
    return true;
  }
  // Null stands for an absent *args or **kwargs parameter, and a parameter without annotation
  // passes through expr_ok.
  bool arg_ok(const Arg* arg) { return arg == nullptr || expr_ok(arg->annotation); }
  bool keywords_ok(const List<Keyword*>& keywords) {
    for (const Keyword* keyword : keywords) {
      if (!expr_ok(keyword->value)) return false;
    }
    return true;
  }
  bool type_params_ok(const List<TypeParam*>& params) {
    for (const TypeParam* param : params) {
      if (!expr_ok(param->bound)) return false;
    }
    return true;
  }
  // Python's `arguments` order: posonlyargs, args, vararg, kwonlyargs,
  // kw_defaults, kwarg, defaults.
  bool arguments_ok(const Arguments& args) {
    for (const Parameter& p : args.posonlyargs) {
      if (!arg_ok(p.arg)) return false;
    }
    for (const Parameter& p : args.args) {
      if (!arg_ok(p.arg)) return false;
    }
    if (!arg_ok(args.vararg)) return false;
    for (const Parameter& p : args.kwonlyargs) {
      if (!arg_ok(p.arg)) return false;
    }
    // Each parameter node carries its own default, while Python's ast keeps kw_defaults as a
    // separate list after the names. The keyword-only list is therefore walked twice, annotations
    // first and defaults second.
    for (const Parameter& p : args.kwonlyargs) {
      if (!expr_ok(p.default_value)) return false;
    }
    if (!arg_ok(args.kwarg)) return false;
    // Positional defaults come last, those of positional-only parameters first, as in ast's single
    // defaults list. For def f(a=tesvaro_insert(1), *, b=tesvaro_insert(2)) the call in the
    // default of b is found first, although a stands earlier in the source.
    for (const Parameter& p : args.posonlyargs) {
      if (!expr_ok(p.default_value)) return false;
    }
    for (const Parameter& p : args.args) {
      if (!expr_ok(p.default_value)) return false;
    }
    return true;
  }
  bool generators_ok(const List<Comprehension*>& generators) {
    for (const Comprehension* g : generators) {
      if (!expr_ok(g->target) || !expr_ok(g->iter) || !exprs_ok(g->ifs)) return false;
    }
    return true;
  }
  bool patterns_ok(const List<Pattern*>& patterns) {
    for (const Pattern* pattern : patterns) {
      if (!pattern_ok(pattern)) return false;
    }
    return true;
  }

  bool pattern_ok(const Pattern* pattern) {
    // A capture or a wildcard such as case _ is a MatchAs without an inner pattern, so null is
    // ordinary input here.
    if (pattern == nullptr) return true;
    switch (pattern->kind) {
      case PatternKind::MatchValue:
        return expr_ok(as<MatchValuePattern>(*pattern).value);
      // These hold a constant (None, True or False) or a capture name, so there is no expression
      // to search.
      case PatternKind::MatchSingleton:
      case PatternKind::MatchStar:
        return true;
      case PatternKind::MatchSequence:
        return patterns_ok(as<MatchSequencePattern>(*pattern).patterns);
      case PatternKind::MatchMapping: {
        const auto& node = as<MatchMappingPattern>(*pattern);
        // All keys are searched before the first value pattern, since ast keeps them as two lists.
        return exprs_ok(node.keys) && patterns_ok(node.patterns);
      }
      case PatternKind::MatchClass: {
        const auto& node = as<MatchClassPattern>(*pattern);
        return expr_ok(node.cls) && patterns_ok(node.patterns) && patterns_ok(node.kwd_patterns);
      }
      case PatternKind::MatchAs:
        return pattern_ok(as<MatchAsPattern>(*pattern).pattern);
      case PatternKind::MatchOr:
        return patterns_ok(as<MatchOrPattern>(*pattern).patterns);
    }
    return true;
  }

  bool statement_ok(const Stmt& statement) {
    // In the cases below && evaluates from left to right and stops at the first false. The order
    // of the operands is thus the search order and decides which of several insert calls is
    // reported; reordering them changes the line in the message.
    switch (statement.kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef: {
        const auto& node = as<FunctionDefStmt>(statement);
        // The body is searched before the decorators, as in ast's field order, so a call in a
        // decorator is reported only when the arguments and body hold none. args is dereferenced
        // without a test and must not be null, even for a def without parameters.
        return arguments_ok(*node.args) && statements_ok(node.body) &&
               exprs_ok(node.decorator_list) && expr_ok(node.returns) &&
               type_params_ok(node.type_params);
      }
      case StmtKind::ClassDef: {
        const auto& node = as<ClassDefStmt>(statement);
        return exprs_ok(node.bases) && keywords_ok(node.keywords) && statements_ok(node.body) &&
               exprs_ok(node.decorator_list) && type_params_ok(node.type_params);
      }
      case StmtKind::Return:
        return expr_ok(as<ReturnStmt>(statement).value);
      case StmtKind::Delete:
        return exprs_ok(as<DeleteStmt>(statement).targets);
      case StmtKind::Assign: {
        const auto& node = as<AssignStmt>(statement);
        return exprs_ok(node.targets) && expr_ok(node.value);
      }
      case StmtKind::TypeAlias: {
        const auto& node = as<TypeAliasStmt>(statement);
        return expr_ok(node.name) && type_params_ok(node.type_params) && expr_ok(node.value);
      }
      case StmtKind::AugAssign: {
        const auto& node = as<AugAssignStmt>(statement);
        return expr_ok(node.target) && expr_ok(node.value);
      }
      case StmtKind::AnnAssign: {
        const auto& node = as<AnnAssignStmt>(statement);
        return expr_ok(node.target) && expr_ok(node.annotation) && expr_ok(node.value);
      }
      // Unlike visit_entered_suites, this search also goes into the suites of loops, async with,
      // match and except* statements.
      case StmtKind::For:
      case StmtKind::AsyncFor: {
        const auto& node = as<ForStmt>(statement);
        return expr_ok(node.target) && expr_ok(node.iter) && statements_ok(node.body) &&
               statements_ok(node.orelse);
      }
      // While and If share one node type. An elif chain needs no case of its own, because each
      // elif is an If in the orelse list.
      case StmtKind::While:
      case StmtKind::If: {
        const auto& node = as<WhileIfStmt>(statement);
        return expr_ok(node.test) && statements_ok(node.body) && statements_ok(node.orelse);
      }
      case StmtKind::With:
      case StmtKind::AsyncWith: {
        const auto& node = as<WithStmt>(statement);
        for (const WithItem* item : node.items) {
          if (!expr_ok(item->context_expr) || !expr_ok(item->optional_vars)) return false;
        }
        return statements_ok(node.body);
      }
      case StmtKind::Match: {
        const auto& node = as<MatchStmt>(statement);
        if (!expr_ok(node.subject)) return false;
        // Cases are finished one at a time, with pattern, guard and then body. The guard is null
        // when the case has none.
        for (const MatchCase* c : node.cases) {
          if (!pattern_ok(c->pattern) || !expr_ok(c->guard) || !statements_ok(c->body)) {
            return false;
          }
        }
        return true;
      }
      case StmtKind::Raise: {
        const auto& node = as<RaiseStmt>(statement);
        return expr_ok(node.exc) && expr_ok(node.cause);
      }
      case StmtKind::Try:
      case StmtKind::TryStar: {
        const auto& node = as<TryStmt>(statement);
        if (!statements_ok(node.body)) return false;
        // Handlers are searched before the else and finally suites, which is ast's order and
        // differs from the order in visit_entered_suites. The type of a bare except is null and
        // passes.
        for (const ExceptHandler* handler : node.handlers) {
          if (!expr_ok(handler->type) || !statements_ok(handler->body)) return false;
        }
        return statements_ok(node.orelse) && statements_ok(node.finalbody);
      }
      case StmtKind::Assert: {
        const auto& node = as<AssertStmt>(statement);
        return expr_ok(node.test) && expr_ok(node.msg);
      }
      case StmtKind::Expr:
        return expr_ok(as<ExprStmt>(statement).value);
      // Statements such as pass, import or global carry no expressions, so the search simply goes
      // on.
      default:
        return true;
    }
  }

  bool expr_ok(const Expr* expr) {
    // Null stands for an optional child that is absent, such as the value of a bare return or an
    // omitted slice bound. Accepting it here spares the callers a test of their own.
    if (expr == nullptr) return true;
    switch (expr->kind) {
      case ExprKind::BoolOp:
        return exprs_ok(as<BoolOpExpr>(*expr).values);
      case ExprKind::NamedExpr: {
        const auto& node = as<NamedExprExpr>(*expr);
        return expr_ok(node.target) && expr_ok(node.value);
      }
      case ExprKind::BinOp: {
        const auto& node = as<BinOpExpr>(*expr);
        return expr_ok(node.left) && expr_ok(node.right);
      }
      case ExprKind::UnaryOp:
        return expr_ok(as<UnaryOpExpr>(*expr).operand);
      case ExprKind::Lambda: {
        const auto& node = as<LambdaExpr>(*expr);
        return arguments_ok(*node.args) && expr_ok(node.body);
      }
      case ExprKind::IfExp: {
        const auto& node = as<IfExpExpr>(*expr);
        return expr_ok(node.test) && expr_ok(node.body) && expr_ok(node.orelse);
      }
      case ExprKind::Dict: {
        const auto& node = as<DictExpr>(*expr);
        // Keys and values are two lists and are not searched pair by pair: in {a:
        // tesvaro_insert(1), tesvaro_insert(2): b} the second call is found first, because it is a
        // key.
        return exprs_ok(node.keys) && exprs_ok(node.values);
      }
      case ExprKind::Set:
        return exprs_ok(as<SetExpr>(*expr).elts);
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp: {
        const auto& node = as<ComprehensionExpr>(*expr);
        return expr_ok(node.elt) && generators_ok(node.generators);
      }
      case ExprKind::DictComp: {
        const auto& node = as<DictCompExpr>(*expr);
        return expr_ok(node.key) && expr_ok(node.value) && generators_ok(node.generators);
      }
      case ExprKind::Await:
        return expr_ok(as<AwaitExpr>(*expr).value);
      case ExprKind::Yield:
        return expr_ok(as<YieldExpr>(*expr).value);
      case ExprKind::YieldFrom:
        return expr_ok(as<YieldFromExpr>(*expr).value);
      case ExprKind::Compare: {
        const auto& node = as<CompareExpr>(*expr);
        return expr_ok(node.left) && exprs_ok(node.comparators);
      }
      case ExprKind::Call: {
        const auto& node = as<CallExpr>(*expr);
        // The test comes before the descent, so of two nested insert calls the outer one is
        // reported. Only a plain Name matches: m.tesvaro_insert(...) is not a find itself, but m
        // and the arguments are still searched. The bare name without a call is accepted.
        if (name_id(node.func) == "tesvaro_insert") {
          found_ = node.range.start;
          return false;
        }
        return expr_ok(node.func) && exprs_ok(node.args) && keywords_ok(node.keywords);
      }
      case ExprKind::FormattedValue: {
        const auto& node = as<FormattedValueExpr>(*expr);
        // A format spec can hold expressions of its own, as in f"{x:{width}}", and is null when
        // there is none.
        return expr_ok(node.value) && expr_ok(node.format_spec);
      }
      case ExprKind::JoinedStr:
        return exprs_ok(as<JoinedStrExpr>(*expr).values);
      case ExprKind::Attribute:
        return expr_ok(as<AttributeExpr>(*expr).value);
      case ExprKind::Subscript: {
        const auto& node = as<SubscriptExpr>(*expr);
        return expr_ok(node.value) && expr_ok(node.slice);
      }
      case ExprKind::Starred:
        return expr_ok(as<StarredExpr>(*expr).value);
      case ExprKind::List:
      case ExprKind::Tuple:
        return exprs_ok(as<SequenceExpr>(*expr).elts);
      case ExprKind::Slice: {
        const auto& node = as<SliceExpr>(*expr);
        return expr_ok(node.lower) && expr_ok(node.upper) && expr_ok(node.step);
      }
      case ExprKind::Constant:
      case ExprKind::Name:
        return true;
    }
    // Reached only for a kind that has no case above; such an expression would be passed over
    // without its children being searched.
    return true;
  }

  // Set at most once in a run, because the false returned right after the assignment unwinds the
  // whole walk.
  std::optional<uint32_t> found_;
};

// The identifier normalisation of the parser can turn a non-ASCII spelling
// (fullwidth letters, say) into the Name tesvaro_insert, so only a source
// without the ASCII spelling and without any non-ASCII byte can skip the
// search.
bool may_hold_insert_call(std::string_view source) {
  // A hit in the text proves nothing yet: the word may stand in a comment or a string. It only
  // makes the tree search necessary, and that search decides.
  if (source.find("tesvaro_insert") != std::string_view::npos) return true;
  // The loop variable is unsigned because a plain char may be signed; bytes from 0x80 up would
  // then be negative and the comparison would never hold.
  for (unsigned char c : source) {
    if (c >= 0x80) return true;
  }
  return false;
}

}  // namespace

core::CoreResult<ParsedModulePtr> parse_template_source(std::string_view source,
                                                        std::string_view filename) {
  ParseOutcome outcome = parse_python_module(source, filename);
  if (!outcome.ok()) {
    return core::syntax_error(std::move(outcome.error), std::string(filename));
  }
  // Built only after a successful parse, since the syntax error carries the parser's own text and
  // needs no line index. The local outlives both passes, which refer to it.
  LineIndex line_starts = build_line_starts(source);
  // The prefix pass runs first, so a template that breaks both rules gets the pyimport message.
  CORE_TRY(PyimportPrefixPass(line_starts).run(outcome.module->body));
  CORE_TRY(ElifPositionPass(line_starts).run(outcome.module->body));
  // module is a member of outcome, which a plain return would not move from, so the move is
  // spelled out.
  return std::move(outcome.module);
}

core::CoreResult<ParsedModulePtr> parse_template_source(std::string_view source,
                                                        std::string_view filename,
                                                        const LineIndex& line_starts) {
  // line_starts must have been built from this same source. It is not checked, and an index of
  // another text would give wrong line numbers in the messages of the two passes.
  ParseOutcome outcome = parse_python_module(source, filename);
  if (!outcome.ok()) {
    return core::syntax_error(std::move(outcome.error), std::string(filename));
  }
  CORE_TRY(PyimportPrefixPass(line_starts).run(outcome.module->body));
  CORE_TRY(ElifPositionPass(line_starts).run(outcome.module->body));
  return std::move(outcome.module);
}

core::CoreStatus validate_template_source(std::string_view source, std::string_view filename) {
  // Syntax errors and the two position rules take precedence over the refusal of insert calls. The
  // module is kept in a local because the search below walks the tree it holds.
  CORE_ASSIGN_OR_RETURN(ParsedModulePtr module, parse_template_source(source, filename));
  if (!may_hold_insert_call(source)) return {};
  std::optional<uint32_t> found = AuthoredInsertSearch().run(module->body);
  if (!found) return {};
  LineIndex line_starts = build_line_starts(source);
  return core::schema_error(line_message(
      "tesvaro_insert(...) is internal emitted-source metadata and cannot be authored directly "
      "at line ",
      line_of_offset(line_starts, *found), ""));
}

}  // namespace tesvaro::template_extract

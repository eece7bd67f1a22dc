// libFuzzer target for the materialization walks, editors and splices.
//
// The input is parsed; every statement and expression path of its tree
// (and a few malformed variants) is walked by each navigation operation,
// and each editor and splice runs at it on a fresh copy of the tree. No
// input may crash. A failed edit must leave the copy exactly as it was
// (the parameter splice's late vararg and kwarg failures excepted), and a
// successful one must leave a tree that copies cleanly, has no emptied
// required suite and stays within the nesting bound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/cpp/tree_dump.h"
#include "materialize_ir/ast_paths.h"
#include "materialize_ir/call_arguments.h"
#include "materialize_ir/editors.h"
#include "materialize_ir/nesting.h"
#include "materialize_ir/parameters.h"
#include "pyparse/deep_copy.h"
#include "pyparse/parser.h"

namespace {

using namespace pyparse;
using namespace tesvaro::materialize_ir;

// Aborting makes libFuzzer report the input as a crash. The detail is printed with an explicit
// length because a string_view need not end in a null byte.
[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz_materialize_edit: %s %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// Caps the collected paths, since the entry point makes many tree copies per path. Its own
// variants come on top: up to 8 * 4 malformed ones and 7 fixed ones, so at most 96 + 32 + 7 = 135
// paths.
constexpr size_t kMaxPaths = 96;
// Statements and expressions share this count. Top-level statements have depth 0, and a node at
// depth 12 is still recorded.
constexpr int kMaxPathDepth = 12;

// Paths of the tree's statements and of the expressions the walks can
// enter, breadth limited.
class PathCollector {
 public:
  // Filled in pre-order, so a parent's path comes before those of its children, and the cap cuts
  // off the end of the walk.
  std::vector<std::string> paths;

  // Builds paths such as `body[0]/body[1]`. It has no stop of its own: once the cap is reached,
  // statement() returns at once for the remaining entries.
  void body(const List<Stmt*>& statements, const std::string& prefix, int depth) {
    for (size_t i = 0; i < statements.size(); ++i) {
      statement(*statements[i], prefix + "[" + std::to_string(i) + "]", depth);
    }
  }

 private:
  bool full() const { return paths.size() >= kMaxPaths; }

  // Drops paths past the cap silently, so a caller may add several in a row without testing for
  // room.
  void add(const std::string& p) {
    if (!full()) paths.push_back(p);
  }

  void statement(const Stmt& s, const std::string& path, int depth) {
    if (full() || depth > kMaxPathDepth) return;
    add(path);
    switch (s.kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef: {
        auto& f = as<FunctionDefStmt>(s);
        // Added whether or not the function has such parameters. For `def f(): pass` both name
        // entries that do not exist, which gives the walks a missing target.
        add(path + "/args/args[0]");
        add(path + "/args/posonlyargs[0]");
        body(f.body, path + "/body", depth + 1);
        break;
      }
      case StmtKind::ClassDef:
        body(as<ClassDefStmt>(s).body, path + "/body", depth + 1);
        break;
      case StmtKind::For:
      case StmtKind::AsyncFor:
        body(as<ForStmt>(s).body, path + "/body", depth + 1);
        body(as<ForStmt>(s).orelse, path + "/orelse", depth + 1);
        break;
      case StmtKind::While:
      case StmtKind::If:
        // The condition is recorded as a target but not entered, so its subexpressions get no
        // paths.
        add(path + "/test");
        body(as<WhileIfStmt>(s).body, path + "/body", depth + 1);
        body(as<WhileIfStmt>(s).orelse, path + "/orelse", depth + 1);
        break;
      case StmtKind::With:
      case StmtKind::AsyncWith:
        body(as<WithStmt>(s).body, path + "/body", depth + 1);
        break;
      // The statements of a case are reached through its index, as in `body[0]/cases[1]/body[0]`;
      // patterns and guards get no paths.
      case StmtKind::Match: {
        auto& m = as<MatchStmt>(s);
        for (size_t c = 0; c < m.cases.size(); ++c) {
          body(m.cases[c]->body, path + "/cases[" + std::to_string(c) + "]/body", depth + 1);
        }
        break;
      }
      case StmtKind::Try:
      case StmtKind::TryStar: {
        auto& t = as<TryStmt>(s);
        body(t.body, path + "/body", depth + 1);
        for (size_t h = 0; h < t.handlers.size(); ++h) {
          body(t.handlers[h]->body, path + "/handlers[" + std::to_string(h) + "]/body", depth + 1);
        }
        body(t.orelse, path + "/orelse", depth + 1);
        body(t.finalbody, path + "/finalbody", depth + 1);
        break;
      }
      case StmtKind::Return:
        // A bare `return` may have no value; expression() ignores a null pointer.
        expression(as<ReturnStmt>(s).value, path + "/value", depth + 1);
        break;
      case StmtKind::Delete:
        list(as<DeleteStmt>(s).targets, path + "/targets", depth + 1);
        break;
      case StmtKind::Assign:
        list(as<AssignStmt>(s).targets, path + "/targets", depth + 1);
        expression(as<AssignStmt>(s).value, path + "/value", depth + 1);
        break;
      case StmtKind::Expr:
        expression(as<ExprStmt>(s).value, path + "/value", depth + 1);
        break;
      // Other kinds contribute just the statement's own path, recorded above.
      default:
        break;
    }
  }

  void list(const List<Expr*>& l, const std::string& path, int depth) {
    // Tests the cap in the loop condition so that a very long literal does not keep building
    // strings that would be dropped.
    for (size_t i = 0; i < l.size() && !full(); ++i) {
      expression(l[i], path + "[" + std::to_string(i) + "]", depth);
    }
  }

  void expression(const Expr* e, const std::string& path, int depth) {
    // The null test comes first because optional children are passed in unchecked.
    if (!e || full() || depth > kMaxPathDepth) return;
    add(path);
    switch (e->kind) {
      case ExprKind::BinOp:
        expression(as<BinOpExpr>(*e).left, path + "/left", depth + 1);
        expression(as<BinOpExpr>(*e).right, path + "/right", depth + 1);
        break;
      case ExprKind::Compare:
        expression(as<CompareExpr>(*e).left, path + "/left", depth + 1);
        list(as<CompareExpr>(*e).comparators, path + "/comparators", depth + 1);
        break;
      // For the statement `f(1, k=2)` this yields `body[0]/value/func`, `body[0]/value/args[0]`
      // and `body[0]/value/keywords[0]/value`.
      case ExprKind::Call: {
        auto& c = as<CallExpr>(*e);
        expression(c.func, path + "/func", depth + 1);
        list(c.args, path + "/args", depth + 1);
        for (size_t k = 0; k < c.keywords.size(); ++k) {
          expression(c.keywords[k]->value, path + "/keywords[" + std::to_string(k) + "]/value",
                     depth + 1);
        }
        break;
      }
      case ExprKind::Attribute:
        expression(as<AttributeExpr>(*e).value, path + "/value", depth + 1);
        break;
      case ExprKind::Subscript:
        expression(as<SubscriptExpr>(*e).value, path + "/value", depth + 1);
        expression(as<SubscriptExpr>(*e).slice, path + "/slice", depth + 1);
        break;
      case ExprKind::Starred:
        expression(as<StarredExpr>(*e).value, path + "/value", depth + 1);
        break;
      case ExprKind::List:
      case ExprKind::Tuple:
        list(as<SequenceExpr>(*e).elts, path + "/elts", depth + 1);
        break;
      case ExprKind::Dict: {
        auto& d = as<DictExpr>(*e);
        for (size_t i = 0; i < d.values.size() && !full(); ++i) {
          // Dict values are recorded without being entered, and keys get no paths.
          add(path + "/values[" + std::to_string(i) + "]");
        }
        break;
      }
      default:
        break;
    }
  }
};

// Declared ahead because it and statement_has_empty_suite call each other, one level of nesting at
// a time.
bool required_suite_empty(const List<Stmt*>& body);

bool statement_has_empty_suite(const Stmt& s) {
  // This call judges the suites of the statement itself. The switch below only descends, to find
  // the same condition in nested statements.
  if (has_empty_required_suite(s)) return true;
  switch (s.kind) {
    case StmtKind::FunctionDef:
    case StmtKind::AsyncFunctionDef:
      return required_suite_empty(as<FunctionDefStmt>(s).body);
    case StmtKind::ClassDef:
      return required_suite_empty(as<ClassDefStmt>(s).body);
    case StmtKind::For:
    case StmtKind::AsyncFor:
      // An empty orelse is legal and passes: required_suite_empty looks at the statements in a
      // list and returns false for a list without any.
      return required_suite_empty(as<ForStmt>(s).body) ||
             required_suite_empty(as<ForStmt>(s).orelse);
    case StmtKind::While:
    case StmtKind::If:
      return required_suite_empty(as<WhileIfStmt>(s).body) ||
             required_suite_empty(as<WhileIfStmt>(s).orelse);
    case StmtKind::With:
    case StmtKind::AsyncWith:
      return required_suite_empty(as<WithStmt>(s).body);
    case StmtKind::Match:
      for (const MatchCase* c : as<MatchStmt>(s).cases) {
        if (required_suite_empty(c->body)) return true;
      }
      return false;
    case StmtKind::Try:
    case StmtKind::TryStar: {
      auto& t = as<TryStmt>(s);
      for (const ExceptHandler* h : t.handlers) {
        if (required_suite_empty(h->body)) return true;
      }
      return required_suite_empty(t.body) || required_suite_empty(t.orelse) ||
             required_suite_empty(t.finalbody);
    }
    // Kinds not listed are taken to hold no nested statements.
    default:
      return false;
  }
}

// Despite the name, an empty list gives false. Emptiness is judged at the owning statement, so a
// module body that an edit has emptied is accepted too.
bool required_suite_empty(const List<Stmt*>& body) {
  for (const Stmt* s : body) {
    if (statement_has_empty_suite(*s)) return true;
  }
  return false;
}

// Trees are compared by this text, so a change counts as one only if dump_tree prints it.
std::string dump(const ParsedModule& m) { return testing::dump_tree(m); }

// An edit on a fresh copy: a failure changes nothing, a success leaves a
// sound tree.
template <class Edit>
void edit_copy(const ParsedModule& original, Edit edit, bool late_failures = false) {
  ParsedModulePtr copy = clone_module(original);
  // Taken from the copy before the edit, which works in place. Comparing the copy with itself
  // keeps differences caused by cloning out of the check.
  std::string before = dump(*copy);
  tesvaro::core::CoreStatus status = edit(*copy);
  if (!status.ok()) {
    const std::string& message = status.error().message;
    // The exemption is matched on message text, so rewording these two errors in the parameter
    // splice would turn them into fuzz failures. It lifts only the unchanged-tree test, not the
    // rest of the run.
    bool late = late_failures && (message.find("multiple varargs") != std::string::npos ||
                                  message.find("multiple kwargs") != std::string::npos);
    if (!late && dump(*copy) != before) fail("a failed edit changed the body:", message);
    return;
  }
  // The nesting bound holds per top-level statement, so the deepest one decides.
  for (const Stmt* s : copy->body) {
    if (statement_nesting(*s) > kMaxTreeDepth) fail("an edit exceeded the nesting bound");
  }
  if (required_suite_empty(copy->body)) fail("an edit left an empty required suite");
  // Cloning walks the edited tree once more, and the second copy must print the same as the first.
  ParsedModulePtr again = clone_module(*copy);
  if (dump(*again) != dump(*copy)) fail("an edited tree does not copy");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  ParseOutcome parsed = parse_python_module(source, "<fuzz>");
  // Input that is not valid Python is no finding; the target is about edits on trees that parse.
  if (!parsed.ok()) return 0;
  // Read but not edited from here on. Each edit gets its own clone, so the outcome for one path
  // cannot depend on an earlier one.
  const ParsedModule& module = *parsed.module;

  PathCollector collector;
  collector.body(module.body, "body", 0);
  std::vector<std::string> paths = collector.paths;
  // Malformed and edge variants of a few collected paths.
  size_t collected = paths.size();
  // The bound was fixed before the loop, because the loop appends to the same vector and must not
  // derive variants from variants.
  for (size_t i = 0; i < collected && i < 8; ++i) {
    paths.push_back(paths[i] + "/");
    paths.push_back(paths[i] + "[");
    paths.push_back(paths[i] + "/body");
    // 18446744073709551615 is 2^64 - 1, the largest 64-bit unsigned value; adding 1 to it would
    // wrap to 0.
    paths.push_back(paths[i] + "/value[18446744073709551615]");
  }
  paths.insert(paths.end(), {"", ".", "./body[0]", "body", "body[99]", "[0]", "body]"});

  // The statements below are fetched by position: 0 is `x`, 1 the assignment, 2 the function, 3
  // the marker call and 4 the dict. A line added in between would shift those indexes.
  ParsedModulePtr payloads = parse_python_module(
                                 "x\ny = 1\ndef p(a, b=1, /, c=2, *d, e, f=3, **g):\n    pass\n"
                                 "tesvaro_funcargs(q, *r, k=s, **t)\n{'k': 1, **u}\n",
                                 "<fuzz-payload>")
                                 .module;
  // Has to come before the references below, which dereference the module.
  if (!payloads) fail("the payload source does not parse");
  const Expr& name_payload = *as<ExprStmt>(*payloads->body[0]).value;
  const Stmt* statement_payload[] = {payloads->body[1]};
  // Covers the parameter kinds of Python: positional-only, ordinary, keyword-only, with and
  // without defaults, plus `*d` and `**g`, which can collide with those of the target function.
  const Arguments& parameter_payload = *as<FunctionDefStmt>(*payloads->body[2]).args;
  const auto& funcargs = as<CallExpr>(*as<ExprStmt>(*payloads->body[3]).value);
  // The vectors hold pointers to nodes that payloads owns; it lives until the function returns,
  // longer than the copies made in the loop.
  std::vector<const Expr*> call_args(funcargs.args.begin(), funcargs.args.end());
  std::vector<const Keyword*> call_keywords(funcargs.keywords.begin(), funcargs.keywords.end());
  // A dict display passed as the one positional argument, with both a plain key and a `**u` entry.
  std::vector<const Expr*> dict_args{as<ExprStmt>(*payloads->body[4]).value};
  std::vector<const Expr*> no_args;
  std::vector<const Keyword*> no_keywords;

  // Hole names: the stems of hole parameters in the input, and "h".
  std::vector<std::string> holes{"h"};
  // Looks at top-level functions only. The name "h" is there from the start, so the parameter
  // splice is tried even when no hole is found.
  for (const Stmt* s : module.body) {
    if (s->kind == StmtKind::FunctionDef || s->kind == StmtKind::AsyncFunctionDef) {
      const Arguments& args = *as<FunctionDefStmt>(*s).args;
      (void)check_parameter_holes_resolved(args);
      for (std::string& stem : unresolved_parameter_hole_stems(args)) holes.push_back(stem);
    }
  }

  for (const std::string& path : paths) {
    // One arena per path: the expression read below lives in this iteration and is still used by a
    // later edit.
    Arena scratch;
    (void)resolve_ast_path_kind(module.body, path);
    auto expression = read_expression_at_path(module.body, path, scratch);
    if (expression.ok()) (void)named_variadic_keywords(**expression);
    (void)read_statement_at_path(module.body, path, scratch);
    (void)read_elif_target(module.body, path, scratch);
    (void)read_parameter_production(module.body, path);
    (void)read_funcargs_production(module.body, path);
    (void)marker_statement_path(path);
    (void)elif_statement_path(path);
    (void)split_call_argument_locator(path);

    // The mutable lookups count as edits too: one that fails must not have altered the tree on its
    // way to the target.
    edit_copy(module, [&](ParsedModule& m) {
      auto slot = expression_at_path_mut(m.body, path);
      if (!slot.ok()) return tesvaro::core::CoreStatus(slot.error());
      return tesvaro::core::CoreStatus();
    });
    edit_copy(module, [&](ParsedModule& m) {
      auto call = call_at_path_mut(m.body, path);
      if (!call.ok()) return tesvaro::core::CoreStatus(call.error());
      return tesvaro::core::CoreStatus();
    });
    edit_copy(module,
              [&](ParsedModule& m) { return replace_expression_at_path(m, path, name_payload); });
    // A payload taken from the tree itself.
    if (expression.ok()) {
      // The expression was read from the original module at this same path, so on success the copy
      // receives its own expression back.
      edit_copy(module,
                [&](ParsedModule& m) { return replace_expression_at_path(m, path, **expression); });
    }
    // Splicing nothing removes the target. For the sole statement of a suite this is the case that
    // the empty-suite check in edit_copy guards.
    edit_copy(module, [&](ParsedModule& m) { return splice_statements_at_path(m, path, {}); });
    edit_copy(module, [&](ParsedModule& m) {
      return splice_statements_at_path(m, path, statement_payload);
    });
    edit_copy(module, [&](ParsedModule& m) {
      return replace_statement_at_path(m, path, *statement_payload[0]);
    });
    // The one edit that passes late_failures as true. A path is tried with each hole name,
    // including paths that do not lead to a function.
    for (const std::string& hole : holes) {
      edit_copy(
          module,
          [&](ParsedModule& m) {
            return splice_parameters_at_hole(m, path, hole, parameter_payload);
          },
          true);
    }
    // The three call splices cover separate shapes: positional arguments with a starred one,
    // keywords with a `**` entry, and a single dict.
    edit_copy(module, [&](ParsedModule& m) {
      return splice_call_arguments_at_path(m, path, call_args, no_keywords);
    });
    edit_copy(module, [&](ParsedModule& m) {
      return splice_call_arguments_at_path(m, path, no_args, call_keywords);
    });
    edit_copy(module, [&](ParsedModule& m) {
      return splice_call_arguments_at_path(m, path, dict_args, no_keywords);
    });
  }
  return 0;
}

/*
 * Turns a parsed module body into a list of scopes, the module first and then each definition it
 * reaches in source order. Two walks share the work: ScopeCollector follows statements with a path
 * buffer and records a scope per function or class, and for each recorded scope
 * collect_local_bindings reads the same body again for the names bound there, without entering
 * nested definitions. Names are held as views into the tree or the seed until to_sorted_list
 * copies them into strings. Scopes refer to their parent by position in the list, so a parent must
 * be in the list before its body is walked.
 */
#include "template_package_v2/scopes.h"

#include <algorithm>
#include <utility>

#include "template_package_v2/walk_path.h"

namespace tesvaro::template_package_v2 {

using pyparse::as;
using pyparse::Expr;
using pyparse::ExprKind;
using pyparse::List;
using pyparse::Stmt;
using pyparse::StmtKind;
// Names are gathered as views into the tree, then sorted and deduplicated
// once per scope.
using NameSet = NameList;

namespace {

void add_name(NameSet& names, std::string_view name) { names.push_back(name); }

// Adds the names bound inside an expression (walrus targets, comprehension
// targets). The order of the visit does not matter for a set, so the walk
// keeps its own stack: any depth costs no native stack.
void collect_expression_bindings(const Expr* root, NameSet& names) {
  // Statements pass optional parts straight in, such as the value of a bare return, so null means
  // nothing to collect. The next test returns early for the two leaf kinds, which bind nothing,
  // before the work stack is touched.
  if (root == nullptr) return;
  if (root->kind == ExprKind::Name || root->kind == ExprKind::Constant) return;
  // One work stack per thread, reused by every call (the walk never
  // re-enters itself).
  thread_local std::vector<const Expr*> stack;
  // A finished walk leaves the stack empty, but one cut short by an exception would not. Clearing
  // drops such leftovers and keeps the capacity for reuse.
  stack.clear();
  stack.push_back(root);
  // Null children are dropped here, so the cases below can push optional fields such as slice
  // bounds or dict keys without testing them, and a popped pointer is not null.
  auto push = [&](const Expr* expr) {
    if (expr != nullptr) stack.push_back(expr);
  };
  auto push_all = [&](const List<Expr*>& exprs) {
    for (const Expr* expr : exprs) push(expr);
  };
  // Comprehension targets are added to the same set as the names of the surrounding statement: `y
  // = [x for x in z]` yields both y and x. The iterable and the conditions are only queued, since
  // they bind something only if they contain a walrus or another comprehension.
  auto push_generators = [&](const List<pyparse::Comprehension*>& generators) {
    for (const pyparse::Comprehension* generator : generators) {
      collect_target_names(generator->target, names);
      push(generator->iter);
      push_all(generator->ifs);
    }
  };
  while (!stack.empty()) {
    const Expr* expr = stack.back();
    stack.pop_back();
    switch (expr->kind) {
      case ExprKind::BoolOp:
        push_all(as<pyparse::BoolOpExpr>(*expr).values);
        break;
      case ExprKind::NamedExpr:
        collect_target_names(as<pyparse::NamedExprExpr>(*expr).target, names);
        push(as<pyparse::NamedExprExpr>(*expr).value);
        break;
      case ExprKind::BinOp:
        push(as<pyparse::BinOpExpr>(*expr).left);
        push(as<pyparse::BinOpExpr>(*expr).right);
        break;
      case ExprKind::UnaryOp:
        push(as<pyparse::UnaryOpExpr>(*expr).operand);
        break;
      case ExprKind::Lambda:  // only the body: parameters and defaults bind nothing here
        push(as<pyparse::LambdaExpr>(*expr).body);
        break;
      case ExprKind::IfExp:
        push(as<pyparse::IfExpExpr>(*expr).test);
        push(as<pyparse::IfExpExpr>(*expr).body);
        push(as<pyparse::IfExpExpr>(*expr).orelse);
        break;
      case ExprKind::Dict:
        push_all(as<pyparse::DictExpr>(*expr).keys);  // absent keys are null
        push_all(as<pyparse::DictExpr>(*expr).values);
        break;
      case ExprKind::Set:
        push_all(as<pyparse::SetExpr>(*expr).elts);
        break;
      case ExprKind::List:
      case ExprKind::Tuple:
        push_all(as<pyparse::SequenceExpr>(*expr).elts);
        break;
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp:
        push(as<pyparse::ComprehensionExpr>(*expr).elt);
        push_generators(as<pyparse::ComprehensionExpr>(*expr).generators);
        break;
      case ExprKind::DictComp:
        push(as<pyparse::DictCompExpr>(*expr).key);
        push(as<pyparse::DictCompExpr>(*expr).value);
        push_generators(as<pyparse::DictCompExpr>(*expr).generators);
        break;
      case ExprKind::Await:
        push(as<pyparse::AwaitExpr>(*expr).value);
        break;
      case ExprKind::Yield:
        push(as<pyparse::YieldExpr>(*expr).value);
        break;
      case ExprKind::YieldFrom:
        push(as<pyparse::YieldFromExpr>(*expr).value);
        break;
      case ExprKind::Starred:
        push(as<pyparse::StarredExpr>(*expr).value);
        break;
      case ExprKind::Compare:
        push(as<pyparse::CompareExpr>(*expr).left);
        push_all(as<pyparse::CompareExpr>(*expr).comparators);
        break;
      case ExprKind::Call:
        push(as<pyparse::CallExpr>(*expr).func);
        push_all(as<pyparse::CallExpr>(*expr).args);
        // The keyword's own name is a parameter label, not a binding: for `f(a=(b := 1))` only b
        // is added.
        for (const pyparse::Keyword* keyword : as<pyparse::CallExpr>(*expr).keywords) {
          push(keyword->value);
        }
        break;
      case ExprKind::FormattedValue:
        push(as<pyparse::FormattedValueExpr>(*expr).value);
        push(as<pyparse::FormattedValueExpr>(*expr).format_spec);
        break;
      case ExprKind::JoinedStr:
        push_all(as<pyparse::JoinedStrExpr>(*expr).values);
        break;
      case ExprKind::Attribute:
        push(as<pyparse::AttributeExpr>(*expr).value);
        break;
      case ExprKind::Subscript:
        push(as<pyparse::SubscriptExpr>(*expr).value);
        push(as<pyparse::SubscriptExpr>(*expr).slice);
        break;
      case ExprKind::Slice:
        push(as<pyparse::SliceExpr>(*expr).lower);
        push(as<pyparse::SliceExpr>(*expr).upper);
        push(as<pyparse::SliceExpr>(*expr).step);
        break;
      // Leaf children do reach the stack, since only the root is tested for them above. Reading a
      // name binds nothing, so they are simply dropped.
      case ExprKind::Constant:
      case ExprKind::Name:
        break;
    }
  }
}

// Gives the name an import binds. `import a.b.c` binds a, `import a.b.c as d` binds d, and `from m
// import x` binds x. Without a dot, find returns npos and substr keeps the whole name.
std::string_view import_alias_binding(const pyparse::Alias& alias, bool from_import) {
  if (alias.has_asname) return alias.asname;
  std::string_view name = alias.name;
  if (from_import) return name;
  return name.substr(0, name.find('.'));
}

// Declared ahead because suites and statements call each other. This recursion uses native stack
// for each level of nested suites, unlike the expression walk.
void collect_statement_bindings(const Stmt* stmt, NameSet& names);

void collect_statement_list(const List<Stmt*>& statements, NameSet& names) {
  for (const Stmt* stmt : statements) collect_statement_bindings(stmt, names);
}

void collect_statement_bindings(const Stmt* stmt, NameSet& names) {
  switch (stmt->kind) {
    // A nested definition gives the enclosing scope only its name. Its body is not entered,
    // because names bound there belong to the scope that ScopeCollector records for it.
    case StmtKind::FunctionDef:
    case StmtKind::AsyncFunctionDef:
      add_name(names, as<pyparse::FunctionDefStmt>(*stmt).name);
      return;
    case StmtKind::ClassDef:
      add_name(names, as<pyparse::ClassDefStmt>(*stmt).name);
      return;
    case StmtKind::Return:
      collect_expression_bindings(as<pyparse::ReturnStmt>(*stmt).value, names);
      return;
    // A deleted name counts as bound, as Python treats `del x` as making x local. `del a.b` and
    // `del a[0]` add nothing, because collect_target_names ignores attributes and subscripts.
    case StmtKind::Delete:
      for (const Expr* target : as<pyparse::DeleteStmt>(*stmt).targets) {
        collect_target_names(target, names);
      }
      return;
    case StmtKind::Assign: {
      const auto& assign = as<pyparse::AssignStmt>(*stmt);
      for (const Expr* target : assign.targets) collect_target_names(target, names);
      collect_expression_bindings(assign.value, names);
      return;
    }
    case StmtKind::AugAssign: {
      const auto& assign = as<pyparse::AugAssignStmt>(*stmt);
      collect_target_names(assign.target, names);
      collect_expression_bindings(assign.value, names);
      return;
    }
    // The target counts even without a value, so a bare `x: int` adds x. The missing value is then
    // null, which collect_expression_bindings accepts.
    case StmtKind::AnnAssign: {
      const auto& assign = as<pyparse::AnnAssignStmt>(*stmt);
      collect_target_names(assign.target, names);
      collect_expression_bindings(assign.annotation, names);
      collect_expression_bindings(assign.value, names);
      return;
    }
    case StmtKind::For: {
      const auto& loop = as<pyparse::ForStmt>(*stmt);
      collect_target_names(loop.target, names);
      collect_expression_bindings(loop.iter, names);
      collect_statement_list(loop.body, names);
      collect_statement_list(loop.orelse, names);
      return;
    }
    // Branches and loops open no scope in Python, so names from both suites go into the same set,
    // whichever suite would run.
    case StmtKind::While:
    case StmtKind::If: {
      const auto& branch = as<pyparse::WhileIfStmt>(*stmt);
      collect_expression_bindings(branch.test, names);
      collect_statement_list(branch.body, names);
      collect_statement_list(branch.orelse, names);
      return;
    }
    case StmtKind::With: {
      const auto& with = as<pyparse::WithStmt>(*stmt);
      for (const pyparse::WithItem* item : with.items) {
        collect_expression_bindings(item->context_expr, names);
        if (item->optional_vars != nullptr) collect_target_names(item->optional_vars, names);
      }
      collect_statement_list(with.body, names);
      return;
    }
    case StmtKind::Try: {
      const auto& try_stmt = as<pyparse::TryStmt>(*stmt);
      collect_statement_list(try_stmt.body, names);
      for (const pyparse::ExceptHandler* handler : try_stmt.handlers) {
        collect_expression_bindings(handler->type, names);
        collect_statement_list(handler->body, names);
      }
      collect_statement_list(try_stmt.orelse, names);
      collect_statement_list(try_stmt.finalbody, names);
      return;
    }
    case StmtKind::Import:
      for (const pyparse::Alias* alias : as<pyparse::ImportStmt>(*stmt).names) {
        add_name(names, import_alias_binding(*alias, false));
      }
      return;
    case StmtKind::ImportFrom:
      for (const pyparse::Alias* alias : as<pyparse::ImportFromStmt>(*stmt).names) {
        add_name(names, import_alias_binding(*alias, true));
      }
      return;
    case StmtKind::Expr:
      collect_expression_bindings(as<pyparse::ExprStmt>(*stmt).value, names);
      return;
    default:
      // TypeAlias, AsyncFor, AsyncWith, Match, Raise, TryStar, Assert,
      // Global, Nonlocal, Pass, Break, Continue bind nothing here.
      return;
  }
}

// Sorting brings equal names together, which std::unique needs to remove every repeat: b, a, b
// becomes a, b. The returned strings own their bytes and so do not depend on the tree or on the
// seed the views came from.
std::vector<std::string> to_sorted_list(NameSet&& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return std::vector<std::string>(names.begin(), names.end());
}

// Walks statements in pre-order and appends a scope for each definition it meets. `parent` is the
// id of the nearest enclosing definition, or 0 for the module; control statements lengthen the
// path but pass `parent` on unchanged. Both members are references, so the line index and the list
// must outlive the collector.
class ScopeCollector {
 public:
  ScopeCollector(const template_extract::LineIndex& line_starts, ScopeList& list)
      : line_starts_(line_starts), list_(list) {}

  // The scopes of the statements of one suite at `path` ("{suite}[i]").
  void suite(const List<Stmt*>& statements, PathBuffer& path, std::uint64_t parent) {
    for (std::size_t i = 0; i < statements.size(); ++i) {
      // The mark is the length to return to, so each statement starts from the same suite path:
      // after "body[0]" is cut back to "body", the next one becomes "body[1]".
      PathBuffer::Mark mark = path.index(i);
      statement(statements[i], path, parent);
      path.truncate(mark);
    }
  }

  void statement(const Stmt* stmt, PathBuffer& path, std::uint64_t parent) {
    // Enters the suites that can hold definitions under the same field strings that TreeWalk uses.
    // The two must stay in step, or a path formed by that walk would not match the scope recorded
    // here.
    switch (stmt->kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef: {
        const auto& def = as<pyparse::FunctionDefStmt>(*stmt);
        definition(stmt, def.name,
                   stmt->kind == StmtKind::FunctionDef ? "function" : "async_function",
                   parameter_names(*def.args), def.body, path, parent);
        return;
      }
      case StmtKind::ClassDef: {
        const auto& def = as<pyparse::ClassDefStmt>(*stmt);
        // Classes have no parameters, so their argument list is empty and the binding seed is
        // empty too.
        definition(stmt, def.name, "class", {}, def.body, path, parent);
        return;
      }
      case StmtKind::If:
      case StmtKind::While: {
        const auto& branch = as<pyparse::WhileIfStmt>(*stmt);
        field_suite(branch.body, "/body", path, parent);
        field_suite(branch.orelse, "/orelse", path, parent);
        return;
      }
      case StmtKind::For: {
        const auto& loop = as<pyparse::ForStmt>(*stmt);
        field_suite(loop.body, "/body", path, parent);
        field_suite(loop.orelse, "/orelse", path, parent);
        return;
      }
      case StmtKind::With:
        field_suite(as<pyparse::WithStmt>(*stmt).body, "/body", path, parent);
        return;
      case StmtKind::Try: {
        const auto& try_stmt = as<pyparse::TryStmt>(*stmt);
        field_suite(try_stmt.body, "/body", path, parent);
        // The handler index is part of the path, so a definition opening the second handler of the
        // first module statement is at "body[0]/handlers[1]/body[0]".
        for (std::size_t i = 0; i < try_stmt.handlers.size(); ++i) {
          PathBuffer::Mark mark = path.field_index("/handlers", i);
          field_suite(try_stmt.handlers[i]->body, "/body", path, parent);
          path.truncate(mark);
        }
        field_suite(try_stmt.orelse, "/orelse", path, parent);
        field_suite(try_stmt.finalbody, "/finalbody", path, parent);
        return;
      }
      default:
        // AsyncFor, AsyncWith, Match, TryStar and the rest: no scopes inside.
        return;
    }
  }

 private:
  void field_suite(const List<Stmt*>& statements, std::string_view field, PathBuffer& path,
                   std::uint64_t parent) {
    if (statements.empty()) return;
    PathBuffer::Mark mark = path.field(field);
    suite(statements, path, parent);
    path.truncate(mark);
  }

  void definition(const Stmt* stmt, std::string_view name, std::string_view kind,
                  std::vector<std::string> arguments, const List<Stmt*>& body, PathBuffer& path,
                  std::uint64_t parent) {
    // The scope is built completely before it is appended. `scope_kind` is only a view, which
    // holds because the callers pass string literals.
    LoweringScope scope;
    scope.parent_scope_id = parent;
    scope.scope_kind = kind;
    scope.ast_path = std::string(path.view());
    // The enclosing definitions are those of the parent scope.
    scope.owner_path.reserve(list_.scopes[parent].owner_path.size() + 1);
    scope.owner_path = list_.scopes[parent].owner_path;
    scope.owner_path.emplace_back(name);
    // The parameters seed the bindings, so this call must come before `arguments` is moved from on
    // the next line.
    scope.local_bindings = collect_local_bindings(body, arguments);
    scope.arguments = std::move(arguments);
    scope.start_line = static_cast<std::uint32_t>(
        template_extract::line_of_offset(line_starts_, stmt->range.start));
    // The size before the append is the position the scope will take. The id is also kept in a
    // local, because `scope` is moved from before the body is walked.
    scope.scope_id = list_.scopes.size();
    std::uint64_t scope_id = scope.scope_id;
    // The path has to be indexed before the move below empties the scope.
    list_.index.add(scope.ast_path, scope_id);
    list_.scopes.push_back(std::move(scope));
    // The body comes last, so nested definitions find this scope at list_.scopes[scope_id] and get
    // higher ids. They receive the id rather than a reference because further appends can
    // reallocate the vector.
    field_suite(body, "/body", path, scope_id);
  }

  const template_extract::LineIndex& line_starts_;
  ScopeList& list_;
};

}  // namespace

void collect_target_names(const Expr* target, NameSet& names) {
  // Stars are removed in a loop, and only nested lists and tuples recurse. For `(a, *b), c.d` the
  // names added are a and b; c.d changes an object instead of binding a name.
  while (target != nullptr && target->kind == ExprKind::Starred) {
    target = as<pyparse::StarredExpr>(*target).value;
  }
  if (target == nullptr) return;
  switch (target->kind) {
    case ExprKind::Name:
      add_name(names, as<pyparse::NameExpr>(*target).id);
      return;
    case ExprKind::List:
    case ExprKind::Tuple:
      for (const Expr* element : as<pyparse::SequenceExpr>(*target).elts) {
        collect_target_names(element, names);
      }
      return;
    default:
      return;
  }
}

std::vector<std::string> parameter_names(const pyparse::Arguments& arguments) {
  // All five parameter groups end up in one sorted list, so declaration order and kind are lost:
  // `def f(b, /, a, *d, c=1, **e)` gives a, b, c, d, e.
  NameSet names;
  for (const pyparse::Parameter& parameter : arguments.posonlyargs)
    add_name(names, parameter.arg->arg);
  for (const pyparse::Parameter& parameter : arguments.args) add_name(names, parameter.arg->arg);
  if (arguments.vararg != nullptr) add_name(names, arguments.vararg->arg);
  for (const pyparse::Parameter& parameter : arguments.kwonlyargs)
    add_name(names, parameter.arg->arg);
  if (arguments.kwarg != nullptr) add_name(names, arguments.kwarg->arg);
  return to_sorted_list(std::move(names));
}

std::vector<std::string> collect_local_bindings(const List<Stmt*>& statements,
                                                const std::vector<std::string>& seed) {
  NameSet names;
  // The reserved size is only an estimate, as one statement can bind many names or none. The seed
  // is then held as views, so it must stay unchanged until to_sorted_list has copied the names.
  names.reserve(seed.size() + statements.size() + 8);
  names.assign(seed.begin(), seed.end());
  collect_statement_list(statements, names);
  return to_sorted_list(std::move(names));
}

ScopeList collect_scopes(const List<Stmt*>& body, const template_extract::LineIndex& line_starts,
                         std::uint32_t line_number) {
  ScopeList list;
  // The module scope takes id 0 and keeps parent_scope_id and owner_path empty. It is appended
  // before the walk because definitions at the top level read their parent at position 0.
  LoweringScope module;
  module.scope_kind = "module";
  module.local_bindings = collect_local_bindings(body, {});
  module.start_line = line_number;
  module.scope_id = 0;
  list.index.add("", 0);
  list.scopes.push_back(std::move(module));
  PathBuffer path;
  // The root field has no leading slash, unlike the nested ones. A function inside a top-level
  // `if` is therefore at "body[0]/body[0]", with the module as its parent.
  PathBuffer::Mark mark = path.field("body");
  ScopeCollector(line_starts, list).suite(body, path, 0);
  path.truncate(mark);
  return list;
}

const LoweringScope& innermost_scope(const ScopeList& list, std::string_view ast_path) {
  // Scopes can tie at equal depth, and kLast then picks the later one. Position 0, the module in a
  // list made by collect_scopes, is the fallback; at() throws if the list is empty. The reference
  // returned points into `list`.
  std::optional<Id> found = list.index.innermost(ast_path, ScopePathIndex::Tie::kLast);
  return list.scopes.at(found ? *found : 0);
}

}  // namespace tesvaro::template_package_v2

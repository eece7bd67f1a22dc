// The first lowering walk.
#include <optional>
#include <utility>

#include "template_package_v2/walk_path.h"
#include "template_package_v2/walks.h"

namespace tesvaro::template_package_v2 {

using pyparse::as;
using pyparse::Expr;
using pyparse::ExprKind;
using pyparse::List;
using pyparse::Stmt;
using pyparse::StmtKind;

bool is_hole_form_with(const pyparse::WithStmt& with) {
  if (with.items.empty()) return false;
  const Expr* context = with.items[0]->context_expr;
  return context->kind == ExprKind::Call &&
         callee_name(as<pyparse::CallExpr>(*context).func) == "tesvaro_hole";
}

namespace {

class MarkerWalk {
 public:
  MarkerWalk(const ScopeList& scopes, TemplatePackageV2& package, MarkerCollector& collector)
      : recorder_(scopes, package, collector) {}

  core::CoreStatus run(const List<Stmt*>& body) {
    PathBuffer::Mark mark = path_.field("body");
    bool ok = statements(body);
    path_.truncate(mark);
    if (!ok) return std::move(*error_);
    return {};
  }

 private:
  // The statement path of the node being visited: a prefix of the path.
  std::string_view statement_path() const { return path_.view().substr(0, statement_length_); }

  bool fail(core::CoreError error) {
    error_ = std::move(error);
    return false;
  }
  bool check(core::CoreStatus status) {
    if (status.ok()) return true;
    return fail(std::move(status).take_error());
  }

  bool statements(const List<Stmt*>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      PathBuffer::Mark mark = path_.index(i);
      bool ok = statement(list[i]);
      path_.truncate(mark);
      if (!ok) return false;
    }
    return true;
  }
  bool suite(std::string_view field, const List<Stmt*>& list) {
    PathBuffer::Mark mark = path_.field(field);
    bool ok = statements(list);
    path_.truncate(mark);
    return ok;
  }
  bool child(std::string_view field, const Expr* expr) {
    if (expr == nullptr) return true;
    PathBuffer::Mark mark = path_.field(field);
    bool ok = expression(expr);
    path_.truncate(mark);
    return ok;
  }
  bool child_at(std::string_view field, std::size_t index, const Expr* expr) {
    if (expr == nullptr) return true;
    PathBuffer::Mark mark = path_.field_index(field, index);
    bool ok = expression(expr);
    path_.truncate(mark);
    return ok;
  }
  bool children(std::string_view field, const List<Expr*>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!child_at(field, i, list[i])) return false;
    }
    return true;
  }

  bool statement(const Stmt* stmt) {
    std::size_t outer = statement_length_;
    statement_length_ = path_.size();
    bool ok = statement_fields(stmt);
    statement_length_ = outer;
    return ok;
  }

  void insert_decorators(const List<Expr*>& decorators) {
    for (std::size_t i = 0; i < decorators.size(); ++i) {
      PathBuffer::Mark mark = path_.field_index("/decorator_list", i);
      recorder_.record_insert_decorator_marker(decorators[i], path_.view(), statement_path());
      path_.truncate(mark);
    }
  }

  void alias_markers(const List<pyparse::Alias*>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      PathBuffer::Mark mark = path_.field_index("/names", i);
      recorder_.record_identifier_marker(names[i]->name, path_.view(), statement_path(), true,
                                         false);
      if (names[i]->has_asname) {
        recorder_.record_identifier_marker(names[i]->asname, path_.view(), statement_path(), true,
                                           false);
      }
      path_.truncate(mark);
    }
  }

  bool statement_fields(const Stmt* stmt) {
    switch (stmt->kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef: {
        const auto& def = as<pyparse::FunctionDefStmt>(*stmt);
        recorder_.record_definitional_marker(def.name, path_.view(), statement_path());
        recorder_.record_identifier_marker(def.name, path_.view(), statement_path(), false, false);
        insert_decorators(def.decorator_list);
        PathBuffer::Mark mark = path_.field("/args");
        bool ok = arguments(*def.args);
        path_.truncate(mark);
        return ok && suite("/body", def.body) && child("/returns", def.returns) &&
               children("/decorator_list", def.decorator_list);
      }
      case StmtKind::ClassDef: {
        const auto& def = as<pyparse::ClassDefStmt>(*stmt);
        recorder_.record_identifier_marker(def.name, path_.view(), statement_path(), false, false);
        insert_decorators(def.decorator_list);
        if (!children("/bases", def.bases)) return false;
        if (!keywords(def.keywords, false)) return false;
        return suite("/body", def.body) && children("/decorator_list", def.decorator_list);
      }
      case StmtKind::Return:
        return child("/value", as<pyparse::ReturnStmt>(*stmt).value);
      case StmtKind::Delete:
        return children("/targets", as<pyparse::DeleteStmt>(*stmt).targets);
      case StmtKind::Assign: {
        const auto& assign = as<pyparse::AssignStmt>(*stmt);
        return children("/targets", assign.targets) && child("/value", assign.value);
      }
      case StmtKind::AugAssign: {
        const auto& assign = as<pyparse::AugAssignStmt>(*stmt);
        return child("/target", assign.target) && child("/value", assign.value);
      }
      case StmtKind::AnnAssign: {
        const auto& assign = as<pyparse::AnnAssignStmt>(*stmt);
        return child("/target", assign.target) && child("/annotation", assign.annotation) &&
               child("/value", assign.value);
      }
      case StmtKind::For: {
        const auto& loop = as<pyparse::ForStmt>(*stmt);
        return child("/target", loop.target) && child("/iter", loop.iter) &&
               suite("/body", loop.body) && suite("/orelse", loop.orelse);
      }
      case StmtKind::While:
      case StmtKind::If: {
        const auto& branch = as<pyparse::WhileIfStmt>(*stmt);
        return child("/test", branch.test) && suite("/body", branch.body) &&
               suite("/orelse", branch.orelse);
      }
      case StmtKind::With: {
        const auto& with = as<pyparse::WithStmt>(*stmt);
        if (is_hole_form_with(with)) {
          // The hole stands for the whole statement; its items (the hole
          // call's arguments, other items, the optional variables) are not
          // visited, the fallback body is.
          const auto& call = as<pyparse::CallExpr>(*with.items[0]->context_expr);
          if (!check(recorder_.record_marker_call("tesvaro_hole", call, path_.view(),
                                                  statement_path()))) {
            return false;
          }
          return suite("/body", with.body);
        }
        for (std::size_t i = 0; i < with.items.size(); ++i) {
          PathBuffer::Mark mark = path_.field_index("/items", i);
          bool ok = child("/context_expr", with.items[i]->context_expr) &&
                    child("/optional_vars", with.items[i]->optional_vars);
          path_.truncate(mark);
          if (!ok) return false;
        }
        return suite("/body", with.body);
      }
      case StmtKind::Raise: {
        const auto& raise = as<pyparse::RaiseStmt>(*stmt);
        return child("/exc", raise.exc) && child("/cause", raise.cause);
      }
      case StmtKind::Try: {
        const auto& try_stmt = as<pyparse::TryStmt>(*stmt);
        if (!suite("/body", try_stmt.body)) return false;
        for (std::size_t i = 0; i < try_stmt.handlers.size(); ++i) {
          PathBuffer::Mark mark = path_.field_index("/handlers", i);
          bool ok = child("/type", try_stmt.handlers[i]->type) &&
                    suite("/body", try_stmt.handlers[i]->body);
          path_.truncate(mark);
          if (!ok) return false;
        }
        return suite("/orelse", try_stmt.orelse) && suite("/finalbody", try_stmt.finalbody);
      }
      case StmtKind::Assert: {
        const auto& assert_stmt = as<pyparse::AssertStmt>(*stmt);
        return child("/test", assert_stmt.test) && child("/msg", assert_stmt.msg);
      }
      case StmtKind::Import:
        alias_markers(as<pyparse::ImportStmt>(*stmt).names);
        return true;
      case StmtKind::ImportFrom: {
        const auto& import = as<pyparse::ImportFromStmt>(*stmt);
        if (import.has_module) {
          std::string_view module = import.module;
          std::size_t start = 0;
          while (true) {
            std::size_t dot = module.find('.', start);
            std::string_view piece = module.substr(
                start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
            if (recorder_.record_identifier_marker(piece, path_.view(), statement_path(), true,
                                                   false)) {
              break;
            }
            if (dot == std::string_view::npos) break;
            start = dot + 1;
          }
        }
        alias_markers(import.names);
        return true;
      }
      case StmtKind::Expr:
        return child("/value", as<pyparse::ExprStmt>(*stmt).value);
      default:
        // TypeAlias, AsyncFor, AsyncWith, Match, TryStar, Global, Nonlocal,
        // Pass, Break, Continue: not entered.
        return true;
    }
  }

  // The keywords of a call or class at the current path. For a call of
  // tesvaro_ref (`ref_call`), an external= keyword's value is also handed
  // to the bind-external recorder, at the path of the call's first
  // positional argument.
  bool keywords(const List<pyparse::Keyword*>& list, bool ref_call) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const pyparse::Keyword* keyword = list[i];
      PathBuffer::Mark mark = path_.field_index("/keywords", i);
      if (keyword->has_arg) {
        recorder_.record_identifier_marker(keyword->arg, path_.view(), statement_path(), true,
                                           false);
      }
      bool ok = child("/value", keyword->value);
      path_.truncate(mark);
      if (!ok) return false;
      if (ref_call && keyword->has_arg && std::string_view(keyword->arg) == "external") {
        PathBuffer::Mark args_mark = path_.field("/args[0]");
        recorder_.record_bind_external_marker(keyword->value, path_.view(), statement_path());
        path_.truncate(args_mark);
      }
    }
    return true;
  }

  bool arguments(const pyparse::Arguments& args) {
    std::size_t defaults = 0;
    auto positional = [&](std::string_view field, const List<pyparse::Parameter>& list) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        PathBuffer::Mark mark = path_.field_index(field, i);
        bool ok = parameter(*list[i].arg);
        path_.truncate(mark);
        if (!ok) return false;
        if (list[i].default_value != nullptr) {
          if (!child_at("/defaults", defaults++, list[i].default_value)) return false;
        }
      }
      return true;
    };
    if (!positional("/posonlyargs", args.posonlyargs) || !positional("/args", args.args)) {
      return false;
    }
    if (args.vararg != nullptr && !named_parameter("/vararg", *args.vararg)) return false;
    for (std::size_t i = 0; i < args.kwonlyargs.size(); ++i) {
      PathBuffer::Mark mark = path_.field_index("/kwonlyargs", i);
      bool ok = parameter(*args.kwonlyargs[i].arg);
      path_.truncate(mark);
      if (!ok || !child_at("/kw_defaults", i, args.kwonlyargs[i].default_value)) return false;
    }
    return args.kwarg == nullptr || named_parameter("/kwarg", *args.kwarg);
  }
  bool named_parameter(std::string_view field, const pyparse::Arg& arg) {
    PathBuffer::Mark mark = path_.field(field);
    bool ok = parameter(arg);
    path_.truncate(mark);
    return ok;
  }
  bool parameter(const pyparse::Arg& arg) {
    recorder_.record_identifier_marker(arg.arg, path_.view(), statement_path(), true, true);
    return child("/annotation", arg.annotation);
  }

  bool generators(const List<pyparse::Comprehension*>& list) {
    for (std::size_t g = 0; g < list.size(); ++g) {
      PathBuffer::Mark mark = path_.field_index("/generators", g);
      bool ok = child("/target", list[g]->target) && child("/iter", list[g]->iter) &&
                children("/ifs", list[g]->ifs);
      path_.truncate(mark);
      if (!ok) return false;
    }
    return true;
  }

  bool expression(const Expr* expr) {
    switch (expr->kind) {
      case ExprKind::BoolOp:
        return children("/values", as<pyparse::BoolOpExpr>(*expr).values);
      case ExprKind::NamedExpr: {
        const auto& named = as<pyparse::NamedExprExpr>(*expr);
        return child("/target", named.target) && child("/value", named.value);
      }
      case ExprKind::BinOp: {
        const auto& binop = as<pyparse::BinOpExpr>(*expr);
        return child("/left", binop.left) && child("/right", binop.right);
      }
      case ExprKind::UnaryOp:
        return child("/operand", as<pyparse::UnaryOpExpr>(*expr).operand);
      case ExprKind::Lambda: {
        const auto& lambda = as<pyparse::LambdaExpr>(*expr);
        PathBuffer::Mark mark = path_.field("/args");
        bool ok = arguments(*lambda.args);
        path_.truncate(mark);
        return ok && child("/body", lambda.body);
      }
      case ExprKind::IfExp: {
        const auto& ifexp = as<pyparse::IfExpExpr>(*expr);
        return child("/test", ifexp.test) && child("/body", ifexp.body) &&
               child("/orelse", ifexp.orelse);
      }
      case ExprKind::Dict: {
        const auto& dict = as<pyparse::DictExpr>(*expr);
        return children("/keys", dict.keys) && children("/values", dict.values);
      }
      case ExprKind::Set:
        return children("/elts", as<pyparse::SetExpr>(*expr).elts);
      case ExprKind::List:
      case ExprKind::Tuple:
        return children("/elts", as<pyparse::SequenceExpr>(*expr).elts);
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp: {
        const auto& comp = as<pyparse::ComprehensionExpr>(*expr);
        return child("/elt", comp.elt) && generators(comp.generators);
      }
      case ExprKind::DictComp: {
        const auto& comp = as<pyparse::DictCompExpr>(*expr);
        return child("/key", comp.key) && child("/value", comp.value) &&
               generators(comp.generators);
      }
      case ExprKind::Await:
        return child("/value", as<pyparse::AwaitExpr>(*expr).value);
      case ExprKind::Yield:
        return child("/value", as<pyparse::YieldExpr>(*expr).value);
      case ExprKind::YieldFrom:
        return child("/value", as<pyparse::YieldFromExpr>(*expr).value);
      case ExprKind::Starred:
        return child("/value", as<pyparse::StarredExpr>(*expr).value);
      case ExprKind::Compare: {
        const auto& compare = as<pyparse::CompareExpr>(*expr);
        return child("/left", compare.left) && children("/comparators", compare.comparators);
      }
      case ExprKind::Call:
        return call(as<pyparse::CallExpr>(*expr));
      case ExprKind::FormattedValue: {
        const auto& formatted = as<pyparse::FormattedValueExpr>(*expr);
        return child("/value", formatted.value) && child("/format_spec", formatted.format_spec);
      }
      case ExprKind::JoinedStr:
        return children("/values", as<pyparse::JoinedStrExpr>(*expr).values);
      case ExprKind::Attribute:
        return child("/value", as<pyparse::AttributeExpr>(*expr).value);
      case ExprKind::Subscript: {
        const auto& subscript = as<pyparse::SubscriptExpr>(*expr);
        return child("/value", subscript.value) && child("/slice", subscript.slice);
      }
      case ExprKind::Slice: {
        const auto& slice = as<pyparse::SliceExpr>(*expr);
        return child("/lower", slice.lower) && child("/upper", slice.upper) &&
               child("/step", slice.step);
      }
      case ExprKind::Name:
        recorder_.record_identifier_marker(as<pyparse::NameExpr>(*expr).id, path_.view(),
                                           statement_path(), true, false);
        return true;
      case ExprKind::Constant:
        return true;
    }
    return true;
  }

  bool call(const pyparse::CallExpr& call) {
    std::string_view callee = callee_name(call.func);
    if (!callee.empty() &&
        !check(recorder_.record_marker_call(callee, call, path_.view(), statement_path()))) {
      return false;
    }
    bool ref_call =
        callee == "tesvaro_ref" ||
        (call.func->kind == ExprKind::Attribute &&
         std::string_view(as<pyparse::AttributeExpr>(*call.func).attr) == "tesvaro_ref");
    return child("/func", call.func) && children("/args", call.args) &&
           keywords(call.keywords, ref_call);
  }

  MarkerRecorder recorder_;
  PathBuffer path_;
  std::size_t statement_length_ = 0;
  std::optional<core::CoreError> error_;
};

}  // namespace

core::CoreStatus walk_marker_module(const List<Stmt*>& body, const ScopeList& scopes,
                                    TemplatePackageV2& package, MarkerCollector& collector) {
  return MarkerWalk(scopes, package, collector).run(body);
}

}  // namespace tesvaro::template_package_v2

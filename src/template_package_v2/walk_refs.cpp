// The ref and unroll walk.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "template_package_v2/walk_path.h"
#include "template_package_v2/walks.h"

namespace tesvaro::template_package_v2 {

using pyparse::as;
using pyparse::Expr;
using pyparse::ExprKind;
using pyparse::List;
using pyparse::Stmt;
using pyparse::StmtKind;

namespace {

bool is_ref_call(const Expr* expr) {
  return expr != nullptr && expr->kind == ExprKind::Call &&
         callee_name(as<pyparse::CallExpr>(*expr).func) == "tesvaro_ref";
}

bool is_sentinel_name(std::string_view attr) { return attr == "tesvaro_v" || attr == "_"; }

// An Attribute tesvaro_v or _ over a call of tesvaro_ref.
bool is_sentinel_ref(const Expr* expr) {
  if (expr->kind != ExprKind::Attribute) return false;
  const auto& attribute = as<pyparse::AttributeExpr>(*expr);
  return is_sentinel_name(attribute.attr) && is_ref_call(attribute.value);
}

std::string_view domain_shape(const Expr* domain) {
  if (domain == nullptr) return "";
  switch (domain->kind) {
    case ExprKind::Name:
      return "name";
    case ExprKind::List:
      return "list";
    case ExprKind::Tuple:
      return "tuple";
    case ExprKind::Call: {
      const Expr* func = as<pyparse::CallExpr>(*domain).func;
      bool range = callee_name(func) == "range" ||
                   (func->kind == ExprKind::Attribute &&
                    std::string_view(as<pyparse::AttributeExpr>(*func).attr) == "range");
      return range ? "range" : "call";
    }
    default:
      return pyparse::expr_kind_name(domain->kind);
  }
}

class RefWalk {
 public:
  explicit RefWalk(TemplatePackageV2& package) : package_(package) {}

  core::CoreStatus run(const List<Stmt*>& body) {
    PathBuffer::Mark mark = path_.field("body");
    bool ok = statements(body);
    path_.truncate(mark);
    if (!ok) return std::move(*error_);
    return {};
  }

 private:
  bool fail(core::CoreError error) {
    error_ = std::move(error);
    return false;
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
  bool keyword_values(const List<pyparse::Keyword*>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      PathBuffer::Mark mark = path_.field_index("/keywords", i);
      bool ok = child("/value", list[i]->value);
      path_.truncate(mark);
      if (!ok) return false;
    }
    return true;
  }

  bool statement(const Stmt* stmt) {
    switch (stmt->kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef: {
        const auto& def = as<pyparse::FunctionDefStmt>(*stmt);
        if (!children("/decorator_list", def.decorator_list)) return false;
        PathBuffer::Mark mark = path_.field("/args");
        bool ok = arguments(*def.args);
        path_.truncate(mark);
        return ok && suite("/body", def.body) && child("/returns", def.returns);
      }
      case StmtKind::ClassDef: {
        const auto& def = as<pyparse::ClassDefStmt>(*stmt);
        return children("/bases", def.bases) && keyword_values(def.keywords) &&
               children("/decorator_list", def.decorator_list) && suite("/body", def.body);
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
        if (loop.iter->kind == ExprKind::Call &&
            callee_name(as<pyparse::CallExpr>(*loop.iter).func) == "tesvaro_for" && !unroll(loop)) {
          return false;
        }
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
        // The hole form: the first walk visits only its body, so does this one.
        if (!is_hole_form_with(with)) {
          for (std::size_t i = 0; i < with.items.size(); ++i) {
            PathBuffer::Mark mark = path_.field_index("/items", i);
            bool ok = child("/context_expr", with.items[i]->context_expr) &&
                      child("/optional_vars", with.items[i]->optional_vars);
            path_.truncate(mark);
            if (!ok) return false;
          }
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
      case StmtKind::Expr: {
        const Expr* value = as<pyparse::ExprStmt>(*stmt).value;
        if (is_ref_call(value) || is_sentinel_ref(value)) {
          return fail(core::schema_error("unsupported tesvaro_ref statement context"));
        }
        return child("/value", value);
      }
      default:
        // TypeAlias, AsyncFor, AsyncWith, Match, TryStar, Import,
        // ImportFrom, Global, Nonlocal, Pass, Break, Continue.
        return true;
    }
  }

  bool arguments(const pyparse::Arguments& args) {
    std::size_t defaults = 0;
    auto positional = [&](std::string_view field, const List<pyparse::Parameter>& list) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        PathBuffer::Mark mark = path_.field_index(field, i);
        bool ok = child("/annotation", list[i].arg->annotation);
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
    if (args.vararg != nullptr && !annotation_under("/vararg", *args.vararg)) return false;
    for (std::size_t i = 0; i < args.kwonlyargs.size(); ++i) {
      PathBuffer::Mark mark = path_.field_index("/kwonlyargs", i);
      bool ok = child("/annotation", args.kwonlyargs[i].arg->annotation);
      path_.truncate(mark);
      if (!ok || !child_at("/kw_defaults", i, args.kwonlyargs[i].default_value)) return false;
    }
    return args.kwarg == nullptr || annotation_under("/kwarg", *args.kwarg);
  }
  bool annotation_under(std::string_view field, const pyparse::Arg& arg) {
    PathBuffer::Mark mark = path_.field(field);
    bool ok = child("/annotation", arg.annotation);
    path_.truncate(mark);
    return ok;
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
      case ExprKind::Call: {
        const auto& call = as<pyparse::CallExpr>(*expr);
        if (callee_name(call.func) == "tesvaro_ref" && !value_ref(call)) return false;
        return child("/func", call.func) && children("/args", call.args) &&
               keyword_values(call.keywords);
      }
      case ExprKind::FormattedValue: {
        const auto& formatted = as<pyparse::FormattedValueExpr>(*expr);
        return child("/value", formatted.value) && child("/format_spec", formatted.format_spec);
      }
      case ExprKind::JoinedStr:
        return children("/values", as<pyparse::JoinedStrExpr>(*expr).values);
      case ExprKind::Attribute: {
        const auto& attribute = as<pyparse::AttributeExpr>(*expr);
        if (is_sentinel_name(attribute.attr) && is_ref_call(attribute.value)) {
          return sentinel_ref(attribute);  // the call under it is not walked
        }
        return child("/value", attribute.value);
      }
      case ExprKind::Subscript: {
        const auto& subscript = as<pyparse::SubscriptExpr>(*expr);
        return child("/value", subscript.value) && child("/slice", subscript.slice);
      }
      case ExprKind::Slice: {
        const auto& slice = as<pyparse::SliceExpr>(*expr);
        return child("/lower", slice.lower) && child("/upper", slice.upper) &&
               child("/step", slice.step);
      }
      case ExprKind::Constant:
      case ExprKind::Name:
        return true;
    }
    return true;
  }

  // tesvaro_ref(...) at the current path, as a value.
  bool value_ref(const pyparse::CallExpr& call) {
    core::CoreResult<Id> marker_id = find_marker_id(package_, "tesvaro_ref", path_.view());
    if (!marker_id.ok()) return fail(std::move(marker_id).take_error());
    add_ref_marker_row(package_, marker_id.value(), "value", "load", "",
                       literal_ref_path(call.args, call.keywords), {"value_form"});
    return true;
  }

  // tesvaro_ref(...).tesvaro_v or tesvaro_ref(...)._ at the current path.
  bool sentinel_ref(const pyparse::AttributeExpr& attribute) {
    const auto& call = as<pyparse::CallExpr>(*attribute.value);
    PathBuffer::Mark mark = path_.field("/value");
    core::CoreResult<Id> marker_id = find_marker_id(package_, "tesvaro_ref", path_.view());
    path_.truncate(mark);
    if (!marker_id.ok()) return fail(std::move(marker_id).take_error());
    std::string_view context = attribute.ctx == pyparse::ExprContext::Store ? "store"
                               : attribute.ctx == pyparse::ExprContext::Del ? "delete"
                                                                            : "load";
    add_ref_marker_row(package_, marker_id.value(), "sentinel_attribute", context, attribute.attr,
                       literal_ref_path(call.args, call.keywords), {"sentinel_attribute"});
    return true;
  }

  // The unroll row of a for loop (at the current path) over tesvaro_for(...).
  bool unroll(const pyparse::ForStmt& loop) {
    const auto& call = as<pyparse::CallExpr>(*loop.iter);
    std::string statement(path_.view());
    std::string iter = statement + "/iter";
    core::CoreResult<Id> marker_id = find_marker_id(package_, "tesvaro_for", iter);
    if (!marker_id.ok()) return fail(std::move(marker_id).take_error());
    std::set<std::string, std::less<>> bound;
    collect_target_names(loop.target, bound);
    std::vector<std::string> bindings(bound.begin(), bound.end());
    const Expr* domain = call.args.size() == 1 ? call.args[0] : nullptr;
    std::string domain_path = domain != nullptr ? iter + "/args[0]" : std::string();
    std::string_view shape = domain_shape(domain);

    std::vector<std::string> flags{"statement_context", "for_statement"};
    if (!loop.orelse.empty()) flags.emplace_back("has_else");
    if (call.args.size() != 1 || !call.keywords.empty()) flags.emplace_back("invalid_signature");
    flags.emplace_back(bindings.empty() ? "unsupported_target" : "simple_target");
    if (domain != nullptr) {
      if (domain->kind == ExprKind::List || domain->kind == ExprKind::Tuple || shape == "range") {
        flags.emplace_back("literal_domain");
      } else if (domain->kind == ExprKind::Name) {
        flags.emplace_back("external_domain_candidate");
      }
    }

    UnrollMarkerRow row;
    row.unroll_marker_id = package_.unroll_markers.size();
    row.marker_id = marker_id.value();
    row.statement_path = intern_ast_path(package_, statement);
    row.target_ast_path = intern_ast_path(package_, statement + "/target");
    row.iter_ast_path = intern_ast_path(package_, iter);
    row.domain_ast_path = intern_ast_path(package_, domain_path);
    row.body_path = intern_ast_path(package_, statement + "/body");
    if (!loop.orelse.empty()) row.orelse_path = intern_ast_path(package_, statement + "/orelse");
    row.target_bindings = intern_binding_set(package_, std::move(bindings));
    row.domain_shape = intern_string(package_, shape);
    row.flags = std::move(flags);
    package_.unroll_markers.push_back(std::move(row));
    return true;
  }

  TemplatePackageV2& package_;
  PathBuffer path_;
  std::optional<core::CoreError> error_;
};

}  // namespace

core::CoreStatus walk_ref_module(const List<Stmt*>& body, TemplatePackageV2& package) {
  return RefWalk(package).run(body);
}

}  // namespace tesvaro::template_package_v2

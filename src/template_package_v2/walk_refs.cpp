// The ref and unroll walk.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "template_package_v2/walk_base.h"
#include "template_package_v2/walks.h"

namespace tesvaro::template_package_v2 {

using pyparse::as;
using pyparse::Expr;
using pyparse::ExprKind;
using pyparse::List;
using pyparse::Stmt;
using pyparse::StmtKind;

namespace {

// Adds the ref and unroll rows to a package whose marker rows are already there. RefWalk descends
// through the same tree as the marker walk and, at each tesvaro_ref call, sentinel attribute or
// for loop over tesvaro_for, looks up the marker row by name and by the path held in path_. A
// failed lookup ends the walk with its error, so the paths built here must match those of the
// first walk exactly. The order of fields may differ between the walks, because rows are found by
// path and not by position.
bool is_ref_call(const Expr* expr) {
  // Null gives false, and the kind must be tested before the cast.
  return expr != nullptr && expr->kind == ExprKind::Call &&
         callee_name(as<pyparse::CallExpr>(*expr).func) == "tesvaro_ref";
}

// Both spellings are treated alike; the one used is kept in the ref row.
bool is_sentinel_name(std::string_view attr) { return attr == "tesvaro_v" || attr == "_"; }

// An Attribute tesvaro_v or _ over a call of tesvaro_ref.
bool is_sentinel_ref(const Expr* expr) {
  // Unlike is_ref_call, this needs a non-null expression.
  if (expr->kind != ExprKind::Attribute) return false;
  const auto& attribute = as<pyparse::AttributeExpr>(*expr);
  return is_sentinel_name(attribute.attr) && is_ref_call(attribute.value);
}

// Null, meaning the call did not have exactly one positional argument, gives the empty shape.
// `range(3)` and `m.range(3)` both give "range", while `f(3)` gives "call"; kinds without a case
// of their own give their kind name.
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

class RefWalk : public TreeWalk<RefWalk> {
 public:
  explicit RefWalk(TemplatePackageV2& package) : package_(package) {}

 private:
  friend class TreeWalk<RefWalk>;

  // Decorators come before parameters and body here, which sets the order in which ref rows are
  // added.
  [[gnu::noinline]] bool function_def(const pyparse::FunctionDefStmt& def) {
    return children("/decorator_list", def.decorator_list) && parameters_at_args(*def.args) &&
           suite("/body", def.body) && child("/returns", def.returns);
  }

  [[gnu::noinline]] bool class_def(const pyparse::ClassDefStmt& def) {
    return children("/bases", def.bases) && keyword_values(def.keywords) &&
           children("/decorator_list", def.decorator_list) && suite("/body", def.body);
  }

  // The unroll check, then the loop's fields as for any for statement.
  [[gnu::noinline]] bool for_stmt(const pyparse::ForStmt& loop) {
    // The unroll row is added before the fields are walked, so an outer loop gets a lower unroll
    // id than the loops in its body.
    if (loop.iter->kind == ExprKind::Call &&
        callee_name(as<pyparse::CallExpr>(*loop.iter).func) == "tesvaro_for" && !unroll(loop)) {
      return false;
    }
    return for_fields(loop);
  }

  // The hole form: the first walk visits only its body, so does this one.
  [[gnu::noinline]] bool with_stmt(const pyparse::WithStmt& with) {
    // For the hole form the left side is false, so with_items is not called and the items are
    // skipped.
    if (!is_hole_form_with(with) && !with_items(with.items)) return false;
    return suite("/body", with.body);
  }

  bool import_stmt(const pyparse::ImportStmt&) { return true; }
  bool import_from(const pyparse::ImportFromStmt&) { return true; }

  // A bare `tesvaro_ref(a)` or `tesvaro_ref(a)._` as a whole statement is an error, while
  // `f(tesvaro_ref(a))` passes on to the normal walk. The check has to be made here, since the
  // call and attribute hooks do not know what surrounds them.
  [[gnu::noinline]] bool expr_stmt(const pyparse::ExprStmt& stmt) {
    if (is_ref_call(stmt.value) || is_sentinel_ref(stmt.value)) {
      return fail(core::schema_error("unsupported tesvaro_ref statement context"));
    }
    return child("/value", stmt.value);
  }

  // After its own row is added, the call's fields are walked like those of any other call, so refs
  // nested in the arguments get rows as well.
  [[gnu::noinline]] bool call(const pyparse::CallExpr& call) {
    if (callee_name(call.func) == "tesvaro_ref" && !value_ref(call)) return false;
    return call_fields(call);
  }

  [[gnu::noinline]] bool attribute(const pyparse::AttributeExpr& attribute) {
    // Walking on into the call would reach the call hook and add a second row, in value form, for
    // the same marker.
    if (is_sentinel_name(attribute.attr) && is_ref_call(attribute.value)) {
      return sentinel_ref(attribute);  // the call under it is not walked
    }
    return child("/value", attribute.value);
  }

  bool name(const pyparse::NameExpr&) { return true; }

  bool parameter(const pyparse::Arg& arg) { return child("/annotation", arg.annotation); }

  // tesvaro_ref(...) at the current path, as a value.
  bool value_ref(const pyparse::CallExpr& call) {
    core::CoreResult<Id> marker_id = find_marker_id(package_, "tesvaro_ref", path_.view());
    if (!marker_id.ok()) return fail(std::move(marker_id).take_error());
    // pieces_ is passed on only if the path is literal; otherwise the row gets null, so what the
    // reused buffer holds does not matter.
    bool literal = literal_ref_path(call.args, call.keywords, pieces_);
    add_ref_marker_row(package_, marker_id.value(), "value", "load", "",
                       literal ? &pieces_ : nullptr, {Flag::kValueForm});
    return true;
  }

  // tesvaro_ref(...).tesvaro_v or tesvaro_ref(...)._ at the current path.
  bool sentinel_ref(const pyparse::AttributeExpr& attribute) {
    const auto& call = as<pyparse::CallExpr>(*attribute.value);
    // The marker row belongs to the call, one level below the attribute: for an attribute at
    // "body[0]/value" the lookup uses "body[0]/value/value". The path is cut back before the
    // result is tested, so both outcomes leave it as it was.
    PathBuffer::Mark mark = path_.field("/value");
    core::CoreResult<Id> marker_id = find_marker_id(package_, "tesvaro_ref", path_.view());
    path_.truncate(mark);
    if (!marker_id.ok()) return fail(std::move(marker_id).take_error());
    // `tesvaro_ref(a)._ = 1` gives "store", `del tesvaro_ref(a)._` gives "delete", and a plain
    // read gives "load".
    std::string_view context = attribute.ctx == pyparse::ExprContext::Store ? "store"
                               : attribute.ctx == pyparse::ExprContext::Del ? "delete"
                                                                            : "load";
    bool literal = literal_ref_path(call.args, call.keywords, pieces_);
    add_ref_marker_row(package_, marker_id.value(), "sentinel_attribute", context, attribute.attr,
                       literal ? &pieces_ : nullptr, {Flag::kSentinelAttribute});
    return true;
  }

  // The unroll row of a for loop (at the current path) over tesvaro_for(...).
  bool unroll(const pyparse::ForStmt& loop) {
    const auto& call = as<pyparse::CallExpr>(*loop.iter);
    // The loop's paths are made in the walk's path buffer, each as an
    // extension of the statement's path, and copied only by interning.
    auto path_of = [this](std::string_view field) {
      PathBuffer::Mark mark = path_.field(field);
      // Interned before the truncation, because view() points into the buffer being cut.
      Id id = intern_ast_path(package_, path_.view());
      path_.truncate(mark);
      return id;
    };
    // The tesvaro_for marker stands at the iterable, not at the loop. Looking it up first means
    // that a missing row returns before any unroll data is put together.
    PathBuffer::Mark iter_mark = path_.field("/iter");
    core::CoreResult<Id> marker_id = find_marker_id(package_, "tesvaro_for", path_.view());
    path_.truncate(iter_mark);
    if (!marker_id.ok()) return fail(std::move(marker_id).take_error());
    NameList bound;
    collect_target_names(loop.target, bound);
    std::vector<std::string> bindings(bound.begin(), bound.end());  // sorted when interned
    // With no argument or several, domain stays null, which leads to an empty shape, an empty
    // domain path and kInvalidSignature.
    const Expr* domain = call.args.size() == 1 ? call.args[0] : nullptr;
    std::string_view shape = domain_shape(domain);

    Flags flags{Flag::kStatementContext, Flag::kForStatement};
    if (!loop.orelse.empty()) flags.push_back(Flag::kHasElse);
    // Keywords make the signature invalid but keep the domain: `tesvaro_for(xs, n=1)` has shape
    // "name" and gets both kInvalidSignature and kExternalDomainCandidate.
    if (call.args.size() != 1 || !call.keywords.empty()) flags.push_back(Flag::kInvalidSignature);
    // Exactly one of the two target flags is set. This must be read before bindings is moved away
    // below.
    flags.push_back(bindings.empty() ? Flag::kUnsupportedTarget : Flag::kSimpleTarget);
    if (domain != nullptr) {
      // A range is a Call by kind, so it is recognised by its shape. A domain such as `f()` gets
      // neither domain flag.
      if (domain->kind == ExprKind::List || domain->kind == ExprKind::Tuple || shape == "range") {
        flags.push_back(Flag::kLiteralDomain);
      } else if (domain->kind == ExprKind::Name) {
        flags.push_back(Flag::kExternalDomainCandidate);
      }
    }

    // Ids in this order: statement, target, iterable, domain (the empty
    // path when there is none), body, else block; bindings; shape.
    UnrollMarkerRow row;
    // The size before the push is the index this row will have, so nothing may be added to
    // unroll_markers between here and the push_back.
    row.unroll_marker_id = package_.unroll_markers.size();
    row.marker_id = marker_id.value();
    row.statement_path = intern_ast_path(package_, path_.view());
    row.target_ast_path = path_of("/target");
    row.iter_ast_path = path_of("/iter");
    row.domain_ast_path =
        domain != nullptr ? path_of("/iter/args[0]") : intern_ast_path(package_, "");
    row.body_path = path_of("/body");
    // Without an else block orelse_path keeps its default and no path is interned for it.
    if (!loop.orelse.empty()) row.orelse_path = path_of("/orelse");
    row.target_bindings = intern_binding_set(package_, std::move(bindings));
    row.domain_shape = intern_string(package_, shape);
    row.flags = std::move(flags);
    package_.unroll_markers.push_back(std::move(row));
    return true;
  }

  // Held by reference, so the package must outlive the walk.
  TemplatePackageV2& package_;
  std::vector<std::string> pieces_;  // the literal path of the current ref, reused
};

}  // namespace

// To be called after walk_marker_module has run on the same body and package, since each row added
// here refers to a marker row.
core::CoreStatus walk_ref_module(const List<Stmt*>& body, TemplatePackageV2& package) {
  return RefWalk(package).run(body);
}

}  // namespace tesvaro::template_package_v2

// The first lowering walk: hands every place a marker can stand in to the
// marker recorders.
#include <utility>

#include "template_package_v2/walk_base.h"
#include "template_package_v2/walks.h"

namespace tesvaro::template_package_v2 {

using pyparse::as;
using pyparse::ExprKind;

// Walks a parsed template body once and hands every spot where a marker may stand to one
// MarkerRecorder, together with the node's path and its statement's path. walk_marker_module
// builds a MarkerWalk and runs it; the TreeWalk base calls the hooks, and each hook records first
// or around its descent into the child fields. A hook that returns false ends the walk, and only
// marker calls can bring that about by themselves, since results of the identifier recorder never
// stop it. The hole test for with statements stands outside the class because the ref walk needs
// the same answer to skip the same items.
bool is_hole_form_with(const pyparse::WithStmt& with) {
  // Must come first, as the next line reads items[0].
  if (with.items.empty()) return false;
  // Only the first item decides: `with a, tesvaro_hole(x):` is an ordinary with statement.
  const pyparse::Expr* context = with.items[0]->context_expr;
  return context->kind == ExprKind::Call &&
         callee_name(as<pyparse::CallExpr>(*context).func) == "tesvaro_hole";
}

namespace {

// The hooks are private and reached through the friend declaration, with the base calling them on
// the derived type directly instead of through virtual functions.
class MarkerWalk : public TreeWalk<MarkerWalk> {
 public:
  MarkerWalk(const ScopeList& scopes, TemplatePackageV2& package, MarkerCollector& collector)
      : recorder_(scopes, package, collector) {}

 private:
  friend class TreeWalk<MarkerWalk>;

  // Definition names are recorded at the statement's own path.
  [[gnu::noinline]] bool function_def(const pyparse::FunctionDefStmt& def) {
    recorder_.record_definitional_marker(def.name, path_.view(), statement_path());
    recorder_.record_identifier_marker(def.name, path_.view(), statement_path(), false, false);
    // Each decorator is seen twice under the same path: here by the insert recorder, before the
    // body, and at the end as an ordinary expression through children().
    insert_decorators(def.decorator_list);
    return parameters_at_args(*def.args) && suite("/body", def.body) &&
           child("/returns", def.returns) && children("/decorator_list", def.decorator_list);
  }

  // A class name gets no definitional marker, unlike a function name. The keywords are passed with
  // ref_call false, so a class keyword called external is never taken for a binding.
  [[gnu::noinline]] bool class_def(const pyparse::ClassDefStmt& def) {
    recorder_.record_identifier_marker(def.name, path_.view(), statement_path(), false, false);
    insert_decorators(def.decorator_list);
    return children("/bases", def.bases) && keywords(def.keywords, false) &&
           suite("/body", def.body) && children("/decorator_list", def.decorator_list);
  }

  // Nothing is recorded for the loop itself; a tesvaro_for call in its iterable is met as an
  // ordinary call while for_fields descends.
  bool for_stmt(const pyparse::ForStmt& loop) { return for_fields(loop); }

  [[gnu::noinline]] bool with_stmt(const pyparse::WithStmt& with) {
    if (is_hole_form_with(with)) {
      // The hole stands for the whole statement: recorded at its path, its
      // items (the hole call's arguments, other items, the optional
      // variables) not visited; the fallback body is.
      const auto& call = as<pyparse::CallExpr>(*with.items[0]->context_expr);
      // The call is recorded at the statement's path, not at that of the item, because path_ has
      // not been extended here.
      if (!check(
              recorder_.record_marker_call("tesvaro_hole", call, path_.view(), statement_path()))) {
        return false;
      }
      return suite("/body", with.body);
    }
    return with_items(with.items) && suite("/body", with.body);
  }

  bool import_stmt(const pyparse::ImportStmt& import) {
    alias_markers(import.names);
    return true;
  }

  // The pieces of the module name, at the statement's path, until one of
  // them records a row; then the aliases.
  [[gnu::noinline]] bool import_from(const pyparse::ImportFromStmt& import) {
    // A purely relative import such as `from . import x` has no module name, so only its aliases
    // are looked at.
    if (import.has_module) {
      std::string_view module = import.module;
      std::size_t start = 0;
      while (true) {
        std::size_t dot = module.find('.', start);
        // For "a.b" the first round has start 0 and dot 1 and gives "a"; the second has start 2
        // and no further dot and gives "b", the rest of the string.
        std::string_view piece = module.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (recorder_.record_identifier_marker(piece, path_.view(), statement_path(), true,
                                               false)) {
          break;
        }
        // Tested after recording so that the last piece is tried too, and before the next line
        // because npos + 1 would wrap to 0 and start the loop over.
        if (dot == std::string_view::npos) break;
        start = dot + 1;
      }
    }
    alias_markers(import.names);
    return true;
  }

  bool expr_stmt(const pyparse::ExprStmt& stmt) { return child("/value", stmt.value); }

  // The call is recorded before its fields are visited, so an outer call's marker comes before
  // those nested in its arguments.
  [[gnu::noinline]] bool call(const pyparse::CallExpr& call) {
    if (call.func->kind == ExprKind::Name && !record_call(call)) return false;
    // Both `tesvaro_ref(...)` and `m.tesvaro_ref(...)` count here, although only a call whose
    // function is a plain Name is passed to record_call.
    bool ref_call =
        callee_name(call.func) == "tesvaro_ref" ||
        (call.func->kind == ExprKind::Attribute &&
         std::string_view(as<pyparse::AttributeExpr>(*call.func).attr) == "tesvaro_ref");
    return child("/func", call.func) && children("/args", call.args) &&
           keywords(call.keywords, ref_call);
  }
  // Being kept out of line, the status lives in this frame and is gone before call() descends, so
  // it adds nothing to the recursion.
  [[gnu::noinline]] bool record_call(const pyparse::CallExpr& call) {
    return check(
        recorder_.record_marker_call(callee_name(call.func), call, path_.view(), statement_path()));
  }

  bool attribute(const pyparse::AttributeExpr& attribute) {
    return child("/value", attribute.value);  // the attribute name is not looked at
  }

  bool name(const pyparse::NameExpr& name) {
    recorder_.record_identifier_marker(name.id, path_.view(), statement_path(), true, false);
    return true;
  }

  // The only place the parameter-hole suffix is recognised.
  [[gnu::noinline]] bool parameter(const pyparse::Arg& arg) {
    // The last argument is true only in this call; each other identifier is recorded with false.
    recorder_.record_identifier_marker(arg.arg, path_.view(), statement_path(), true, true);
    return child("/annotation", arg.annotation);
  }

  // The path is cut back after each decorator, so the second one is at "/decorator_list[1]" under
  // the statement and not below the first.
  void insert_decorators(const List<Expr*>& decorators) {
    for (std::size_t i = 0; i < decorators.size(); ++i) {
      PathBuffer::Mark mark = path_.field_index("/decorator_list", i);
      recorder_.record_insert_decorator_marker(decorators[i], path_.view(), statement_path());
      path_.truncate(mark);
    }
  }

  // The imported name and its asname share one path, "/names[i]". A dotted name is passed whole,
  // unlike the module name of a from import, which is split.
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

  // The keywords of a call or class. For a call of tesvaro_ref
  // (`ref_call`), the value of an external= keyword also goes to the
  // bind-external recorder, at the path of the call's first argument.
  [[gnu::noinline]] bool keywords(const List<pyparse::Keyword*>& list, bool ref_call) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const pyparse::Keyword* keyword = list[i];
      PathBuffer::Mark mark = path_.field_index("/keywords", i);
      // A `**kw` entry has no name to record, but its value is still visited.
      if (keyword->has_arg) {
        recorder_.record_identifier_marker(keyword->arg, path_.view(), statement_path(), true,
                                           false);
      }
      bool ok = child("/value", keyword->value);
      // Cut back before the result is tested, so the path is restored on failure too, and the
      // external= step below starts from the call's own path.
      path_.truncate(mark);
      if (!ok) return false;
      if (ref_call && keyword->has_arg && std::string_view(keyword->arg) == "external") {
        // For a call at "body[0]/value" the value was visited under
        // "body[0]/value/keywords[0]/value", yet the binding is recorded at
        // "body[0]/value/args[0]".
        PathBuffer::Mark args_mark = path_.field("/args[0]");
        recorder_.record_bind_external_marker(keyword->value, path_.view(), statement_path());
        path_.truncate(args_mark);
      }
    }
    return true;
  }

  MarkerRecorder recorder_;
};

}  // namespace

// The walk object lives for this one call; what it finds stays in package and collector, which the
// recorder was given.
core::CoreStatus walk_marker_module(const pyparse::List<pyparse::Stmt*>& body,
                                    const ScopeList& scopes, TemplatePackageV2& package,
                                    MarkerCollector& collector) {
  return MarkerWalk(scopes, package, collector).run(body);
}

}  // namespace tesvaro::template_package_v2

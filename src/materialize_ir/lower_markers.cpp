#include "materialize_ir/lower_markers.h"

#include <map>
#include <string_view>

#include "materialize_ir/editors.h"
#include "materialize_ir/literal_refs.h"
#include "materialize_ir/parameters.h"
#include "materialize_ir/rename.h"
#include "materialize_ir/tree_walk.h"
#include "template_package_v2/names.h"

namespace tesvaro::materialize_ir {

using namespace pyparse;

namespace {

core::CoreError missing_module() {
  return core::schema_error("native pyimport marker is missing module");
}
core::CoreError not_dotted_module() {
  return core::schema_error("native pyimport module must be a dotted name");
}
core::CoreError names_not_tuple() {
  return core::schema_error("native pyimport names must be a tuple of names");
}

const CallExpr* import_marker_call(const Stmt& s) {
  if (s.kind != StmtKind::Expr) return nullptr;
  const Expr* value = as<ExprStmt>(s).value;
  return is_call_named(value, "tesvaro_pyimport") ? &as<CallExpr>(*value) : nullptr;
}

bool is_boundary_marker_statement(const Stmt& s) {
  if (s.kind != StmtKind::Expr) return false;
  const Expr* value = as<ExprStmt>(s).value;
  return is_call_named(value, "tesvaro_pass") || is_call_named(value, "tesvaro_import") ||
         is_call_named(value, "tesvaro_export");
}

bool is_hole_block(const Stmt& s) {
  if (s.kind != StmtKind::With) return false;
  const auto& with = as<WithStmt>(s);
  if (with.items.size() != 1) return false;
  const WithItem& item = *with.items[0];
  return is_call_named(item.context_expr, "tesvaro_hole") && item.optional_vars != nullptr &&
         item.optional_vars->kind == ExprKind::Name &&
         as<NameExpr>(*item.optional_vars).id == "tesvaro_fallback";
}

// The value of the first keyword named `name`, or null.
const Expr* keyword_value(const CallExpr& call, std::string_view name) {
  for (const Keyword* k : call.keywords)
    if (k->has_arg && k->arg == name) return k->value;
  return nullptr;
}

std::string join_parts(const std::vector<std::string>& parts) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) text += '.';
    text += parts[i];
  }
  return text;
}

// What an import binds a name to, so that a local import of the very thing
// an import marker binds is not taken for a clash: a package bound by
// `import a...`, a module bound by `import a.b as n`, or a name of a module
// bound by `from m import x`. Relative imports and markers whose module is
// not a dotted name have no identity (they clash with everything).
std::string package_identity(std::string_view package) { return "package:" + std::string(package); }
// A module without a dot bound under any name is its package itself:
// `import a as a` binds what `import a` binds.
std::string module_identity(std::string_view module) {
  if (module.find('.') == std::string_view::npos) return package_identity(module);
  return "module:" + std::string(module);
}
std::string from_identity(std::string_view module, std::string_view name) {
  return "from:" + std::string(module) + ":" + std::string(name);
}

using ImportedNames = std::map<std::string, NameSet, std::less<>>;

// Statement depths here count one level per suite (a top-level statement
// is at 1); the expressions of a statement at depth d have d - 1 levels
// above them as nesting.h counts them.
int levels_above(uint32_t depth) { return static_cast<int>(depth) - 1; }

// The lowering walk. Visits return nothing and keep small frames (lists
// nest as deep as materialized bodies do): the first error is a member, and
// once it is set every further visit returns at once.
class MarkerLowerer {
 public:
  explicit MarkerLowerer(Arena& arena) : arena_(arena) {}

  core::CoreStatus result() && {
    if (failed_) return std::move(error_);
    return {};
  }

  // `depth`: the depth of the list's statements.
  void lower(List<Stmt*>& list, uint32_t depth) {
    if (failed_) return;
    settle_imports(list);
    if (failed_) return;
    // The list is rewritten in place: statements only go or stay, except
    // that a dissolved hole block may need more room than it frees; then
    // the rest is written to a new list.
    List<Stmt*> grown(list.get_allocator());
    bool regrown = false;
    size_t kept = 0;
    size_t i = 0;
    for (; i < list.size(); ++i) {
      Stmt* s = list[i];
      if (s->kind == StmtKind::With) {
        const size_t dissolved = lower_with(as<WithStmt>(*s), depth);
        if (failed_) break;
        if (dissolved == kKeep) {
          place(list, grown, regrown, kept, s);
          continue;
        }
        if (!regrown && kept + dissolved > i + 1) {
          grown.reserve(list.size() + dissolved);
          grown.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(kept));
          regrown = true;
        }
        for (Stmt* inner : as<WithStmt>(*s).body) place(list, grown, regrown, kept, inner);
        continue;
      }
      if (const CallExpr* marker = import_marker_call(*s)) {
        Stmt* import = import_statement(*marker);
        if (failed_) break;
        place(list, grown, regrown, kept, import);
        continue;
      }
      if (is_boundary_marker_statement(*s)) continue;
      nested(*s, depth);
      if (failed_) break;
      place(list, grown, regrown, kept, s);
    }
    // After a failure the statements from the failing one on stay as they
    // are, so the list still holds each statement once.
    for (; i < list.size(); ++i) place(list, grown, regrown, kept, list[i]);
    if (regrown) {
      list.swap(grown);
    } else {
      list.resize(kept);
    }
  }

  void nested(Stmt& s, uint32_t depth) {
    if (failed_) return;
    const uint32_t inner = depth + 1;
    switch (s.kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef:
        if (!check(check_parameter_holes_resolved(*as<FunctionDefStmt>(s).args))) return;
        lower(as<FunctionDefStmt>(s).body, inner);
        break;
      case StmtKind::ClassDef:
        lower(as<ClassDefStmt>(s).body, inner);
        break;
      case StmtKind::For:
      case StmtKind::AsyncFor:
        lower(as<ForStmt>(s).body, inner);
        lower(as<ForStmt>(s).orelse, inner);
        break;
      case StmtKind::While:
      case StmtKind::If:
        lower(as<WhileIfStmt>(s).body, inner);
        lower(as<WhileIfStmt>(s).orelse, inner);
        break;
      case StmtKind::With:
      case StmtKind::AsyncWith:
        lower(as<WithStmt>(s).body, inner);
        break;
      case StmtKind::Match:
        for (MatchCase* c : as<MatchStmt>(s).cases) lower(c->body, inner);
        break;
      case StmtKind::Try:
      case StmtKind::TryStar:
        lower_try(as<TryStmt>(s), inner);
        break;
      default:
        return;
    }
    fill(s);
  }

 private:
  static constexpr size_t kKeep = SIZE_MAX;

  Arena& arena_;
  bool failed_ = false;
  core::CoreError error_;

  bool check(core::CoreStatus status) {
    if (status.ok()) return true;
    error_ = std::move(status).take_error();
    failed_ = true;
    return false;
  }
  void fail(core::CoreError error) {
    error_ = std::move(error);
    failed_ = true;
  }

  static void place(List<Stmt*>& list, List<Stmt*>& grown, bool regrown, size_t& kept, Stmt* s) {
    if (regrown) {
      grown.push_back(s);
    } else {
      list[kept++] = s;
    }
  }

  // A required suite left empty gets one `pass`.
  void fill(Stmt& s) {
    if (!failed_) check(fill_emptied_suites(s, arena_));
  }

  void lower_try(TryStmt& x, uint32_t inner) {
    lower(x.body, inner);
    for (ExceptHandler* h : x.handlers) lower(h->body, inner);
    lower(x.orelse, inner);
    lower(x.finalbody, inner);
  }

  // Lowers a `with` statement's items and body (the body once: it does
  // not go through `nested` again). Returns kKeep when the statement stays,
  // else the number of statements of the hole block's body that replace it.
  size_t lower_with(WithStmt& with, uint32_t depth) {
    for (WithItem* item : with.items) {
      if (!refs(item->context_expr, depth)) return kKeep;
      if (item->optional_vars != nullptr && !refs(item->optional_vars, depth)) return kKeep;
    }
    lower(with.body, depth + 1);
    if (failed_) return kKeep;
    if (!is_hole_block(with)) {
      fill(with);  // only an emptied body is mended
      return kKeep;
    }
    return with.body.size();
  }

  // Lowers the literal refs of an item of a `with` at `depth`.
  bool refs(Expr*& slot, uint32_t depth) {
    auto lowered = lower_literal_refs_in_expression(slot, arena_, levels_above(depth));
    if (lowered.ok()) return true;
    fail(std::move(lowered).take_error());
    return false;
  }

  // The import statement of a marker, or null with the error recorded.
  Stmt* import_statement(const CallExpr& marker) {
    auto built = build_import(marker);
    if (built.ok()) return built.value();
    fail(std::move(built).take_error());
    return nullptr;
  }

  // Imported names, then hygiene, for the list's own statements.
  void settle_imports(List<Stmt*>& list) {
    ImportedNames imported;
    for (const Stmt* s : list) {
      const CallExpr* marker = import_marker_call(*s);
      if (marker != nullptr && !check(collect_imported(*marker, imported))) return;
    }
    if (!imported.empty()) hygiene(list, imported);
  }

  // The names one marker will bind, with what it binds them to.
  static core::CoreStatus collect_imported(const CallExpr& marker, ImportedNames& imported) {
    if (marker.keywords.empty()) return missing_module();
    const Expr* module = keyword_value(marker, "module");
    std::optional<std::string> module_text;
    if (auto parts = template_package_v2::dotted_name_parts(module))
      module_text = join_parts(*parts);

    if (const Expr* names = keyword_value(marker, "names")) {
      if (names->kind != ExprKind::Tuple) return names_not_tuple();
      CORE_ASSIGN_OR_RETURN(auto identifiers, read_pyimport_names(as<SequenceExpr>(*names).elts));
      for (std::string& name : identifiers) {
        NameSet& identities = imported[name];
        if (module_text) identities.insert(from_identity(*module_text, name));
      }
      return {};
    }
    const Expr* as_name = keyword_value(marker, "as_");
    if (as_name != nullptr && as_name->kind == ExprKind::Name) {
      NameSet& identities = imported[std::string(as<NameExpr>(*as_name).id)];
      if (module_text) identities.insert(module_identity(*module_text));
      return {};
    }
    if (module == nullptr) return missing_module();
    auto parts = template_package_v2::dotted_name_parts(module);
    if (!parts) return not_dotted_module();
    imported[parts->front()].insert(package_identity(parts->front()));
    return {};
  }

  // Local bindings that clash with a marker's names take fresh names.
  void hygiene(List<Stmt*>& list, const ImportedNames& imported) {
    // `bound`: every name the list's statements bind (fresh names avoid
    // them); `clashing`: those that an import marker binds too, unless the
    // binding is an import of the very thing the markers bind that name to.
    NameSet bound;
    NameSet clashing;
    auto bind = [&](std::string_view name, const std::string* identity) {
      bound.emplace(name);
      auto found = imported.find(name);
      if (found == imported.end()) return;
      if (identity != nullptr && found->second.count(*identity)) return;
      clashing.emplace(name);
    };
    NameSet targets;
    for (const Stmt* s : list) {
      targets.clear();
      switch (s->kind) {
        case StmtKind::FunctionDef:
        case StmtKind::AsyncFunctionDef:
          bind(as<FunctionDefStmt>(*s).name, nullptr);
          break;
        case StmtKind::ClassDef:
          bind(as<ClassDefStmt>(*s).name, nullptr);
          break;
        case StmtKind::Assign:
          for (const Expr* t : as<AssignStmt>(*s).targets) collect_target_names(*t, targets);
          break;
        case StmtKind::AugAssign:
          collect_target_names(*as<AugAssignStmt>(*s).target, targets);
          break;
        case StmtKind::AnnAssign:
          collect_target_names(*as<AnnAssignStmt>(*s).target, targets);
          break;
        case StmtKind::For:
        case StmtKind::AsyncFor:
          collect_target_names(*as<ForStmt>(*s).target, targets);
          break;
        case StmtKind::With:
        case StmtKind::AsyncWith:
          for (const WithItem* item : as<WithStmt>(*s).items)
            if (item->optional_vars != nullptr) collect_target_names(*item->optional_vars, targets);
          break;
        case StmtKind::Import:
          for (const Alias* a : as<ImportStmt>(*s).names) {
            if (a->has_asname) {
              const std::string identity = module_identity(a->name);
              bind(a->asname, &identity);
            } else {
              const std::string_view package =
                  std::string_view(a->name).substr(0, a->name.find('.'));
              const std::string identity = package_identity(package);
              bind(package, &identity);
            }
          }
          break;
        case StmtKind::ImportFrom: {
          const auto& x = as<ImportFromStmt>(*s);
          const bool absolute = x.level == 0 && x.has_module;
          for (const Alias* a : x.names) {
            const std::string identity =
                absolute ? from_identity(x.module, a->name) : std::string();
            bind(a->has_asname ? a->asname : a->name, absolute ? &identity : nullptr);
          }
          break;
        }
        default:
          break;
      }
      for (const std::string& name : targets) bind(name, nullptr);
    }
    if (clashing.empty()) return;

    NameSet taken = std::move(bound);
    for (const auto& entry : imported) taken.insert(entry.first);
    for (const std::string& name : clashing) {
      std::string fresh;
      for (uint32_t n = 1;; ++n) {
        fresh = name + "__tesvaro_scoped_" + std::to_string(n);
        if (!taken.count(fresh)) break;
      }
      taken.insert(fresh);
      for (Stmt* s : list)
        if (import_marker_call(*s) == nullptr) hygiene_rename_in_statement(*s, name, fresh, arena_);
    }
  }

  // The import statement an import marker stands for.
  core::CoreResult<Stmt*> build_import(const CallExpr& marker) {
    const Expr* module = keyword_value(marker, "module");
    if (module == nullptr) return missing_module();
    auto parts = template_package_v2::dotted_name_parts(module);
    if (!parts) return not_dotted_module();
    const std::string module_text = join_parts(*parts);

    if (const Expr* names = keyword_value(marker, "names")) {
      if (names->kind != ExprKind::Tuple) return names_not_tuple();
      CORE_ASSIGN_OR_RETURN(auto identifiers, read_pyimport_names(as<SequenceExpr>(*names).elts));
      auto* from = arena_.make<ImportFromStmt>();
      from->has_module = true;
      from->module = module_text;
      from->level = 0;
      from->names.reserve(identifiers.size());
      for (const std::string& name : identifiers) {
        auto* alias = arena_.make<Alias>();
        alias->name = name;
        from->names.push_back(alias);
      }
      return static_cast<Stmt*>(from);
    }
    auto* import = arena_.make<ImportStmt>();
    auto* alias = arena_.make<Alias>();
    alias->name = module_text;
    const Expr* as_name = keyword_value(marker, "as_");
    if (as_name != nullptr && as_name->kind == ExprKind::Name) {
      alias->has_asname = true;
      alias->asname = as<NameExpr>(*as_name).id;
    }
    import->names.push_back(alias);
    return static_cast<Stmt*>(import);
  }
};

}  // namespace

void collect_target_names(const Expr& target, NameSet& names) {
  if (target.kind == ExprKind::Name) {
    names.emplace(as<NameExpr>(target).id);
  } else if (target.kind == ExprKind::List || target.kind == ExprKind::Tuple) {
    for (const Expr* e : as<SequenceExpr>(target).elts) collect_target_names(*e, names);
  }
}

core::CoreResult<std::vector<std::string>> read_pyimport_names(const List<Expr*>& elements) {
  std::vector<std::string> names;
  names.reserve(elements.size());
  for (const Expr* e : elements) {
    if (e->kind != ExprKind::Name)
      return core::schema_error("native pyimport names must contain only names");
    names.emplace_back(as<NameExpr>(*e).id);
  }
  return names;
}

core::CoreStatus lower_markers(List<Stmt*>& statements, Arena& arena) {
  MarkerLowerer lowerer(arena);
  lowerer.lower(statements, 1);
  return std::move(lowerer).result();
}

core::CoreStatus lower_nested_suites(Stmt& statement, Arena& arena) {
  MarkerLowerer lowerer(arena);
  lowerer.nested(statement, 1);
  return std::move(lowerer).result();
}

}  // namespace tesvaro::materialize_ir

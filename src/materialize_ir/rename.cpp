/*
 * Replaces one identifier by another throughout a parsed Python tree, editing nodes in place and
 * summing the number of replacements. The free functions at the end build a short-lived Renamer
 * and enter it at the matching node type; inside, statements, expressions, patterns and parameters
 * recurse into one another until they reach a name, which one matching test decides. A mode flag
 * set at construction changes how import statements and import markers are treated. Marker calls
 * whose first argument is the renamed name also get their keywords rewritten, and that must be
 * decided before the argument itself changes.
 */
#include "materialize_ir/rename.h"

#include "materialize_ir/tree_walk.h"

namespace tesvaro::materialize_ir {

using namespace pyparse;

namespace {

// Comparing sizes first leaves two possible forms. With old name "x", a 1-character identifier
// must equal "x" and a 16-character one must be "x" plus the 15-character suffix; "x_1" has
// neither length and is rejected without comparing text. A longer name that merely starts with the
// old one therefore never matches.
bool matches(std::string_view identifier, std::string_view old_name) {
  if (identifier.size() == old_name.size()) return identifier == old_name;
  return identifier.size() == old_name.size() + kIdentifierDemandSuffix.size() &&
         identifier.substr(0, old_name.size()) == old_name &&
         identifier.substr(old_name.size()) == kIdentifierDemandSuffix;
}

// Builds a new node on each call, so two keywords never share one constant and a later in-place
// edit of one cannot change the other. The node belongs to the arena, which must outlive the tree
// that refers to it.
ConstantExpr* make_true(Arena& arena) {
  auto* constant = arena.make<ConstantExpr>();
  constant->value.kind = ConstantKind::Bool;
  constant->value.boolean = true;
  return constant;
}

// One rename pass. `keep_imports` selects the hygiene form.
class Renamer {
 public:
  // Both names are kept as views, so their text must stay alive and unchanged for the whole pass.
  // Passing a view of an identifier inside the tree being renamed would break this: the first
  // replacement overwrites the text that later comparisons read.
  Renamer(std::string_view old_name, std::string_view new_name, Arena& arena, bool keep_imports)
      : old_(old_name), new_(new_name), arena_(arena), keep_imports_(keep_imports) {}

  // The count reports matches, not changed text: when the new name equals the old one, each match
  // still adds 1.
  uint64_t ident(Str& identifier) {
    if (!matches(identifier, old_)) return 0;
    identifier = new_;
    return 1;
  }
  // An absent name is never looked at, so whatever text its field holds can neither match nor be
  // counted.
  uint64_t opt_ident(bool present, Str& identifier) { return present ? ident(identifier) : 0; }

  uint64_t dotted(Str& text) { return rename_dotted_name(text, old_, new_); }

  // Null entries are skipped because a list may hold gaps: in Python's syntax tree the `**m` entry
  // of a dict display has a null key beside its value.
  uint64_t exprs(List<Expr*>& list) {
    uint64_t count = 0;
    for (Expr* e : list)
      if (e != nullptr) count += expr(*e);
    return count;
  }
  uint64_t opt(Expr* e) { return e == nullptr ? 0 : expr(*e); }

  // Unlike the expression lists, statement lists must hold no null entry; each pointer is
  // dereferenced unchecked.
  uint64_t stmts(List<Stmt*>& list) {
    uint64_t count = 0;
    for (Stmt* s : list) count += stmt(*s);
    return count;
  }

  // Names, annotations and defaults are all visited, whichever scope Python evaluates them in. For
  // old name `a`, `def f(a=a)` gives 2: one for the parameter, one for its default.
  uint64_t arguments(Arguments& a) {
    uint64_t count = 0;
    for (List<Parameter>* list : {&a.posonlyargs, &a.args, &a.kwonlyargs}) {
      for (Parameter& p : *list) {
        count += ident(p.arg->arg);
        count += opt(p.arg->annotation);
        count += opt(p.default_value);
      }
    }
    for (Arg* star : {a.vararg, a.kwarg}) {
      if (star == nullptr) continue;
      count += ident(star->arg);
      count += opt(star->annotation);
    }
    return count;
  }

  // Targets are renamed like any other use, so `[a for a in a]` counts 3: the element from the
  // caller, then the target and the iterable here.
  uint64_t generators(List<Comprehension*>& list) {
    uint64_t count = 0;
    for (Comprehension* g : list) {
      count += expr(*g->target);
      count += expr(*g->iter);
      count += exprs(g->ifs);
    }
    return count;
  }

  uint64_t pattern(Pattern& p) {
    switch (p.kind) {
      case PatternKind::MatchValue: {
        Expr* value = as<MatchValuePattern>(p).value;
        return value->kind == ExprKind::Name ? ident(as<NameExpr>(*value).id) : 0;
      }
      case PatternKind::MatchSingleton:
        return 0;
      case PatternKind::MatchSequence:
        return patterns(as<MatchSequencePattern>(p).patterns);
      case PatternKind::MatchOr:
        return patterns(as<MatchOrPattern>(p).patterns);
      case PatternKind::MatchMapping: {
        auto& m = as<MatchMappingPattern>(p);
        return opt_ident(m.has_rest, m.rest) + patterns(m.patterns);
      }
      // In `case C(a=b)` the value pattern `b` is visited, while `a` stays because it names an
      // attribute of the matched object, in line with how attribute access is treated.
      case PatternKind::MatchClass: {
        auto& m = as<MatchClassPattern>(p);
        uint64_t count = m.cls->kind == ExprKind::Name ? ident(as<NameExpr>(*m.cls).id) : 0;
        return count + patterns(m.patterns) + patterns(m.kwd_patterns);
      }
      case PatternKind::MatchStar: {
        auto& m = as<MatchStarPattern>(p);
        return opt_ident(m.has_name, m.name);
      }
      // A plain capture `case x` has a name but no inner pattern, and the wildcard `_` has
      // neither, hence both checks.
      case PatternKind::MatchAs: {
        auto& m = as<MatchAsPattern>(p);
        uint64_t count = m.pattern ? pattern(*m.pattern) : 0;
        return count + opt_ident(m.has_name, m.name);
      }
    }
    return 0;
  }
  uint64_t patterns(List<Pattern*>& list) {
    uint64_t count = 0;
    for (Pattern* p : list) count += pattern(*p);
    return count;
  }

  // Both flags are computed before anything is renamed. Once the arguments have been visited, the
  // first one holds the new name and would no longer match, so the keywords of a bound marker
  // would be left unnormalized.
  uint64_t call(CallExpr& c) {
    const bool bound_marker =
        (callee_named(c, "tesvaro_pass") || callee_named(c, "tesvaro_import")) && !c.args.empty() &&
        c.args[0]->kind == ExprKind::Name && matches(as<NameExpr>(*c.args[0]).id, old_);
    // Hygiene leaves what an import marker imports alone.
    const bool managed_import = keep_imports_ && callee_named(c, "tesvaro_pyimport");
    uint64_t count = expr(*c.func) + exprs(c.args);
    for (Keyword* k : c.keywords) {
      // A `**` keyword has no name and takes the ordinary path below, where its value is still
      // renamed.
      if (managed_import && k->has_arg) {
        // Skips the value as well as the name, so identifiers nested inside these two keywords
        // stay untouched and uncounted.
        if (k->arg == "module" || k->arg == "names") continue;
        // For the other keywords of an import marker just the value is renamed; the keyword name
        // is part of the marker's own form and stays.
        count += expr(*k->value);
        continue;
      }
      // Parameter names are renamed too, so a call must follow: `f(a=a)` becomes `f(new=new)` and
      // counts 2. This is done for every callee, since no scope is consulted.
      count += opt_ident(k->has_arg, k->arg);
      count += expr(*k->value);
    }
    // Runs after the count is complete, so replacements made inside an `outer_bind` value that is
    // dropped here are still included in the result.
    if (bound_marker) normalize_bound_marker_keywords(c.keywords, arena_);
    return count;
  }

  uint64_t expr(Expr& e) {
    switch (e.kind) {
      case ExprKind::Name:
        return ident(as<NameExpr>(e).id);
      case ExprKind::Attribute: {
        // Iterate down attribute chains: only the innermost value renames.
        Expr* cur = &e;
        while (cur->kind == ExprKind::Attribute) cur = as<AttributeExpr>(*cur).value;
        // `cur` is no longer an attribute, so this call enters another case and cannot loop. In
        // `a.b().c` the walk stops at the call, which then recurses through its callee `a.b` down
        // to `a`.
        return expr(*cur);
      }
      case ExprKind::Call:
        return call(as<CallExpr>(e));
      case ExprKind::Constant:
        return 0;
      case ExprKind::BoolOp:
        return exprs(as<BoolOpExpr>(e).values);
      case ExprKind::NamedExpr:
        return expr(*as<NamedExprExpr>(e).target) + expr(*as<NamedExprExpr>(e).value);
      case ExprKind::BinOp:
        return expr(*as<BinOpExpr>(e).left) + expr(*as<BinOpExpr>(e).right);
      case ExprKind::UnaryOp:
        return expr(*as<UnaryOpExpr>(e).operand);
      case ExprKind::Lambda:
        return arguments(*as<LambdaExpr>(e).args) + expr(*as<LambdaExpr>(e).body);
      case ExprKind::IfExp: {
        auto& x = as<IfExpExpr>(e);
        return expr(*x.test) + expr(*x.body) + expr(*x.orelse);
      }
      case ExprKind::Dict:
        return exprs(as<DictExpr>(e).keys) + exprs(as<DictExpr>(e).values);
      case ExprKind::Set:
        return exprs(as<SetExpr>(e).elts);
      case ExprKind::List:
      case ExprKind::Tuple:
        return exprs(as<SequenceExpr>(e).elts);
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp: {
        auto& x = as<ComprehensionExpr>(e);
        return expr(*x.elt) + generators(x.generators);
      }
      case ExprKind::DictComp: {
        auto& x = as<DictCompExpr>(e);
        return expr(*x.key) + expr(*x.value) + generators(x.generators);
      }
      case ExprKind::Await:
        return expr(*as<AwaitExpr>(e).value);
      case ExprKind::YieldFrom:
        return expr(*as<YieldFromExpr>(e).value);
      case ExprKind::Starred:
        return expr(*as<StarredExpr>(e).value);
      case ExprKind::Yield:
        return opt(as<YieldExpr>(e).value);
      case ExprKind::Compare:
        return expr(*as<CompareExpr>(e).left) + exprs(as<CompareExpr>(e).comparators);
      // The format spec is an expression of its own, so a name nested in it, as in `f"{x:{a}}"`,
      // is renamed as well; it is null when the field has no spec.
      case ExprKind::FormattedValue:
        return expr(*as<FormattedValueExpr>(e).value) + opt(as<FormattedValueExpr>(e).format_spec);
      case ExprKind::JoinedStr:
        return exprs(as<JoinedStrExpr>(e).values);
      case ExprKind::Subscript:
        return expr(*as<SubscriptExpr>(e).value) + expr(*as<SubscriptExpr>(e).slice);
      case ExprKind::Slice: {
        auto& x = as<SliceExpr>(e);
        return opt(x.lower) + opt(x.upper) + opt(x.step);
      }
    }
    // Reached just for a kind value that has no case above; such a node is left unchanged and
    // counts 0.
    return 0;
  }

  uint64_t import_aliases(ImportStmt& s) {
    uint64_t count = 0;
    if (!keep_imports_) {
      // The ordinary form changes the path and the `as` name alike: `import a.b as a` becomes
      // `import new.b as new` and counts 2.
      for (Alias* a : s.names) count += dotted(a->name) + opt_ident(a->has_asname, a->asname);
      return count;
    }
    // Hygiene: the module stays; the binding gets the new name.
    List<Alias*> names(arena_.resource());
    // The replacement list is filled separately because pushing into `s.names` would invalidate
    // the loop running over it. The reserved size covers the usual case of no extra alias.
    names.reserve(s.names.size());
    for (Alias* a : s.names) {
      names.push_back(a);
      // An explicit `as` name is the sole binding of its alias, so the path needs no check:
      // `import a.b as c` does not bind `a`.
      if (a->has_asname) {
        count += ident(a->asname);
        continue;
      }
      const std::string_view name = a->name;
      const size_t dot = name.find('.');
      // Without a dot, `find` gives npos and the whole name is the package. Later components are
      // not compared because a plain `import x.a` binds `x`, not `a`.
      const std::string_view package = name.substr(0, dot);
      if (!matches(package, old_)) continue;
      a->has_asname = true;
      a->asname = new_;
      ++count;
      if (dot != std::string_view::npos) {
        // `import a.b` bound `a`: `import a.b as new, a as new` still loads
        // a.b and binds the new name to package a.
        auto* package_alias = arena_.make<Alias>();
        package_alias->name = package;
        package_alias->has_asname = true;
        package_alias->asname = new_;
        // The package alias must directly follow the dotted one. Both bind the new name and the
        // later binding wins, so the reverse order would leave it bound to the submodule. The pair
        // counts as one replacement.
        names.push_back(package_alias);
      }
    }
    // A differing size means at least one package alias was added. Otherwise the in-place edits of
    // the existing aliases are enough and the list stays as it was.
    if (names.size() != s.names.size()) s.names = std::move(names);
    return count;
  }

  // For old name `a`, `from a.b import a as a` becomes `from new.b import new as new` with count 3
  // in the ordinary form, but `from a.b import a as new` with count 1 under hygiene. A relative
  // import such as `from . import a` may have no module to rename.
  uint64_t import_from(ImportFromStmt& s) {
    uint64_t count = 0;
    if (!keep_imports_) {
      if (s.has_module) count += dotted(s.module);
      for (Alias* a : s.names) count += ident(a->name) + opt_ident(a->has_asname, a->asname);
      return count;
    }
    for (Alias* a : s.names) {
      if (a->has_asname) {
        count += ident(a->asname);
      } else if (matches(a->name, old_)) {
        a->has_asname = true;
        a->asname = new_;
        ++count;
      }
    }
    return count;
  }

  uint64_t stmt(Stmt& s) {
    switch (s.kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef: {
        auto& x = as<FunctionDefStmt>(s);
        uint64_t count = ident(x.name) + arguments(*x.args) + exprs(x.decorator_list);
        return count + opt(x.returns) + stmts(x.body);
      }
      case StmtKind::ClassDef: {
        auto& x = as<ClassDefStmt>(s);
        uint64_t count = ident(x.name) + exprs(x.bases) + exprs(x.decorator_list);
        // `class C(metaclass=a)` has its value renamed while the keyword name stays.
        for (Keyword* k : x.keywords) count += expr(*k->value);
        return count + stmts(x.body);
      }
      case StmtKind::Return:
        return opt(as<ReturnStmt>(s).value);
      case StmtKind::Delete:
        return exprs(as<DeleteStmt>(s).targets);
      case StmtKind::Assign:
        return exprs(as<AssignStmt>(s).targets) + expr(*as<AssignStmt>(s).value);
      case StmtKind::TypeAlias:
        return expr(*as<TypeAliasStmt>(s).name) + expr(*as<TypeAliasStmt>(s).value);
      case StmtKind::AugAssign:
        return expr(*as<AugAssignStmt>(s).target) + expr(*as<AugAssignStmt>(s).value);
      case StmtKind::AnnAssign: {
        auto& x = as<AnnAssignStmt>(s);
        return expr(*x.target) + expr(*x.annotation) + opt(x.value);
      }
      case StmtKind::For:
      case StmtKind::AsyncFor: {
        auto& x = as<ForStmt>(s);
        return expr(*x.target) + expr(*x.iter) + stmts(x.body) + stmts(x.orelse);
      }
      case StmtKind::While:
      case StmtKind::If: {
        auto& x = as<WhileIfStmt>(s);
        return expr(*x.test) + stmts(x.body) + stmts(x.orelse);
      }
      case StmtKind::With:
      case StmtKind::AsyncWith: {
        auto& x = as<WithStmt>(s);
        uint64_t count = 0;
        for (WithItem* item : x.items)
          count += expr(*item->context_expr) + opt(item->optional_vars);
        return count + stmts(x.body);
      }
      case StmtKind::Match: {
        auto& x = as<MatchStmt>(s);
        uint64_t count = expr(*x.subject);
        for (MatchCase* c : x.cases) count += pattern(*c->pattern) + opt(c->guard) + stmts(c->body);
        return count;
      }
      case StmtKind::Raise:
        return opt(as<RaiseStmt>(s).exc) + opt(as<RaiseStmt>(s).cause);
      case StmtKind::Try:
      case StmtKind::TryStar: {
        auto& x = as<TryStmt>(s);
        uint64_t count = stmts(x.body);
        for (ExceptHandler* h : x.handlers)
          count += opt(h->type) + opt_ident(h->has_name, h->name) + stmts(h->body);
        return count + stmts(x.orelse) + stmts(x.finalbody);
      }
      case StmtKind::Assert:
        return expr(*as<AssertStmt>(s).test) + opt(as<AssertStmt>(s).msg);
      case StmtKind::Import:
        return import_aliases(as<ImportStmt>(s));
      case StmtKind::ImportFrom:
        return import_from(as<ImportFromStmt>(s));
      case StmtKind::Expr:
        return expr(*as<ExprStmt>(s).value);
      case StmtKind::Global:
      case StmtKind::Nonlocal:
      case StmtKind::Pass:
      case StmtKind::Break:
      case StmtKind::Continue:
        return 0;
    }
    return 0;
  }

 private:
  std::string_view old_;
  std::string_view new_;
  Arena& arena_;
  bool keep_imports_;
};

}  // namespace

uint64_t rename_identifier(Str& identifier, std::string_view old_name, std::string_view new_name) {
  if (!matches(identifier, old_name)) return 0;
  identifier = new_name;
  return 1;
}

// Works on a separate buffer because `rest` views the text of `dotted`, which must not change
// until the loop has ended. Renaming `a` to `x` in "a.b.a" appends "x", ".", "b", ".", "x", giving
// "x.b.x" and a count of 2.
uint64_t rename_dotted_name(Str& dotted, std::string_view old_name, std::string_view new_name) {
  if (dotted.find('.') == Str::npos) return rename_identifier(dotted, old_name, new_name);
  uint64_t count = 0;
  std::string rebuilt;
  std::string_view rest = dotted;
  while (true) {
    const size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    if (matches(part, old_name)) {
      rebuilt += new_name;
      ++count;
    } else {
      rebuilt += part;
    }
    // Tested after the part is appended, so the last component is handled and no trailing dot is
    // added.
    if (dot == std::string_view::npos) break;
    rebuilt += '.';
    rest = rest.substr(dot + 1);
  }
  if (count) dotted = rebuilt;
  return count;
}

uint64_t rename_in_expression(Expr& expression, std::string_view old_name,
                              std::string_view new_name, Arena& arena) {
  return Renamer(old_name, new_name, arena, false).expr(expression);
}
uint64_t rename_in_expressions(List<Expr*>& expressions, std::string_view old_name,
                               std::string_view new_name, Arena& arena) {
  return Renamer(old_name, new_name, arena, false).exprs(expressions);
}
uint64_t rename_in_statement(Stmt& statement, std::string_view old_name, std::string_view new_name,
                             Arena& arena) {
  return Renamer(old_name, new_name, arena, false).stmt(statement);
}
uint64_t rename_in_statements(List<Stmt*>& statements, std::string_view old_name,
                              std::string_view new_name, Arena& arena) {
  return Renamer(old_name, new_name, arena, false).stmts(statements);
}
uint64_t rename_in_arguments(Arguments& arguments, std::string_view old_name,
                             std::string_view new_name, Arena& arena) {
  return Renamer(old_name, new_name, arena, false).arguments(arguments);
}
uint64_t rename_in_comprehensions(List<Comprehension*>& generators, std::string_view old_name,
                                  std::string_view new_name, Arena& arena) {
  return Renamer(old_name, new_name, arena, false).generators(generators);
}
uint64_t rename_in_pattern(Pattern& pattern, std::string_view old_name, std::string_view new_name,
                           Arena& arena) {
  return Renamer(old_name, new_name, arena, false).pattern(pattern);
}
// The one entry point that turns on import preservation; uses of the name outside imports and
// import markers are renamed exactly as in the ordinary form.
uint64_t hygiene_rename_in_statement(Stmt& statement, std::string_view old_name,
                                     std::string_view new_name, Arena& arena) {
  return Renamer(old_name, new_name, arena, true).stmt(statement);
}

// Survivors keep their relative order, and `**` keywords pass through since they have no name to
// test. For example, `outer_bind=o, k=1` becomes `k=1, bound=True`, while `bound=False, k=1`
// becomes `bound=True, k=1`.
void normalize_bound_marker_keywords(List<Keyword*>& keywords, Arena& arena) {
  List<Keyword*> kept(arena.resource());
  // The extra slot is for the appended `bound`, so the list never has to grow while it is filled.
  kept.reserve(keywords.size() + 1);
  bool has_bound = false;
  for (Keyword* k : keywords) {
    if (k->has_arg && k->arg == "outer_bind") continue;
    if (k->has_arg && k->arg == "bound") {
      k->value = make_true(arena);
      has_bound = true;
    }
    kept.push_back(k);
  }
  if (!has_bound) {
    auto* bound = arena.make<Keyword>();
    bound->has_arg = true;
    bound->arg = "bound";
    bound->value = make_true(arena);
    kept.push_back(bound);
  }
  keywords = std::move(kept);
}

}  // namespace tesvaro::materialize_ir

/*
 * Recognises template markers in syntax nodes and records them as package rows. The five recorders
 * cover calls, external bindings, suffixed identifiers, insert decorators and special definitions;
 * each picks a kind, a resource name and flags, finds the innermost scope for its path and ends in
 * add_row. add_row interns the texts, appends the row and advances the source_order held in the
 * shared collector, so the order of recorder calls is the order of the rows. Pyimport and comment
 * calls are also queued in the collector, because lowering builds their own rows after the walk.
 */
#include "template_package_v2/markers.h"

#include <array>
#include <utility>

#include "template_package_v2/names.h"

namespace tesvaro::template_package_v2 {

using pyparse::as;
using pyparse::CallExpr;
using pyparse::Expr;
using pyparse::ExprKind;
using pyparse::Keyword;
using pyparse::List;

namespace {

struct MarkerCall {
  std::string_view name;
  std::string_view kind;
};

// Maps a callee to the kind stored in its marker row. The views point at string literals, whose
// fixed addresses text_id relies on. The kind can differ from the callee's ending: tesvaro_for is
// recorded as unroll.
constexpr std::array<MarkerCall, 13> kMarkerCalls = {{
    {"tesvaro_ref", "ref"},
    {"tesvaro_for", "unroll"},
    {"tesvaro_hole", "hole"},
    {"tesvaro_pass", "pass"},
    {"tesvaro_keep", "keep"},
    {"tesvaro_elif", "elif"},
    {"tesvaro_export", "export"},
    {"tesvaro_import", "import"},
    {"tesvaro_insert", "insert"},
    {"tesvaro_comment", "comment"},
    {"tesvaro_funcargs", "funcargs"},
    {"tesvaro_pyimport", "pyimport"},
    {"tesvaro_bind_external", "bind_external"},
}};

const MarkerCall* marker_call(std::string_view callee) {
  for (const MarkerCall& call : kMarkerCalls) {
    if (call.name == callee) return &call;
  }
  return nullptr;
}

// Returns the first match if a name occurs twice. Entries without an argument name are passed
// over, so a ** unpacking is never matched.
const Keyword* first_keyword(const List<Keyword*>& keywords, std::string_view name) {
  for (const Keyword* keyword : keywords) {
    if (keyword->has_arg && std::string_view(keyword->arg) == name) return keyword;
  }
  return nullptr;
}

// Accepts null and gives "" for it as for any node that is not a Name, so callers need a single
// empty test.
std::string_view name_id(const Expr* expr) {
  if (expr == nullptr || expr->kind != ExprKind::Name) return {};
  return as<pyparse::NameExpr>(*expr).id;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // The length test must come first: for a text shorter than the suffix the subtraction would wrap
  // around.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Reads the keywords leniently: a value of an unexpected form is dropped without an error. The
// marker id, source order and scope id stay 0 here and are filled in by record_marker_call.
PendingPyimport read_pyimport(const CallExpr& call) {
  PendingPyimport pending;
  if (const Keyword* module = first_keyword(call.keywords, "module")) {
    pending.module_path = dotted_name_parts(module->value);
  }
  if (const Keyword* names = first_keyword(call.keywords, "names")) {
    const Expr* value = names->value;
    // Accepts a list, a tuple or one bare Name. Elements that are not Names are left out, so [a,
    // "b"] yields only a.
    if (value->kind == ExprKind::List || value->kind == ExprKind::Tuple) {
      for (const Expr* element : as<pyparse::SequenceExpr>(*value).elts) {
        if (element->kind == ExprKind::Name) {
          pending.names.emplace_back(as<pyparse::NameExpr>(*element).id);
        }
      }
    } else if (value->kind == ExprKind::Name) {
      pending.names.emplace_back(as<pyparse::NameExpr>(*value).id);
    }
  }
  if (const Keyword* as_name = first_keyword(call.keywords, "as_")) {
    if (as_name->value->kind == ExprKind::Name) {
      pending.as_name = std::string(as<pyparse::NameExpr>(*as_name->value).id);
    }
  }
  // Decided by the names actually collected, so names=[] counts as a plain import just like a
  // missing keyword. The dynamic flag below is independent of this one and also covers a call with
  // no module keyword.
  pending.flags.push_back(pending.names.empty() ? Flag::kPlainImport : Flag::kFromImport);
  if (!pending.module_path) pending.flags.push_back(Flag::kDynamicModule);
  return pending;
}

}  // namespace

std::string_view callee_name(const Expr* func) { return name_id(func); }

std::string_view marker_name_argument_or_none(std::string_view callee, const List<Expr*>& args) {
  // The kinds left out are ref, for, comment, funcargs and pyimport; their rows get an empty
  // resource name even when the first argument is a Name.
  static constexpr std::array<std::string_view, 8> kNamed = {
      "tesvaro_hole",   "tesvaro_pass",   "tesvaro_keep",   "tesvaro_elif",
      "tesvaro_export", "tesvaro_import", "tesvaro_insert", "tesvaro_bind_external"};
  bool named = false;
  for (std::string_view name : kNamed) named = named || name == callee;
  if (!named || args.empty()) return {};
  return name_id(args[0]);
}

core::CoreResult<bool> literal_bool_keyword(const List<Keyword*>& keywords, std::string_view name) {
  const Keyword* keyword = first_keyword(keywords, name);
  if (keyword == nullptr) return false;
  const Expr* value = keyword->value;
  // Only a boolean constant returns from this block. A constant of another kind, such as a string,
  // falls through to the same error as a non-constant expression.
  if (value->kind == ExprKind::Constant) {
    const auto& constant = as<pyparse::ConstantExpr>(*value).value;
    if (constant.kind == pyparse::ConstantKind::Bool) return constant.boolean;
  }
  std::string message = "boundary keyword `";
  message.append(name).append("` must be a literal True/False");
  return core::schema_error(std::move(message));
}

// Fills pieces from left to right and stops at the first bad one. A false return can therefore
// leave earlier pieces behind, and the caller should use the vector only on true.
bool literal_ref_path(const List<Expr*>& args, const List<Keyword*>& keywords,
                      std::vector<std::string>& pieces) {
  pieces.clear();
  if (args.size() != 1 || !keywords.empty()) return false;
  const Expr* argument = args[0];
  if (argument->kind != ExprKind::Constant) return false;
  const auto& constant = as<pyparse::ConstantExpr>(*argument).value;
  if (constant.kind != pyparse::ConstantKind::Str) return false;
  std::string_view text = constant.text;
  std::size_t start = 0;
  while (true) {
    // For "a.b" the first dot is at 1, giving piece "a" and start 2; the next search finds no dot,
    // so the rest, "b", is the last piece. A trailing dot leads to one more, empty piece, which is
    // tested like the others.
    std::size_t dot = text.find('.', start);
    std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!is_ascii_identifier(piece)) return false;
    pieces.emplace_back(piece);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

std::optional<std::vector<std::string>> literal_ref_path(const List<Expr*>& args,
                                                         const List<Keyword*>& keywords) {
  std::vector<std::string> pieces;
  if (!literal_ref_path(args, keywords, pieces)) return std::nullopt;
  return pieces;
}

// A linear scan over the few constants seen so far, which saves interning them again for each row.
// Only the start address is compared, not the length or the content, so passing template text or a
// temporary buffer could return the id of a different string.
Id MarkerRecorder::text_id(std::string_view text) {
  for (const auto& [data, id] : text_ids_) {
    if (data == text.data()) return id;
  }
  Id id = intern_string(package_, text);
  text_ids_.emplace_back(text.data(), id);
  return id;
}

// The common end of all five recorders. The returned id is what queued pyimports and comments use
// to refer to their row.
Id MarkerRecorder::add_row(std::string_view kind, std::string_view source_name,
                           std::string_view path, std::string_view statement_path,
                           std::string_view resource_name, Flags flags,
                           const LoweringScope& scope) {
  // The interning order of add_marker_row: kind, source name, owner path.
  // The scope rows, added before the walk in scope order, hold the owner
  // path already interned.
  Id kind_id = text_id(kind);
  Id name_id = text_id(source_name);
  // Uses the scope id as a position in the scope table, which holds because lowering adds the rows
  // in list order. If the table has no such row, the path is interned here instead.
  Id owner = scope.scope_id < package_.scopes.size()
                 ? package_.scopes[scope.scope_id].owner_path
                 : intern_owner_path(package_, scope.owner_path);
  Id marker_id = add_marker_row_interned(package_, collector_.source_order, kind_id, name_id, owner,
                                         scope.scope_id, path, statement_path, resource_name,
                                         std::move(flags));
  collector_.source_order += 1;
  return marker_id;
}

core::CoreStatus MarkerRecorder::record_marker_call(std::string_view callee, const CallExpr& call,
                                                    std::string_view call_path,
                                                    std::string_view statement_path) {
  const MarkerCall* marker = marker_call(callee);
  if (marker == nullptr) return {};
  // The one-argument form is recorded by record_insert_decorator_marker, and only as a decorator,
  // so it adds nothing here.
  if (callee == "tesvaro_insert" && call.args.size() != 2) return {};
  const LoweringScope& scope = innermost_scope(scopes_, call_path);
  Flags flags{Flag::kCallContext};
  if (call_path == statement_path) flags.push_back(Flag::kIsStatementMarker);
  if (callee == "tesvaro_keep") flags.push_back(Flag::kIsMetadataMarker);
  if (callee == "tesvaro_pass" || callee == "tesvaro_import") {
    // Both keywords are checked before add_row, so a failure leaves the tables, the queues and
    // source_order untouched.
    CORE_ASSIGN_OR_RETURN(bool bound, literal_bool_keyword(call.keywords, "bound"));
    if (bound) flags.push_back(Flag::kExplicitBindEnabled);
    CORE_ASSIGN_OR_RETURN(bool outer_bind, literal_bool_keyword(call.keywords, "outer_bind"));
    if (outer_bind) flags.push_back(Flag::kOuterBindEnabled);
  }
  // Taken before add_row advances the counter, so a queued pyimport carries the same source_order
  // as its own marker row.
  Id source_order = collector_.source_order;
  Id marker_id = add_row(marker->kind, marker->name, call_path, statement_path,
                         marker_name_argument_or_none(callee, call.args), std::move(flags), scope);
  // The marker row exists by now whatever the argument is; without a string literal there is just
  // no payload to queue, and so no comment row later.
  if (callee == "tesvaro_comment" && !call.args.empty() &&
      call.args[0]->kind == ExprKind::Constant) {
    const auto& constant = as<pyparse::ConstantExpr>(*call.args[0]).value;
    if (constant.kind == pyparse::ConstantKind::Str) {
      collector_.pending_comments.push_back(PendingComment{std::string(constant.text), marker_id});
    }
  }
  if (callee == "tesvaro_pyimport") {
    PendingPyimport pending = read_pyimport(call);
    pending.marker_id = marker_id;
    pending.source_order = source_order;
    pending.scope_id = scope.scope_id;
    collector_.pending_pyimports.push_back(std::move(pending));
  }
  return {};
}

void MarkerRecorder::record_bind_external_marker(const Expr* value, std::string_view path,
                                                 std::string_view statement_path) {
  // Anything but a plain Name, null included, gives an empty name and adds no row.
  std::string_view name = name_id(value);
  if (name.empty()) return;
  add_row("bind_external", "tesvaro_bind_external", path, statement_path, name,
          {Flag::kCallContext}, innermost_scope(scopes_, path));
}

bool MarkerRecorder::record_identifier_marker(std::string_view text, std::string_view path,
                                              std::string_view statement_path, bool is_use,
                                              bool allow_param_hole) {
  static constexpr std::string_view kArg = "__tesvaro_arg__";
  static constexpr std::string_view kKeep = "__tesvaro_keep__";
  static constexpr std::string_view kParamHole = "__tesvaro_param_hole__";
  // Returns the text before the suffix, provided it is an identifier by itself:
  // item__tesvaro_keep__ has 20 characters and the suffix 16, leaving item. The bare suffix leaves
  // an empty stem.
  auto stem_of = [&](std::string_view suffix) -> std::optional<std::string_view> {
    if (!ends_with(text, suffix)) return std::nullopt;
    std::string_view stem = text.substr(0, text.size() - suffix.size());
    if (!is_ascii_identifier(stem)) return std::nullopt;
    return stem;
  };
  std::string_view kind;
  std::string_view source_name;
  bool metadata = false;
  std::optional<std::string_view> stem;
  if ((stem = stem_of(kArg))) {
    kind = "arg_identifier";
    source_name = "tesvaro_arg_identifier";
    metadata = true;
  } else if ((stem = stem_of(kKeep))) {
    kind = "keep_identifier";
    source_name = "tesvaro_keep_identifier";
    metadata = true;
  } else if (allow_param_hole && (stem = stem_of(kParamHole))) {
    // Without allow_param_hole this suffix is not recognised, and the identifier is reported as no
    // marker.
    kind = "param_hole_identifier";
    source_name = "tesvaro_param_hole_identifier";
  } else {
    return false;
  }
  Flags flags{is_use ? Flag::kIdentifierContext : Flag::kDefinitionalContext};
  if (path == statement_path) flags.push_back(Flag::kIsStatementMarker);
  if (metadata) flags.push_back(Flag::kIsMetadataMarker);
  add_row(kind, source_name, path, statement_path, *stem, std::move(flags),
          innermost_scope(scopes_, path));
  return true;
}

void MarkerRecorder::record_insert_decorator_marker(const Expr* decorator, std::string_view path,
                                                    std::string_view statement_path) {
  // Together with the two-argument rule in record_marker_call, this keeps one insert from being
  // recorded in both forms.
  if (decorator->kind != ExprKind::Call) return;
  const auto& call = as<CallExpr>(*decorator);
  if (name_id(call.func) != "tesvaro_insert" || call.args.size() != 1) return;
  add_row("insert", "tesvaro_insert", path, statement_path,
          marker_name_argument_or_none("tesvaro_insert", call.args), {Flag::kDecoratorContext},
          innermost_scope(scopes_, path));
}

void MarkerRecorder::record_definitional_marker(std::string_view name, std::string_view path,
                                                std::string_view statement_path) {
  static constexpr std::string_view kElif = "tesvaro_elif";
  static constexpr std::string_view kParams = "tesvaro_params";
  std::string_view kind;
  if (name == kElif) {
    kind = "elif";
    // Looks redundant, but it swaps the caller's view for the constant with equal text. add_row
    // passes name on to text_id, which needs an address that stays tied to one text.
    name = kElif;
  } else if (name == kParams) {
    kind = "params";
    name = kParams;
  } else {
    return;
  }
  Flags flags{Flag::kDefinitionalContext};
  if (path == statement_path) flags.push_back(Flag::kIsStatementMarker);
  // The name serves as both source name and resource name, as these definitions have no separate
  // argument to take one from.
  add_row(kind, name, path, statement_path, name, std::move(flags), innermost_scope(scopes_, path));
}

}  // namespace tesvaro::template_package_v2

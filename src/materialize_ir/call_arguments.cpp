/*
 * Builds payloads of call arguments and splices them into a parsed module in place of one hole
 * argument. Two readers make a payload: one from a marked call found by path, one from a dict
 * literal whose string keys become keyword names. The splice cuts the hole's path into its parent
 * and its last segment, and that segment's field name picks the list to edit. The parent is then
 * found in the module, index and nesting are tested, and only after that is the hole erased and
 * copies are inserted. Payload nodes live in the payload's own arena, so the payload must be held
 * until the splice has copied them.
 */
#include "materialize_ir/call_arguments.h"

#include <algorithm>

#include "materialize_ir/nesting.h"
#include "pyparse/deep_copy.h"
#include "pyparse/parser.h"

namespace tesvaro::materialize_ir {

using namespace pyparse;
using core::CoreResult;
using core::CoreStatus;
using core::schema_error;

CoreResult<CallArgumentPayload> read_funcargs_production(const Body& body, std::string_view path) {
  CallArgumentPayload payload;
  payload.arena = std::make_unique<Arena>();
  // The node is read as a copy into the payload's arena, so the pointers taken from the call below
  // stay valid when the payload is moved out and do not depend on `body`.
  CORE_ASSIGN_OR_RETURN(Expr * expression, read_expression_at_path(body, path, *payload.arena));
  if (expression->kind != ExprKind::Call) {
    return schema_error("native funcargs production path did not resolve to a call");
  }
  auto& call = as<CallExpr>(*expression);
  // Stays empty for any callee that is neither a name nor an attribute, which then fails the name
  // test. For an attribute only the last part counts, so `m.tesvaro_funcargs(...)` is accepted.
  std::string_view callee;
  if (call.func->kind == ExprKind::Name) callee = as<NameExpr>(*call.func).id;
  if (call.func->kind == ExprKind::Attribute) callee = as<AttributeExpr>(*call.func).attr;
  if (callee != "tesvaro_funcargs") {
    return schema_error("native funcargs production is not tesvaro_funcargs");
  }
  payload.args.assign(call.args.begin(), call.args.end());
  payload.keywords.assign(call.keywords.begin(), call.keywords.end());
  return payload;
}

namespace {

// True when `text` is a name Python accepts as a keyword argument: the
// whole text parses on its own as one Name (so it is an identifier and not
// a keyword). The Name's id may be the NFKC form of the text; the keyword
// keeps the text itself, the name that the dict entry passed.
bool is_keyword_argument_name(std::string_view text) {
  // These characters can end or continue a line, split statements or start a comment, so a text
  // holding one is refused before the parser sees it.
  if (text.empty() || text.find_first_of("\r\n\\#;") != std::string_view::npos) return false;
  ParseOutcome outcome = parse_python_module(std::string(text) + "\n", "<tesvaro-keyword>");
  if (!outcome.ok() || outcome.module->body.size() != 1) return false;
  const Stmt& statement = *outcome.module->body.front();
  if (statement.kind != StmtKind::Expr) return false;
  const Expr& value = *as<ExprStmt>(statement).value;
  // The range test makes the Name cover the whole text: for "a " the Name ends at 1 while the size
  // is 2, so it is refused. A text such as "None" parses, but as a constant, and fails the kind
  // test.
  return value.kind == ExprKind::Name && value.range.start == 0 && value.range.end == text.size();
}

}  // namespace

CoreResult<CallArgumentPayload> named_variadic_keywords(const Expr& expression) {
  if (expression.kind != ExprKind::Dict) {
    return schema_error("native named-variadic expression payload must be a dict literal");
  }
  const auto& dict = as<DictExpr>(expression);
  // Every entry is checked before anything is built.
  for (size_t i = 0; i < dict.values.size(); ++i) {
    // A null key marks a `**` entry. A key list shorter than the values is treated the same way,
    // so the second loop may index `keys` without a test.
    const Expr* key = i < dict.keys.size() ? dict.keys[i] : nullptr;
    if (!key) {
      return schema_error("native named-variadic expression payload cannot contain ** unpacking");
    }
    if (key->kind != ExprKind::Constant) {
      return schema_error("native named-variadic expression payload keys must be string constants");
    }
    const ConstantValue& value = as<ConstantExpr>(*key).value;
    if (value.kind != ConstantKind::Str) {
      return schema_error("native named-variadic expression payload keys must be strings");
    }
    if (!is_keyword_argument_name(value.text)) {
      return schema_error("native named-variadic expression payload keys must be identifiers");
    }
  }
  CallArgumentPayload payload;
  payload.arena = std::make_unique<Arena>();
  Arena& arena = *payload.arena;
  // Entries keep their dict order and repeated keys are not merged: each gives its own keyword. An
  // empty dict gives a payload without keywords, which at a splice just removes the hole.
  for (size_t i = 0; i < dict.values.size(); ++i) {
    auto* keyword = arena.make<Keyword>();
    keyword->has_arg = true;
    keyword->arg = arena.str(as<ConstantExpr>(*dict.keys[i]).value.text);
    keyword->value = clone_expr(*dict.values[i], arena);
    payload.keywords.push_back(keyword);
  }
  return payload;
}

CoreResult<CallArgumentLocator> split_call_argument_locator(std::string_view path) {
  static constexpr std::string_view kValue = "/value";
  // "body[0]/value/keywords[2]/value" loses its end and splits into parent "body[0]/value" and
  // segment keywords[2]. A path like "body[0]/value" is left as "body[0]", has no slash, and
  // fails.
  if (path.ends_with(kValue)) path.remove_suffix(kValue.size());
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return schema_error("native call-argument splice expected a parent expression path");
  }
  CORE_ASSIGN_OR_RETURN(AstPathSegment last, parse_ast_path_segment(path.substr(slash + 1)));
  return CallArgumentLocator{std::string(path.substr(0, slash)), std::move(last)};
}

namespace {

CoreStatus check_expressions_nesting(std::span<const Expr* const> list, int above) {
  for (const Expr* e : list) {
    // Null elements are the missing keys of `**` entries and add no depth. `above` counts the
    // levels over each element, so only the remaining levels are passed as the limit.
    if (e) CORE_TRY(check_nesting(above, expression_nesting(*e, kMaxTreeDepth - above)));
  }
  return {};
}

CoreStatus check_keywords_nesting(std::span<const Keyword* const> list, int above) {
  for (const Keyword* k : list) {
    // A keyword adds no level of its own: its value is counted at the same level as a positional
    // argument of the same call.
    CORE_TRY(check_nesting(above, expression_nesting(*k->value, kMaxTreeDepth - above)));
  }
  return {};
}

// Removes the element at `index` and inserts copies of `items` there.
template <class T, class Copy>
void replace_element(List<T*>& list, size_t index, std::span<const T* const> items, Copy copy) {
  // After the erase, `index` names the place of the next element, or the end of the list, so the
  // copies land where the hole stood: [a, h, b] with index 1 and items x, y gives [a, x, y, b].
  // With no items the hole just goes.
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  std::vector<T*> copies;
  copies.reserve(items.size());
  for (const T* item : items) copies.push_back(copy(item));
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), copies.begin(), copies.end());
}

// Flattens the entries of all payload dicts into two parallel lists, then puts them in place of
// one `**` entry: {"a": 1, **h} with index 1 and payload {"b": 2, "c": 3} gives {"a": 1, "b": 2,
// "c": 3}.
CoreStatus splice_dict_values(ParsedModule& module, const CallArgumentLocator& locator,
                              std::span<const Expr* const> args,
                              std::span<const Keyword* const> keywords) {
  static constexpr const char* kPayload =
      "native dict-display splice requires dict expression payloads";
  if (!keywords.empty()) return schema_error(kPayload);
  std::vector<const Expr*> keys, values;
  for (const Expr* arg : args) {
    if (arg->kind != ExprKind::Dict) return schema_error(kPayload);
    const auto& dict = as<DictExpr>(*arg);
    for (size_t i = 0; i < dict.values.size(); ++i) {
      // A null key is kept, so a `**` entry inside a payload is still an unpacking after the
      // splice.
      keys.push_back(i < dict.keys.size() ? dict.keys[i] : nullptr);
      values.push_back(dict.values[i]);
    }
  }
  CORE_ASSIGN_OR_RETURN(ExpressionSlot slot,
                        expression_at_path_mut(module.body, locator.parent_path));
  if ((*slot.slot)->kind != ExprKind::Dict) {
    return schema_error("native dict-display path did not resolve to a dict");
  }
  auto& dict = as<DictExpr>(**slot.slot);
  if (!locator.last.index) return schema_error("native dict-display segment requires an index");
  uint64_t index = *locator.last.index;
  // The bounds tests must come before `keys[index]` is read. An entry with a key is an ordinary
  // one, not a hole, and is refused.
  if (index >= dict.values.size() || index >= dict.keys.size() || dict.keys[index]) {
    return schema_error("native dict-display splice expected an unpacking entry");
  }
  CORE_TRY(check_expressions_nesting(keys, slot.depth + 1));
  CORE_TRY(check_expressions_nesting(values, slot.depth + 1));
  Arena& arena = module.arena;
  auto copy = [&](const Expr* e) { return clone_optional_expr(e, arena); };
  // Both lists are edited at the same index with the same number of items, which keeps each key
  // beside its value. The copy must accept null because of the `**` keys.
  replace_element<Expr>(dict.keys, index, keys, copy);
  replace_element<Expr>(dict.values, index, values, copy);
  return {};
}

}  // namespace

CoreStatus splice_call_arguments_at_path(ParsedModule& module, std::string_view path,
                                         std::span<const Expr* const> args,
                                         std::span<const Keyword* const> keywords) {
  CORE_ASSIGN_OR_RETURN(CallArgumentLocator locator, split_call_argument_locator(path));
  const AstPathSegment& last = locator.last;
  // Chosen before the index test below, since the dict splice reports a missing index in its own
  // words.
  if (last.name == "values") return splice_dict_values(module, locator, args, keywords);
  if (!last.index) return schema_error("native call-argument segment requires an index");
  // The range tests below compare the full 64-bit `*last.index`, not this narrowed value, so a
  // huge index cannot wrap into range.
  size_t index = static_cast<size_t>(*last.index);
  Arena& arena = module.arena;
  auto copy_expr = [&](const Expr* e) { return clone_expr(*e, arena); };
  if (last.name == "args") {
    if (!keywords.empty()) {
      return schema_error("native positional call-argument splice received keyword payloads");
    }
    CORE_ASSIGN_OR_RETURN(CallSlot call, call_at_path_mut(module.body, locator.parent_path));
    if (*last.index >= call.call->args.size()) {
      return schema_error("native call argument index is out of range");
    }
    // The arguments sit one level below the call, hence depth + 1. This is the last step that can
    // refuse the splice before the list is changed.
    CORE_TRY(check_expressions_nesting(args, call.depth + 1));
    replace_element<Expr>(call.call->args, index, args, copy_expr);
    return {};
  }
  if (last.name == "keywords") {
    if (!args.empty()) {
      return schema_error("native keyword call-argument splice received positional payloads");
    }
    CORE_ASSIGN_OR_RETURN(CallSlot call, call_at_path_mut(module.body, locator.parent_path));
    if (*last.index >= call.call->keywords.size()) {
      return schema_error("native call keyword index is out of range");
    }
    CORE_TRY(check_keywords_nesting(keywords, call.depth + 1));
    replace_element<Keyword>(call.call->keywords, index, keywords,
                             [&](const Keyword* k) { return clone_keyword(*k, arena); });
    return {};
  }
  // Lists and tuples share one node type, so one branch edits both; any other node kind at the
  // parent path is refused.
  if (last.name == "elts") {
    if (!keywords.empty()) {
      return schema_error("native sequence call-argument splice received keyword payloads");
    }
    CORE_ASSIGN_OR_RETURN(ExpressionSlot slot,
                          expression_at_path_mut(module.body, locator.parent_path));
    Expr& node = **slot.slot;
    if (node.kind != ExprKind::List && node.kind != ExprKind::Tuple) {
      return schema_error("native sequence call-argument path did not resolve to tuple/list");
    }
    auto& sequence = as<SequenceExpr>(node);
    if (*last.index >= sequence.elts.size()) {
      return schema_error("native sequence argument index is out of range");
    }
    CORE_TRY(check_expressions_nesting(args, slot.depth + 1));
    replace_element<Expr>(sequence.elts, index, args, copy_expr);
    return {};
  }
  return schema_error(
      "native call-argument splice expected args[index], keywords[index], or elts[index] "
      "locator");
}

}  // namespace tesvaro::materialize_ir

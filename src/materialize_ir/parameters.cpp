/*
 * Swaps a hole parameter of a function definition for the parameters of a payload, reads such
 * payloads out of a body, and reports holes that are still there. A splice first follows the given
 * path; when that does not lead to a function holding the hole, it searches the whole body. Either
 * way the default order and the nesting are checked while the hole is still in its list, then the
 * hole is replaced by copies, and last the payload's remaining parameters are merged in. The
 * copies live in the receiving module's arena, so the payload can be dropped after the splice.
 */
#include "materialize_ir/parameters.h"

#include <algorithm>

#include "materialize_ir/nesting.h"
#include "pyparse/deep_copy.h"

namespace tesvaro::materialize_ir {

using namespace pyparse;
using core::CoreResult;
using core::CoreStatus;
using core::schema_error;

// Duplicate stems are kept. This also looks at vararg and kwarg, which the hole search does not,
// so a hole name there is reported although no splice can fill it.
std::vector<std::string> unresolved_parameter_hole_stems(const Arguments& arguments) {
  std::vector<std::string> stems;
  auto look = [&](const Arg* arg) {
    // `vararg` and `kwarg` are null when the function has none.
    if (!arg) return;
    std::string_view name = arg->arg;
    // A name that is the bare suffix passes as well and yields an empty stem.
    if (name.size() >= kParameterHoleSuffix.size() && name.ends_with(kParameterHoleSuffix)) {
      stems.emplace_back(name.substr(0, name.size() - kParameterHoleSuffix.size()));
    }
  };
  for (const Parameter& p : arguments.posonlyargs) look(p.arg);
  for (const Parameter& p : arguments.args) look(p.arg);
  for (const Parameter& p : arguments.kwonlyargs) look(p.arg);
  look(arguments.vararg);
  look(arguments.kwarg);
  return stems;
}

CoreStatus check_parameter_holes_resolved(const Arguments& arguments) {
  std::vector<std::string> stems = unresolved_parameter_hole_stems(arguments);
  if (stems.empty()) return {};
  // std::unique drops only neighbouring duplicates, so the sort must come first: b, a, b becomes
  // a, b, b and then a, b.
  std::sort(stems.begin(), stems.end());
  stems.erase(std::unique(stems.begin(), stems.end()), stems.end());
  std::string listed;
  for (size_t i = 0; i < stems.size(); ++i) {
    if (i) listed += ", ";
    listed += stems[i];
  }
  return schema_error("mandatory parameter holes remain unresolved: " + listed);
}

// The checks run from the first segment outwards, so a path such as "body[9]/args" on a short body
// reports the index and not the extra segment.
CoreResult<ParameterPayload> read_parameter_production(const Body& body, std::string_view path) {
  CORE_ASSIGN_OR_RETURN(AstPath segments, parse_ast_path(path));
  if (segments.empty()) return schema_error("parameter production path must resolve to a function");
  const AstPathSegment& first = segments.front();
  if (first.name != "body") {
    return schema_error("native parameter path expected body segment, got `" + first.name + "`");
  }
  if (!first.index) return schema_error("body parameter segment requires an index");
  if (*first.index >= body.size()) {
    return schema_error("native parameter body index is out of range");
  }
  if (segments.size() != 1) {
    return schema_error("parameter production path must point at a function statement");
  }
  const Stmt& statement = *body[*first.index];
  if (statement.kind != StmtKind::FunctionDef && statement.kind != StmtKind::AsyncFunctionDef) {
    return schema_error(std::string("native parameter production expected function, got ") +
                        statement_kind_name(statement));
  }
  // The arena sits behind a unique_ptr, so moving the payload does not move the nodes that
  // `arguments` points to. The copy keeps the payload usable after the body it came from is edited
  // or freed.
  ParameterPayload payload;
  payload.arena = std::make_unique<Arena>();
  payload.arguments = clone_arguments(*as<FunctionDefStmt>(statement).args, *payload.arena);
  return payload;
}

// Looks for one given hole, and only in the three lists whose entries a splice can replace; vararg
// and kwarg are not looked at.
bool arguments_hold_parameter_hole(const Arguments& arguments, std::string_view hole_name) {
  auto is_hole = [&](const Parameter& p) {
    std::string_view name = p.arg->arg;
    // Equal length plus matching start and end means the name is exactly hole name and suffix,
    // without building a string. For hole "h" the name must have 1 + 22 characters; without the
    // length test "h_x" followed by the suffix would match too.
    return name.size() == hole_name.size() + kParameterHoleSuffix.size() &&
           name.starts_with(hole_name) && name.ends_with(kParameterHoleSuffix);
  };
  for (const auto* list : {&arguments.posonlyargs, &arguments.args, &arguments.kwonlyargs}) {
    if (std::any_of(list->begin(), list->end(), is_hole)) return true;
  }
  return false;
}

namespace {

struct HoleOwner {
  // Null when no function holds the hole.
  Arguments* arguments = nullptr;
  int depth = 0;  // suites above the function definition
};

// Statements in list order, depth first, the first match winning: a
// def's own parameters, then its body; the suites of other statements in
// the order body, handlers, cases, orelse, finalbody; expressions are not
// entered. An explicit stack keeps deep if/elif chains off the call stack.
HoleOwner find_owner(Body& body, std::string_view hole_name, int depth) {
  struct Entry {
    Stmt* statement;
    int depth;
  };
  std::vector<Entry> stack;
  auto push = [&](Body& suite, int d) {
    // The stack gives back the last entry first, so a suite is pushed from its end for its first
    // statement to be popped first.
    for (auto it = suite.rbegin(); it != suite.rend(); ++it) stack.push_back({*it, d});
  };
  push(body, depth);
  while (!stack.empty()) {
    Entry entry = stack.back();
    stack.pop_back();
    Stmt& s = *entry.statement;
    // Statements in any suite of this one are one level deeper. In an if/elif/elif chain, where
    // each elif is an If in the orelse of the one before, the depths are 0, 1 and 2.
    int inner = entry.depth + 1;
    // Suites are pushed last first, so that they are searched in order.
    switch (s.kind) {
      case StmtKind::FunctionDef:
      case StmtKind::AsyncFunctionDef: {
        auto& f = as<FunctionDefStmt>(s);
        // The parameters are tested before the body is pushed, so an outer function wins over a
        // nested one that holds the same hole.
        if (arguments_hold_parameter_hole(*f.args, hole_name)) {
          return HoleOwner{f.args, entry.depth};
        }
        push(f.body, inner);
        break;
      }
      case StmtKind::ClassDef:
        push(as<ClassDefStmt>(s).body, inner);
        break;
      case StmtKind::For:
      case StmtKind::AsyncFor:
        push(as<ForStmt>(s).orelse, inner);
        push(as<ForStmt>(s).body, inner);
        break;
      case StmtKind::While:
      case StmtKind::If:
        push(as<WhileIfStmt>(s).orelse, inner);
        push(as<WhileIfStmt>(s).body, inner);
        break;
      case StmtKind::With:
      case StmtKind::AsyncWith:
        push(as<WithStmt>(s).body, inner);
        break;
      case StmtKind::Match: {
        auto& cases = as<MatchStmt>(s).cases;
        // Reversed for the same reason as the statements of a suite: the first case must end up on
        // top of the stack.
        for (auto it = cases.rbegin(); it != cases.rend(); ++it) push((*it)->body, inner);
        break;
      }
      case StmtKind::Try:
      case StmtKind::TryStar: {
        auto& t = as<TryStmt>(s);
        push(t.finalbody, inner);
        push(t.orelse, inner);
        for (auto it = t.handlers.rbegin(); it != t.handlers.rend(); ++it) push((*it)->body, inner);
        push(t.body, inner);
        break;
      }
      default:
        break;
    }
  }
  return HoleOwner{};
}

// The positional payload: posonlyargs then args.
std::vector<const Parameter*> positional_payload(const Arguments& payload) {
  // The result points into the payload and is valid only while that stays unchanged. Both kinds
  // end up in the one list that held the hole, so the payload's own split between them is not
  // kept.
  std::vector<const Parameter*> out;
  for (const Parameter& p : payload.posonlyargs) out.push_back(&p);
  for (const Parameter& p : payload.args) out.push_back(&p);
  return out;
}

// Copies the default along with the name, since a Parameter holds both; a shallow copy would leave
// the target pointing into the payload's arena.
Parameter copy_parameter(const Parameter& p, Arena& arena) {
  Parameter copy(arena.resource());
  copy.arg = clone_arg(*p.arg, arena);
  copy.default_value = clone_optional_expr(p.default_value, arena);
  return copy;
}

// The `ast` tree keeps one list of defaults for posonlyargs and args
// together, belonging to their last parameters: once a parameter has a
// default, every later one must have one too, else the defaults would
// shift onto other parameters.
CoreStatus check_default_order(const Arguments& arguments, List<Parameter>* target, size_t index,
                               const std::vector<const Parameter*>& inserted) {
  // Carried across both lists and never reset, because a default in posonlyargs binds the
  // parameters in args as well.
  bool seen_default = false;
  auto step = [&](const Parameter& p) {
    if (p.default_value) {
      seen_default = true;
      return true;
    }
    return !seen_default;
  };
  for (const auto* list : {&arguments.posonlyargs, &arguments.args}) {
    for (size_t i = 0; i < list->size(); ++i) {
      // Plays the splice through without changing anything: the inserted parameters are stepped in
      // the hole's place and the hole's own default is ignored. With (a, h, b) and the payload
      // (x=1), x sets the flag and b then fails; with an empty payload the hole just drops out.
      if (list == target && i == index) {
        for (const Parameter* p : inserted) {
          if (!step(*p)) goto broken;
        }
        continue;
      }
      if (!step((*list)[i])) goto broken;
    }
  }
  return {};
broken:
  return schema_error(
      "native parameter splice would put a parameter without default after one with a default");
}

// `depth` is the number of suites above the receiving function. The payload is measured against
// what kMaxTreeDepth leaves below that depth, so parameters that fit in a shallow function can be
// refused in a deep one.
CoreStatus check_payload_nesting(const Arguments& payload, int depth) {
  return check_nesting(depth, arguments_nesting(payload, kMaxTreeDepth - depth));
}

// Removes the entry at `index` of `list` and inserts copies of `inserted`.
void replace_parameter(List<Parameter>& list, size_t index,
                       const std::vector<const Parameter*>& inserted, Arena& arena) {
  // After the erase, `index` names the parameter that followed the hole, and the copies go in
  // before it: [a, h, b] at index 1 becomes [a, b] and then [a, x, y, b]. An empty `inserted` only
  // removes the hole.
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  List<Parameter> copies(arena.resource());
  copies.reserve(inserted.size());
  for (const Parameter* p : inserted) copies.push_back(copy_parameter(*p, arena));
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index),
              std::make_move_iterator(copies.begin()), std::make_move_iterator(copies.end()));
}

// A payload without a vararg leaves the function's own in place; only two of them at once are an
// error. merge_kwarg follows the same rule.
CoreStatus merge_vararg(Arguments& arguments, const Arguments& payload, Arena& arena) {
  if (!payload.vararg) return {};
  if (arguments.vararg) {
    return schema_error("native parameter splice would create multiple varargs");
  }
  arguments.vararg = clone_arg(*payload.vararg, arena);
  return {};
}

CoreStatus merge_kwarg(Arguments& arguments, const Arguments& payload, Arena& arena) {
  if (!payload.kwarg) return {};
  if (arguments.kwarg) return schema_error("native parameter splice would create multiple kwargs");
  arguments.kwarg = clone_arg(*payload.kwarg, arena);
  return {};
}

// vararg, then the payload's kwonlyargs appended, then kwarg.
CoreStatus merge_remaining_parameters(Arguments& arguments, const Arguments& payload,
                                      Arena& arena) {
  // A vararg clash stops before any keyword-only parameter is appended, while a kwarg clash is
  // noticed after they are in.
  CORE_TRY(merge_vararg(arguments, payload, arena));
  for (const Parameter& p : payload.kwonlyargs) {
    arguments.kwonlyargs.push_back(copy_parameter(p, arena));
  }
  return merge_kwarg(arguments, payload, arena);
}

// The path form, with the segments from "args" on.
CoreStatus splice_parameters_at_args_path(Arguments& arguments, SegmentSpan segments,
                                          const Arguments& payload, int depth, Arena& arena) {
  // The first "args" is the field of the function, the second segment names the list inside its
  // arguments, as in "args/posonlyargs[0]".
  if (segments.size() != 2 || segments[0].name != "args") {
    return schema_error("native parameter splice expected args/args[index] path");
  }
  const AstPathSegment& slot = segments[1];
  if (!slot.index) return schema_error("parameter splice segment requires an index");
  List<Parameter>* list = nullptr;
  if (slot.name == "args") {
    if (*slot.index >= arguments.args.size()) {
      return schema_error("native parameter arg index is out of range");
    }
    list = &arguments.args;
  } else if (slot.name == "posonlyargs") {
    if (*slot.index >= arguments.posonlyargs.size()) {
      return schema_error("native parameter posonly index is out of range");
    }
    list = &arguments.posonlyargs;
  } else {
    return schema_error("native parameter splice does not support `" + slot.name + "`");
  }
  size_t index = static_cast<size_t>(*slot.index);
  std::vector<const Parameter*> positional = positional_payload(payload);
  // The default check finds the slot by list and index, so it has to see the list before the hole
  // is taken out.
  CORE_TRY(check_default_order(arguments, list, index, positional));
  CORE_TRY(check_payload_nesting(payload, depth));
  replace_parameter(*list, index, positional, arena);
  return merge_remaining_parameters(arguments, payload, arena);
}

// The function definition the path leads to, when it holds the hole; the
// walk reports nothing.
struct PathTarget {
  // Null means the path is of no use, and the caller falls back to searching the body.
  FunctionDefStmt* function = nullptr;
  // A view into the parsed path, which must outlive this object.
  SegmentSpan from_args;
  int depth = 0;
};
PathTarget path_route(Body& body, const AstPath& segments, std::string_view hole_name) {
  size_t k = 0;
  while (k < segments.size() && segments[k].name != "args") ++k;
  // Besides a missing "args", a path that begins with it is refused, because no statement would
  // come before it.
  if (k == segments.size() || k == 0) return {};
  const AstPathSegment& first = segments.front();
  if (first.name != "body" || !first.index || *first.index >= body.size()) return {};
  Stmt* statement = body[*first.index];
  int depth = 0;
  // The segments between the first statement and "args". For "body[0]/body[2]/args/args[1]", k is
  // 2, `rest` is "body[2]", the walk ends at depth 1 and `from_args` is "args/args[1]".
  SegmentSpan rest = SegmentSpan(segments).subspan(1, k - 1);
  while (!rest.empty()) {
    // Each round consumes the segments of one suite and goes one statement deeper, so `depth`
    // counts suites just as find_owner does.
    auto selection = select_suite_statement(*statement, rest);
    if (!selection.ok() || !selection.value()) return {};
    statement = selection.value()->statement;
    rest = selection.value()->rest;
    ++depth;
  }
  if (statement->kind != StmtKind::FunctionDef && statement->kind != StmtKind::AsyncFunctionDef) {
    return {};
  }
  auto& function = as<FunctionDefStmt>(*statement);
  // Earlier edits may have moved statements, so reaching some function is not enough; it must hold
  // this hole.
  if (!arguments_hold_parameter_hole(*function.args, hole_name)) return {};
  return PathTarget{&function, SegmentSpan(segments).subspan(k), depth};
}

}  // namespace

Arguments* find_parameter_hole_owner(Body& body, std::string_view hole_name) {
  return find_owner(body, hole_name, 0).arguments;
}

CoreStatus splice_parameters_at_hole(ParsedModule& module, std::string_view path,
                                     std::string_view hole_name, const Arguments& payload) {
  // A path that does not parse is an error even if the hole could be found by searching.
  CORE_ASSIGN_OR_RETURN(AstPath segments, parse_ast_path(path));
  PathTarget target = path_route(module.body, segments, hole_name);
  // Once the path route is taken its errors are final; the search below is not tried after them.
  if (target.function) {
    return splice_parameters_at_args_path(*target.function->args, target.from_args, payload,
                                          target.depth, module.arena);
  }

  HoleOwner owner = find_owner(module.body, hole_name, 0);
  if (!owner.arguments) {
    return schema_error("native parameter splice could not find matching parameter hole");
  }
  Arguments& arguments = *owner.arguments;
  std::string hole = std::string(hole_name) + std::string(kParameterHoleSuffix);
  // Gives the index of the hole, or the list's size when it is not there.
  auto position = [&](const List<Parameter>& list) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (std::string_view(list[i].arg->arg) == hole) return i;
    }
    return list.size();
  };
  // Stops at the first match, so one call replaces one hole parameter.
  for (List<Parameter>* list : {&arguments.posonlyargs, &arguments.args}) {
    size_t i = position(*list);
    if (i == list->size()) continue;
    std::vector<const Parameter*> positional = positional_payload(payload);
    CORE_TRY(check_default_order(arguments, list, i, positional));
    CORE_TRY(check_payload_nesting(payload, owner.depth));
    replace_parameter(*list, i, positional, module.arena);
    return merge_remaining_parameters(arguments, payload, module.arena);
  }
  // A keyword-only hole takes the payload's keyword-only parameters; there
  // is no place there for positional ones.
  size_t i = position(arguments.kwonlyargs);
  // find_owner has made sure that one of the three lists holds the hole, and the loop above ruled
  // out two, so `i` is a valid index here.
  if (!payload.posonlyargs.empty() || !payload.args.empty()) {
    return schema_error(
        "native parameter splice cannot place positional parameters at a keyword-only hole");
  }
  // No default order check is needed: Python lets keyword-only parameters with and without
  // defaults stand in any order.
  CORE_TRY(check_payload_nesting(payload, owner.depth));
  std::vector<const Parameter*> keyword_only;
  for (const Parameter& p : payload.kwonlyargs) keyword_only.push_back(&p);
  // The keyword-only parameters go where the hole stood. merge_remaining_parameters is not used
  // here, as it would append them a second time.
  replace_parameter(arguments.kwonlyargs, i, keyword_only, module.arena);
  CORE_TRY(merge_vararg(arguments, payload, module.arena));
  return merge_kwarg(arguments, payload, module.arena);
}

}  // namespace tesvaro::materialize_ir

#include "template_package_v2/package.h"

#include <algorithm>
#include <utility>

namespace tesvaro::template_package_v2 {

// ---------------------------------------------------------------------------
// Scope path index.

ScopePathIndex::ScopePathIndex() : nodes_(1) {}

void ScopePathIndex::add(std::string_view path, Id position) {
  std::size_t node = 0;
  if (!path.empty()) {
    std::size_t start = 0;
    while (true) {
      std::size_t slash = path.find('/', start);
      std::string_view piece = path.substr(
          start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      auto found = nodes_[node].children.find(piece);
      if (found == nodes_[node].children.end()) {
        std::size_t child = nodes_.size();
        nodes_[node].children.emplace(std::string(piece), child);
        nodes_.emplace_back();
        node = child;
      } else {
        node = found->second;
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  Node& entry = nodes_[node];
  if (!entry.first) entry.first = position;
  entry.last = position;
}

std::optional<Id> ScopePathIndex::innermost(std::string_view path, Tie tie) const {
  std::optional<Id> best;
  std::size_t best_depth = 0;
  auto consider = [&](const Node& node, std::size_t depth) {
    if (!node.first) return;
    Id candidate = tie == Tie::kFirst ? *node.first : *node.last;
    if (!best || depth > best_depth) {
      best = candidate;
      best_depth = depth;
    } else if (depth == best_depth) {
      best = tie == Tie::kFirst ? std::min(*best, candidate) : std::max(*best, candidate);
    }
  };
  consider(nodes_[0], 0);
  if (path.empty()) return best;
  // A node reached after a piece stands for a prefix of `path` that is
  // followed by "/" in it, or for the whole path.
  std::size_t node = 0;
  std::size_t depth = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view piece = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    auto found = nodes_[node].children.find(piece);
    if (found == nodes_[node].children.end()) break;
    node = found->second;
    if (!piece.empty()) ++depth;
    consider(nodes_[node], depth);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return best;
}

// ---------------------------------------------------------------------------
// Interning.

std::size_t TemplatePackageV2::NamesHash::operator()(
    const std::vector<std::string>& names) const noexcept {
  std::size_t hash = names.size();
  for (const std::string& name : names) {
    hash = hash * 1000003u ^ std::hash<std::string_view>{}(name);
  }
  return hash;
}

Id intern_string(TemplatePackageV2& package, std::string_view text) {
  auto found = package.string_ids.find(text);
  if (found != package.string_ids.end()) return found->second;
  Id id = package.string_table.size();
  package.string_table.emplace_back(text);
  package.string_ids.emplace(std::string(text), id);
  return id;
}

Id intern_owner_path(TemplatePackageV2& package, const std::vector<std::string>& names) {
  auto found = package.path_ids.find(names);
  if (found != package.path_ids.end()) return found->second;
  for (const std::string& name : names) intern_string(package, name);
  Id id = package.path_table.size();
  package.path_table.push_back(names);
  package.path_ids.emplace(names, id);
  return id;
}

Id intern_ast_path(TemplatePackageV2& package, std::string_view ast_path) {
  auto found = package.ast_path_ids.find(ast_path);
  if (found != package.ast_path_ids.end()) return found->second;
  Id id = package.ast_path_table.size();
  package.ast_path_table.emplace_back(ast_path);
  package.ast_path_ids.emplace(std::string(ast_path), id);
  return id;
}

Id intern_binding_set(TemplatePackageV2& package, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  auto found = package.binding_set_ids.find(names);
  if (found != package.binding_set_ids.end()) return found->second;
  BindingSetRow row;
  row.binding_set_id = package.binding_sets.size();
  row.names.reserve(names.size());
  for (const std::string& name : names) row.names.push_back(intern_string(package, name));
  Id id = row.binding_set_id;
  package.binding_sets.push_back(std::move(row));
  package.binding_set_ids.emplace(std::move(names), id);
  return id;
}

void append_head_strings(TemplatePackageV2& package, std::string_view bundle_signature,
                         std::string_view template_key, std::string_view source_summary) {
  for (std::string_view text : {bundle_signature, template_key, source_summary}) {
    Id id = package.string_table.size();
    package.string_table.emplace_back(text);
    package.string_ids.emplace(std::string(text), id);  // keeps an earlier id of the same text
  }
}

// ---------------------------------------------------------------------------
// Adding rows.

Id add_marker_row(TemplatePackageV2& package, Id source_order, std::string_view marker_kind,
                  std::string_view source_name, std::string_view ast_path,
                  std::string_view statement_path, const MarkerScope& scope,
                  std::string_view resource_name, std::vector<std::string> flags) {
  MarkerRow row;
  row.marker_id = package.markers.size();
  row.marker_kind = intern_string(package, marker_kind);
  row.source_name = intern_string(package, source_name);
  row.operation_key = intern_string(package, source_name);
  static const std::vector<std::string> kNoOwner;
  row.owner_path = intern_owner_path(package, scope.owner_path ? *scope.owner_path : kNoOwner);
  row.ast_path = intern_ast_path(package, ast_path);
  row.statement_path = intern_ast_path(package, statement_path);
  if (!resource_name.empty()) row.resource_name = intern_string(package, resource_name);
  row.scope_id = scope.scope_id;
  row.source_order = source_order;
  row.flags = std::move(flags);
  Id id = row.marker_id;
  package.marker_ids.emplace(std::make_pair(row.source_name, row.ast_path), id);  // keeps the first
  package.markers.push_back(std::move(row));
  return id;
}

void add_ref_marker_row(TemplatePackageV2& package, Id marker_id, std::string_view ref_kind,
                        std::string_view context, std::string_view sentinel_attr,
                        const std::optional<std::vector<std::string>>& literal_path,
                        std::vector<std::string> flags) {
  RefMarkerRow row;
  row.ref_marker_id = package.ref_markers.size();
  row.marker_id = marker_id;
  row.ref_kind = intern_string(package, ref_kind);
  row.context = intern_string(package, context);
  if (!sentinel_attr.empty()) row.sentinel_attr = intern_string(package, sentinel_attr);
  if (literal_path) row.literal_path = intern_owner_path(package, *literal_path);
  row.flags = std::move(flags);
  package.ref_markers.push_back(std::move(row));
}

Id add_scope_row(TemplatePackageV2& package, ScopeRow row) {
  row.scope_id = package.scopes.size();
  package.scope_index.add(package.ast_path_table[row.ast_path], row.scope_id);
  Id id = row.scope_id;
  package.scopes.push_back(std::move(row));
  return id;
}

// ---------------------------------------------------------------------------
// Reading.

core::CoreResult<Id> find_marker_id(const TemplatePackageV2& package, std::string_view marker_name,
                                    std::string_view ast_path) {
  auto name = package.string_ids.find(marker_name);
  auto path = package.ast_path_ids.find(ast_path);
  if (name != package.string_ids.end() && path != package.ast_path_ids.end()) {
    auto found = package.marker_ids.find({name->second, path->second});
    if (found != package.marker_ids.end()) return found->second;
  }
  std::string message = "native package marker row is missing for ";
  message.append(marker_name).append(" at ").append(ast_path);
  return core::schema_error(std::move(message));
}

std::vector<std::string_view> resolve_string_ids(const std::vector<std::string>& string_table,
                                                 const std::vector<Id>& ids) {
  std::vector<std::string_view> texts;
  texts.reserve(ids.size());
  for (Id id : ids) texts.emplace_back(string_table.at(id));
  return texts;
}

std::vector<std::string_view> binding_set_names(const TemplatePackageV2& package,
                                                Id binding_set_id) {
  return resolve_string_ids(package.string_table, package.binding_sets.at(binding_set_id).names);
}

std::set<std::string, std::less<>> binding_set_name_set(const TemplatePackageV2& package,
                                                        Id binding_set_id) {
  std::set<std::string, std::less<>> names;
  for (Id id : package.binding_sets.at(binding_set_id).names) {
    names.emplace(package.string_table.at(id));
  }
  return names;
}

std::optional<Id> innermost_scope_id(const TemplatePackageV2& package, std::string_view ast_path) {
  return package.scope_index.innermost(ast_path, ScopePathIndex::Tie::kFirst);
}

}  // namespace tesvaro::template_package_v2

/*
 * Fills and reads the tables of a package: interning turns a text, a name list or a name set into
 * a table position, the row adders store such positions, and the readers turn them back into text.
 * Writers reach the hash index through index_of, which builds it from the tables when it is
 * absent; an interning append must then enter its key there too, or the next lookup would store
 * the entry twice. Ids follow append order, so the order of interning calls decides the numbering.
 * Scope paths go into a separate tree that release_lowering_index leaves in place, so scope
 * lookups work before and after it.
 */
#include "template_package_v2/package.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace tesvaro::template_package_v2 {

// ---------------------------------------------------------------------------
// Flags.

namespace {

// Indexed by the numeric value of Flag, so the entries must follow the enumerators one for one:
// kCallContext is 0 and gives "call_context", kFromImport is 8 and gives "from_import". A new
// enumerator needs its text at the same place and a larger array size; a shifted entry would still
// compile and give wrong texts.
constexpr std::array<std::string_view, 23> kFlagTexts = {
    "call_context",
    "identifier_context",
    "definitional_context",
    "decorator_context",
    "is_statement_marker",
    "is_metadata_marker",
    "explicit_bind_enabled",
    "outer_bind_enabled",
    "from_import",
    "plain_import",
    "dynamic_module",
    "strip_for_executable",
    "preserve_for_commented_source",
    "value_form",
    "sentinel_attribute",
    "statement_context",
    "for_statement",
    "has_else",
    "invalid_signature",
    "simple_target",
    "unsupported_target",
    "literal_domain",
    "external_domain_candidate",
};

}  // namespace

std::string_view flag_text(Flag flag) { return kFlagTexts.at(static_cast<std::size_t>(flag)); }

void Flags::push_back(Flag flag) {
  // Checked before the write because codes_ is a fixed array; on a throw the flags already held
  // stay as they were.
  if (size_ == kCapacity) throw std::length_error("too many flags for one row");
  codes_[size_++] = flag;
}

// ---------------------------------------------------------------------------
// Scope path index.

ScopePathIndex::ScopePathIndex() : nodes_(1) {}

// Walks from the root one piece at a time and creates the nodes that are missing. After "body/0",
// adding "body/1" reuses the "body" node and creates only "1". The empty path skips the walk and
// ends at the root.
void ScopePathIndex::add(std::string_view path, Id position) {
  std::size_t node = 0;
  if (!path.empty()) {
    std::size_t start = 0;
    while (true) {
      std::size_t slash = path.find('/', start);
      // A piece can be empty: "a//b" splits into "a", "" and "b". It gets a node like other
      // pieces, and innermost splits in the same way, so both walks meet the same nodes.
      std::string_view piece = path.substr(
          start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      auto found = nodes_[node].children.find(piece);
      if (found == nodes_[node].children.end()) {
        // Children are held as positions in nodes_, not pointers, because emplace_back may move
        // the nodes. The link is written before the vector grows, and the position it names is
        // filled right after.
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
  // Entries may share a path. The first position is set once and the last is overwritten, which
  // gives the lowest and highest only because positions are added in ascending order.
  if (!entry.first) entry.first = position;
  entry.last = position;
}

// With entries 0 at "", 1 at "body/0" and 2 at "body/0/body/1", looking up "body/0/body/2"
// considers 0 at depth 0, then 1 at depth 2, and stops at the unknown piece "2", so the answer is
// 1. Whole pieces are compared, so "body/0" does not contain "body/01".
std::optional<Id> ScopePathIndex::innermost(std::string_view path, Tie tie) const {
  std::optional<Id> best;
  std::size_t best_depth = 0;
  auto consider = [&](const Node& node, std::size_t depth) {
    // A node may exist only as a step towards a longer path; without an entry of its own it is no
    // candidate.
    if (!node.first) return;
    Id candidate = tie == Tie::kFirst ? *node.first : *node.last;
    if (!best || depth > best_depth) {
      best = candidate;
      best_depth = depth;
    } else if (depth == best_depth) {
      // Two nodes on one walk can have equal depth only through empty pieces, as with "a" and
      // "a/", both of depth 1. The tie is then settled by position across the nodes, not by which
      // was reached last.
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
    // No entry below this node can contain the path, so the best found so far stands.
    if (found == nodes_[node].children.end()) break;
    node = found->second;
    // Matches the depth rule of the header: an empty piece moves the walk on but does not make an
    // entry deeper.
    if (!piece.empty()) ++depth;
    consider(nodes_[node], depth);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return best;
}

// ---------------------------------------------------------------------------
// Interning.

namespace {

// A fast 64-bit hash of bytes, eight at a time: one multiply per word,
// then a final mix (the tables reduce hashes modulo a prime).
std::uint64_t hash_bytes(std::string_view text, std::uint64_t seed) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  // The length goes into the start value because a short tail is padded with zeros: "a" and "a"
  // followed by a zero byte load the same tail word and differ only here.
  std::uint64_t hash = seed ^ (text.size() * kMultiplier);
  const char* data = text.data();
  std::size_t size = text.size();
  // Eleven bytes take one round of eight and a tail of three. memcpy is used since the text need
  // not be aligned for a 64-bit read.
  while (size >= 8) {
    std::uint64_t word;
    std::memcpy(&word, data, 8);
    hash = (hash ^ word) * kMultiplier;
    data += 8;
    size -= 8;
  }
  if (size > 0) {
    std::uint64_t tail = 0;
    std::memcpy(&tail, data, size);
    hash = (hash ^ tail) * kMultiplier;
  }
  // Multiplication carries only towards higher bits, so the high half is folded down to let it
  // affect the low bits as well.
  hash ^= hash >> 32;
  hash *= 0xBF58476D1CE4E5B9ull;
  return hash ^ (hash >> 29);
}

// Chains the names, each hash seeding the next, so order counts. It takes owned strings or views
// and gives equal hashes for equal bytes; the rebuild in index_of hashes views while interning
// hashes strings, and both must land on the same key. Equal hashes do not prove equal lists, so
// callers compare the names too.
template <typename Names>
std::size_t names_hash(const Names& names) {
  std::uint64_t hash = names.size();
  for (const auto& name : names) hash = hash_bytes(name, hash);
  return static_cast<std::size_t>(hash);
}

}  // namespace

// Left implicit so that a plain string_view can be passed to find. The key only views the text;
// one that is stored in a map must view a copy made by keep.
TemplatePackageV2::Index::TextKey::TextKey(std::string_view text)
    : text(text), hash(static_cast<std::size_t>(hash_bytes(text, 0))) {}

// The maps hold the arena's raw pointer. It is declared before them, so it is built first and
// destroyed last, and as a heap object it keeps its address when the Index is moved.
TemplatePackageV2::Index::Index()
    : arena(std::make_unique<std::pmr::monotonic_buffer_resource>()),
      strings(arena.get()),
      ast_paths(arena.get()),
      paths(arena.get()),
      binding_sets(arena.get()),
      markers(arena.get()) {}

// Keys cannot view the table's own strings: when the vector grows, its strings move, and short
// texts usually move with them. Arena copies stay put until the index is destroyed.
std::string_view TemplatePackageV2::Index::keep(std::string_view text) {
  if (text.empty()) return {};
  char* copy = static_cast<char*>(arena->allocate(text.size(), 1));
  std::memcpy(copy, text.data(), text.size());
  return {copy, text.size()};
}

namespace {

// The package's index, built from its tables when there is none (a fresh
// package, or one whose index was released).
TemplatePackageV2::Index& index_of(TemplatePackageV2& package) {
  if (package.index) return *package.index;
  package.index = std::make_unique<TemplatePackageV2::Index>();
  TemplatePackageV2::Index& index = *package.index;
  // Ascending ids make a repeated text keep its lowest id, as during lowering; the head strings
  // can put the same text in the table twice. Looking first also avoids an arena copy for a
  // repeat.
  for (Id id = 0; id < package.string_table.size(); ++id) {
    TemplatePackageV2::Index::TextKey key(package.string_table[id]);
    if (index.strings.find(key) == index.strings.end())
      index.strings.emplace(TemplatePackageV2::Index::TextKey(index.keep(key.text), key.hash), id);
  }
  for (Id id = 0; id < package.ast_path_table.size(); ++id) {
    TemplatePackageV2::Index::TextKey key(package.ast_path_table[id]);
    if (index.ast_paths.find(key) == index.ast_paths.end()) {
      index.ast_paths.emplace(TemplatePackageV2::Index::TextKey(index.keep(key.text), key.hash),
                              id);
    }
  }
  for (Id id = 0; id < package.path_table.size(); ++id) {
    index.paths.emplace(names_hash(package.path_table[id]), id);
  }
  // Hashes the names' texts, not their ids, because intern_sorted_binding_set looks sets up by
  // text before it has ids for them.
  for (const BindingSetRow& row : package.binding_sets) {
    index.binding_sets.emplace(names_hash(resolve_string_ids(package.string_table, row.names)),
                               row.binding_set_id);
  }
  // emplace leaves an existing key alone, so the earliest marker with this name and path stays, as
  // in add_marker_row_interned.
  for (const MarkerRow& row : package.markers) {
    index.markers.emplace(std::make_pair(row.source_name, row.ast_path), row.marker_id);
  }
  return index;
}

}  // namespace

// Views into the tables taken before this call must not be used after it, since shrinking may move
// the strings. Ids stay valid.
void release_lowering_index(TemplatePackageV2& package) {
  package.index.reset();
  // The tables are complete: give back their growth slack, since a
  // registered package lives as long as its engine.
  package.string_table.shrink_to_fit();
  package.path_table.shrink_to_fit();
  package.ast_path_table.shrink_to_fit();
  package.binding_sets.shrink_to_fit();
  package.locators.shrink_to_fit();
  package.records.shrink_to_fit();
  package.scopes.shrink_to_fit();
  package.markers.shrink_to_fit();
  package.pyimport_markers.shrink_to_fit();
  package.managed_imports.shrink_to_fit();
  package.comment_markers.shrink_to_fit();
  package.ref_markers.shrink_to_fit();
  package.unroll_markers.shrink_to_fit();
}

// Only a hint: 1000 entries reserve room for 1000 strings, 1000 AST paths and 500 markers, and the
// maps still grow past that. It also saves memory, as the arena does not reuse bucket arrays
// dropped by a rehash.
void reserve_lowering_index(TemplatePackageV2& package, std::size_t entries) {
  TemplatePackageV2::Index& index = index_of(package);
  index.strings.reserve(entries);
  index.ast_paths.reserve(entries);
  index.markers.reserve(entries / 2);
}

// `text` must not view into string_table: the append may move the strings before the key copy is
// made from it.
Id intern_string(TemplatePackageV2& package, std::string_view text) {
  TemplatePackageV2::Index& index = index_of(package);
  TemplatePackageV2::Index::TextKey key(text);
  auto found = index.strings.find(key);
  if (found != index.strings.end()) return found->second;
  Id id = package.string_table.size();
  package.string_table.emplace_back(text);
  index.strings.emplace(TemplatePackageV2::Index::TextKey(index.keep(text), key.hash), id);
  return id;
}

Id intern_owner_path(TemplatePackageV2& package, const std::vector<std::string>& names) {
  TemplatePackageV2::Index& index = index_of(package);
  std::size_t hash = names_hash(names);
  auto [begin, end] = index.paths.equal_range(hash);
  for (auto it = begin; it != end; ++it) {
    // The multimap yields all paths with this hash; comparing the full list tells a real match
    // from a collision.
    if (package.path_table[it->second] == names) return it->second;
  }
  // path_table holds the names themselves, so these ids are not kept; the calls put the names into
  // the string table and thereby fix their numbering. An empty list adds no strings but still gets
  // a path id.
  for (const std::string& name : names) intern_string(package, name);
  Id id = package.path_table.size();
  package.path_table.push_back(names);
  index.paths.emplace(hash, id);
  return id;
}

Id intern_ast_path(TemplatePackageV2& package, std::string_view ast_path) {
  TemplatePackageV2::Index& index = index_of(package);
  TemplatePackageV2::Index::TextKey key(ast_path);
  auto found = index.ast_paths.find(key);
  if (found != index.ast_paths.end()) return found->second;
  Id id = package.ast_path_table.size();
  package.ast_path_table.emplace_back(ast_path);
  index.ast_paths.emplace(TemplatePackageV2::Index::TextKey(index.keep(ast_path), key.hash), id);
  return id;
}

// Taken by value because it is reordered here: "b", "a", "b" becomes "a", "b" and so shares the id
// of other spellings of that set.
Id intern_binding_set(TemplatePackageV2& package, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return intern_sorted_binding_set(package, names);
}

// Sorting is a precondition that is not checked: "b", "a" would hash and compare differently from
// "a", "b" and get a second id for the same set.
Id intern_sorted_binding_set(TemplatePackageV2& package, const std::vector<std::string>& names) {
  TemplatePackageV2::Index& index = index_of(package);
  std::size_t hash = names_hash(names);
  auto [begin, end] = index.binding_sets.equal_range(hash);
  for (auto it = begin; it != end; ++it) {
    // Uses the id as a position, which holds because binding_set_id is the table length at the
    // time of the append.
    const std::vector<Id>& ids = package.binding_sets[it->second].names;
    bool same = ids.size() == names.size();
    for (std::size_t i = 0; same && i < ids.size(); ++i) {
      same = package.string_table[ids[i]] == names[i];
    }
    if (same) return it->second;
  }
  BindingSetRow row;
  row.binding_set_id = package.binding_sets.size();
  row.names.reserve(names.size());
  for (const std::string& name : names) row.names.push_back(intern_string(package, name));
  Id id = row.binding_set_id;
  package.binding_sets.push_back(std::move(row));
  index.binding_sets.emplace(hash, id);
  return id;
}

void append_head_strings(TemplatePackageV2& package, std::string_view bundle_signature,
                         std::string_view template_key, std::string_view source_summary) {
  TemplatePackageV2::Index& index = index_of(package);
  // Bypasses intern_string on purpose, since that would fold equal texts together. For "x", "x",
  // "y" the table gets positions 0, 1 and 2, while a later intern_string of "x" returns 0.
  for (std::string_view text : {bundle_signature, template_key, source_summary}) {
    Id id = package.string_table.size();
    package.string_table.emplace_back(text);
    TemplatePackageV2::Index::TextKey key(text);
    if (index.strings.find(key) == index.strings.end()) {
      // a text keeps its first id
      index.strings.emplace(TemplatePackageV2::Index::TextKey(index.keep(text), key.hash), id);
    }
  }
}

// ---------------------------------------------------------------------------
// Adding rows.

Id add_marker_row(TemplatePackageV2& package, Id source_order, std::string_view marker_kind,
                  std::string_view source_name, std::string_view ast_path,
                  std::string_view statement_path, const MarkerScope& scope,
                  std::string_view resource_name, Flags flags) {
  // Separate statements fix the numbering; as arguments of a single call, the interning calls
  // could run in an unspecified order.
  Id kind = intern_string(package, marker_kind);
  Id name = intern_string(package, source_name);
  static const std::vector<std::string> kNoOwner;
  // A scope without an owner path gets the id of the empty path, so the row's owner_path always
  // names a real entry.
  Id owner = intern_owner_path(package, scope.owner_path ? *scope.owner_path : kNoOwner);
  return add_marker_row_interned(package, source_order, kind, name, owner, scope.scope_id, ast_path,
                                 statement_path, resource_name, std::move(flags));
}

// source_name must be an id returned by intern_string. find_marker_id looks up the first id of the
// text, so a later duplicate's id would not be found through the index.
Id add_marker_row_interned(TemplatePackageV2& package, Id source_order, Id marker_kind,
                           Id source_name, Id owner_path, Id scope_id, std::string_view ast_path,
                           std::string_view statement_path, std::string_view resource_name,
                           Flags flags) {
  TemplatePackageV2::Index& index = index_of(package);
  MarkerRow row;
  row.marker_id = package.markers.size();
  row.marker_kind = marker_kind;
  row.source_name = source_name;
  row.operation_key = source_name;  // the same text, so the same id
  row.owner_path = owner_path;
  row.ast_path = intern_ast_path(package, ast_path);
  // Interned even when empty, unlike resource_name below, so the field is present in rows added
  // here.
  row.statement_path = intern_ast_path(package, statement_path);
  if (!resource_name.empty()) row.resource_name = intern_string(package, resource_name);
  row.scope_id = scope_id;
  row.source_order = source_order;
  row.flags = std::move(flags);
  Id id = row.marker_id;
  index.markers.emplace(std::make_pair(row.source_name, row.ast_path),
                        id);  // keeps the first
  package.markers.push_back(std::move(row));
  return id;
}

void add_ref_marker_row(TemplatePackageV2& package, Id marker_id, std::string_view ref_kind,
                        std::string_view context, std::string_view sentinel_attr,
                        const std::optional<std::vector<std::string>>& literal_path, Flags flags) {
  add_ref_marker_row(package, marker_id, ref_kind, context, sentinel_attr,
                     literal_path ? &*literal_path : nullptr, flags);
}

// A null literal_path leaves the field absent, whereas a pointer to an empty list stores the id of
// the empty path.
void add_ref_marker_row(TemplatePackageV2& package, Id marker_id, std::string_view ref_kind,
                        std::string_view context, std::string_view sentinel_attr,
                        const std::vector<std::string>* literal_path, Flags flags) {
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

// Overwrites the scope_id passed in. The same number is entered in the path tree, which is why
// innermost can return a scope_id directly. row.ast_path must already be a position in
// ast_path_table, as it is read without a check.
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
  // With an index, two text lookups give the ids that form the marker key. If either text is
  // unknown, no marker can match, so control goes to the error without a scan.
  if (const TemplatePackageV2::Index* index = package.index.get()) {
    auto name = index->strings.find(marker_name);
    auto path = index->ast_paths.find(ast_path);
    if (name != index->strings.end() && path != index->ast_paths.end()) {
      auto found = index->markers.find({name->second, path->second});
      if (found != index->markers.end()) return found->second;
    }
  } else {
    // Scans in ascending order, so the first match is the same row that the index would have kept.
    for (const MarkerRow& row : package.markers) {
      if (package.string_table[row.source_name] == marker_name &&
          package.ast_path_table[row.ast_path] == ast_path) {
        return row.marker_id;
      }
    }
  }
  std::string message = "native package marker row is missing for ";
  message.append(marker_name).append(" at ").append(ast_path);
  return core::schema_error(std::move(message));
}

std::vector<std::string_view> resolve_string_ids(const std::vector<std::string>& string_table,
                                                 const std::vector<Id>& ids) {
  std::vector<std::string_view> texts;
  texts.reserve(ids.size());
  // at throws std::out_of_range for an id outside the table instead of reading past its end.
  for (Id id : ids) texts.emplace_back(string_table.at(id));
  return texts;
}

std::vector<std::string_view> binding_set_names(const TemplatePackageV2& package,
                                                Id binding_set_id) {
  return resolve_string_ids(package.string_table, package.binding_sets.at(binding_set_id).names);
}

std::set<std::string, std::less<>> binding_set_name_set(const TemplatePackageV2& package,
                                                        Id binding_set_id) {
  // Holds copies, so unlike the views of binding_set_names the result may outlive the package;
  // std::less<> allows lookups by string_view.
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

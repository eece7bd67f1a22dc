// The package-v2 form of one template: append-only tables in which every
// repeated text is stored once and referred to by its position.
//
// Every id is a 0-based position in its table, handed out when the entry is
// appended; nothing is ever changed, reordered or removed, so an id stays
// valid for the life of the package. Lowering fills a package through the
// interning and add operations below (which keep the lookup indexes in
// step with the tables); afterwards it is only read. The tables are public
// for reading; only the operations of this header append to them.
//
// By convention strings 0, 1 and 2 are the surface bundle's signature, the
// template key and the source summary: lowering appends them first, each
// as a new entry even when two texts are equal (see append_head_strings).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "composition/core_error.h"

namespace tesvaro::template_package_v2 {

using Id = std::uint64_t;

// The flags a row can carry (plain strings in the snapshot and the
// hand-off; not interned).
enum class Flag : std::uint8_t {
  kCallContext,
  kIdentifierContext,
  kDefinitionalContext,
  kDecoratorContext,
  kIsStatementMarker,
  kIsMetadataMarker,
  kExplicitBindEnabled,
  kOuterBindEnabled,
  kFromImport,
  kPlainImport,
  kDynamicModule,
  kStripForExecutable,
  kPreserveForCommentedSource,
  kValueForm,
  kSentinelAttribute,
  kStatementContext,
  kForStatement,
  kHasElse,
  kInvalidSignature,
  kSimpleTarget,
  kUnsupportedTarget,
  kLiteralDomain,
  kExternalDomainCandidate,
};

// The text of a flag ("call_context", ...).
std::string_view flag_text(Flag flag);

// The flags of a row, in the order the recorder produced them: a few
// one-byte codes kept inline (no row holds more than kCapacity). Reads as
// a sequence of texts.
class Flags {
 public:
  static constexpr std::size_t kCapacity = 7;

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    iterator(const Flags* flags, std::size_t index) : flags_(flags), index_(index) {}
    std::string_view operator*() const { return (*flags_)[index_]; }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }

   private:
    const Flags* flags_;
    std::size_t index_;
  };

  Flags() = default;
  Flags(std::initializer_list<Flag> flags) {
    for (Flag flag : flags) push_back(flag);
  }
  // Appends a flag (an internal fault past kCapacity).
  void push_back(Flag flag);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view operator[](std::size_t index) const { return flag_text(codes_[index]); }
  Flag code(std::size_t index) const { return codes_[index]; }
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size_); }
  bool operator==(const Flags& other) const {
    if (size_ != other.size_) return false;
    for (std::size_t i = 0; i < size_; ++i) {
      if (codes_[i] != other.codes_[i]) return false;
    }
    return true;
  }

 private:
  std::array<Flag, kCapacity> codes_{};
  std::uint8_t size_ = 0;
};

struct BindingSetRow {
  Id binding_set_id = 0;
  std::vector<Id> names;  // string ids, in ascending byte order of the names, unique
};

struct LocatorRow {
  Id locator_id = 0;
  Id ast_path = 0;  // AST-path id
  Id role_key = 0;
  Id authored_summary = 0;
  Id materialization_anchor = 0;
  std::optional<Id> parent_locator_id;  // lowering leaves it absent
};

struct RecordRow {
  Id template_record_id = 0;
  Id surface_key = 0;
  Id locator_id = 0;  // the locator of the same template record
  Id inventory_kind = 0;
  Id owner_path = 0;  // path id of the record's code owner
  Id semantic_summary = 0;
  std::optional<Id> resource_name;  // absent when the record has none
};

struct ScopeRow {
  Id scope_id = 0;
  Id scope_kind = 0;                  // "module", "function", "async_function" or "class"
  Id ast_path = 0;                    // AST-path id; the empty path for the module scope
  Id owner_path = 0;                  // path id
  Id local_bindings = 0;              // binding-set id
  Id arguments = 0;                   // binding-set id
  std::optional<Id> parent_scope_id;  // absent for the module scope
  std::optional<std::uint32_t> start_line;
};

struct MarkerRow {
  Id marker_id = 0;
  Id marker_kind = 0;
  Id source_name = 0;                // the marker name as written
  Id ast_path = 0;                   // AST-path id of the marker's node
  std::optional<Id> statement_path;  // AST-path id; always present in lowered rows
  Id owner_path = 0;                 // path id, from the marker's scope
  Id scope_id = 0;
  Id source_order = 0;
  std::optional<Id> resource_name;  // absent when empty
  Id operation_key = 0;             // always the id of source_name's text
  Flags flags;
};

struct PyimportMarkerRow {
  Id pyimport_marker_id = 0;
  Id marker_id = 0;
  std::optional<Id> module_path;  // path id
  std::vector<Id> names;          // string ids, in call order
  std::optional<Id> as_name;
  Flags flags;
};

struct ManagedImportRow {
  Id managed_import_id = 0;
  Id marker_id = 0;
  Id source_order = 0;
  Id scope_id = 0;
  std::optional<Id> module_path;  // path id
  std::optional<Id> original_symbol;
  Id final_local_name = 0;
  Flags flags;
};

struct CommentMarkerRow {
  Id comment_marker_id = 0;
  Id marker_id = 0;
  Id payload = 0;
  Flags flags;
};

struct RefMarkerRow {
  Id ref_marker_id = 0;
  Id marker_id = 0;
  Id ref_kind = 0;
  Id context = 0;
  std::optional<Id> sentinel_attr;  // absent when empty
  std::optional<Id> literal_path;   // path id
  Flags flags;
};

struct UnrollMarkerRow {
  Id unroll_marker_id = 0;
  Id marker_id = 0;
  Id statement_path = 0;  // AST-path ids from here to body_path
  Id target_ast_path = 0;
  Id iter_ast_path = 0;
  Id domain_ast_path = 0;
  Id body_path = 0;
  std::optional<Id> orelse_path;
  Id target_bindings = 0;  // binding-set id
  Id domain_shape = 0;
  Flags flags;
};

// The lookup index behind innermost_scope_id (and the lowering's own
// innermost-scope search): the scope paths as a tree of their "/"-separated
// pieces, so that a lookup follows the pieces of the path once instead of
// testing every scope. Each node remembers the first and the last entry
// whose path ends there.
class ScopePathIndex {
 public:
  ScopePathIndex();
  // Enters the path of entry `position` (positions are added in order).
  void add(std::string_view path, Id position);

  enum class Tie { kFirst, kLast };
  // The deepest entry whose path is empty, equals `path`, or followed by
  // "/" is a prefix of `path`; depth counts the non-empty pieces of the
  // entry's path. Among entries of equal depth `tie` picks the first or the
  // last one. Nothing when no entry qualifies.
  std::optional<Id> innermost(std::string_view path, Tie tie) const;

 private:
  struct Node {
    std::map<std::string, std::size_t, std::less<>> children;
    std::optional<Id> first;
    std::optional<Id> last;
  };
  std::vector<Node> nodes_;  // nodes_[0] is the empty path
};

struct TemplatePackageV2 {
  std::vector<std::string> string_table;
  std::vector<std::vector<std::string>> path_table;
  std::vector<std::string> ast_path_table;
  std::vector<BindingSetRow> binding_sets;
  std::vector<LocatorRow> locators;
  std::vector<RecordRow> records;
  std::vector<ScopeRow> scopes;
  std::vector<MarkerRow> markers;
  std::vector<PyimportMarkerRow> pyimport_markers;
  std::vector<ManagedImportRow> managed_imports;
  std::vector<CommentMarkerRow> comment_markers;
  std::vector<RefMarkerRow> ref_markers;
  std::vector<UnrollMarkerRow> unroll_markers;

  // Lookup indexes, kept by the operations below. They serve only lookups
  // and are never iterated, so hash maps do (their order cannot show).
  // Keys and nodes live in the index's own arena: one release at the end
  // instead of one per entry.
  struct Index {
    // A text with its hash code, computed once per interning: a miss then
    // looks the text up and enters it without hashing its bytes again, and
    // a lookup skips other keys by their codes before comparing bytes.
    struct TextKey {
      TextKey(std::string_view text);
      TextKey(std::string_view text, std::size_t hash) : text(text), hash(hash) {}
      std::string_view text;
      std::size_t hash;
      bool operator==(const TextKey& other) const {
        return hash == other.hash && text == other.text;
      }
    };
    struct TextHash {
      std::size_t operator()(const TextKey& key) const noexcept { return key.hash; }
    };
    struct PairHash {
      std::size_t operator()(const std::pair<Id, Id>& key) const noexcept {
        return static_cast<std::size_t>((key.first * 0x9E3779B97F4A7C15ull) ^ key.second);
      }
    };
    Index();
    Index(Index&&) noexcept = default;
    Index& operator=(Index&&) = delete;

    // A copy of `text` in the arena, for use as a key.
    std::string_view keep(std::string_view text);

    std::unique_ptr<std::pmr::monotonic_buffer_resource> arena;
    std::pmr::unordered_map<TextKey, Id, TextHash> strings;
    std::pmr::unordered_map<TextKey, Id, TextHash> ast_paths;
    // Hash of a name list -> ids of the paths / binding sets with that hash.
    std::pmr::unordered_multimap<std::size_t, Id> paths;
    std::pmr::unordered_multimap<std::size_t, Id> binding_sets;
    // (source_name string id, ast_path id) -> first marker with both.
    std::pmr::unordered_map<std::pair<Id, Id>, Id, PairHash> markers;
  };
  // Built on first use; released by release_lowering_index once lowering
  // is done (a finished package is only read). Interning into a package
  // whose index was released rebuilds it from the tables first, and
  // find_marker_id then falls back to a scan, so answers never change.
  std::unique_ptr<Index> index;
  // The path of each scope row, for innermost_scope_id.
  ScopePathIndex scope_index;
};

// ---------------------------------------------------------------------------
// Interning: the stored id when the key was seen before; otherwise the
// table's length, after appending the entry.

Id intern_string(TemplatePackageV2& package, std::string_view text);
// Names interned as strings (in list order) only when the path is new.
Id intern_owner_path(TemplatePackageV2& package, const std::vector<std::string>& names);
Id intern_ast_path(TemplatePackageV2& package, std::string_view ast_path);
// Sorted by bytes and deduplicated first; names interned (in sorted order)
// only when the set is new.
Id intern_binding_set(TemplatePackageV2& package, std::vector<std::string> names);
// The same for names already sorted by bytes and without repeats (as the
// scope inventory gives them), without copying them.
Id intern_sorted_binding_set(TemplatePackageV2& package, const std::vector<std::string>& names);

// Appends the three head strings as strings 0, 1 and 2, each a new entry
// even when two of them have the same text (the interning map keeps a
// text's first id), so that readers find them by position. The package
// must be empty.
void append_head_strings(TemplatePackageV2& package, std::string_view bundle_signature,
                         std::string_view template_key, std::string_view source_summary);

// Sizes the index for about `entries` strings and as many AST paths, so
// that filling it does not rehash again and again.
void reserve_lowering_index(TemplatePackageV2& package, std::size_t entries);

// Drops the interning and marker index (a third of a lowered package's
// memory) once no more entries will be added.
void release_lowering_index(TemplatePackageV2& package);

// ---------------------------------------------------------------------------
// Adding rows.

// The parts of a scope that a marker row takes.
struct MarkerScope {
  Id scope_id = 0;
  const std::vector<std::string>* owner_path = nullptr;
};

// Interns, in this order, marker_kind, source_name (also the operation
// key), the scope's owner path, ast_path, statement_path and a non-empty
// resource_name; appends the row and returns its marker_id.
Id add_marker_row(TemplatePackageV2& package, Id source_order, std::string_view marker_kind,
                  std::string_view source_name, std::string_view ast_path,
                  std::string_view statement_path, const MarkerScope& scope,
                  std::string_view resource_name, Flags flags);

// add_marker_row for a caller that has interned marker_kind, source_name
// and the owner path already, in that order (the recorders keep the ids of
// the texts they meet again and again); the rest is interned as above.
Id add_marker_row_interned(TemplatePackageV2& package, Id source_order, Id marker_kind,
                           Id source_name, Id owner_path, Id scope_id, std::string_view ast_path,
                           std::string_view statement_path, std::string_view resource_name,
                           Flags flags);

// Interns ref_kind, context, a non-empty sentinel_attr and the literal path
// (as an owner path), in this order; appends the row.
void add_ref_marker_row(TemplatePackageV2& package, Id marker_id, std::string_view ref_kind,
                        std::string_view context, std::string_view sentinel_attr,
                        const std::optional<std::vector<std::string>>& literal_path, Flags flags);
// The same with the literal path as a pointer (null: absent).
void add_ref_marker_row(TemplatePackageV2& package, Id marker_id, std::string_view ref_kind,
                        std::string_view context, std::string_view sentinel_attr,
                        const std::vector<std::string>* literal_path, Flags flags);

// Appends a scope row (its scope_id is the current count) with ids
// already interned, and enters its path in the scope index.
Id add_scope_row(TemplatePackageV2& package, ScopeRow row);

// ---------------------------------------------------------------------------
// Reading.

// The marker_id of the first marker row whose source_name text is
// `marker_name` and whose AST path is `ast_path`; otherwise the schema error
// "native package marker row is missing for {} at {}".
core::CoreResult<Id> find_marker_id(const TemplatePackageV2& package, std::string_view marker_name,
                                    std::string_view ast_path);

// The strings with these ids, in the given order (views into the table).
std::vector<std::string_view> resolve_string_ids(const std::vector<std::string>& string_table,
                                                 const std::vector<Id>& ids);
// A binding set's names, in stored order (views into the string table).
std::vector<std::string_view> binding_set_names(const TemplatePackageV2& package,
                                                Id binding_set_id);
// A binding set's names as an ordered set of owned strings (byte order).
std::set<std::string, std::less<>> binding_set_name_set(const TemplatePackageV2& package,
                                                        Id binding_set_id);
// The scope_id of the innermost scope row containing `ast_path`: its path
// is empty, equals it, or followed by "/" is a prefix of it; the scope with
// more non-empty pieces wins, the earlier row among equals. Nothing when no
// scope row contains it.
std::optional<Id> innermost_scope_id(const TemplatePackageV2& package, std::string_view ast_path);

}  // namespace tesvaro::template_package_v2

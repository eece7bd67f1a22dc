// The data of one assembly state: occurrences of registered templates, the
// edges and overlays between their records, the six record indexes and the
// satisfied set. Plain C++, no Python and no engine types, so the engine
// state (engine_core/engine_state.h) can hold states by value.
//
// Everything is append-only: rows are never removed or changed, so a
// position handed out (occurrence, edge, overlay index) names the same row
// for the life of the engine. Code that appends must not hold a reference
// or pointer into a list across the append (the vectors may reallocate);
// hold indexes instead.
//
// Key order of the ordered maps: std::string compares through
// std::char_traits<char>, whose comparison is that of unsigned char, so a
// string key orders by the unsigned bytes of its UTF-8 text, a proper
// prefix first ("z" before "\xc3\xa9"); a list key compares element by
// element under that order, a proper prefix first; a pair compares by its
// first string, then its second.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tesvaro::occurrence_store {

// One record of one occurrence: (occurrence index, template record index).
// Ordered by occurrence index, then template record index.
struct RecordRef {
  std::uint64_t occurrence_index = 0;
  std::uint64_t template_record_index = 0;

  friend auto operator<=>(const RecordRef&, const RecordRef&) = default;
  friend bool operator==(const RecordRef&, const RecordRef&) = default;
};

struct Occurrence {
  std::optional<std::uint64_t> parent_occurrence;  // absent for a root
  std::vector<std::string> build_path;
  std::uint64_t template_index = 0;
};

// A child occurrence fills a record of another occurrence.
struct Edge {
  std::string operation_key;  // stored unchecked
  RecordRef target;
  std::uint64_t source_occurrence = 0;
  std::int64_t order = 0;
};

// A name or external value bound to a record.
struct Overlay {
  std::string kind;  // stored unchecked ("identifier", "identifier_suffix", "external", ...)
  std::string source_label;
  RecordRef target;
};

using RecordRefList = std::vector<RecordRef>;
using PathKey = std::vector<std::string>;
using NameKindKey = std::pair<std::string, std::string>;

// Six ordered maps, each from a key to the records filed under it in filing
// order (occurrence order, then record order within one occurrence).
struct RecordIndexes {
  std::map<PathKey, RecordRefList> by_build_path;          // the occurrence's build path
  std::map<std::string, RecordRefList> by_surface;         // surface_key (also "")
  std::map<std::string, RecordRefList> by_resource_name;   // non-empty resource_name
  std::map<std::string, RecordRefList> by_inventory_kind;  // non-empty inventory_kind
  std::map<PathKey, RecordRefList> by_owner;               // code_owner (also [])
  std::map<NameKindKey, RecordRefList> by_name_and_kind;   // both non-empty
};

struct AssemblyState {
  std::vector<Occurrence> occurrences;
  std::vector<Edge> edges;
  std::vector<Overlay> overlays;
  RecordIndexes record_indexes;
  std::set<RecordRef> satisfied;
};

}  // namespace tesvaro::occurrence_store

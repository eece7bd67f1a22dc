// Growing an assembly state and reading its records.
#include "occurrence_store/store.h"

#include <utility>

namespace tesvaro::occurrence_store {

namespace {

// Appends `record` under `key`, creating the key's list when it is new.
template <typename Map, typename Key>
void file_under(Map& map, Key&& key, RecordRef record) {
  // A key already present gets the record at the end of its list, so a list keeps filing order.
  // The key is forwarded only when it is inserted, after the lookup has finished reading it.
  auto it = map.find(key);
  if (it == map.end()) {
    map.emplace(std::forward<Key>(key), RecordRefList{record});
  } else {
    it->second.push_back(record);
  }
}

}  // namespace

// The new index is the size of the occurrence list before the append, and record i is filed as
// {that index, i}. Records are filed in template order, so the refs this call adds to a list
// ascend.
std::uint64_t push_occurrence(AssemblyState& state, std::uint64_t template_index,
                              std::vector<std::string> build_path,
                              std::optional<std::uint64_t> parent_occurrence,
                              const std::vector<RegisteredRecord>& records) {
  const std::uint64_t occurrence_index = state.occurrences.size();
  state.occurrences.push_back(Occurrence{parent_occurrence, std::move(build_path), template_index});
  RecordIndexes& indexes = state.record_indexes;
  // An occurrence without records gets no entry in by_build_path, so a path missing there does not
  // mean that no occurrence has it.
  if (records.empty()) return occurrence_index;
  // The occurrence's key list is found once; every record of it goes there.
  const PathKey& path = state.occurrences.back().build_path;
  auto path_entry = indexes.by_build_path.find(path);
  if (path_entry == indexes.by_build_path.end()) {
    // The iterator stays valid through the loop below, which changes lists and other maps but adds
    // no key to by_build_path.
    path_entry = indexes.by_build_path.emplace(path, RecordRefList{}).first;
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    const RegisteredRecord& record = records[i];
    const RecordRef ref{occurrence_index, i};
    path_entry->second.push_back(ref);
    file_under(indexes.by_surface, record.surface_key, ref);
    // The surface and owner lists take every record, while an empty resource name or inventory
    // kind is left unfiled and the combined list needs both. A record named "x" with an empty kind
    // enters the name list but neither kind list.
    if (!record.resource_name.empty()) {
      file_under(indexes.by_resource_name, record.resource_name, ref);
      if (!record.inventory_kind.empty()) {
        file_under(indexes.by_name_and_kind,
                   NameKindKey{record.resource_name, record.inventory_kind}, ref);
      }
    }
    if (!record.inventory_kind.empty()) {
      file_under(indexes.by_inventory_kind, record.inventory_kind, ref);
    }
    file_under(indexes.by_owner, record.code_owner, ref);
  }
  return occurrence_index;
}

std::uint64_t push_edge(AssemblyState& state, RecordRef target, std::uint64_t source_occurrence,
                        std::string operation_key, std::int64_t order) {
  const std::uint64_t index = state.edges.size();
  state.edges.push_back(Edge{std::move(operation_key), target, source_occurrence, order});
  return index;
}

std::uint64_t push_overlay(AssemblyState& state, std::string kind, std::string source_label,
                           RecordRef target) {
  const std::uint64_t index = state.overlays.size();
  state.overlays.push_back(Overlay{std::move(kind), std::move(source_label), target});
  return index;
}

// Follows the occurrence to its template and the template to the record, testing each index before
// it is used, so success yields a non-null pointer into the engine's template list.
core::CoreResult<const RegisteredRecord*> lookup_record(const EngineState& engine,
                                                        const AssemblyState& state,
                                                        RecordRef record) {
  if (record.occurrence_index >= state.occurrences.size()) {
    return core::stale_handle_error("unknown native occurrence handle");
  }
  // This test comes second, so an out-of-range occurrence is reported as such even on a closed
  // engine.
  if (engine.closed) return core::stale_handle_error("engine handle is already closed");
  const std::uint64_t template_index =
      state.occurrences[static_cast<std::size_t>(record.occurrence_index)].template_index;
  if (template_index >= engine.templates.size()) {
    return core::stale_handle_error("unknown native template handle");
  }
  const RegisteredTemplate& templ = engine.templates[static_cast<std::size_t>(template_index)];
  if (record.template_record_index >= templ.records.size()) {
    return core::stale_handle_error("unknown native template record");
  }
  return &templ.records[static_cast<std::size_t>(record.template_record_index)];
}

core::CoreStatus check_record_ref(const EngineState& engine, const AssemblyState& state,
                                  RecordRef record) {
  CORE_TRY(lookup_record(engine, state, record));
  return {};
}

core::CoreResult<bool> is_record_open(const AssemblyState& state, RecordRef record) {
  if (record.occurrence_index >= state.occurrences.size()) {
    return core::stale_handle_error("unknown native occurrence handle");
  }
  // Satisfied means being in this set, so any ref absent from it counts as open.
  return !state.satisfied.contains(record);
}

core::CoreResult<std::string_view> record_state_label(const AssemblyState& state,
                                                      RecordRef record) {
  CORE_ASSIGN_OR_RETURN(const bool open, is_record_open(state, record));
  return open ? kLiveLabel : kSatisfiedLabel;
}

}  // namespace tesvaro::occurrence_store

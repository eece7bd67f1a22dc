// assembly_state_snapshot (the structural-inventory dict of a whole state,
// locators numbered engine-wide) and assembly_state_index_snapshot (the
// six record indexes). Both read the engine only and build every object
// afresh.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/build.h"
#include "engine_core/classes.h"
#include "engine_core/engine_access.h"
#include "engine_core/function_impls.h"
#include "engine_core/surface_bundle.h"
#include "occurrence_store/module_common.h"
#include "occurrence_store/module_materialization_section.h"
#include "template_extract/template_extract.h"

namespace tesvaro::engine {

using binding::DictBuilder;
using binding::ListBuilder;
using binding::new_int;
using binding::new_str;
using binding::Ref;
using binding::Result;
using occurrence_store::record_ref_to_list;
using occurrence_store::RecordRef;
using occurrence_store::RecordRefList;
using occurrence_store::string_list;

namespace {

// base + local as an exact Python int: a base taken from registered
// templates plus a local id read from a snapshot can pass 2^64 - 1.
Result<Ref> global_id(std::uint64_t base, std::uint64_t local) {
  // The builtin returns true when the sum does not fit in 64 bits. Base 10 and local 3 take the
  // short way and give 13; base 2^64 - 1 and local 1 would wrap to 0, so they are added as Python
  // ints and give 2^64.
  std::uint64_t sum = 0;
  if (!__builtin_add_overflow(base, local, &sum)) return new_int(sum);
  TNE_ASSIGN_OR_RETURN(Ref left, new_int(base));
  TNE_ASSIGN_OR_RETURN(Ref right, new_int(local));
  // PyNumber_Add returns a new reference, or null with a Python error set; check_new turns that
  // into a Ref or an error result.
  return binding::check_new(PyNumber_Add(left.get(), right.get()));
}

// Supplies the "diagnostics" value, a new list on each call so that no two snapshots share one.
Result<Ref> empty_list() {
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  return std::move(list).finish();
}

// Covers all templates registered in the engine, including those the state has no occurrence of,
// because template_id is the position in engine.templates and leaving one out would break that
// numbering for the other sections.
Result<Ref> write_template_rows(const EngineState& engine) {
  TNE_ASSIGN_OR_RETURN(ListBuilder rows, ListBuilder::create());
  for (std::size_t t = 0; t < engine.templates.size(); ++t) {
    const RegisteredTemplate& templ = engine.templates[t];
    TNE_ASSIGN_OR_RETURN(DictBuilder row, DictBuilder::create());
    TNE_TRY(row.set("record_count", new_int(templ.records.size())));
    TNE_TRY(row.set("source_summary", new_str(templ.source_summary)));
    TNE_TRY(row.set("template_id", new_int(t)));
    TNE_TRY(row.set("template_key", new_str(templ.template_key)));
    TNE_TRY(rows.append(std::move(row).finish()));
  }
  return std::move(rows).finish();
}

// Flattens the locators of all templates into one list, in template order and then locator order.
// A locator's position is local to its template; adding locator_id_base makes it engine-wide, so
// with base 7 the third locator (i = 2) gets locator_id 9.
Result<Ref> write_assembly_locators(const EngineState& engine) {
  TNE_ASSIGN_OR_RETURN(ListBuilder rows, ListBuilder::create());
  // The loop addresses these names by position, keys[0] to keys[6]. Inserting or moving a name
  // means renumbering the set_item calls below, or values land under the wrong keys.
  TNE_ASSIGN_OR_RETURN(const auto keys,
                       occurrence_store::RowKeys::create(
                           {"ast_path", "authored_summary", "locator_id", "materialization_anchor",
                            "parent_locator_id", "role_key", "template_id"}));
  for (std::size_t t = 0; t < engine.templates.size(); ++t) {
    const RegisteredTemplate& templ = engine.templates[t];
    for (std::size_t i = 0; i < templ.locators.size(); ++i) {
      const TemplateLocator& locator = templ.locators[i];
      TNE_ASSIGN_OR_RETURN(Ref row, keys.new_row());
      TNE_TRY(occurrence_store::set_item(row.get(), keys[0], new_str(locator.ast_path)));
      TNE_TRY(occurrence_store::set_item(row.get(), keys[1], new_str(locator.authored_summary)));
      TNE_TRY(occurrence_store::set_item(row.get(), keys[2], global_id(templ.locator_id_base, i)));
      TNE_TRY(
          occurrence_store::set_item(row.get(), keys[3], new_str(locator.materialization_anchor)));
      // The parent is stored as a local id and needs the same base as locator_id, or it would
      // point at another template's locator. The test is for presence, so local parent 0 with base
      // 7 gives 7, and only a locator without a parent gets None.
      if (locator.parent_locator_id) {
        TNE_TRY(occurrence_store::set_item(
            row.get(), keys[4], global_id(templ.locator_id_base, *locator.parent_locator_id)));
      } else {
        TNE_TRY(occurrence_store::set_item(row.get(), keys[4], binding::new_none()));
      }
      TNE_TRY(occurrence_store::set_item(row.get(), keys[5], new_str(locator.role_key)));
      TNE_TRY(occurrence_store::set_item(row.get(), keys[6], new_int(t)));
      TNE_TRY(rows.append(std::move(row)));
    }
  }
  return std::move(rows).finish();
}

// An occurrence's id is its position in state.occurrences, and parent_occurrence_id uses the same
// numbering, as do the occurrence indexes in the record rows. An occurrence without a parent gets
// None.
Result<Ref> write_assembly_occurrences(const AssemblyState& state) {
  TNE_ASSIGN_OR_RETURN(ListBuilder rows, ListBuilder::create());
  TNE_ASSIGN_OR_RETURN(const auto keys,
                       occurrence_store::RowKeys::create(
                           {"build_path", "occurrence_id", "parent_occurrence_id", "template_id"}));
  for (std::size_t o = 0; o < state.occurrences.size(); ++o) {
    const occurrence_store::Occurrence& occurrence = state.occurrences[o];
    TNE_ASSIGN_OR_RETURN(Ref row, keys.new_row());
    TNE_TRY(occurrence_store::set_item(row.get(), keys[0], string_list(occurrence.build_path)));
    TNE_TRY(occurrence_store::set_item(row.get(), keys[1], new_int(o)));
    TNE_TRY(occurrence_store::set_item(row.get(), keys[2],
                                       occurrence.parent_occurrence
                                           ? new_int(*occurrence.parent_occurrence)
                                           : Result<Ref>(binding::new_none())));
    // Same numbering as template_id in the template and locator rows, so the sections can be
    // joined on it.
    TNE_TRY(occurrence_store::set_item(row.get(), keys[3], new_int(occurrence.template_index)));
    TNE_TRY(rows.append(std::move(row)));
  }
  return std::move(rows).finish();
}

// The str objects of one template's records, made once per call and shared
// by the rows of every occurrence of that template (str is immutable; the
// lists and dicts around them are fresh per row).
struct RecordTexts {
  // These references are owned by the struct; rows receive clones, so the originals stay available
  // for the next occurrence of the template.
  Ref inventory_kind;
  Ref resource_name;
  Ref semantic_summary;
  Ref surface_key;
  // Held as separate str objects and not as a finished list: a list is mutable, and one shared
  // between rows would let a change to one row show up in others.
  std::vector<Ref> code_owner;
};

// The result lines up with templ.records: entry i holds the texts of record i, which
// write_assembly_records relies on when it indexes both with the same i. On failure the objects
// made so far are released with the vector.
Result<std::vector<RecordTexts>> record_texts(const RegisteredTemplate& templ) {
  std::vector<RecordTexts> texts;
  texts.reserve(templ.records.size());
  for (const RegisteredRecord& record : templ.records) {
    RecordTexts entry;
    TNE_ASSIGN_OR_RETURN(entry.inventory_kind, new_str(record.inventory_kind));
    TNE_ASSIGN_OR_RETURN(entry.resource_name, new_str(record.resource_name));
    TNE_ASSIGN_OR_RETURN(entry.semantic_summary, new_str(record.semantic_summary));
    TNE_ASSIGN_OR_RETURN(entry.surface_key, new_str(record.surface_key));
    for (const std::string& segment : record.code_owner) {
      TNE_ASSIGN_OR_RETURN(Ref text, new_str(segment));
      entry.code_owner.push_back(std::move(text));
    }
    texts.push_back(std::move(entry));
  }
  return texts;
}

// Clones rather than moves, since the same items are used again for later rows. The list itself is
// new on each call.
Result<Ref> list_of(const std::vector<Ref>& items) {
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  for (const Ref& item : items) TNE_TRY(list.append(item.clone()));
  return std::move(list).finish();
}

// Writes one row per record of the template behind each occurrence. Two occurrences of a template
// with 3 records give 6 rows, with record_id from [0, 0] to [0, 2] and then [1, 0] to [1, 2],
// while the texts of that template are built once.
Result<Ref> write_assembly_records(const EngineState& engine, const AssemblyState& state) {
  TNE_ASSIGN_OR_RETURN(ListBuilder rows, ListBuilder::create());
  TNE_ASSIGN_OR_RETURN(
      const auto keys,
      occurrence_store::RowKeys::create(
          {"code_owner", "inventory_kind", "locator_id", "occurrence_id", "record_id",
           "resource_name", "semantic_summary", "state", "surface_key", "template_record_id"}));
  TNE_ASSIGN_OR_RETURN(const auto state_keys,
                       occurrence_store::RowKeys::create({"satisfied", "visible"}));
  // Filled on demand, so only templates that occur in this state have their texts made, and all of
  // it is dropped when the call returns.
  std::map<std::uint64_t, std::vector<RecordTexts>> texts_by_template;
  // Sized to the number of occurrences, which bounds the indexes asked of it below.
  occurrence_store::IndexInts ints(state.occurrences.size());
  for (std::size_t o = 0; o < state.occurrences.size(); ++o) {
    const std::uint64_t template_index = state.occurrences[o].template_index;
    // Relies on the state's rule that template_index is a valid position in engine.templates; the
    // value is used directly as an index.
    const RegisteredTemplate& templ = engine.templates[static_cast<std::size_t>(template_index)];
    auto texts = texts_by_template.find(template_index);
    if (texts == texts_by_template.end()) {
      TNE_ASSIGN_OR_RETURN(std::vector<RecordTexts> made, record_texts(templ));
      // The iterator returned by emplace points at the new entry, so the loop below reads the
      // texts the same way whether they were just made or found.
      texts = texts_by_template.emplace(template_index, std::move(made)).first;
    }
    for (std::size_t i = 0; i < templ.records.size(); ++i) {
      const RegisteredRecord& record = templ.records[i];
      const RecordTexts& text = texts->second[i];
      const RecordRef ref{o, i};
      // The state keeps only the set of satisfied records; visible is not stored but is the
      // opposite of membership, so exactly one of the two flags is True in a row.
      const bool satisfied = state.satisfied.contains(ref);
      // The inner dict is made anew for each record, as it is mutable; only its two keys and the
      // bool singletons are shared.
      TNE_ASSIGN_OR_RETURN(Ref state_dict, state_keys.new_row());
      TNE_TRY(occurrence_store::set_item(state_dict.get(), state_keys[0],
                                         binding::new_bool(satisfied)));
      TNE_TRY(occurrence_store::set_item(state_dict.get(), state_keys[1],
                                         binding::new_bool(!satisfied)));
      TNE_ASSIGN_OR_RETURN(Ref row, keys.new_row());
      TNE_TRY(occurrence_store::set_item(row.get(), keys[0], list_of(text.code_owner)));
      TNE_TRY(occurrence_store::set_item(row.get(), keys[1], text.inventory_kind.clone()));
      // The record's locator_id is local to its template. Adding the template's base gives the
      // number that write_assembly_locators uses, so a record row can be matched to its locator
      // row.
      TNE_TRY(occurrence_store::set_item(row.get(), keys[2],
                                         global_id(templ.locator_id_base, record.locator_id)));
      // The int for this occurrence comes from the shared pool, and record_id on the next line
      // takes its first element from the same pool.
      TNE_TRY(occurrence_store::set_item(row.get(), keys[3], ints.get(o)));
      TNE_TRY(occurrence_store::set_item(row.get(), keys[4], record_ref_to_list(ref, ints)));
      TNE_TRY(occurrence_store::set_item(row.get(), keys[5], text.resource_name.clone()));
      TNE_TRY(occurrence_store::set_item(row.get(), keys[6], text.semantic_summary.clone()));
      TNE_TRY(occurrence_store::set_item(row.get(), keys[7], std::move(state_dict)));
      TNE_TRY(occurrence_store::set_item(row.get(), keys[8], text.surface_key.clone()));
      // The position within the template, equal to the second element of record_id.
      TNE_TRY(occurrence_store::set_item(row.get(), keys[9], new_int(i)));
      TNE_TRY(rows.append(std::move(row)));
    }
  }
  return std::move(rows).finish();
}

// edge_id is the position in state.edges, the same number the materialization plan gives in its
// operation rows. The order is written as a signed number, the ids as unsigned ones.
Result<Ref> write_assembly_edges(const AssemblyState& state) {
  TNE_ASSIGN_OR_RETURN(ListBuilder rows, ListBuilder::create());
  for (std::size_t e = 0; e < state.edges.size(); ++e) {
    const occurrence_store::Edge& edge = state.edges[e];
    TNE_ASSIGN_OR_RETURN(DictBuilder row, DictBuilder::create());
    TNE_TRY(row.set("edge_id", new_int(e)));
    TNE_TRY(row.set("operation_key", new_str(edge.operation_key)));
    TNE_TRY(row.set("order", binding::new_int_signed(edge.order)));
    TNE_TRY(row.set("source_occurrence_id", new_int(edge.source_occurrence)));
    TNE_TRY(row.set("target_record_id", record_ref_to_list(edge.target)));
    TNE_TRY(rows.append(std::move(row).finish()));
  }
  return std::move(rows).finish();
}

// overlay_id is the position in state.overlays and counts separately from edge_id, so both
// sequences start at 0.
Result<Ref> write_assembly_overlays(const AssemblyState& state) {
  TNE_ASSIGN_OR_RETURN(ListBuilder rows, ListBuilder::create());
  for (std::size_t v = 0; v < state.overlays.size(); ++v) {
    const occurrence_store::Overlay& overlay = state.overlays[v];
    TNE_ASSIGN_OR_RETURN(DictBuilder row, DictBuilder::create());
    TNE_TRY(row.set("kind", new_str(overlay.kind)));
    TNE_TRY(row.set("overlay_id", new_int(v)));
    TNE_TRY(row.set("source_label", new_str(overlay.source_label)));
    TNE_TRY(row.set("target_record_id", record_ref_to_list(overlay.target)));
    TNE_TRY(rows.append(std::move(row).finish()));
  }
  return std::move(rows).finish();
}

// Keeps the order of the stored list. Using the caller's `ints` lets references to one occurrence
// share its int across all the lists of a result.
Result<Ref> record_refs_to_list(const RecordRefList& refs, occurrence_store::IndexInts& ints) {
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  for (const RecordRef ref : refs) TNE_TRY(list.append(record_ref_to_list(ref, ints)));
  return std::move(list).finish();
}

// Overloads on the key type of an index, which let one write_index template serve all of them: a
// path becomes a list of str, a plain string a str, and a pair a two-item list. An index with a
// new key type needs an overload here.
Result<Ref> key_object(const occurrence_store::PathKey& key) { return string_list(key); }
Result<Ref> key_object(const std::string& key) { return new_str(key); }
Result<Ref> key_object(const occurrence_store::NameKindKey& key) {
  return string_list({key.first, key.second});
}

// One {"key", "records"} entry per key of `index`, in key order.
template <typename Map>
Result<Ref> write_index(const Map& index, occurrence_store::IndexInts& ints) {
  // Works for any map whose keys key_object accepts and whose values are record reference lists.
  // An empty index gives an empty list, not None, and keys are written as values of "key" because
  // a list cannot be a Python dict key.
  TNE_ASSIGN_OR_RETURN(ListBuilder entries, ListBuilder::create());
  TNE_ASSIGN_OR_RETURN(const auto keys, occurrence_store::RowKeys::create({"key", "records"}));
  for (const auto& [key, refs] : index) {
    TNE_ASSIGN_OR_RETURN(Ref entry, keys.new_row());
    TNE_TRY(occurrence_store::set_item(entry.get(), keys[0], key_object(key)));
    TNE_TRY(occurrence_store::set_item(entry.get(), keys[1], record_refs_to_list(refs, ints)));
    TNE_TRY(entries.append(std::move(entry)));
  }
  return std::move(entries).finish();
}

}  // namespace

// assembly_state_snapshot(engine, state)
Result<Ref> assembly_state_snapshot_impl(PyObject*, const binding::Args& args) {
  TNE_ASSIGN_OR_RETURN(SharedEngine engine, engine_arg_shared(args, 0));
  TNE_ASSIGN_OR_RETURN(auto state, extract_assembly_state_handle(args.get(1)));
  // The handle is checked before the bundle, so a closed engine or a foreign state is reported
  // first.
  TNE_ASSIGN_OR_RETURN(const AssemblyState* found,
                       occurrence_store::checked_state(*engine, state->owner_id, state->index));
  // Needed before any section is built, because the bundle is dereferenced for the
  // "surface_bundle" section.
  if (!engine->surface_bundle) {
    return binding::schema_error("surface bundle has not been registered");
  }
  TNE_ASSIGN_OR_RETURN(DictBuilder snapshot, DictBuilder::create());
  // The order of these calls is the key order of the returned dict. The first section that fails
  // ends the call, and the partly built dict is released, so Python gets a full snapshot or an
  // error.
  TNE_TRY(snapshot.set("schema", new_str(template_extract::STRUCTURAL_INVENTORY_SCHEMA)));
  TNE_TRY(snapshot.set("surface_bundle", surface_bundle_to_dict(*engine->surface_bundle)));
  // Templates and locators describe the whole engine, while the sections from occurrences to
  // overlays describe the one state. Two states of one engine therefore show the same rows here,
  // and registering another template lengthens both sections.
  TNE_TRY(snapshot.set("templates", write_template_rows(*engine)));
  TNE_TRY(snapshot.set("locators", write_assembly_locators(*engine)));
  TNE_TRY(snapshot.set("occurrences", write_assembly_occurrences(*found)));
  TNE_TRY(snapshot.set("records", write_assembly_records(*engine, *found)));
  TNE_TRY(snapshot.set("edges", write_assembly_edges(*found)));
  TNE_TRY(snapshot.set("overlays", write_assembly_overlays(*found)));
  // This section and the diagnostics below hold only empty values here; the filled plan is what
  // assembly_state_materialization_plan_snapshot returns.
  TNE_TRY(snapshot.set("materialization", occurrence_store::empty_materialization_section()));
  TNE_TRY(snapshot.set("diagnostics", empty_list()));
  return std::move(snapshot).finish();
}

// assembly_state_index_snapshot(engine, state)
Result<Ref> assembly_state_index_snapshot_impl(PyObject*, const binding::Args& args) {
  TNE_ASSIGN_OR_RETURN(SharedEngine engine, engine_arg_shared(args, 0));
  TNE_ASSIGN_OR_RETURN(auto state, extract_assembly_state_handle(args.get(1)));
  TNE_ASSIGN_OR_RETURN(const AssemblyState* found,
                       occurrence_store::checked_state(*engine, state->owner_id, state->index));
  // The indexes are read as the state holds them and are not rebuilt here, so the snapshot shows
  // what lookups through them would see. No surface bundle is needed for this call.
  const occurrence_store::RecordIndexes& indexes = found->record_indexes;
  // One pool for all six indexes, as a record can be listed in several of them. It is sized by the
  // occurrence count, so a record reference in an index must name an existing occurrence of this
  // state.
  occurrence_store::IndexInts ints(found->occurrences.size());
  TNE_ASSIGN_OR_RETURN(DictBuilder snapshot, DictBuilder::create());
  // The six keys are set in this fixed order and are present even when their index is empty.
  TNE_TRY(snapshot.set("by_build_path", write_index(indexes.by_build_path, ints)));
  TNE_TRY(snapshot.set("by_surface", write_index(indexes.by_surface, ints)));
  TNE_TRY(snapshot.set("by_resource_name", write_index(indexes.by_resource_name, ints)));
  TNE_TRY(snapshot.set("by_inventory_kind", write_index(indexes.by_inventory_kind, ints)));
  TNE_TRY(snapshot.set("by_owner", write_index(indexes.by_owner, ints)));
  TNE_TRY(snapshot.set("by_name_and_kind", write_index(indexes.by_name_and_kind, ints)));
  return std::move(snapshot).finish();
}

}  // namespace tesvaro::engine

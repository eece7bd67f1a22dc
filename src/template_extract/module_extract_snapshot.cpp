// extract_template_snapshot: compiles a template source and writes its
// one-template structural-inventory dict; registers nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/build.h"
#include "binding/error.h"
#include "binding/ref.h"
#include "engine_core/core_error_map.h"
#include "engine_core/engine_access.h"
#include "engine_core/function_impls.h"
#include "engine_core/surface_bundle.h"
#include "occurrence_store/module_materialization_section.h"
#include "template_extract/template_extract.h"

namespace tesvaro::engine {

using binding::check_new;
using binding::check_status;
using binding::DictBuilder;
using binding::ListBuilder;
using binding::new_int;
using binding::new_str;
using binding::Ref;
using binding::Result;
using binding::schema_error;
using binding::Status;
using template_extract::TemplateRecord;

namespace {

// The row keys, made once per snapshot rather than once per row.
enum RowKey : std::size_t {
  // Each enumerator is the index of its text in kRowKeyTexts and of its str object in keys_. A new
  // key must go in at the same position in both lists, or every later key is written under the
  // wrong name.
  kAstPath,
  kAuthoredSummary,
  kBuildPath,
  kCodeOwner,
  kInventoryKind,
  kLocatorId,
  kMaterializationAnchor,
  kOccurrenceId,
  kParentLocatorId,
  kParentOccurrenceId,
  kRecordCount,
  kRecordId,
  kResourceName,
  kRoleKey,
  kSatisfied,
  kSemanticSummary,
  kSourceSummary,
  kState,
  kSurfaceKey,
  kTemplateId,
  kTemplateKey,
  kTemplateRecordId,
  kVisible,
  // Must stay last, because its value is the number of keys and sizes both arrays.
  kRowKeyCount
};

// The texts follow the order of RowKey. One text too many fails to compile, but one too few
// compiles and leaves an empty string_view at the end.
constexpr std::array<std::string_view, kRowKeyCount> kRowKeyTexts = {"ast_path",
                                                                     "authored_summary",
                                                                     "build_path",
                                                                     "code_owner",
                                                                     "inventory_kind",
                                                                     "locator_id",
                                                                     "materialization_anchor",
                                                                     "occurrence_id",
                                                                     "parent_locator_id",
                                                                     "parent_occurrence_id",
                                                                     "record_count",
                                                                     "record_id",
                                                                     "resource_name",
                                                                     "role_key",
                                                                     "satisfied",
                                                                     "semantic_summary",
                                                                     "source_summary",
                                                                     "state",
                                                                     "surface_key",
                                                                     "template_id",
                                                                     "template_key",
                                                                     "template_record_id",
                                                                     "visible"};

// Makes the rows of the "templates", "occurrences", "locators" and "records" lists. Key strings,
// row prototypes and repeated value strings are made once and shared, so a row costs little more
// than a dict copy and its own values. One writer serves one snapshot and is obtained only through
// create(), since its methods need the keys and prototypes in place.
class RowWriter {
 public:
  static Result<RowWriter> create() {
    RowWriter writer;
    // The keys must come first, because prototype() and set() below read keys_. If any step fails,
    // the error is returned and the half-built writer is dropped.
    for (std::size_t i = 0; i < kRowKeyCount; ++i) {
      TNE_ASSIGN_OR_RETURN(writer.keys_[i], new_str(kRowKeyTexts[i]));
    }
    // Row prototypes: a copy of one is a dict with all its keys in place, in
    // order, made in one allocation; the rows then only replace values.
    TNE_ASSIGN_OR_RETURN(
        writer.locator_row_,
        writer.prototype({kAstPath, kAuthoredSummary, kLocatorId, kMaterializationAnchor,
                          kParentLocatorId, kRoleKey, kTemplateId}));
    // The order of this list is the key order of every record row. A key that locators_and_records
    // does not replace stays None in the output.
    TNE_ASSIGN_OR_RETURN(writer.record_row_,
                         writer.prototype({kCodeOwner, kInventoryKind, kLocatorId, kOccurrenceId,
                                           kRecordId, kResourceName, kSemanticSummary, kState,
                                           kSurfaceKey, kTemplateRecordId}));
    // Every record starts with the same state, so it is built once here and copied for each row.
    TNE_ASSIGN_OR_RETURN(writer.state_, check_new(PyDict_New()));
    TNE_TRY(writer.set(writer.state_, kSatisfied, binding::new_bool(false)));
    TNE_TRY(writer.set(writer.state_, kVisible, binding::new_bool(true)));
    return writer;
  }

  // The "templates" list: one row.
  Result<Ref> templates(std::uint64_t record_count, std::string_view source_summary,
                        std::string_view template_key) const {
    // There is a single template row, so it is built directly without a prototype. Its template_id
    // 0 is the id that the occurrence row and every locator refer to.
    TNE_ASSIGN_OR_RETURN(Ref row, check_new(PyDict_New()));
    TNE_TRY(set(row, kRecordCount, new_int(record_count)));
    TNE_TRY(set(row, kSourceSummary, new_str(source_summary)));
    TNE_TRY(set(row, kTemplateId, new_int(0)));
    TNE_TRY(set(row, kTemplateKey, new_str(template_key)));
    return one_item_list(std::move(row));
  }

  // The "occurrences" list: the template's one occurrence.
  Result<Ref> occurrences() const {
    // Occurrence 0 belongs to template 0, has the build path ["Template"] and has None as its
    // parent. Record rows refer to it through their occurrence_id of 0.
    TNE_ASSIGN_OR_RETURN(Ref row, check_new(PyDict_New()));
    TNE_ASSIGN_OR_RETURN(Ref template_name, new_str("Template"));
    TNE_TRY(set(row, kBuildPath, one_item_list(std::move(template_name))));
    TNE_TRY(set(row, kOccurrenceId, new_int(0)));
    TNE_TRY(set(row, kParentOccurrenceId, binding::new_none()));
    TNE_TRY(set(row, kTemplateId, new_int(0)));
    return one_item_list(std::move(row));
  }

  // The "locators" and "records" lists: locator i and record i for
  // template record i, written in one pass over the records.
  struct RecordLists {
    Ref locators;
    Ref records;
  };
  // Both lists are created at full length and filled by index, so entry i of each describes
  // records[i]. If a step fails midway, the error is returned and neither list reaches the caller.
  // With no records, both lists are empty.
  Result<RecordLists> locators_and_records(const std::vector<TemplateRecord>& records) const {
    RecordLists lists;
    TNE_ASSIGN_OR_RETURN(lists.locators, sized_list(records.size()));
    TNE_ASSIGN_OR_RETURN(lists.records, sized_list(records.size()));
    // One int object serves as the template id, the occurrence id and the first half of each
    // record id.
    TNE_ASSIGN_OR_RETURN(Ref zero, new_int(0));
    for (std::size_t i = 0; i < records.size(); ++i) {
      const TemplateRecord& record = records[i];
      // One int object for i serves the four places that hold it.
      TNE_ASSIGN_OR_RETURN(Ref index, new_int(i));

      // The copy is shallow and already has its keys in order, so the calls below replace values
      // without changing that order. parent_locator_id is not set here and so stays None in every
      // locator.
      TNE_ASSIGN_OR_RETURN(Ref locator, check_new(PyDict_Copy(locator_row_.get())));
      TNE_TRY(set(locator, kAstPath, new_str(record.ast_path)));
      TNE_TRY(set(locator, kAuthoredSummary, new_str(record.authored_summary)));
      TNE_TRY(set(locator, kLocatorId, index.clone()));
      TNE_TRY(set(locator, kMaterializationAnchor, vocabulary(record.materialization_anchor)));
      TNE_TRY(set(locator, kRoleKey, vocabulary(record.role_key)));
      TNE_TRY(set(locator, kTemplateId, zero.clone()));
      // PyList_SetItem takes over the reference, hence release(). The index is always in range,
      // because the list was sized from records.size().
      PyList_SetItem(lists.locators.get(), static_cast<Py_ssize_t>(i), locator.release());

      TNE_ASSIGN_OR_RETURN(Ref row, check_new(PyDict_Copy(record_row_.get())));
      TNE_TRY(set(row, kCodeOwner, strings(record.code_owner)));
      TNE_TRY(set(row, kInventoryKind, vocabulary(record.inventory_kind)));
      TNE_TRY(set(row, kLocatorId, index.clone()));
      TNE_TRY(set(row, kOccurrenceId, zero.clone()));
      // Record 3 gets the id [0, 3].
      TNE_TRY(set(row, kRecordId, record_id(zero, index)));
      TNE_TRY(set(row, kResourceName, new_str(record.resource_name)));
      TNE_TRY(set(row, kSemanticSummary, new_str(record.semantic_summary)));
      // Each row gets its own copy of the state dict, so a caller that changes one record's state
      // does not change the others.
      TNE_TRY(set(row, kState, check_new(PyDict_Copy(state_.get()))));
      TNE_TRY(set(row, kSurfaceKey, vocabulary(record.surface_key)));
      // The last use of index in the loop body, so its reference is moved rather than cloned. Any
      // new use of index must go above this line.
      TNE_TRY(set(row, kTemplateRecordId, std::move(index)));
      PyList_SetItem(lists.records.get(), static_cast<Py_ssize_t>(i), row.release());
    }
    return lists;
  }

 private:
  RowWriter() = default;

  // The str of a kind, anchor or surface key: these come from a small fixed
  // vocabulary, so one str object per text serves every row of the snapshot
  // (the bound keeps the search short whatever the texts).
  Result<Ref> vocabulary(std::string_view text) const {
    // A linear search is enough for at most kVocabularyBound entries. Each entry owns a copy of
    // its text, so it does not depend on the record the text came from.
    for (const auto& [known, object] : vocabulary_) {
      if (known == text) return object.clone();
    }
    TNE_ASSIGN_OR_RETURN(Ref object, new_str(text));
    // Once the list is full nothing is evicted or added. A 33rd distinct text still gets a correct
    // str, but a new one for each row that uses it.
    if (vocabulary_.size() < kVocabularyBound) {
      vocabulary_.emplace_back(std::string(text), object.clone());
    }
    return object;
  }
  static constexpr std::size_t kVocabularyBound = 32;

  // Takes a Result so that callers can pass a creating call straight in; an error in it is
  // returned before the dict is touched. PyDict_SetItem adds its own reference, unlike
  // PyList_SetItem, so the value is lent with get() and not released.
  Status set(const Ref& row, RowKey key, Result<Ref> value) const {
    if (!value.ok()) return std::move(value).take_error();
    return check_status(PyDict_SetItem(row.get(), keys_[key].get(), value->get()));
  }

  // The slots of a new list of nonzero size are NULL. Each must be filled before the list is
  // handed to Python code.
  static Result<Ref> sized_list(std::size_t size) {
    return check_new(PyList_New(static_cast<Py_ssize_t>(size)));
  }

  static Result<Ref> one_item_list(Ref item) {
    TNE_ASSIGN_OR_RETURN(Ref list, sized_list(1));
    PyList_SetItem(list.get(), 0, item.release());
    return list;
  }

  // An empty vector gives an empty list, not None.
  static Result<Ref> strings(const std::vector<std::string>& texts) {
    TNE_ASSIGN_OR_RETURN(Ref list, sized_list(texts.size()));
    for (std::size_t i = 0; i < texts.size(); ++i) {
      TNE_ASSIGN_OR_RETURN(Ref text, new_str(texts[i]));
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), text.release());
    }
    return list;
  }

  // [occurrence, record]: the record's id in the occurrence.
  static Result<Ref> record_id(const Ref& occurrence, const Ref& record) {
    TNE_ASSIGN_OR_RETURN(Ref list, sized_list(2));
    // Both values are cloned because PyList_SetItem consumes a reference, while the caller goes on
    // using its own zero and index.
    PyList_SetItem(list.get(), 0, occurrence.clone().release());
    PyList_SetItem(list.get(), 1, record.clone().release());
    return list;
  }

  // A dict of `keys`, in that order, each holding None.
  Result<Ref> prototype(std::initializer_list<RowKey> keys) const {
    TNE_ASSIGN_OR_RETURN(Ref row, check_new(PyDict_New()));
    // A dict keeps insertion order, and so does its copy, so this loop fixes the key order of all
    // rows made from the prototype.
    for (RowKey key : keys) TNE_TRY(set(row, key, binding::new_none()));
    return row;
  }

  // Indexed by RowKey and filled completely by create().
  std::array<Ref, kRowKeyCount> keys_;
  // Both row prototypes are only copied after create(); writing to one would change every later
  // row.
  Ref locator_row_;
  Ref record_row_;
  Ref state_;  // {"satisfied": False, "visible": True}
  // Mutable because the const row methods add to it through vocabulary() as new texts turn up.
  mutable std::vector<std::pair<std::string, Ref>> vocabulary_;
};

Result<Ref> empty_list() {
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  return std::move(list).finish();
}

}  // namespace

// extract_template_snapshot(engine, source, filename=None, line_number=1)
Result<Ref> extract_template_snapshot_impl(PyObject*, const binding::Args& args) {
  // Arguments are converted in positional order, so the first bad one decides the error. An
  // omitted line_number becomes 1.
  TNE_ASSIGN_OR_RETURN(SharedEngine engine, engine_arg_shared(args, 0));
  TNE_ASSIGN_OR_RETURN(std::string source, binding::arg_string(args, 1));
  TNE_ASSIGN_OR_RETURN(std::optional<std::string> filename, binding::arg_optional_string(args, 2));
  TNE_ASSIGN_OR_RETURN(std::uint32_t line_number, binding::arg_u32_or(args, 3, 1));
  TNE_TRY(check_open(*engine));
  // Checked before compiling, so an engine without a bundle fails whatever the source holds. The
  // dereference of surface_bundle further down relies on this check.
  if (!engine->surface_bundle) return schema_error("surface bundle has not been registered");

  TNE_ASSIGN_OR_RETURN(
      template_extract::CompiledTemplate compiled,
      lift(template_extract::compile_template_source(
          source, filename ? std::string_view(*filename) : template_extract::kTemplateFilename,
          line_number)));
  compiled.module.reset();  // only the records are written

  TNE_ASSIGN_OR_RETURN(RowWriter rows, RowWriter::create());
  TNE_ASSIGN_OR_RETURN(DictBuilder snapshot, DictBuilder::create());
  TNE_TRY(snapshot.set("schema", new_str(template_extract::STRUCTURAL_INVENTORY_SCHEMA)));
  TNE_TRY(snapshot.set("surface_bundle", surface_bundle_to_dict(*engine->surface_bundle)));
  // The record_count written here is the size of the same vector that gives the "locators" and
  // "records" lists their length, so the three agree.
  TNE_TRY(snapshot.set("templates", rows.templates(compiled.records.size(), compiled.source_summary,
                                                   compiled.template_key)));
  // One pass builds both lists, but they are inserted separately so that "occurrences" goes in
  // between them.
  TNE_ASSIGN_OR_RETURN(RowWriter::RecordLists lists, rows.locators_and_records(compiled.records));
  TNE_TRY(snapshot.set("locators", std::move(lists.locators)));
  TNE_TRY(snapshot.set("occurrences", rows.occurrences()));
  TNE_TRY(snapshot.set("records", std::move(lists.records)));
  TNE_TRY(snapshot.set("edges", empty_list()));
  TNE_TRY(snapshot.set("overlays", empty_list()));
  TNE_TRY(snapshot.set("materialization", occurrence_store::empty_materialization_section()));
  TNE_TRY(snapshot.set("diagnostics", empty_list()));
  return std::move(snapshot).finish();
}

}  // namespace tesvaro::engine

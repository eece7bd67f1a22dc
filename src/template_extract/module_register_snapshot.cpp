// register_template_snapshot: a structural-inventory dict of one template
// read back into a RegisteredTemplate (locators and records, without parsed
// body or package) and appended to the engine.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/error.h"
#include "binding/ref.h"
#include "engine_core/classes.h"
#include "engine_core/engine_access.h"
#include "engine_core/function_impls.h"
#include "engine_core/readers.h"
#include "template_extract/registration.h"

namespace tesvaro::engine {

using binding::Ref;
using binding::Result;
using binding::schema_error;
using binding::Status;

namespace {

// One "locators" entry; `position` is its place in the list.
Result<TemplateLocator> read_snapshot_locator(PyObject* entry, std::uint64_t position) {
  // Ids are local to the template and must equal the list index, so three locators carry 0, 1 and
  // 2. A gap, a repeat or a list that starts at 1 fails at the first entry that differs.
  TNE_ASSIGN_OR_RETURN(std::uint64_t locator_id, read_u64_field(entry, "locator_id"));
  if (locator_id != position) {
    return schema_error("template locators must be ordered by local locator_id");
  }
  TemplateLocator locator;
  TNE_ASSIGN_OR_RETURN(locator.ast_path, read_string_field(entry, "ast_path"));
  TNE_ASSIGN_OR_RETURN(locator.authored_summary, read_string_field(entry, "authored_summary"));
  TNE_ASSIGN_OR_RETURN(locator.materialization_anchor,
                       read_string_field(entry, "materialization_anchor"));
  // Stored as given: its readers check it against the locator list.
  TNE_ASSIGN_OR_RETURN(locator.parent_locator_id,
                       read_optional_u64_field(entry, "parent_locator_id"));
  TNE_ASSIGN_OR_RETURN(locator.role_key, read_string_field(entry, "role_key"));
  return locator;
}

// One "records" entry; `position` is its place in the list.
Result<RegisteredRecord> read_snapshot_record(PyObject* entry, std::uint64_t position) {
  // The Ref holds the field while its numbers are copied into the vector below.
  TNE_ASSIGN_OR_RETURN(Ref record_id_value, get_required_field(entry, "record_id"));
  TNE_ASSIGN_OR_RETURN(std::vector<std::uint64_t> record_id,
                       read_u64_list(record_id_value.get(), "record_id"));
  // The size test comes first because the two index reads need both elements to exist. For the
  // entry at position 2 only [0, 2] passes; [2], [1, 2] and [0, 3] are refused.
  if (record_id.size() != 2 || record_id[0] != 0 || record_id[1] != position) {
    return schema_error("template records must use local record ids [0, template_record_id]");
  }
  TNE_ASSIGN_OR_RETURN(std::uint64_t template_record_id,
                       read_u64_field(entry, "template_record_id"));
  // The entry states its place twice, here and as the second element of record_id. Both are
  // compared with position, so the two cannot disagree in an accepted record.
  if (template_record_id != position) {
    return schema_error("template records must be ordered by template_record_id");
  }
  RegisteredRecord record;
  TNE_ASSIGN_OR_RETURN(Ref code_owner_value, get_required_field(entry, "code_owner"));
  TNE_ASSIGN_OR_RETURN(record.code_owner, read_string_list(code_owner_value.get(), "code_owner"));
  TNE_ASSIGN_OR_RETURN(record.inventory_kind, read_string_field(entry, "inventory_kind"));
  // Stored as given: code that follows it checks it against the locators.
  TNE_ASSIGN_OR_RETURN(record.locator_id, read_u64_field(entry, "locator_id"));
  TNE_ASSIGN_OR_RETURN(record.resource_name, read_string_field(entry, "resource_name"));
  TNE_ASSIGN_OR_RETURN(record.semantic_summary, read_string_field(entry, "semantic_summary"));
  TNE_ASSIGN_OR_RETURN(record.surface_key, read_string_field(entry, "surface_key"));
  return record;
}

// The whole template described by `snapshot`, checked in the snapshot
// format's order; nothing of the engine is changed.
Result<RegisteredTemplate> read_template_snapshot(PyObject* snapshot,
                                                  std::uint64_t locator_id_base) {
  // The schema is tested before other fields are read, so a dict of another format is refused for
  // its schema and not for some field it lacks.
  TNE_ASSIGN_OR_RETURN(std::string schema, read_string_field(snapshot, "schema"));
  if (schema != template_extract::STRUCTURAL_INVENTORY_SCHEMA) {
    return schema_error("unsupported template snapshot schema");
  }
  RegisteredTemplate registered;
  // The base is kept beside the locators and not added to their ids, which stay local to the
  // template.
  registered.locator_id_base = locator_id_base;

  // The list is read and counted here, but the fields of its single entry are read only after the
  // records, because record_count is compared with their number.
  TNE_ASSIGN_OR_RETURN(std::vector<Ref> templates, read_dict_list_field(snapshot, "templates"));
  if (templates.size() != 1) {
    return schema_error("template snapshot must contain exactly one template");
  }

  // The number of locators stored so far is the position of the entry being read, so the push has
  // to follow the read. The first entry is checked against 0, the next against 1.
  TNE_TRY(for_each_dict_entry(snapshot, "locators", [&](PyObject* entry) -> Status {
    TNE_ASSIGN_OR_RETURN(TemplateLocator locator,
                         read_snapshot_locator(entry, registered.locators.size()));
    registered.locators.push_back(std::move(locator));
    return {};
  }));
  // Records are numbered in the same way, from their own vector; the count reached here is what
  // record_count is tested against.
  TNE_TRY(for_each_dict_entry(snapshot, "records", [&](PyObject* entry) -> Status {
    TNE_ASSIGN_OR_RETURN(RegisteredRecord record,
                         read_snapshot_record(entry, registered.records.size()));
    registered.records.push_back(std::move(record));
    return {};
  }));

  // A borrowed pointer: the Ref in templates owns the entry, so that vector must live until the
  // last field is read. Index 0 exists because the size was checked to be 1.
  PyObject* template_entry = templates[0].get();
  TNE_ASSIGN_OR_RETURN(std::uint64_t record_count, read_u64_field(template_entry, "record_count"));
  if (record_count != registered.records.size()) {
    return schema_error("template record_count does not match records length");
  }
  TNE_ASSIGN_OR_RETURN(registered.template_key, read_string_field(template_entry, "template_key"));
  TNE_ASSIGN_OR_RETURN(registered.source_summary,
                       read_string_field(template_entry, "source_summary"));
  return registered;
}

}  // namespace

// register_template_snapshot(engine, snapshot)
Result<Ref> register_template_snapshot_impl(PyObject*, const binding::Args& args) {
  // Both are declared outside the block because the handle is made from them after the engine has
  // gone out of scope.
  std::uint64_t owner_id = 0;
  std::uint64_t index = 0;
  {
    // The exclusive borrow spans both the computing of the locator base and the append. If another
    // template were appended between the two, both would start from the same base and their
    // locator ranges would overlap.
    TNE_ASSIGN_OR_RETURN(ExclusiveEngine engine, engine_arg_exclusive(args, 0));
    TNE_ASSIGN_OR_RETURN(PyObject * snapshot, binding::arg_dict(args, 1));
    TNE_TRY(check_open(*engine));
    // This is tested before the snapshot is read, so a missing bundle is reported even when the
    // snapshot is malformed too.
    if (!engine->surface_bundle) return schema_error("surface bundle has not been registered");
    // If the last template has base 5 and 3 locators, this one gets base 8; in an engine without
    // templates it gets 0.
    TNE_ASSIGN_OR_RETURN(
        RegisteredTemplate registered,
        read_template_snapshot(snapshot, template_extract::next_locator_id_base(*engine)));
    // The append comes after the whole snapshot has been read, so a schema error in its last
    // record leaves the engine's template list as it was.
    TNE_ASSIGN_OR_RETURN(index, append_template(*engine, std::move(registered)));
    owner_id = engine->owner_id;
  }  // the engine borrow ends before the handle object is made
  return new_template_handle(owner_id, index, 0);
}

}  // namespace tesvaro::engine

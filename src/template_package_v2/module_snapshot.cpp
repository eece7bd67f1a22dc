// The package-v2 snapshot dict and template_package_v2_snapshot.
#include "template_package_v2/module_snapshot.h"

#include <utility>

#include "binding/build.h"
#include "engine_core/classes.h"
#include "engine_core/engine_access.h"
#include "engine_core/function_impls.h"
#include "template_package_v2/module_keys.h"
#include "template_package_v2/module_package_objects.h"

namespace tesvaro::template_package_v2 {

using binding::DictBuilder;
using binding::ListBuilder;
using binding::new_int;
using binding::Ref;
using binding::Result;
using binding::Status;

namespace {

// Writes a whole TemplatePackageV2 as one Python dict: the head strings, the lookup tables, then
// one list of row dicts per row table. write() fixes the order of the top-level keys, rows() runs
// a member function for each row, and table() runs a lambda for each id; the strs come from
// PackageObjects. Callers enter through template_package_v2_to_dict, which makes the keys first.
// Sequences are written as lists, where the hand-off passes tuples. A failing step ends the write,
// and no partial dict is returned.
class SnapshotWriter {
 public:
  // Only a reference to the package is kept, so the caller must hold the package until write()
  // returns.
  SnapshotWriter(const TemplatePackageV2& package, KeyObjects keys)
      : package_(package), objects_(package), keys_(std::move(keys)) {}

  Result<Ref> write() {
    TNE_ASSIGN_OR_RETURN(DictBuilder dict, DictBuilder::create());
    TNE_TRY(dict.set("schema", binding::new_str(kPackageSnapshotSchema)));
    // Ids 0, 1 and 2 of the string table are the signature, the template key and the source
    // summary, so the package must have at least three strings.
    TNE_TRY(dict.set("surface_bundle_signature", objects_.str(0)));
    TNE_TRY(dict.set("template_key", objects_.str(1)));
    TNE_TRY(dict.set("source_summary", objects_.str(2)));
    // The three lookup tables are written by position, so id n is found at list index n. Rows hold
    // the resolved texts instead of string or path ids. Writing the string table also fills the
    // cache in objects_, so later rows reuse the same strs.
    TNE_TRY(dict.set("string_table",
                     table(package_.string_table.size(), [&](Id id) { return objects_.str(id); })));
    // A path is a list of names while an AST path is a single str, hence path_list here and
    // ast_path for the next table.
    TNE_TRY(dict.set("path_table", table(package_.path_table.size(),
                                         [&](Id id) { return objects_.path_list(id); })));
    TNE_TRY(dict.set("ast_path_table", table(package_.ast_path_table.size(),
                                             [&](Id id) { return objects_.ast_path(id); })));
    TNE_TRY(dict.set("binding_sets", rows(package_.binding_sets, &SnapshotWriter::binding_set)));
    TNE_TRY(dict.set("locators", rows(package_.locators, &SnapshotWriter::locator)));
    TNE_TRY(dict.set("records", rows(package_.records, &SnapshotWriter::record)));
    TNE_TRY(dict.set("scopes", rows(package_.scopes, &SnapshotWriter::scope)));
    TNE_TRY(dict.set("markers", rows(package_.markers, &SnapshotWriter::marker)));
    TNE_TRY(
        dict.set("pyimport_markers", rows(package_.pyimport_markers, &SnapshotWriter::pyimport)));
    TNE_TRY(dict.set("managed_imports", rows(package_.managed_imports, &SnapshotWriter::managed)));
    TNE_TRY(dict.set("comment_markers", rows(package_.comment_markers, &SnapshotWriter::comment)));
    TNE_TRY(dict.set("ref_markers", rows(package_.ref_markers, &SnapshotWriter::ref)));
    TNE_TRY(dict.set("unroll_markers", rows(package_.unroll_markers, &SnapshotWriter::unroll)));
    return std::move(dict).finish();
  }

 private:
  // Calls make for ids 0 to size - 1 in order; a size of 0 gives an empty list.
  template <typename Make>
  Result<Ref> table(std::size_t size, Make make) {
    TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
    for (Id id = 0; id < size; ++id) TNE_TRY(list.append(make(id)));
    return std::move(list).finish();
  }

  // Each row gets its own dict, which is finished and handed to the list before the next row
  // starts. An empty table gives an empty list, so its top-level key is still present.
  template <typename Row>
  Result<Ref> rows(const std::vector<Row>& table,
                   Status (SnapshotWriter::*write_row)(DictBuilder&, const Row&)) {
    TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
    for (const Row& row : table) {
      TNE_ASSIGN_OR_RETURN(DictBuilder dict, DictBuilder::create());
      TNE_TRY((this->*write_row)(dict, row));
      TNE_TRY(list.append(std::move(dict).finish()));
    }
    return std::move(list).finish();
  }

  PyObject* key(Key key) const { return keys_[key]; }

  // This and the other row functions set their keys in alphabetical order, and a Python dict keeps
  // insertion order, so the keys come out sorted. Put a new key in its alphabetical place to keep
  // that.
  Status binding_set(DictBuilder& d, const BindingSetRow& row) {
    // scope() and unroll() find a set by its position, so this written id agrees with their
    // lookups only while it equals the row's index.
    TNE_TRY(d.set(key(kBindingSetId), new_int(row.binding_set_id)));
    return d.set(key(kNames), objects_.strings_list(row.names));
  }

  Status locator(DictBuilder& d, const LocatorRow& row) {
    TNE_TRY(d.set(key(kAstPath), objects_.ast_path(row.ast_path)));
    TNE_TRY(d.set(key(kAuthoredSummary), objects_.str(row.authored_summary)));
    TNE_TRY(d.set(key(kLocatorId), new_int(row.locator_id)));
    TNE_TRY(d.set(key(kMaterializationAnchor), objects_.str(row.materialization_anchor)));
    // A locator without a parent gives None, which keeps it apart from one whose parent has id 0.
    TNE_TRY(d.set(key(kParentLocatorId), int_or_none(row.parent_locator_id)));
    return d.set(key(kRoleKey), objects_.str(row.role_key));
  }

  Status record(DictBuilder& d, const RecordRow& row) {
    // Flags and operation_key are not read from the record row: each record dict gets an empty
    // list and an empty str here, so both keys are present as they are in marker dicts.
    TNE_TRY(d.set(key(kFlags), PackageObjects::texts_list({})));
    TNE_TRY(d.set(key(kInventoryKind), objects_.str(row.inventory_kind)));
    TNE_TRY(d.set(key(kLocatorId), new_int(row.locator_id)));
    TNE_TRY(d.set(key(kOperationKey), binding::new_str("")));
    TNE_TRY(d.set(key(kOwnerPath), objects_.path_list(row.owner_path)));
    TNE_TRY(d.set(key(kResourceName), objects_.str_or_empty(row.resource_name)));
    TNE_TRY(d.set(key(kSemanticSummary), objects_.str(row.semantic_summary)));
    TNE_TRY(d.set(key(kSurfaceKey), objects_.str(row.surface_key)));
    return d.set(key(kTemplateRecordId), new_int(row.template_record_id));
  }

  // arguments and local_bindings are binding set ids. Each is resolved to its set and written as a
  // list of names, so a reader of the scope dict need not consult binding_sets.
  Status scope(DictBuilder& d, const ScopeRow& row) {
    TNE_TRY(d.set(key(kArguments),
                  objects_.strings_list(package_.binding_sets.at(row.arguments).names)));
    TNE_TRY(d.set(key(kAstPath), objects_.ast_path(row.ast_path)));
    TNE_TRY(d.set(key(kLocalBindings),
                  objects_.strings_list(package_.binding_sets.at(row.local_bindings).names)));
    TNE_TRY(d.set(key(kOwnerPath), objects_.path_list(row.owner_path)));
    TNE_TRY(d.set(key(kParentScopeId), int_or_none(row.parent_scope_id)));
    TNE_TRY(d.set(key(kScopeId), new_int(row.scope_id)));
    TNE_TRY(d.set(key(kScopeKind), objects_.str(row.scope_kind)));
    return d.set(key(kStartLine), int_or_none(row.start_line));
  }

  Status marker(DictBuilder& d, const MarkerRow& row) {
    TNE_TRY(d.set(key(kAstPath), objects_.ast_path(row.ast_path)));
    TNE_TRY(d.set(key(kFlags), PackageObjects::texts_list(row.flags)));
    // The hand-off leaves this id out, but here the pyimport, managed import, comment, ref and
    // unroll dicts carry a marker_id as well, so a reader can match them up.
    TNE_TRY(d.set(key(kMarkerId), new_int(row.marker_id)));
    TNE_TRY(d.set(key(kMarkerKind), objects_.str(row.marker_kind)));
    TNE_TRY(d.set(key(kOperationKey), objects_.str(row.operation_key)));
    TNE_TRY(d.set(key(kOwnerPath), objects_.path_list(row.owner_path)));
    TNE_TRY(d.set(key(kResourceName), objects_.str_or_empty(row.resource_name)));
    TNE_TRY(d.set(key(kScopeId), new_int(row.scope_id)));
    TNE_TRY(d.set(key(kSourceName), objects_.str(row.source_name)));
    TNE_TRY(d.set(key(kSourceOrder), new_int(row.source_order)));
    return d.set(key(kStatementPath), objects_.ast_path_or_none(row.statement_path));
  }

  // Two ids are written: marker_id, which the marker dicts also carry, and pyimport_marker_id, the
  // row's own id. Comment, ref and unroll rows follow the same pattern.
  Status pyimport(DictBuilder& d, const PyimportMarkerRow& row) {
    TNE_TRY(d.set(key(kAsName), objects_.str_or_empty(row.as_name)));
    TNE_TRY(d.set(key(kFlags), PackageObjects::texts_list(row.flags)));
    TNE_TRY(d.set(key(kMarkerId), new_int(row.marker_id)));
    TNE_TRY(d.set(key(kModulePath), optional_path_list(row.module_path)));
    TNE_TRY(d.set(key(kNames), objects_.strings_list(row.names)));
    return d.set(key(kPyimportMarkerId), new_int(row.pyimport_marker_id));
  }

  Status managed(DictBuilder& d, const ManagedImportRow& row) {
    TNE_TRY(d.set(key(kFinalLocalName), objects_.str(row.final_local_name)));
    TNE_TRY(d.set(key(kFlags), PackageObjects::texts_list(row.flags)));
    TNE_TRY(d.set(key(kManagedImportId), new_int(row.managed_import_id)));
    TNE_TRY(d.set(key(kMarkerId), new_int(row.marker_id)));
    TNE_TRY(d.set(key(kModulePath), optional_path_list(row.module_path)));
    // Absence is shown as None here, unlike as_name in pyimport rows, where it becomes an empty
    // str.
    TNE_TRY(d.set(key(kOriginalSymbol), objects_.str_or_none(row.original_symbol)));
    TNE_TRY(d.set(key(kScopeId), new_int(row.scope_id)));
    return d.set(key(kSourceOrder), new_int(row.source_order));
  }

  Status comment(DictBuilder& d, const CommentMarkerRow& row) {
    TNE_TRY(d.set(key(kCommentMarkerId), new_int(row.comment_marker_id)));
    TNE_TRY(d.set(key(kFlags), PackageObjects::texts_list(row.flags)));
    TNE_TRY(d.set(key(kMarkerId), new_int(row.marker_id)));
    return d.set(key(kPayload), objects_.str(row.payload));
  }

  Status ref(DictBuilder& d, const RefMarkerRow& row) {
    TNE_TRY(d.set(key(kContext), objects_.str(row.context)));
    TNE_TRY(d.set(key(kFlags), PackageObjects::texts_list(row.flags)));
    TNE_TRY(d.set(key(kLiteralPath), optional_path_list(row.literal_path)));
    TNE_TRY(d.set(key(kMarkerId), new_int(row.marker_id)));
    TNE_TRY(d.set(key(kRefKind), objects_.str(row.ref_kind)));
    TNE_TRY(d.set(key(kRefMarkerId), new_int(row.ref_marker_id)));
    // An absent sentinel_attr becomes an empty str, so in the snapshot it looks the same as a
    // present but empty one; the hand-off passes None instead.
    return d.set(key(kSentinelAttr), objects_.str_or_empty(row.sentinel_attr));
  }

  Status unroll(DictBuilder& d, const UnrollMarkerRow& row) {
    TNE_TRY(d.set(key(kBodyPath), objects_.ast_path(row.body_path)));
    TNE_TRY(d.set(key(kDomainAstPath), objects_.ast_path(row.domain_ast_path)));
    TNE_TRY(d.set(key(kDomainShape), objects_.str(row.domain_shape)));
    TNE_TRY(d.set(key(kFlags), PackageObjects::texts_list(row.flags)));
    TNE_TRY(d.set(key(kIterAstPath), objects_.ast_path(row.iter_ast_path)));
    TNE_TRY(d.set(key(kMarkerId), new_int(row.marker_id)));
    // None when the row has no orelse path; the other AST paths of an unroll row are required.
    TNE_TRY(d.set(key(kOrelsePath), objects_.ast_path_or_none(row.orelse_path)));
    TNE_TRY(d.set(key(kStatementPath), objects_.ast_path(row.statement_path)));
    TNE_TRY(d.set(key(kTargetAstPath), objects_.ast_path(row.target_ast_path)));
    TNE_TRY(d.set(key(kTargetBindings),
                  objects_.strings_list(package_.binding_sets.at(row.target_bindings).names)));
    return d.set(key(kUnrollMarkerId), new_int(row.unroll_marker_id));
  }

  // None means the row has no path, while an empty list means a path with no names.
  Result<Ref> optional_path_list(const std::optional<Id>& id) {
    if (!id) return binding::new_none();
    return objects_.path_list(*id);
  }

  const TemplatePackageV2& package_;
  // One cache serves all the tables, so a string used by a locator and a marker is the same Python
  // object in both dicts.
  PackageObjects objects_;
  KeyObjects keys_;
};

}  // namespace

// The keys are made before the writer because making them can fail, and a constructor could not
// return that error as a Result.
Result<Ref> template_package_v2_to_dict(const TemplatePackageV2& package) {
  TNE_ASSIGN_OR_RETURN(KeyObjects keys, KeyObjects::create());
  return SnapshotWriter(package, std::move(keys)).write();
}

}  // namespace tesvaro::template_package_v2

namespace tesvaro::engine {

// The engine is borrowed shared in a local, so the borrow lasts until the finished dict is
// returned.
binding::Result<binding::Ref> template_package_v2_snapshot_impl(PyObject*,
                                                                const binding::Args& args) {
  TNE_ASSIGN_OR_RETURN(SharedEngine engine, engine_arg_shared(args, 0));
  TNE_ASSIGN_OR_RETURN(auto handle, template_handle_arg(args, 1));
  TNE_TRY(check_open(*engine));
  // The handle's index belongs to the engine that issued it, so a handle from another engine must
  // be turned away before the lookup.
  TNE_TRY(check_owner(*engine, handle->owner_id));
  TNE_ASSIGN_OR_RETURN(const RegisteredTemplate* registered,
                       lookup_template(*engine, handle->index));
  // A template may be registered without a package, and then there are no rows to write.
  if (!registered->package) {
    return binding::schema_error("native template does not carry package-v2 rows");
  }
  // The package is passed by reference without taking a share of it; the shared borrow held above
  // keeps the registered entry in place while the dict is built.
  return template_package_v2::template_package_v2_to_dict(*registered->package);
}

}  // namespace tesvaro::engine

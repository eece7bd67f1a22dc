// lower_template_package_v2_from_registered_template: replays a registered
// template's package into a new instance of the tool's Python class
// LowerTemplatePackageV2, one keyword call per row, table by table.
#include <memory>
#include <utility>

#include "binding/build.h"
#include "binding/call.h"
#include "engine_core/classes.h"
#include "engine_core/engine_access.h"
#include "engine_core/function_impls.h"
#include "template_package_v2/module_keys.h"
#include "template_package_v2/module_package_objects.h"

namespace tesvaro::template_package_v2 {

using binding::DictBuilder;
using binding::new_int;
using binding::Ref;
using binding::Result;
using binding::Status;

namespace {

// Turns the stored rows of a TemplatePackageV2 back into Python calls. The entry point at the end
// checks the engine, the handle and the head strings; run() then constructs the receiver and
// replay() walks the tables in a fixed order. For each row a member function fills a fresh keyword
// dict, taking values from PackageObjects and names from KeyObjects, and the matching add method
// is called on the instance. Any failing step returns at once, so a half-filled instance is never
// returned. One object serves one run(), which moves the instance out.
class HandOff {
 public:
  // Both package_ and objects_ refer to the caller's package without owning it, so it must outlive
  // this object.
  HandOff(const TemplatePackageV2& package, KeyObjects keys)
      : package_(package), objects_(package), keys_(std::move(keys)) {}

  // Constructs the instance and replays every table; the first Python error
  // ends it (the instance is then released).
  Result<Ref> run(PyObject* receiver_class) {
    // The head strings sit at fixed ids of the string table: 0 is the surface bundle signature, 1
    // the template key and 2 the source summary. The entry point refuses tables with fewer than
    // three strings, so these lookups are in range.
    TNE_ASSIGN_OR_RETURN(DictBuilder head, DictBuilder::create());
    TNE_TRY(head.set(key(kTemplateKey), objects_.str(1)));
    TNE_TRY(head.set(key(kSourceSummary), objects_.str(2)));
    TNE_TRY(head.set(key(kSurfaceBundleSignature), objects_.str(0)));
    TNE_ASSIGN_OR_RETURN(instance_, binding::call_with_keywords(receiver_class, head.get()));
    // Rows that others name by id are replayed first: records carry a locator_id, markers a
    // scope_id, and the last four tables a marker_id. Binding sets get no call of their own, as
    // bindings() expands them into name tuples inside the rows.
    TNE_TRY(replay("add_locator", package_.locators, &HandOff::locator));
    TNE_TRY(replay("add_record", package_.records, &HandOff::record));
    TNE_TRY(replay("add_scope", package_.scopes, &HandOff::scope));
    TNE_TRY(replay("add_marker", package_.markers, &HandOff::marker));
    TNE_TRY(replay("add_pyimport_marker", package_.pyimport_markers, &HandOff::pyimport));
    TNE_TRY(replay("add_comment_marker", package_.comment_markers, &HandOff::comment));
    TNE_TRY(replay("add_ref_marker", package_.ref_markers, &HandOff::ref));
    TNE_TRY(replay("add_unroll_marker", package_.unroll_markers, &HandOff::unroll));
    // A member is not moved implicitly on return, so std::move is needed to hand over the
    // reference.
    return std::move(instance_);
  }

 private:
  // Takes the row function as a member pointer, so one loop serves every table. The keywords that
  // function sets must match what the Python method accepts. An empty table makes no call.
  template <typename Row>
  Status replay(const char* method, const std::vector<Row>& table,
                Status (HandOff::*write_row)(DictBuilder&, const Row&)) {
    for (const Row& row : table) {
      TNE_ASSIGN_OR_RETURN(DictBuilder keywords, DictBuilder::create());
      TNE_TRY((this->*write_row)(keywords, row));
      // The method is looked up again for each row, so an empty table never needs the attribute to
      // exist. The call's return value is dropped once it is known not to be an error.
      TNE_ASSIGN_OR_RETURN(Ref bound, binding::get_attribute(instance_.get(), method));
      TNE_ASSIGN_OR_RETURN(Ref result, binding::call_with_keywords(bound.get(), keywords.get()));
    }
    return {};
  }

  // The pointer is borrowed from keys_ and lives as long as this object.
  PyObject* key(Key key) const { return keys_[key]; }

  // Sets are found by position, so a binding set id is an index into binding_sets; at() throws
  // std::out_of_range for an id past the end.
  Result<Ref> bindings(Id binding_set_id) {
    return objects_.strings_tuple(package_.binding_sets.at(binding_set_id).names);
  }
  // An absent path becomes None, while a present path without names becomes an empty tuple, so the
  // receiver can tell them apart.
  Result<Ref> optional_path(const std::optional<Id>& id) {
    if (!id) return binding::new_none();
    return objects_.path_tuple(*id);
  }

  Status locator(DictBuilder& d, const LocatorRow& row) {
    TNE_TRY(d.set(key(kAstPath), objects_.ast_path(row.ast_path)));
    TNE_TRY(d.set(key(kRoleKey), objects_.str(row.role_key)));
    TNE_TRY(d.set(key(kAuthoredSummary), objects_.str(row.authored_summary)));
    TNE_TRY(d.set(key(kMaterializationAnchor), objects_.str(row.materialization_anchor)));
    TNE_TRY(d.set(key(kParentLocatorId), int_or_none(row.parent_locator_id)));
    return d.set(key(kLocatorId), new_int(row.locator_id));
  }

  // An absent resource_name goes out as an empty str, not None, which is also what the snapshot
  // writes for it.
  Status record(DictBuilder& d, const RecordRow& row) {
    TNE_TRY(d.set(key(kSurfaceKey), objects_.str(row.surface_key)));
    TNE_TRY(d.set(key(kLocatorId), new_int(row.locator_id)));
    TNE_TRY(d.set(key(kInventoryKind), objects_.str(row.inventory_kind)));
    TNE_TRY(d.set(key(kOwnerPath), objects_.path_tuple(row.owner_path)));
    TNE_TRY(d.set(key(kSemanticSummary), objects_.str(row.semantic_summary)));
    TNE_TRY(d.set(key(kResourceName), objects_.str_or_empty(row.resource_name)));
    return d.set(key(kTemplateRecordId), new_int(row.template_record_id));
  }

  // The row's scope_id is not among the keywords and the call's result is dropped, so call order
  // is all that tells the receiver which scope a later parent_scope_id or scope_id means. Keep the
  // rows in table order.
  Status scope(DictBuilder& d, const ScopeRow& row) {
    TNE_TRY(d.set(key(kScopeKind), objects_.str(row.scope_kind)));
    TNE_TRY(d.set(key(kAstPath), objects_.ast_path(row.ast_path)));
    TNE_TRY(d.set(key(kOwnerPath), objects_.path_tuple(row.owner_path)));
    TNE_TRY(d.set(key(kLocalBindings), bindings(row.local_bindings)));
    TNE_TRY(d.set(key(kArguments), bindings(row.arguments)));
    TNE_TRY(d.set(key(kParentScopeId), int_or_none(row.parent_scope_id)));
    return d.set(key(kStartLine), int_or_none(row.start_line));
  }

  // As with scopes, the marker's own id is not sent, although the pyimport, comment, ref and
  // unroll rows that follow carry a marker_id. The order of these calls ties the two together.
  Status marker(DictBuilder& d, const MarkerRow& row) {
    TNE_TRY(d.set(key(kMarkerKind), objects_.str(row.marker_kind)));
    TNE_TRY(d.set(key(kSourceName), objects_.str(row.source_name)));
    TNE_TRY(d.set(key(kAstPath), objects_.ast_path(row.ast_path)));
    TNE_TRY(d.set(key(kStatementPath), objects_.ast_path_or_none(row.statement_path)));
    TNE_TRY(d.set(key(kOwnerPath), objects_.path_tuple(row.owner_path)));
    TNE_TRY(d.set(key(kScopeId), new_int(row.scope_id)));
    TNE_TRY(d.set(key(kSourceOrder), new_int(row.source_order)));
    TNE_TRY(d.set(key(kResourceName), objects_.str_or_empty(row.resource_name)));
    TNE_TRY(d.set(key(kOperationKey), objects_.str(row.operation_key)));
    return d.set(key(kFlags), PackageObjects::texts_tuple(row.flags));
  }

  Status pyimport(DictBuilder& d, const PyimportMarkerRow& row) {
    TNE_TRY(d.set(key(kMarkerId), new_int(row.marker_id)));
    TNE_TRY(d.set(key(kModulePath), optional_path(row.module_path)));
    // names holds string ids directly, not a binding set id, so it does not go through bindings().
    TNE_TRY(d.set(key(kNames), objects_.strings_tuple(row.names)));
    TNE_TRY(d.set(key(kAsName), objects_.str_or_empty(row.as_name)));
    return d.set(key(kFlags), PackageObjects::texts_tuple(row.flags));
  }

  Status comment(DictBuilder& d, const CommentMarkerRow& row) {
    TNE_TRY(d.set(key(kMarkerId), new_int(row.marker_id)));
    TNE_TRY(d.set(key(kPayload), objects_.str(row.payload)));
    return d.set(key(kFlags), PackageObjects::texts_tuple(row.flags));
  }

  Status ref(DictBuilder& d, const RefMarkerRow& row) {
    TNE_TRY(d.set(key(kMarkerId), new_int(row.marker_id)));
    TNE_TRY(d.set(key(kRefKind), objects_.str(row.ref_kind)));
    TNE_TRY(d.set(key(kContext), objects_.str(row.context)));
    // An absent sentinel_attr is None here, whereas the snapshot writes an empty str for the same
    // row.
    TNE_TRY(d.set(key(kSentinelAttr), objects_.str_or_none(row.sentinel_attr)));
    TNE_TRY(d.set(key(kLiteralPath), optional_path(row.literal_path)));
    return d.set(key(kFlags), PackageObjects::texts_tuple(row.flags));
  }

  // orelse_path is the one AST path here that may be absent; the others must hold valid ids.
  Status unroll(DictBuilder& d, const UnrollMarkerRow& row) {
    TNE_TRY(d.set(key(kMarkerId), new_int(row.marker_id)));
    TNE_TRY(d.set(key(kStatementPath), objects_.ast_path(row.statement_path)));
    TNE_TRY(d.set(key(kTargetAstPath), objects_.ast_path(row.target_ast_path)));
    TNE_TRY(d.set(key(kIterAstPath), objects_.ast_path(row.iter_ast_path)));
    TNE_TRY(d.set(key(kDomainAstPath), objects_.ast_path(row.domain_ast_path)));
    TNE_TRY(d.set(key(kBodyPath), objects_.ast_path(row.body_path)));
    TNE_TRY(d.set(key(kOrelsePath), objects_.ast_path_or_none(row.orelse_path)));
    TNE_TRY(d.set(key(kTargetBindings), bindings(row.target_bindings)));
    TNE_TRY(d.set(key(kDomainShape), objects_.str(row.domain_shape)));
    return d.set(key(kFlags), PackageObjects::texts_tuple(row.flags));
  }

  const TemplatePackageV2& package_;
  PackageObjects objects_;
  KeyObjects keys_;
  Ref instance_;
};

}  // namespace

}  // namespace tesvaro::template_package_v2

namespace tesvaro::engine {

binding::Result<binding::Ref> lower_template_package_v2_from_registered_template_impl(
    PyObject*, const binding::Args& args) {
  // The engine stays borrowed shared through the Python calls: readers may
  // re-enter it, changers get "Already borrowed".
  TNE_ASSIGN_OR_RETURN(SharedEngine engine, engine_arg_shared(args, 0));
  TNE_ASSIGN_OR_RETURN(auto handle, template_handle_arg(args, 1));
  TNE_TRY(check_open(*engine));
  // An index only has meaning in the engine that issued the handle, so the owner is compared
  // before the lookup.
  TNE_TRY(check_owner(*engine, handle->owner_id));
  TNE_ASSIGN_OR_RETURN(const RegisteredTemplate* registered,
                       lookup_template(*engine, handle->index));
  if (!registered->package) {
    return binding::schema_error("native template does not carry package-v2 rows");
  }
  // HandOff keeps only a reference, so this copy holds a share of the package for the whole run,
  // while Python code executes.
  std::shared_ptr<const template_package_v2::TemplatePackageV2> package = registered->package;
  TNE_ASSIGN_OR_RETURN(binding::Ref module,
                       binding::import_module("tesvaro.lower_engine.package_v2"));
  TNE_ASSIGN_OR_RETURN(binding::Ref receiver_class,
                       binding::get_attribute(module.get(), "LowerTemplatePackageV2"));
  // The size tells which head string is lacking: 0 or 1 strings have no id 1, the template key;
  // exactly 2 have no id 2, the source summary; 3 or more pass.
  if (package->string_table.size() < 2) {
    return binding::schema_error("package is missing template_key");
  }
  if (package->string_table.size() == 2) {
    return binding::schema_error("package is missing source_summary");
  }
  TNE_ASSIGN_OR_RETURN(template_package_v2::KeyObjects keys,
                       template_package_v2::KeyObjects::create());
  return template_package_v2::HandOff(*package, std::move(keys)).run(receiver_class.get());
}

}  // namespace tesvaro::engine

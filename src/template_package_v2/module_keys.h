// The keys of the package-v2 row dicts and hand-off keywords, made into
// str objects once per call.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"

namespace tesvaro::template_package_v2 {

// Numbers the dict keys and keyword names of the package rows and turns their texts into Python
// strs in one pass. An enumerator's value indexes both kKeyTexts and the array inside KeyObjects,
// so the enum and the text table must list the same names in the same order. A caller builds one
// KeyObjects up front and then looks keys up by Key, with no new str per row.
enum Key : std::size_t {
  kArguments,
  kAsName,
  kAstPath,
  kAuthoredSummary,
  kBindingSetId,
  kBodyPath,
  kCommentMarkerId,
  kContext,
  kDomainAstPath,
  kDomainShape,
  kFinalLocalName,
  kFlags,
  kInventoryKind,
  kIterAstPath,
  kLiteralPath,
  kLocalBindings,
  kLocatorId,
  kManagedImportId,
  kMarkerId,
  kMarkerKind,
  kMaterializationAnchor,
  kModulePath,
  kNames,
  kOperationKey,
  kOrelsePath,
  kOriginalSymbol,
  kOwnerPath,
  kParentLocatorId,
  kParentScopeId,
  kPayload,
  kPyimportMarkerId,
  kRefKind,
  kRefMarkerId,
  kResourceName,
  kRoleKey,
  kScopeId,
  kScopeKind,
  kSemanticSummary,
  kSentinelAttr,
  kSourceName,
  kSourceOrder,
  kSourceSummary,
  kStartLine,
  kStatementPath,
  kSurfaceBundleSignature,
  kSurfaceKey,
  kTargetAstPath,
  kTargetBindings,
  kTemplateKey,
  kTemplateRecordId,
  kUnrollMarkerId,
  // Stays last, so that its value is the number of keys and sizes both arrays.
  kKeyCount
};

// Entry i is the text of the Key with value i: kArguments is 0 and gives "arguments", kAstPath is
// 2 and gives "ast_path". A new key needs an entry at the same position in both lists.
inline constexpr std::array<std::string_view, kKeyCount> kKeyTexts = {
    "arguments",
    "as_name",
    "ast_path",
    "authored_summary",
    "binding_set_id",
    "body_path",
    "comment_marker_id",
    "context",
    "domain_ast_path",
    "domain_shape",
    "final_local_name",
    "flags",
    "inventory_kind",
    "iter_ast_path",
    "literal_path",
    "local_bindings",
    "locator_id",
    "managed_import_id",
    "marker_id",
    "marker_kind",
    "materialization_anchor",
    "module_path",
    "names",
    "operation_key",
    "orelse_path",
    "original_symbol",
    "owner_path",
    "parent_locator_id",
    "parent_scope_id",
    "payload",
    "pyimport_marker_id",
    "ref_kind",
    "ref_marker_id",
    "resource_name",
    "role_key",
    "scope_id",
    "scope_kind",
    "semantic_summary",
    "sentinel_attr",
    "source_name",
    "source_order",
    "source_summary",
    "start_line",
    "statement_path",
    "surface_bundle_signature",
    "surface_key",
    "target_ast_path",
    "target_bindings",
    "template_key",
    "template_record_id",
    "unroll_marker_id",
};

// The key objects (interned strs), indexed by Key.
class KeyObjects {
 public:
  static binding::Result<KeyObjects> create() {
    KeyObjects keys;
    for (std::size_t i = 0; i < kKeyCount; ++i) {
      PyObject* key = PyUnicode_FromStringAndSize(kKeyTexts[i].data(),
                                                  static_cast<Py_ssize_t>(kKeyTexts[i].size()));
      if (key == nullptr) return binding::Error::fetch();
      // Interning may swap key for an existing str with the same text, so the Ref takes ownership
      // only after this call.
      PyUnicode_InternInPlace(&key);
      keys.objects_[i] = binding::Ref::steal(key);
    }
    return keys;
  }
  // Returns a borrowed pointer; the index is not checked, so kKeyCount must not be passed.
  PyObject* operator[](Key key) const { return objects_[key].get(); }

 private:
  std::array<binding::Ref, kKeyCount> objects_;
};

}  // namespace tesvaro::template_package_v2

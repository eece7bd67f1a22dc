// The surface bundle registry: reading, checking, storing and writing back.
#include "engine_core/surface_bundle.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "binding/build.h"
#include "binding/quoted.h"
#include "engine_core/engine_access.h"
#include "engine_core/function_impls.h"
#include "engine_core/readers.h"

namespace tesvaro::engine {

using binding::Args;
using binding::DictBuilder;
using binding::ListBuilder;
using binding::new_int;
using binding::new_str;
using binding::Ref;
using binding::Result;
using binding::schema_error;
using binding::Status;

namespace {

// Reads a surface bundle from a Python dict, checks it, keeps one per engine and writes it back as
// a new dict. Registration runs the section readers first, then the duplicate and reference checks
// over the complete rows, then builds the snapshot and stores the bundle in the engine. The
// snapshot call only runs the writers on the stored bundle. Readers and writers mirror each other,
// so a field added to a row needs a change on both sides.
Result<std::vector<FieldExpectation>> read_field_expectations(PyObject* dict,
                                                              std::string_view key) {
  std::vector<FieldExpectation> expectations;
  TNE_TRY(for_each_dict_entry(dict, key, [&](PyObject* entry) -> Status {
    FieldExpectation expectation;
    TNE_ASSIGN_OR_RETURN(expectation.field_name, read_string_field(entry, "field_name"));
    TNE_ASSIGN_OR_RETURN(expectation.expected_value, read_string_field(entry, "expected_value"));
    expectations.push_back(std::move(expectation));
    return {};
  }));
  return expectations;
}

// Works for any row type through a pointer to its key member. It scans all rows before failing, so
// a single error lists all the repeated keys at once.
template <typename Row>
Status check_duplicate_keys(const std::vector<Row>& rows, std::string Row::*key,
                            const char* kind_word) {
  std::unordered_set<std::string> seen;
  std::unordered_set<std::string> listed;
  std::vector<std::string> repeated;  // each repeated key once, by its second occurrence
  for (const Row& row : rows) {
    const std::string& value = row.*key;
    // With keys a, b, b, a, b the first two enter seen. The third row adds b to repeated and the
    // fourth adds a. The fifth finds b already in listed and is skipped, so the result is b, a.
    if (seen.insert(value).second) continue;
    if (listed.insert(value).second) repeated.push_back(value);
  }
  if (repeated.empty()) return {};
  return schema_error(std::string("duplicate ") + kind_word +
                      " keys: " + binding::quoted_list(repeated));
}

// Appends rows in input order. On failure the rows read so far stay in the bundle, so the caller
// must discard it, as read_surface_bundle does by returning the error.
Status read_surfaces(PyObject* dict, SurfaceBundle& bundle) {
  return for_each_dict_entry(dict, "surfaces", [&](PyObject* entry) -> Status {
    SurfaceEntry surface;
    // The order of these reads decides which field is reported when several are wrong.
    TNE_ASSIGN_OR_RETURN(surface.surface_key, read_string_field(entry, "surface_key"));
    TNE_ASSIGN_OR_RETURN(surface.version, read_u32_field(entry, "version"));
    TNE_ASSIGN_OR_RETURN(surface.summary, read_string_field(entry, "summary"));
    bundle.surfaces.push_back(std::move(surface));
    return {};
  });
}

Status read_operations(PyObject* dict, SurfaceBundle& bundle) {
  return for_each_dict_entry(dict, "operations", [&](PyObject* entry) -> Status {
    OperationEntry operation;
    TNE_ASSIGN_OR_RETURN(operation.operation_key, read_string_field(entry, "operation_key"));
    TNE_ASSIGN_OR_RETURN(operation.version, read_u32_field(entry, "version"));
    TNE_ASSIGN_OR_RETURN(operation.summary, read_string_field(entry, "summary"));
    bundle.operations.push_back(std::move(operation));
    return {};
  });
}

// Checks each pattern by itself. Whether its surface and operation exist is left to
// check_references, because that needs the finished lists.
Status read_patterns(PyObject* dict, SurfaceBundle& bundle) {
  return for_each_dict_entry(dict, "patterns", [&](PyObject* entry) -> Status {
    PatternEntry pattern;
    TNE_ASSIGN_OR_RETURN(pattern.template_key, read_string_field(entry, "template_key"));
    TNE_ASSIGN_OR_RETURN(pattern.pattern_key, read_string_field(entry, "pattern_key"));
    TNE_ASSIGN_OR_RETURN(pattern.version, read_u32_field(entry, "version"));
    TNE_ASSIGN_OR_RETURN(pattern.surface_key, read_string_field(entry, "surface_key"));
    TNE_ASSIGN_OR_RETURN(pattern.operation_key, read_string_field(entry, "operation_key"));
    TNE_ASSIGN_OR_RETURN(pattern.summary, read_string_field(entry, "summary"));
    TNE_ASSIGN_OR_RETURN(pattern.enabled, read_bool_field(entry, "enabled"));
    TNE_ASSIGN_OR_RETURN(pattern.diagnostic_only, read_bool_field(entry, "diagnostic_only"));
    // Tested after all the fields are read, so a missing or mistyped field is reported first.
    // Unlike pattern_key, template_key may repeat across patterns, since no duplicate check covers
    // it.
    if (pattern.template_key.empty()) {
      return schema_error("pattern template_key must not be empty");
    }
    bundle.patterns.push_back(std::move(pattern));
    return {};
  });
}

// Flattens the nested input: the two lists in predicate and the two texts in result_policy become
// plain members of one rule. write_rules restores the nesting.
Status read_rules(PyObject* dict, SurfaceBundle& bundle) {
  return for_each_dict_entry(dict, "compatibility_rules", [&](PyObject* entry) -> Status {
    CompatibilityRule rule;
    // Both inner dicts are fetched before the surface keys, so a rule lacking predicate fails on
    // that first. The Refs keep the dicts alive while their fields are read below.
    TNE_ASSIGN_OR_RETURN(Ref predicate, read_dict_field(entry, "predicate"));
    TNE_ASSIGN_OR_RETURN(Ref result_policy, read_dict_field(entry, "result_policy"));
    TNE_ASSIGN_OR_RETURN(rule.target_surface_key, read_string_field(entry, "target_surface_key"));
    TNE_ASSIGN_OR_RETURN(rule.production_surface_key,
                         read_string_field(entry, "production_surface_key"));
    // An error from inside the predicate names only the inner key, as in "target_expectations
    // entries must be dicts", without saying which rule it came from.
    TNE_ASSIGN_OR_RETURN(rule.target_expectations,
                         read_field_expectations(predicate.get(), "target_expectations"));
    TNE_ASSIGN_OR_RETURN(rule.production_expectations,
                         read_field_expectations(predicate.get(), "production_expectations"));
    TNE_ASSIGN_OR_RETURN(rule.policy_key, read_string_field(result_policy.get(), "policy_key"));
    TNE_ASSIGN_OR_RETURN(rule.summary, read_string_field(result_policy.get(), "summary"));
    bundle.compatibility_rules.push_back(std::move(rule));
    return {};
  });
}

// Makes sure that the surface and operation keys used by patterns and rules are defined in the
// same bundle. It stops at the first unknown key, taking patterns before rules.
Status check_references(const SurfaceBundle& bundle) {
  std::unordered_set<std::string> surface_keys;
  for (const SurfaceEntry& surface : bundle.surfaces) surface_keys.insert(surface.surface_key);
  std::unordered_set<std::string> operation_keys;
  for (const OperationEntry& operation : bundle.operations) {
    operation_keys.insert(operation.operation_key);
  }
  // Disabled and diagnostic-only patterns are checked too; neither flag exempts a pattern from
  // naming known keys.
  for (const PatternEntry& pattern : bundle.patterns) {
    if (!surface_keys.count(pattern.surface_key)) {
      return schema_error("pattern references unknown surface: " + pattern.surface_key);
    }
    if (!operation_keys.count(pattern.operation_key)) {
      return schema_error("pattern references unknown operation: " + pattern.operation_key);
    }
  }
  // Only membership is tested, so a rule may name one surface as both target and production.
  for (const CompatibilityRule& rule : bundle.compatibility_rules) {
    if (!surface_keys.count(rule.target_surface_key)) {
      return schema_error("rule references unknown target surface: " + rule.target_surface_key);
    }
    if (!surface_keys.count(rule.production_surface_key)) {
      return schema_error("rule references unknown production surface: " +
                          rule.production_surface_key);
    }
  }
  return {};
}

// --- snapshot writers ---------------------------------------------------------

Result<Ref> write_field_expectations(const std::vector<FieldExpectation>& expectations) {
  // This writer and the ones below set their keys in alphabetical order. Python dicts keep
  // insertion order, so the order shows when a snapshot is iterated or printed; put a new key in
  // its sorted place.
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  for (const FieldExpectation& expectation : expectations) {
    TNE_ASSIGN_OR_RETURN(DictBuilder row, DictBuilder::create());
    TNE_TRY(row.set("expected_value", new_str(expectation.expected_value)));
    TNE_TRY(row.set("field_name", new_str(expectation.field_name)));
    // finish is called on a moved builder, which gives up its dict. Each loop pass therefore
    // creates a new row.
    TNE_TRY(list.append(std::move(row).finish()));
  }
  return std::move(list).finish();
}

// Writes rules in stored order. Equal rules stay separate entries, because rules have no key and
// are not checked for duplicates.
Result<Ref> write_rules(const std::vector<CompatibilityRule>& rules) {
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  for (const CompatibilityRule& rule : rules) {
    TNE_ASSIGN_OR_RETURN(DictBuilder row, DictBuilder::create());
    // The inner dicts are filled completely before they are handed to row, since finish ends the
    // use of their builder.
    TNE_ASSIGN_OR_RETURN(DictBuilder predicate, DictBuilder::create());
    TNE_TRY(predicate.set("production_expectations",
                          write_field_expectations(rule.production_expectations)));
    TNE_TRY(
        predicate.set("target_expectations", write_field_expectations(rule.target_expectations)));
    TNE_TRY(row.set("predicate", std::move(predicate).finish()));
    TNE_TRY(row.set("production_surface_key", new_str(rule.production_surface_key)));
    TNE_ASSIGN_OR_RETURN(DictBuilder policy, DictBuilder::create());
    TNE_TRY(policy.set("policy_key", new_str(rule.policy_key)));
    TNE_TRY(policy.set("summary", new_str(rule.summary)));
    TNE_TRY(row.set("result_policy", std::move(policy).finish()));
    TNE_TRY(row.set("target_surface_key", new_str(rule.target_surface_key)));
    TNE_TRY(list.append(std::move(row).finish()));
  }
  return std::move(list).finish();
}

Result<Ref> write_operation_entries(const std::vector<OperationEntry>& operations) {
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  for (const OperationEntry& operation : operations) {
    TNE_ASSIGN_OR_RETURN(DictBuilder row, DictBuilder::create());
    TNE_TRY(row.set("operation_key", new_str(operation.operation_key)));
    TNE_TRY(row.set("summary", new_str(operation.summary)));
    TNE_TRY(row.set("version", new_int(operation.version)));
    TNE_TRY(list.append(std::move(row).finish()));
  }
  return std::move(list).finish();
}

// Disabled patterns are written as well, with their flags, so the snapshot shows the whole
// registered list.
Result<Ref> write_pattern_entries(const std::vector<PatternEntry>& patterns) {
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  for (const PatternEntry& pattern : patterns) {
    TNE_ASSIGN_OR_RETURN(DictBuilder row, DictBuilder::create());
    TNE_TRY(row.set("diagnostic_only", binding::new_bool(pattern.diagnostic_only)));
    TNE_TRY(row.set("enabled", binding::new_bool(pattern.enabled)));
    TNE_TRY(row.set("operation_key", new_str(pattern.operation_key)));
    TNE_TRY(row.set("pattern_key", new_str(pattern.pattern_key)));
    TNE_TRY(row.set("summary", new_str(pattern.summary)));
    TNE_TRY(row.set("surface_key", new_str(pattern.surface_key)));
    TNE_TRY(row.set("template_key", new_str(pattern.template_key)));
    TNE_TRY(row.set("version", new_int(pattern.version)));
    TNE_TRY(list.append(std::move(row).finish()));
  }
  return std::move(list).finish();
}

Result<Ref> write_surface_entries(const std::vector<SurfaceEntry>& surfaces) {
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  for (const SurfaceEntry& surface : surfaces) {
    TNE_ASSIGN_OR_RETURN(DictBuilder row, DictBuilder::create());
    TNE_TRY(row.set("summary", new_str(surface.summary)));
    TNE_TRY(row.set("surface_key", new_str(surface.surface_key)));
    TNE_TRY(row.set("version", new_int(surface.version)));
    TNE_TRY(list.append(std::move(row).finish()));
  }
  return std::move(list).finish();
}

}  // namespace

// Returns a bundle only if the reads and checks all pass. Errors surface in the order of the
// steps, so moving a step changes which error a faulty input reports.
Result<SurfaceBundle> read_surface_bundle(PyObject* dict) {
  SurfaceBundle bundle;
  TNE_ASSIGN_OR_RETURN(std::uint32_t schema_version, read_u32_field(dict, "schema_version"));
  // Comes before the sections are read, so a bundle in another schema gets this message and not a
  // complaint about some field whose layout differs.
  if (schema_version != 1) return schema_error("unsupported surface bundle schema");
  TNE_TRY(read_surfaces(dict, bundle));
  TNE_TRY(read_operations(dict, bundle));
  TNE_TRY(read_patterns(dict, bundle));
  TNE_TRY(read_rules(dict, bundle));
  // Runs once the four sections are read, so a malformed rule is reported before a duplicate
  // surface key.
  TNE_TRY(check_duplicate_keys(bundle.surfaces, &SurfaceEntry::surface_key, "surface"));
  TNE_TRY(check_duplicate_keys(bundle.operations, &OperationEntry::operation_key, "operation"));
  TNE_TRY(check_duplicate_keys(bundle.patterns, &PatternEntry::pattern_key, "pattern"));
  // References are resolved over the finished lists, so the position of a row in the input does
  // not matter.
  TNE_TRY(check_references(bundle));
  // These two are read last; if one is missing, that shows only after the rows have passed their
  // checks.
  TNE_ASSIGN_OR_RETURN(bundle.bundle_key, read_string_field(dict, "bundle_key"));
  TNE_ASSIGN_OR_RETURN(bundle.bundle_signature, read_string_field(dict, "bundle_signature"));
  return bundle;
}

// Builds the dict from the stored members alone, so extra keys in the registered input do not
// appear in it. Lists keep the order of registration.
Result<Ref> surface_bundle_to_dict(const SurfaceBundle& bundle) {
  TNE_ASSIGN_OR_RETURN(DictBuilder dict, DictBuilder::create());
  TNE_TRY(dict.set("bundle_key", new_str(bundle.bundle_key)));
  TNE_TRY(dict.set("bundle_signature", new_str(bundle.bundle_signature)));
  TNE_TRY(dict.set("compatibility_rules", write_rules(bundle.compatibility_rules)));
  TNE_TRY(dict.set("operations", write_operation_entries(bundle.operations)));
  TNE_TRY(dict.set("patterns", write_pattern_entries(bundle.patterns)));
  TNE_TRY(dict.set("schema_version", new_int(bundle.schema_version)));
  TNE_TRY(dict.set("surfaces", write_surface_entries(bundle.surfaces)));
  return std::move(dict).finish();
}

// register_surface_bundle(engine, bundle)
Result<Ref> register_surface_bundle_impl(PyObject*, const Args& args) {
  // Exclusive access is taken because this call writes engine->surface_bundle. It is held until
  // the function returns, so the test for an earlier bundle and the store belong to one step.
  TNE_ASSIGN_OR_RETURN(ExclusiveEngine engine, engine_arg_exclusive(args, 0));
  TNE_ASSIGN_OR_RETURN(PyObject * bundle_dict, binding::arg_dict(args, 1));
  TNE_TRY(check_open(*engine));
  TNE_ASSIGN_OR_RETURN(SurfaceBundle bundle, read_surface_bundle(bundle_dict));
  // The snapshot must be built before the store for two reasons: the move below empties bundle,
  // and a failure while building leaves the engine unchanged.
  TNE_ASSIGN_OR_RETURN(Ref snapshot, surface_bundle_to_dict(bundle));
  // An engine takes one bundle and keeps the first. This test follows the parse, so a malformed
  // second bundle reports its own fault and a well-formed one gets this message.
  if (engine->surface_bundle) return schema_error("surface bundle is already registered");
  engine->surface_bundle = std::move(bundle);
  return snapshot;
}

// surface_bundle_snapshot(engine)
Result<Ref> surface_bundle_snapshot_impl(PyObject*, const Args& args) {
  // Shared access is enough, since the stored bundle is only read.
  TNE_ASSIGN_OR_RETURN(SharedEngine engine, engine_arg_shared(args, 0));
  TNE_TRY(check_open(*engine));
  if (!engine->surface_bundle) return schema_error("surface bundle has not been registered");
  // A new dict is built on each call, so a caller that alters the result does not change the
  // registered bundle.
  return surface_bundle_to_dict(*engine->surface_bundle);
}

}  // namespace tesvaro::engine

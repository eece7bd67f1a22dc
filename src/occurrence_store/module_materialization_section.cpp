/*
 * Builds a fixed five-key dict from newly created empty containers and None; two local helpers
 * supply the empty list and dict, and the first failing creation or insert returns its error at
 * once.
 */
#include "occurrence_store/module_materialization_section.h"

#include "binding/build.h"

namespace tesvaro::occurrence_store {

using binding::DictBuilder;
using binding::ListBuilder;
using binding::Ref;
using binding::Result;

namespace {

// Called separately for the three list-valued keys, so they never share one list object that
// Python code could change through another key.
Result<Ref> empty_list() {
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  return std::move(list).finish();
}

Result<Ref> empty_dict() {
  TNE_ASSIGN_OR_RETURN(DictBuilder dict, DictBuilder::create());
  return std::move(dict).finish();
}

}  // namespace

Result<Ref> empty_materialization_section() {
  TNE_ASSIGN_OR_RETURN(DictBuilder section, DictBuilder::create());
  TNE_TRY(section.set("artifact_requests", empty_list()));
  TNE_TRY(section.set("debug_views", empty_dict()));
  TNE_TRY(section.set("hygiene_stream", empty_list()));
  TNE_TRY(section.set("operation_stream", empty_list()));
  TNE_TRY(section.set("root_occurrence_id", binding::new_none()));
  return std::move(section).finish();
}

}  // namespace tesvaro::occurrence_store

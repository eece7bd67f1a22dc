// Module-layer helpers shared by the assembly-state functions.
#include "occurrence_store/module_common.h"

#include "binding/build.h"
#include "engine_core/engine_access.h"

namespace tesvaro::occurrence_store {

using binding::ListBuilder;
using binding::Ref;
using binding::Result;

Result<Ref> record_ref_to_list(RecordRef record) {
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  TNE_TRY(list.append(binding::new_int(record.occurrence_index)));
  TNE_TRY(list.append(binding::new_int(record.template_record_index)));
  return std::move(list).finish();
}

Result<Ref> string_list(const std::vector<std::string>& items) {
  TNE_ASSIGN_OR_RETURN(ListBuilder list, ListBuilder::create());
  for (const std::string& item : items) TNE_TRY(list.append(binding::new_str(item)));
  return std::move(list).finish();
}

Result<const AssemblyState*> checked_state(const engine::EngineState& engine,
                                           std::uint64_t owner_id, std::uint64_t index) {
  TNE_TRY(engine::check_open(engine));
  TNE_TRY(engine::check_owner(engine, owner_id));
  return engine::lookup_assembly_state(engine, index);
}

}  // namespace tesvaro::occurrence_store

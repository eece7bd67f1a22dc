// Functions of assembly states not written yet.
#include "engine_core/pending.h"

namespace tesvaro::engine {

TNE_PENDING_FUNCTION(assembly_state_materialization_plan_snapshot)
TNE_PENDING_FUNCTION(assembly_state_apply_request_batch)

}  // namespace tesvaro::engine

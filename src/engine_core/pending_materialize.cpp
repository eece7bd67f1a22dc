// Functions of materialization not written yet.
#include "engine_core/pending.h"

namespace tesvaro::engine {

TNE_PENDING_FUNCTION(materialization_workspace_lower_literal_refs)
TNE_PENDING_FUNCTION(materialization_workspace_apply_external_overlay_literal)
TNE_PENDING_FUNCTION(materialization_workspace_apply_identifier_overlay)
TNE_PENDING_FUNCTION(assembly_state_materialize_to_python_ast)

}  // namespace tesvaro::engine

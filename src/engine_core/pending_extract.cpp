// Functions of template extraction not written yet.
#include "engine_core/pending.h"

namespace tesvaro::engine {

TNE_PENDING_FUNCTION(register_template_snapshot)
TNE_PENDING_FUNCTION(extract_template_snapshot)

}  // namespace tesvaro::engine

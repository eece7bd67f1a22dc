// Functions of template extraction not written yet.
#include "engine_core/pending.h"

namespace tesvaro::engine {

TNE_PENDING_FUNCTION(extract_template_snapshot)
TNE_PENDING_FUNCTION(compile_validate_source)

}  // namespace tesvaro::engine

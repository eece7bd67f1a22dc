// Functions of template package v2 not written yet.
#include "engine_core/pending.h"

namespace tesvaro::engine {

TNE_PENDING_FUNCTION(lower_template_package_v2_from_registered_template)
TNE_PENDING_FUNCTION(extract_template_package_v2_snapshot)
TNE_PENDING_FUNCTION(register_template_package_v2_source)
TNE_PENDING_FUNCTION(template_package_v2_snapshot)

}  // namespace tesvaro::engine

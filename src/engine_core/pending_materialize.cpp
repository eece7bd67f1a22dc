// Functions of materialization not written yet.
#include "engine_core/pending.h"

namespace tesvaro::engine {


}  // namespace tesvaro::engine

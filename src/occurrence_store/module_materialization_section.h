// The empty "materialization" section of structural-inventory snapshots.
#pragma once

#include "binding/error.h"
#include "binding/ref.h"

namespace tesvaro::occurrence_store {

// A fresh dict, keys in this order: "artifact_requests" [],
// "debug_views" {}, "hygiene_stream" [], "operation_stream" [],
// "root_occurrence_id" None. Reads no engine state; fails only when the
// interpreter cannot build the objects.
binding::Result<binding::Ref> empty_materialization_section();

}  // namespace tesvaro::occurrence_store

// The surface bundle: the vocabulary an engine composes against.
#pragma once

#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"
#include "engine_core/surface_bundle_types.h"

namespace tesvaro::engine {

// Reads and checks a bundle dict (a dict or subclass).
binding::Result<SurfaceBundle> read_surface_bundle(PyObject* bundle);

// The bundle snapshot dict: keys in alphabetical order at every level.
binding::Result<binding::Ref> surface_bundle_to_dict(const SurfaceBundle& bundle);

}  // namespace tesvaro::engine

// The geometry model for the targets whose inputs hold primitives: the
// engine's own module, started with the rest by the bring-up, declares the
// primitive object of loose session-file primitives and the geometry
// records of object streams.
#ifndef VELUM_FUZZ_GEOMETRY_H
#define VELUM_FUZZ_GEOMETRY_H

#include "fuzz_engine.h"
#include "ki/geometry.h"

namespace velum_fuzz {

inline void GeometryUp() { EngineUp(); }

}  // namespace velum_fuzz

#endif

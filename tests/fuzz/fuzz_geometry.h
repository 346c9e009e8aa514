// The fake geometry model for the targets whose inputs hold primitives:
// brought back to its standard declarations once per engine bring-up, so
// that read primitives get the layouts their writer gave them.
#ifndef VELUM_FUZZ_GEOMETRY_H
#define VELUM_FUZZ_GEOMETRY_H

#include "fuzz_engine.h"
#include "support/fakes/fake_geometry.h"

namespace velum_fuzz {

inline void GeometryUp() {
  static unsigned up = 0;  // the engine generation the model was set for
  EngineUp();
  if (up == EngineGeneration()) return;
  up = EngineGeneration();
  fake_geometry::Reset();
}

}  // namespace velum_fuzz

#endif

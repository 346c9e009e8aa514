// Fuzz target for the session-file reader: the input is written to a
// scratch file and read as a session file, not made current; a session
// read is destroyed again, so the database stays as it was. Loose
// primitives load into the geometry model and are repaired there.
// Radiosity references and controls are read with the stand-in solver.
#include "fuzz_engine.h"
#include "fuzz_radiosity.h"
#include "fuzz_geometry.h"
#include "fuzz_support.h"
#include "ki/entity.h"
#include "ki/sesman_kga.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp(&velum_fuzz::kSolver);  // before the model is reset for this engine
  velum_fuzz::GeometryUp();
  const std::string path = velum_fuzz::AsFile(data, size);
  if (path.empty()) return 0;
  if (KtEntity session = KiSessionCreateFromKGA(path.c_str(), KI_SESSION_KGA_NOT_CURRENT)) KiEntityDestroy(session);
  return 0;
}

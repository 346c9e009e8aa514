// Fuzz target for the legacy object stream: a reading memory stream is
// opened on the input (preamble, type table, permuted bytes) and objects of
// any type are read until the stream fails or ends, each freed again.
// Every input is read in both number orders, so one corpus covers both.
// Geometry records load into the engine's geometry model.
// Radiosity references and controls are read with the stand-in solver.
#include "fuzz_engine.h"
#include "fuzz_radiosity.h"
#include "fuzz_geometry.h"
#include "fuzz_objects.h"
#include "ki/stream.h"

namespace {

void ReadAll(const uint8_t *data, size_t size, KtNat32 order) {
  _KtStream *stream = velum_fuzz::OpenInput(data, size, order);
  if (!stream) return;
  velum_fuzz::ReadObjects(stream, false);
  KiStreamClose(stream, KI_TRUE);
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp(&velum_fuzz::kSolver);  // before the model is reset for this engine
  velum_fuzz::GeometryUp();
  if (size > 0xFFFFFFFFu) return 0;
  ReadAll(data, size, KI_STREAM_NETWORK_ORDER);
  ReadAll(data, size, 0);
  return 0;
}

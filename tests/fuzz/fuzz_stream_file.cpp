// Fuzz target for legacy object streams over files: the input is a file
// opened as a reading stream (KiStreamOpenFile: the preamble from the
// file), and objects of any type are read from it until it fails or ends,
// each followed by a skip of a few bytes (KiStreamSkip through the file),
// and freed again.
// Radiosity references and controls are read with the stand-in solver.
#include "fuzz_engine.h"
#include "fuzz_radiosity.h"
#include "fuzz_objects.h"
#include "fuzz_support.h"
#include "ki/file.h"
#include "ki/stream.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp(&velum_fuzz::kSolver);
  const std::string path = velum_fuzz::AsFile(data, size);
  if (path.empty()) return 0;
  _KtStream *stream = KiStreamOpenFile(path.c_str(), KI_STREAM_READ);
  if (!stream) return 0;
  velum_fuzz::ReadObjects(stream, true);
  KiStreamClose(stream, KI_FALSE);
  return 0;
}

// Fuzz target for the binary archive reader: the input is taken as a whole
// archive ("KiKVA" prologue, pages, element tree) in a memory data source
// and read with the object reader; whatever it builds is destroyed again.
// Radiosity references and controls are read with the stand-in solver.
#include "fuzz_engine.h"
#include "fuzz_radiosity.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  return velum_fuzz::ReadArchive(data, size, KI_KVA_FORM_BINARY, &velum_fuzz::kSolver);
}

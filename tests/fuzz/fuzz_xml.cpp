// Fuzz target for the XML archive reader: the input is taken as an XML
// archive in a memory data source and read, through the installed expat
// parser, with the object reader; whatever it builds is destroyed again.
// Radiosity references and controls are read with the stand-in solver.
#include "fuzz_engine.h"
#include "fuzz_radiosity.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  return velum_fuzz::ReadArchive(data, size, KI_KVA_FORM_TEXT, &velum_fuzz::kSolver);
}

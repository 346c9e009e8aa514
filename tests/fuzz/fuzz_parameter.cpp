// Fuzz target for the archive elements of parameter definitions (with
// their constraints and localised texts): the input is read as a whole
// archive in the binary and in the XML form; its corpus holds archives of
// written definitions, so mutations land in those elements.
#include "fuzz_engine.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::ReadArchive(data, size, KI_KVA_FORM_BINARY);
  velum_fuzz::ReadArchive(data, size, KI_KVA_FORM_TEXT);
  return 0;
}

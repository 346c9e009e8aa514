// Fuzz target for the studio's options files: kvconfig.dat lines, the
// enciphered hexadecimal lines of kvconfig.lob, and the two readers'
// agreement on the same lines (fuzz_studio.cpp).
#include "fuzz_support.h"
#include "fuzz_studio.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  studio_fuzz::Options(data, size);
  return 0;
}

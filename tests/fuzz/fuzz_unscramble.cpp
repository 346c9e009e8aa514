// Fuzz target for the launcher protocol's scrambled texts: the reader of
// their Base64, version, flags, checksum or hash and packed payload, and
// the round trip of the input through every mode (fuzz_studio.cpp).
#include "fuzz_support.h"
#include "fuzz_studio.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  studio_fuzz::Unscramble(data, size);
  return 0;
}

// Fuzz target for embedded thumbnails: hexadecimal text and the packed
// bytes behind it (a length header and a zlib stream).
#include "fuzz_support.h"
#include "fuzz_tessera.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  tessera_fuzz::Thumbnail(data, size);
  return 0;
}

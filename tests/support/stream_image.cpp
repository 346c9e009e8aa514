// The checksum oracle of tests/support/stream_image.h.
#include "support/stream_image.h"

namespace velum_test {

uint32_t Adler32(const unsigned char *p, size_t n) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < n; ++i) {
    a = (a + p[i]) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

}  // namespace velum_test

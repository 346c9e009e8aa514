// Fuzz target for the compiled shader table: the input is loaded as the
// table file through the object layer, which tries the legacy object and
// the binary archive in turn, then looked up.
#include "fuzz_shader_table.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::TableFrom(data, size, "t.lob", nullptr, false);
  return 0;
}

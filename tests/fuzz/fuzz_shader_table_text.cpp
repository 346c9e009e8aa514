// Fuzz target for the shader table's text language: the input is the
// table file ("t.dat", which it may include by name) compiled with the
// check against registered prototypes skipped, then looked up.
#include "fuzz_shader_table.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::TableFrom(data, size, "t.dat", "t.lob", true);
  return 0;
}

// Fuzz target for the scene-description documents: the input is a ".kvx"
// file read, walked into typed nodes and saved back (fuzz_tessera.cpp).
#include "fuzz_support.h"
#include "fuzz_tessera.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  const std::string path = velum_fuzz::AsFile(data, size);
  if (!path.empty()) tessera_fuzz::Document(path);
  return 0;
}

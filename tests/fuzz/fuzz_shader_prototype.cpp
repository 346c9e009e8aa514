// Fuzz target for shader prototype elements: the input is read as an XML
// archive and as a binary one, so a "ShaderPrototype" (or a list of them)
// with mutated attributes, histories, methods and code reaches the shader
// database's readers. Whatever a read gives is destroyed.
#include "fuzz_engine.h"
#include "ki/module.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  static const bool declared = [] {
    velum_fuzz::EngineUp();
    return !KI_FAILED(KiSystemUpdate());  // the database declares its elements at an update
  }();
  if (!declared) std::abort();
  if (size > 1u << 20) return 0;
  velum_fuzz::ReadArchive(data, size, KI_TRUE);
  velum_fuzz::ReadArchive(data, size, KI_FALSE);
  return 0;
}

// Fuzz target for shader prototype elements: the input is read as an XML
// archive and as a binary one, so a "ShaderPrototype" (or a list of them)
// with mutated attributes, histories, methods and code reaches the shader
// database's readers. Whatever a read gives is destroyed.
#include "fuzz_engine.h"
#include "ki/module.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  static unsigned declared = 0;  // the engine generation whose database declared its elements
  velum_fuzz::EngineUp();
  if (declared != velum_fuzz::EngineGeneration()) {
    if (KI_FAILED(KiSystemUpdate())) std::abort();  // the database declares its elements at an update
    declared = velum_fuzz::EngineGeneration();
  }
  if (size > 1u << 20) return 0;
  velum_fuzz::ReadArchive(data, size, KI_TRUE);
  velum_fuzz::ReadArchive(data, size, KI_FALSE);
  return 0;
}

// Fuzz target for shader and material import texts: the input is taken as
// an export text as it stands, and its bytes are also encoded as Base64 so
// that mutated archives reach the archive reader behind the import. Both
// import functions read each text; whatever they answer is destroyed.
#include "fuzz_engine.h"
#include "ki/shading_material.h"

namespace {

void ImportBoth(const char *text) {
  if (KtShader s = KiShaderImport(text)) KiShaderDestroy(s);
  if (KtMaterial m = KiMaterialImport(text)) KiMaterialDestroy(m);
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  if (size > 1u << 20) return 0;
  const std::string text(reinterpret_cast<const char *>(data), size);
  ImportBoth(text.c_str());
  KtString encoded = nullptr;
  if (KiBase64Encode(static_cast<KtNat32>(size), data, &encoded) == 0 && encoded) ImportBoth(encoded);
  KiDeallocate(encoded);
  return 0;
}

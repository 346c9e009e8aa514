// Fuzz target for whole archives read as sequences of objects: the input is
// attached to an archive source of each form (binary, then XML) and its
// top-level objects are taken one by one (the first take reads the whole
// archive) until none is left or the read fails; each object is destroyed
// through its tag.
// Radiosity references and controls are read with the stand-in solver.
#include "fuzz_engine.h"
#include "fuzz_radiosity.h"
#include "ki/kva_object_io.h"

namespace {

void ReadSequence(const uint8_t *data, size_t size, KtBoolean text) {
  auto *copy = static_cast<unsigned char *>(KiAllocate(size ? size : 1));
  if (!copy) return;
  if (size) std::memcpy(copy, data, size);
  KcKVADataSourceMemory source(text);
  if (source.SetBuffer(copy, static_cast<KtNat32>(size)) != 0) {  // else the source owns the copy
    KiDeallocate(copy);
    return;
  }
  for (int i = 0; i < 4096; ++i) {
    KcKVAObject *object = nullptr;
    const KtStatus status = source.Read(&object);
    if (object) {
      object->Destroy();
      delete object;
    }
    if (!object || KI_FAILED(status)) break;
  }
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp(&velum_fuzz::kSolver);
  if (size > 0xFFFFFFFFu) return 0;
  ReadSequence(data, size, KI_FALSE);
  ReadSequence(data, size, KI_TRUE);
  return 0;
}

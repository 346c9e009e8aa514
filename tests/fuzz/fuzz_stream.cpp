// Fuzz target for the legacy object stream: a reading memory stream is
// opened on the input (preamble, type table, permuted bytes) and objects of
// any type are read until the stream fails or ends; each object read is
// freed: a string's text or an array's elements, then the object through
// its type's deallocator. Every input is read in both number
// orders, so one corpus covers both.
#include "fuzz_engine.h"
#include "ki/stream.h"

namespace {

void ReadAll(const uint8_t *data, size_t size, KtNat32 order) {
  auto *copy = static_cast<unsigned char *>(KiAllocate(size ? size : 1));
  if (!copy) return;
  if (size) std::memcpy(copy, data, size);
  _KtStream *stream = KiStreamOpenMemory(copy, static_cast<KtNat32>(size), KI_STREAM_READ | order);
  if (!stream) {
    KiDeallocate(copy);
    return;
  }
  for (int i = 0; i < 4096; ++i) {  // bounded: a reader must not loop forever on a short input
    KtNat32 type = 0;
    void *object = nullptr;
    const KtStatus status = KiDataObjectReadAny(&type, &object, stream);
    if (object) {
      const KtNat32 id = type & 0xFFFFFFu;
      if (type & KI_DATA_OBJECT_ARRAY) KiDataObjectDeallocateArray(static_cast<KtDataObjectArray *>(object));
      else if (id == KI_DATA_OBJECT_STRING || id == KI_DATA_OBJECT_WIDE_STRING) KiDeallocate(*static_cast<void **>(object));
      KtDataObjectDeallocator release = KiDataObjectGetDeallocator(type & 0xFFFFFFu);
      if (release) release(object);
      else KiDeallocate(object);
    }
    if (KI_FAILED(status)) break;
  }
  KiStreamClose(stream, KI_TRUE);
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  if (size > 0xFFFFFFFFu) return 0;
  ReadAll(data, size, KI_STREAM_NETWORK_ORDER);
  ReadAll(data, size, 0);
  return 0;
}

// Fuzz target for stored radiosity refinements: the input is opened as a
// reading memory stream and refinements (object type 0x60001 by
// reference) are read until the stream fails or ends, in both number
// orders; then it is read as an archive of each form for
// "RadiosityRefinement" elements. Each refinement read has its criteria
// read and is debugged and given up. One corpus covers all.
#include <cstring>
#include <vector>

#include "fuzz_engine.h"
#include "fuzz_objects.h"
#include "ki/kva.h"
#include "ki/kva_source.h"
#include "ki/object_io_types.h"
#include "ki/radiosity.h"
#include "ki/stream.h"

namespace {

void Exercise(KtRadiosityRefinement *r) {
  for (KtNat32 n = 0; n <= 24; ++n) {
    KtData out{};
    KiRadiosityRefinementGetCriterion(r, n, &out);
    KiRadiosityRefinementCriterionState(r, n);
  }
  KiRadiosityRefinementDebug(r);
  if (KtRadiosityRefinement *copy = KiRadiosityRefinementCopy(r)) KiRadiosityRefinementDestroy(copy);
}

void ReadAll(const uint8_t *data, size_t size, KtNat32 order) {
  _KtStream *stream = velum_fuzz::OpenInput(data, size, order);
  if (!stream) return;
  std::vector<KtRadiosityRefinement *> read;
  for (int i = 0; i < 256; ++i) {  // bounded: a reader must not loop forever on a short input
    KtRadiosityRefinement *r = nullptr;
    const KtStatus status = KiDataObjectRead(KI_OBJECT_RADIOSITY_REFINEMENT, &r, stream);
    if (r) {
      Exercise(r);
      read.push_back(r);
    }
    if (KI_FAILED(status)) break;
  }
  KiStreamClose(stream, KI_TRUE);
  for (KtRadiosityRefinement *r : read) KiRadiosityRefinementDestroy(r);
}

void ReadArchive(const uint8_t *data, size_t size, KtBoolean text) {
  auto *copy = static_cast<unsigned char *>(KiAllocate(size ? size : 1));
  if (!copy) return;
  if (size) std::memcpy(copy, data, size);
  KcDataSource *source = KvKVACreateDataSourceMemory(text);
  if (!source || KvKVADataSourceMemorySetBuffer(source, copy, static_cast<KtNat32>(size)) != 0) {
    KiDeallocate(copy);  // else the source owns the copy
    if (source) KvKVADestroyDataSource(source);
    return;
  }
  for (int i = 0; i < 64; ++i) {
    _KtKVAObject object{KI_KVA_TAG_NONE, nullptr};
    const KtStatus status = KvKVARead(source, &object);
    if (!object.object) break;
    if (object.tag == KI_TAG_RADIOSITY_REFINEMENT) Exercise(static_cast<KtRadiosityRefinement *>(object.object));
    KiKVAObjectDestroy(&object);
    if (KI_FAILED(status)) break;
  }
  KvKVADestroyDataSource(source);
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  if (size > 0xFFFFFFFFu) return 0;
  ReadAll(data, size, KI_STREAM_NETWORK_ORDER);
  ReadAll(data, size, 0);
  ReadArchive(data, size, KI_FALSE);
  ReadArchive(data, size, KI_TRUE);
  return 0;
}

// Fuzz target for stored transforms: the input is opened as a reading
// memory stream and transforms (object type 0xF0001 by reference) are read
// until the stream fails or ends, in both number orders; then it is read as
// an archive of each form for "Transform" elements. Each transform read is
// mapped through, updated and copied, and given up. One corpus covers all.
#include "fuzz_engine.h"
#include "fuzz_objects.h"
#include "ki/kva.h"
#include "ki/kva_source.h"
#include "ki/stream.h"
#include "ki/transform.h"
#include "ki/transform_ids.h"

namespace {

void Exercise(KtTransform t) {
  const KtFloat p[3] = {1, 2, 3}, n[3] = {0, 0, 1}, box[6] = {0, 1, 0, 1, 0, 1};
  KtFloat out[6];
  KiTransformPoint(out, p, t);
  KiTransformInversePoint(out, p, t);
  KiTransformNormal(out, p, n, t);
  KiTransformInverseNormal(out, p, n, t);
  KiTransformVector(out, p, t);
  KiTransformBounds(out, box, t);
  KtMatrix m;
  KiTransformGetMatrix(t, m);
  KiTransformUpdate(t);
  if (KtTransform copy = KiTransformCopy(t)) KiTransformDestroy(copy);
}

void ReadAll(const uint8_t *data, size_t size, KtNat32 order) {
  _KtStream *stream = velum_fuzz::OpenInput(data, size, order);
  if (!stream) return;
  // The stream's table of what it read holds no use: the transforms are
  // given up only once the stream is closed.
  std::vector<KtTransform> read;
  for (int i = 0; i < 256; ++i) {  // bounded: a reader must not loop forever on a short input
    KtTransform t = nullptr;
    const KtStatus status = KiDataObjectRead(KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_TRANSFORM, &t, stream);
    if (t) {
      Exercise(t);
      read.push_back(t);
    }
    if (KI_FAILED(status)) break;
  }
  KiStreamClose(stream, KI_TRUE);
  for (KtTransform &t : read) KiTransformAssign(&t, nullptr);  // the use each read gave
}

// The input as an archive of one form: "Transform" elements read until the
// archive ends or fails, each mapped through and destroyed (any other
// object through its tag).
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
    if (object.tag == KI_TAG_TRANSFORM) Exercise(static_cast<KtTransform>(object.object));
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

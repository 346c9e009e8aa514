// Fuzz target for the primitive readers of the real geometry model. The
// first byte chooses the form of the rest (bits 0-1: binary archive, XML
// archive, legacy stream in network order, in machine order) and the write
// mode the reading and the writing back run under (bits 2-4, 0 for the
// element form). An archive is read whole ("Prim", "PrimRef" and every
// element they nest); a stream gives up to eight primitive or list
// objects, later ones free to refer back to earlier ones. A proxy read is
// asked for what it stands for, so the deferred read runs; then everything
// read is written back in the form it came in and released. Inputs past
// 256 KiB are skipped, so one input runs in milliseconds.
#include "fuzz_model.h"
#include "fuzz_objects.h"
#include "ki/control.h"
#include "ki/stream.h"

namespace {

constexpr size_t kMostBytes = 256 * 1024;
constexpr int kMostObjects = 8;
using velum_fuzz::kListRef;
using velum_fuzz::kPrimRef;

void SetMode(KtNat32 mode) {
  KtData cell{};
  cell.type = KI_TYPE_BITFIELD;
  cell.value.n32 = mode;
  KiControlSet(KI_CONTROL_GEOMETRY_WRITE_MODE, &cell);
}

using Read = velum_fuzz::PrimitivesRead;

// A proxy loads what it stands for; the list handed out is the caller's, its primitives the proxy's.
void LoadProxies(const Read &read) {
  for (KtPrim p : velum_fuzz::Reachable(read.Roots()))
    if (KvPrimitiveIsProxy(p))
      if (KtPrimRef loaded = KvPrimitiveProxyGetPrimitive(p)) KiPrimitiveReferenceDestroy(loaded, 0);
}

void ReadArchiveInput(const uint8_t *data, size_t size, KtNat32 form) {
  KcDataSource *source = velum_fuzz::ArchiveInput(data, size, form);
  if (!source) return;
  _KtKVAObject record{};
  KvKVARead(source, &record);
  LoadProxies(velum_fuzz::ArchivePrimitives(record));
  if (record.object) {
    KcDataSource *out = KvKVACreateDataSourceMemory(form);
    if (out) {
      KvKVAWrite(out, &record, 0);
      KvKVADestroyDataSource(out);
    }
  }
  velum_fuzz::ReleaseArchiveRead(&record);
  KvKVADataSourceRelease(source);
}

void ReadStreamInput(const uint8_t *data, size_t size, KtNat32 order) {
  _KtStream *stream = velum_fuzz::OpenInput(data, size, order);
  if (!stream) return;
  const Read read = velum_fuzz::ReadPrimitiveObjects(stream, kMostObjects);
  KiStreamClose(stream, KI_TRUE);
  LoadProxies(read);
  if (_KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | order)) {
    for (KtPrim p : read.prims) KiDataObjectWrite(kPrimRef, &p, out);
    for (KtPrimRef l : read.lists) KiDataObjectWrite(kListRef, &l, out);
    KiStreamClose(out, KI_TRUE);
  }
  const std::vector<KtPrim> roots = read.Roots();
  for (KtPrimRef l : read.lists) KiPrimitiveReferenceDestroy(l, 0);
  velum_fuzz::Release(roots);
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::ModelUp();
  if (size < 1 || size > kMostBytes) return 0;
  const KtNat32 mode = (data[0] >> 2) & 7u;
  SetMode(mode ? mode : KI_GEOMETRY_WRITE_ELEMENTS);
  switch (data[0] & 3u) {
    case 0: ReadArchiveInput(data + 1, size - 1, KI_KVA_FORM_BINARY); break;
    case 1: ReadArchiveInput(data + 1, size - 1, KI_KVA_FORM_TEXT); break;
    case 2: ReadStreamInput(data + 1, size - 1, KI_STREAM_NETWORK_ORDER); break;
    default: ReadStreamInput(data + 1, size - 1, 0); break;
  }
  SetMode(KI_GEOMETRY_WRITE_ELEMENTS);
  return 0;
}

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
constexpr KtNat32 kPrimRef = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE;
constexpr KtNat32 kListRef = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_REFERENCE_LIST;

void SetMode(KtNat32 mode) {
  KtData cell{};
  cell.type = KI_TYPE_BITFIELD;
  cell.value.n32 = mode;
  KiControlSet(KI_CONTROL_GEOMETRY_WRITE_MODE, &cell);
}

// What one input read: the top-level primitives and lists, and every
// primitive they reach that the release must destroy.
struct Read {
  std::vector<KtPrim> prims;
  std::vector<KtPrimRef> lists;
  std::vector<KtPrim> Roots() const {
    std::vector<KtPrim> roots = prims;
    for (KtPrimRef l : lists) velum_fuzz::ListPrimitives(l, &roots, 1u << 16);
    return roots;
  }
};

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
  Read read;
  if (record.object && record.tag == KI_TAG_GEOMETRY_PRIMITIVE) read.prims.push_back(static_cast<KtPrim>(record.object));
  if (record.object && record.tag == KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE)
    read.lists.push_back(static_cast<KtPrimRef>(record.object));
  LoadProxies(read);
  if (record.object) {
    KcDataSource *out = KvKVACreateDataSourceMemory(form);
    if (out) {
      KvKVAWrite(out, &record, 0);
      KvKVADestroyDataSource(out);
    }
  }
  const std::vector<KtPrim> roots = read.Roots();
  if (!read.lists.empty()) KiKVAObjectDestroy(&record);  // the list's nodes; its primitives go below
  else if (record.object && read.prims.empty()) KiKVAObjectDestroy(&record);  // another element's object
  velum_fuzz::Release(roots);
  KvKVADataSourceRelease(source);
}

void ReadStreamInput(const uint8_t *data, size_t size, KtNat32 order) {
  _KtStream *stream = velum_fuzz::OpenInput(data, size, order);
  if (!stream) return;
  Read read;
  for (int i = 0; i < kMostObjects; ++i) {
    KtNat32 type = 0;
    if (KI_FAILED(KiDataObjectGetNextType(&type, stream))) break;
    const KtNat32 id = type & 0xFFFFFFu;
    if (id == KI_OBJECT_GEOMETRY_PRIMITIVE) {
      KtPrim p = nullptr;
      const KtStatus status = KiDataObjectRead(kPrimRef, &p, stream);
      if (p) read.prims.push_back(p);
      if (KI_FAILED(status)) break;
    } else if (id == KI_OBJECT_GEOMETRY_REFERENCE_LIST) {
      KtPrimRef l = nullptr;
      const KtStatus status = KiDataObjectRead(kListRef, &l, stream);
      if (l) read.lists.push_back(l);
      if (KI_FAILED(status)) break;
    } else {
      break;
    }
  }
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

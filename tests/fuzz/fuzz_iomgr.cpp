// Fuzz target for the object I/O manager reading files: the input is
// written to a scratch file and read in each mode (both back ends, the
// legacy stream only, the archive only) until a read fails; every record
// read is given back as a client gives it back.
#include "fuzz_engine.h"
#include "fuzz_support.h"
#include "ki/control.h"
#include "ki/file.h"
#include "ki/object_stream_ids.h"

namespace {

// Types whose value sits in the record's payload (numbers, vectors,
// points, colours, bounds, matrices): nothing to give back.
bool HeldByValue(KtNat32 id) {
  return (id >= KI_DATA_OBJECT_INT32 && id <= KI_DATA_OBJECT_DOUBLE) ||
         (id >= KI_DATA_OBJECT_VECTOR && id <= KI_DATA_OBJECT_FLOAT4_B);
}

void Release(KtObjectRecord &record) {
  const KtNat32 id = record.type & KI_DATA_OBJECT_ID_MASK;
  if (HeldByValue(id) || !record.payload.pointer) return;
  if (id == KI_DATA_OBJECT_STRING || id == KI_DATA_OBJECT_WIDE_STRING) {
    KiDeallocate(record.payload.pointer);
  } else if (KtDataObjectDeallocator release = KiDataObjectGetDeallocator(id)) {
    release(record.payload.pointer);
  } else {
    KiDeallocate(record.payload.pointer);
  }
}

void ReadAll(const char *path, KtNat32 mode) {
  KtData cell{};
  cell.type = KI_TYPE_ENUM;
  cell.value.n32 = mode;
  if (KiControlSet(KI_CONTROL_IOMGR_MODE, &cell) != 0) return;
  FILE *in = KiFileOpen(path, KI_FILE_READ);
  if (!in) return;
  if (!KI_FAILED(KiObjectOpen(in, KI_OBJECT_OPEN_READ))) {
    for (int i = 0; i < 256; ++i) {  // bounded: a short file must not read forever
      KtObjectRecord record{};
      const KtStatus status = KiObjectRead(in, &record);
      if (!KI_FAILED(status)) Release(record);
      if (status) break;
    }
    KiObjectClose(in);
  }
  KiFileClose(in);
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  const std::string path = velum_fuzz::AsFile(data, size);
  if (path.empty()) return 0;
  for (KtNat32 mode : {KI_IOMGR_MODE_BOTH, KI_IOMGR_MODE_LEGACY, KI_IOMGR_MODE_ARCHIVE}) ReadAll(path.c_str(), mode);
  return 0;
}

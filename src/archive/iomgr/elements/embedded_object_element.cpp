/*
** "EmbeddedLOB": an object of the legacy object stream carried inside an
** archive as the bytes of a one-object legacy stream, with its type word.
**
** Writing and reading run the legacy back end on a memory buffer: the
** object I/O manager's byte call-back (KI_CALL_BACK_IOMGR_STREAM_WRITE or
** _READ)
** is pointed at the buffer for the one operation and put back on every
** path. A read object whose type has no archive tag cannot be handed on
** and is destroyed by its type's deallocator.
*/
#include <cstring>

#include "archive/iomgr/elements/core_elements_private.h"
#include "ki/control.h"
#include "ki/data.h"
#include "ki/io_manager.h"
#include "ki/kva_object_io.h"
#include "ki/object_stream.h"
#include "ki/status.h"
#include "ki/stream.h"

namespace {

constexpr KtVersion kEmbeddedVersion = 0x7060000u;
constexpr KtNat32 kBufferStep = 0x10000u;
constexpr KtStatus kNoBackEnd = KI_SEVERITY_ERROR | KI_REASON_NOT_REGISTERED;

// Records of numbers and small records hold the value itself, not a pointer.
bool held_by_value(KtNat32 type) noexcept { return (type >= 1 && type <= 5) || (type >= 10 && type <= 21); }

using OpenFn = KtStatus (*)(void *handle, KtNat32 mode);
using ObjectFn = KtStatus (*)(void *handle, KtObjectRecord *record);
using CloseFn = KtStatus (*)(void *handle);

KtStatus append_bytes(const void *buffer, KtNat32 count, void *handle) {
  return KiMemoryBufferPut(static_cast<KcGrowBuffer *>(handle), buffer, count);
}

KtStatus take_bytes(void *buffer, KtNat32 count, void *handle) {
  return KiMemoryBufferGet(static_cast<KcGrowBuffer *>(handle), buffer, count) ? KI_STATUS_FAIL : KI_STATUS_OK;
}

// Points a byte call-back of the manager elsewhere and restores it when it goes.
class ByteCallBackSwap {
 public:
  ByteCallBackSwap(KtNat32 id, void *function) noexcept : id_(id), saved_(KiCallBackGet(id)) {
    KvCallBackSet(id_, function);
  }
  ~ByteCallBackSwap() { KvCallBackSet(id_, saved_); }
  ByteCallBackSwap(const ByteCallBackSwap &) = delete;
  ByteCallBackSwap &operator=(const ByteCallBackSwap &) = delete;

 private:
  KtNat32 id_;
  void *saved_;
};

KtStatus embedded_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *record = static_cast<KtObjectRecord *>(object);
  if (!record) return KI_STATUS_BAD_ARGUMENT;
  auto open = reinterpret_cast<OpenFn>(KiCallBackGet(KI_CALL_BACK_OBJECT_OPEN));
  auto write = reinterpret_cast<ObjectFn>(KiCallBackGet(KI_CALL_BACK_OBJECT_WRITE));
  auto close = reinterpret_cast<CloseFn>(KiCallBackGet(KI_CALL_BACK_OBJECT_CLOSE));
  if (!open || !write || !close) return kNoBackEnd;
  KcGrowBuffer *buffer = KiMemoryBufferCreate(kBufferStep, kBufferStep);
  if (!buffer) return KI_STATUS_NO_MEMORY;
  KtStatus status;
  {
    ByteCallBackSwap swap(KI_CALL_BACK_IOMGR_STREAM_WRITE, reinterpret_cast<void *>(&append_bytes));
    status = open(buffer, KI_OBJECT_MODE_WRITE);
    if (!KI_FAILED(status)) {
      status |= write(buffer, record);
      status |= close(buffer);
    }
  }
  if (!KI_FAILED(status)) {
    void *bytes = nullptr;
    KtNat32 length = 0;
    status = KiMemoryBufferDetachBuffer(buffer, &bytes, &length);
    if (!KI_FAILED(status)) {
      status |= kv_io_add_word(attributes, 1, KI_TYPE_NAT32, record->type);
      const KtStatus a = kv_io_add_array(attributes, KI_KVA_CONTENTS, KI_TYPE_NAT8_ARRAY, length, bytes, true);
      if (a) KiDeallocate(bytes);
      status |= a;
      status |= KvKVAWriteStartElement(writer, KI_TAG_EMBEDDED_OBJECT, attributes);
    }
  }
  KiMemoryBufferDestroy(buffer);
  return status;
}

KtStatus embedded_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  auto open = reinterpret_cast<OpenFn>(KiCallBackGet(KI_CALL_BACK_OBJECT_OPEN));
  auto read = reinterpret_cast<ObjectFn>(KiCallBackGet(KI_CALL_BACK_OBJECT_READ));
  auto close = reinterpret_cast<CloseFn>(KiCallBackGet(KI_CALL_BACK_OBJECT_CLOSE));
  if (!open || !read || !close) return kNoBackEnd;
  const KtData *contents = kv_io_peek(element, KI_KVA_CONTENTS);
  if (!contents) return KI_STATUS_OK;
  KcGrowBuffer *buffer = KiMemoryBufferCreate(kBufferStep, kBufferStep);
  if (!buffer) return KI_STATUS_NO_MEMORY;
  KtObjectRecord record{};
  status = KiMemoryBufferPut(buffer, contents->value.array.data, contents->value.array.count);
  if (!KI_FAILED(status)) {
    ByteCallBackSwap swap(KI_CALL_BACK_IOMGR_STREAM_READ, reinterpret_cast<void *>(&take_bytes));
    status = open(buffer, KI_OBJECT_MODE_READ);
    if (!KI_FAILED(status)) {
      status |= read(buffer, &record);
      status |= close(buffer);
    }
  }
  KiMemoryBufferDestroy(buffer);
  if (KI_FAILED(status)) return status;

  const KtNat32 tag = KvKVAGetTagFromLOB(record.type);
  if (tag == KI_KVA_TAG_NONE) {
    auto deallocate =
        reinterpret_cast<KtDataObjectDeallocator>(KiObjectGetFunc(record.type & KI_LOB_TYPE_MASK,
                                                                  KI_OBJECT_FUNCTION_DEALLOCATOR));
    if (deallocate && !held_by_value(record.type & KI_LOB_TYPE_MASK) && record.payload.pointer)
      deallocate(record.payload.pointer);
    return KI_STATUS_FAIL;
  }
  KtData *cell = nullptr;  // the read stack's with the object
  void *object = kv_la_get_kva_object_from_lob(&record, &cell);
  if (!object) return KI_STATUS_NO_MEMORY;
  return KvKVAReadStackReturnMeta(element, tag, object);
}

// The carried object belongs to its reader.
KtStatus embedded_destroy(_KtKVAObject *) { return KI_STATUS_OK; }

const KvElementAttribute kEmbeddedAttributes[] = {
    {KI_KVA_CONTENTS, nullptr, KI_TYPE_NAT8_ARRAY, true},
    {1, "tag", KI_TYPE_NAT32, true},
};

}  // namespace

KtStatus kv_io_declare_embedded_object() noexcept {
  return kv_io_declare_element({KI_TAG_EMBEDDED_OBJECT, "EmbeddedLOB", kEmbeddedVersion, nullptr, embedded_read,
                                embedded_write, embedded_destroy, kEmbeddedAttributes, 2});
}

/*
** Output buffers: one scan line of a channel's values. A buffer only
** grows, so a render of constant width allocates at its first row only.
** Blocks come from the module's buffer pool; the data from KiReallocate.
*/
#include <cstring>

#include "ki/memory.h"
#include "ki/status.h"
#include "render/output/output_private.h"

KtStatus kv_ou_buffer_create(KtOutputRendererVars *v, KtOutputBuffer **buffer) noexcept {
  auto *b = v && v->buffers ? static_cast<KtOutputBuffer *>(KiFreeListAllocate(v->buffers)) : nullptr;
  *buffer = b;
  if (!b) return KI_STATUS_NO_MEMORY;
  *b = KtOutputBuffer{};
  return KI_STATUS_OK;
}

void kv_ou_buffer_destroy(KtOutputRendererVars *v, KtOutputBuffer *buffer) noexcept {
  if (!buffer) return;
  KiDeallocate(buffer->data);
  KiFreeListDeallocate(v->buffers, buffer);
}

extern "C" {

KtStatus KiOutputBufferGetSize(KtOutputBuffer *buffer, KtNat32 *size) noexcept {
  if (!buffer || !size) return KI_STATUS_UNKNOWN_ID;
  *size = buffer->capacity;
  return KI_STATUS_OK;
}

KtStatus KiOutputBufferGetDataPtr(KtOutputBuffer *buffer, void **data) noexcept {
  if (!buffer || !data) return KI_STATUS_UNKNOWN_ID;
  *data = buffer->data;
  return KI_STATUS_OK;
}

KtStatus KiOutputBufferReset(KtOutputBuffer *buffer) noexcept {
  if (!buffer) return KI_STATUS_UNKNOWN_ID;
  buffer->count = 0;
  return KI_STATUS_OK;
}

// Element k since the reset lands at length x k; one that would end past
// the capacity is refused and changes nothing.
KtStatus KiOutputBufferInsert(KtOutputBuffer *buffer, const void *source, KtNat32 length) noexcept {
  if (!buffer || (!source && length)) return KI_STATUS_UNKNOWN_ID;
  const uint64_t at = uint64_t{length} * buffer->count;
  if (at + length > buffer->capacity) return KI_STATUS_UNKNOWN_ID;
  if (length) std::memcpy(buffer->data + at, source, length);
  ++buffer->count;
  return KI_STATUS_OK;
}

KtStatus KiOutputBufferSetSize(KtOutputBuffer *buffer, KtNat32 size) noexcept {
  if (!buffer) return KI_STATUS_UNKNOWN_ID;
  if (buffer->capacity >= size) return KI_STATUS_OK;
  auto *data = static_cast<KtNat8 *>(KiReallocate(buffer->data, size));
  if (!data) return KI_STATUS_NO_MEMORY;
  buffer->data = data;
  buffer->capacity = size;
  return KI_STATUS_OK;
}

}  // extern "C"

/*
** Growable memory buffer of the archive: memory data sources, headers and
** nested archives live in one of these.
**
** Storage is one KiAllocate block, made by the first Put (or adopted by
** AttachBuffer) and at least doubled whenever an append would eat into the
** headroom, so that a large archive is copied a bounded number of times. Invariant: m_read <= m_end <= m_capacity, and storage
** exists whenever m_capacity is not 0. A failed growth changes nothing.
*/
#include <cassert>
#include <cstdint>
#include <cstring>

#include "archive/kva/kva_private.h"
#include "ki/kva_buffer.h"
#include "ki/status.h"
#include "system/kit/cells.h"

KcReadBuffer::~KcReadBuffer() = default;
KcWriteBuffer::~KcWriteBuffer() = default;

// The one value encoding lives with the attribute lists; these forward to it.
KtStatus KcReadBuffer::ReadData(KtData *cell, KtNat32 skip) noexcept { return kv_la_read_data(this, cell, skip); }

KtStatus KcReadBuffer::SkipData(KtNat32 code) noexcept {
  KtData cell = kv_cell(code);
  return kv_la_read_data(this, &cell, 1);
}

KtStatus KcWriteBuffer::WriteData(const KtData *cell) noexcept { return kv_la_write_data(this, cell); }

KcGrowBuffer::KcGrowBuffer(size_t block_size, size_t headroom) noexcept
    : m_block(block_size ? block_size : kDefaultBlockSize),
      m_headroom(headroom ? headroom : kDefaultHeadroom) {}

KcGrowBuffer::~KcGrowBuffer() { KiDeallocate(m_storage); }

KtStatus KcGrowBuffer::Get(void *bytes, size_t n) noexcept {
  assert(m_read <= m_end);
  if (n == 0) return 0;
  if (m_read == m_end) return KI_STATUS_WARNING;
  const size_t moved = n < m_end - m_read ? n : m_end - m_read;
  if (bytes) std::memcpy(bytes, m_storage + m_read, moved);
  m_read += moved;
  return 0;
}

KtStatus KcGrowBuffer::Put(const void *bytes, size_t n) noexcept {
  assert(m_end <= m_capacity);
  if (!m_storage) {
    auto *block = static_cast<unsigned char *>(KiAllocate(m_block));
    if (!block) return KI_STATUS_FATAL_NO_MEMORY;
    m_storage = block;
    m_capacity = m_block;
  }
  if (n > SIZE_MAX - m_capacity - m_headroom - m_block) return KI_STATUS_FATAL_NO_MEMORY;
  if (m_end + m_headroom + n >= m_capacity) {
    // Geometric growth keeps appends linear however large the archive.
    const size_t needed = m_end + m_headroom + n + m_block;
    const size_t doubled = m_capacity <= SIZE_MAX / 2 ? m_capacity * 2 : SIZE_MAX;
    const size_t capacity = needed > doubled ? needed : doubled;
    auto *grown = static_cast<unsigned char *>(KiReallocate(m_storage, capacity));
    if (!grown) return KI_STATUS_FATAL_NO_MEMORY;
    m_storage = grown;
    m_capacity = capacity;
  }
  if (bytes) std::memcpy(m_storage + m_end, bytes, n);
  else std::memset(m_storage + m_end, 0, n);
  m_end += n;
  return 0;
}

size_t KcGrowBuffer::GetBuffer(unsigned char **bytes) const noexcept {
  if (bytes) *bytes = m_storage;
  return m_end;
}

KtStatus KcGrowBuffer::ResetRead(size_t position) noexcept {
  if (position > m_end) {
    m_read = m_end;
    return KI_STATUS_WARNING;
  }
  m_read = position;
  return 0;
}

KtStatus KcGrowBuffer::ResetWrite(size_t position) noexcept {
  KtStatus status = 0;
  if (position > m_capacity) {
    position = m_capacity;
    status = KI_STATUS_WARNING;
  }
  m_end = position;
  if (m_read > m_end) m_read = m_end;  // keeps reads inside what is written
  return status;
}

KtStatus KcGrowBuffer::AttachBuffer(unsigned char *bytes, size_t n) noexcept {
  if (m_storage || (!bytes && n)) return KI_STATUS_BAD_ARGUMENT;
  m_storage = bytes;
  m_capacity = m_end = bytes ? n : 0;
  m_read = 0;
  return 0;
}

KtStatus KcGrowBuffer::DetachBuffer(unsigned char **bytes, size_t *length) noexcept {
  if (!m_storage) return KI_STATUS_FAIL;
  if (!bytes || !length) return KI_STATUS_BAD_ARGUMENT;
  *bytes = m_storage;
  *length = m_end;
  m_storage = nullptr;
  m_end = m_capacity = m_read = 0;
  return 0;
}

/* ---- Flat interface ---- */

KcGrowBuffer *KiMemoryBufferCreate(KtNat32 block_size, KtNat32 headroom) noexcept {
  return new (std::nothrow) KcGrowBuffer(block_size, headroom);
}

KtStatus KiMemoryBufferDestroy(KcGrowBuffer *buffer) noexcept {
  if (!buffer) return KI_STATUS_BAD_ARGUMENT;
  delete buffer;
  return 0;
}

KtStatus KiMemoryBufferPut(KcGrowBuffer *buffer, const void *bytes, KtNat32 n) noexcept {
  return buffer ? buffer->Put(bytes, n) : KI_STATUS_BAD_ARGUMENT;
}

KtStatus KiMemoryBufferGet(KcGrowBuffer *buffer, void *bytes, KtNat32 n) noexcept {
  return buffer ? buffer->Get(bytes, n) : KI_STATUS_BAD_ARGUMENT;
}

// Sizes past 32 bits cannot be answered here: they clamp.
static KtNat32 clamp32(size_t n) { return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<KtNat32>(n); }

KtNat32 KiMemoryBufferGetBuffer(KcGrowBuffer *buffer, void **bytes) noexcept {
  if (!buffer) {
    if (bytes) *bytes = nullptr;
    return 0;
  }
  unsigned char *storage = nullptr;
  const size_t n = buffer->GetBuffer(&storage);
  if (bytes) *bytes = storage;
  return clamp32(n);
}

KtNat32 KiMemoryBufferTell(KcGrowBuffer *buffer) noexcept { return buffer ? clamp32(buffer->Tell()) : 0; }

KtStatus KiMemoryBufferResetRead(KcGrowBuffer *buffer, KtNat32 position) noexcept {
  return buffer ? buffer->ResetRead(position) : KI_STATUS_BAD_ARGUMENT;
}

KtStatus KiMemoryBufferResetWrite(KcGrowBuffer *buffer, KtNat32 position) noexcept {
  return buffer ? buffer->ResetWrite(position) : KI_STATUS_BAD_ARGUMENT;
}

KtStatus KiMemoryBufferAttachBuffer(KcGrowBuffer *buffer, void *bytes, KtNat32 n) noexcept {
  return buffer ? buffer->AttachBuffer(static_cast<unsigned char *>(bytes), n) : KI_STATUS_BAD_ARGUMENT;
}

KtStatus KiMemoryBufferDetachBuffer(KcGrowBuffer *buffer, void **bytes, KtNat32 *length) noexcept {
  if (!buffer || !bytes || !length) return KI_STATUS_BAD_ARGUMENT;  // one out alone would lose the storage
  unsigned char *storage = nullptr;
  size_t n = 0;
  const KtStatus status = buffer->DetachBuffer(&storage, &n);
  if (status) return status;
  *bytes = storage;
  *length = clamp32(n);
  return 0;
}

/*
** Byte streams of the tagged archive: the read and write interfaces that
** memory buffers and the page stream implement, and the growable memory
** buffer that holds a whole archive, a header or a nested archive in memory.
**
** A grow buffer owns one heap block (KiAllocate) that it enlarges in steps
** of its block size, keeping a headroom free so that small appends rarely
** reallocate. Reads start at the read position and never pass the write
** end. Sizes are 64-bit; nothing here locks: one thread at a time.
**
** Archive objects come from the engine heap: make them with
** new (std::nothrow) and test for null.
*/
#ifndef KI_KVA_BUFFER_H
#define KI_KVA_BUFFER_H

#include "ki/data.h"
#include "ki/memory.h"
#include "ki/types.h"

#ifdef __cplusplus
class KcGrowBuffer;
#else
typedef struct KcGrowBuffer KcGrowBuffer;
#endif

KI_BEGIN_DECLS

/* The flat interface of memory buffers; each gives KI_STATUS_BAD_ARGUMENT (0 for the
   size answers) for a null buffer. */
/* A buffer growing in steps of block size (0: 4096) with headroom bytes kept free (0: 2048). */
KI_API KcGrowBuffer *KiMemoryBufferCreate(KtNat32 block_size, KtNat32 headroom) KI_NOEXCEPT;
/* Frees the storage and the buffer. */
KI_API KtStatus KiMemoryBufferDestroy(KcGrowBuffer *buffer) KI_NOEXCEPT;
/* Appends n bytes (zeros for null bytes); KI_STATUS_FATAL_NO_MEMORY when the storage cannot grow. */
KI_API KtStatus KiMemoryBufferPut(KcGrowBuffer *buffer, const void *bytes, KtNat32 n) KI_NOEXCEPT;
/* Copies up to n bytes (skips them for null bytes); KI_STATUS_WARNING when none are left. */
KI_API KtStatus KiMemoryBufferGet(KcGrowBuffer *buffer, void *bytes, KtNat32 n) KI_NOEXCEPT;
/* The bytes written; the storage (still the buffer's) through bytes. */
KI_API KtNat32 KiMemoryBufferGetBuffer(KcGrowBuffer *buffer, void **bytes) KI_NOEXCEPT;
/* The read position. */
KI_API KtNat32 KiMemoryBufferTell(KcGrowBuffer *buffer) KI_NOEXCEPT;
/* Moves the read position (write end): past the write end (capacity) clamps with KI_STATUS_WARNING. */
KI_API KtStatus KiMemoryBufferResetRead(KcGrowBuffer *buffer, KtNat32 position) KI_NOEXCEPT;
KI_API KtStatus KiMemoryBufferResetWrite(KcGrowBuffer *buffer, KtNat32 position) KI_NOEXCEPT;
/* Adopts a KiAllocate block of n bytes; KI_STATUS_BAD_ARGUMENT when the buffer has storage. */
KI_API KtStatus KiMemoryBufferAttachBuffer(KcGrowBuffer *buffer, void *bytes, KtNat32 n) KI_NOEXCEPT;
/* Hands the storage and its length to the caller; KI_STATUS_FAIL without storage. */
KI_API KtStatus KiMemoryBufferDetachBuffer(KcGrowBuffer *buffer, void **bytes, KtNat32 *length) KI_NOEXCEPT;

KI_END_DECLS

#ifdef __cplusplus

#include <cstddef>
#include <new>

// Engine-heap allocation for archive classes; declaring only the nothrow
// form makes a plain new of them a compile error.
#define KI_KVA_HEAP_OBJECT                                                                   \
  static void *operator new(size_t size, const std::nothrow_t &) noexcept { return KiAllocate(size); } \
  static void operator delete(void *block, const std::nothrow_t &) noexcept { KiDeallocate(block); }    \
  static void operator delete(void *block) noexcept { KiDeallocate(block); }

// Source of archive bytes.
class KI_API KcReadBuffer {
 public:
  virtual ~KcReadBuffer();
  // Copy n bytes to bytes (skip them when bytes is null).
  virtual KtStatus Get(void *bytes, size_t n) noexcept = 0;
  virtual KtBoolean EndOfBuffer() const noexcept = 0;
  virtual size_t GetReadPos() const noexcept = 0;
  // The binary encoding of a value of cell's type code (big-endian): into
  // cell (new KiAllocate storage for strings and arrays, the caller's), or
  // skipped when skip is not 0. KI_STATUS_NOT_SUPPORTED for a code without an encoding.
  KtStatus ReadData(KtData *cell, KtNat32 skip) noexcept;
  KtStatus SkipData(KtNat32 code) noexcept;
};

// Sink of archive bytes.
class KI_API KcWriteBuffer {
 public:
  virtual ~KcWriteBuffer();
  // Append n bytes (zero bytes when bytes is null).
  virtual KtStatus Put(const void *bytes, size_t n) noexcept = 0;
  // Appends the binary encoding of the cell; KI_STATUS_NOT_SUPPORTED for a code without one.
  KtStatus WriteData(const KtData *cell) noexcept;
};

class KI_API KcGrowBuffer : public KcReadBuffer, public KcWriteBuffer {
 public:
  KI_KVA_HEAP_OBJECT
  static constexpr size_t kDefaultBlockSize = 4096;
  static constexpr size_t kDefaultHeadroom = 2048;

  // 0 selects the default block size or headroom. No storage until the first Put.
  KcGrowBuffer(size_t block_size = 0, size_t headroom = 0) noexcept;
  ~KcGrowBuffer() override;
  KcGrowBuffer(const KcGrowBuffer &) = delete;
  KcGrowBuffer &operator=(const KcGrowBuffer &) = delete;

  // Fewer than n bytes left: KI_STATUS_WARNING when none are left, else the rest is
  // copied and the result is 0 (callers that need all n check Remaining()).
  KtStatus Get(void *bytes, size_t n) noexcept override;
  KtBoolean EndOfBuffer() const noexcept override { return m_read >= m_end; }
  size_t GetReadPos() const noexcept override { return m_read; }
  // KI_STATUS_FATAL_NO_MEMORY when the storage cannot grow; the buffer is then unchanged.
  KtStatus Put(const void *bytes, size_t n) noexcept override;
  // The bytes written so far; *bytes receives the storage (null without).
  size_t GetBuffer(unsigned char **bytes) const noexcept;

  size_t Remaining() const noexcept { return m_end - m_read; }
  size_t Tell() const noexcept { return m_read; }
  // A position past the write end (capacity) clamps to it with KI_STATUS_WARNING.
  KtStatus ResetRead(size_t position) noexcept;
  KtStatus ResetWrite(size_t position) noexcept;
  // Adopt a KiAllocate block of n written bytes; KI_STATUS_BAD_ARGUMENT when storage exists.
  KtStatus AttachBuffer(unsigned char *bytes, size_t n) noexcept;
  // Hand the storage and its length to the caller; KI_STATUS_FAIL without storage.
  KtStatus DetachBuffer(unsigned char **bytes, size_t *length) noexcept;

 private:
  unsigned char *m_storage = nullptr;
  size_t m_end = 0;       // write end: bytes written
  size_t m_capacity = 0;
  size_t m_read = 0;      // read position, never past m_end
  size_t m_block;
  size_t m_headroom;
};

#endif /* __cplusplus */

#endif

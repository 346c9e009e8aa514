/*
** Memory pools: variable-size records that live and die together are
** carved from large heap blocks by bumping a fill position, and freed only
** in bulk (FreeAll keeps the large blocks for the next batch, Purge returns
** the spares, Destroy returns everything).
**
** Layout of a large block on this host. Every block handed out is preceded
** by one 64-bit header word; block sizes are rounded up to 8 bytes and
** large blocks come 16-aligned from the heap, so every block is 8-aligned:
**
**   [hdr|block][hdr|block]...[end marker]      (free space)      |end
**
**   header      IN_USE | (rounded size + 8)
**   gap         0      | (rounded size + 8)   a block given up by a move
**   end marker  END    | bytes from the marker to the end of the large block
**
** A pool is not locked: one thread at a time. A size whose header would not
** fit the size field is refused, and so is a reallocation whose old size is
** larger than the block's header says it is.
*/
#include <cassert>
#include <cstdint>
#include <cstring>

#include "system/system_private.h"

namespace {

using Word = uint64_t;

constexpr size_t kHeader = sizeof(Word);   // one header word before each block
constexpr size_t kAlign = 8;               // blocks handed out are 8-aligned
constexpr size_t kMinBlockSize = 512;
constexpr Word kEnd = Word(1) << 63;
constexpr Word kInUse = Word(1) << 62;
constexpr Word kSizeMask = kInUse - 1;
// Largest request whose block, with its header and the end marker after
// it, still fits the size field.
constexpr size_t kMaxRequest = size_t(kSizeMask) - 2 * kHeader - kAlign;

static_assert(kHeader % kAlign == 0, "headers keep blocks aligned");

struct KvPoolNode {  // describes one retired or spare large block
  size_t size;
  unsigned char *block;
  KvPoolNode *next;
};

size_t round_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

Word word_at(const unsigned char *p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
void put_word(unsigned char *p, Word w) { std::memcpy(p, &w, sizeof w); }

}  // namespace

// Fields in order as the pool is described; invariant: fill is a multiple
// of 8, kHeader <= fill <= capacity, and the word at fill - kHeader is the
// current block's end marker once a block has been handed out.
struct _KtMemoryPool {
  size_t block_size;
  size_t capacity;
  size_t held;              // bytes of large blocks obtained from the heap
  size_t extra_blocks;      // retired + spare
  size_t fill;
  unsigned char *current;
  void *last;               // the block most recently handed out
  KvPoolNode *retired;      // full blocks still in use, newest first
  KvPoolNode *spare;        // blocks kept for reuse
  KvPoolNode *oldest_retired;
};

namespace {

void free_chain(KvPoolNode *node) {
  while (node) {
    KvPoolNode *next = node->next;
    KiDeallocate(node->block);
    KiDeallocate(node);
    node = next;
  }
}

// Retires the current block and makes current one that holds at least
// `rounded` bytes with its header and an end marker; false leaves the pool
// as it was.
bool next_large_block(KtMemoryPool pool, size_t rounded) {
  auto *node = static_cast<KvPoolNode *>(KiAllocate(sizeof(KvPoolNode)));
  if (!node) return false;
  *node = {pool->capacity, pool->current, pool->retired};
  size_t required = rounded + 2 * kHeader;
  if (required < pool->block_size) required = pool->block_size;

  unsigned char *block = nullptr;
  size_t size = 0;
  if (pool->spare && pool->spare->size >= required) {
    KvPoolNode *s = pool->spare;
    block = s->block;
    size = s->size;
    pool->spare = s->next;
    KiDeallocate(s);
    pool->extra_blocks -= 1;  // the retired node below adds it back
  } else {
    block = static_cast<unsigned char *>(KiAllocate(required));
    if (!block) {
      KiDeallocate(node);
      return false;
    }
    size = required;
    pool->held += required;
  }
  if (!pool->retired) pool->oldest_retired = node;
  pool->retired = node;
  pool->extra_blocks += 1;
  pool->current = block;
  pool->capacity = size;
  pool->fill = kHeader;
  return true;
}

// Whether the block lies in one of the pool's large blocks in use.
bool holds(KtMemoryPool pool, const unsigned char *b) {
  auto inside = [b](const unsigned char *block, size_t size) { return block && b > block && b < block + size; };
  if (inside(pool->current, pool->capacity)) return true;
  for (KvPoolNode *n = pool->retired; n; n = n->next)
    if (inside(n->block, n->size)) return true;
  return false;
}

}  // namespace

extern "C" {

KtMemoryPool KiMemoryPoolCreate(size_t block_size) noexcept {
  if (block_size == 0 || block_size > kMaxRequest) return nullptr;
  if (block_size < kMinBlockSize) block_size = kMinBlockSize;
  auto *pool = static_cast<KtMemoryPool>(KiAllocate(sizeof(_KtMemoryPool)));
  if (!pool) return nullptr;
  auto *block = static_cast<unsigned char *>(KiAllocate(block_size));
  if (!block) {
    KiDeallocate(pool);
    return nullptr;
  }
  *pool = {};
  pool->block_size = block_size;
  pool->capacity = block_size;
  pool->held = block_size;
  pool->fill = kHeader;
  pool->current = block;
  return pool;
}

void *KiMemoryPoolAllocate(KtMemoryPool pool, size_t size) noexcept {
  if (!pool || size == 0 || size > kMaxRequest) return nullptr;
  size_t rounded = round_up(size);
  assert(pool->fill % kAlign == 0 && pool->fill <= pool->capacity);
  if (pool->capacity < pool->fill + rounded + kHeader && !next_large_block(pool, rounded))
    return nullptr;

  unsigned char *block = pool->current + pool->fill;
  put_word(block - kHeader, kInUse | Word(rounded + kHeader));
  pool->fill += rounded;
  put_word(pool->current + pool->fill, kEnd | Word(pool->capacity - pool->fill));
  pool->fill += kHeader;
  assert(pool->fill <= pool->capacity);
  pool->last = block;
  return block;
}

void *KiMemoryPoolReallocate(KtMemoryPool pool, void *block, size_t old_size,
                             size_t new_size) noexcept {
  if (!pool) return nullptr;
  if (!block) return KiMemoryPoolAllocate(pool, new_size);
  auto *b = static_cast<unsigned char *>(block);
  Word header = word_at(b - kHeader);
  if (!(header & kInUse) || (header & kEnd)) return nullptr;  // not a live pool block
  size_t have = size_t(header & kSizeMask) - kHeader;        // the block's real room
  if (old_size > have) return nullptr;  // the caller's size is not this block's: nothing is copied past it
  if (new_size <= old_size || new_size <= have) return block;
  if (new_size > kMaxRequest) return nullptr;
  size_t rounded = round_up(new_size);
  size_t missing = rounded - have;

  // Add up the gaps, then the end marker, that follow the block.
  size_t found = 0;
  bool from_end = false;
  unsigned char *p = b + have;
  while (found < missing) {
    Word w = word_at(p);
    size_t bytes = size_t(w & kSizeMask);
    if (w & kInUse) break;
    found += bytes;
    if (w & kEnd) {
      from_end = true;
      break;
    }
    p += bytes;
  }
  // The end marker must survive the growth; a gap may be used up exactly.
  // Growing into an end marker moves this pool's fill, so it is done only
  // in a large block of this pool: a block of another pool moves instead.
  bool fits = from_end ? found >= missing + kHeader && holds(pool, b) : found >= missing;
  if (fits) {
    size_t left = found - missing;
    assert(left % kAlign == 0);
    unsigned char *after = b + rounded;
    if (from_end) {
      put_word(after, kEnd | Word(left));
      if (after >= pool->current && after < pool->current + pool->capacity)
        pool->fill = size_t(after - pool->current) + kHeader;
    } else if (left) {
      put_word(after, Word(left));  // a smaller gap remains
    }
    put_word(b - kHeader, kInUse | Word(rounded + kHeader));
    return block;
  }

  // Move: allocate first, so that a refusal leaves the old block intact.
  void *moved = KiMemoryPoolAllocate(pool, new_size);
  if (!moved) return nullptr;
  std::memcpy(moved, b, old_size < have ? old_size : have);
  put_word(b - kHeader, Word(have + kHeader));  // the old block becomes a gap
  return moved;
}

void KiMemoryPoolDeallocate(KtMemoryPool, void *) noexcept {}

KtStatus KiMemoryPoolFreeAll(KtMemoryPool pool) noexcept {
  if (!pool) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (pool->retired) {
    pool->oldest_retired->next = pool->spare;
    pool->spare = pool->retired;
    pool->retired = nullptr;
    pool->oldest_retired = nullptr;
  }
  pool->fill = kHeader;
  pool->last = nullptr;
  return KI_STATUS_OK;
}

KtStatus KiMemoryPoolReserve(KtMemoryPool pool, KtNat32 count) noexcept {
  if (!pool) return KI_STATUS_ERROR_BAD_ARGUMENT;
  for (KtNat32 i = 0; i < count; ++i) {
    auto *node = static_cast<KvPoolNode *>(KiAllocate(sizeof(KvPoolNode)));
    auto *block = static_cast<unsigned char *>(KiAllocate(pool->block_size));
    if (!node || !block) {
      KiDeallocate(node);
      KiDeallocate(block);
      return KI_STATUS_FATAL_NO_MEMORY;
    }
    *node = {pool->block_size, block, pool->spare};
    pool->spare = node;
    pool->extra_blocks += 1;
    pool->held += pool->block_size;
  }
  return KI_STATUS_OK;
}

KtStatus KiMemoryPoolPurge(KtMemoryPool pool) noexcept {
  if (!pool) return KI_STATUS_ERROR_BAD_ARGUMENT;
  for (KvPoolNode *n = pool->spare; n; n = n->next) {
    pool->held -= n->size;
    pool->extra_blocks -= 1;
  }
  free_chain(pool->spare);
  pool->spare = nullptr;
  return KI_STATUS_OK;
}

size_t KiMemoryPoolMemoryAllocated(KtMemoryPool pool) noexcept { return pool ? pool->held : 0; }

KtStatus KiMemoryPoolDestroy(KtMemoryPool pool) noexcept {
  if (!pool) return KI_STATUS_OK;
  free_chain(pool->retired);
  free_chain(pool->spare);
  KiDeallocate(pool->current);
  KiDeallocate(pool);
  return KI_STATUS_OK;
}

}  // extern "C"

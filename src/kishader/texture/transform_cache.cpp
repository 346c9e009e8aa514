/*
** The per-thread cache of a 2D texture space's general transform: made
** with identity matrices and every other field 0, so the first sample on
** any polygon misses the stamp and fills it. The texture spaces keep a
** slot in the calling thread's cache table (setup.cpp) and read and write
** the cache of that slot only from that thread.
*/
#include <cstring>

#include "kishader/shading_private.h"
#include "ki/memory.h"
#include "ki/status.h"

KtTransformCache2D *kv_si_create_tf2d_cache() noexcept {
  auto *cache = static_cast<KtTransformCache2D *>(KiAllocate(sizeof(KtTransformCache2D)));
  if (!cache) return nullptr;
  std::memset(cache, 0, sizeof *cache);
  KiMatrixSetIdentity(cache->frame);
  KiMatrixSetIdentity(cache->inverse);
  KiMatrixSetIdentity(cache->vector_map);
  return cache;
}

KtStatus kv_si_destroy_tf2d_cache(KtTransformCache2D *cache) noexcept {
  KiDeallocate(cache);
  return KI_STATUS_OK;
}

/*
** The per-thread cache of a 2D texture space's general transform: made
** with identity matrices and every other field 0, so the first sample on
** any polygon misses the stamp and fills it. Slots are handed out
** process-wide (under one mutex, at part creation and destruction only),
** each with a generation; every thread keeps its own cache per slot in
** its cache table (setup.cpp), made on the first use on that thread and
** read and written only there.
*/
#include <cstring>
#include <mutex>
#include <vector>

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

namespace {

// The process-wide slot table: which slots are taken, and the generation
// counter. Lives for the process (spaces may outlive an engine stop).
struct Slots {
  std::mutex lock;
  std::vector<bool> taken;
  KtNat32 generation = 0;
};
Slots &slots() noexcept {
  static Slots table;
  return table;
}

}  // namespace

KtNat32 kv_si_tf2d_slot_acquire(KtNat32 *generation) noexcept {
  Slots &t = slots();
  std::lock_guard<std::mutex> hold(t.lock);
  KtNat32 slot = 0;
  while (slot < t.taken.size() && t.taken[slot]) ++slot;
  if (slot == KV_SI_NO_TF2D_CACHE) return KV_SI_NO_TF2D_CACHE;
  try {
    if (slot == t.taken.size()) t.taken.push_back(true);
    else t.taken[slot] = true;
  } catch (...) {
    return KV_SI_NO_TF2D_CACHE;
  }
  if (++t.generation == 0) ++t.generation;  // 0 is a fresh cache's: never a part's
  *generation = t.generation;
  return slot;
}

void kv_si_tf2d_slot_release(KtNat32 slot) noexcept {
  Slots &t = slots();
  std::lock_guard<std::mutex> hold(t.lock);
  if (slot < t.taken.size()) t.taken[slot] = false;
}

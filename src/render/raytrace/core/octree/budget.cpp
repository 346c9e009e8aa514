/*
** An octree's budget and each thread's stamps. Charges are the bytes of
** the real records; while the executors' row counter is at most 4 the
** budget grows to cover the total, afterwards a charge past it fails (and
** the caster rebuilds once). The leaves' box copies count in the total but
** only take room the budget has spare. A borrowed tree's charges are
** atomic words, its budget growing under the charge lock.
**
** Stamps are the thread's own, in pages it makes as the entries it meets
** grow (zero when made).
*/
#include <atomic>
#include <cassert>
#include <cstring>
#include <limits>

#include "ki/memory.h"
#include "render/raytrace/core/octree/tree_locks.h"
#include "render/raytrace/core/raycore_private.h"

namespace {

size_t own_memory(const KtRayTraceContext *c) noexcept { return c->tree->memory > c->tree->copies ? c->tree->memory - c->tree->copies : 0; }

}  // namespace

// The leaves' copies count in the total but never make the octree's own
// records fail: they are only taken from room the budget has spare.
namespace {

// A borrowed tree's charges are atomic words: many threads charge at once
// and the budget's test takes no lock (it grows under the charge lock).
std::atomic_ref<size_t> word(size_t &w) noexcept { return std::atomic_ref<size_t>(w); }

size_t grown_budget(size_t budget, size_t memory) noexcept {
  while (budget < memory)  // doubling saturates instead of wrapping to 0
    budget = budget > std::numeric_limits<size_t>::max() / 2 ? std::numeric_limits<size_t>::max() : budget * 2;
  return budget;
}

}  // namespace

bool kv_rt_charge(KtRayTraceContext *c, size_t bytes) noexcept {
  KvRtTree *t = c->tree;
  if (!t->concurrent) {
    t->memory += bytes;
    if (own_memory(c) <= t->budget) return true;
    if (c->rows <= 4) {
      t->budget = grown_budget(t->budget, own_memory(c));
      return true;
    }
    t->memory -= bytes;
    return false;
  }
  const size_t memory = word(t->memory).fetch_add(bytes, std::memory_order_relaxed) + bytes;
  const size_t copies = word(t->copies).load(std::memory_order_relaxed);
  const size_t own = memory > copies ? memory - copies : 0;
  if (own <= word(t->budget).load(std::memory_order_relaxed)) return true;
  if (c->rows <= 4) {
    charged(c, [&] {
      word(t->budget).store(grown_budget(word(t->budget).load(std::memory_order_relaxed), own),
                            std::memory_order_relaxed);
      return 0;
    });
    return true;
  }
  word(t->memory).fetch_sub(bytes, std::memory_order_relaxed);
  return false;
}

// The charge never goes below nothing: every uncharge gives back bytes a
// charge took (a build without assertions stops at 0).
void kv_rt_uncharge(KtRayTraceContext *c, size_t bytes) noexcept {
  KvRtTree *t = c->tree;
  if (!t->concurrent) {
    assert(bytes <= t->memory && "uncharging bytes never charged");
    t->memory = bytes > t->memory ? 0 : t->memory - bytes;
    return;
  }
  [[maybe_unused]] const size_t before = word(t->memory).fetch_sub(bytes, std::memory_order_relaxed);
  assert(bytes <= before && "uncharging bytes never charged");
}

bool kv_rt_charge_copy(KtRayTraceContext *c, size_t bytes) noexcept {
  KvRtTree *t = c->tree;
  if (!t->concurrent) {
    if (t->memory > t->budget || bytes > t->budget - t->memory) return false;
    t->memory += bytes;
    t->copies += bytes;
    return true;
  }
  const size_t budget = word(t->budget).load(std::memory_order_relaxed);
  size_t memory = word(t->memory).load(std::memory_order_relaxed);
  do {
    if (memory > budget || bytes > budget - memory) return false;
  } while (!word(t->memory).compare_exchange_weak(memory, memory + bytes, std::memory_order_relaxed));
  word(t->copies).fetch_add(bytes, std::memory_order_relaxed);
  return true;
}

void kv_rt_uncharge_copy(KtRayTraceContext *c, size_t bytes) noexcept {
  KvRtTree *t = c->tree;
  if (!t->concurrent) {
    assert(bytes <= t->copies && t->copies <= t->memory);
    kv_rt_uncharge(c, bytes);
    t->copies = bytes > t->copies ? 0 : t->copies - bytes;
    return;
  }
  word(t->copies).fetch_sub(bytes, std::memory_order_relaxed);
  kv_rt_uncharge(c, bytes);
}

KtNat32 kv_rt_entry_count(const KvRtTree *t) noexcept {
  return std::atomic_ref<KtNat32>(const_cast<KtNat32 &>(t->entry_count)).load(std::memory_order_acquire);
}

bool kv_rt_stamps_grow(KtRayTraceContext *c, KtNat32 entries) noexcept {
  const KtNat32 pages = (entries + KV_RT_PAGE_ENTRIES - 1) / KV_RT_PAGE_ENTRIES;
  if (pages > KV_RT_PAGE_TABLE) return false;
  if (!c->stamps) {
    c->stamps = static_cast<KtNat32 **>(KiAllocate(KV_RT_PAGE_TABLE * sizeof(KtNat32 *)));
    if (!c->stamps) return false;
  }
  while (c->stamp_pages < pages) {
    auto *page = static_cast<KtNat32 *>(KiAllocate(KV_RT_PAGE_ENTRIES * sizeof(KtNat32)));
    if (!page) return false;
    std::memset(page, 0, KV_RT_PAGE_ENTRIES * sizeof(KtNat32));
    c->stamps[c->stamp_pages++] = page;
  }
  return true;
}

void kv_rt_stamps_free(KtRayTraceContext *c) noexcept {
  for (KtNat32 i = 0; i < c->stamp_pages; ++i) KiDeallocate(c->stamps[i]);
  KiDeallocate(c->stamps);
  c->stamps = nullptr;
  c->stamp_pages = 0;
}

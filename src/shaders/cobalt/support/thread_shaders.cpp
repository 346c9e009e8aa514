/*
** Render threads' own copies of composites' sub-shaders (see
** thread_shaders.h): the rows of the calling thread's Cobalt context, their
** making on first use after an owner's reset and their release with the
** context.
**
** Rows are read and written by their own thread only; copying and
** destroying a copy take the module's thread-shader lock.
*/
#include "shaders/cobalt/support/thread_shaders.h"

#include <atomic>
#include <limits>

#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "shaders/cobalt/support/cobalt_private.h"

namespace {

std::atomic<KtNat32> generations{0};

KtLock copy_lock(const KtCobaltContext &c) noexcept { return c.shared ? c.shared->thread_shader_lock : nullptr; }

KtShader copy_of(KtShader source, KtLock lock) noexcept {
  KtStatus status = KI_STATUS_OK;
  KvCoLockGuard held(lock, status);
  KtShader copy = KiShaderCopy(source);
  if (copy && KI_FAILED(KiShaderReset(copy))) {
    KiShaderDestroy(copy);
    copy = nullptr;
  }
  return copy;
}

KtStatus destroy(KtShader copy, KtLock lock) noexcept {
  if (!copy) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  KvCoLockGuard held(lock, status);
  return status | KiShaderDestroy(copy);
}

}  // namespace

KtNat32 kv_co_thread_shader_generation() noexcept {
  KtNat32 g = generations.fetch_add(1, std::memory_order_relaxed) + 1;
  if (g == 0) g = generations.fetch_add(1, std::memory_order_relaxed) + 1;  // 0 stands for none
  return g;
}

KvCoThreadShader *kv_co_thread_shader(const void *owner, KtNat32 which, KtNat32 generation, KtShader source) noexcept {
  KtCobaltContext *c = kv_co_vars_get_lg_data();
  if (!c || !c->copy || !source || !owner) return nullptr;
  if (!c->thread_shaders) {
    void *block = KiAllocate(sizeof(KvCoThreadShaders));
    if (!block) return nullptr;
    c->thread_shaders = static_cast<KvCoThreadShaders *>(block);
    *c->thread_shaders = {};
  }
  KvCoThreadShaders &t = *c->thread_shaders;
  KvCoThreadShader *row = nullptr;
  for (KtNat32 i = 0; i < t.count && !row; ++i)
    if (t.rows[i].owner == owner && t.rows[i].which == which) row = &t.rows[i];
  if (row && row->generation == generation && row->copy) return row;
  if (row) {  // copied for an earlier reset
    destroy(row->copy, copy_lock(*c));
    row->copy = nullptr;
  } else {
    void *grown = KiReallocate(t.rows, (size_t{t.count} + 1) * sizeof(KvCoThreadShader));
    if (!grown) return nullptr;
    t.rows = static_cast<KvCoThreadShader *>(grown);
    row = &t.rows[t.count++];
    *row = {owner, which, 0, nullptr, 0};
  }
  row->generation = generation;
  row->selector = std::numeric_limits<KtFloat>::quiet_NaN();
  row->copy = copy_of(source, copy_lock(*c));
  return row->copy ? row : nullptr;
}

KtStatus kv_co_thread_shaders_free(KvCoThreadShaders *rows, KtLock lock) noexcept {
  if (!rows) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < rows->count; ++i) status |= destroy(rows->rows[i].copy, lock);
  KiDeallocate(rows->rows);
  KiDeallocate(rows);
  return status;
}

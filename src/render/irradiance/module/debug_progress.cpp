/*
** Two helpers of the module's long loops: the debug point store (the
** points the initialisation sampled and the render looked up, drawn by the
** "debug final gather" post-process; additions and reads serialise on its
** lock, and it lives while anyone holds a reference) and
** the progress-and-interrupt counter. The counter counts from 0 and fires
** its first check and report after their offsets, then every interval;
** a total of 0 reports 100.
*/
#include <cassert>
#include <new>

#include "ki/final_gather_ids.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/control.h"
#include "render/irradiance/irradiance_private.h"

namespace {

constexpr KtStatus kInterrupted = 0x40u;  // the global status word's interrupted bit
constexpr KtNat32 kEventBegin = 3, kEventValue = 5, kEventEnd = 9;

void ic_debug_point_destroy_func(void *item) { KiDeallocate(item); }

KtStatus report(const KtICProgressCounter *c, KtNat32 event, const double *value) noexcept {
  const KtNat32 id = (KI_MODULE_FINAL_GATHER << 16) | (c->process << 8) | event;
  if (!value) return KiProgress(id, nullptr);
  KtData d{};
  d.type = KI_TYPE_DOUBLE;
  d.value.f64 = *value;
  return KiProgress(id, &d);
}

}  // namespace

KtICDebugStore *kv_ic_debug_store_create() noexcept {
  auto *s = static_cast<KtICDebugStore *>(KiAllocate(sizeof(KtICDebugStore)));
  if (!s) return nullptr;
  s->lock = KiThreadLockCreate();
  s->init_points = s->render_points = nullptr;
  s->references = 1;
  if (!s->lock) {
    KiDeallocate(s);
    return nullptr;
  }
  return s;
}

KtICDebugStore *kv_ic_debug_store_retain(KtICDebugStore *s) noexcept {
  if (s) __atomic_fetch_add(&s->references, 1u, __ATOMIC_RELAXED);
  return s;
}

KtStatus kv_ic_debug_store_destroy(KtICDebugStore *s) noexcept {
  if (!s) return KI_STATUS_UNKNOWN_ID;
  assert(__atomic_load_n(&s->references, __ATOMIC_RELAXED) > 0);
  if (__atomic_sub_fetch(&s->references, 1u, __ATOMIC_ACQ_REL) > 0) return KI_STATUS_OK;
  KtStatus status = KiGenericReferenceDestroy(s->init_points, ic_debug_point_destroy_func);
  status |= KiGenericReferenceDestroy(s->render_points, ic_debug_point_destroy_func);
  status |= KiThreadLockDestroy(s->lock);
  KiDeallocate(s);
  return status;
}

KtStatus kv_ic_debug_store_add_point(KtICDebugStore *s, float x, float y, int list) noexcept {
  if (!s) return KI_STATUS_UNKNOWN_ID;
  auto *p = static_cast<KtICDebugPoint *>(KiAllocate(sizeof(KtICDebugPoint)));
  if (!p) return KI_STATUS_NO_MEMORY;
  *p = KtICDebugPoint{x, y};
  _gref *node = KiGenericReferenceCreate(p);
  if (!node) {
    KiDeallocate(p);
    return KI_STATUS_NO_MEMORY;
  }
  KtStatus status = KI_STATUS_OK;
  KiThreadDebugLock(s->lock, &status);
  _gref *&head = list ? s->render_points : s->init_points;
  head = KiGenericReferenceAppend(head, node);
  KiThreadDebugUnlock(s->lock, &status);
  return KI_STATUS_OK;
}

KtStatus kv_ic_debug_store_point_callback(float x, float y, void *, int sampled, void *store) noexcept {
  if (sampled && store) kv_ic_debug_store_add_point(static_cast<KtICDebugStore *>(store), x, y, 0);
  return KI_STATUS_OK;
}

KtStatus kv_ic_pint_process_begin(KtICProgressCounter *c, KtNat32 process, KtNat32 scale, KtNat32 total) noexcept {
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  c->process = process;
  c->total = total;
  c->done = 0;
  c->scale = scale;
  // Both count from 0 and fire first after their offsets, then every base.
  c->since_check = c->since_report = 0;
  c->check_interval = scale * c->check_offset;
  c->report_interval = scale * c->report_offset;
  const double zero = 0.0;
  return report(c, kEventBegin, nullptr) | report(c, kEventValue, &zero);
}

KtStatus kv_ic_pint_notify(KtICProgressCounter *c, KtNat32 steps, KtStatus status) noexcept {
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  c->done += steps;
  c->since_check += steps;
  c->since_report += steps;
  if (c->since_check >= c->check_interval) {
    c->since_check = 0;
    c->check_interval = c->scale * c->check_base;
    status = KI_STATUS_OK;
    if (c->check && c->check()) {
      if (c->status_word) __atomic_fetch_or(c->status_word, kInterrupted, __ATOMIC_RELAXED);
      status = kInterrupted;
    }
  }
  if (c->since_report >= c->report_interval) {
    const double percent = c->total ? c->done * 100.0 / c->total : 100.0;
    c->since_report = 0;
    c->report_interval = c->scale * c->report_base;
    status = report(c, kEventValue, &percent);
  }
  return status;
}

KtStatus kv_ic_pint_process_end(KtICProgressCounter *c) noexcept {
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  const double full = 100.0;
  const KtStatus status = report(c, kEventValue, &full);
  report(c, kEventEnd, nullptr);
  return status;
}

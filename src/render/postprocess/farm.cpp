/*
** A per-task function farmed over the current screen buffer's sub-image:
** the task is stripes or a split by the farm's method control, the farm's
** scan-line forwarding is off for the run (workers write into the buffer
** through views of their own) and is put back on every return, the
** farmer hands workers' scan lines to the driver's scan-line operation.
**
** The farmed-run record is written into the running thread's context
** before the workers start, so each worker's copy carries it; the workers
** only read it. Without worker threads the framework runs the function on
** this thread over the whole sub-image.
*/
#include <cstring>

#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/multi_thread.h"
#include "ki/multi_thread_ids.h"
#include "ki/shading.h"
#include "render/postprocess/postprocess_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_guard.h"

KtStatus kv_sp_exec_init_shader_globals(KtScreenBuffer buffer, KtPostprocessContext *c) noexcept;
KtStatus kv_sp_exec_term_shader_globals(KtPostprocessContext *c) noexcept;

namespace {

// A task message: this thread's view of the buffer takes the rectangle.
KtStatus worker_message_handler(KtInt32, void *packet, void *) noexcept {
  KtPostprocessContext *c = kv_sp_context();
  KtScreenBuffer own = KiScreenBufferGet();
  if (!c || !own || !c->task) return KI_STATUS_BAD_ARGUMENT;
  KtMultiThreadStripe stripe;
  std::memcpy(&stripe, packet, sizeof stripe);
  const KtNat32 rect[4] = {KtNat32(stripe.x_min), KtNat32(stripe.x_max), KtNat32(stripe.y_first),
                           KtNat32(stripe.y_last)};
  KtStatus s = KiScreenBufferSetSubImage(own, rect);
  // The thread's globals name its own views, bound once.
  if (!c->bi_slot) {
    c->bi_slot = static_cast<KtScreenBuffer *>(KiShaderFindGlobalAddress("Bi"));
    c->bo_slot = static_cast<KtScreenBuffer *>(KiShaderFindGlobalAddress("Bo"));
  }
  if (c->bi_slot && *c->bi_slot != own) {
    if (c->own_bo) s |= kv_sp_exec_term_shader_globals(c);
    s |= kv_sp_exec_init_shader_globals(own, c);
  }
  if (KI_FAILED(s)) return s;
  return c->task(c->task_shader, c->task_slot, c->task_record);
}

KtStatus sp_worker(void *) noexcept {
  KtStatus s = KiMultiThreadWorkerBegin(nullptr, nullptr);
  if (!KI_FAILED(s)) s |= KiMultiThreadWorker(worker_message_handler, nullptr);
  if (KtPostprocessContext *c = kv_sp_context(); c && c->copy && c->own_bo) s |= kv_sp_exec_term_shader_globals(c);
  return KiMultiThreadWorkerEnd(nullptr, nullptr, s);
}

KtStatus sp_farmer_message_handler(KtInt32 message, void *data, void *context) noexcept {
  const auto *c = static_cast<const KtPostprocessContext *>(context);
  if (c && c->scan_line && message >= 0) c->scan_line(KtNat32(message), static_cast<const KtNat8 *>(data));
  return KI_STATUS_OK;
}

KtMultiThreadTask task_init(const KtInt32 rect[4]) noexcept {
  KtData cell{};
  if (KiControlGet(KI_CONTROL_MULTI_THREAD_METHOD, &cell) != KI_STATUS_OK) return nullptr;
  switch (cell.value.n32) {
    case KI_MULTI_THREAD_METHOD_STRIPES: return KiMultiThreadTaskImageHStripe(rect);
    case KI_MULTI_THREAD_METHOD_SPLIT: return KiMultiThreadTaskImageHSplit(rect);
    default: return nullptr;
  }
}

}  // namespace

KtMultiThreadTask kv_sp_exec_task_init(const KtInt32 rect[4]) noexcept { return task_init(rect); }

KtStatus kv_sp_mt_exec(KvSpTaskFunc function, KtShader shader, KtNat32 slot, KtData *record) noexcept {
  KtPostprocessContext *c = kv_sp_context();
  KtScreenBuffer buffer = KiScreenBufferGet();
  if (!c || !buffer) return KI_STATUS_BAD_ARGUMENT;
  kv::ControlGuard forwarding(KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE, kv_cell_boolean(0));
  KtNat32 sub[4] = {};
  KtStatus s = KiScreenBufferGetSubImage(buffer, sub);
  const KtInt32 rect[4] = {KtInt32(sub[0]), KtInt32(sub[1]), KtInt32(sub[2]), KtInt32(sub[3])};
  KtMultiThreadTask task = task_init(rect);
  if (!task) return KI_STATUS_NO_MEMORY;
  s |= KiMultiThreadBegin(task);
  if (s != KI_STATUS_OK || !KiMultiThreadIsMultiThreading()) {
    s |= function(shader, slot, record);
  } else {
    c->task = function;
    c->task_shader = shader;
    c->task_slot = slot;
    c->task_record = record;
    c->scan_line = reinterpret_cast<KvSpScanLine>(KiDriverGetCallBack(nullptr, KI_DRIVER_OP_SCAN_RGB_NAT8));
    s = KiMultiThreadFarmerBegin(sp_worker);
    if (s == KI_STATUS_OK) s = KiMultiThreadFarmer(sp_farmer_message_handler, c);
    s |= KiMultiThreadFarmerEnd();
    c->task = nullptr;
  }
  s |= KiMultiThreadEnd();
  s |= KiMultiThreadTaskDestroy(task);
  return s | forwarding.restore();
}


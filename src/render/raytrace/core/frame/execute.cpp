/*
** The ray-trace frame: KvRayTraceExecuteMultiThread prepares the view,
** the task, tone clamping, image shading, the geometry flags and the
** bounds lock, runs the executor on this thread or on the farm's workers,
** and puts everything back. While farming, this thread alone begins and
** ends the image and writes every row; a memory release stops the workers,
** frees this thread's octree and restarts them. Also the memory-exhaustion
** handler of material resets and the texture-purge window.
**
** Only this frame's thread clears the global status word: a worker's
** stripe never erases an interrupt or a memory failure of another.
*/
#include <algorithm>
#include <cstring>
#include <mutex>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/multi_thread.h"
#include "ki/shading.h"
#include "ki/shading_tone.h"
#include "ki/standard_renderer_ids.h"
#include "ki/shading_texture.h"
#include "ki/status.h"
#include "render/raytrace/core/frame/frame_private.h"
#include "system/kit/global_status.h"

namespace {

constexpr KtNat32 kExpansionFlags = 0x82800u;  // what ray tracing needs expanded besides the renderer's own
constexpr KtStatus kMemoryBits = 0x20000006u;

std::mutex g_exhaustion_lock;

using KvRtFlagFunc = KtInt32 (*)(void);
using KvRtCoreFunc = KtStatus (*)(void);

KtStatus shading_initialise_thread(void *) noexcept { return KiShadingInitialiseThread(); }
KtStatus shading_terminate_thread(void *) noexcept { return KiShadingTerminateThread(); }

// A worker's view for its job: the shared view is read once, under the
// view lock, into a copy of the worker's own that every stripe then
// narrows to its sub-image (still under the lock: evaluating it resets
// the camera shader every copy shares).
struct KvRtWorkerView {
  KtView shared = nullptr;
  KtView own = nullptr;
};

KtStatus worker_message_handler(KtInt32, void *packet, void *data) noexcept {
  auto *view = static_cast<KvRtWorkerView *>(data);
  KtMultiThreadStripe stripe;
  std::memcpy(&stripe, packet, sizeof stripe);
  // Stripes come in rendered pixels; the view holds output pixels, and
  // KvRayTraceBegin scales its copy again.
  const KtInt32 s = static_cast<KtInt32>(kv_rt_render().oversampling);
  const KtNat32 sub[4] = {static_cast<KtNat32>(stripe.x_min / s), static_cast<KtNat32>((stripe.x_max + 1) / s - 1),
                          static_cast<KtNat32>(stripe.y_first / s), static_cast<KtNat32>((stripe.y_last + 1) / s - 1)};
  // Bands of a split need not hold whole groups of s rows: each takes the
  // output rows that start inside it, which may be none.
  if ((stripe.y_last + 1) / s <= stripe.y_first / s) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  {
    // Evaluating a copy resets the camera shader the copies share: under the lock too.
    std::lock_guard<std::mutex> lock(kv_rt_render().view_lock);
    if (!view->own) {
      view->shared = KiViewGet();
      view->own = KiViewCopy(view->shared);
      if (!view->own) return KI_STATUS_NO_MEMORY;
    }
    status = KiViewSetSubImage(view->own, sub);
    if (!KI_FAILED(status)) status = KiViewSet(view->own);
    if (!KI_FAILED(status)) status = KiViewEvaluate(view->own);
  }
  if (!KI_FAILED(status)) status = kv_rt_render().executor ? kv_rt_render().executor() : KI_STATUS_OK;
  return status;
}

KtStatus worker_thread(void *) noexcept {
  KtStatus status;
  {
    // A worker's contexts evaluate the current view as they are copied.
    std::lock_guard<std::mutex> lock(kv_rt_render().view_lock);
    status = KiMultiThreadWorkerBegin(shading_initialise_thread, nullptr);
  }
  KvRtWorkerView view;
  if ((status & kMemoryBits) == kMemoryBits)
    kv_ss_global_status_raise(kMemoryBits);
  else
    status |= KiMultiThreadWorker(worker_message_handler, &view);
  if (view.own) {
    {
      std::lock_guard<std::mutex> lock(kv_rt_render().view_lock);  // setting a view marks it current
      KiViewSet(view.shared);
    }
    KiViewDestroy(view.own);
  }
  return KiMultiThreadWorkerEnd(shading_terminate_thread, nullptr, status);
}

KtStatus farmer_message_handler(KtInt32 code, void *buffer, void *) noexcept {
  KvRtThread &t = kv_rt_thread();
  KtStatus status = code >= 0 ? KiMultiThreadScanlineOutput(code, buffer, t.output) : KI_STATUS_OK;
  KvRtRender &r = kv_rt_render();
  auto pressure = reinterpret_cast<KvRtFlagFunc>(KiCallBackGet(KI_CALL_BACK_STANDARD_RENDERER_MEMORY_PRESSURE));
  if (r.release_running.load() || !pressure || !pressure()) return status;
  r.release_running = 1;
  status |= KvMultiThreadWorkersTerminate();
  status |= KvRayTraceReleaseMemory();
  r.textures_may_be_purged = 1;
  r.purge_requested = 0;
  status |= KvTextureCachePurge();  // the workers are stopped: nothing samples
  r.textures_may_be_purged = 0;
  status |= KvMultiThreadWorkersRestart();
  r.release_running = 0;
  return status;
}

void diagnostic(KtStatus status, KtInt32 number) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_RAY_CORE);
  KiDiagnosticEnd();
}

KtNat32 get_bitfield(KtNat32 id, bool *ok) noexcept {
  KtData d{};
  *ok = KiControlGet(id, &d) == KI_STATUS_OK;
  return d.value.n32;
}

void set_word(KtNat32 id, KtNat32 type, KtNat32 value) noexcept {
  KtData d{};
  d.type = type;
  d.value.n32 = value;
  KiControlSet(id, &d);
}

}  // namespace

extern "C" KtStatus KvRayTraceExecuteMultiThread(KtNat32 mode, KtRayTraceExecutor executor) noexcept {
  KvRtRender &r = kv_rt_render();
  KvSystemSetGlobalStatus(0);
  r.memory_failure = 0;
  if (KtInt32 *state = kv_rt_memory_state()) *state = 0;
  kv_rt_clear_sticky_status();

  if (!KiCallBackGet(KI_CALL_BACK_MULTI_THREAD_FARMING)) {
    diagnostic(KI_STATUS_FAIL, KV_RT_MSG_NO_MULTI_THREAD);
    return KI_STATUS_FAIL;
  }
  KtView view = KiViewGet();
  KtStatus status = KiViewEvaluate(view);
  if (KI_FAILED(status)) return status;
  KtNat32 sub[4] = {0, 0, 0, 0}, width = 0, height = 0;
  KiViewGetSubImage(view, sub);
  KiViewGetResolution(view, &width, &height, nullptr);
  sub[1] = std::min(sub[1], width ? width - 1 : 0), sub[3] = std::min(sub[3], height ? height - 1 : 0);
  KtInt32 image[4] = {static_cast<KtInt32>(sub[0]), static_cast<KtInt32>(sub[1]), static_cast<KtInt32>(sub[2]),
                      static_cast<KtInt32>(sub[3])};
  KtInt32 rendered[4] = {image[0], image[1], image[2], image[3]};

  KtNat32 s = kv_rt_control_nat32(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, 1);
  if (s < 1 || s > 16) s = 1;
  if (s > 1) {
    KtView copy = KiViewCopy(view);
    if (copy && KiViewScaleImage(copy, static_cast<KtInt32>(s)) == KI_STATUS_OK) {
      KtNat32 scaled[4];
      KiViewGetSubImage(copy, scaled);
      for (int i = 0; i < 4; ++i) rendered[i] = static_cast<KtInt32>(scaled[i]);
    } else {
      s = 1;
    }
    if (copy) KiViewDestroy(copy);
  }
  r.oversampling = s;

  // Stripes must hold whole groups of s rows, or a reducer would mix rows
  // of two output rows.
  const KtNat32 method = kv_rt_control_nat32(KI_CONTROL_MULTI_THREAD_METHOD, KI_MULTI_THREAD_METHOD_STRIPES);
  const KtNat32 stripe = kv_rt_control_nat32(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT, 16);
  const bool stripe_rounded = s > 1 && stripe % s != 0;
  if (stripe_rounded) set_word(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT, KI_TYPE_NAT32, (std::max(stripe, 1u) + s - 1) / s * s);
  KtMultiThreadTask task = method == KI_MULTI_THREAD_METHOD_STRIPES ? KiMultiThreadTaskImageHStripe(rendered)
                           : method == KI_MULTI_THREAD_METHOD_SPLIT ? KiMultiThreadTaskImageHSplit(rendered)
                                                                    : nullptr;
  auto restore_stripe = [&] {
    if (stripe_rounded) set_word(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT, KI_TYPE_NAT32, stripe);
  };
  if (!task) {
    restore_stripe();
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (s > 1) KvMultiThreadTaskSetData(task, rendered, sizeof rendered);

  // Widened before the shading's image set-up, which may start the ray
  // core: a core that expands the whole scene at its build (the
  // accelerator's) must expand it as this render does.
  bool flags_read = false;
  const KtNat32 flags = get_bitfield(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &flags_read);
  if (flags_read) set_word(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, KI_TYPE_BITFIELD, flags | kExpansionFlags);
  auto restore_flags = [&] {
    if (flags_read) set_word(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, KI_TYPE_BITFIELD, flags);
  };
  status = KvShadingToneClampInitialise();
  if (KI_FAILED(status)) {
    restore_flags();
    KiMultiThreadTaskDestroy(task);
    restore_stripe();
    return status;
  }
  status = KiShadingInitialiseImage(mode);
  if (KI_FAILED(status)) {
    KiShadingTerminateImage();
    KvShadingToneClampTerminate();
    restore_flags();
    KiMultiThreadTaskDestroy(task);
    restore_stripe();
    return status;
  }

  KtFloat bounds[6];
  KiBoundsGet(bounds);
  KvBoundsLock(1);

  KtStatus run = KiMultiThreadBegin(task);
  if (!KI_FAILED(run)) {
    if (!KiMultiThreadIsMultiThreading()) {
      run |= executor ? executor() : KI_STATUS_OK;
    } else {
      KvRtThread &t = kv_rt_thread();
      r.textures_may_be_purged = 0;
      r.executor = executor;
      KtNat32 bytes = 3;
      kv_rt_setup_output(&bytes, t);
      KiMultiThreadSetImageInfo(bytes, static_cast<KtNat32>(image[1] - image[0] + 1),
                                static_cast<KtNat32>(image[3] - image[2] + 1));
      run |= KiMultiThreadFarmerBegin(worker_thread);
      run |= KiDriverImageBegin(nullptr, sub[0], sub[1], sub[2], sub[3]);
      if (!KI_FAILED(run)) run |= KiMultiThreadFarmer(farmer_message_handler, nullptr);
      run |= KiMultiThreadFarmerEnd();
      run |= KiDriverImageEnd(nullptr);
      r.textures_may_be_purged = 1;
      if (r.purge_requested.exchange(0)) run |= KvTextureCachePurge();  // the purge refused during the render
      r.executor = nullptr;
    }
  }
  KtStatus end = KiMultiThreadEnd();
  KvBoundsLock(0);
  restore_flags();
  end |= KiShadingTerminateImage();
  end |= KvShadingToneClampTerminate();
  end |= KiMultiThreadTaskDestroy(task);
  restore_stripe();
  r.oversampling = 1;
  return run | end | r.memory_failure.load();
}

extern "C" KtStatus KvRayTraceReleaseMemory(void) noexcept {
  KvRtRender &r = kv_rt_render();
  r.releasing_memory = 1;
  kv_rt_drop_kept_octree();  // the stopped workers' parked copies
  if (KtRayTraceContext *core = kv_rt_context()) core->rows = 0;
  // The core's terminate releases the octree and hands back or contracts
  // the expansions; its initialise expands again and builds the octree.
  // A farmer traces no ray, so its octree is released and not rebuilt.
  auto terminate = reinterpret_cast<KvRtCoreFunc>(KiCallBackGet(KI_CALL_BACK_RAY_CORE_FINISH));
  auto initialise = reinterpret_cast<KvRtCoreFunc>(KiCallBackGet(KI_CALL_BACK_RAY_CORE_PREPARE));
  KtStatus status = terminate ? terminate() : KI_STATUS_OK;
  if (initialise && !(KiMultiThreadIsFarming() && KiMultiThreadIsFarmer())) status |= initialise();
  r.releasing_memory = 0;
  return status;
}

extern "C" KtInt32 kv_rc_handle_memory_exhaustion(KtStatus before, KtStatus *status_word, KtInt32 report) noexcept {
  kv_rt_drop_kept_octree();  // the octree kept for a next render is the first memory to give
  KtInt32 result = 0;
  {
    std::lock_guard<std::mutex> lock(g_exhaustion_lock);
    KtInt32 *state = kv_rt_memory_state();
    if (state && (*state & 2)) {
      result = 1;
    } else {
      auto exhausted = reinterpret_cast<KvRtFlagFunc>(KiCallBackGet(KI_CALL_BACK_STANDARD_RENDERER_MEMORY_EXHAUSTED));
      switch (exhausted ? exhausted() : -1) {
        case 1:
          diagnostic(KI_STATUS_WARNING, KV_RT_MSG_MEMORY_EXHAUSTED);
          if (state) *state |= 2;
          result = 1;
          break;
        case 0:
          if (state) *state |= 1;
          break;
        case 2:
          diagnostic(KI_STATUS_WARNING, KV_RT_MSG_MEMORY_EXHAUSTED);
          result = 1;
          break;
        default:
          break;
      }
    }
  }
  if (result == 0 && report) diagnostic(KI_STATUS_WARNING, KV_RT_MSG_MEMORY_NOT_FREED);
  if (result == 1 && !(before & kMemoryBits) && status_word && *status_word) *status_word &= ~kMemoryBits;
  return result;
}

extern "C" void KvRayTracePurgeTextures(void) noexcept { kv_rt_render().purge_requested = 1; }
extern "C" KtInt32 KvRayTraceCanPurgeTextures(void) noexcept { return kv_rt_render().textures_may_be_purged.load(); }
extern "C" KtInt32 KvRayTraceReleasingMemory(void) noexcept { return kv_rt_render().releasing_memory.load(); }

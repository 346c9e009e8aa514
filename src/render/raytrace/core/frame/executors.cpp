/*
** The ray-trace core's two executors, run per task on their thread with
** the task's rectangle as the view's sub-image: the preview (one ray
** through each pixel centre, written through the standard renderer's
** pixel writer) and the ray-traced shadows pass (the alpha depth of each
** pixel's ray, squared, handed row by row to the depth-row call-back).
** Both stop before a row once the sticky status or the global status word
** says so, and check for interrupts on a row countdown. Both count their
** rows in the thread's ray-trace context, whose octree budget grows only
** through the fourth.
*/
#include <cmath>
#include <cstring>
#include <vector>

#include "ki/control.h"
#include "ki/module.h"
#include "ki/multi_thread.h"
#include "ki/ray_core.h"
#include "ki/shading.h"
#include "ki/standard_renderer.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "render/raytrace/core/frame/frame_private.h"

namespace {

constexpr KtNat32 kPreviewProcess = 2;

using KvRtFlagFunc = KtInt32 (*)(void);

struct Countdown {
  long long left, period;
  // True when this row must check for an interrupt.
  bool tick() noexcept {
    if (--left != -1) return false;
    left = period;
    return true;
  }
};

enum class Kind { kPreview, kShadows };

KtStatus execute(Kind kind) noexcept {
  KvRtThread &t = kv_rt_thread();
  const bool farmed = KiMultiThreadIsWorker();
  KvRtFlagFunc pressure = nullptr;
  KtInt32 *memory = nullptr;
  if (!farmed && kind == Kind::kPreview) {
    pressure = reinterpret_cast<KvRtFlagFunc>(KiCallBackGet(KI_CALL_BACK_STANDARD_RENDERER_MEMORY_PRESSURE));
  }
  memory = kv_rt_memory_state();
  // The octree's budget reads this thread's row counter: while it is at
  // most 4 the budget grows, afterwards outgrowing it rebuilds the octree.
  KtRayTraceContext *core = kv_rt_context();
  if (core) core->rows = 0;
  if (!farmed) KvSystemSetGlobalStatus(0);  // a worker's stripe must not erase another's interrupt
  kv_rt_clear_sticky_status();

  KiProgress(KI_PROGRESS_RAY_CORE_PREVIEW_BEGIN, nullptr);
  KtStatus status = KvRayTraceBegin(kPreviewProcess);
  if (KI_FAILED(status)) {
    status |= KvRayTraceEnd();
    KiProgress(KI_PROGRESS_RAY_CORE_PREVIEW_END, nullptr);
    return status;
  }
  KtScanLineScanOutFunc depth_row = nullptr;
  if (kind == Kind::kShadows) {
    depth_row = reinterpret_cast<KtScanLineScanOutFunc>(KiCallBackGet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT));
    if (!depth_row) {
      status = KvRayTraceEnd();
      KiProgress(KI_PROGRESS_RAY_CORE_PREVIEW_END, nullptr);
      return status;
    }
  }
  const KtRayTracePixelWriter writer = KvRayTraceGetPixelWriter();
  Countdown countdown{kv_rt_control_nat32(KI_CONTROL_RAY_CORE_COUNTDOWN_START, 0), kv_rt_control_nat32(KI_CONTROL_RAY_CORE_COUNTDOWN_PERIOD, 1)};

  KtNat32 sub[4] = {0, 0, 0, 0}, width = 0, height = 0;
  KiViewGetSubImage(KiViewGet(), sub);
  KiViewGetResolution(KiViewGet(), &width, &height, nullptr);
  if (sub[1] >= width) sub[1] = width - 1;
  if (sub[3] >= height) sub[3] = height - 1;
  KtRayTraceCamera camera;
  status |= KvRayTraceCameraSetup(&camera) & ~KI_STATUS_FAIL;
  KtShaderGlobals *g = KiShaderGetGlobals();
  std::vector<KtFloat> depths(kind == Kind::kShadows ? width : 0);
  KtFloat screen_y = t.screen_y_start;
  const KtRayTraceEyeSample eye{1, 1, {1.0, 1.0}};
  const double rows = static_cast<double>(sub[3] - sub[2] + 1);
  double progress = 0;
  KvRayTraceProgress(KI_MODULE_RAY_CORE, kPreviewProcess, 0);

  for (KtNat32 y = sub[2]; y <= sub[3] && t.scan_line; ++y) {
    const KtStatus global = KvSystemGetGlobalStatus();
    if (kv_rt_sticky_status()) break;
    if (kind == Kind::kPreview ? global && ((global & KV_RT_INTERRUPTED) || (memory && *memory >= 0)) : global != 0) break;
    if (countdown.tick() && KvRayTraceCheckInterrupt()) {
      status |= KV_RT_INTERRUPTED;
      break;
    }
    if (pressure && pressure()) status |= KvRayTraceReleaseMemory();
    KtFloat screen_x = t.screen_x_start;
    void *position = t.scan_line;
    bool stopped = false;
    if (g) g->yp = static_cast<KtInt32>(y);
    for (KtNat32 x = sub[0]; x <= sub[1]; ++x) {
      KtFloat origin[3], direction[3], colour[3] = {0, 0, 0};
      KtDouble nearest, farthest;
      KvRayTraceCameraRay(&camera, x + 0.5, y + 0.5, origin, direction, &nearest, &farthest);
      if (g) {
        g->xp = static_cast<KtInt32>(x);
        KvRayTraceSetScreenGlobals(screen_x, screen_y);
        std::memcpy(g->unitI, direction, sizeof direction);
        std::memcpy(g->E, origin, sizeof origin);
      }
      const KtInt32 hit = KvRayTrace(colour, origin, direction, nearest, farthest, nullptr, nullptr, 1.0, &eye);
      if (kv_rt_sticky_status()) {
        stopped = true;
        break;
      }
      if (kind == Kind::kPreview) {
        const KtFloat rgba[4] = {colour[0], colour[1], colour[2], g ? g->alpha : 1.0f};
        KtFloat saved[3];
        if (g) std::memcpy(saved, g->Co, sizeof saved), std::memcpy(g->Co, colour, sizeof colour);
        position = writer(position, rgba);
        if (g) std::memcpy(g->Co, saved, sizeof saved);
      } else {
        // A ray that met nothing has no depth: the shading keeps the last hit's.
        const KtFloat d = hit ? KvShadingGetAlphaDepth() : 1e20f;
        depths[x - sub[0]] = d < 1e20f ? d * d : d;
      }
      screen_x += t.screen_x_step;
    }
    if (stopped) break;
    const KtStatus row = kind == Kind::kPreview ? t.output(static_cast<KtInt32>(y), t.scan_line)
                                                : depth_row(y, depths.data());
    status |= row;
    if (KI_FAILED(row)) break;
    screen_y += t.screen_y_step;
    if (core) core->rows++;
    progress += 100.0 / rows;
    KvRayTraceProgress(KI_MODULE_RAY_CORE, kPreviewProcess, progress);
  }
  status |= KvRayTraceEnd();
  KiProgress(KI_PROGRESS_RAY_CORE_PREVIEW_END, nullptr);
  return status;
}

}  // namespace

extern "C" KtStatus kv_rt_execute_preview(void) noexcept { return execute(Kind::kPreview); }
extern "C" KtStatus kv_rt_execute_shadows(void) noexcept { return execute(Kind::kShadows); }

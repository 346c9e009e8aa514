// C++ only.
/*
** What the ray-trace frame's files share: the calling thread's image
** state (between KvRayTraceBegin and KvRayTraceEnd) and the render's
** state (set by the frame on its thread before workers start, read by
** them). Included by the frame's own files only.
*/
#ifndef KV_RT_FRAME_PRIVATE_H
#define KV_RT_FRAME_PRIVATE_H

#include <atomic>
#include <mutex>

#include "ki/ray_trace_frame.h"
#include "ki/types.h"
#include "ki/view.h"
#include "render/raytrace/core/raycore_private.h"

// Diagnostics.
constexpr KtInt32 KV_RT_MSG_MEMORY_EXHAUSTED = 1415;
constexpr KtInt32 KV_RT_MSG_MEMORY_NOT_FREED = 1416;
constexpr KtStatus KV_RT_INTERRUPTED = 0x40u;  // in a status and in the global status word

struct KvRtThread {
  KtFloat screen_x_start = 0, screen_y_start = 0, screen_x_step = 0, screen_y_step = 0;
  KtView saved_view = nullptr, scaled_view = nullptr;
  KtInt32 unscaled_width = 0;
  KtNat32 oversampling = 1;
  KtInt32 eye_tracking = 0;
  KtDouble eye_remaining = 1e20;
  KtMultiThreadLineFunc output = nullptr;
  KtNat32 bytes_per_pixel = 3;
  KtEnum pixel_format = 0;
  KtNat8 *scan_line = nullptr;
  void *accumulator = nullptr;  // one row of sums at the unscaled width
  KtNat32 execution_mode = 0;
  bool begun = false;           // KvRayTraceBegin began an image that KvRayTraceEnd must end
};

struct KvRtRender {
  KtRayTraceExecutor executor = nullptr;
  KtNat32 oversampling = 1;                       // of the farmed render, for the workers' stripes
  std::atomic<KtInt32> textures_may_be_purged{1};
  std::atomic<KtInt32> purge_requested{0};
  std::atomic<KtInt32> releasing_memory{0};
  std::atomic<KtInt32> release_running{0};        // one release at a time
  std::atomic<KtStatus> memory_failure{0};        // memory failures of material resets
  // Held by a worker while it evaluates a view: the views' interface
  // shaders are shared by every thread's copy, and evaluating runs them.
  std::mutex view_lock;
};

KvRtThread &kv_rt_thread() noexcept;
KvRtRender &kv_rt_render() noexcept;

// Chooses the output function and bytes per pixel from the pixel format.
KtStatus kv_rt_setup_output(KtNat32 *bytes_per_pixel, KvRtThread &thread) noexcept;

// Small readers of other modules' controls: the value, or fallback when
// the control cannot be read.
KtNat32 kv_rt_control_nat32(KtNat32 id, KtNat32 fallback) noexcept;
void *kv_rt_control_pointer(KtNat32 id) noexcept;
// The ray-trace core's sticky status (0 without the core) and its clearing.
KtStatus kv_rt_sticky_status() noexcept;
void kv_rt_clear_sticky_status() noexcept;
// The standard renderer's memory-state word, or null.
KtInt32 *kv_rt_memory_state() noexcept;

#endif

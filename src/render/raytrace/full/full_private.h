// C++ only.
/*
** What the full ray tracer's files share: the module's settings (made at
** initialise, set by its controls between renders, read by every render
** thread), one render's context on its thread, and the edge record the
** refinement works on. Included by the module's own files only.
*/
#ifndef KV_RF_FULL_PRIVATE_H
#define KV_RF_FULL_PRIVATE_H

#include "ki/ray_trace_frame.h"
#include "ki/screen_buffer_calls.h"
#include "ki/shading.h"
#include "ki/types.h"

constexpr KtInt32 KV_RF_MSG_NO_MULTI_THREAD = 826;
constexpr KtInt32 KV_RF_MSG_COLOUR_PLANE = 729;
constexpr KtStatus KV_RF_INTERRUPTED = 0x40u;  // in a status and in the global status word
constexpr KtInt32 KV_RF_EDGE_DEPTH = 4;  // an edge costs at most 15 extra rays

struct KvFullSettings {
  KtBoolean alpha_edges = KI_FALSE;
  KtFloat threshold = 0.125f;
  KtNat32 countdown_start = 0, countdown_period = 0;
  KtNat32 propagation = 0;
};

// The settings, null while the module is down.
KvFullSettings *kv_rf_settings() noexcept;

// One render on one thread.
struct KvFullContext {
  KvFullSettings settings;
  KtRayTraceCamera camera;
  KtShaderGlobals *globals = nullptr;  // null without shading on the thread
  KtFloat *raster_x = nullptr, *raster_y = nullptr;
  KtFloat screen_step[2] = {0, 0};
  KvScreenBufferCalls buffers;
  KtScreenBuffer buffer = nullptr;
  KtNat32 mask = 0;                    // propagation that the buffer's planes allow
  long long rays = 0;
};

// One edge segment being refined, from t0 towards t1.
struct KtFullEdge {
  KtDouble t0, t1;
  KtDouble point[3];      // the world vector at t0
  KtFloat colour0[3];
  KtDouble alpha0;
  KtFloat colour1[3];
  KtDouble alpha1;
  KtDouble half_span[3];  // from t0 towards t1
  KtInt32 depth;          // subdivisions left
  KtDouble midpoint_sum;  // of the segments that reached the depth limit
  KtDouble colour_integral[3];
  KtDouble alpha_integral;
  KtDouble threshold;
  KtFloat raster0;        // the driven raster coordinate at t0
  KtFloat *raster;        // the raster global it drives
};

// Refines one edge segment; the number of its sub-segments that reached
// the depth limit.
KtInt32 anti_alias_edge(KtFullEdge *edge, KvFullContext &context) noexcept;

// Screen-buffer propagation of one render.
void kv_rt_propagate_image_start(KtNat32 width, KtNat32 height, KvFullContext &context) noexcept;
KtNat32 kv_rt_propagate_image_stencil_xor(KtNat32 row, KtNat32 column, KtNat32 value, KvFullContext &context) noexcept;
KtStatus kv_rt_propagate_image_set_col(KtNat32 row, KtNat32 column, const KtFloat colour[3],
                                       KvFullContext &context) noexcept;
void kv_rt_propagate_image_end(KvFullContext &context) noexcept;

#endif

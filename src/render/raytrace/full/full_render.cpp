/*
** The full ray tracer's render of one task on its thread: rays through
** the pixel corners, shared by the four pixels around each; every pixel
** edge refined by midpoint subdivision (at most four levels) where the
** colour along it changes more than the threshold allows; the pixel the
** weighted mix of its four edge integrals, weighted towards where its
** unresolved changes lie. The row buffers carry the bottom corners and
** edges of one row up as the top of the next. Optionally the stencil of
** pixels with unresolved edges and their colours go into the current
** screen buffer. Every ray, corner or midpoint, is traced with its own
** place in the raster and screen globals, so what shading makes of it
** does not depend on the stripe or the pixel whose loop traced it.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/full_tracer.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/multi_thread.h"
#include "ki/ray_core.h"
#include "ki/screen_buffer_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "ki/view.h"
#include "render/raytrace/full/full_private.h"
#include "system/kit/cells.h"

namespace {

const KtRayTraceEyeSample kEye{1, 1, {0.65, 0.65}};

// Traces the ray of a world vector; its colour and the alpha global's value.
// An edge's midpoints in a parallel view keep the hither distance at least
// 0.001 from the eye plane, on its own side.
void trace(const KtDouble vector[3], KvFullContext &c, KtFloat colour[3], KtDouble *alpha, bool midpoint) noexcept {
  KtFloat origin[3], direction[3];
  KtDouble nearest, farthest;
  KvRayTraceCameraVectorRay(&c.camera, vector, origin, direction, &nearest, &farthest);
  if (midpoint && !c.camera.perspective) {
    const KtDouble *d = c.camera.direction, *n = c.camera.normal;
    const KtDouble dn = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
    const KtDouble f = dn > 0.001 ? 1.0 / dn : 1000.0;
    KtDouble h = c.camera.hither;
    if (std::fabs(h) < 0.001) h = h > 0 ? 0.001 : -0.001;
    nearest = h * f;
    farthest = std::fmax(c.camera.yon, h) * f;
  }
  if (c.globals) {
    std::memcpy(c.globals->unitI, direction, sizeof direction);
    std::memcpy(c.globals->E, origin, sizeof origin);
    // The ray's own place, whichever pixel's loop traces it: area samples
    // build their footprint about it.
    KvRayTraceSetScreenGlobals(*c.raster_x * c.screen_step[0], *c.raster_y * c.screen_step[1]);
  }
  colour[0] = colour[1] = colour[2] = 0;
  KvRayTrace(colour, origin, direction, nearest, farthest, nullptr, nullptr, 1.0, &kEye);
  c.rays++;
  *alpha = c.globals ? c.globals->alpha : 1.0;
}

KtDouble max_difference(const KtFloat a[3], const KtFloat b[3]) noexcept {
  return std::max({std::fabs(KtDouble(a[0]) - b[0]), std::fabs(KtDouble(a[1]) - b[1]), std::fabs(KtDouble(a[2]) - b[2])});
}

void add_integral(KtFullEdge *e, const KtFloat c0[3], const KtFloat c1[3], KtDouble a0, KtDouble a1,
                  KtDouble L) noexcept {
  for (int i = 0; i < 3; ++i) e->colour_integral[i] += (KtDouble(c0[i]) + c1[i]) * L;
  e->alpha_integral += (a0 + a1) * L;
}

}  // namespace

KtInt32 anti_alias_edge(KtFullEdge *e, KvFullContext &c) noexcept {
  const KtDouble L = e->t1 - e->t0;
  const bool alpha = c.settings.alpha_edges != KI_FALSE;
  KtDouble D = max_difference(e->colour0, e->colour1);
  if (alpha) D = std::max(D, std::fabs(e->alpha0 - e->alpha1));
  KtDouble mean[3], brightest = 1.0;
  for (int i = 0; i < 3; ++i) mean[i] = (KtDouble(e->colour0[i]) + e->colour1[i]) / 2, brightest = std::max(brightest, mean[i]);
  const KtDouble T = L * e->threshold * brightest;
  if (D <= T || e->depth < 1) {
    add_integral(e, e->colour0, e->colour1, e->alpha0, e->alpha1, L);
    if (e->depth >= 1) return 0;
    e->midpoint_sum += (e->t0 + e->t1) / 2;
    return 1;
  }
  const KtInt32 depth = e->depth - 1;
  KtDouble mid[3];
  for (int i = 0; i < 3; ++i) mid[i] = e->point[i] + e->half_span[i];
  const KtDouble tm = (e->t0 + e->t1) / 2;
  // Every edge runs from its t0 corner back one pixel step (x + 1 to x, row
  // y + 1 to y), so the midpoint's raster coordinate lies below the base.
  if (e->raster) *e->raster = e->raster0 - static_cast<KtFloat>(tm);
  KtFloat cm[3];
  KtDouble am;
  trace(mid, c, cm, &am, true);
  KtDouble deviation = 0;
  for (int i = 0; i < 3; ++i) deviation = std::max(deviation, std::fabs(cm[i] - mean[i]));
  if (alpha) deviation = std::max(deviation, std::fabs((e->alpha0 + e->alpha1) / 2 - am));
  if (deviation <= T) {
    for (int i = 0; i < 3; ++i) e->colour_integral[i] += (KtDouble(e->colour0[i]) + 2.0 * cm[i] + e->colour1[i]) * L / 2;
    e->alpha_integral += (e->alpha0 + 2.0 * am + e->alpha1) * L / 2;
    return 0;
  }
  // The two halves, each a segment of its own whose sums come back here.
  KtFullEdge halves[2] = {*e, *e};
  for (KtFullEdge &h : halves) {
    h.depth = depth;
    h.midpoint_sum = h.alpha_integral = 0;
    h.colour_integral[0] = h.colour_integral[1] = h.colour_integral[2] = 0;
    for (int i = 0; i < 3; ++i) h.half_span[i] = e->half_span[i] / 2;
  }
  halves[0].t1 = tm;
  std::memcpy(halves[0].colour1, cm, sizeof cm);
  halves[0].alpha1 = am;
  halves[1].t0 = tm;
  std::memcpy(halves[1].point, mid, sizeof mid);
  std::memcpy(halves[1].colour0, cm, sizeof cm);
  halves[1].alpha0 = am;
  KtInt32 unresolved = 0;
  for (KtFullEdge &h : halves) {
    unresolved += anti_alias_edge(&h, c);
    e->midpoint_sum += h.midpoint_sum;
    for (int i = 0; i < 3; ++i) e->colour_integral[i] += h.colour_integral[i];
    e->alpha_integral += h.alpha_integral;
  }
  return unresolved;
}

void kv_rt_propagate_image_start(KtNat32, KtNat32, KvFullContext &c) noexcept {
  c.buffers = KvScreenBufferCalls::fetch();
  c.buffer = c.buffers.get ? c.buffers.get() : nullptr;
  c.mask = 0;
  KtScreenBufferVal planes = 0;
  if (!c.buffer || !c.buffers.check_contents || KI_FAILED(c.buffers.check_contents(c.buffer, &planes))) return;
  c.mask = c.settings.propagation & planes;  // the colour and stencil bits are their planes' masks
}

KtNat32 kv_rt_propagate_image_stencil_xor(KtNat32 row, KtNat32 column, KtNat32 value, KvFullContext &c) noexcept {
  KtData cell{};
  if (!c.buffers.get_pixel || !c.buffers.set_pixel ||
      KI_FAILED(c.buffers.get_pixel(c.buffer, KI_SCREEN_BUFFER_COUNTER, column, row, &cell)))
    return 0;  // a pixel that cannot be read is left alone
  const KtNat32 old = cell.value.n32;
  const KtData updated = kv_cell_nat32(old ^ value);
  c.buffers.set_pixel(c.buffer, KI_SCREEN_BUFFER_COUNTER, column, row, &updated);
  return old;
}

KtStatus kv_rt_propagate_image_set_col(KtNat32 row, KtNat32 column, const KtFloat colour[3], KvFullContext &c) noexcept {
  if (!c.buffers.set_pixel) return KI_STATUS_OK;
  const KtData cell = kv_cell_triple(KI_TYPE_COLOUR, colour[0], colour[1], colour[2]);
  const KtStatus status = c.buffers.set_pixel(c.buffer, KI_SCREEN_BUFFER_RGB, column, row, &cell);
  if (KI_FAILED(status)) {
    KiDiagnosticBegin(status, KV_RF_MSG_COLOUR_PLANE, KI_MODULE_FULL_TRACER);
    KiDiagnosticNat32(status);
    KiDiagnosticEnd();
  }
  return status;
}

void kv_rt_propagate_image_end(KvFullContext &c) noexcept {
  c.buffer = nullptr;
  c.mask = 0;
}

namespace {

using KvRfFlagFunc = KtInt32 (*)(void);

// One edge's sums as the row buffers keep them.
struct EdgeSums {
  KtInt32 count = 0;
  KtDouble midpoints = 0, colour[3] = {0, 0, 0}, alpha = 0;
};

// The row buffers of one render, one block.
struct Rows {
  KtFloat *top_colour = nullptr, *bottom_colour = nullptr;  // (n + 1) corners × 3
  KtDouble *top_alpha = nullptr, *bottom_alpha = nullptr;   // n + 1 corners
  EdgeSums *top_edges = nullptr;                            // n
  void *block = nullptr;

  bool allocate(KtNat32 n) noexcept {
    const size_t colours = (n + 1) * 3 * sizeof(KtFloat), alphas = (n + 1) * sizeof(KtDouble);
    const size_t edges = n * sizeof(EdgeSums), align = alignof(KtDouble);
    const size_t c = (colours + align - 1) / align * align;
    block = KiAllocate(2 * c + 2 * alphas + edges);
    if (!block) return false;
    auto *p = static_cast<unsigned char *>(block);
    top_colour = reinterpret_cast<KtFloat *>(p), bottom_colour = reinterpret_cast<KtFloat *>(p + c);
    top_alpha = reinterpret_cast<KtDouble *>(p + 2 * c), bottom_alpha = reinterpret_cast<KtDouble *>(p + 2 * c + alphas);
    top_edges = new (p + 2 * c + 2 * alphas) EdgeSums[n];
    return true;
  }
  void release() noexcept {
    KiDeallocate(block);
    block = nullptr;
  }
};

// Refines the whole edge from the vector at t = 0 along span, driving raster
// from base and leaving it there.
EdgeSums whole_edge(const KtDouble from[3], const KtDouble span[3], const KtFloat *c0, KtDouble a0, const KtFloat *c1,
                    KtDouble a1, KtFloat *raster, KtFloat base, KvFullContext &c) noexcept {
  KtFullEdge e{};
  e.t0 = 0, e.t1 = 1;
  for (int i = 0; i < 3; ++i) e.point[i] = from[i], e.half_span[i] = span[i] / 2;
  std::memcpy(e.colour0, c0, sizeof e.colour0), std::memcpy(e.colour1, c1, sizeof e.colour1);
  e.alpha0 = a0, e.alpha1 = a1;
  e.depth = KV_RF_EDGE_DEPTH;
  e.threshold = c.settings.threshold;
  e.raster0 = base, e.raster = raster;
  EdgeSums s;
  s.count = anti_alias_edge(&e, c);
  if (raster) *raster = base;  // back at the corner: the next edge from it (a right edge after a bottom one) is there
  s.midpoints = e.midpoint_sum, s.alpha = e.alpha_integral;
  for (int i = 0; i < 3; ++i) s.colour[i] = e.colour_integral[i];
  return s;
}

void corner(KvFullContext &c, KtDouble x, KtDouble y, KtFloat colour[3], KtDouble *alpha) noexcept {
  KtDouble v[3];
  KvRayTraceCameraVector(&c.camera, x, y, v);
  if (c.raster_x) *c.raster_x = static_cast<KtFloat>(x), *c.raster_y = static_cast<KtFloat>(y);
  trace(v, c, colour, alpha, false);
}

}  // namespace

extern "C" KtStatus kv_rt_execute_full(void) noexcept {
  const bool farmed = KiMultiThreadIsWorker();
  if (!farmed) KvSystemSetGlobalStatus(0);  // a worker's stripe must not erase another's interrupt
  KiProgress(KI_PROGRESS_FULL_TRACER_BEGIN, nullptr);
  KtStatus status = KvRayTraceBegin(3);
  KvFullContext c;
  if (const KvFullSettings *s = kv_rf_settings()) c.settings = *s;
  c.globals = KiShaderGetGlobals();
  if (c.globals) {
    c.raster_x = reinterpret_cast<KtFloat *>(&c.globals->xs);  // two float globals after screen x and y
    c.raster_y = reinterpret_cast<KtFloat *>(&c.globals->ys);
  }
  KtNat32 sub[4] = {0, 0, 0, 0}, width = 0, height = 0;
  KiViewGetSubImage(KiViewGet(), sub);
  KiViewGetResolution(KiViewGet(), &width, &height, nullptr);
  sub[1] = std::min(sub[1], width - 1), sub[3] = std::min(sub[3], height - 1);
  const KtNat32 n = sub[1] - sub[0] + 1;
  Rows rows;
  if (KI_FAILED(status) || !rows.allocate(n)) {
    if (!KI_FAILED(status)) status |= KI_STATUS_NO_MEMORY;
    status |= KvRayTraceEnd();
    KiProgress(KI_PROGRESS_FULL_TRACER_END, nullptr);
    return status;
  }
  status |= KvRayTraceCameraSetup(&c.camera) & ~KI_STATUS_FAIL;
  kv_rt_propagate_image_start(width, height, c);
  {
    KtFloat start[2];
    KvRayTraceGetScreenMapping(start, c.screen_step);
  }

  const KtRayTracePixelWriter writer = KvRayTraceGetPixelWriter();
  auto pressure = farmed ? nullptr
                         : reinterpret_cast<KvRfFlagFunc>(KiCallBackGet(KI_CALL_BACK_STANDARD_RENDERER_MEMORY_PRESSURE));
  KtData record{};
  const KtInt32 *memory = KiControlGet(KI_CONTROL_STANDARD_RENDERER_MEMORY, &record) == KI_STATUS_OK
                              ? static_cast<const KtInt32 *>(record.value.ptr) : nullptr;
  long long countdown = c.settings.countdown_start, period = c.settings.countdown_period;
  KtDouble x_span[3], y_span[3];
  for (int i = 0; i < 3; ++i) x_span[i] = -c.camera.x_step[i], y_span[i] = -c.camera.y_step[i];

  // The first corner row and the top edges of the first pixel row.
  const KtDouble y0 = sub[2];
  if (c.raster_y) *c.raster_y = static_cast<KtFloat>(y0);
  corner(c, sub[0], y0, rows.top_colour, &rows.top_alpha[0]);
  for (KtNat32 i = 0; i < n; ++i) {
    corner(c, sub[0] + i + 1.0, y0, rows.top_colour + 3 * (i + 1), &rows.top_alpha[i + 1]);
    KtDouble from[3];
    KvRayTraceCameraVector(&c.camera, sub[0] + i + 1.0, y0, from);
    rows.top_edges[i] = whole_edge(from, x_span, rows.top_colour + 3 * (i + 1), rows.top_alpha[i + 1],
                                   rows.top_colour + 3 * i, rows.top_alpha[i], c.raster_x, KtFloat(sub[0] + i + 1), c);
  }

  KtNat8 *buffer = static_cast<KtNat8 *>(KvRayTraceGetImageBuffer());
  KtMultiThreadLineFunc output = KvRayTraceGetImageScanline();
  KtFloat screen_start[2], screen_step[2];
  KvRayTraceGetScreenMapping(screen_start, screen_step);
  KtFloat screen_y = screen_start[1];
  const double all_rows = static_cast<double>(sub[3] - sub[2] + 1);
  double progress = 0;
  for (KtNat32 y = sub[2]; y <= sub[3] && buffer && output; ++y) {
    const KtStatus global = KvSystemGetGlobalStatus();
    if (memory && *memory < 0 ? (global & KV_RF_INTERRUPTED) != 0 : global != 0) break;
    if (--countdown == -1) {
      countdown = period;
      if (KvRayTraceCheckInterrupt()) {
        status |= KV_RF_INTERRUPTED;
        break;
      }
    }
    if (c.raster_y) *c.raster_y = static_cast<KtFloat>(y);
    KtFloat screen_x = screen_start[0];
    corner(c, sub[0], y + 1.0, rows.bottom_colour, &rows.bottom_alpha[0]);
    if (pressure && pressure()) status |= KvRayTraceReleaseMemory();
    KtDouble from[3];
    KvRayTraceCameraVector(&c.camera, sub[0], y + 1.0, from);
    EdgeSums left = whole_edge(from, y_span, rows.bottom_colour, rows.bottom_alpha[0], rows.top_colour,
                               rows.top_alpha[0], c.raster_y, KtFloat(y + 1), c);
    void *position = buffer;
    for (KtNat32 i = 0; i < n; ++i) {
      const KtNat32 x = sub[0] + i;
      if (c.raster_y) *c.raster_y = static_cast<KtFloat>(y + 1);
      KtFloat *here = rows.bottom_colour + 3 * (i + 1);
      corner(c, x + 1.0, y + 1.0, here, &rows.bottom_alpha[i + 1]);
      KvRayTraceCameraVector(&c.camera, x + 1.0, y + 1.0, from);
      const EdgeSums bottom = whole_edge(from, x_span, here, rows.bottom_alpha[i + 1], rows.bottom_colour + 3 * i,
                                         rows.bottom_alpha[i], c.raster_x, KtFloat(x + 1), c);
      const EdgeSums right = whole_edge(from, y_span, here, rows.bottom_alpha[i + 1], rows.top_colour + 3 * (i + 1),
                                        rows.top_alpha[i + 1], c.raster_y, KtFloat(y + 1), c);
      const EdgeSums &top = rows.top_edges[i];
      const KtInt32 V = top.count + bottom.count + left.count + right.count;
      KtDouble wl = 0.5, wr = 0.5, wt = 0.5, wb = 0.5;
      if (V >= 1) {
        const KtDouble u = (top.midpoints + bottom.midpoints + left.count) / V;
        const KtDouble w = (left.midpoints + right.midpoints + top.count) / V;
        wl = 1 - u, wr = u, wt = 1 - w, wb = w;
      }
      KtFloat rgba[4];
      for (int k = 0; k < 3; ++k)
        rgba[k] = static_cast<KtFloat>(0.25 * (wl * left.colour[k] + wr * right.colour[k] + wt * top.colour[k] +
                                               wb * bottom.colour[k]));
      rgba[3] = static_cast<KtFloat>(0.25 * (wl * left.alpha + wr * right.alpha + wt * top.alpha + wb * bottom.alpha));
      if (c.globals) c.globals->alpha = rgba[3];
      if (c.mask & KI_FULL_TRACER_PROPAGATE_STENCIL) {
        const KtNat32 old = kv_rt_propagate_image_stencil_xor(y, x, 0, c);
        kv_rt_propagate_image_stencil_xor(y, x, old ^ (V >= 1 ? KI_FULL_TRACER_STENCIL_UNRESOLVED : 0u), c);
      }
      if (c.mask & KI_FULL_TRACER_PROPAGATE_COLOUR) status |= kv_rt_propagate_image_set_col(y, x, rgba, c);
      KvRayTraceSetScreenGlobals(screen_x, screen_y);
      position = writer(position, rgba);
      screen_x += screen_step[0];
      rows.top_edges[i] = bottom;
      left = right;
    }
    std::swap(rows.top_colour, rows.bottom_colour);
    std::swap(rows.top_alpha, rows.bottom_alpha);
    const KtStatus row = output(static_cast<KtInt32>(y), buffer);
    status |= row;
    if (KI_FAILED(row)) break;
    screen_y += screen_step[1];
    progress += 100.0 / all_rows;
    KvRayTraceProgress(KI_MODULE_FULL_TRACER, KI_FULL_TRACER_PROCESS, progress);
  }
  kv_rt_propagate_image_end(c);
  status |= KvRayTraceEnd();
  rows.release();
  KiProgress(KI_PROGRESS_FULL_TRACER_END, nullptr);
  return status;
}

/*
** The primary ray of the pixel being shaded: the image set-up works out
** the pixel steps of the view window and the origin of its first pixel
** (kv_si_setup_ray_param) and chooses the pixel-ray function, the origin
** variant for parallel views (every ray runs along the view direction
** from its own pixel) or the direction variant for perspective views
** (every ray leaves the eye through its pixel). Either sets "E", "unitI"
** and "modI" of the calling thread's globals, towards the vertex record's
** world point when a primitive is given.
**
** The set-up reads the view through the context's view pointers; without a
** view the steps are zero. Per thread, no lock.
*/
#include <bit>
#include <cmath>
#include <cstring>

#include "kishader/pipeline/pipeline_private.h"
#include "kishader/rays/rays_private.h"
#include "ki/status.h"

namespace {

constexpr KtFloat kNoHit = 1e20f;

// The pixel steps and the first pixel's origin in the context's ray
// set-up values: dx, dy, base (three doubles each).
KtDouble *dx_of(KtShadingModuleContext *c) noexcept { return c->ray_setup; }
KtDouble *dy_of(KtShadingModuleContext *c) noexcept { return c->ray_setup + 3; }
KtDouble *base_of(KtShadingModuleContext *c) noexcept { return c->ray_setup + 6; }
static_assert(std::size(KtShadingModuleContext{}.ray_setup) == 9);

template <class T>
const T *view(const KtShadingModuleContext *c, KvSiViewSlot slot) noexcept {
  return static_cast<const T *>(c->view[slot]);
}

KtFloat as_float(KtNat32 word) noexcept { return std::bit_cast<KtFloat>(word); }

// The vertex record's world point, null without one.
const KtFloat *world_point(const KtShaderGlobals *g, KtPrim primitive, void *vertex) noexcept {
  const KtInt32 at = primitive == g->prim && g->vertex_cache
                         ? static_cast<KtInt32>(g->vertex_offsets[KV_SI_FIELD_WORLD])
                         : kv_si_offset(primitive, KI_PROP_VERT_WORLD);
  return kv_si_field<const KtFloat>(vertex, at);
}

// I := towards, unitI := I / |I|, modI := |I| or the given length.
void aim(KtShaderGlobals *g, const double towards[3], KtFloat length) noexcept {
  const double m = std::sqrt(towards[0] * towards[0] + towards[1] * towards[1] + towards[2] * towards[2]);
  for (int i = 0; i < 3; ++i) {
    g->I[i] = static_cast<KtFloat>(towards[i]);
    g->unitI[i] = m > 0.0 ? static_cast<KtFloat>(towards[i] / m) : 0.0f;
  }
  g->modI = length < 0.0f ? static_cast<KtFloat>(m) : length;
}

}  // namespace

void kv_si_setup_ray_param() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return;
  for (KtDouble &d : c->ray_setup) d = 0.0;
  const auto *x_edge = view<KtDouble>(c, KV_SI_VIEW_EDGES_DOUBLE), *y_edge = view<KtDouble>(c, KV_SI_VIEW_Y_EDGE_DOUBLE);
  const auto *corner = view<KtDouble>(c, KV_SI_VIEW_ORIGIN_DOUBLE);
  const auto *width = view<KtNat32>(c, KV_SI_VIEW_RESOLUTION), *height = view<KtNat32>(c, KV_SI_VIEW_HEIGHT);
  const auto *x0 = view<KtNat32>(c, KV_SI_VIEW_PIXEL_WINDOW), *y0 = view<KtNat32>(c, KV_SI_VIEW_PIXEL_Y_MIN);
  const auto *from = view<KtFloat>(c, c->pixel_ray_direction ? KV_SI_VIEW_EYE : KV_SI_VIEW_DIRECTION);
  if (!x_edge || !y_edge || !corner || !width || !height || !*width || !*height || !x0 || !y0 || !from) return;
  KtDouble *dx = dx_of(c), *dy = dy_of(c), *base = base_of(c);
  for (int i = 0; i < 3; ++i) {
    dx[i] = x_edge[i] / *width;
    dy[i] = y_edge[i] / *height;
    base[i] = corner[i] - from[i] + dx[i] * (*x0 + 0.5) + dy[i] * (*y0 + 0.5);
  }
}

// Parallel views: the ray runs along the view direction from the pixel's
// own point of the window (single precision, as the shaders see it).
KtStatus kv_si_pixel_ray_origin(void *primitive, void *vertex) noexcept {
  KtShaderGlobals *g = kv_si_thread_block();
  KtShadingModuleContext *c = g ? kv_si_block_context(g) : nullptr;
  if (!c) return KI_STATUS_OK;
  KtFloat xs = as_float(g->xs), ys = as_float(g->ys);
  if (xs < 0.0f || ys < 0.0f) {
    const auto *width = view<KtNat32>(c, KV_SI_VIEW_RESOLUTION), *height = view<KtNat32>(c, KV_SI_VIEW_HEIGHT);
    xs = (width ? KtFloat(*width) : 0.0f) * as_float(g->xi);
    ys = (height ? KtFloat(*height) : 0.0f) * as_float(g->yi);
    g->xs = std::bit_cast<KtNat32>(xs);
    g->ys = std::bit_cast<KtNat32>(ys);
  }
  if (const auto *direction = view<KtFloat>(c, KV_SI_VIEW_DIRECTION)) kv_si_set3(g->unitI, direction[0], direction[1], direction[2]);
  const auto *x0 = view<KtNat32>(c, KV_SI_VIEW_PIXEL_WINDOW), *y0 = view<KtNat32>(c, KV_SI_VIEW_PIXEL_Y_MIN);
  const KtFloat fx = xs - (x0 ? KtFloat(*x0) : 0.0f), fy = ys - (y0 ? KtFloat(*y0) : 0.0f);
  const KtDouble *dx = dx_of(c), *dy = dy_of(c), *base = base_of(c);
  // The origin is kept in registers for the distance: read back from the
  // globals (which the vertex record might alias) it waited on its stores.
  KtFloat e[3];
  for (int i = 0; i < 3; ++i) e[i] = KtFloat(base[i]) + KtFloat(dx[i]) * fx + KtFloat(dy[i]) * fy;
  std::memcpy(g->E, e, sizeof e);
  const KtFloat *w = primitive ? world_point(g, static_cast<KtPrim>(primitive), vertex) : nullptr;
  if (w) {
    const KtFloat d[3] = {w[0] - e[0], w[1] - e[1], w[2] - e[2]};
    g->modI = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  } else {
    g->modI = kNoHit;
  }
  return KI_STATUS_OK;
}

// Perspective views: the ray leaves the eye ("E") towards the vertex's
// world point, or through the image point (xi, yi) without a primitive.
KtStatus kv_si_pixel_ray_direction(void *primitive, void *vertex) noexcept {
  KtShaderGlobals *g = kv_si_thread_block();
  KtShadingModuleContext *c = g ? kv_si_block_context(g) : nullptr;
  if (!c) return KI_STATUS_OK;
  const auto *eye = view<KtFloat>(c, KV_SI_VIEW_EYE);
  const KtFloat e[3] = {eye ? eye[0] : g->E[0], eye ? eye[1] : g->E[1], eye ? eye[2] : g->E[2]};
  if (const KtFloat *w = primitive ? world_point(g, static_cast<KtPrim>(primitive), vertex) : nullptr) {
    const double towards[3] = {double(w[0]) - e[0], double(w[1]) - e[1], double(w[2]) - e[2]};
    aim(g, towards, -1.0f);
    return KI_STATUS_OK;
  }
  const auto *x_axis = view<KtFloat>(c, KV_SI_VIEW_EDGES), *y_axis = view<KtFloat>(c, KV_SI_VIEW_Y_EDGE);
  const auto *origin = view<KtFloat>(c, KV_SI_VIEW_ORIGIN);
  if (!x_axis || !y_axis || !origin) return KI_STATUS_OK;
  const double xi = as_float(g->xi), yi = as_float(g->yi);
  double towards[3];
  for (int i = 0; i < 3; ++i) towards[i] = xi * x_axis[i] + yi * y_axis[i] + origin[i] - e[i];
  aim(g, towards, kNoHit);
  return KI_STATUS_OK;
}

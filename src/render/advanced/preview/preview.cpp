/*
** The preview class of the advanced renderer: "Preview", "Intermediate",
** "Simple" and "Shadow Map". Polygons are cut into spans at pixel
** centres (a centre on an edge belongs to the span on its left); the
** nearest span wins each pixel by a comparison on one row of depths, and
** runs of one winner are written by the mode's span writer: one eye-vertex
** shade a pixel, or a depth measure from the eye for shadow maps. Empty
** pixels get the background, or 1.0E20 in a shadow map.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/shading_pipeline.h"
#include "ki/shading_vertex.h"
#include "ki/status.h"
#include "ki/view.h"
#include "render/advanced/full/full_private.h"
#include "render/advanced/preview/preview_private.h"

namespace {

using SpanWriter = void *(*)(KtPreviewPolygon *p, KtInt32 a, KtInt32 b, void *out) noexcept;
using BackgroundWriter = void *(*)(KtInt32 a, KtInt32 b, void *out) noexcept;

SpanWriter output_span_func = nullptr;
BackgroundWriter background_func = nullptr;
KtFloat (*distance_to_surface)(const KtFloat v[3]) noexcept = nullptr;

inline KtPreviewPolygon *owner(const KtPreviewEdge *e) noexcept {
  return reinterpret_cast<KtPreviewPolygon *>(e->common.polygon);
}
inline KtFloat w_of(const KtPreviewPolygon *p, KtVert vertex) noexcept {
  if (p->homogeneous < 0 || !vertex) return 1.0f;
  return reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(vertex) + p->homogeneous)[3];
}

// The edge's scratch vertex at the scan-line centre, perspective-correct.
void zbuffer_interpolate_edge(const KtPreviewPolygon *p, KtPreviewEdge *e) noexcept {
  const KtScanLineEdge &c = e->common;
  KtFloat g = c.bottom_y != c.top_y ? KtFloat(c.y - c.top_y) * c.reciprocal : 0.0f;
  g = std::clamp(g, 0.0f, 1.0f);
  const KtFloat wt = w_of(p, c.top_vertex), wb = w_of(p, c.bottom_vertex);
  const KtFloat den = wb - g * (wb - wt);
  const KtFloat gp = den != 0 ? g * wt / den : g;
  const KtFloat weights[2] = {1 - gp, gp};
  const KtVert sources[2] = {c.top_vertex, c.bottom_vertex};
  if (c.scratch) KiVertexInterpolate(p->common.primitive, nullptr, 2, sources, weights, c.scratch);
}

// Both edges at this line; the span parameter at column a and its step.
void span_setup(KtPreviewPolygon *p, KtInt32 a) noexcept {
  zbuffer_interpolate_edge(p, p->left);
  zbuffer_interpolate_edge(p, p->right);
  const KtInt32 lx = p->left->common.x, rx = p->right->common.x;
  if (lx == rx) {
    p->step = p->t = 0;
  } else {
    p->step = 256.0f / KtFloat(rx - lx);
    p->t = p->step * KtFloat(a * 256 - lx + 128) / 256.0f;
  }
  p->w_difference = w_of(p, p->right->common.scratch) - w_of(p, p->left->common.scratch);
}

KtFloat corrected(const KtPreviewPolygon *p) noexcept {
  const KtFloat wl = w_of(p, p->left->common.scratch), wr = w_of(p, p->right->common.scratch);
  const KtFloat den = wr - p->w_difference * p->t;
  return den != 0 ? wl * p->t / den : p->t;
}

void *zbuffer_shade_span(KtPreviewPolygon *p, KtInt32 a, KtInt32 b, void *out) noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  KtShaderGlobals *g = v.g;
  KiShadingInitialisePolygon(p->common.primitive, p->common.polygon);
  span_setup(p, a);
  kv_ar_set_float(g->xi, KtFloat(a - v.x0) * v.inv_width + v.first_xi);
  kv_ar_set_float(g->xs, KtFloat(a) + 0.5f);
  g->xp = a;
  for (KtInt32 k = a; k <= b; ++k) {
    if (p->scratch) {
      const KtFloat tp = corrected(p);
      const KtFloat weights[2] = {tp, 1 - tp};
      const KtVert sources[2] = {p->right->common.scratch, p->left->common.scratch};
      KiVertexInterpolate(p->common.primitive, nullptr, 2, sources, weights, p->scratch);
      kv_ar_eye_vertex_shade(p->common.primitive, p->scratch, 1, 1.0, 1.0, 6);
    }
    g->alpha *= 1 - std::max(g->To[0], std::max(g->To[1], g->To[2]));
    const KtFloat rgba[4] = {g->Co[0], g->Co[1], g->Co[2], g->alpha};
    if (v.converter) out = v.converter(out, rgba);
    p->t += p->step;
    kv_ar_set_float(g->xi, kv_ar_get_float(g->xi) + v.inv_width);
    kv_ar_set_float(g->xs, kv_ar_get_float(g->xs) + 1.0f);
    ++g->xp;
  }
  return out;
}

// Positions (property 1025) along the span, one depth measure a pixel.
template <class Measure>
void *shadow_span(KtPreviewPolygon *p, KtInt32 a, KtInt32 b, void *out, Measure measure) noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  span_setup(p, a);
  auto *cell = static_cast<KtFloat *>(out);
  const KtFloat *l = v.position_offset >= 0 && p->left->common.scratch
                         ? reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(p->left->common.scratch) + v.position_offset)
                         : nullptr;
  const KtFloat *r = v.position_offset >= 0 && p->right->common.scratch
                         ? reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(p->right->common.scratch) + v.position_offset)
                         : nullptr;
  for (KtInt32 k = a; k <= b; ++k) {
    KtFloat value = kKvArFar;
    if (l && r) {
      const KtFloat tp = corrected(p);
      KtFloat d[3];
      for (int i = 0; i < 3; ++i) d[i] = tp * r[i] + (1 - tp) * l[i] - v.g->E[i];
      value = measure(d);
    }
    *cell++ = value;
    p->t += p->step;
  }
  return cell;
}

KtFloat perspective_distance_squared(const KtFloat d[3]) noexcept { return d[0] * d[0] + d[1] * d[1] + d[2] * d[2]; }

void *perspective_shadow_span(KtPreviewPolygon *p, KtInt32 a, KtInt32 b, void *out) noexcept {
  return shadow_span(p, a, b, out, [](const KtFloat d[3]) { return distance_to_surface(d); });
}
void *orthographic_shadow_span(KtPreviewPolygon *p, KtInt32 a, KtInt32 b, void *out) noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  const KtFloat near = v.near_distance ? *v.near_distance : 0.0f;
  return shadow_span(p, a, b, out, [&](const KtFloat d[3]) {
    const KtFloat *u = v.g->unitI;
    return d[0] * u[0] + d[1] * u[1] + d[2] * u[2] - near;
  });
}
void *shadow_background(KtInt32 a, KtInt32 b, void *out) noexcept {
  auto *cell = static_cast<KtFloat *>(out);
  for (KtInt32 k = a; k <= b; ++k) *cell++ = kKvArFar;
  return cell;
}
void *colour_background(KtInt32 a, KtInt32 b, void *out) noexcept { return kv_ar_background_shade_span(a, b, out); }

}  // namespace

void preview_init_poly(KtScanLinePolygon *sp) noexcept {
  auto *p = reinterpret_cast<KtPreviewPolygon *>(sp);
  std::memset(reinterpret_cast<char *>(p) + sizeof(KtScanLinePolygon), 0, sizeof *p - sizeof(KtScanLinePolygon));
  kv_ar_update_offsets(KiPrimitiveGetContents(sp->primitive));
  p->homogeneous = kv_ar_vars()->homogeneous_offset;
  p->scratch = KiVertexCreate(sp->primitive);
  p->parity = 1;
}

void preview_term_poly(KtScanLinePolygon *sp) noexcept {
  auto *p = reinterpret_cast<KtPreviewPolygon *>(sp);
  if (p->scratch) KiVertexDestroy(sp->primitive, p->scratch);
  p->scratch = nullptr;
}

KtStatus preview_initialise() noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  kv_ar_take_view();
  v.layout = nullptr, v.plane_offset = v.position_offset = v.homogeneous_offset = -1;
  if (v.execute_id == KI_EXECUTE_ADVANCED_SHADOW_MAP) {
    distance_to_surface = perspective_distance_squared;
    output_span_func = v.perspective ? perspective_shadow_span : orthographic_shadow_span;
    background_func = shadow_background;
    KiDeallocate(v.scan_buffer);
    v.scan_buffer = KiAllocate(sizeof(KtFloat) * size_t(v.width));
    if (!v.scan_buffer) return KI_STATUS_NO_MEMORY;
    KtData d{};
    v.near_distance = KiViewParamGet(20, &d) == 0 ? static_cast<const KtFloat *>(d.value.ptr) : nullptr;
  } else {
    output_span_func = zbuffer_shade_span;
    background_func = colour_background;
    if (kv_ar_alloc_image_buffer()) return KI_STATUS_NO_MEMORY;
  }
  v.row_depth = static_cast<KtInt32 *>(KiAllocate(sizeof(KtInt32) * size_t(v.width)));
  v.row_owner = static_cast<void **>(KiAllocate(sizeof(void *) * size_t(v.width)));
  if (!v.row_depth || !v.row_owner) {
    KiDeallocate(v.row_depth), KiDeallocate(v.row_owner), KiDeallocate(v.scan_buffer);
    v.row_depth = nullptr, v.row_owner = nullptr, v.scan_buffer = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  v.active_edges = KtScanLineList{};
  return kv_ar_init_buckets();
}

KtStatus preview_terminate() noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  kv_ar_term_buckets();
  KiDeallocate(v.scan_buffer), KiDeallocate(v.row_depth), KiDeallocate(v.row_owner);
  v.scan_buffer = nullptr, v.row_depth = nullptr, v.row_owner = nullptr;
  return 0;
}

void preview_convert(KtInt32 y) noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  // 1. Pairing at the centre of the line.
  for (auto *e = static_cast<KtPreviewEdge *>(v.active_edges.first); e;
       e = reinterpret_cast<KtPreviewEdge *>(e->common.next)) {
    KtPreviewPolygon *p = owner(e);
    e->valid = 0;
    if (e->common.bottom_y < e->common.y) continue;  // ends above this centre
    e->opening = p->parity;
    p->parity ^= 1;
    const KtInt32 x = e->common.x, f = ((x % 256) + 256) % 256, c = (x - f) / 256;
    if (e->opening) {
      e->span_column = f < 128 ? c : c + 1;
      e->valid = 1;
      e->closing = nullptr;
      p->opening = e;
    } else {
      e->span_column = f < 128 ? c - 1 : c;
      KtPreviewEdge *o = p->opening;
      if (o) {
        if (e->span_column < o->span_column) o->valid = 0;
        else o->span_end = e->span_column, o->closing = e;
      }
      p->opening = nullptr;
    }
  }
  // 2. The nearest span at each centre; already opened spans keep ties.
  const KtInt32 x0 = v.x0, x1 = v.x1;
  std::fill(v.row_depth, v.row_depth + v.width, kKvArDepthFar);
  std::fill(v.row_owner, v.row_owner + v.width, nullptr);
  for (auto *e = static_cast<KtPreviewEdge *>(v.active_edges.first); e;
       e = reinterpret_cast<KtPreviewEdge *>(e->common.next)) {
    if (!e->valid || !e->opening || !e->closing) continue;
    const int64_t dx = owner(e)->common.depth_dx;
    const KtInt32 a = std::max(e->span_column, x0), b = std::min(e->span_end, x1);
    for (KtInt32 k = a; k <= b; ++k) {
      const int64_t d = int64_t(e->common.depth) + int64_t(KtDouble(k * 256 + 128 - e->common.x) * KtDouble(dx) / 256.0);
      const KtInt32 depth = KtInt32(std::clamp<int64_t>(d, -kKvArDepthFar, kKvArDepthFar));
      if (depth < v.row_depth[k - x0]) v.row_depth[k - x0] = depth, v.row_owner[k - x0] = e;
    }
  }
  void *out = v.scan_buffer;
  for (KtInt32 k = x0; k <= x1;) {
    void *who = v.row_owner[k - x0];
    KtInt32 end = k;
    while (end + 1 <= x1 && v.row_owner[end + 1 - x0] == who) ++end;
    if (who) {
      auto *e = static_cast<KtPreviewEdge *>(who);
      KtPreviewPolygon *p = owner(e);
      p->left = e, p->right = e->closing;
      out = output_span_func(p, k, end, out);
    } else {
      out = background_func(k, end, out);
    }
    k = end + 1;
  }
  // 3. Edges move to the next line or leave.
  auto *e = static_cast<KtPreviewEdge *>(v.active_edges.first);
  while (e) {
    auto *next = reinterpret_cast<KtPreviewEdge *>(e->common.next);
    KtScanLineEdge &c = e->common;
    c.y += 256;
    if (c.bottom_y < c.y) {
      KiScanLineEdgeRemove(&v.active_edges, &c);
      kv_ar_free_edge(reinterpret_cast<KtABufferEdge *>(e));
    } else {
      c.x += c.x_step;
      c.error += c.x_remainder;
      if (c.dy > 0 && c.error >= c.dy) ++c.x, c.error -= c.dy;
      c.depth += c.depth_step;
    }
    e = next;
  }
}

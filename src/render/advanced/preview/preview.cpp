/*
** The preview class of the advanced renderer: "Preview", "Intermediate",
** "Simple" and "Shadow Map". Polygons are cut into spans at pixel
** centres (a centre on an edge belongs to the span on its left) and
** walked from left to right without a depth buffer: depths are compared
** only where a span starts or ends, and pixel by pixel only inside a run
** whose nearest polygon changed (polygons passing through each other).
** Runs of one winner are written by the mode's span writer: one
** eye-vertex shade a pixel, or a depth measure from the eye for shadow
** maps. Empty pixels get the background, or 1.0E20 in a shadow map.
*/
#include <algorithm>
#include <cassert>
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

// The next opening edge from e on whose span meets columns [x0, x1].
KtPreviewEdge *next_valid_edge(KtPreviewEdge *e, KtInt32 x0, KtInt32 x1) noexcept {
  for (; e; e = reinterpret_cast<KtPreviewEdge *>(e->common.next))
    if (e->valid && e->closing && e->span_end >= x0 && e->span_column <= x1) {
      e->span_column = std::max(e->span_column, x0), e->span_end = std::min(e->span_end, x1);
      return e;
    }
  return nullptr;
}

// One scan line's walk over the spans: the active polygons, the next
// column to write and the output.
struct Walk {
  KtAdvancedRendererVars &v;
  KtInt32 x;
  void *out;

  static KtInt32 clamp(int64_t d) noexcept { return KtInt32(std::clamp<int64_t>(d, -kKvArDepthFar, kKvArDepthFar)); }
  KtPreviewPolygon *first() const noexcept { return static_cast<KtPreviewPolygon *>(v.preview_active.first); }
  static KtPreviewPolygon *after(const KtPreviewPolygon *p) noexcept {
    return reinterpret_cast<KtPreviewPolygon *>(p->common.next);
  }
  // Depth at column k; the polygon's current column moves to k.
  static KtInt32 depth_at(KtPreviewPolygon *p, KtInt32 k) noexcept {
    p->depth = clamp(int64_t(p->depth) + int64_t(k - p->column) * p->common.depth_dx);
    p->column = k;
    return p->depth;
  }
  // The depth of e's polygon at the centre of its first column, before it is activated.
  static KtInt32 opening_depth(const KtPreviewEdge *e) noexcept {
    const KtInt32 c = e->span_column;
    return clamp(int64_t(e->common.depth) +
                 int64_t(KtDouble(int64_t(c) * 256 + 128 - e->common.x) * KtDouble(owner(e)->common.depth_dx) / 256.0));
  }
  void activate(KtPreviewEdge *e) noexcept {
    KtPreviewPolygon *p = owner(e);
    p->span_end = e->span_end;
    p->left = e, p->right = e->closing;
    p->column = e->span_column;
    p->depth = opening_depth(e);
    KtPreviewPolygon *at = first();
    if (!at || p->span_end <= at->span_end) {
      KiScanLinePolygonInsertFirst(&v.preview_active, &p->common);
    } else {
      while (after(at) && after(at)->span_end <= p->span_end) at = after(at);
      KiScanLinePolygonInsertAfter(&v.preview_active, &at->common, &p->common);
    }
    p->common.active = 1;
  }
  void retire(KtInt32 c) noexcept {
    while (KtPreviewPolygon *p = first()) {
      if (p->span_end != c) break;
      KiScanLinePolygonRemove(&v.preview_active, &p->common);
      p->common.active = 0;
    }
  }
  // The first active polygon with the smallest depth at column c.
  KtPreviewPolygon *nearest(KtInt32 c) noexcept {
    KtPreviewPolygon *best = nullptr;
    for (KtPreviewPolygon *p = first(); p; p = after(p)) {
      const KtInt32 d = depth_at(p, c);
      if (!best || d < best->depth) best = p;
    }
    return best;
  }
  void span(KtPreviewPolygon *p, KtInt32 a, KtInt32 b) noexcept {
    if (a <= b) out = output_span_func(p, a, b, out);
  }
  void background(KtInt32 a, KtInt32 b) noexcept {
    if (a <= b) out = background_func(a, b, out);
  }
  // Columns a to b where the nearest polygon may change at any pixel: the
  // last with the smallest depth wins each column.
  void penetrating_segments(KtInt32 a, KtInt32 b) noexcept {
    if (a > b) return;
    KtPreviewPolygon *front = nullptr;
    KtInt32 from = a;
    for (KtInt32 k = a; k <= b; ++k) {
      KtPreviewPolygon *here = nullptr;
      for (KtPreviewPolygon *p = first(); p; p = after(p)) {
        const KtInt32 d = depth_at(p, k);
        if (!here || d <= here->depth) here = p;
      }
      if (front && here != front) span(front, from, k - 1), from = k;
      front = here;
    }
    span(front, from, b);
  }

  void walk(KtPreviewEdge *e, KtInt32 xl) noexcept {
    v.preview_active = KtScanLineList{};
    while (e || first()) {
      // A. The front at column c.
      const KtInt32 c = first() ? x : e->span_column;
      assert(!e || e->span_column >= c);  // openings come in x order, none left behind
      KtPreviewPolygon *front = nearest(c);
      for (; e && e->span_column == c; e = next_valid_edge(reinterpret_cast<KtPreviewEdge *>(e->common.next), v.x0, xl)) {
        activate(e);
        if (!front || owner(e)->depth < front->depth) front = owner(e);
      }
      background(x, c - 1);
      retire(c);
      if (!front->common.active) {
        span(front, c, c);
        x = c + 1;
        continue;
      }
      // B. The run of cur from its start; the order is known to hold up to check.
      KtPreviewPolygon *cur = front;
      KtInt32 start = c, check = c;
      bool over = false;
      while (!over && first()) {
        KtInt32 t = first()->span_end;
        const bool opening = e && e->span_column <= t;
        if (opening) t = e->span_column;
        // cur written to t (the run over) when g is nearest at t.
        const auto finish = [&](KtPreviewPolygon *g) {
          if (g == cur) {
            span(cur, start, t);
          } else {
            span(cur, start, check - 1);
            penetrating_segments(check, t);
          }
          x = t + 1, over = true;
        };
        if (!opening) {
          KtPreviewPolygon *g = nearest(t);
          if (g != cur || cur->span_end == t) finish(g);
        } else {
          KtPreviewEdge *n = nullptr;  // the nearest opening here, the last winning ties
          KtInt32 nd = 0;
          for (KtPreviewEdge *o = e; o && o->span_column == t;
               o = next_valid_edge(reinterpret_cast<KtPreviewEdge *>(o->common.next), v.x0, xl)) {
            const KtInt32 d = opening_depth(o);
            if (!n || d <= nd) n = o, nd = d;
          }
          KtPreviewPolygon *g = nearest(t);
          if (nd < g->depth) {
            if (g == cur) {
              span(cur, start, t - 1);
            } else {
              span(cur, start, check - 1);
              penetrating_segments(check, t - 1);
            }
            if (n->span_end == t) {
              KtPreviewPolygon *np = owner(n);
              np->left = n, np->right = n->closing;
              span(np, t, t);
              x = t + 1, over = true;
            } else {
              cur = owner(n), start = x = t;
            }
          } else if (t == g->span_end) {
            finish(g);
          } else if (g != cur) {
            span(cur, start, check - 1);
            penetrating_segments(check, t - 1);
            cur = g, start = x = t;
          }
          for (; e && e->span_column == t; e = next_valid_edge(reinterpret_cast<KtPreviewEdge *>(e->common.next), v.x0, xl))
            activate(e);
        }
        check = t;
        retire(t);
      }
      assert(over);  // the run ends when its last polygon does
    }
    background(x, xl);  // C.
  }
};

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
  v.active_edges = KtScanLineList{};
  return kv_ar_init_buckets();
}

KtStatus preview_terminate() noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  kv_ar_term_buckets();
  KiDeallocate(v.scan_buffer);
  v.scan_buffer = nullptr;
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
  // 2. Visible spans, left to right.
  Walk w{v, v.x0, v.scan_buffer};
  w.walk(next_valid_edge(static_cast<KtPreviewEdge *>(v.active_edges.first), v.x0, v.x1), v.x1);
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

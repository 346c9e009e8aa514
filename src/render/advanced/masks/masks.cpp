/*
** Coverage masks of the A-buffer: 8 x 4 samples a pixel, row 0 in the high
** byte and column 0 in each row byte's bit 7. A segment between two of the
** 45 lattice points (u in eighths, v in quarters) marks the samples to its
** right within its rows; a polygon's mask is the XOR of its segments' masks
** closed by the parity of the left border. Masks come from a table made at
** initialise: one look-up and one XOR a segment at render time.
*/
#include <bit>
#include <cstring>

#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "render/advanced/advanced_private.h"

namespace {

constexpr KtInt32 kPoints = 45, kLatticeWidth = 9;
constexpr KtFloat kSampleArea = 0.03125f;

inline KtCoverageMask entry(const KtAdvancedRendererVars &v, KtInt32 a, KtInt32 b) noexcept {
  return v.mask_table[a * kPoints + b];
}

// The lattice point of a screen position inside pixel (x, y).
inline KtInt32 snap(KtInt32 x, KtInt32 y, KtInt32 X, KtInt32 Y) noexcept {
  const KtInt32 j = (X - x * 256 + 16) / 32, i = (Y - y * 256 + 32) / 64;
  return kLatticeWidth * i + j;
}
inline KtInt32 left_point(KtInt32 y, KtInt32 h) noexcept { return kLatticeWidth * ((h - y * 256 + 32) / 64); }

void insert_left(KtABufferPolygon *p, KtABufferEdge *e, KtInt32 height) noexcept {
  e->crossing_height = height;
  KtABufferEdge **at = &p->left_crossings;
  while (*at && (*at)->crossing_height <= height) at = &(*at)->next_left;
  e->next_left = *at;
  *at = e;
  ++p->left_count;
}

inline void widen(KtABufferPolygon *p, int64_t z) noexcept {
  const KtInt32 d = z > kKvArDepthFar ? kKvArDepthFar : z < -kKvArDepthFar ? -kKvArDepthFar : KtInt32(z);
  if (d < p->min_depth) p->min_depth = d;
  if (d > p->max_depth) p->max_depth = d;
}

}  // namespace

KtCoverageMask kv_ar_generate_mask(KtFloat ua, KtFloat va, KtFloat ub, KtFloat vb) noexcept {
  const KtFloat across = (va - vb) * 0.125f, down = (ub - ua) * 0.25f;
  KtFloat row_e = (0.0625f - ua) * (va - vb) + (0.125f - va) * (ub - ua);
  KtCoverageMask m = 0;
  for (int r = 0; r < 4; ++r, row_e += down) {
    const KtFloat vs = 0.125f + 0.25f * KtFloat(r);
    KtNat32 byte = 0;
    if (va <= vs && vs < vb) {
      KtFloat e = row_e;
      int c = 0;
      while (c < 8 && e >= 0) e += across, ++c;
      byte = 0xFFu >> c;
    }
    m = (m << 8) | byte;
  }
  return m;
}

KtStatus kv_ar_init_masks() noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  v.mask_table = static_cast<KtCoverageMask *>(KiAllocate(sizeof(KtCoverageMask) * kPoints * kPoints));
  if (!v.mask_table) return KI_STATUS_NO_MEMORY;
  KtCoverageMask *t = v.mask_table;
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j <= 8; ++j)
      for (int k = 0; k <= 4; ++k)
        for (int l = 0; l <= 8; ++l) {
          const KtFloat uj = KtFloat(j) / 8, vi = KtFloat(i) / 4, ul = KtFloat(l) / 8, vk = KtFloat(k) / 4;
          *t++ = i == k ? 0 : k > i ? kv_ar_generate_mask(uj, vi, ul, vk) : kv_ar_generate_mask(ul, vk, uj, vi);
        }
  return 0;
}

void kv_ar_term_masks() noexcept {
  KtAdvancedRendererVars *v = kv_ar_vars();
  if (!v) return;
  KiDeallocate(v->mask_table);
  v->mask_table = nullptr;
}

void kv_ar_areaof(KtFloat *area, KtCoverageMask mask) noexcept {
  *area = KtFloat(std::popcount(mask)) * kSampleArea;
}

KtInt32 kv_ar_fragment_edge(KtInt32 x, KtInt32 y, KtABufferEdge *e) noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  auto *p = reinterpret_cast<KtABufferPolygon *>(e->common.polygon);
  const KtScanLineEdge &c = e->common;
  if (p->pending_edges == 0) {
    p->pending_edges = p->crossing_edges;
    p->top_count = p->bottom_count = p->left_count = 0;
    p->mask = 0;
    p->area = 0;
    p->left_crossings = nullptr;
    p->min_depth = c.depth < e->end_depth ? c.depth : e->end_depth;
    p->max_depth = c.depth < e->end_depth ? e->end_depth : c.depth;
  } else {
    widen(p, c.depth);
    widen(p, e->end_depth);
  }
  const KtInt32 left = x * 256, top = y * 256;
  if (e->degenerate) {
    if (c.y == top + 256) {  // a point on the lower boundary
      ++p->bottom_count;
      insert_left(p, e, c.y);
      e->degenerate = 0;
    }
  } else {
    const KtCoverageMask m = entry(v, snap(x, y, c.x, c.y), snap(x, y, e->end_x, e->end_y));
    p->mask ^= m;
    // An end on a row boundary counts there, never on the left border: a
    // segment ending in a left corner still crosses the border at its other end.
    const bool a_row = c.y % 256 == 0, b_row = e->end_y % 256 == 0;
    const bool a_left = !a_row && c.x == left && c.error == 0, b_left = !b_row && e->end_x == left && e->end_xe == 0;
    if (a_row) {
      ++(c.y == top ? p->top_count : p->bottom_count);
    } else if (a_left && !b_left) {
      insert_left(p, e, c.y);
    }
    if (b_row) {
      ++(e->end_y == top ? p->top_count : p->bottom_count);
    } else if (b_left && !a_left) {
      insert_left(p, e, e->end_y);
    } else if (a_left && b_left) {
      p->mask ^= m;  // along the left border: nothing
    }
  }
  if (--p->pending_edges != 0) return 0;

  // The corners by parity, the depth range widened by those inside.
  const int64_t zc = int64_t(c.depth) + int64_t(KtDouble(left - c.x) * p->common.depth_dx / 256.0) +
                     int64_t(KtDouble(top + 256 - c.y) * p->common.depth_dy / 256.0);
  const bool lower_left = p->common.outside == 0;
  const bool lower_right = lower_left ^ (p->bottom_count & 1);
  const bool upper_left = lower_left ^ (p->left_count & 1);
  const bool upper_right = upper_left ^ (p->top_count & 1);
  const int64_t dx = p->common.depth_dx, dy = p->common.depth_dy;
  if (lower_left) widen(p, zc);
  if (lower_right) widen(p, zc + dx);
  if (upper_left) widen(p, zc - dy);
  if (upper_right) widen(p, zc - dy + dx);

  constexpr KtInt32 TL = 0, BL = 36;
  auto fold = [&](KtInt32 a, KtInt32 b) { p->mask ^= entry(v, a, b); };
  KtABufferEdge *h = p->left_crossings;
  switch (p->left_count) {
    case 0:
      if (lower_left) fold(TL, BL);
      break;
    case 1: fold(left_point(y, h->crossing_height), upper_left ? TL : BL); break;
    case 2:
      if (upper_left) {
        fold(TL, left_point(y, h->crossing_height));
        fold(left_point(y, h->next_left->crossing_height), BL);
      } else {
        fold(left_point(y, h->crossing_height), left_point(y, h->next_left->crossing_height));
      }
      break;
    default: {
      KtInt32 rest = p->left_count;
      if (upper_left) fold(TL, left_point(y, h->crossing_height)), h = h->next_left, --rest;
      for (KtInt32 pair = rest / 2; pair > 0; --pair, h = h->next_left->next_left)
        fold(left_point(y, h->crossing_height), left_point(y, h->next_left->crossing_height));
      if (lower_left && h) fold(left_point(y, h->crossing_height), BL);
      break;
    }
  }
  return p->mask != 0;
}

namespace {

struct QuadStep {
  KtFloat du, dv;
};
constexpr QuadStep kQuad[16] = {{-100, -100},     {0.1875f, 0.375f}, {0.0625f, 0.375f}, {0.125f, 0.375f},
                                {0.1875f, 0.125f}, {0.1875f, 0.25f}, {0.125f, 0.25f},   {0.125f, 0.25f},
                                {0.0625f, 0.125f}, {0.125f, 0.25f},  {0.0625f, 0.25f},  {0.125f, 0.25f},
                                {0.125f, 0.125f},  {0.125f, 0.25f},  {0.125f, 0.25f},   {0.125f, 0.25f}};
constexpr int kPairs[7] = {3, 2, 4, 1, 5, 0, 6};

// The quad code of the first column pair with a sample in rows (upper, upper + 1); 255 for none.
KtInt32 pixel_quad_search(KtCoverageMask m, int upper, KtFloat *left_u) noexcept {
  const KtNat32 a = (m >> (24 - 8 * upper)) & 0xFFu, b = (m >> (16 - 8 * upper)) & 0xFFu;
  if (!a && !b) return 255;
  for (int c : kPairs) {
    const int shift = 6 - c;  // columns c and c + 1 are bits 7 - c and 6 - c
    const KtNat32 qa = (a >> shift) & 3u, qb = (b >> shift) & 3u;
    if (qa | qb) {
      *left_u = KtFloat(c) * 0.125f;
      return KtInt32((qa << 2) | qb);
    }
  }
  return 255;
}

}  // namespace

void kv_ar_fragment_sample(KtABufferPolygon *p, KtInt32 *upper, KtFloat *u, KtFloat *v) noexcept {
  constexpr int kRows[3] = {1, 0, 2};
  for (int r : kRows) {
    KtFloat left = 0;
    const KtInt32 code = pixel_quad_search(p->mask, r, &left);
    if (code == 255) continue;
    if (upper) *upper = r;
    *u = left + kQuad[code].du;
    *v = KtFloat(r) * 0.25f + kQuad[code].dv;
    return;
  }
}

void kv_ar_estimate_fragment_sample_size(const KtABufferPolygon *, KvArFootprint *record, KtInt32 depth) noexcept {
  record->level = depth == 0 ? 1 : 0;
  record->width = record->height = 1.0;
}

// The shaders' questions about the fragment being shaded.
namespace {
bool fragment_current(const KtAdvancedRendererVars *v) noexcept {
  return v && v->in_use == 1 && v->current_fragment;
}
}  // namespace

KtPrim kv_ar_frag_pixel_prim_get() noexcept {
  const KtAdvancedRendererVars *v = kv_ar_vars();
  return fragment_current(v) ? v->current_fragment->common.primitive : nullptr;
}

void kv_ar_release_pixel_polys(KtABufferPolygon *p) noexcept {
  KtAdvancedRendererVars *v = kv_ar_vars();
  if (!v || !v->clip_destroy) return;
  if (p->pixel_poly) v->clip_destroy(p->common.primitive, p->pixel_poly, p->line_poly);
  if (p->line_poly) v->clip_destroy(p->common.primitive, p->line_poly, p->common.polygon);
  p->pixel_poly = p->line_poly = nullptr;
}

KtPoly kv_ar_frag_pixel_poly_get() noexcept {
  KtAdvancedRendererVars *v = kv_ar_vars();
  if (!fragment_current(v) || !v->clip_create || !v->clip_destroy) return nullptr;
  KtABufferPolygon *f = v->current_fragment;
  const KtPrim prim = f->common.primitive;
  const KtInt32 y = v->g->yp, x = v->g->xp;
  // Asked again for the same pixel (a filter's sampler shading inside the
  // filter that holds it): the polygon already handed out stays, as a new
  // one would be the same and the first caller still reads its vertices.
  if (f->pixel_poly && f->line_poly && f->line_poly_y == y && f->pixel_poly_x == x) return f->pixel_poly;
  if (f->pixel_poly) v->clip_destroy(prim, f->pixel_poly, f->line_poly), f->pixel_poly = nullptr;
  if (!f->line_poly || f->line_poly_y != y) {
    if (f->line_poly) v->clip_destroy(prim, f->line_poly, f->common.polygon);
    const KtInt32 ids[2] = {2, 3};
    const KtFloat h = KtFloat(v->resolution[1]);
    const KtFloat values[2] = {KtFloat(y) / h, KtFloat(y + 1) / h};
    f->line_poly = v->clip_create(prim, f->common.polygon, ids, values, 2);
    f->line_poly_y = y;
  }
  if (!f->line_poly) return nullptr;
  const KtInt32 ids[2] = {0, 1};
  const KtFloat w = KtFloat(v->resolution[0]);
  const KtFloat values[2] = {KtFloat(x) / w, KtFloat(x + 1) / w};
  f->pixel_poly = v->clip_create(prim, f->line_poly, ids, values, 2);
  f->pixel_poly_x = x;
  // The fragment's own layout: the cached offsets follow the last polygon set up.
  const KtInt32 plane = f->pixel_poly ? KiContentsFindOffset(KiPrimitiveGetContents(prim), KI_PROP_POLY_PLANE) : -1;
  if (plane >= 0)
    std::memcpy(reinterpret_cast<char *>(f->pixel_poly) + plane,
                reinterpret_cast<const char *>(f->common.polygon) + plane, 4 * sizeof(KtFloat));
  return f->pixel_poly;
}

KtFloat kv_ar_frag_pixel_poly_screen_area() noexcept {
  const KtAdvancedRendererVars *v = kv_ar_vars();
  return fragment_current(v) ? v->current_fragment->area : 0.0f;
}

namespace {
void sample_hint_search_line(KtNat32 row, KtFloat v, KtFloat *p, KtFloat *q) noexcept {
  int c = 0;
  while (!(row & (0x80u >> c))) ++c;
  int e = c;
  while (e < 7 && (row & (0x80u >> (e + 1)))) ++e;
  p[0] = 0.0625f + 0.125f * KtFloat(c), p[1] = v;
  q[0] = 0.0625f + 0.125f * KtFloat(e), q[1] = v;
}
}  // namespace

KtStatus kv_ar_frag_pixel_poly_sample_hint(KtFloat *p1, KtFloat *q1, KtFloat *p2, KtFloat *q2) noexcept {
  const KtAdvancedRendererVars *v = kv_ar_vars();
  if (!fragment_current(v) || !v->current_fragment->mask) return 0;
  const KtCoverageMask m = v->current_fragment->mask;
  auto row = [m](int r) { return (m >> (24 - 8 * r)) & 0xFFu; };
  int first = 0;
  while (!row(first)) ++first;
  sample_hint_search_line(row(first), 0.125f + 0.25f * KtFloat(first), p1, q1);
  for (int r = 3; r > first; --r)
    if (row(r)) {
      sample_hint_search_line(row(r), 0.125f + 0.25f * KtFloat(r), p2, q2);
      return 0;
    }
  p2[0] = p1[0], p2[1] = p1[1], q2[0] = q1[0], q2[1] = q1[1];
  return 0;
}
